#pragma once
// QXOverwriteQuestion: the question about a transfer target that exists, asked
// through the window's question queue: the overwrite dialog opens in its turn over
// the window, without an event loop of its own, and its answer goes to the request
// that asked. A question whose window is closing is dropped, and so is its request.
// UI thread only.

#include "QXOverwrite.h"
#include "QXQuestionQueue.h"

#include <functional>

class QWidget;

class QXOverwriteQuestion {
public:
    static void Raise(QXQuestionQueue* questions, QWidget* owner,
                      const QXOverwriteConflict& conflict,
                      std::function<void(const QXOverwriteAnswer&)> answered,
                      QXQuestionQueue::StillWanted wanted);
};

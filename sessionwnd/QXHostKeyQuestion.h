#pragma once
// QXHostKeyQuestion: what a session window does with the engine's host key event
// (command 15). An unknown host is asked about through the window's question queue
// ("Trust and remember", "Connect once", "Cancel") and the answer goes back to the
// waiting connect. A changed key is a warning naming both fingerprints and where
// the old key is kept: an old key in the program's own known_hosts may be removed
// there and the window connects again (and is asked as for an unknown host); one in
// the user's ~/.ssh/known_hosts is the user's to edit, so the window only says which
// line. UI thread only.

#include "QXEngineEvent.h"
#include "QXQuestionQueue.h"

#include <functional>

class QXHostKeyQuestion {
public:
    // `connectAgain` opens a new connection of the window; `wanted` drops a question
    // whose connect has been replaced.
    static void Raise(QXQuestionQueue* questions, const QXString& sessionKey,
                      const QXEngineEvent& e, QXQuestionQueue::StillWanted wanted,
                      std::function<void()> connectAgain);

    // The buttons of the unknown host question, in the order of their answers.
    static const wchar_t* const kTrust;
    static const wchar_t* const kOnce;
    static const wchar_t* const kCancel;
};

/*
 * Queues the overwrite dialog for a transfer target that exists. When the entry's turn comes, the
 * opener creates the dialog over the owner, forwards its answered signal to the caller, and closes
 * the queue entry once the dialog object is destroyed. If the owner is gone by then, the entry
 * closes with no answer.
 */
#include "QXOverwriteQuestion.h"

#include "QXOverwriteDialog.h"

#include <QPointer>
#include <QWidget>

void QXOverwriteQuestion::Raise(QXQuestionQueue* questions, QWidget* owner,
                                const QXOverwriteConflict& conflict,
                                std::function<void(const QXOverwriteAnswer&)> answered,
                                QXQuestionQueue::StillWanted wanted) {
    QPointer<QWidget> window(owner);
    questions->Post(
        [window, conflict, answered](QXQuestionQueue::Done done) {
            if (!window) {
                done();
                return;
            }
            auto* dialog = new QXOverwriteDialog(conflict, window);
            // The queue goes on once the dialog is gone, however it went.
            QObject::connect(dialog, &QObject::destroyed, [done]() { done(); });
            // A dialog destroyed without emitting answered still closes the entry, but the caller
            // then gets no answer.
            QObject::connect(dialog, &QXOverwriteDialog::answered,
                             [answered](const QXOverwriteAnswer& a) { answered(a); });
            dialog->open();
        },
        std::move(wanted));
}

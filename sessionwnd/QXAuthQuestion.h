#pragma once
// QXAuthQuestion: what a session window does with the engine's login questions: the
// passphrase of an encrypted key file (command 16) and the server's keyboard-
// interactive prompts (command 17). A QXAuthPromptDialog opens through the window's
// question queue with one field per prompt, hidden where the server says so; OK sends
// the answers back to the waiting login, Cancel cancels the login. What the server
// sends is shown as plain text. Nothing typed is logged or kept here (the engine keeps
// it in memory for the session's further connections). UI thread only.

#include "QXEngineEvent.h"
#include "QXQuestionQueue.h"

#include <QDialog>

#include <vector>

class QLineEdit;

class QXAuthPromptDialog : public QDialog {
    Q_OBJECT
public:
    struct Prompt {
        QString text;
        bool echo = false;
    };
    QXAuthPromptDialog(const QString& title, const QString& text,
                       const std::vector<Prompt>& prompts, QWidget* parent = nullptr);

    // The answer fields, in the order of the prompts (for tests).
    const std::vector<QLineEdit*>& Fields() const { return m_fields; }
    std::vector<QXString> Answers() const;

private:
    std::vector<QLineEdit*> m_fields;
};

class QXAuthQuestion {
public:
    // Queues the question of event `e` (command 16 or 17) for the session; a document
    // that cannot be read cancels the login at once. `parent` owns the dialog.
    static void Raise(QXQuestionQueue* questions, const QXString& sessionKey,
                      const QXEngineEvent& e, QXQuestionQueue::StillWanted wanted, QWidget* parent);
};

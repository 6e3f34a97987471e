#pragma once
// QXAuthQuestion: what a session window does with the engine's login questions: the
// passphrase of an encrypted key file (command 16) and the server's keyboard-
// interactive prompts (command 17). A QXAuthPromptDialog opens through the window's
// question queue with one field per prompt, hidden where the server says so; OK sends
// the answers back to the waiting login, Cancel cancels the login. What the server
// sends is shown as plain text. Nothing typed is logged or kept here (the engine keeps
// it in memory for the session's further connections; a passphrase the user asks to
// remember goes to the window, which keeps it in the keyring once it worked).
// UI thread only.

#include "QXEngineEvent.h"
#include "QXQuestionQueue.h"

#include <QDialog>

#include <functional>

#include <vector>

class QCheckBox;
class QLineEdit;

class QXAuthPromptDialog : public QDialog {
    Q_OBJECT
public:
    struct Prompt {
        QString text;
        bool echo = false;
    };
    // A non-empty `remember` adds a check box with that text (off at first).
    QXAuthPromptDialog(const QString& title, const QString& text,
                       const std::vector<Prompt>& prompts, QWidget* parent = nullptr,
                       const QString& remember = QString());

    // The answer fields, in the order of the prompts (for tests).
    const std::vector<QLineEdit*>& Fields() const { return m_fields; }
    std::vector<QXString> Answers() const;
    // The "remember" check box; null without one.
    QCheckBox* RememberBox() const { return m_remember; }

private:
    std::vector<QLineEdit*> m_fields;
    QCheckBox* m_remember = nullptr;
};

class QXAuthQuestion {
public:
    // Queues the question of event `e` (command 16 or 17) for the session; a document
    // that cannot be read cancels the login at once. `parent` owns the dialog.
    // `passphraseTyped` (optional) learns a passphrase given in the dialog and whether
    // the user asked to keep it in the desktop's keyring; the box is offered only with it.
    using PassphraseTyped = std::function<void(const QXString& passphrase, bool remember)>;
    static void Raise(QXQuestionQueue* questions, const QXString& sessionKey,
                      const QXEngineEvent& e, QXQuestionQueue::StillWanted wanted, QWidget* parent,
                      PassphraseTyped passphraseTyped = {});
};

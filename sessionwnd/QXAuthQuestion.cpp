/*
 * Turns the engine's login questions, a key passphrase or the server's keyboard-interactive
 * prompts, into a dialog queued on the window's question queue, and sends what the user typed back
 * through QXSFTPClient::AnswerAuth. Raise reads the title, text and prompts from the event's JSON
 * document and posts an opener. When the entry's turn comes, the opener builds a
 * QXAuthPromptDialog over the owner widget. When the dialog finishes, its handler hands on a typed
 * passphrase, closes the queue entry and answers the login. An unreadable event, an owner that is
 * gone, and Cancel all answer with a refusal.
 */
#include "QXAuthQuestion.h"

#include "QXLogMng.h"
#include "QXQtText.h"
#include "QXSFTPClient.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Decodes the member from UTF-8 using its stored length rather than stopping at the first NUL; a
// missing or non-string member gives an empty string.
QString Text(const rapidjson::Value& v, const char* key) {
    if (!v.HasMember(key) || !v[key].IsString())
        return QString();
    return QString::fromUtf8(v[key].GetString(), static_cast<int>(v[key].GetStringLength()));
}

// Only a member that exists, is a JSON bool and is true counts; a string "true" or the number 1
// gives false.
bool Flag(const rapidjson::Value& v, const char* key) {
    return v.HasMember(key) && v[key].IsBool() && v[key].GetBool();
}

// Word wrap keeps a long server instruction within the dialog's minimum width instead of
// stretching the dialog.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // the server's words are never markup
    label->setWordWrap(true);
    return label;
}

} // namespace

// Adds one QLineEdit per prompt, in the prompts' order, so index i of Answers belongs to prompt i;
// with no prompts, the dialog shows only its text and buttons.
QXAuthPromptDialog::QXAuthPromptDialog(const QString& title, const QString& text,
                                       const std::vector<Prompt>& prompts, QWidget* parent,
                                       const QString& remember)
    : QDialog(parent) {
    setObjectName(QStringLiteral("QXAuthPromptDialog"));
    setWindowTitle(title);
    auto* top = new QVBoxLayout(this);
    if (!text.isEmpty())
        top->addWidget(PlainLabel(text, this));
    auto* form = new QFormLayout();
    for (const Prompt& p : prompts) {
        auto* field = new QLineEdit(this);
        field->setEchoMode(p.echo ? QLineEdit::Normal : QLineEdit::Password);
        form->addRow(PlainLabel(p.text, this), field);
        m_fields.push_back(field);
    }
    top->addLayout(form);
    // The box exists only for a non-empty `remember`; otherwise m_remember stays null, and the
    // finished handler checks for that through RememberBox.
    if (!remember.isEmpty()) {
        m_remember = new QCheckBox(remember, this);
        top->addWidget(m_remember);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(360);
    // Puts the cursor in the first field so the user can type at once; with no fields, focus is
    // left as it is.
    if (!m_fields.empty())
        m_fields.front()->setFocus(Qt::OtherFocusReason);
}

// Empty fields give empty strings, so the vector always has one entry per prompt, in field order.
std::vector<QXString> QXAuthPromptDialog::Answers() const {
    std::vector<QXString> answers;
    for (QLineEdit* f : m_fields)
        answers.push_back(QXFromQString(f->text()));
    return answers;
}

void QXAuthQuestion::Raise(QXQuestionQueue* questions, const QXString& sessionKey,
                           const QXEngineEvent& e, QXQuestionQueue::StillWanted wanted,
                           QWidget* parent, PassphraseTyped passphraseTyped) {
    QXSFTPClient* client = QXSFTPClient::GetInstance();
    // An event whose document could not be parsed has nothing to show: the login is refused at
    // once with no answers, and nothing is queued.
    if (!e.parsed) {
        client->AnswerAuth(sessionKey, false, {});
        return;
    }
    const rapidjson::Document& d = *e.doc;
    QString title;
    QString text;
    std::vector<QXAuthPromptDialog::Prompt> prompts;
    // A passphrase question has one hidden field; a "retry" flag puts a line first. For example,
    // retry true with keyfile "/k" gives "The passphrase was not right.\nEnter the passphrase of
    // the key file\n/k".
    if (e.command == QXSFTP_CMD_PASSPHRASE) {
        title = QStringLiteral("Key Passphrase");
        text = (Flag(d, "retry") ? QStringLiteral("The passphrase was not right.\n") : QString()) +
               QStringLiteral("Enter the passphrase of the key file\n%1").arg(Text(d, "keyfile"));
        prompts.push_back({QStringLiteral("Passphrase:"), false});
    } else {
        QString name = Text(d, "name");
        title = name.isEmpty() ? QStringLiteral("Login") : QStringLiteral("Login: %1").arg(name);
        text = Text(d, "instruction");
        if (Flag(d, "password") && text.isEmpty())
            text = QStringLiteral("The server asks for the password.");
        if (d.HasMember("prompts") && d["prompts"].IsArray())
            for (const rapidjson::Value& p : d["prompts"].GetArray())
                if (p.IsObject())
                    prompts.push_back({Text(p, "text"), Flag(p, "echo")});
    }
    // Copied into the opener because it runs later from the event loop; the QPointers become null
    // if the widget or queue is deleted meanwhile.
    QXString key = sessionKey;
    QPointer<QWidget> owner(parent);
    QPointer<QXQuestionQueue> queue(questions);
    // The passphrase callback applies only to passphrase questions; clearing it for prompts also
    // leaves `remember` empty, so those dialogs get no check box.
    if (e.command != QXSFTP_CMD_PASSPHRASE)
        passphraseTyped = nullptr;
    const QString remember =
        passphraseTyped ? QStringLiteral("Remember the passphrase in the desktop's keyring")
                        : QString();
    questions->Post(
        [key, title, text, prompts, owner, queue, remember,
         passphraseTyped](QXQuestionQueue::Done done) {
            // The owner was destroyed before this entry's turn: the entry is closed and the login
            // is refused, so it still gets an answer.
            if (!owner) {
                done();
                QXSFTPClient::GetInstance()->AnswerAuth(key, false, {});
                return;
            }
            // Because of WA_DeleteOnClose, the dialog deletes itself after closing; open() shows
            // it window-modal and returns at once, so the opener does not block.
            auto* dlg = new QXAuthPromptDialog(title, text, prompts, owner, remember);
            dlg->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(
                dlg, &QDialog::finished, dlg, [dlg, key, done, queue, passphraseTyped](int result) {
                    std::vector<QXString> answers = dlg->Answers();
                    // The callback gets the passphrase only on OK with at least one field;
                    // `remember` is false when the dialog has no box.
                    if (passphraseTyped && result == QDialog::Accepted && !answers.empty())
                        passphraseTyped(answers.front(),
                                        dlg->RememberBox() && dlg->RememberBox()->isChecked());
                    if (queue)  // a window that closed has taken its queue along
                        done(); // closed first: the answer may raise the next question
                    QXLogDebug(L"Login question [%s] %s", key,
                               result == QDialog::Accepted ? L"answered" : L"cancelled");
                    // The ok flag follows the dialog's result; the field texts are sent even on
                    // Cancel.
                    QXSFTPClient::GetInstance()->AnswerAuth(key, result == QDialog::Accepted,
                                                            answers);
                });
            dlg->open();
        },
        std::move(wanted));
}

/*
 * Builds and runs the session editing dialog. BuildControls creates the widgets, lays them out and
 * wires the buttons. InitDialog then fills the group list and, when a record is given, copies it
 * into the fields. OnOK copies the fields back into the same SessionInfo, scrambling the password
 * while Save is on, and only then checks them: it either ends with ResultOK or leaves the dialog
 * open with the failing field focused. Delete and Cancel end the dialog with ResultDelete and
 * ResultCancel without writing to the record. The login method combo decides whether the key file
 * row is enabled, both on load and on every change.
 */
#include "CDlgSFTPSSNGen.h"

#include "QXLogMng.h"
#include "QXPrompt.h"
#include "QXPwdScramble.h"
#include "QXQtText.h"
#include "QXSessionStore.h"
#include "QXWinUtilFunc.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Title of every information and warning box this dialog shows, through both Notice and Refuse.
const wchar_t* const kTitle = L"QXSFTP";

// The login methods offered, with the names the session store keeps.
struct MethodChoice {
    const char* label;
    const wchar_t* name;
};
// The item order sets the combo indexes. InitDialog falls back to index 0, Password, when a stored
// method name matches none of these.
const MethodChoice kMethods[] = {
    {"Password", L"password"},
    {"Key file", L"keyfile"},
    {"SSH agent", L"agent"},
    {"Keyboard-interactive (server's questions)", L"keyboard"},
    {"Automatic (agent, key file, questions, password)", L"auto"},
};
// These names must match the name entries in kMethods, because OnMethodChanged, OnOK and
// InitDialog compare the combo's item data with them.
const wchar_t* const kPasswordMethod = L"password";
const wchar_t* const kKeyFileMethod = L"keyfile";
const wchar_t* const kAutoMethod = L"auto";

// "Default" (in any case) is the list's name of "None".
bool IsNoGroupName(const QString& group) {
    // The comparison ignores case, so "default", "Default" and "DEFAULT" all count as no group.
    return group.compare(QXToQString(CQXSessionStore::kDefaultGroup), Qt::CaseInsensitive) == 0;
}

void Notice(const QXString& text) {
    // When no prompt is installed, the notice is simply not shown and nothing else happens.
    if (IQXPrompt* prompt = QXGetPrompt())
        prompt->ShowInfo(text, kTitle);
}
} // namespace

// InitDialog must run after BuildControls, since it reads and writes the widgets that
// BuildControls creates.
CDlgSFTPSSNGen::CDlgSFTPSSNGen(SessionInfo* info, bool modify, QWidget* parent)
    : QDialog(parent), m_info(info), m_modify(modify) {
    BuildControls();
    InitDialog();
}

void CDlgSFTPSSNGen::BuildControls() {
    setWindowTitle(QStringLiteral("SFTP Session Generate"));
    setObjectName(QStringLiteral("CDlgSFTPSSNGen"));

    auto makeEdit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    m_name = makeEdit("1015");
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("1016"));
    m_group->setEditable(true);
    m_group->setInsertPolicy(QComboBox::InsertAlphabetically);
    m_host = makeEdit("1014");
    m_port = makeEdit("1024");
    // Digits only, as the port field of the session list always was.
    m_port->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
    m_port->setMaximumWidth(70);
    m_userID = makeEdit("1017");
    m_saveUserID = new QCheckBox(QStringLiteral("Save"), this);
    m_saveUserID->setObjectName(QStringLiteral("1018"));
    m_password = makeEdit("1019");
    m_password->setEchoMode(QLineEdit::Password);
    m_savePasswd = new QCheckBox(QStringLiteral("Save"), this);
    m_savePasswd->setObjectName(QStringLiteral("1020"));
    m_method = new QComboBox(this);
    m_method->setObjectName(QStringLiteral("1030"));
    for (const MethodChoice& m : kMethods)
        m_method->addItem(QLatin1String(m.label), QXToQString(m.name));
    m_keyFile = makeEdit("1031");
    m_keyFile->setPlaceholderText(QStringLiteral("private key (OpenSSH or PEM format)"));
    m_browseKey = new QPushButton(QStringLiteral("..."), this);
    m_browseKey->setObjectName(QStringLiteral("1032"));
    m_browseKey->setMaximumWidth(32);
    m_basePath = makeEdit("1023");
    // The log path is kept in the record but not offered for editing.
    m_logPath = makeEdit("1021");
    // OnOK never reads this field, so the record's log path is never changed by this dialog.
    m_logPath->hide();
    m_autoStore = new QCheckBox(
        QStringLiteral("When the session generated automatically stored in the session list."),
        this);
    m_autoStore->setObjectName(QStringLiteral("1022"));
    // It stays checked and cannot be changed, so it only informs; InitDialog hides it when a
    // session is being modified.
    m_autoStore->setEnabled(false);
    m_ok = new QPushButton(QStringLiteral("Generate"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    // As the default button, pressing Enter in a line edit runs OnOK.
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    m_delete = new QPushButton(QStringLiteral("Delete"), this);
    m_delete->setObjectName(QStringLiteral("3"));

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    // Puts the label in column 0. A field alone spans columns 1 and 2; with an extra widget (a
    // Save box or the browse button), the field takes column 1 and the extra widget column 2.
    auto addRow = [&](const char* label, QWidget* field, QWidget* extra = nullptr) {
        auto* l = new QLabel(QLatin1String(label), this);
        l->setBuddy(field);
        grid->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (extra) {
            grid->addWidget(field, row, 1);
            grid->addWidget(extra, row, 2);
        } else {
            grid->addWidget(field, row, 1, 1, 2);
        }
        ++row;
    };
    addRow("Session Name :", m_name);
    addRow("Session Group :", m_group);
    addRow("Address :", m_host);
    // The port gets its own row so the narrow field sits at the left with a stretch after it,
    // instead of spanning both columns.
    auto* portRow = new QHBoxLayout();
    portRow->addWidget(m_port);
    portRow->addStretch(1);
    auto* portLabel = new QLabel(QStringLiteral("Port :"), this);
    portLabel->setBuddy(m_port);
    grid->addWidget(portLabel, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addLayout(portRow, row, 1, 1, 2);
    ++row;
    addRow("User ID :", m_userID, m_saveUserID);
    addRow("User Passwd :", m_password, m_savePasswd);
    addRow("Login :", m_method);
    addRow("Key File :", m_keyFile, m_browseKey);
    addRow("Base Path :", m_basePath);
    // Only the field column grows when the dialog is widened.
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(14, 14, 14, 12);
    top->addLayout(grid);
    top->addSpacing(4);
    top->addWidget(m_autoStore);
    top->addSpacing(6);
    top->addLayout(buttons);
    setMinimumWidth(380);

    connect(m_ok, &QPushButton::clicked, this, &CDlgSFTPSSNGen::OnOK);
    // Cancel goes through the overridden reject, so Escape and closing the window also end with
    // ResultCancel.
    connect(m_cancel, &QPushButton::clicked, this, &CDlgSFTPSSNGen::reject);
    // Ends the dialog with ResultDelete; nothing is removed here.
    connect(m_delete, &QPushButton::clicked, this, [this] { done(ResultDelete); });
    connect(m_savePasswd, &QCheckBox::clicked, this, &CDlgSFTPSSNGen::OnSavePasswdClicked);
    // setCurrentIndex in InitDialog emits nothing when the index does not change, which is why
    // InitDialog also calls OnMethodChanged directly.
    connect(m_method, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CDlgSFTPSSNGen::OnMethodChanged);
    connect(m_browseKey, &QPushButton::clicked, this, &CDlgSFTPSSNGen::OnBrowseKeyFile);
}

void CDlgSFTPSSNGen::LoadGroups() {
    // The list is kept sorted without regard to case, "None" among the others.
    QStringList groups;
    // "None" goes in first, so it is present even when the store returns no groups.
    groups << QStringLiteral("None");
    for (const QXString& g : CQXSessionStore::LoadGroupList()) {
        QString name = QXToQString(g);
        // Skips store names equal to "Default" in any case, and exact duplicates. Two groups that
        // differ only in case are both kept.
        if (!IsNoGroupName(name) && !groups.contains(name))
            groups << name;
    }
    std::sort(groups.begin(), groups.end(), [](const QString& a, const QString& b) {
        int c = QString::compare(a, b, Qt::CaseInsensitive);
        // Ties in the case-insensitive comparison fall back to the code-unit order, so "ABC"
        // always sorts before "abc" and the order never depends on input order.
        return c != 0 ? c < 0 : a < b;
    });
    m_group->clear();
    m_group->addItems(groups);
    // A new session belongs to no group until the user picks one.
    m_group->setCurrentIndex(static_cast<int>(groups.indexOf(QStringLiteral("None"))));
    m_autoStore->setChecked(true);
}

void CDlgSFTPSSNGen::InitDialog() {
    LoadGroups();
    // Without a record only the group list is filled, and OnOK returns without closing the dialog.
    if (!m_info)
        return;
    if (m_modify) {
        setWindowTitle(QStringLiteral("SFTP Session Modify"));
        m_delete->show();
        m_autoStore->hide();
        m_name->setText(QXToQString(m_info->m_strName));
        // setEditText shows the stored group even when it is not one of the list's items, and does
        // not add it to the list.
        m_group->setEditText(QXToQString(m_info->m_strGroup));
        m_host->setText(QXToQString(m_info->m_strHostName));
        // The user ID appears only when it was saved; otherwise the field stays empty.
        if (m_info->m_bSaveUserID)
            m_userID->setText(QXToQString(m_info->m_strUserID));
        // With Save on, a non-empty PASSWORD holds scrambled text that is unscrambled with the key
        // made from this session's key. With Save on and PASSWORD empty, the field stays blank.
        if (m_info->m_bSavePasswd && !m_info->m_strPassword.IsEmpty()) {
            QXString key = QXPwdScramble::MakeScrambleKey(m_info->m_strSessionKey);
            QXString plain = QXPwdScramble::Decrypt(key, m_info->m_strPassword);
            // Never logged: the key and the stored text together give the password away.
            m_password->setText(QXToQString(plain));
        } else if (m_info->m_bSavePasswd) {
            // Kept in the desktop's keyring: left empty, it stays as it is.
            m_password->setPlaceholderText(QStringLiteral("(saved in the keyring)"));
        }
        m_basePath->setText(QXToQString(m_info->m_strLastRemotePath));
        m_logPath->setText(QXToQString(m_info->m_strLogPath));
        m_ok->setText(QStringLiteral("Modify"));
    } else {
        m_delete->hide();
    }
    // These values are copied for a new session too, so the caller's defaults (port, Save boxes,
    // method, key file) prefill the Generate form.
    m_port->setText(QString::number(m_info->m_nPort));
    m_saveUserID->setChecked(m_info->m_bSaveUserID);
    m_savePasswd->setChecked(m_info->m_bSavePasswd);
    m_autoStore->setChecked(true);
    // Sessions stored before there was a choice use the password.
    QXString method =
        m_info->m_strAuthMethod.IsEmpty() ? QXString(kPasswordMethod) : m_info->m_strAuthMethod;
    // findData returns -1 for a name not in kMethods, which falls back to index 0.
    int index = m_method->findData(QXToQString(method));
    m_method->setCurrentIndex(index >= 0 ? index : 0);
    m_keyFile->setText(QXToQString(m_info->m_strKeyFile));
    OnMethodChanged();
}

void CDlgSFTPSSNGen::OnMethodChanged() {
    QString method = m_method->currentData().toString();
    // Automatic may also use a key file, so the row is enabled for it as well as for Key file.
    bool usesKey = method == QXToQString(kKeyFileMethod) || method == QXToQString(kAutoMethod);
    m_keyFile->setEnabled(usesKey);
    m_browseKey->setEnabled(usesKey);
}

void CDlgSFTPSSNGen::OnBrowseKeyFile() {
    // With the field empty, browsing starts in ~/.ssh under the home directory; otherwise it
    // starts at the current path.
    QString start = m_keyFile->text().isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh")
                                                : m_keyFile->text();
    QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Key File"), start);
    // Cancelling the file dialog gives an empty path, and the field keeps its text.
    if (!path.isEmpty())
        m_keyFile->setText(path);
}

void CDlgSFTPSSNGen::OnSavePasswdClicked(bool checked) {
    // clicked is emitted only for user clicks, so setChecked in InitDialog shows no notice, and
    // unchecking shows none either.
    if (checked)
        Notice(L"Passwords are encrypted and stored, but saving is not recommended.");
}

// Warns, moves focus to the field and selects its text when it is a line edit. It always returns
// false, and the dialog stays open.
bool CDlgSFTPSSNGen::Refuse(const QXString& message, QWidget* field) {
    if (IQXPrompt* prompt = QXGetPrompt())
        prompt->ShowWarning(message, kTitle);
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    return false;
}

void CDlgSFTPSSNGen::OnOK() {
    if (!m_info)
        return;
    // All fields are copied into the record first and checked afterwards. A refusal leaves the
    // dialog open, and the next OnOK copies them again.
    SessionInfo& info = *m_info;
    info.m_strName = QXFromQString(m_name->text());
    // A blank group means no group; the list and the files know it as "None".
    // "Default" is how the session list shows "None": a group of that name would be
    // a second group under the same heading, and opening from it picks the wrong one.
    QString group = m_group->currentText().trimmed();
    if (IsNoGroupName(group))
        group = QStringLiteral("None");
    info.m_strGroup = CQXSessionStore::NormalizeGroup(QXFromQString(group));
    info.m_strHostName = QXFromQString(m_host->text());
    // Empty or non-numeric text gives 0, which the port check below refuses.
    info.m_nPort = m_port->text().toInt();
    info.m_bSaveUserID = m_saveUserID->isChecked();
    info.m_bSavePasswd = m_savePasswd->isChecked();
    // With Save off the record's user ID is not assigned, so it keeps its earlier value.
    if (info.m_bSaveUserID)
        info.m_strUserID = QXFromQString(m_userID->text());

    bool passwordRefused = false;
    QXString plain = QXFromQString(m_password->text());
    // An empty password with Save on leaves m_strPassword untouched, so a password kept in the
    // keyring survives editing. With Save off, this step does nothing.
    if (info.m_bSavePasswd && !plain.IsEmpty()) {
        // Uses the same key derivation as InitDialog's Decrypt, so the text written here reads
        // back there for the same session key.
        QXString key = QXPwdScramble::MakeScrambleKey(info.m_strSessionKey);
        QXString stored;
        // Encrypt fails when the derived key is empty or a character lies above U+10FFFF; such a
        // failure is reported after the other checks.
        if (QXPwdScramble::Encrypt(key, plain, stored)) {
            info.m_strPassword = stored;
        } else {
            // Keep the old stored text rather than a garbled one.
            passwordRefused = true;
        }
    }
    info.m_strLastRemotePath = QXFromQString(m_basePath->text());
    QXString method = QXFromQString(m_method->currentData().toString());
    // An older session left on the password keeps its file as it was.
    if (!(method == kPasswordMethod && info.m_strAuthMethod.IsEmpty()))
        info.m_strAuthMethod = method;
    info.m_strKeyFile = QXFromQString(m_keyFile->text().trimmed());

    // The checks run in this order and stop at the first failure, so a click shows at most one
    // warning.
    if (info.m_strName.IsEmpty())
        return (void)Refuse(L"The Session name must not be empty!", m_name);
    // The back-quote separates the fields of the session list's items.
    if (info.m_strName.Find(L'`') >= 0)
        return (void)Refuse(L"The Session name must not contain the character \"`\"!", m_name);
    if (info.m_strGroup.Find(L'`') >= 0)
        return (void)Refuse(L"The Session group must not contain the character \"`\"!", m_group);
    if (info.m_strHostName.IsEmpty())
        return (void)Refuse(L"The host name must not be empty!", m_host);
    if (!IsValidHost(info.m_strHostName.ToUTF8()))
        return (void)Refuse(L"The host name is not valid!", m_host);
    // The port field accepts up to five digits, so 0, an empty field and values such as 70000
    // reach this check and are refused.
    if (info.m_nPort < 1 || info.m_nPort > 65535)
        return (void)Refuse(L"The port must be a number from 1 to 65535!", m_port);
    // Only the explicit Key file method requires a path. Automatic is accepted without one.
    if (method == kKeyFileMethod && info.m_strKeyFile.IsEmpty())
        return (void)Refuse(L"Choose the key file for the key file login!", m_keyFile);
    // Checked last, so a bad name, host, port or key file is reported before the password.
    if (passwordRefused)
        return (void)Refuse(L"The password contains characters that can not be stored.\n"
                            L"Uncheck \"Save\" to enter it at each login instead.",
                            m_password);

    // Shown after every check has passed, and it does not stop the dialog from closing.
    if (info.m_strLastRemotePath.IsEmpty())
        Notice(L"If the remote path is not specified, the user ID path is defaulted to the home.");
    done(ResultOK);
}

// Returns ResultCancel instead of QDialog's Rejected, so callers compare exec() with the Result
// values.
void CDlgSFTPSSNGen::reject() {
    done(ResultCancel);
}

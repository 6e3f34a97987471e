/*
 * A modal Qt dialog asking for SFTP credentials. The constructor builds the widgets and layout and
 * then calls InitDialog, which fills them from the SessionInfo, decrypts any saved password and
 * posts a focus event. exec refuses to show a dialog that has no record. OnOK copies the fields
 * into the members the getters return, then checks them and ends the dialog with ResultOK only
 * when both are filled.
 */
#include "CDlgLoginSFTP.h"

#include "QXPrompt.h"
#include "QXPwdScramble.h"
#include "QXQtText.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Carries the control that should get the focus.
class CQXFocusCtrlEvent : public QEvent {
public:
    // QPointer turns null if the control is destroyed before the event arrives, which event()
    // checks.
    explicit CQXFocusCtrlEvent(QWidget* ctrl)
        : QEvent(CDlgLoginSFTP::WM_SET_FOCUS_CTRL), m_ctrl(ctrl) {}
    QPointer<QWidget> m_ctrl;
};
} // namespace

CDlgLoginSFTP::CDlgLoginSFTP(SessionInfo* info, bool loginFailed, QWidget* parent)
    : QDialog(parent), m_info(info), m_loginFailed(loginFailed) {
    setWindowTitle(QStringLiteral("Login"));
    setObjectName(QStringLiteral("CDlgLoginSFTP"));
    m_status = new QLabel(QStringLiteral("Login SFTP"), this);
    m_status->setObjectName(QStringLiteral("1032"));
    m_userID = new QLineEdit(this);
    m_userID->setObjectName(QStringLiteral("1017"));
    m_saveUserID = new QCheckBox(QStringLiteral("Save"), this);
    m_saveUserID->setObjectName(QStringLiteral("1018"));
    // The user ID's save box is hidden and never placed in a layout, yet its state is still loaded
    // and read back in OnOK.
    m_saveUserID->hide();
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("1019"));
    m_password->setEchoMode(QLineEdit::Password);
    // Shown: a right password typed here replaces the saved one while it is checked,
    // and unchecking it removes the saved one.
    m_savePasswd = new QCheckBox(QStringLiteral("Save"), this);
    m_savePasswd->setObjectName(QStringLiteral("1020"));
    m_login = new QPushButton(QStringLiteral("Login"), this);
    m_login->setObjectName(QStringLiteral("1"));
    m_login->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("2"));

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    auto* userLabel = new QLabel(QStringLiteral("User ID :"), this);
    userLabel->setBuddy(m_userID);
    auto* passLabel = new QLabel(QStringLiteral("User Passwd :"), this);
    passLabel->setBuddy(m_password);
    grid->addWidget(userLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_userID, 0, 1);
    grid->addWidget(passLabel, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_password, 1, 1);
    grid->addWidget(m_savePasswd, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QVBoxLayout();
    buttons->addWidget(m_login);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    auto* body = new QHBoxLayout();
    body->addLayout(grid, 1);
    body->addSpacing(6);
    body->addLayout(buttons);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(14, 12, 14, 12);
    top->addWidget(m_status);
    top->addLayout(body);
    setMinimumWidth(360);

    connect(m_login, &QPushButton::clicked, this, &CDlgLoginSFTP::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgLoginSFTP::reject);
    // InitDialog runs last because it writes into the widgets created above.
    m_initialized = InitDialog();
}

bool CDlgLoginSFTP::InitDialog() {
    // Without a record the dialog stays uninitialised and exec returns ResultCancel without
    // showing it.
    if (!m_info)
        return false;
    setWindowTitle(QXToQString(
        QXFormat(L"[%s][%s:%d]", m_info->m_strName, m_info->m_strHostName, m_info->m_nPort)));
    m_status->setText(m_loginFailed ? QStringLiteral("Login failed and try again.")
                                    : QStringLiteral("Proceed with the initial login."));
    m_saveUserID->setChecked(m_info->m_bSaveUserID);
    m_savePasswd->setChecked(m_info->m_bSavePasswd);
    // The user ID is filled only when it was saved.
    if (m_info->m_bSaveUserID)
        m_userID->setText(QXToQString(m_info->m_strUserID));
    if (m_info->m_bSavePasswd) {
        // The decryption key is derived from the session's key.
        QXString key = QXPwdScramble::MakeScrambleKey(m_info->m_strSessionKey);
        m_password->setText(QXToQString(QXPwdScramble::Decrypt(key, m_info->m_strPassword)));
    }
    // The focus is posted rather than set here, so it is applied once exec's event loop runs and
    // the dialog is on screen. Only the first empty field gets it; when both are filled the
    // default focus stays.
    if (m_userID->text().isEmpty())
        QCoreApplication::postEvent(this, new CQXFocusCtrlEvent(m_userID));
    else if (m_password->text().isEmpty())
        QCoreApplication::postEvent(this, new CQXFocusCtrlEvent(m_password));
    return true;
}

int CDlgLoginSFTP::exec() {
    if (!m_initialized)
        return ResultCancel;
    return QDialog::exec();
}

bool CDlgLoginSFTP::event(QEvent* e) {
    // The focus event is consumed here; every other event goes to QDialog.
    if (e->type() == WM_SET_FOCUS_CTRL) {
        auto* focus = static_cast<CQXFocusCtrlEvent*>(e);
        if (focus->m_ctrl)
            focus->m_ctrl->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QDialog::event(e);
}

void CDlgLoginSFTP::OnOK() {
    // The members are updated even when the checks below keep the dialog open.
    m_bSaveUserID = m_saveUserID->isChecked();
    m_bSavePasswd = m_savePasswd->isChecked();
    m_enteredUserID = QXFromQString(m_userID->text());
    m_enteredPassword = QXFromQString(m_password->text());
    IQXPrompt* prompt = QXGetPrompt();
    if (m_enteredUserID.IsEmpty()) {
        // Without a prompt object only the focus moves to the empty field.
        if (prompt)
            prompt->ShowWarning(L"The User ID must not be empty!", L"QXSFTP");
        m_userID->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (m_enteredPassword.IsEmpty()) {
        if (prompt)
            prompt->ShowWarning(L"The User Password must not be empty!", L"QXSFTP");
        m_password->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Ends exec with ResultOK (1).
    done(ResultOK);
}

void CDlgLoginSFTP::reject() {
    // Escape and closing the window reach reject too, so every way out except Login returns
    // ResultCancel (2) rather than QDialog's Rejected (0).
    done(ResultCancel);
}

#pragma once
// CDlgLoginSFTP: the modal dialog that asks for the user ID and password when a
// session window has no saved credentials or a login failed. After ResultOK the
// caller reads the entered values and the two save flags. UI thread only.

#include "QXSessionInfo.h"

#include <QDialog>
#include <QEvent>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CDlgLoginSFTP : public QDialog {
    Q_OBJECT
public:
    enum Result { ResultOK = 1, ResultCancel = 2 };
    // Posted to the dialog to move the focus to a control once it is shown.
    static const QEvent::Type WM_SET_FOCUS_CTRL = static_cast<QEvent::Type>(QEvent::User + 1006);

    CDlgLoginSFTP(SessionInfo* info, bool loginFailed, QWidget* parent = nullptr);
    ~CDlgLoginSFTP() override = default;

    // false without a record (the dialog then should not be shown).
    bool IsInitialized() const { return m_initialized; }
    int exec() override;

    const QXString& GetUserID() const { return m_enteredUserID; }
    const QXString& GetPassword() const { return m_enteredPassword; }
    bool GetSaveUserID() const { return m_bSaveUserID; }
    bool GetSavePasswd() const { return m_bSavePasswd; }

    QLabel* StatusLabel() const { return m_status; }
    QLineEdit* UserIDEdit() const { return m_userID; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QCheckBox* SavePasswdBox() const { return m_savePasswd; }
    QPushButton* LoginButton() const { return m_login; }

public slots:
    void OnOK();
    void reject() override;

protected:
    bool event(QEvent* e) override;

private:
    bool InitDialog();

    SessionInfo* m_info;
    bool m_loginFailed;
    bool m_initialized = false;
    bool m_bSaveUserID = false;
    bool m_bSavePasswd = false;
    QXString m_enteredUserID = L"";
    QXString m_enteredPassword = L"";

    QLabel* m_status = nullptr;
    QLineEdit* m_userID = nullptr;
    QCheckBox* m_saveUserID = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_savePasswd = nullptr;
    QPushButton* m_login = nullptr;
    QPushButton* m_cancel = nullptr;
};

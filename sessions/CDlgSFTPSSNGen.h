#pragma once
// CDlgSFTPSSNGen: the modal dialog that creates a session ("SFTP Session
// Generate") or changes or deletes one ("SFTP Session Modify"). It edits the
// record it is given in place and writes no file: the launcher stores the result.
// exec() returns ResultOK, ResultCancel or ResultDelete. UI thread only.

#include "QXSessionInfo.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CDlgSFTPSSNGen : public QDialog {
    Q_OBJECT
public:
    enum Result { ResultOK = 1, ResultCancel = 2, ResultDelete = 3 };

    CDlgSFTPSSNGen(SessionInfo* info, bool modify, QWidget* parent = nullptr);
    ~CDlgSFTPSSNGen() override = default;

    // The controls, for the launcher's tests and screenshots.
    QLineEdit* NameEdit() const { return m_name; }
    QComboBox* GroupCombo() const { return m_group; }
    QLineEdit* HostEdit() const { return m_host; }
    QLineEdit* PortEdit() const { return m_port; }
    QLineEdit* UserIDEdit() const { return m_userID; }
    QCheckBox* SaveUserIDBox() const { return m_saveUserID; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QCheckBox* SavePasswdBox() const { return m_savePasswd; }
    // The login method (item data: the stored method name) and the key file.
    QComboBox* AuthMethodCombo() const { return m_method; }
    QLineEdit* KeyFileEdit() const { return m_keyFile; }
    QPushButton* KeyFileButton() const { return m_browseKey; }
    QLineEdit* BasePathEdit() const { return m_basePath; }
    QCheckBox* AutoStoreBox() const { return m_autoStore; }
    QPushButton* OKButton() const { return m_ok; }
    QPushButton* DeleteButton() const { return m_delete; }

public slots:
    // The default button: copy the fields into the record, validate, end with ResultOK.
    void OnOK();
    void reject() override;

private:
    void BuildControls();
    void InitDialog();
    void LoadGroups();
    void OnSavePasswdClicked(bool checked);
    // The key file row is for the methods that use it.
    void OnMethodChanged();
    void OnBrowseKeyFile();
    bool Refuse(const QXString& message, QWidget* field);

    SessionInfo* m_info;
    bool m_modify;

    QLineEdit* m_name = nullptr;
    QComboBox* m_group = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_userID = nullptr;
    QCheckBox* m_saveUserID = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_savePasswd = nullptr;
    QComboBox* m_method = nullptr;
    QLineEdit* m_keyFile = nullptr;
    QPushButton* m_browseKey = nullptr;
    QLineEdit* m_basePath = nullptr;
    QLineEdit* m_logPath = nullptr;
    QCheckBox* m_autoStore = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_delete = nullptr;
};

// The session and login dialogs on the offscreen platform, with a scripted prompt.
#include "CDlgLoginSFTP.h"
#include "CDlgSFTPSSNGen.h"
#include "QXAppTestEnv.h"
#include "QXPrompt.h"
#include "QXPwdScramble.h"
#include "QXQtText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every dialog gets this session key, and MakeScrambleKey derives the password scramble key from
// it. Any test that decrypts the record's password must derive its key from this same value. It
// has the 20-character "sfw_" shape that MakeSessionKey produces.
const wchar_t* const kKey = L"sfw_Abc123Def456Ghi7";

// Each test starts from a reset configuration. A scripted prompt is installed as the global
// prompt, so any message a dialog raises is recorded for the test to read instead of being shown.
class SessionDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        qxtest::ResetConfiguration();
        // The prompt must be installed before any dialog is built, because validation messages and
        // notices go through it.
        QXSetPrompt(&prompt);
        info.m_strSessionKey = kKey;
    }
    void TearDown() override {
        // The global pointer is cleared before the fixture's prompt member is destroyed, so
        // nothing that runs after the test can reach it.
        QXSetPrompt(nullptr);
        qxtest::ResetConfiguration();
    }
    // Converts the recorded messages into plain wide strings, so a test can compare the whole
    // sequence with one EXPECT_EQ against a vector literal.
    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> texts;
        for (const auto& m : prompt.Messages())
            texts.push_back(m.text.Std());
        return texts;
    }
    // Fills only the name, host and base path, which are the three fields every OnOK check looks
    // at. Port, user ID and password keep whatever the dialog loaded from the record.
    static void Fill(CDlgSFTPSSNGen& dlg, const char* name, const char* host, const char* base) {
        dlg.NameEdit()->setText(QString::fromUtf8(name));
        dlg.HostEdit()->setText(QString::fromUtf8(host));
        dlg.BasePathEdit()->setText(QString::fromUtf8(base));
    }

    // Collects the messages in the order the dialogs raised them. Clear() resets it between steps.
    QXScriptedPrompt prompt;
    // The record the dialog reads from and writes back to. SetUp gives it the key kKey.
    SessionInfo info;
};

TEST_F(SessionDialogTest, CreateModeOpensWithTheDefaults) {
    // With false the dialog opens in create mode; with true it opens in modify mode, as the title
    // and button texts in the modify test show.
    CDlgSFTPSSNGen dlg(&info, false);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("SFTP Session Generate"));
    EXPECT_EQ(dlg.PortEdit()->text(), QStringLiteral("22"));
    EXPECT_TRUE(dlg.SaveUserIDBox()->isChecked());
    EXPECT_FALSE(dlg.SavePasswdBox()->isChecked());
    EXPECT_TRUE(dlg.AutoStoreBox()->isChecked());
    EXPECT_TRUE(dlg.DeleteButton()->isHidden());
    EXPECT_FALSE(dlg.AutoStoreBox()->isHidden());
    EXPECT_EQ(dlg.OKButton()->text(), QStringLiteral("Generate"));
    EXPECT_EQ(dlg.BasePathEdit()->text(), QStringLiteral(""));
    EXPECT_EQ(dlg.GroupCombo()->currentText(), QStringLiteral("None"));
}

TEST_F(SessionDialogTest, GroupListIsSortedPreselectsNoneAndDefaultMeansNone) {
    CEnvMng* env = CEnvMng::GetInstance();
    // GROUPLIST is laid out as a count followed by four-digit numbered entries, the same layout
    // the session store writes.
    env->SetInt(CEnvMng::ENV_INI, L"GROUPLIST", L"CNT", 3);
    env->SetValue(CEnvMng::ENV_INI, L"GROUPLIST", L"0001", L"Servers");
    env->SetValue(CEnvMng::ENV_INI, L"GROUPLIST", L"0002", L"Alpha");
    env->SetValue(CEnvMng::ENV_INI, L"GROUPLIST", L"0003", L"Default");
    CDlgSFTPSSNGen dlg(&info, false);
    QStringList items;
    for (int i = 0; i < dlg.GroupCombo()->count(); ++i)
        items << dlg.GroupCombo()->itemText(i);
    // The stored "Default" entry appears as "None", and all three are sorted by name: Alpha, None,
    // Servers.
    EXPECT_EQ(items, (QStringList{"Alpha", "None", "Servers"}));
    EXPECT_EQ(dlg.GroupCombo()->currentText(), QStringLiteral("None"));

    // The list shows "None" as "Default": that name (in any case) is the no-group.
    for (const char* typed : {"Default", "default", " DEFAULT ", "Defaults"}) {
        dlg.NameEdit()->setText(QStringLiteral("n"));
        dlg.HostEdit()->setText(QStringLiteral("example.com"));
        dlg.BasePathEdit()->setText(QStringLiteral("/"));
        dlg.GroupCombo()->setEditText(QString::fromUtf8(typed));
        // The same dialog is confirmed once per typed value. Name, host and base path are refilled
        // each time so validation passes and only the group text decides the outcome.
        dlg.OnOK();
        // The typed text is trimmed and compared without case, so " DEFAULT " is stored as "None".
        // "Defaults" is a different name and is kept exactly as typed.
        EXPECT_EQ(info.m_strGroup.ToStdUTF8(),
                  std::string(typed) == "Defaults" ? "Defaults" : "None")
            << typed;
    }
}

// In each row exactly one check fails, or an earlier check hides the later ones. In the first row,
// name and host are both empty, yet only the name message appears, which shows validation stops at
// the first fault.
TEST_F(SessionDialogTest, ValidationStopsAtTheFirstFaultWithItsMessageAndFocus) {
    struct Case {
        const char* name;
        const char* host;
        const char* port;
        const wchar_t* message;
        // Index into the fields array built inside the loop. The focused widget must be that
        // field.
        int field; // 0 name, 1 host, 2 port, 3 group
    } cases[] = {
        {"", "", "22", L"The Session name must not be empty!", 0},
        {"web", "", "22", L"The host name must not be empty!", 1},
        {"web", "bad host", "22", L"The host name is not valid!", 1},
        {"web", "host_name", "22", L"The host name is not valid!", 1},
        {"web", "-lead.example", "22", L"The host name is not valid!", 1},
        {"web", "nas", "0", L"The port must be a number from 1 to 65535!", 2},
        {"web", "nas", "", L"The port must be a number from 1 to 65535!", 2},
        {"web", "nas", "70000", L"The port must be a number from 1 to 65535!", 2},
        {"we`b", "nas", "22", L"The Session name must not contain the character \"`\"!", 0},
    };
    for (const Case& c : cases) {
        prompt.Clear();
        // A fresh record and dialog for every case, so text and focus left by a previous case
        // cannot carry over.
        SessionInfo record;
        record.m_strSessionKey = kKey;
        CDlgSFTPSSNGen dlg(&record, false);
        // The dialog is shown so that isVisible can prove it stays open after a failed check.
        dlg.show();
        Fill(dlg, c.name, c.host, "/srv");
        dlg.PortEdit()->setText(QString::fromUtf8(c.port));
        dlg.OnOK();
        SCOPED_TRACE(std::string(c.name) + " / " + c.host + " / " + c.port);
        // ASSERT rather than EXPECT, because the next line reads element 0.
        ASSERT_EQ(prompt.Messages().size(), 1u);
        EXPECT_EQ(prompt.Messages()[0].text, c.message);
        EXPECT_TRUE(dlg.isVisible()); // stays open
        QWidget* fields[] = {dlg.NameEdit(), dlg.HostEdit(), dlg.PortEdit()};
        EXPECT_EQ(dlg.focusWidget(), fields[c.field]);
        // The record takes the fields even when the check fails.
        EXPECT_EQ(record.m_strName, QXFromQString(QString::fromUtf8(c.name)));
        EXPECT_EQ(record.m_strHostName, QXFromQString(QString::fromUtf8(c.host)));
    }
}

TEST_F(SessionDialogTest, ValidHostsAreAccepted) {
    // Plain names, mixed case, IPv4 and IPv6 literals all pass. Compare the rejected "host_name",
    // "-lead.example" and "bad host".
    for (const char* host : {"localhost", "nas", "Build-Server.Example.COM", "192.168.10.20", "::1",
                             "fe80::1ff:fe23:4567:890a", "sftp.example.org"}) {
        prompt.Clear();
        SessionInfo record;
        record.m_strSessionKey = kKey;
        CDlgSFTPSSNGen dlg(&record, false);
        dlg.show();
        // A non-empty base path keeps the empty-path home notice from appearing, so the prompt
        // must stay silent.
        Fill(dlg, "box", host, "/");
        dlg.OnOK();
        EXPECT_EQ(dlg.result(), CDlgSFTPSSNGen::ResultOK) << host;
        EXPECT_TRUE(prompt.Messages().empty()) << host;
    }
}

TEST_F(SessionDialogTest, ConfirmFillsTheRecordAndScramblesThePassword) {
    CDlgSFTPSSNGen dlg(&info, false);
    dlg.show();
    Fill(dlg, "Web server", "web01.example.com", "/var/www");
    // Leading and trailing spaces are trimmed, so the record gets "Production".
    dlg.GroupCombo()->setEditText(QStringLiteral("  Production "));
    dlg.PortEdit()->setText(QStringLiteral("2222"));
    dlg.UserIDEdit()->setText(QStringLiteral("deploy"));
    dlg.PasswordEdit()->setText(QStringLiteral("s3cret%"));
    // Checking Save shows the one warning about saved passwords.
    QTest::mouseClick(dlg.SavePasswdBox(), Qt::LeftButton);
    ASSERT_EQ(Texts(), std::vector<std::wstring>{
                           L"Passwords are encrypted and stored, but saving is not recommended."});
    QTest::mouseClick(dlg.SavePasswdBox(), Qt::LeftButton); // unchecking says nothing
    QTest::mouseClick(dlg.SavePasswdBox(), Qt::LeftButton);
    // The count is two: one warning for each time the box is checked, and none for unchecking.
    EXPECT_EQ(prompt.Messages().size(), 2u);

    // Cleared so that only messages raised by OnOK are counted.
    prompt.Clear();
    dlg.OnOK();
    EXPECT_TRUE(prompt.Messages().empty());
    EXPECT_EQ(dlg.result(), CDlgSFTPSSNGen::ResultOK);
    EXPECT_EQ(info.m_strName, L"Web server");
    EXPECT_EQ(info.m_strGroup, L"Production");
    EXPECT_EQ(info.m_strHostName, L"web01.example.com");
    EXPECT_EQ(info.m_nPort, 2222);
    EXPECT_EQ(info.m_strUserID, L"deploy");
    EXPECT_TRUE(info.m_bSavePasswd);
    // The record never holds the typed text. Decrypting with the key derived from kKey must give
    // it back.
    EXPECT_NE(info.m_strPassword, L"s3cret%");
    QXString key = QXPwdScramble::MakeScrambleKey(kKey);
    EXPECT_EQ(QXPwdScramble::Decrypt(key, info.m_strPassword), L"s3cret%");
    // The base path field is stored as the session's last remote path.
    EXPECT_EQ(info.m_strLastRemotePath, L"/var/www");
}

TEST_F(SessionDialogTest, LoginMethodAndKeyFileGoIntoTheRecord) {
    // A session stored before there was a choice shows the password method and,
    // left so, stays without a method name.
    CDlgSFTPSSNGen old(&info, true);
    // A record with an empty method shows the "password" item, and the key file field is disabled
    // for it.
    EXPECT_EQ(old.AuthMethodCombo()->currentData().toString(), QStringLiteral("password"));
    EXPECT_FALSE(old.KeyFileEdit()->isEnabled());
    Fill(old, "Old", "nas", "/");
    old.OnOK();
    EXPECT_EQ(old.result(), CDlgSFTPSSNGen::ResultOK);
    // Left on the password method, the saved method stays empty instead of becoming "password".
    EXPECT_EQ(info.m_strAuthMethod, L"");

    CDlgSFTPSSNGen dlg(&info, true);
    // The item is chosen by its data rather than its position, so the order of the combo items
    // does not matter.
    dlg.AuthMethodCombo()->setCurrentIndex(
        dlg.AuthMethodCombo()->findData(QStringLiteral("keyfile")));
    EXPECT_TRUE(dlg.KeyFileEdit()->isEnabled());
    EXPECT_TRUE(dlg.KeyFileButton()->isEnabled());
    // The key file method needs its file.
    dlg.OnOK();
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Choose the key file for the key file login!"});
    // The missing key file blocks confirmation, and the dialog does not end with ResultOK.
    EXPECT_NE(dlg.result(), CDlgSFTPSSNGen::ResultOK);
    // Surrounding spaces are trimmed before the path is stored.
    dlg.KeyFileEdit()->setText(QStringLiteral(" /home/alice/.ssh/id_ed25519 "));
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), CDlgSFTPSSNGen::ResultOK);
    EXPECT_EQ(info.m_strAuthMethod, L"keyfile");
    EXPECT_EQ(info.m_strKeyFile, L"/home/alice/.ssh/id_ed25519");

    // Opened again, the dialog shows them.
    CDlgSFTPSSNGen again(&info, true);
    EXPECT_EQ(again.AuthMethodCombo()->currentData().toString(), QStringLiteral("keyfile"));
    EXPECT_EQ(again.KeyFileEdit()->text(), QStringLiteral("/home/alice/.ssh/id_ed25519"));
    // Switching to the agent method disables the key file field again.
    again.AuthMethodCombo()->setCurrentIndex(
        again.AuthMethodCombo()->findData(QStringLiteral("agent")));
    EXPECT_FALSE(again.KeyFileEdit()->isEnabled());
    again.OnOK();
    EXPECT_EQ(info.m_strAuthMethod, L"agent");
}

TEST_F(SessionDialogTest, EmptyBasePathShowsTheHomeNoticeOnceAndConfirms) {
    CDlgSFTPSSNGen dlg(&info, false);
    dlg.show();
    Fill(dlg, "box", "nas", "");
    // An empty base path raises only a notice: the same call still confirms, and the record's path
    // stays empty.
    dlg.OnOK();
    EXPECT_EQ(
        Texts(),
        std::vector<std::wstring>{
            L"If the remote path is not specified, the user ID path is defaulted to the home."});
    EXPECT_EQ(dlg.result(), CDlgSFTPSSNGen::ResultOK);
    EXPECT_EQ(info.m_strLastRemotePath, L"");
}

TEST_F(SessionDialogTest, PasswordsInAnyScriptAreSaved) {
    info.m_bSavePasswd = true;
    QXString key = QXPwdScramble::MakeScrambleKey(kKey);
    QXString old;
    // ASSERT, because the stored password must really be scrambled for the later decrypt to mean
    // anything.
    ASSERT_TRUE(QXPwdScramble::Encrypt(key, L"old", old));
    info.m_strPassword = old;
    info.m_strName = L"box";
    info.m_strHostName = L"nas";
    // Modify mode loads the record. The typed Cyrillic and Han text replaces the stored password.
    CDlgSFTPSSNGen dlg(&info, true);
    dlg.show();
    dlg.PasswordEdit()->setText(QString::fromUtf8("пароль-密码"));
    dlg.OnOK();
    EXPECT_TRUE(prompt.Messages().empty());
    EXPECT_EQ(dlg.result(), CDlgSFTPSSNGen::ResultOK);
    // Decrypting must give back the exact UTF-8 bytes that were typed.
    EXPECT_EQ(QXPwdScramble::Decrypt(key, info.m_strPassword).ToStdUTF8(), "пароль-密码");
}

TEST_F(SessionDialogTest, ModifyModeShowsTheRecordAndKeepsTheStoredPassword) {
    QXString key = QXPwdScramble::MakeScrambleKey(kKey);
    info.m_strName = L"db";
    info.m_strGroup = L"Lab";
    info.m_strHostName = L"db.lab";
    info.m_nPort = 2200;
    info.m_strUserID = L"root";
    info.m_bSavePasswd = true;
    // Encrypt writes straight into the record's password field.
    ASSERT_TRUE(QXPwdScramble::Encrypt(key, L"pa55", info.m_strPassword));
    const QXString stored = info.m_strPassword;
    info.m_strLastRemotePath = L"/data";

    CDlgSFTPSSNGen dlg(&info, true);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("SFTP Session Modify"));
    EXPECT_EQ(dlg.OKButton()->text(), QStringLiteral("Modify"));
    EXPECT_FALSE(dlg.DeleteButton()->isHidden());
    EXPECT_TRUE(dlg.AutoStoreBox()->isHidden());
    EXPECT_EQ(dlg.NameEdit()->text(), QStringLiteral("db"));
    EXPECT_EQ(dlg.GroupCombo()->currentText(), QStringLiteral("Lab"));
    EXPECT_EQ(dlg.PortEdit()->text(), QStringLiteral("2200"));
    EXPECT_EQ(dlg.UserIDEdit()->text(), QStringLiteral("root"));
    // In modify mode the dialog decrypts the stored password into the field.
    EXPECT_EQ(dlg.PasswordEdit()->text(), QStringLiteral("pa55"));
    EXPECT_EQ(dlg.BasePathEdit()->text(), QStringLiteral("/data"));

    QTest::mouseClick(dlg.SavePasswdBox(), Qt::LeftButton); // uncheck: no message
    EXPECT_TRUE(prompt.Messages().empty());
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), CDlgSFTPSSNGen::ResultOK);
    EXPECT_FALSE(info.m_bSavePasswd);
    // With Save unchecked the record's password is left exactly as it was, still scrambled.
    EXPECT_EQ(info.m_strPassword, stored);
}

// A password kept in the keyring is not in the record: the field stays empty (and
// left empty, the saved password stays as it is).
TEST_F(SessionDialogTest, ModifyModeWithThePasswordInTheKeyringLeavesTheFieldEmpty) {
    info.m_strName = L"db";
    info.m_strHostName = L"db.lab";
    info.m_bSavePasswd = true;
    CDlgSFTPSSNGen dlg(&info, true);
    dlg.show();
    // With Save on but no password in the record, the field stays empty and a placeholder stands
    // in.
    EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());
    EXPECT_FALSE(dlg.PasswordEdit()->placeholderText().isEmpty());
    EXPECT_TRUE(dlg.SavePasswdBox()->isChecked());
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), CDlgSFTPSSNGen::ResultOK);
    EXPECT_TRUE(info.m_bSavePasswd);
    // Confirming with the field left empty writes no password into the record and keeps Save on.
    EXPECT_TRUE(info.m_strPassword.IsEmpty());
}

TEST_F(SessionDialogTest, DeleteAndCancelEndWithTheirResults) {
    CDlgSFTPSSNGen modify(&info, true);
    modify.show();
    // The Delete button ends the dialog with its own result.
    QTest::mouseClick(modify.DeleteButton(), Qt::LeftButton);
    EXPECT_EQ(modify.result(), CDlgSFTPSSNGen::ResultDelete);
    CDlgSFTPSSNGen create(&info, false);
    create.show();
    // Rejecting a create dialog ends it with ResultCancel.
    create.reject();
    EXPECT_EQ(create.result(), CDlgSFTPSSNGen::ResultCancel);
}

// Reuses the session fixture, with its prompt, record and reset configuration.
class LoginDialogTest : public SessionDialogTest {};

TEST_F(LoginDialogTest, AfterAFailedLoginAsksAgainWithFocusOnTheFirstEmptyField) {
    info.m_strName = L"db";
    info.m_strHostName = L"db.lab";
    info.m_nPort = 2200;
    info.m_bSaveUserID = true;
    info.m_strUserID = L"root";
    // With true the dialog opens as a retry after a failed login, which the status text confirms.
    CDlgLoginSFTP dlg(&info, true);
    dlg.show();
    // The title is built as [name][host:port].
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("[db][db.lab:2200]"));
    EXPECT_EQ(dlg.StatusLabel()->text(), QStringLiteral("Login failed and try again."));
    EXPECT_EQ(dlg.UserIDEdit()->text(), QStringLiteral("root"));
    // Polls for up to 5000 ms until focus is on the password field. The user ID is filled, so the
    // password is the first empty field.
    QTRY_COMPARE_WITH_TIMEOUT(dlg.focusWidget(), static_cast<QWidget*>(dlg.PasswordEdit()), 5000);
}

TEST_F(LoginDialogTest, FirstLoginFillsSavedCredentialsAndChecksTheFields) {
    QXString key = QXPwdScramble::MakeScrambleKey(kKey);
    info.m_bSaveUserID = false;
    // Save user ID is off, so this stored user ID must not be shown.
    info.m_strUserID = L"ignored";
    info.m_bSavePasswd = true;
    ASSERT_TRUE(QXPwdScramble::Encrypt(key, L"pa55", info.m_strPassword));
    CDlgLoginSFTP dlg(&info, false);
    dlg.show();
    // With false the dialog opens as a first login.
    EXPECT_EQ(dlg.StatusLabel()->text(), QStringLiteral("Proceed with the initial login."));
    EXPECT_EQ(dlg.UserIDEdit()->text(), QStringLiteral(""));
    EXPECT_EQ(dlg.PasswordEdit()->text(), QStringLiteral("pa55"));
    // The password's "Save" is there to see and change: it decides what a login keeps.
    EXPECT_TRUE(dlg.SavePasswdBox()->isVisible());
    EXPECT_TRUE(dlg.SavePasswdBox()->isChecked());
    // The user ID field is the empty one, so it takes focus.
    QTRY_COMPARE_WITH_TIMEOUT(dlg.focusWidget(), static_cast<QWidget*>(dlg.UserIDEdit()), 5000);

    dlg.OnOK();
    // An empty user ID is refused, and the dialog stays open.
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"The User ID must not be empty!"});
    EXPECT_TRUE(dlg.isVisible());
    dlg.UserIDEdit()->setText(QStringLiteral("root"));
    // The password is emptied so that the next confirmation fails on the password check.
    dlg.PasswordEdit()->clear();
    dlg.OnOK();
    EXPECT_EQ(Texts().back(), L"The User Password must not be empty!");
    EXPECT_EQ(dlg.focusWidget(), dlg.PasswordEdit());
    dlg.PasswordEdit()->setText(QString::fromUtf8("пароль")); // any password logs in
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), CDlgLoginSFTP::ResultOK);
    EXPECT_EQ(dlg.GetUserID(), L"root");
    EXPECT_EQ(dlg.GetPassword(), QXFromQString(QString::fromUtf8("пароль")));
    // The Get accessors report the checkbox states: the user ID's Save stays off as loaded, and
    // the password's stays on.
    EXPECT_FALSE(dlg.GetSaveUserID());
    EXPECT_TRUE(dlg.GetSavePasswd());
}

TEST_F(LoginDialogTest, WithoutARecordTheDialogDoesNotRun) {
    // With no record the dialog is never initialized. exec returns ResultCancel without running.
    CDlgLoginSFTP dlg(nullptr, false);
    EXPECT_FALSE(dlg.IsInitialized());
    EXPECT_EQ(dlg.exec(), CDlgLoginSFTP::ResultCancel);
}

} // namespace

int main(int argc, char** argv) {
    qxtest::SetUpProgramFolders(QXSFTP_TEST_RUNTIME_DIR);
    // Qt reads QT_QPA_PLATFORM when QApplication is constructed, so the variable must be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qxtest::QuietOffscreenWarnings();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // Deleting the configuration instance writes it out, so this must happen before RemoveHome
    // deletes the folders.
    CEnvMng::DeleteInstance();
    qxtest::RemoveHome();
    return rc;
}

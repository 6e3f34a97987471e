// Saved passwords in a real desktop keyring (gnome-keyring-daemon on a private
// session bus, started here) with the session window and the launcher against the
// real OpenSSH server: a scrambled password moves into the keyring on the first
// login and session.ini keeps none, a wrong one is replaced by the right one typed,
// and "Save" off neither uses nor keeps one.
#include "QXSessionTestSupport.h"
#include "CDlgSFTPSSNGen.h"
#include "QXSecretStore.h"
#include "QXSessionTexts.h"
#include "QXTestKeyring.h"
#include "QXWhenModal.h"

#include <QCheckBox>

#include <cstdlib>
#include <fstream>

namespace {

QXTestKeyring* g_keyring = nullptr;

class SessionKeyringTest : public SessionWindowTest {
protected:
    void SetUp() override {
        if (!g_keyring->IsRunning())
            GTEST_SKIP() << "no Secret Service could be started: " << g_keyring->Error();
        SessionWindowTest::SetUp();
        QXSecretStore::Instance()->Reset();
    }
    std::string KeyringPassword(bool* found) const {
        return g_keyring->Lookup(
            "QXSFTP", QXSecretStore::EntryKey(m_key, QXSecretStore::Password).toStdString(), found);
    }
    bool WaitKeyringHolds(const std::string& password) const {
        return WaitFor([&]() {
            bool found = false;
            return KeyringPassword(&found) == password && found;
        });
    }
    bool WaitKeyringEmpty() const {
        return WaitFor([&]() {
            bool found = true;
            KeyringPassword(&found);
            return !found;
        });
    }
    void PutInKeyring(const std::string& password) {
        bool done = false;
        QXSecretStore::Instance()->Write(m_key, QXSecretStore::Password,
                                         QXString::FromUTF8(password), nullptr,
                                         [&](const QXSecretStore::Result& r) {
                                             EXPECT_EQ(r.outcome, QXSecretStore::Done);
                                             done = true;
                                         });
        ASSERT_TRUE(WaitFor([&]() { return done; }));
    }
    std::string File() const { return qxtest::ReadFile(qxtest::UserFile("session.ini")); }
};

TEST_F(SessionKeyringTest, ScrambledPasswordMovesIntoTheKeyringOnTheFirstLogin) {
    MakeSession(g_sshd->Password(), "/");
    const std::string scrambled = IniPassword(m_key).ToStdUTF8();
    ASSERT_NE(File().find("PASSWORD=" + scrambled), std::string::npos);
    LoginScript dialog;
    Open();
    ASSERT_TRUE(WaitLoggedIn());
    ASSERT_TRUE(WaitKeyringHolds(g_sshd->Password()));
    ASSERT_TRUE(WaitFor([this]() { return IniPassword(m_key).IsEmpty(); }));
    // The file on disk holds no password in any form.
    std::string file = File();
    EXPECT_EQ(file.find(scrambled), std::string::npos) << file;
    EXPECT_EQ(file.find(g_sshd->Password()), std::string::npos) << file;
    EXPECT_NE(file.find("USESAVEPASSWD=1"), std::string::npos) << file;
    EXPECT_TRUE(Texts().empty());

    // The next window logs in with the keyring's password, without asking.
    frame->close();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }));
    Open();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(dialog.Shown(), 0);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(SessionKeyringTest, WrongPasswordInTheKeyringIsReplacedByTheRightOneTyped) {
    MakeSession("", "/");
    CEnvMng::GetInstance()->SetBool(CEnvMng::SESSION_INI, m_key, L"USESAVEPASSWD", true);
    PutInKeyring("not-the-password");
    LoginScript dialog;
    dialog.Answer(g_sshd->Password());
    Open();
    ASSERT_TRUE(WaitLoggedIn());
    ASSERT_TRUE(WaitKeyringHolds(g_sshd->Password()));
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts()[0].find(std::wstring(L"\"") + qxtext::kChangeSession + L"\""),
              std::wstring::npos);
    EXPECT_EQ(dialog.SaveShown(), (std::vector<bool>{true}));
    EXPECT_TRUE(IniPassword(m_key).IsEmpty());
    EXPECT_EQ(File().find(g_sshd->Password()), std::string::npos);
}

TEST_F(SessionKeyringTest, WithSaveOffTheKeyringsPasswordIsNotUsed) {
    MakeSession("", "/");
    PutInKeyring(g_sshd->Password());
    LoginScript dialog;
    dialog.Answer(g_sshd->Password());
    Open();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(dialog.Shown(), 1);
    EXPECT_EQ(dialog.SaveShown(), (std::vector<bool>{false}));
}

// A keyring that takes the call and never answers: the window stays usable, asks
// for the password after the time-out, and keeps the typed one in session.ini.
TEST_F(SessionKeyringTest, ASilentKeyringFallsBackToTheLoginDialog) {
    MakeSession("", "/");
    CEnvMng::GetInstance()->SetBool(CEnvMng::SESSION_INI, m_key, L"USESAVEPASSWD", true);
    PutInKeyring(g_sshd->Password());
    QXSecretStore* store = QXSecretStore::Instance();
    store->SetTimeout(700);
    ASSERT_TRUE(g_keyring->Pause());
    LoginScript dialog;
    dialog.Answer(g_sshd->Password());
    Open();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&]() { ++ticks; });
    ticker.start(20);
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_GE(ticks, 10); // the window's event loop ran while the keyring was silent
    EXPECT_EQ(dialog.Shown(), 1);
    EXPECT_EQ(dialog.Status(),
              (std::vector<QString>{QStringLiteral("Proceed with the initial login.")}));
    // Kept where it can be (scrambled), since the keyring is out for this run.
    EXPECT_TRUE(
        WaitFor([this]() { return IniPassword(m_key) == Scrambled(m_key, g_sshd->Password()); }));
    ASSERT_TRUE(g_keyring->Resume());
    EXPECT_TRUE(WaitFor([store]() { return store->Pending() == 0; }));
    store->SetTimeout(QXSecretStore::kDefaultTimeoutMs);
}

// The launcher: a password saved in the session dialog goes to the keyring and
// never into the file; unchecking "Save" later takes it out of the keyring.
TEST_F(SessionKeyringTest, LauncherKeepsTheDialogsPasswordInTheKeyringOnly) {
    CQXSFTPClientDlg launcher;
    launcher.show();
    const int port = g_sshd->Port();
    qxtest::WhenModal<CDlgSFTPSSNGen>([port](CDlgSFTPSSNGen* dlg) {
        dlg->NameEdit()->setText(QStringLiteral("kept"));
        dlg->HostEdit()->setText(QStringLiteral("127.0.0.1"));
        dlg->PortEdit()->setText(QString::number(port));
        dlg->UserIDEdit()->setText(QString::fromUtf8(g_sshd->User().c_str()));
        dlg->BasePathEdit()->setText(QStringLiteral("/"));
        dlg->PasswordEdit()->setText(QString::fromUtf8(g_sshd->Password().c_str()));
        dlg->SavePasswdBox()->setChecked(true);
        dlg->OnOK();
    });
    launcher.OnNewSession();
    m_key = launcher.ComboCommand(L"cursel", L"value");
    ASSERT_EQ(m_key.Left(4), L"sfw_");
    // Stored without the password, even before the keyring answered.
    EXPECT_TRUE(IniPassword(m_key).IsEmpty());
    EXPECT_EQ(File().find(g_sshd->Password()), std::string::npos);
    ASSERT_TRUE(WaitKeyringHolds(g_sshd->Password()));
    frame =
        qobject_cast<CSessionFrame*>(CFrameCliMng::GetInstance()->GetItem(m_key)->m_pWnd.data());
    ASSERT_TRUE(WaitLoggedIn());
    frame->close();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }));

    // Renamed: the entry stays with the session's key.
    qxtest::WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) {
        EXPECT_TRUE(dlg->PasswordEdit()->text().isEmpty());
        dlg->NameEdit()->setText(QStringLiteral("renamed"));
        dlg->OnOK();
    });
    launcher.OnChangeSession();
    EXPECT_TRUE(WaitKeyringHolds(g_sshd->Password()));

    qxtest::WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) {
        dlg->SavePasswdBox()->setChecked(false);
        dlg->OnOK();
    });
    launcher.OnChangeSession();
    EXPECT_TRUE(WaitKeyringEmpty());
    EXPECT_NE(File().find("USESAVEPASSWD=0"), std::string::npos);
    EXPECT_TRUE(Texts().empty());

    // A deleted session's entries leave the keyring, the key passphrase's too.
    PutInKeyring("again");
    bool stored = false;
    QXSecretStore::Instance()->Write(m_key, QXSecretStore::Passphrase, L"phrase", nullptr,
                                     [&](const QXSecretStore::Result&) { stored = true; });
    ASSERT_TRUE(WaitFor([&]() { return stored; }));
    qxtest::WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) { dlg->DeleteButton()->click(); });
    launcher.OnChangeSession();
    EXPECT_TRUE(WaitKeyringEmpty());
    EXPECT_TRUE(WaitFor([this]() {
        bool found = true;
        g_keyring->Lookup("QXSFTP",
                          QXSecretStore::EntryKey(m_key, QXSecretStore::Passphrase).toStdString(),
                          &found);
        return !found;
    }));
}

// A key file's passphrase typed with "remember" goes to the keyring once the login
// worked, and the next window logs in with it without asking.
TEST_F(SessionKeyringTest, ARememberedPassphraseIsKeptAndUsedByTheNextWindow) {
    unsetenv("SSH_AUTH_SOCK");
    char dir[] = "/tmp/qxkeyphrase.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string key = std::string(dir) + "/id_ed25519";
    ASSERT_EQ(
        std::system(("ssh-keygen -q -t ed25519 -N 'keep these words' -f '" + key + "'").c_str()),
        0);
    std::ifstream pub(key + ".pub");
    std::string line;
    std::getline(pub, line);
    ASSERT_TRUE(g_sshd->AuthorizeKey(line));
    SessionInfo info = MakeSession("", "/");
    info.m_strAuthMethod = L"keyfile";
    info.m_strKeyFile = QXString::FromUTF8(key);
    CQXSessionStore::SaveSession(info, m_key);

    AuthPromptScript script;
    script.Remember(true);
    script.Answer("keep these words");
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && frame->IsLoggedIn(); }));
    ASSERT_EQ(script.Dialogs().size(), 1u);
    const std::string entry =
        QXSecretStore::EntryKey(m_key, QXSecretStore::Passphrase).toStdString();
    ASSERT_TRUE(WaitFor([&]() {
        bool found = false;
        return g_keyring->Lookup("QXSFTP", entry, &found) == "keep these words" && found;
    }));
    EXPECT_EQ(File().find("keep these words"), std::string::npos);
    frame->close();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }));

    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && frame->IsLoggedIn(); }));
    EXPECT_EQ(script.Dialogs().size(), 1u); // not asked again
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything talks to a session bus: this process's bus is the test's own.
    QXTestKeyring keyring;
    g_keyring = &keyring;
    keyring.Start();
    int rc = RunSessionWindowTests(argc, argv);
    keyring.Stop();
    return rc;
}

// The session window's login questions against the real OpenSSH server: the passphrase
// of an encrypted key file and the password the engine asks for itself (the prompt
// event of keyboard-interactive questions), both through the window's question queue
// and answered in the dialog by a script.
#include "QXAuthQuestion.h"
#include "QXSessionTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

class AuthWindowTest : public SessionWindowTest {
protected:
    void SetUp() override {
        SessionWindowTest::SetUp();
        unsetenv("SSH_AUTH_SOCK"); // no agent of the machine's user takes part
        char tmpl[] = "/tmp/qxauthwnd.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        SessionWindowTest::TearDown();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    // A key pair with `passphrase`, authorized for the test user.
    std::string MakeKey(const std::string& passphrase) {
        std::string path = m_dir + "/id_ed25519";
        std::string cmd = "ssh-keygen -q -t ed25519 -N '" + passphrase + "' -f '" + path + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream pub(path + ".pub");
        std::string line;
        std::getline(pub, line);
        EXPECT_TRUE(g_sshd->AuthorizeKey(line));
        return path;
    }
    // Stores the session with a login method (and key file).
    void UseMethod(const wchar_t* method, const std::string& keyFile = "") {
        SessionInfo info = MakeSession("", "");
        info.m_strAuthMethod = method;
        info.m_strKeyFile = QXString::FromUTF8(keyFile);
        CQXSessionStore::SaveSession(info, m_key);
    }
    CSessionStatusBar::State Status() const { return frame->GetStatusBar()->GetState(); }

    std::string m_dir;
    AuthPromptScript script;
    LoginScript login; // counts the password dialog, which these methods never need
};

TEST_F(AuthWindowTest, PassphraseIsAskedAgainWhenWrongAndLogsIn) {
    std::string key = MakeKey("window words");
    UseMethod(L"keyfile", key);
    script.Answer("not these");
    script.Answer("window words");
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && frame->IsLoggedIn(); }));
    ASSERT_EQ(script.Dialogs().size(), 2u);
    EXPECT_TRUE(script.Dialogs()[0].text.contains(QString::fromStdString(key)));
    EXPECT_FALSE(script.Dialogs()[0].text.contains(QStringLiteral("not right")));
    EXPECT_TRUE(script.Dialogs()[1].text.contains(QStringLiteral("not right")));
    EXPECT_EQ(script.Dialogs()[1].hidden, std::vector<bool>{true});
    EXPECT_EQ(login.Shown(), 0);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(AuthWindowTest, CancelledPassphraseEndsTheLoginWithoutABox) {
    UseMethod(L"keyfile", MakeKey("window words"));
    script.Answer("");
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && Status() == CSessionStatusBar::Failed; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->IsLoggedIn());
    EXPECT_EQ(script.Dialogs().size(), 1u);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(login.Shown(), 0);
}

TEST_F(AuthWindowTest, AutomaticAsksForThePasswordThroughThePromptDialog) {
    UseMethod(L"auto");
    script.Answer(g_sshd->Password());
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && frame->IsLoggedIn(); }));
    ASSERT_EQ(script.Dialogs().size(), 1u);
    EXPECT_TRUE(script.Dialogs()[0].text.contains(QStringLiteral("Password:")));
    EXPECT_EQ(script.Dialogs()[0].hidden, std::vector<bool>{true});
    EXPECT_EQ(login.Shown(), 0);
}

TEST_F(AuthWindowTest, KeyMethodWithoutAKeyFileSaysWhereToSetIt) {
    UseMethod(L"keyfile");
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && !Texts().empty(); }));
    EXPECT_NE(Texts()[0].find(L"Change Session"), std::wstring::npos);
    EXPECT_EQ(Status(), CSessionStatusBar::Failed);
    EXPECT_TRUE(script.Dialogs().empty());
}

TEST_F(AuthWindowTest, ClosingTheWindowWithTheQuestionOpenEndsTheLogin) {
    UseMethod(L"keyfile", MakeKey("window words"));
    script.Answer(AuthPromptScript::kHold);
    Open();
    ASSERT_TRUE(WaitFor([this]() { return script.Dialogs().size() == 1; }));
    ASSERT_FALSE(g_sshd->ConnectionPids().empty());
    frame->close();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }, 5000));
    // The login waiting for the answer lets go and the connection is released.
    EXPECT_TRUE(WaitFor([]() { return g_sshd->ConnectionPids().empty(); }, 5000));
}

} // namespace

// The session window's host key questions against the real OpenSSH server: an unknown
// host asked once, a changed key warned about and, after the old key is removed from
// the program's file, asked again; Cancel; a changed key the user's own file holds.
#include "QXHostKeyQuestion.h"
#include "QXSessionTestSupport.h"
#include "QXTestShell.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The fingerprint ssh-keygen gives the server's current key: "SHA256:...".
std::string ServerFingerprint() {
    // Read from the key file each time it is called, so a call after ReplaceHostKey gives the new
    // fingerprint and the earlier result stays the old one.
    return qxtest::KeygenFingerprint(g_sshd->HostKeyPath() + ".pub");
}

class HostKeyWindowTest : public SessionWindowTest {
protected:
    void SetUp() override {
        SessionWindowTest::SetUp();
        // The program's own known-hosts file, apart from the user's; removing it makes the test
        // server an unknown host again.
        m_own = QXSFTPHostKeyGate::OwnFilePath();
        m_port = std::to_string(g_sshd->Port());
    }
    bool OwnFileKnows() {
        return qxtest::RunShell("ssh-keygen -F " + qxtest::Quote("[127.0.0.1]:" + m_port) + " -f " +
                                qxtest::Quote(m_own))
                   .status == 0;
    }
    CSessionStatusBar::State Status() const { return frame->GetStatusBar()->GetState(); }
    // Compares in UTF-8, so the fingerprints and paths held as std::string can be searched for
    // directly.
    static bool Contains(const QXString& text, const std::string& what) {
        return text.ToStdUTF8().find(what) != std::string::npos;
    }

    std::string m_own;
    std::string m_port;
};

TEST_F(HostKeyWindowTest, AnUnknownHostIsAskedOnceAndTrustConnects) {
    fs::remove(m_own);
    std::string print = ServerFingerprint();
    ASSERT_FALSE(print.empty());
    MakeSession(g_sshd->Password(), "");
    // Trust and remember is the choice that should write the key to the own file, which the test
    // checks at its end.
    prompt.QueueChoice(QXHostKeyQuestion::kTrust);
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && frame->IsLoggedIn(); }));
    ASSERT_EQ(prompt.Choices().size(), 1u);
    const QXScriptedPrompt::Choice& asked = prompt.Choices()[0];
    EXPECT_TRUE(Contains(asked.text, print)) << asked.text.ToStdUTF8();
    EXPECT_TRUE(Contains(asked.text, "ssh-ed25519")) << asked.text.ToStdUTF8();
    EXPECT_EQ(asked.buttons,
              (std::vector<QXString>{L"Trust and remember", L"Connect once", L"Cancel"}));
    EXPECT_TRUE(Texts().empty());
    EXPECT_TRUE(OwnFileKnows());
}

TEST_F(HostKeyWindowTest, CancelRefusesWithoutARetryQuestion) {
    fs::remove(m_own);
    MakeSession(g_sshd->Password(), "");
    // Nothing is queued for the question; the test expects the connection refused, no second
    // question and nothing written to the own file.
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && Status() == CSessionStatusBar::Failed; }));
    // Lets a box the window queued after the failure open before the test checks that none did.
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.Choices().size(), 1u);
    EXPECT_TRUE(Texts().empty());
    EXPECT_FALSE(frame->IsLoggedIn());
    EXPECT_FALSE(OwnFileKnows());
}

TEST_F(HostKeyWindowTest, AChangedKeyWarnsAndConnectsOnlyAfterTheOldOneIsRemoved) {
    std::string oldPrint = ServerFingerprint();
    ASSERT_TRUE(g_sshd->ReplaceHostKey());
    std::string newPrint = ServerFingerprint();
    ASSERT_NE(oldPrint, newPrint);
    MakeSession(g_sshd->Password(), "");
    // The answers are taken in order: first the yes to removing the old key, then the trust choice
    // for the host, which is now unknown.
    prompt.QueueAnswer(true); // remove the old key
    prompt.QueueChoice(QXHostKeyQuestion::kTrust);
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame && frame->IsLoggedIn(); }));
    ASSERT_EQ(prompt.Messages().size(), 1u);
    const QXString& warning = prompt.Messages()[0].text;
    EXPECT_EQ(prompt.Messages()[0].kind, IQXPrompt::YesNo);
    EXPECT_TRUE(Contains(warning, oldPrint)) << warning.ToStdUTF8();
    EXPECT_TRUE(Contains(warning, newPrint)) << warning.ToStdUTF8();
    EXPECT_TRUE(Contains(warning, m_own + ", line 1")) << warning.ToStdUTF8();
    EXPECT_TRUE(Contains(warning, "Remove the old key from " + m_own)) << warning.ToStdUTF8();
    ASSERT_EQ(prompt.Choices().size(), 1u);
    EXPECT_TRUE(Contains(prompt.Choices()[0].text, newPrint));
    EXPECT_TRUE(OwnFileKnows());
}

TEST_F(HostKeyWindowTest, AChangedKeyOfTheUsersFileIsTheUsersToEdit) {
    // mkdtemp fills in the XXXXXX of this buffer in place, so home afterwards holds the name of
    // the folder it made.
    std::string home = (fs::temp_directory_path() / "qxsftp-hk-XXXXXX").string();
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    fs::create_directories(home + "/.ssh");
    std::string userFile = home + "/.ssh/known_hosts";
    ASSERT_TRUE(g_sshd->TrustIn(userFile));
    const char* oldHome = getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    // Pointing HOME at the new folder makes the known_hosts that TrustIn wrote the user's file,
    // not the real one.
    setenv("HOME", home.c_str(), 1);
    fs::remove(m_own);
    ASSERT_TRUE(g_sshd->ReplaceHostKey());
    MakeSession(g_sshd->Password(), "");
    Open();
    bool warned = WaitFor([this]() { return !prompt.Messages().empty(); });
    // HOME is restored before any ASSERT can return early, so a failed wait does not leave it
    // changed for later tests.
    setenv("HOME", savedHome.c_str(), 1);
    ASSERT_TRUE(warned);
    ASSERT_TRUE(WaitFor([this]() { return frame && Status() == CSessionStatusBar::Failed; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(prompt.Messages().size(), 1u);
    // Only a warning: the program leaves the user's file to the user to edit, so no trust question
    // follows.
    EXPECT_EQ(prompt.Messages()[0].kind, IQXPrompt::Warning);
    EXPECT_TRUE(Contains(prompt.Messages()[0].text, "remove line 1 of " + userFile))
        << prompt.Messages()[0].text.ToStdUTF8();
    EXPECT_TRUE(prompt.Choices().empty());
    EXPECT_FALSE(frame->IsLoggedIn());
    fs::remove_all(home);
}

} // namespace

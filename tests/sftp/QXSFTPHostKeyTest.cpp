// The host key check of a connect against the real sshd fixture: the question for an
// unknown host, the answers, a changed key, and that no authentication reaches the
// server before the key is accepted.

#include "QXSFTPHostKeyGate.h"
#include "QXSFTPTestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

class HostKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server().IsRunning());
        m_home = LocalTempDir();
        fs::create_directories(m_home + "/.ssh");
        setenv("HOME", m_home.c_str(), 1);
        m_own = QXSFTPHostKeyGate::OwnFilePath();
        fs::remove(m_own); // nothing trusted yet
        m_pub = Server().HostKeyPath() + ".pub";
    }
    void TearDown() override {
        for (const QXString& id : m_ids)
            Client()->Disconnect(id);
    }

    // Connects with the login queued right away, as the window may.
    QXString Start(RecordingDelegate& events) {
        QXString id = NewSessionID();
        m_ids.push_back(id);
        EXPECT_TRUE(Client()->Connect(id, L"127.0.0.1", Server().Port(), &events));
        Client()->Login(id, Q(Server().User()), Q(Server().Password()));
        return id;
    }
    // The host key event, or null on time-out.
    static const RecordedEvent* WaitHostKey(RecordingDelegate& events, RecordedEvent& out) {
        bool got = events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
            for (const RecordedEvent& e : ev)
                if (e.command == QXSFTP_CMD_HOSTKEY) {
                    out = e;
                    return true;
                }
            return false;
        });
        return got ? &out : nullptr;
    }
    static bool Has(RecordingDelegate& events, uint8_t command) {
        for (const RecordedEvent& e : events.All())
            if (e.command == command)
                return true;
        return false;
    }
    // Lines of the sshd log that name the test user: every authentication attempt
    // (accepted or failed) and a close during one does.
    static size_t AuthLines() { return CountOf(Server().ReadLog(), Server().User()); }
    // Waits until the server has seen `closes` connections end before authentication.
    static bool PreauthClosesReach(size_t closes) {
        return Eventually([&] { return CountOf(Server().ReadLog(), "[preauth]") >= closes; });
    }

    std::string m_home;
    std::string m_own;
    std::string m_pub;
    std::vector<QXString> m_ids;
};

TEST_F(HostKeyTest, UnknownIsAskedRememberedThenAChangedKeyIsRefused) {
    std::string port = std::to_string(Server().Port());
    std::string oldPrint = KeygenFingerprint(m_pub);
    ASSERT_FALSE(oldPrint.empty());

    RecordingDelegate first;
    QXString id = Start(first);
    RecordedEvent e;
    ASSERT_TRUE(WaitHostKey(first, e));
    EXPECT_EQ(e.status, QXSFTP_HOSTKEY_UNKNOWN);
    EXPECT_EQ(e.workEvent, QXSFTP_EVT_NONE);
    Json::Value doc = ParseJson(e.json);
    EXPECT_EQ(doc["host"].asString(), "127.0.0.1");
    EXPECT_EQ(doc["port"].asInt(), Server().Port());
    EXPECT_EQ(doc["keytype"].asString(), "ssh-ed25519");
    EXPECT_EQ(doc["fingerprint"].asString(), oldPrint);
    // Nothing else happened while the question is open.
    EXPECT_FALSE(Has(first, QXSFTP_CMD_CONNECT));
    EXPECT_TRUE(Client()->AnswerHostKey(id, QXSFTP_HOSTKEY_TRUST_AND_REMEMBER));
    EXPECT_EQ(WaitConnectionEvent(first, QXSFTP_CMD_CONNECT), QXSFTP_CONNECT_OK);
    EXPECT_EQ(WaitConnectionEvent(first, QXSFTP_CMD_LOGIN), QXSFTP_LOGIN_OK);
    CommandOutput found =
        RunShell("ssh-keygen -F " + Quote("[127.0.0.1]:" + port) + " -f " + Quote(m_own));
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.out.find("ssh-ed25519"), std::string::npos) << found.out;

    RecordingDelegate second;
    Start(second);
    EXPECT_EQ(WaitConnectionEvent(second, QXSFTP_CMD_LOGIN), QXSFTP_LOGIN_OK);
    EXPECT_FALSE(Has(second, QXSFTP_CMD_HOSTKEY));

    ASSERT_TRUE(Server().ReplaceHostKey());
    std::string newPrint = KeygenFingerprint(m_pub);
    ASSERT_FALSE(newPrint.empty());
    ASSERT_NE(newPrint, oldPrint);
    size_t authBefore = AuthLines();
    size_t closesBefore = CountOf(Server().ReadLog(), "[preauth]");
    RecordingDelegate changed;
    Start(changed);
    ASSERT_TRUE(WaitHostKey(changed, e));
    EXPECT_EQ(e.status, QXSFTP_HOSTKEY_CHANGED);
    doc = ParseJson(e.json);
    EXPECT_EQ(doc["fingerprint"].asString(), newPrint);
    EXPECT_EQ(doc["oldfingerprint"].asString(), oldPrint);
    EXPECT_EQ(doc["file"].asString(), m_own);
    EXPECT_EQ(doc["line"].asInt(), 1);
    EXPECT_EQ(WaitConnectionEvent(changed, QXSFTP_CMD_CONNECT), QXSFTP_CONNECT_HOSTKEY_REJECTED);
    EXPECT_EQ(WaitConnectionEvent(changed, QXSFTP_CMD_LOGIN), QXSFTP_LOGIN_NOT_CONNECTED);
    ASSERT_TRUE(PreauthClosesReach(closesBefore + 1)) << Server().ReadLog();
    EXPECT_EQ(AuthLines(), authBefore) << Server().ReadLog();

    // The explicit step: the old key goes, and the next connect asks again; Cancel
    // refuses it without any authentication either.
    ASSERT_TRUE(QXSFTPClient::ForgetHostKey(L"127.0.0.1", Server().Port()));
    EXPECT_NE(
        RunShell("ssh-keygen -F " + Quote("[127.0.0.1]:" + port) + " -f " + Quote(m_own)).status,
        0);
    RecordingDelegate asked;
    QXString again = Start(asked);
    ASSERT_TRUE(WaitHostKey(asked, e));
    EXPECT_EQ(e.status, QXSFTP_HOSTKEY_UNKNOWN);
    EXPECT_EQ(ParseJson(e.json)["fingerprint"].asString(), newPrint);
    Client()->AnswerHostKey(again, QXSFTP_HOSTKEY_CANCEL);
    EXPECT_EQ(WaitConnectionEvent(asked, QXSFTP_CMD_CONNECT), QXSFTP_CONNECT_HOSTKEY_REJECTED);
    EXPECT_EQ(WaitConnectionEvent(asked, QXSFTP_CMD_LOGIN), QXSFTP_LOGIN_NOT_CONNECTED);
    ASSERT_TRUE(PreauthClosesReach(closesBefore + 2)) << Server().ReadLog();
    EXPECT_EQ(AuthLines(), authBefore) << Server().ReadLog();
    // Cancel remembers nothing.
    EXPECT_NE(
        RunShell("ssh-keygen -F " + Quote("[127.0.0.1]:" + port) + " -f " + Quote(m_own)).status,
        0);
}

TEST_F(HostKeyTest, ConnectOnceRemembersNothing) {
    RecordingDelegate events;
    QXString id = Start(events);
    RecordedEvent e;
    ASSERT_TRUE(WaitHostKey(events, e));
    Client()->AnswerHostKey(id, QXSFTP_HOSTKEY_CONNECT_ONCE);
    EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN), QXSFTP_LOGIN_OK);
    EXPECT_FALSE(fs::exists(m_own) && fs::file_size(m_own) > 0);
}

TEST_F(HostKeyTest, HashedEntryOfTheUsersFileIsHonoured) {
    std::string userFile = m_home + "/.ssh/known_hosts";
    ASSERT_TRUE(Server().TrustIn(userFile));
    ASSERT_EQ(RunShell("ssh-keygen -H -f " + Quote(userFile)).status, 0);
    ASSERT_EQ(ReadFileText(userFile).rfind("|1|", 0), 0u) << ReadFileText(userFile);
    RecordingDelegate events;
    Start(events);
    EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN), QXSFTP_LOGIN_OK);
    EXPECT_FALSE(Has(events, QXSFTP_CMD_HOSTKEY));
}

TEST_F(HostKeyTest, DisconnectEndsAnOpenQuestionAtOnce) {
    RecordingDelegate events;
    QXString id = Start(events);
    RecordedEvent e;
    ASSERT_TRUE(WaitHostKey(events, e));
    ASSERT_FALSE(Server().ConnectionPids().empty());
    Client()->Disconnect(id);
    // The waiting worker lets go and the connection is released: the server's
    // process for it ends.
    EXPECT_TRUE(Eventually([] { return Server().ConnectionPids().empty(); }, 5000));
    EXPECT_EQ(events.Count(), 1);
}

} // namespace

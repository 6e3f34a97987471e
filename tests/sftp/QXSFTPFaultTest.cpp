// A server that stops answering or goes away: the session says so within the stall
// limit, every item ends, Cancel and Disconnect stay quick, and a reconnect works.

#include "QXINIFile.h"
#include "QXSFTPTestSupport.h"
#include "QXSFTPTuning.h"
#include "QXSilentServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

// libssh2 1.10 keeps an SFTP file handle, with its unsent write chunks, when its close
// cannot reach a dead server, and frees it nowhere: these tests cut connections on
// purpose, so those blocks are expected here (and only here).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libssh2_sftp_write\nleak:libssh2.so.1\n";
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Short, so the tests stay short; set through the same env.ini key the program reads.
constexpr int kStallSeconds = 3;
const std::string kStallText = "No answer from the server for 3 s";
const std::string kLostText = "Connection lost";

void SetStallLimit() {
    CEnvMng::GetInstance()->SetInt(CEnvMng::ENV_INI, L"SFTP", L"STALLTIMEOUT", kStallSeconds);
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Connection-state events (command 14) so far.
std::vector<RecordedEvent> StateEvents(const RecordingDelegate& d) {
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& e : d.All())
        if (e.command == QXSFTP_CMD_CONNSTATE)
            out.push_back(e);
    return out;
}

// A server that accepts TCP and never says a word.
class SFTPSilentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetStallLimit();
        ASSERT_TRUE(silent.Start());
    }
    QXSilentServer silent;
    RecordingDelegate events;
    QXString id = NewSessionID();
};

TEST_F(SFTPSilentServerTest, ConnectToAServerThatNeverSpeaksSSHFailsWithinTheStallLimit) {
    auto start = Clock::now();
    ASSERT_TRUE(Client()->Connect(id, L"127.0.0.1", silent.Port(), &events));
    Client()->Login(id, L"u", L"p");
    long long returned = MsSince(start);
    printf("Connect and Login returned after %lld ms\n", returned);
    EXPECT_LT(returned, 100);
    EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_CONNECT, 0, seconds(kStallSeconds + 5)), 3);
    long long failed = MsSince(start);
    printf("0/3 after %lld ms\n", failed);
    EXPECT_GE(failed, kStallSeconds * 1000 - 100);
    EXPECT_LE(failed, (kStallSeconds + 2) * 1000);
    EXPECT_EQ(silent.Accepted(), 1);
    // The login that was queued behind it: not connected, never a wrong password.
    EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN), 2);
    EXPECT_TRUE(StateEvents(events).empty()); // never logged in: no connection-state event
    Client()->Disconnect(id);
}

TEST_F(SFTPSilentServerTest, DisconnectDuringTheHandshakeIsQuickAndSilent) {
    ASSERT_TRUE(Client()->Connect(id, L"127.0.0.1", silent.Port(), &events));
    auto start = Clock::now();
    Client()->Disconnect(id);
    printf("Disconnect returned after %lld ms\n", MsSince(start));
    EXPECT_LT(MsSince(start), 1000);
    // The same ID again, at once.
    RecordingDelegate again;
    ASSERT_TRUE(Client()->Connect(id, L"127.0.0.1", Server().Port(), &again));
    EXPECT_EQ(WaitConnectionEvent(again, QXSFTP_CMD_CONNECT), 0);
    // Nothing of the first session ever reaches its delegate.
    EXPECT_FALSE(events.WaitFor([](const std::vector<RecordedEvent>& ev) { return !ev.empty(); },
                                seconds(kStallSeconds + 1)));
    Client()->Disconnect(id);
}

// ---- the real server stopped (SIGSTOP) or killed ----

class SFTPFaultTest : public SFTPTest {
protected:
    void SetUp() override {
        SetStallLimit();
        SFTPTest::SetUp();
    }
    void TearDown() override {
        Server().SignalConnections(SIGCONT);
        SFTPTest::TearDown();
    }
    // Starts uploads big enough to still run when the fault comes; returns their IDs
    // once one of them has reported progress.
    std::vector<QXString> StartBigUploads(int count) {
        std::string local = m_local + "/big";
        WriteRandomFile(local, 64 * 1024 * 1024, 3);
        std::vector<QXString> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(
                Client()->Upload(m_id, Q(local), Q(m_remote + "/big" + std::to_string(i))));
        EXPECT_TRUE(m_events.WaitFor([](const std::vector<RecordedEvent>& ev) {
            for (const RecordedEvent& e : ev)
                if (e.status == 5)
                    return true;
            return false;
        }));
        return ids;
    }
    // The item ended within `limit` of `start` with one failure `errcode`/`errmsg`.
    void ExpectEndsWith(const QXString& id, const std::string& errcode, const std::string& errmsg,
                        Clock::time_point start, milliseconds limit) {
        std::vector<RecordedEvent> ev = m_events.WaitItem(S(id), limit + seconds(5));
        long long took = MsSince(start);
        printf("item %s ended after %lld ms\n", S(id).c_str(), took);
        EXPECT_LE(took, limit.count());
        ASSERT_GE(ev.size(), 3u);
        EXPECT_EQ(ev.front().workEvent, QXSFTP_EVT_START);
        EXPECT_EQ(ev.back().workEvent, QXSFTP_EVT_END);
        EXPECT_EQ(ev.back().status, 1);
        const RecordedEvent& last = ev[ev.size() - 2];
        EXPECT_EQ(last.workEvent, QXSFTP_EVT_PROCESS);
        EXPECT_EQ(last.status, 1);
        EXPECT_NE(last.json.find("\"errcode\":\"" + errcode + "\",\"errmsg\":\"" + errmsg + "\""),
                  std::string::npos)
            << last.json;
        for (const RecordedEvent& e : ev)
            EXPECT_EQ(e.json.find("Success!"), std::string::npos);
        int failures = 0;
        for (const RecordedEvent& e : ev)
            failures += e.workEvent == QXSFTP_EVT_PROCESS && e.status == 1;
        EXPECT_EQ(failures, 1);
    }
};

TEST_F(SFTPFaultTest, EveryOperationOnAStoppedServerFailsWithinTheStallLimit) {
    ServerFile(m_remote + "/file", "content");
    ServerDir(m_remote + "/dir");
    // A transfer runs on a transfer connection, opened by the first one: the stop must
    // reach it (a new connection would be served by the running listener).
    Download(m_local + "/first", m_remote + "/file");
    ASSERT_GT(Server().SignalConnections(SIGSTOP), 0);
    auto start = Clock::now();
    std::vector<QXString> ids = {
        Client()->ReadDir(m_id, Q(m_remote), false, false),
        Client()->Download(m_id, Q(m_local + "/file"), Q(m_remote + "/file")),
        Client()->PathExists(m_id, Q(m_remote + "/file")),
        Client()->Rename(m_id, Q(m_remote + "/file"), Q(m_remote + "/renamed")),
        Client()->DeleteFile(m_id, Q(m_remote + "/file")),
        Client()->MakeDir(m_id, Q(m_remote + "/new")),
        Client()->MakeDirs(m_id, Q(m_remote + "/new/a/b")),
    };
    EXPECT_LT(MsSince(start), 100) << "requests never wait for the server";
    for (const QXString& id : ids)
        ASSERT_EQ(id.GetLength(), 16u);
    for (const QXString& id : ids)
        ExpectEndsWith(id, "-6", kStallText, start, seconds(kStallSeconds + 2));
    // The session says once that its link is gone.
    std::vector<RecordedEvent> state = StateEvents(m_events);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].status, QXSFTP_CONNSTATE_LOST);
    EXPECT_EQ(state[0].workEvent, 255);
    EXPECT_EQ(state[0].json, SessionEvent("-6", kStallText));
    // New requests are refused with the same failure, at once.
    m_events.Clear();
    EXPECT_TRUE(Client()->ReadDir(m_id, Q(m_remote), false, false).IsEmpty());
    EXPECT_TRUE(Client()->MakeDir(m_id, Q(m_remote + "/x")).IsEmpty());
    std::vector<RecordedEvent> refused = m_events.All();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].command, 2);
    EXPECT_EQ(refused[1].command, 10);
    for (const RecordedEvent& e : refused) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.workEvent, 255);
        EXPECT_EQ(e.json, SessionEvent("-6", kStallText));
    }
    // A login on the broken session is "not connected", never a wrong password.
    Client()->Login(m_id, Q(Server().User()), Q(Server().Password()));
    EXPECT_EQ(WaitConnectionEvent(m_events, QXSFTP_CMD_LOGIN), 2);

    // The server resumes: the same session ID connects and works again. The request
    // that reached the stopped server before the stall (any of the above, whichever
    // worker sent first) may still run there once it resumes, so the check uses a
    // file of its own.
    Server().SignalConnections(SIGCONT);
    Client()->Disconnect(m_id);
    ASSERT_TRUE(ConnectAndLogin(m_id, m_events));
    ServerFile(m_remote + "/after", "content");
    std::string json = Op(Client()->PathExists(m_id, Q(m_remote + "/after")), 12, true);
    EXPECT_NE(json.find("\"isdir\":0"), std::string::npos);
    EXPECT_EQ(ReadFileText(m_remote + "/after"), "content");
}

TEST_F(SFTPFaultTest, CancelDuringAStallEndsTheItemWithinOneSecond) {
    std::vector<QXString> ids = StartBigUploads(1);
    ASSERT_GT(Server().SignalConnections(SIGSTOP), 0);
    // A listing waits behind the stalled upload for the session.
    QXString listing = Client()->ReadDir(m_id, Q(m_remote), false, false);
    ASSERT_FALSE(listing.IsEmpty());
    for (const QXString& id : {ids[0], listing}) {
        ASSERT_TRUE(m_events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
            for (const RecordedEvent& e : ev)
                if (e.itemID == S(id) && e.workEvent == QXSFTP_EVT_START)
                    return true;
            return false;
        }));
    }
    for (const QXString& id : {ids[0], listing}) {
        auto start = Clock::now();
        ASSERT_TRUE(Client()->Cancel(m_id, id));
        ExpectEndsWith(id, "-4", "SFTP Canceled by user!!", start, milliseconds(1000));
    }
    // The stall is still found and said.
    ASSERT_TRUE(m_events.WaitFor(
        [](const std::vector<RecordedEvent>& ev) {
            for (const RecordedEvent& e : ev)
                if (e.command == QXSFTP_CMD_CONNSTATE)
                    return true;
            return false;
        },
        seconds(kStallSeconds + 3)));
    EXPECT_EQ(StateEvents(m_events).size(), 1u);
}

TEST_F(SFTPFaultTest, DisconnectReturnsAtOnceWhenTheServerStopsAnswering) {
    StartBigUploads(3);
    ASSERT_GT(Server().SignalConnections(SIGSTOP), 0);
    auto start = Clock::now();
    Client()->Disconnect(m_id);
    long long took = MsSince(start);
    printf("Disconnect returned after %lld ms\n", took);
    EXPECT_LT(took, 1000);
    // The teardown in the background ends within the release time too: the uploads'
    // last calls and their cleanup share it with the release.
    Client()->Shutdown(10000);
    took = MsSince(start);
    printf("Teardown ended after %lld ms\n", took);
    EXPECT_LT(took, qxsftp::kReleaseTimeoutMs + 1500);
    // No event for the session after Disconnect returned.
    int seen = m_events.Count();
    EXPECT_FALSE(m_events.WaitFor(
        [&](const std::vector<RecordedEvent>& ev) { return static_cast<int>(ev.size()) != seen; },
        seconds(kStallSeconds + 1)));
}

TEST_F(SFTPFaultTest, AServerThatGoesAwayMidTransferIsAConnectionLoss) {
    // Four keep every transfer worker busy: the download waits for one.
    std::vector<QXString> ids = StartBigUploads(4);
    QXString queued = Client()->Download(m_id, Q(m_local + "/d"), Q(m_remote + "/big0"));
    auto start = Clock::now();
    ASSERT_GT(Server().SignalConnections(SIGKILL), 0);
    ids.push_back(queued);
    for (QXString& id : ids)
        ExpectEndsWith(id, "-5", kLostText, start, seconds(3));
    std::vector<RecordedEvent> state = StateEvents(m_events);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].json, SessionEvent("-5", kLostText));
    auto disconnect = Clock::now();
    Client()->Disconnect(m_id);
    EXPECT_LT(MsSince(disconnect), 1000);
}

TEST_F(SFTPFaultTest, AnIdleConnectionThatIsClosedIsNoticed) {
    auto start = Clock::now();
    ASSERT_GT(Server().SignalConnections(SIGKILL), 0);
    ASSERT_TRUE(m_events.WaitFor(
        [](const std::vector<RecordedEvent>& ev) {
            for (const RecordedEvent& e : ev)
                if (e.command == QXSFTP_CMD_CONNSTATE)
                    return true;
            return false;
        },
        seconds(5)));
    printf("connection loss noticed after %lld ms\n", MsSince(start));
    EXPECT_EQ(StateEvents(m_events)[0].json, SessionEvent("-5", kLostText));
    m_events.Clear();
    EXPECT_TRUE(Client()->PathExists(m_id, Q(m_remote)).IsEmpty());
    ASSERT_EQ(m_events.Count(), 1);
    EXPECT_EQ(m_events.All()[0].json, SessionEvent("-5", kLostText));
}

TEST(SFTPDroppedLoginTest, ALoginAfterTheServerClosedTheConnectionIsNotConnected) {
    SetStallLimit();
    RecordingDelegate events;
    QXString id = NewSessionID();
    ASSERT_TRUE(Client()->Connect(id, L"127.0.0.1", Server().Port(), &events));
    ASSERT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_CONNECT), 0);
    // The server gives up on the connection before the user typed the password.
    ASSERT_GT(Server().SignalConnections(SIGKILL), 0);
    Client()->Login(id, Q(Server().User()), Q(Server().Password()));
    EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN), 2);
    // The window reconnects and logs in with the same password.
    Client()->Disconnect(id);
    EXPECT_TRUE(ConnectAndLogin(id, events));
    Client()->Disconnect(id);
}

} // namespace

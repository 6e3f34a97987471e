// A server that stops answering or goes away: Disconnect stays quick, transfers fail.

#include "QXSFTPTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

// libssh2 1.10 keeps an SFTP file handle, with its unsent write chunks, when its close
// cannot reach a dead server, and frees it nowhere: these tests cut connections on
// purpose, so those blocks are expected here (and only here).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libssh2_sftp_write\nleak:libssh2.so.1\n";
}

namespace {

// ---- a server that stops answering or goes away ----

class SFTPFaultTest : public SFTPTest {
protected:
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
};

TEST_F(SFTPFaultTest, DisconnectReturnsQuicklyWhenTheServerStopsAnswering) {
    std::vector<QXString> ids = StartBigUploads(3);
    ASSERT_GT(Server().SignalConnections(SIGSTOP), 0);
    auto start = std::chrono::steady_clock::now();
    Client()->Disconnect(m_id);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    // Every item that started has ended, none with success.
    for (QXString& id : ids) {
        std::vector<RecordedEvent> ev = m_events.ForItem(S(id));
        if (ev.empty())
            continue;
        EXPECT_EQ(ev.back().workEvent, 2);
        EXPECT_EQ(ev.back().status, 1);
    }
}

TEST_F(SFTPFaultTest, AServerThatGoesAwayFailsTheTransfer) {
    std::vector<QXString> ids = StartBigUploads(2);
    ASSERT_GT(Server().SignalConnections(SIGKILL), 0);
    for (QXString& id : ids) {
        std::vector<RecordedEvent> ev = m_events.WaitItem(S(id), std::chrono::seconds(15));
        ASSERT_GE(ev.size(), 3u);
        EXPECT_EQ(ev.back().status, 1);
        const RecordedEvent& last = ev[ev.size() - 2];
        EXPECT_EQ(last.status, 1);
        EXPECT_EQ(last.workEvent, 1);
        for (const RecordedEvent& e : ev)
            EXPECT_EQ(e.json.find("Success!"), std::string::npos);
    }
    auto start = std::chrono::steady_clock::now();
    Client()->Disconnect(m_id);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace

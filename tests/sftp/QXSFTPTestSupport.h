#pragma once
// Shared pieces of the SFTP engine's integration tests: one OpenSSH server per test
// program, a delegate that records every event, and file helpers.

#include "QXSFTPClient.h"
#include "QXTestShell.h"
#include "QXTestSshd.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

struct RecordedEvent {
    uint8_t status;
    uint8_t command;
    uint8_t workEvent;
    std::string json;
    std::string itemID;                         // from the document, "" when it has none
    std::chrono::steady_clock::time_point at{}; // when it arrived
};

// Records events from any thread; tests wait on them with a time-out.
class RecordingDelegate : public IQXSFTPDelegate {
public:
    void onSFTPRecvData(uint8_t status, uint8_t command, uint8_t workEvent, const char* json,
                        int reserved, int recvLen) override;

    std::vector<RecordedEvent> All() const;
    std::vector<RecordedEvent> ForItem(const std::string& itemID) const;
    void Clear();
    // Waits until `pred` holds for the events so far.
    bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Waits for the End event of the item and returns the item's events.
    std::vector<RecordedEvent>
    WaitItem(const std::string& itemID,
             std::chrono::milliseconds timeout = std::chrono::seconds(120));
    int Count() const;
    // From now on a progress event replaces the item's previous one, so a long
    // transfer keeps only its latest progress (what its test checks).
    void KeepLastProgressOnly() { m_lastProgressOnly = true; }
    // Progress events received, kept or not.
    int ProgressCount() const;
    int protocolErrors = 0; // reserved or recvLen not 0

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<RecordedEvent> m_events;
    bool m_lastProgressOnly = false;
    int m_progressCount = 0;
    std::map<std::string, size_t> m_progressAt; // item ID -> its progress event's index
};

// The test program's server; started once before the first test.
QXTestSshd& Server();
// A session ID not used before in this program.
QXString NewSessionID();
// A fresh local folder for the test's own files.
std::string LocalTempDir();

// Connects and logs in `sessionID`; false (with a gtest failure) when it does not work.
bool ConnectAndLogin(const QXString& sessionID, RecordingDelegate& delegate);
// Waits for the next connection event of `command` (0 connect, 1 login) after the
// first `skip` events; its status, or -1 on time-out.
int WaitConnectionEvent(RecordingDelegate& delegate, uint8_t command, size_t skip = 0,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

using qxtest::CommandOutput;
using qxtest::KeygenFingerprint;
using qxtest::Quote;
using qxtest::RunShell;
std::vector<std::string> Words(const std::string& text);

// An event document (null when it does not parse).
Json::Value ParseJson(const std::string& text);
// How often `what` occurs in `text` (lines of a server log).
size_t CountOf(const std::string& text, const std::string& what);
// Waits until `pred` holds, looking again every few milliseconds (for what has no
// event to wait on, such as a server's log file).
bool Eventually(const std::function<bool()>& pred, int timeoutMs = 20000);

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
void WriteRandomFile(const std::string& path, size_t size, unsigned seed);
// A streaming hash of a file's content ("" when it cannot be read).
std::string HashFile(const std::string& path);
uint64_t FileSize(const std::string& path);

inline QXString Q(const std::string& utf8) {
    return QXString::FromUTF8(utf8);
}
inline std::string S(const QXString& s) {
    return s.ToStdUTF8();
}

inline QXSFTPClient* Client() {
    return QXSFTPClient::GetInstance();
}

inline std::string WorkEvent(int cmd, const std::string& errcode, const std::string& errmsg,
                             const std::string& itemID, int status, int workevt,
                             const std::string& info = "") {
    return "{\"cmd\":" + std::to_string(cmd) + ",\"errcode\":\"" + errcode + "\",\"errmsg\":\"" +
           errmsg + "\"," + (info.empty() ? "" : "\"info\":" + info + ",") + "\"itemid\":\"" +
           itemID + "\",\"status\":" + std::to_string(status) +
           ",\"workevt\":" + std::to_string(workevt) + "}\n";
}

inline std::string SessionEvent(const std::string& errcode, const std::string& errmsg) {
    return "{\"errcode\":\"" + errcode + "\",\"errmsg\":\"" + errmsg + "\"}\n";
}

// A logged-in session for one test, disconnected at the end.
class SFTPTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server().IsRunning());
        m_id = NewSessionID();
        ASSERT_TRUE(ConnectAndLogin(m_id, m_events));
        m_remote = Server().MakeUserFolder();
        ASSERT_FALSE(m_remote.empty());
        m_local = LocalTempDir();
    }
    void TearDown() override { Client()->Disconnect(m_id); }

    // Runs an item to its End; checks Start and End and returns the Process events.
    std::vector<RecordedEvent> Run(const QXString& itemID, int cmd, bool success) {
        EXPECT_EQ(itemID.GetLength(), 16u);
        std::string id = S(itemID);
        std::vector<RecordedEvent> ev = m_events.WaitItem(id);
        EXPECT_GE(ev.size(), 2u);
        if (ev.size() < 2)
            return {};
        EXPECT_EQ(ev.front().json, WorkEvent(cmd, "0", "", id, 0, 0));
        EXPECT_EQ(ev.back().json, WorkEvent(cmd, "0", "", id, success ? 0 : 1, 2));
        for (const RecordedEvent& e : ev)
            EXPECT_EQ(e.command, cmd);
        return std::vector<RecordedEvent>(ev.begin() + 1, ev.end() - 1);
    }
    std::string Upload(const std::string& local, const std::string& remote, bool success = true) {
        std::vector<RecordedEvent> p = Run(Client()->Upload(m_id, Q(local), Q(remote)), 3, success);
        return p.empty() ? "" : p.back().json;
    }
    std::string Download(const std::string& local, const std::string& remote, bool success = true) {
        std::vector<RecordedEvent> p =
            Run(Client()->Download(m_id, Q(local), Q(remote)), 4, success);
        return p.empty() ? "" : p.back().json;
    }
    // Runs a path operation item to its End; its one Process document ("" when not one).
    std::string Op(const QXString& itemID, int cmd, bool success) {
        std::vector<RecordedEvent> p = Run(itemID, cmd, success);
        EXPECT_EQ(p.size(), 1u);
        return p.size() == 1 ? p[0].json : "";
    }
    // Files made here belong to the test user, as if the user had made them.
    void ServerFile(const std::string& path, const std::string& text) {
        WriteFileText(path, text);
        Server().ChownToUser(path);
    }
    void ServerDir(const std::string& path, mode_t mode = 0755) {
        mkdir(path.c_str(), mode);
        Server().ChownToUser(path);
        chmod(path.c_str(), mode);
    }

    QXString m_id;
    RecordingDelegate m_events;
    std::string m_remote;
    std::string m_local;
};

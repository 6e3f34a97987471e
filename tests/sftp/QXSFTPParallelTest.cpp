// Browsing while transfers run, and the extra connections that carry the transfers:
// many files both ways, a transfer connection that dies, one that cannot log in.

#include "QXINIFile.h"
#include "QXSFTPTestSupport.h"
#include "QXSFTPTuning.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

// libssh2 1.10 keeps an SFTP file handle, with its pending read requests, when its
// close cannot reach a dead server, and frees it nowhere: a test here kills a
// connection on purpose, so those blocks are expected.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libssh2_sftp_read\nleak:libssh2.so.1\n";
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The value below which a share `p` of the samples lies (nearest rank).
double Percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1) + 0.5)];
}

// Names of the entries of a listing document.
std::set<std::string> ListedNames(const std::string& json) {
    Json::Value doc;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    std::set<std::string> names;
    if (!r->parse(json.data(), json.data() + json.size(), &doc, &err))
        return names;
    for (const Json::Value& m : doc["info"]["member"])
        names.insert(m["name"].asString());
    return names;
}

// The connections that carry transfers in this run (the program's default unless the
// test's environment sets another).
int TransferConnections() {
    int n = CEnvMng::GetInstance()->GetInt(CEnvMng::ENV_INI, L"SFTP", L"TRANSFERCONNECTIONS");
    return n > 0 ? n : qxsftp::kTransferConnections;
}

// Extra connections a session opens for that setting.
int ExtraConnections() {
    int n = TransferConnections();
    return n > 1 ? n : 0;
}

pid_t ParentOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line) || line.rfind(')') == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    long ppid = -1;
    rest >> state >> ppid;
    return static_cast<pid_t>(ppid);
}

// The server's processes by client connection: the process the listener started for
// it -> that process and its descendants.
std::map<pid_t, std::vector<pid_t>> ConnectionGroups() {
    std::map<pid_t, std::vector<pid_t>> groups;
    pid_t server = Server().ServerPid();
    for (pid_t p : Server().ConnectionPids()) {
        pid_t top = p;
        for (pid_t up = ParentOf(top); up > 0 && up != server; up = ParentOf(up))
            top = up;
        groups[top].push_back(p);
    }
    return groups;
}

// Connections of `now` that `before` did not have.
std::vector<std::vector<pid_t>> NewGroups(const std::map<pid_t, std::vector<pid_t>>& before,
                                          const std::map<pid_t, std::vector<pid_t>>& now) {
    std::vector<std::vector<pid_t>> out;
    for (const auto& [top, pids] : now)
        if (!before.count(top))
            out.push_back(pids);
    return out;
}

int CountInServerLog(const std::string& text) {
    std::string log = Server().ReadLog();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// The most connections the server's log shows open but not yet logged in at the same
// time, in the log after its first `from` bytes.
size_t MostUnauthenticatedAtOnce(size_t from) {
    std::istringstream log(Server().ReadLog().substr(from));
    std::set<std::string> waiting; // client ports
    size_t most = 0;
    auto portAfter = [](const std::string& line, const std::string& key) {
        size_t at = line.find(key);
        if (at == std::string::npos)
            return std::string();
        at += key.size();
        return line.substr(at, line.find(' ', at) - at);
    };
    for (std::string line; std::getline(log, line);) {
        if (line.find("Connection from 127.0.0.1 port ") != std::string::npos) {
            waiting.insert(portAfter(line, "Connection from 127.0.0.1 port "));
            most = std::max(most, waiting.size());
        } else if (line.find("Accepted ") != std::string::npos ||
                   line.find("Connection closed by") != std::string::npos ||
                   line.find("Disconnected from") != std::string::npos) {
            waiting.erase(portAfter(line, "127.0.0.1 port "));
        }
    }
    return most;
}

// Sets the test user's password (as root).
bool SetUserPassword(const std::string& password) {
    FILE* p = popen("/usr/sbin/chpasswd", "w");
    if (!p)
        return false;
    fprintf(p, "%s:%s\n", Server().User().c_str(), password.c_str());
    return pclose(p) == 0;
}

bool MakeSparseFile(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return ok;
}

class SFTPParallelTest : public SFTPTest {
protected:
    // Waits until each item has sent a progress event with `status`.
    bool WaitAllProgress(const std::vector<QXString>& ids, int status) {
        return m_events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
            for (const QXString& id : ids) {
                std::string sid = S(id);
                if (std::none_of(ev.begin(), ev.end(), [&](const RecordedEvent& e) {
                        return e.itemID == sid && e.status == status;
                    }))
                    return false;
            }
            return true;
        });
    }
    // Waits until each item has sent its Start event.
    bool WaitAllStarted(const std::vector<QXString>& ids) {
        return m_events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
            return std::all_of(ids.begin(), ids.end(), [&](const QXString& id) {
                std::string sid = S(id);
                return std::any_of(ev.begin(), ev.end(), [&](const RecordedEvent& e) {
                    return e.itemID == sid && e.workEvent == QXSFTP_EVT_START;
                });
            });
        });
    }
    bool HasEnded(const QXString& id) const {
        for (const RecordedEvent& e : m_events.ForItem(S(id)))
            if (e.workEvent == QXSFTP_EVT_END)
                return true;
        return false;
    }
    // The item's last Process event ("" when none).
    std::string LastProcess(const QXString& id) const {
        std::string last;
        for (const RecordedEvent& e : m_events.ForItem(S(id)))
            if (e.workEvent == QXSFTP_EVT_PROCESS)
                last = e.json;
        return last;
    }
    // Connection-state events so far.
    int StateEvents() const {
        int n = 0;
        for (const RecordedEvent& e : m_events.All())
            n += e.command == QXSFTP_CMD_CONNSTATE;
        return n;
    }
    // Queues every transfer at once (as a batch with several files in flight) and
    // waits for them all; true when each ended with its success event.
    bool TransferAll(bool upload, const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<QXString> ids;
        for (const auto& [local, remote] : files)
            ids.push_back(upload ? Client()->Upload(m_id, Q(local), Q(remote))
                                 : Client()->Download(m_id, Q(local), Q(remote)));
        std::set<std::string> unique;
        bool ok = true;
        for (size_t i = 0; i < ids.size(); ++i) {
            unique.insert(S(ids[i]));
            std::string id = S(ids[i]);
            std::vector<RecordedEvent> ev = m_events.WaitItem(id);
            int cmd = upload ? 3 : 4;
            const std::string& remote = files[i].second;
            std::string done =
                remote + (upload ? " File Upload Success!" : " File Download Success!");
            ok = ok && ev.size() >= 3 && ev.front().json == WorkEvent(cmd, "0", "", id, 0, 0) &&
                 ev[ev.size() - 2].json == WorkEvent(cmd, "0", done, id, 0, 1) &&
                 ev.back().json == WorkEvent(cmd, "0", "", id, 0, 2);
        }
        EXPECT_EQ(unique.size(), files.size()) << "item IDs are unique";
        return ok;
    }
};

// A server slow to let new connections in: the first few transfers' connections wait
// for its greeting and the other transfers wait for them; a cancel still ends every
// one of them within the cancel's grace, not when the server answers.
TEST_F(SFTPParallelTest, CancelEndsTransfersWaitingForNewConnections) {
    const int n = ExtraConnections();
    if (n <= qxsftp::kMaxOpeningConnections)
        GTEST_SKIP() << "no transfer waits for another connection's login";
    for (int i = 0; i < n; ++i)
        ServerFile(m_remote + "/w" + std::to_string(i), "w");
    // The listening server stops: connections it has not taken get no greeting.
    pid_t listener = Server().ServerPid();
    ASSERT_EQ(kill(listener, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{listener};
    std::vector<QXString> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(Client()->Download(m_id, Q(m_local + "/w" + std::to_string(i)),
                                         Q(m_remote + "/w" + std::to_string(i))));
    ASSERT_TRUE(WaitAllStarted(ids));
    auto cancelled = std::chrono::steady_clock::now();
    for (const QXString& id : ids)
        EXPECT_TRUE(Client()->Cancel(m_id, id));
    auto allEnded = [&](const std::vector<RecordedEvent>& ev) {
        size_t ended = 0;
        for (const RecordedEvent& e : ev)
            ended += e.workEvent == QXSFTP_EVT_END &&
                     std::any_of(ids.begin(), ids.end(),
                                 [&](const QXString& id) { return e.itemID == S(id); });
        return ended == ids.size();
    };
    ASSERT_TRUE(m_events.WaitFor(allEnded, std::chrono::milliseconds(5000)));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - cancelled)
                    .count();
    printf("%d transfers waiting for connections ended %lld ms after the cancel\n", n,
           static_cast<long long>(took));
    EXPECT_LT(took, 2000);
    for (const QXString& id : ids)
        EXPECT_NE(LastProcess(id).find("\"errcode\":\"-4\""), std::string::npos) << LastProcess(id);
}

// The window's listings while four downloads run: each answer is timed from the
// request and printed (p50/p90); the test asserts only that every answer comes and is
// right. The timing is the point of the worker kept for quick requests and of the
// extra connections, but a shared machine makes it no assertion.
TEST_F(SFTPParallelTest, ListingsAnswerWhileFourDownloadsRun) {
    const std::string big = m_remote + "/big.bin";
    ASSERT_TRUE(MakeSparseFile(big, 1ULL << 30));
    Server().ChownToUser(big);
    ServerFile(m_remote + "/small", "s");
    ServerDir(m_remote + "/sub");
    std::vector<QXString> downloads;
    for (int i = 0; i < 4; ++i)
        downloads.push_back(
            Client()->Download(m_id, Q(m_local + "/big" + std::to_string(i)), Q(big)));
    ASSERT_TRUE(WaitAllProgress(downloads, QXSFTP_STATUS_DOWNLOAD_PROGRESS));

    const int kRequests = 20;
    std::vector<double> started, answered;
    for (int i = 0; i < kRequests; ++i) {
        auto asked = Clock::now();
        QXString id = Client()->ReadDir(m_id, Q(m_remote), false, false);
        ASSERT_EQ(id.GetLength(), 16u);
        std::vector<RecordedEvent> ev = m_events.WaitItem(S(id), seconds(60));
        ASSERT_EQ(ev.size(), 3u);
        EXPECT_EQ(ev[1].status, 0);
        EXPECT_EQ(ListedNames(ev[1].json), (std::set<std::string>{"big.bin", "small", "sub"}));
        started.push_back(Ms(ev[0].at - asked));
        answered.push_back(Ms(ev[1].at - asked));
    }
    bool allRunning = std::none_of(downloads.begin(), downloads.end(),
                                   [&](const QXString& id) { return HasEnded(id); });
    printf("%d listings while 4 downloads ran (%d transfer connections)%s: start p50 %.1f ms, "
           "p90 %.1f ms; answer p50 %.1f ms, p90 %.1f ms (max %.1f ms)\n",
           kRequests, TransferConnections(), allRunning ? "" : " (one download ended early)",
           Percentile(started, 0.5), Percentile(started, 0.9), Percentile(answered, 0.5),
           Percentile(answered, 0.9), Percentile(answered, 1.0));
    for (const QXString& id : downloads)
        Client()->Cancel(m_id, id);
    for (const QXString& id : downloads)
        m_events.WaitItem(S(id));
}

// Many small files (and a few larger ones) go up and come back byte for byte, all
// queued at once; with extra connections the session opens exactly that many, and
// only once transfers start.
TEST_F(SFTPParallelTest, ManyFilesGoUpAndDownByteForByte) {
    auto before = ConnectionGroups();
    size_t logStart = Server().ReadLog().size();
    const int kFiles = 200;
    const int kFolders = 4;
    for (const std::string& root : {m_local + "/src", m_local + "/back"})
        mkdir(root.c_str(), 0755);
    for (int d = 0; d < kFolders; ++d) {
        std::string dir = "/d" + std::to_string(d);
        mkdir((m_local + "/src" + dir).c_str(), 0755);
        mkdir((m_local + "/back" + dir).c_str(), 0755);
        ServerDir(m_remote + dir);
    }
    std::vector<std::pair<std::string, std::string>> up, down;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "/d" + std::to_string(i % kFolders) + "/f" + std::to_string(i);
        size_t size = i % 50 == 0 ? 300 * 1024 + i : i % 7 == 0 ? 0 : 4096 + i;
        WriteRandomFile(m_local + "/src" + name, size, 1000 + i);
        up.emplace_back(m_local + "/src" + name, m_remote + name);
        down.emplace_back(m_local + "/back" + name, m_remote + name);
    }
    EXPECT_TRUE(NewGroups(before, ConnectionGroups()).empty()) << "none before a transfer";
    ASSERT_TRUE(TransferAll(true, up));
    ASSERT_TRUE(TransferAll(false, down));
    for (int i = 0; i < kFiles; ++i) {
        std::string hash = HashFile(up[i].first);
        ASSERT_FALSE(hash.empty());
        EXPECT_EQ(HashFile(up[i].second), hash) << up[i].second;
        EXPECT_EQ(HashFile(down[i].first), hash) << down[i].first;
    }
    size_t extra = NewGroups(before, ConnectionGroups()).size();
    printf("%d transfer connections: %zu extra connections opened\n", TransferConnections(), extra);
    EXPECT_EQ(extra, static_cast<size_t>(ExtraConnections()));
    EXPECT_EQ(StateEvents(), 0);
    // A server drops connections past its count of unauthenticated ones: they were
    // opened a few at a time.
    size_t most = MostUnauthenticatedAtOnce(logStart);
    printf("at most %zu connections waited for their login at once\n", most);
    EXPECT_LE(most, static_cast<size_t>(qxsftp::kMaxOpeningConnections));
    if (ExtraConnections() > qxsftp::kMaxOpeningConnections) {
        EXPECT_GT(most, 0u); // the log was read
    }
}

// A transfer connection killed mid-transfer fails its item with "Connection lost";
// the other transfers, browsing and the session's state go on; the next transfer
// gets a new connection, and a reconnect brings back a working set.
TEST_F(SFTPParallelTest, AKilledTransferConnectionFailsOnlyItsItem) {
    if (ExtraConnections() == 0)
        GTEST_SKIP() << "one connection carries everything";
    const std::string big = m_remote + "/big.bin";
    ASSERT_TRUE(MakeSparseFile(big, 128ULL << 20));
    Server().ChownToUser(big);
    auto before = ConnectionGroups();
    std::vector<QXString> downloads;
    for (int i = 0; i < 4; ++i)
        downloads.push_back(
            Client()->Download(m_id, Q(m_local + "/big" + std::to_string(i)), Q(big)));
    ASSERT_TRUE(WaitAllProgress(downloads, QXSFTP_STATUS_DOWNLOAD_PROGRESS));
    std::vector<std::vector<pid_t>> extra = NewGroups(before, ConnectionGroups());
    ASSERT_EQ(extra.size(), 4u);
    auto killed = Clock::now();
    for (pid_t p : extra[0])
        kill(p, SIGKILL);

    int lost = 0;
    for (int i = 0; i < 4; ++i) {
        std::vector<RecordedEvent> ev = m_events.WaitItem(S(downloads[i]));
        ASSERT_FALSE(ev.empty());
        std::string last = LastProcess(downloads[i]);
        if (ev.back().status == 1) {
            ++lost;
            printf("the item on the killed connection ended after %.0f ms\n",
                   Ms(ev.back().at - killed));
            EXPECT_LT(ev.back().at - killed, seconds(3));
            EXPECT_EQ(last, WorkEvent(4, "-5", "Connection lost", S(downloads[i]), 1, 1));
        } else {
            EXPECT_EQ(HashFile(m_local + "/big" + std::to_string(i)), HashFile(big));
        }
    }
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(StateEvents(), 0) << "the session's own connection is fine";
    // Browsing goes on, and the next transfer gets a new connection.
    std::vector<RecordedEvent> listing =
        m_events.WaitItem(S(Client()->ReadDir(m_id, Q(m_remote), false, false)));
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(ListedNames(listing[1].json), (std::set<std::string>{"big.bin"}));
    ServerFile(m_remote + "/small", "small");
    Download(m_local + "/small", m_remote + "/small");
    EXPECT_EQ(ReadFileText(m_local + "/small"), "small");

    // The window's Reconnect: Disconnect, Connect and Login again.
    Client()->Disconnect(m_id);
    ASSERT_TRUE(ConnectAndLogin(m_id, m_events));
    WriteFileText(m_local + "/again", "again");
    ASSERT_TRUE(TransferAll(true, {{m_local + "/again", m_remote + "/again"},
                                   {m_local + "/small", m_remote + "/small2"}}));
    EXPECT_EQ(ReadFileText(m_remote + "/again"), "again");
    EXPECT_EQ(ReadFileText(m_remote + "/small2"), "small");
}

// A transfer connection that stops answering fails its item with the stall error;
// the session goes on, and the next transfer gets a new connection once a round trip
// has shown the session's own connection alive.
TEST_F(SFTPParallelTest, AStalledTransferConnectionFailsOnlyItsItem) {
    if (ExtraConnections() == 0)
        GTEST_SKIP() << "one connection carries everything";
    // A short stall limit, for a session of this test's own.
    CEnvMng::GetInstance()->SetInt(CEnvMng::ENV_INI, L"SFTP", L"STALLTIMEOUT", 3);
    struct Restore {
        ~Restore() {
            CEnvMng::GetInstance()->DeleteKey(CEnvMng::ENV_INI, L"SFTP", L"STALLTIMEOUT");
        }
    } restore;
    Client()->Disconnect(m_id);
    ASSERT_TRUE(ConnectAndLogin(m_id, m_events));
    const std::string big = m_remote + "/big.bin";
    ASSERT_TRUE(MakeSparseFile(big, 1ULL << 30));
    Server().ChownToUser(big);
    auto before = ConnectionGroups();
    QXString download = Client()->Download(m_id, Q(m_local + "/big"), Q(big));
    ASSERT_TRUE(WaitAllProgress({download}, QXSFTP_STATUS_DOWNLOAD_PROGRESS));
    std::vector<std::vector<pid_t>> extra = NewGroups(before, ConnectionGroups());
    ASSERT_EQ(extra.size(), 1u) << "one transfer opens one connection";
    auto stopped = Clock::now();
    for (pid_t p : extra[0])
        kill(p, SIGSTOP);
    std::vector<RecordedEvent> ev = m_events.WaitItem(S(download), seconds(10));
    for (pid_t p : extra[0])
        kill(p, SIGCONT);
    ASSERT_FALSE(ev.empty());
    printf("the item on the stopped connection ended after %.0f ms\n", Ms(ev.back().at - stopped));
    EXPECT_LT(ev.back().at - stopped, seconds(5));
    EXPECT_EQ(LastProcess(download),
              WorkEvent(4, "-6", "No answer from the server for 3 s", S(download), 1, 1));
    EXPECT_EQ(StateEvents(), 0);
    ServerFile(m_remote + "/small", "small");
    Download(m_local + "/small", m_remote + "/small");
    EXPECT_EQ(ReadFileText(m_local + "/small"), "small");
    EXPECT_EQ(StateEvents(), 0);
}

// Extra connections that cannot log in (the password changed since the session's
// login): the transfers run on the session's own connection instead of failing, and
// the refused logins are not repeated for every file.
TEST_F(SFTPParallelTest, TransfersFallBackWhenAnExtraConnectionCannotLogIn) {
    if (ExtraConnections() == 0)
        GTEST_SKIP() << "one connection carries everything";
    const std::string refused = "Failed password for " + Server().User();
    int refusedBefore = CountInServerLog(refused);
    ASSERT_TRUE(SetUserPassword("Another-Password-7"));
    struct Restore {
        ~Restore() { SetUserPassword(Server().Password()); }
    } restore;
    std::vector<std::pair<std::string, std::string>> up;
    for (int i = 0; i < 12; ++i) {
        std::string name = "/f" + std::to_string(i);
        WriteRandomFile(m_local + name, 10000 + i, 300 + i);
        up.emplace_back(m_local + name, m_remote + name);
    }
    ASSERT_TRUE(TransferAll(true, up));
    for (const auto& [local, remote] : up)
        EXPECT_EQ(HashFile(remote), HashFile(local));
    int attempts = CountInServerLog(refused) - refusedBefore;
    printf("refused logins of extra connections: %d\n", attempts);
    EXPECT_GE(attempts, 1);
    EXPECT_LE(attempts, ExtraConnections());
    EXPECT_EQ(StateEvents(), 0);
}

// Leaving the program while four transfers run on a server that stopped answering:
// the session and its transfer connections are released, in parallel, within the
// time the program waits for them at exit.
TEST_F(SFTPParallelTest, TeardownOnAStoppedServerIsBounded) {
    const std::string big = m_remote + "/big.bin";
    ASSERT_TRUE(MakeSparseFile(big, 1ULL << 30));
    Server().ChownToUser(big);
    std::vector<QXString> downloads;
    for (int i = 0; i < 4; ++i)
        downloads.push_back(
            Client()->Download(m_id, Q(m_local + "/big" + std::to_string(i)), Q(big)));
    ASSERT_TRUE(WaitAllProgress(downloads, QXSFTP_STATUS_DOWNLOAD_PROGRESS));
    ASSERT_GT(Server().SignalConnections(SIGSTOP), 0);
    auto start = Clock::now();
    Client()->Shutdown(qxsftp::kExitWaitMs);
    double took = Ms(Clock::now() - start);
    Server().SignalConnections(SIGCONT);
    printf("teardown with %d transfer connections on a stopped server: %.0f ms\n",
           TransferConnections(), took);
    EXPECT_LT(took, qxsftp::kExitWaitMs);
}

} // namespace

// Integration tests of the SFTP engine against a real OpenSSH server on 127.0.0.1.

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXSFTPConnector.h"
#include "QXSFTPTestSupport.h"
#include "QXSFTPTransfer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- connection ----

TEST(SFTPConnectTest, ConnectLoginAndRepeatedConnect) {
    // Every event this session produces lands in this delegate, so the exact counts checked
    // further down prove that refused calls sent nothing to it.
    RecordingDelegate events;
    QXString id = NewSessionID();
    ASSERT_TRUE(Client()->Connect(id, L"127.0.0.1", Server().Port(), &events));
    ASSERT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_CONNECT), 0);
    std::vector<uint8_t> hash;
    // The host key hash can already be read after connect, before any login, and it is expected to
    // be 20 bytes long.
    EXPECT_TRUE(Client()->GetHostKeyHash(id, hash));
    EXPECT_EQ(hash.size(), 20u);
    EXPECT_TRUE(Client()->GetHomePath(id).IsEmpty()); // known once logged in

    // A second Connect with an ID in use is refused; it changes nothing and sends nothing.
    RecordingDelegate other;
    // Refused at the call itself: the ID is already in use, so neither the different port nor the
    // other delegate has any effect.
    EXPECT_FALSE(Client()->Connect(id, L"127.0.0.1", 1, &other));
    // An empty host name is refused at once, even with a fresh ID; other.Count() staying 0 shows
    // neither call reached a delegate.
    EXPECT_FALSE(Client()->Connect(NewSessionID(), L"", Server().Port(), &other));
    EXPECT_EQ(other.Count(), 0);

    // Logins run on the workers: the second is made once the first has answered.
    Client()->Login(id, Q(Server().User()), L"wrong password");
    // The third argument picks which occurrence of the command to wait for: the first login event,
    // whose status 1 means the password was refused.
    ASSERT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN, 1), 1);
    Client()->Login(id, Q(Server().User()), Q(Server().Password()));
    // The second login event, status 0; only now is the home path known.
    ASSERT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN, 2), 0);
    EXPECT_EQ(S(Client()->GetHomePath(id)), Server().Home());
    std::vector<RecordedEvent> ev = events.All();
    ASSERT_EQ(ev.size(), 3u);
    // Each pair is {command, status}: command 0 is the connect and 1 a login, as the table's own
    // comment reads.
    uint8_t expected[3][2] = {{0, 0}, {1, 1}, {1, 0}}; // connected, refused, logged in
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ev[i].command, expected[i][0]);
        EXPECT_EQ(ev[i].status, expected[i][1]);
        // Connection-level events carry workEvent 255 and an empty JSON text, unlike item events.
        EXPECT_EQ(ev[i].workEvent, 255);
        EXPECT_EQ(ev[i].json, "");
    }
    EXPECT_EQ(events.protocolErrors, 0);
    Client()->Disconnect(id);
    Client()->Disconnect(id); // unknown by now: nothing happens
    // Still 3: the two Disconnect calls added no event.
    EXPECT_EQ(events.Count(), 3);
    // Unknown session: empty item ID, no event.
    EXPECT_TRUE(Client()->Upload(id, L"/tmp/x", L"/tmp/y").IsEmpty());
    EXPECT_TRUE(Client()->MakeDir(id, L"/tmp/y").IsEmpty());
    EXPECT_TRUE(Client()->GetHomePath(id).IsEmpty());
    EXPECT_EQ(events.Count(), 3);
}

// Connect itself returns true for every case; the failure comes later as an asynchronous CONNECT
// event with status 1.
TEST(SFTPConnectTest, ConnectFailuresReportSocketFailure) {
    // A name with a 70-character label is refused by the resolver itself, so the test
    // sends no query anywhere.
    std::string unresolvable = std::string(70, 'a') + ".invalid";
    // Filled by binding port 0 so the kernel picks a free port, reading it back with getsockname,
    // then closing the socket.
    int closedPort = 0;
    {
        // A port just released by a socket of ours: nothing listens there.
        QXSocketAddress a;
        ASSERT_TRUE(QXSFTPConnector::MakeAddress("127.0.0.1", 0, a));
        int s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(a.storage), a.length), 0);
        socklen_t len = a.length;
        getsockname(s, reinterpret_cast<sockaddr*>(a.storage), &len);
        // sin_port is in network byte order; ntohs turns it into the host-order number the client
        // takes.
        closedPort = ntohs(reinterpret_cast<sockaddr_in*>(a.storage)->sin_port);
        close(s);
    }
    // Each case must fail: a closed port, a name the resolver refuses, and three ports outside
    // 1..65535. For example, with a server on 2222 these are 67758, 0 and -2222.
    struct Case {
        std::string host;
        int port;
    } cases[] = {{"127.0.0.1", closedPort},
                 {unresolvable, Server().Port()},
                 // Cut to 16 bits this would be the live server's port.
                 {"127.0.0.1", Server().Port() + 65536},
                 {"127.0.0.1", 0},
                 {"127.0.0.1", -Server().Port()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
        RecordingDelegate events;
        QXString id = NewSessionID();
        // Logging is on only around the connect, so the log read at the end holds the resolver and
        // port messages from these attempts.
        CQXLogMng::GetInstance()->SetEnabled(true);
        EXPECT_TRUE(Client()->Connect(id, Q(c.host), c.port, &events));
        EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_CONNECT), 1);
        CQXLogMng::GetInstance()->SetEnabled(false);
        std::vector<RecordedEvent> ev = events.All();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].workEvent, 255);
        EXPECT_EQ(ev[0].json, "");
        // No connection: a login says so (never "wrong password").
        Client()->Login(id, L"u", L"p");
        // Status 2 here (no connection) is distinct from status 1, which the first test saw for a
        // wrong password.
        EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN), 2);
        // The failed session is replaced by a new Connect with its ID.
        EXPECT_TRUE(Client()->Connect(id, Q(c.host), c.port, &events));
        EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_CONNECT, 2), 1);
        Client()->Disconnect(id);
    }
    // The "qxcc_" log must hold the getaddrinfo error from the unresolvable name and, for each
    // out-of-range port, the range message; the closed-port case is not looked for in it.
    std::string log = ReadFileText(S(CQXDirMng::GetInstance()->GetLogFilePath(L"qxcc_")));
    EXPECT_NE(log.find("[QXCliComm]  getaddrinfo Error = "), std::string::npos) << log;
    for (int port : {Server().Port() + 65536, 0, -Server().Port()})
        EXPECT_NE(log.find("Port " + std::to_string(port) + " is outside 1..65535"),
                  std::string::npos)
            << log;
}

// Exercises the path where the TCP connect succeeds but the SSH handshake finds the peer gone.
TEST(SFTPConnectTest, PeerClosingDuringHandshakeReleasesTheSession) {
    // A listener that accepts and at once closes: TCP stands, the handshake fails.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    QXSocketAddress a;
    ASSERT_TRUE(QXSFTPConnector::MakeAddress("127.0.0.1", 0, a));
    // Same kernel-chosen-port method as above, but the socket stays open and listens so the
    // connect succeeds.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(a.storage), a.length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = a.length;
    getsockname(listener, reinterpret_cast<sockaddr*>(a.storage), &len);
    int port = ntohs(reinterpret_cast<sockaddr_in*>(a.storage)->sin_port);
    // The thread accepts exactly one connection and closes it at once, so the client reads
    // end-of-stream during the handshake.
    std::thread closer([listener] {
        int c = accept(listener, nullptr, nullptr);
        if (c >= 0)
            close(c);
    });
    RecordingDelegate events;
    QXString id = NewSessionID();
    EXPECT_TRUE(Client()->Connect(id, L"127.0.0.1", port, &events));
    Client()->Login(id, L"u", L"p"); // waits for the connect, which is released: not connected
    // Joined only after Login is queued, so the accept has happened before the listener is closed.
    closer.join();
    close(listener);
    EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN), 2);
    std::vector<RecordedEvent> ev = events.All();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].command, 0);
    // Status 3 is what a broken handshake gives, distinct from the status 1 a failed socket
    // connect gave in the test above.
    EXPECT_EQ(ev[0].status, 3);
    EXPECT_EQ(ev[1].command, 1);
    // The login then reports status 2, the same "not connected" answer as after a socket failure.
    EXPECT_EQ(ev[1].status, 2);
    std::vector<uint8_t> hash;
    // No hash: the handshake never got far enough to yield a host key.
    EXPECT_FALSE(Client()->GetHostKeyHash(id, hash));
    Client()->Disconnect(id);
}

TEST(SFTPConnectTest, TriesEveryAddressInOrder) {
    // ::1 has no server (sshd listens on 127.0.0.1 only): the next address is tried.
    std::vector<QXSocketAddress> list(2);
    ASSERT_TRUE(QXSFTPConnector::MakeAddress("::1", Server().Port(), list[0]));
    ASSERT_TRUE(QXSFTPConnector::MakeAddress("127.0.0.1", Server().Port(), list[1]));
    QXSocket s = QXSFTPConnector::ConnectFirst(list, 5000);
    ASSERT_NE(s, kQXInvalidSocket);
    // The socket ConnectFirst returns must have TCP_NODELAY set; getsockopt reads it back as
    // non-zero.
    int nodelay = 0;
    socklen_t optLen = sizeof(nodelay);
    getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, &optLen);
    EXPECT_NE(nodelay, 0);
    sockaddr_storage peer{};
    socklen_t len = sizeof(peer);
    ASSERT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    // An IPv4 peer proves the second entry is the one connected.
    EXPECT_EQ(peer.ss_family, AF_INET);
    QXSFTPConnector::CloseSocket(s);
    // With only the ::1 entry, nothing connects, and the invalid socket comes back.
    EXPECT_EQ(QXSFTPConnector::ConnectFirst({list[0]}, 5000), kQXInvalidSocket);

    // The whole path by name: "localhost" connects and logs in.
    RecordingDelegate events;
    QXString id = NewSessionID();
    ASSERT_TRUE(Client()->Connect(id, L"localhost", Server().Port(), &events));
    Client()->Login(id, Q(Server().User()), Q(Server().Password()));
    EXPECT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_LOGIN), 0);
    // Exactly two events, the connect and the login, and nothing else is sent on this path.
    EXPECT_EQ(events.Count(), 2);
    Client()->Disconnect(id);
}

// Connected but not logged in: each item call returns an empty ID at once and also sends one
// failure event, in call order.
TEST(SFTPConnectTest, OperationsWithoutSFTPAreRefused) {
    RecordingDelegate events;
    QXString id = NewSessionID();
    ASSERT_TRUE(Client()->Connect(id, L"127.0.0.1", Server().Port(), &events));
    ASSERT_EQ(WaitConnectionEvent(events, QXSFTP_CMD_CONNECT), 0);
    events.Clear();
    EXPECT_TRUE(Client()->Upload(id, L"/tmp/a", L"/tmp/b").IsEmpty());
    EXPECT_TRUE(Client()->Download(id, L"/tmp/a", L"/tmp/b").IsEmpty());
    EXPECT_TRUE(Client()->ReadDir(id, L"/tmp", false, false).IsEmpty());
    EXPECT_TRUE(Client()->DeleteDir(id, L"/tmp/b").IsEmpty());
    EXPECT_TRUE(Client()->Rename(id, L"/tmp/a", L"/tmp/b").IsEmpty());
    EXPECT_TRUE(Client()->DeleteFile(id, L"/tmp/a").IsEmpty());
    EXPECT_TRUE(Client()->MakeDir(id, L"/tmp/a").IsEmpty());
    EXPECT_TRUE(Client()->PathExists(id, L"/tmp/a").IsEmpty());
    EXPECT_TRUE(Client()->MakeDirs(id, L"/tmp/a/b").IsEmpty());
    std::string notInit = SessionEvent("-1", "SFTP session not init!!");
    // The command numbers follow the calls above in order: 3 upload, 4 download, 2 listing, 11
    // folder delete, 6 rename, 7 file delete, 10 make folder, 12 path test and 13 make folders;
    // only make folder has its own message.
    struct Expected {
        int cmd;
        std::string json;
    } expected[] = {{3, notInit},
                    {4, notInit},
                    {2, notInit},
                    {11, notInit},
                    {6, notInit},
                    {7, notInit},
                    {10, SessionEvent("-1", "SFTP Dir Make not init!!")},
                    {12, notInit},
                    {13, notInit}};
    std::vector<RecordedEvent> ev = events.All();
    ASSERT_EQ(ev.size(), std::size(expected));
    for (size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].command, expected[i].cmd);
        EXPECT_EQ(ev[i].status, 1);
        EXPECT_EQ(ev[i].workEvent, 255);
        EXPECT_EQ(ev[i].json, expected[i].json);
    }
    Client()->Disconnect(id);
}

// ---- listings ----

std::string EntryJson(const std::string& path, const std::string& name) {
    // lstat types a symbolic link as itself, so a link gets type 2 like any other non-regular,
    // non-folder entry.
    struct stat st {};
    lstat(path.c_str(), &st);
    int type = S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? 1 : 2;
    // Keys come in the engine's order and the closing brace is left off, so the caller can still
    // append a "member" array before closing the entry.
    return "{\"type\":" + std::to_string(type) + ",\"gid\":" + std::to_string(st.st_gid) +
           ",\"uid\":" + std::to_string(st.st_uid) + ",\"size\":" + std::to_string(st.st_size) +
           ",\"modify\":" + std::to_string(st.st_mtime) + ",\"name\":\"" + name + "\"";
}

// Rebuilds the expected listing text from the local files, in the order of `doc`'s
// members (the server's order).
std::string ExpectedMembers(const std::string& dir, const Json::Value& members, bool recursive) {
    // Which folders have a "member" is taken from the engine's own document, so this rebuilds
    // their contents from disk; whether the right folders were entered is checked separately.
    std::string out = "[";
    for (Json::ArrayIndex i = 0; i < members.size(); ++i) {
        std::string name = members[i]["name"].asString();
        // "." maps to the folder itself and ".." to its parent path, so their lstat data matches
        // what the server lists for them.
        std::string path = name == "." ? dir : name == ".." ? dir + "/.." : dir + "/" + name;
        // For example, members [a.txt, docs] give
        // "[{...\"name\":\"a.txt\"},{...\"name\":\"docs\"}]", with a ",\"member\":[...]" before
        // docs' closing brace when it was entered.
        out += (i ? "," : "") + EntryJson(path, name);
        if (recursive && members[i].isMember("member"))
            out += ",\"member\":" + ExpectedMembers(path, members[i]["member"], true);
        out += "}";
    }
    return out + "]";
}

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    // Parse errors are not reported here; a bad text leaves v incomplete, and the comparisons that
    // follow fail on it.
    r->parse(text.data(), text.data() + text.size(), &v, &err);
    return v;
}

std::vector<std::string> Names(const Json::Value& members) {
    std::vector<std::string> names;
    for (const Json::Value& m : members)
        names.push_back(m["name"].asString());
    // Sorted so the name check does not depend on the order the server lists entries in.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SFTPTest, ListingsExactDocuments) {
    ServerFile(m_remote + "/a.txt", "hello world!");
    ServerDir(m_remote + "/docs");
    ServerFile(m_remote + "/docs/inner.txt", "12345");
    ServerDir(m_remote + "/docs/sub");
    ServerFile(m_remote + "/.profile", "xyz");
    ServerDir(m_remote + "/.hdir");
    ServerFile(m_remote + "/.hdir/deep.txt", "123456789");

    // Counts for the recursive hidden case: files a.txt, .profile and docs/inner.txt make 3 and
    // 12+3+5=20 bytes; folders are 4 at the top (., .., .hdir, docs), 3 in docs (., .., sub) and 2
    // in sub, 9 in all. .hdir's deep.txt is not counted because .hdir is not entered.
    struct Case {
        bool recursive, hidden;
        std::vector<std::string> names;
        int files, dirs, bytes;
    } cases[] = {
        {false, false, {"a.txt", "docs"}, 1, 1, 12},
        // . and .. are listed and counted as folders; .hdir is counted, never entered.
        {false, true, {".", "..", ".hdir", ".profile", "a.txt", "docs"}, 2, 4, 15},
        {true, false, {"a.txt", "docs"}, 2, 2, 17},
        {true, true, {".", "..", ".hdir", ".profile", "a.txt", "docs"}, 3, 9, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.recursive) + std::to_string(c.hidden));
        QXString id = Client()->ReadDir(m_id, Q(m_remote), c.recursive, c.hidden);
        // Run gathers the item's Process events for the given command; the last argument is true
        // where the item should succeed and false where it should fail, throughout this file.
        std::vector<RecordedEvent> p = Run(id, 2, true);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].status, 0);
        EXPECT_EQ(p[0].workEvent, 1);
        Json::Value doc = Parse(p[0].json);
        EXPECT_EQ(Names(doc["info"]["member"]), c.names);
        // Compared as raw text, so key order, number formatting and the absence of spaces must all
        // match what the engine writes.
        std::string expected =
            "{\"info\":{\"member\":" +
            ExpectedMembers(m_remote, doc["info"]["member"], c.recursive) + ",\"rootpath\":\"" +
            m_remote + "\",\"filecnt\":" + std::to_string(c.files) +
            ",\"subdircnt\":" + std::to_string(c.dirs) + ",\"dirsize\":" + std::to_string(c.bytes) +
            "},\"cmd\":2,\"workevt\":1,\"status\":0,\"itemid\":\"" + S(id) + "\",\"errmsg\":\"" +
            m_remote + " Req Remote Dir Success!\"}";
        EXPECT_EQ(p[0].json, expected);
        // .hdir is listed and counted, but even a recursive hidden listing must not descend into
        // it.
        if (c.recursive) {
            for (const Json::Value& m : doc["info"]["member"])
                if (m["name"].asString() == ".hdir") {
                    EXPECT_FALSE(m.isMember("member"));
                }
        }
    }
}

TEST_F(SFTPTest, ListingFailures) {
    // A missing folder: one failure event with the libssh2 error, End 1.
    QXString id = Client()->ReadDir(m_id, Q(m_remote + "/missing"), false, false);
    // The errcode and message come through from libssh2 unchanged.
    std::vector<RecordedEvent> p = Run(id, 2, false);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].json, WorkEvent(2, "-31", "Unable to open dir with SFTP", S(id), 1, 1));

    // An unreadable subfolder in a recursive listing: its own failure event, then the
    // listing (without a "member" for that folder) and success.
    ServerDir(m_remote + "/locked", 0);
    ServerFile(m_remote + "/f", "abc");
    id = Client()->ReadDir(m_id, Q(m_remote), true, false);
    p = Run(id, 2, true);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].json, WorkEvent(2, "-31", "Unable to open dir with SFTP", S(id), 1, 1));
    Json::Value doc = Parse(p[1].json);
    EXPECT_EQ(doc["status"].asInt(), 0);
    // The locked folder still counts as one subfolder although its contents could not be read.
    EXPECT_EQ(doc["info"]["subdircnt"].asInt(), 1);
    for (const Json::Value& m : doc["info"]["member"])
        EXPECT_FALSE(m.isMember("member"));
    // A successful listing has no errcode key at all, even after a subfolder failed.
    EXPECT_FALSE(doc.isMember("errcode"));
}

// ---- transfers ----

TEST_F(SFTPTest, RoundTripsAreByteIdentical) {
    struct Case {
        const char* name;
        size_t size;
    } cases[] = {{"empty", 0}, {"one", 1}, {"few_mib", 3 * 1024 * 1024 + 7}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string local = m_local + "/" + c.name;
        std::string remote = m_remote + "/" + c.name;
        std::string back = m_local + "/" + c.name + ".back";
        // seed++ gives each case different content.
        WriteRandomFile(local, c.size, seed++);

        QXString id = Client()->Upload(m_id, Q(local), Q(remote));
        std::vector<RecordedEvent> p = Run(id, 3, true);
        ASSERT_FALSE(p.empty());
        // WorkEvent's arguments are command, errcode, errmsg, item ID, status and workevt; status
        // 0 with workevt 1 is a successful end.
        EXPECT_EQ(p.back().json, WorkEvent(3, "0", remote + " File Upload Success!", S(id), 0, 1));
        // Progress: status 5, growing "send", the last one at the full size.
        uint64_t last = 0;
        // All but the last event are progress reports; for the empty file there are none, so last
        // stays 0, which equals its size.
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            EXPECT_EQ(p[i].status, 5);
            Json::Value info = Parse(p[i].json)["info"];
            EXPECT_EQ(info["total"].asString(), std::to_string(c.size));
            uint64_t sent = std::stoull(info["send"].asString());
            EXPECT_GT(sent, last);
            last = sent;
        }
        EXPECT_EQ(last, c.size);
        if (c.size == 1) {
            // With a 1-byte file the single progress report must be exactly send 1 of total 1.
            EXPECT_EQ(p[0].json,
                      WorkEvent(3, "0", "", S(id), 5, 1, "{\"send\":\"1\",\"total\":\"1\"}"));
        }
        EXPECT_EQ(HashFile(remote), HashFile(local));

        // Download takes the local path first and the remote second, the same order as Upload.
        id = Client()->Download(m_id, Q(back), Q(remote));
        p = Run(id, 4, true);
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.back().json,
                  WorkEvent(4, "0", remote + " File Download Success!", S(id), 0, 1));
        // An empty download ends with the success event alone, whereas any non-empty file gets at
        // least one status-6 report first.
        EXPECT_EQ(p.size() == 1, c.size == 0); // no progress for an empty file
        for (size_t i = 0; i + 1 < p.size(); ++i)
            EXPECT_EQ(p[i].status, 6);
        EXPECT_EQ(HashFile(back), HashFile(local));
        EXPECT_EQ(FileSize(back), c.size);
    }
}

TEST_F(SFTPTest, UploadReplacesALongerFileWhole) {
    std::string remote = m_remote + "/over.txt";
    // 5000 bytes against 5: if the old file were written over in place without truncation, its
    // tail would survive.
    ServerFile(remote, std::string(5000, 'x'));
    WriteFileText(m_local + "/short", "short");
    Upload(m_local + "/short", remote);
    EXPECT_EQ(ReadFileText(remote), "short");
}

TEST_F(SFTPTest, TransfersKeepTheSourcesTimesUnlessSwitchedOff) {
    auto mtimeOf = [](const std::string& path) {
        struct stat st {};
        stat(path.c_str(), &st);
        return static_cast<long long>(st.st_mtime);
    };
    auto setTimes = [](const std::string& path, long long seconds) {
        struct timespec times[2] = {};
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
        // Both the access and modification times are set; flags 0 means a symbolic link would be
        // followed.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const long long old = 1000000000; // 2001
    // Up, over an existing file too, and back down.
    std::string local = m_local + "/t.bin", remote = m_remote + "/t.bin";
    ServerFile(remote, "older content");
    WriteFileText(local, std::string(200000, 't'));
    setTimes(local, old);
    Upload(local, remote);
    EXPECT_EQ(mtimeOf(remote), old);
    Upload(local, m_remote + "/new.bin");
    EXPECT_EQ(mtimeOf(m_remote + "/new.bin"), old);
    EXPECT_EQ(ReadFileText(m_remote + "/new.bin"), std::string(200000, 't'));
    // The remote time is moved an hour away from the local source's, so the download check proves
    // the time came from the remote file.
    setTimes(remote, old + 3600);
    Download(m_local + "/back.bin", remote);
    EXPECT_EQ(mtimeOf(m_local + "/back.bin"), old + 3600);

    // A static switch shared by every transfer; it is turned back on before the checks, so tests
    // after this one keep source times as before.
    QXSFTPTransfer::SetKeepTimes(false);
    long long now = static_cast<long long>(time(nullptr));
    Upload(local, m_remote + "/fresh.bin");
    Download(m_local + "/fresh.bin", remote);
    QXSFTPTransfer::SetKeepTimes(true);
    // Five seconds of slack for the time taken between reading now and the transfers finishing.
    EXPECT_GE(mtimeOf(m_remote + "/fresh.bin"), now - 5);
    EXPECT_GE(mtimeOf(m_local + "/fresh.bin"), now - 5);
}

TEST_F(SFTPTest, TransferFailures) {
    WriteFileText(m_local + "/src", "data");
    std::string readOnly = m_remote + "/ro";
    // Mode 0555: the SFTP user can list this folder but not create anything in it.
    ServerDir(readOnly, 0555);
    std::string keep = m_local + "/keep";
    WriteFileText(keep, "precious");

    struct Case {
        int cmd;
        std::string local, remote, errcode, errmsg;
    } cases[] = {
        {3, m_local + "/src", readOnly + "/f", "-3", "SFTP failed to open destination path!!"},
        {3, m_local + "/missing", m_remote + "/f", "-2", "Local file is not accessible!!"},
        {4, keep, m_remote + "/missing", "-3", "SFTP failed to open destination path!!"},
        {4, m_local + "/no/such/dir/f", m_remote + "/exists", "-2",
         "Local file is not accessible!!"},
    };
    ServerFile(m_remote + "/exists", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        QXString id = c.cmd == 3 ? Client()->Upload(m_id, Q(c.local), Q(c.remote))
                                 : Client()->Download(m_id, Q(c.local), Q(c.remote));
        std::vector<RecordedEvent> p = Run(id, c.cmd, false);
        ASSERT_EQ(p.size(), 1u);
        // Each failure is a single event: status 1, workevt 1, no progress first.
        EXPECT_EQ(p[0].json, WorkEvent(c.cmd, c.errcode, c.errmsg, S(id), 1, 1));
    }
    // The refused upload must not have created the file in the read-only folder.
    EXPECT_FALSE(access((readOnly + "/f").c_str(), F_OK) == 0);
    // A failed download leaves an existing local file alone.
    EXPECT_EQ(ReadFileText(keep), "precious");
}

TEST_F(SFTPTest, RemoteCopy) {
    std::string src = m_remote + "/src.bin";
    WriteRandomFile(src, 100000, 7);
    // Written by the test process, so ownership is handed to the server's user before the engine
    // reads it.
    Server().ChownToUser(src);
    QXString id = Client()->RemoteCopy(m_id, Q(src), Q(m_remote + "/dst.bin"));
    std::vector<RecordedEvent> p = Run(id, 8, true);
    ASSERT_GE(p.size(), 2u);
    // The copy reports status 7 before its end event, so at least two events come.
    EXPECT_EQ(p.front().status, 7);
    EXPECT_EQ(p.back().json, WorkEvent(8, "0", src + " RemoteFileCopy Success!", S(id), 0, 1));
    EXPECT_EQ(HashFile(m_remote + "/dst.bin"), HashFile(src));

    id = Client()->RemoteCopy(m_id, Q(m_remote + "/none"), Q(m_remote + "/dst2.bin"));
    p = Run(id, 8, false);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].json, WorkEvent(8, "-3", "SFTP failed to open source path!!", S(id), 1, 1));
}

TEST_F(SFTPTest, FourTransfersAtOnce) {
    const int kCount = 4;
    std::vector<QXString> ids;
    for (int i = 0; i < kCount; ++i) {
        std::string local = m_local + "/up" + std::to_string(i);
        // Sizes differ by 1001 bytes and seeds by one, so data crossing from one transfer into
        // another would change the hashes.
        WriteRandomFile(local, 2 * 1024 * 1024 + i * 1001, 100 + i);
        ids.push_back(Client()->Upload(m_id, Q(local), Q(m_remote + "/f" + std::to_string(i))));
    }
    // All four were started before any wait, so they run at once; waiting in order only collects
    // their results.
    for (QXString& id : ids)
        Run(id, 3, true);
    ids.clear();
    for (int i = 0; i < kCount; ++i)
        ids.push_back(Client()->Download(m_id, Q(m_local + "/down" + std::to_string(i)),
                                         Q(m_remote + "/f" + std::to_string(i))));
    for (QXString& id : ids)
        Run(id, 4, true);
    for (int i = 0; i < kCount; ++i) {
        std::string up = HashFile(m_local + "/up" + std::to_string(i));
        EXPECT_EQ(HashFile(m_remote + "/f" + std::to_string(i)), up);
        EXPECT_EQ(HashFile(m_local + "/down" + std::to_string(i)), up);
    }
}

// ---- directory operations ----

TEST_F(SFTPTest, PathOperations) {
    std::string dir = m_remote + "/made";
    std::string deep = m_remote + "/x/y/z";
    ServerFile(m_remote + "/secret", "s");
    chmod((m_remote + "/secret").c_str(), 0);
    ServerFile(m_remote + "/a", "A");
    ServerFile(m_remote + "/b", "B");
    ServerDir(m_remote + "/ro", 0555);
    std::string denied = m_remote + "/ro/sub";
    // MakeDirs creates every missing folder on the path; the two deep cases in a row show that an
    // existing path also succeeds.
    auto dirs = [&](const std::string& p) { return Client()->MakeDirs(m_id, Q(p)); };
    auto test = [&](const std::string& p) { return Client()->PathExists(m_id, Q(p)); };
    // In order: each step sees what the ones before it did.
    struct Case {
        std::function<QXString()> start;
        int cmd;
        std::string errcode, errmsg, extra; // errcode "0": done
    } cases[] = {
        {[&] { return test(dir); }, 12, "2", "No such file or folder: " + dir, ""},
        {[&] { return Client()->MakeDir(m_id, Q(dir)); }, 10, "0",
         dir + " Remote Dir Make Success!", ""},
        {[&] { return test(dir); }, 12, "0", dir + " Path Exists!", "1"},
        // OpenSSH says "failure" for a folder that exists.
        {[&] { return Client()->MakeDir(m_id, Q(dir)); }, 10, "4",
         "The server refused it (it may exist already): " + dir, ""},
        {[&] { return Client()->MakeDir(m_id, Q(denied)); }, 10, "3",
         "Permission denied: " + denied, ""},
        // A file the user may not read exists all the same.
        {[&] { return test(m_remote + "/secret"); }, 12, "0", m_remote + "/secret Path Exists!",
         "0"},
        {[&] { return dirs(deep); }, 13, "0", deep + " Remote Dir Make Success!", ""},
        {[&] { return dirs(deep); }, 13, "0", deep + " Remote Dir Make Success!", ""},
        {[&] { return dirs(""); }, 13, "0", " Remote Dir Make Success!", ""},
        {[&] { return dirs(denied + "/deeper"); }, 13, "3", "Permission denied: " + denied, ""},
        // OpenSSH's rename refuses an existing target whatever the flags: nothing is lost.
        {[&] { return Client()->Rename(m_id, Q(m_remote + "/a"), Q(m_remote + "/b")); }, 6, "4",
         "The server refused it (it may exist already): " + m_remote + "/a -> " + m_remote + "/b",
         ""},
        {[&] { return Client()->Rename(m_id, Q(m_remote + "/a"), Q(m_remote + "/c")); }, 6, "0",
         m_remote + "/a Rename Success!", ""},
        {[&] { return Client()->Rename(m_id, Q(m_remote + "/a"), Q(m_remote + "/d")); }, 6, "2",
         "No such file or folder: " + m_remote + "/a -> " + m_remote + "/d", ""},
        {[&] { return Client()->DeleteFile(m_id, Q(m_remote + "/b")); }, 7, "0",
         m_remote + "/b File Delete Success!", ""},
        {[&] { return Client()->DeleteFile(m_id, Q(m_remote + "/b")); }, 7, "2",
         "No such file or folder: " + m_remote + "/b", ""},
    };
    for (Case& c : cases) {
        QXString id = c.start();
        SCOPED_TRACE(std::to_string(c.cmd) + " " + c.errmsg);
        // A case is a success exactly when errcode is "0"; that also sets the expected status to
        // 0, otherwise 1.
        bool done = c.errcode == "0";
        std::string json = Op(id, c.cmd, done);
        std::string expected = WorkEvent(c.cmd, c.errcode, c.errmsg, S(id), done ? 0 : 1, 1);
        if (!c.extra.empty())
            expected.replace(expected.find(",\"itemid\""), 0, ",\"isdir\":" + c.extra);
        EXPECT_EQ(json, expected);
    }
    struct stat st {};
    EXPECT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The access check two lines down is what tells a removed b from an emptied one.
    EXPECT_EQ(ReadFileText(m_remote + "/b"), "");
    EXPECT_EQ(ReadFileText(m_remote + "/c"), "A");
    EXPECT_NE(access((m_remote + "/b").c_str(), F_OK), 0);
    // The refused MakeDir and MakeDirs calls left nothing under the read-only folder.
    EXPECT_NE(access(denied.c_str(), F_OK), 0);
}

TEST_F(SFTPTest, RecursiveDelete) {
    std::string tree = m_remote + "/tree";
    ServerDir(tree);
    ServerDir(tree + "/sub");
    ServerFile(tree + "/sub/f1", "1");
    ServerFile(tree + "/f2", "2");
    QXString id = Client()->DeleteDir(m_id, Q(tree));
    std::vector<RecordedEvent> p = Run(id, 11, true);
    ASSERT_EQ(p.size(), 1u);
    // This event has sorted keys, an "info" of {} and a trailing newline, unlike the listing and
    // WorkEvent texts, and is compared literally.
    EXPECT_EQ(p[0].json, "{\"cmd\":11,\"errcode\":\"0\",\"errmsg\":\"" + tree +
                             " Delete Remote Dir Success!\",\"info\":{},\"itemid\":\"" + S(id) +
                             "\",\"status\":0,\"workevt\":1}\n");
    EXPECT_NE(access(tree.c_str(), F_OK), 0);

    // A hidden subfolder is left alone, so the folder itself cannot go: -99.
    ServerDir(tree);
    ServerDir(tree + "/.keep");
    ServerFile(tree + "/f", "f");
    id = Client()->DeleteDir(m_id, Q(tree));
    p = Run(id, 11, false);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].json, "{\"cmd\":11,\"errcode\":\"-99\",\"errmsg\":\"" + tree +
                             " Delete Remote Dir Failed!\",\"info\":{},\"itemid\":\"" + S(id) +
                             "\",\"status\":1,\"workevt\":1}\n");
    EXPECT_EQ(access((tree + "/.keep").c_str(), F_OK), 0);
    // The plain file is still deleted, so the delete goes as far as it can before the folder
    // itself fails.
    EXPECT_NE(access((tree + "/f").c_str(), F_OK), 0);
}

} // namespace

// ---- cancelling one item ----

TEST_F(SFTPTest, CancelStopsARunningAndAQueuedTransfer) {
    std::string local = m_local + "/big";
    // 64 MiB keeps the uploads running long enough for the cancels to land mid-transfer.
    WriteRandomFile(local, 64 * 1024 * 1024, 11);
    // The fifth target exists: cancelled before it starts, it must stay untouched.
    ServerFile(m_remote + "/big4", "keep me");
    // Five at once: four run, the fifth waits for a free worker.
    std::vector<QXString> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(Client()->Upload(m_id, Q(local), Q(m_remote + "/big" + std::to_string(i))));
    // Cancelled while still queued, before any worker takes it.
    ASSERT_TRUE(Client()->Cancel(m_id, ids[4]));
    std::string running = S(ids[0]);
    // Waits for ids[0]'s first upload progress, so at least that item is really running when the
    // cancels come.
    ASSERT_TRUE(m_events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
        for (const RecordedEvent& e : ev)
            if (e.itemID == running && e.status == 5)
                return true;
        return false;
    }));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Client()->Cancel(m_id, ids[i]));

    const std::string canceled = "SFTP Canceled by user!!";
    for (QXString& id : ids) {
        std::vector<RecordedEvent> p = Run(id, 3, false);
        ASSERT_FALSE(p.empty());
        // Running and queued items end alike, with errcode -4 and status 1.
        EXPECT_EQ(p.back().json, WorkEvent(3, "-4", canceled, S(id), 1, 1));
    }
    EXPECT_EQ(ReadFileText(m_remote + "/big4"), "keep me");
    // Ended items are gone; unknown sessions and items are refused.
    EXPECT_FALSE(Client()->Cancel(m_id, ids[0]));
    EXPECT_FALSE(Client()->Cancel(m_id, L"0123456789abcdef"));
    EXPECT_FALSE(Client()->Cancel(L"sfw_nosuchsession", ids[0]));
    // The connection is still good for the next transfer.
    WriteFileText(m_local + "/after", "after");
    Upload(m_local + "/after", m_remote + "/after");
    EXPECT_EQ(ReadFileText(m_remote + "/after"), "after");
}

TEST_F(SFTPTest, ACancelledDownloadKeepsTheLocalFile) {
    std::string remote = m_remote + "/big.bin";
    WriteRandomFile(remote, 64 * 1024 * 1024, 12);
    Server().ChownToUser(remote);
    std::string local = m_local + "/big.bin";
    WriteFileText(local, "the old local copy");
    QXString id = Client()->Download(m_id, Q(local), Q(remote));
    std::string sid = S(id);
    // Waiting for a download progress report guarantees data has already arrived before the
    // cancel.
    ASSERT_TRUE(m_events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
        for (const RecordedEvent& e : ev)
            if (e.itemID == sid && e.status == 6)
                return true;
        return false;
    }));
    ASSERT_TRUE(Client()->Cancel(m_id, id));
    Run(id, 4, false);
    // The bytes received went to the side path, so the old local copy is unchanged.
    EXPECT_EQ(ReadFileText(local), "the old local copy");
    // The part received so far stays beside it for a resume.
    std::string side = QXSFTPTransfer::DownloadSidePath(local);
    EXPECT_EQ(access(side.c_str(), F_OK), 0);
    // Finished, it replaces the old copy.
    Download(local, remote);
    EXPECT_EQ(HashFile(local), HashFile(remote));
    // Once the download completes, the side file is gone and the full data is at the local path.
    EXPECT_NE(access(side.c_str(), F_OK), 0);
}

TEST_F(SFTPTest, NamesKeepTheirTrailingBlanks) {
    // "a " and "a" are two files: the listing must not make them one.
    ServerFile(m_remote + "/a ", "with blank");
    ServerFile(m_remote + "/a", "without");
    std::vector<RecordedEvent> p = Run(Client()->ReadDir(m_id, Q(m_remote), false, false), 2, true);
    ASSERT_EQ(p.size(), 1u);
    Json::Value doc = Parse(p[0].json);
    std::vector<std::string> names;
    for (const Json::Value& m : doc["info"]["member"])
        names.push_back(m["name"].asString());
    std::sort(names.begin(), names.end());
    // The listing must keep the trailing blank, giving two distinct names rather than one.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a "}));
    Op(Client()->DeleteFile(m_id, Q(m_remote + "/a ")), 7, true);
    // Deleting "a " must reach that exact name and leave "a" intact.
    EXPECT_EQ(ReadFileText(m_remote + "/a"), "without");
}

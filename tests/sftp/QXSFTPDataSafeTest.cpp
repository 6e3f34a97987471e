// What the user had is never damaged: unfinished uploads leave the old remote file,
// downloads keep the local file's mode and links, only regular files move, names
// are exact bytes, and a recursive delete never follows a link.

#include "QXDirMng.h"
#include "QXFileMng.h"
#include "QXRawName.h"
#include "QXSFTPTestSupport.h"
#include "QXSFTPTransfer.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

// Connections are cut on purpose here: libssh2 1.10 keeps the handle of a close that
// cannot reach a dead server (see the fault tests).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libssh2_sftp_write\nleak:libssh2.so.1\n";
}

namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names in `dir` that the program made for itself (temporary and side files).
std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".qxsftp-", 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}

rapidjson::Document StrictParse(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.c_str());
    return doc;
}

class SFTPDataSafeTest : public SFTPTest {
protected:
    void TearDown() override {
        Server().SignalConnections(SIGCONT);
        SFTPTest::TearDown();
    }
    bool WaitProgress(const QXString& id, int status) {
        std::string sid = S(id);
        return m_events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
            for (const RecordedEvent& e : ev)
                if (e.itemID == sid && e.status == status)
                    return true;
            return false;
        });
    }
    // The listing document of a remote folder, checked to be strict JSON.
    rapidjson::Document List(const std::string& dir, bool recursive = false) {
        std::vector<RecordedEvent> p =
            Run(Client()->ReadDir(m_id, Q(dir), recursive, false), 2, true);
        EXPECT_FALSE(p.empty());
        rapidjson::Document doc = StrictParse(p.empty() ? "" : p.back().json);
        EXPECT_FALSE(doc.HasParseError()) << (p.empty() ? "" : p.back().json);
        return doc;
    }
    // Runs an item that must fail quickly and returns its last Process document.
    std::string FailsQuickly(const QXString& id, int cmd) {
        auto start = std::chrono::steady_clock::now();
        std::vector<RecordedEvent> p = Run(id, cmd, false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        return p.empty() ? "" : p.back().json;
    }
};

TEST_F(SFTPDataSafeTest, AnUnfinishedUploadLeavesTheOldFileAsItWas) {
    enum Fault { kCancel, kLocalFileShrinks, kConnectionKilled, kDisconnect, kClientShutdown };
    const char* names[] = {"cancel", "local file shrinks", "connection killed",
                           "disconnect (window closed)", "client shut down (program exit)"};
    std::string remote = m_remote + "/old.bin";
    std::string local = m_local + "/new.bin";
    std::string temp = S(QXSFTPTransfer::UploadTempPath(Q(remote)));
    temp = temp.substr(temp.rfind('/') + 1);
    for (Fault fault :
         {kCancel, kLocalFileShrinks, kConnectionKilled, kDisconnect, kClientShutdown}) {
        SCOPED_TRACE(names[fault]);
        if (fault >= kDisconnect) { // the connection before is of no further use
            Client()->Disconnect(m_id);
            m_id = NewSessionID();
            m_events.Clear();
            ASSERT_TRUE(ConnectAndLogin(m_id, m_events));
        }
        WriteRandomFile(remote, 3 * 1024 * 1024, 40 + fault);
        Server().ChownToUser(remote);
        chmod(remote.c_str(), 0640);
        std::string before = HashFile(remote);
        WriteRandomFile(local, 64 * 1024 * 1024, 50 + fault);

        QXString id = Client()->Upload(m_id, Q(local), Q(remote));
        ASSERT_TRUE(WaitProgress(id, 5));
        if (fault == kCancel)
            Client()->Cancel(m_id, id);
        else if (fault == kLocalFileShrinks)
            ASSERT_EQ(truncate(local.c_str(), 0), 0);
        else if (fault == kConnectionKilled)
            ASSERT_GT(Server().SignalConnections(SIGKILL), 0);
        else if (fault == kDisconnect)
            Client()->Disconnect(m_id);
        else
            Client()->Shutdown(5000);
        if (fault >= kDisconnect) {
            // No event follows a Disconnect; the teardown has ended when the server's
            // connection process has gone.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (Server().SignalConnections(0) > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_EQ(Server().SignalConnections(0), 0);
        } else {
            std::vector<RecordedEvent> p = Run(id, 3, false);
            ASSERT_FALSE(p.empty());
            EXPECT_EQ(p.back().status, 1);
        }
        EXPECT_EQ(HashFile(remote), before);
        EXPECT_EQ(ModeOf(remote), 0640u);
        // An interrupted upload keeps its part under the name a later upload of the
        // file continues; one whose local file changed leaves nothing.
        EXPECT_EQ(Leftovers(m_remote), fault == kLocalFileShrinks ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{temp});
    }
}

TEST_F(SFTPDataSafeTest, UploadsToOneTargetAtTheSameTimeNeverMix) {
    std::string from[2] = {m_local + "/a", m_local + "/b"};
    WriteRandomFile(from[0], 16 * 1024 * 1024, 61);
    WriteRandomFile(from[1], 16 * 1024 * 1024, 62);
    std::string hashes[2] = {HashFile(from[0]), HashFile(from[1])};
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "over an existing file" : "a new file");
        std::string remote = m_remote + (existed ? "/shared" : "/fresh");
        if (existed)
            ServerFile(remote, "old");
        QXString ids[2] = {Client()->Upload(m_id, Q(from[0]), Q(remote)),
                           Client()->Upload(m_id, Q(from[1]), Q(remote))};
        std::vector<std::string> whole; // hashes of the uploads that succeeded
        for (int i = 0; i < 2; ++i) {
            std::vector<RecordedEvent> ev = m_events.WaitItem(S(ids[i]));
            ASSERT_FALSE(ev.empty());
            if (ev.back().status == 0)
                whole.push_back(hashes[i]);
        }
        // One of them is at the target, whole; the other may have failed to take its place.
        ASSERT_FALSE(whole.empty());
        EXPECT_TRUE(std::find(whole.begin(), whole.end(), HashFile(remote)) != whole.end())
            << "the target holds neither upload whole";
        EXPECT_EQ(Leftovers(m_remote), std::vector<std::string>{});
    }
    // Each upload writes a temporary file of its own; the first one's is the plain name.
    std::string temp = S(QXSFTPTransfer::UploadTempPath(Q(m_remote + "/t")));
    EXPECT_NE(temp, S(QXSFTPTransfer::UploadTempPath(Q(m_remote + "/t"), 1)));
    EXPECT_EQ(temp.substr(temp.rfind('/') + 1, 11), ".qxsftp-up-");
}

TEST_F(SFTPDataSafeTest, AFinishedUploadKeepsModeAndLinks) {
    WriteFileText(m_local + "/src", "new content");
    std::string plain = m_remote + "/plain";
    ServerFile(plain, std::string(5000, 'o'));
    chmod(plain.c_str(), 0600);
    std::string target = m_remote + "/target";
    ServerFile(target, "old target");
    symlink("target", (m_remote + "/link").c_str());
    // A folder that takes no new names: the upload writes the existing file directly.
    std::string closed = m_remote + "/closed";
    ServerDir(closed);
    ServerFile(closed + "/f", "old");
    chmod((closed + "/f").c_str(), 0644);
    chmod(closed.c_str(), 0555);

    for (const std::string& to : {plain, m_remote + "/link", closed + "/f"})
        Upload(m_local + "/src", to);
    EXPECT_EQ(ReadFileText(plain), "new content");
    EXPECT_EQ(ModeOf(plain), 0600u);
    EXPECT_TRUE(fs::is_symlink(m_remote + "/link"));
    EXPECT_EQ(ReadFileText(target), "new content");
    EXPECT_EQ(ReadFileText(closed + "/f"), "new content");
    // A remote copy replaces its target the same way.
    ServerFile(m_remote + "/copysrc", "copied");
    Run(Client()->RemoteCopy(m_id, Q(m_remote + "/copysrc"), Q(plain)), 8, true);
    EXPECT_EQ(ReadFileText(plain), "copied");
    EXPECT_EQ(ModeOf(plain), 0600u);
    EXPECT_EQ(Leftovers(m_remote), std::vector<std::string>{});
    // The temporary name stays short even for the longest target name.
    std::string longest(255, 'l');
    std::string temp = S(QXSFTPTransfer::UploadTempPath(Q(m_remote + "/" + longest)));
    EXPECT_LE(temp.size() - temp.rfind('/') - 1, 255u);
    Upload(m_local + "/src", m_remote + "/" + longest);
    EXPECT_EQ(ReadFileText(m_remote + "/" + longest), "new content");
    // A file the user may not write is not replaced either.
    std::string readOnly = m_remote + "/readonly";
    ServerFile(readOnly, "protected");
    chmod(readOnly.c_str(), 0444);
    QXString id = Client()->Upload(m_id, Q(m_local + "/src"), Q(readOnly));
    std::vector<RecordedEvent> p = Run(id, 3, false);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().json,
              WorkEvent(3, "-3", "SFTP failed to open destination path!!", S(id), 1, 1));
    EXPECT_EQ(ReadFileText(readOnly), "protected");
}

TEST_F(SFTPDataSafeTest, ADownloadKeepsModeLinksAndLongNames) {
    std::string remote = m_remote + "/src";
    ServerFile(remote, "downloaded");
    std::string secret = m_local + "/secret";
    WriteFileText(secret, "old secret");
    chmod(secret.c_str(), 0600);
    std::string target = m_local + "/target";
    WriteFileText(target, "old target");
    chmod(target.c_str(), 0640);
    symlink("target", (m_local + "/link").c_str());
    std::string longName = m_local + "/" + std::string(250, 'd');

    for (const std::string& to : {secret, m_local + "/link", longName})
        Download(to, remote);
    EXPECT_EQ(ReadFileText(secret), "downloaded");
    EXPECT_EQ(ModeOf(secret), 0600u);
    EXPECT_TRUE(fs::is_symlink(m_local + "/link"));
    EXPECT_EQ(ReadFileText(target), "downloaded");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(ReadFileText(longName), "downloaded");
    EXPECT_EQ(Leftovers(m_local), std::vector<std::string>{});

    // A folder target fails at once, before anything is transferred.
    std::string big = m_remote + "/big";
    WriteRandomFile(big, 32 * 1024 * 1024, 5);
    Server().ChownToUser(big);
    mkdir((m_local + "/folder").c_str(), 0755);
    QXString id = Client()->Download(m_id, Q(m_local + "/folder"), Q(big));
    EXPECT_EQ(FailsQuickly(id, 4), WorkEvent(4, "-2", "Local target is a folder!!", S(id), 1, 1));
    // A file the user made read-only stays as it was.
    WriteFileText(m_local + "/ro", "protected");
    chmod((m_local + "/ro").c_str(), 0444);
    id = Client()->Download(m_id, Q(m_local + "/ro"), Q(big));
    EXPECT_EQ(FailsQuickly(id, 4), WorkEvent(4, "-2", "Local file is read-only!!", S(id), 1, 1));
    EXPECT_EQ(ReadFileText(m_local + "/ro"), "protected");
}

TEST_F(SFTPDataSafeTest, OnlyRegularFilesAreTransferred) {
    std::string localFifo = m_local + "/fifo";
    ASSERT_EQ(mkfifo(localFifo.c_str(), 0644), 0);
    std::string remoteFifo = m_remote + "/fifo";
    ASSERT_EQ(mkfifo(remoteFifo.c_str(), 0644), 0);
    Server().ChownToUser(remoteFifo);
    ServerFile(m_remote + "/keep", "keep");
    WriteFileText(m_local + "/keep", "keep local");
    WriteFileText(m_local + "/src", "src");

    struct Case {
        int cmd;
        std::string local, remote, errcode, errmsg;
    } cases[] = {
        {3, localFifo, m_remote + "/keep", "-2", "Local file is not a regular file!!"},
        {3, m_local + "/src", remoteFifo, "-3", "Remote file is not a regular file!!"},
        {4, m_local + "/keep", remoteFifo, "-3", "Remote file is not a regular file!!"},
        {4, localFifo, m_remote + "/keep", "-2", "Local file is not a regular file!!"},
        // Remote copy: "local" is the copy's target.
        {8, m_remote + "/copy", remoteFifo, "-3", "Remote file is not a regular file!!"},
        {8, remoteFifo, m_remote + "/keep", "-3", "Remote file is not a regular file!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local + " " + c.remote);
        QXString id = c.cmd == 3   ? Client()->Upload(m_id, Q(c.local), Q(c.remote))
                      : c.cmd == 4 ? Client()->Download(m_id, Q(c.local), Q(c.remote))
                                   : Client()->RemoteCopy(m_id, Q(c.remote), Q(c.local));
        EXPECT_EQ(FailsQuickly(id, c.cmd), WorkEvent(c.cmd, c.errcode, c.errmsg, S(id), 1, 1));
    }
    EXPECT_EQ(ReadFileText(m_remote + "/keep"), "keep");
    EXPECT_EQ(ReadFileText(m_local + "/keep"), "keep local");
    EXPECT_TRUE(fs::is_fifo(localFifo));
    EXPECT_TRUE(fs::is_fifo(remoteFifo));
    // The session goes on.
    Upload(m_local + "/src", m_remote + "/after");
    EXPECT_EQ(ReadFileText(m_remote + "/after"), "src");
}

TEST_F(SFTPDataSafeTest, HostileNamesRoundTripByteExact) {
    const std::vector<std::string> names = {
        "caf\xe9", "bad\xff.txt", "bad\xef\xbf\xbd.txt", "x",    "x ", "x  ", "new\nline",
        "quo\"te", "back\\slash", std::string(255, 'n'), " lead"};
    std::string src = m_remote + "/src";
    ServerDir(src);
    for (size_t i = 0; i < names.size(); ++i)
        ServerFile(src + "/" + names[i], "content " + std::to_string(i));

    // Listing -> download: each row leads to its own file.
    rapidjson::Document doc = List(src);
    ASSERT_EQ(doc["info"]["member"].Size(), names.size());
    std::string down = m_local + "/down";
    mkdir(down.c_str(), 0755);
    for (const auto& m : doc["info"]["member"].GetArray()) {
        QXString name = QXListingEntryName(m);
        QXString id = Client()->Download(m_id, QXJoinLocalPath(Q(down), name),
                                         Q(src) + QXString(L"/") + name);
        std::vector<RecordedEvent> p = Run(id, 4, true);
        EXPECT_FALSE(p.empty() || p.back().status != 0) << p.back().json;
    }
    // Local listing -> upload into a fresh folder.
    std::string up = m_remote + "/up";
    ServerDir(up);
    rapidjson::Document local;
    local.SetObject();
    CQXFileMng::GetInstance()->OpenDir(Q(down), local, false);
    ASSERT_EQ(local["member"].Size(), names.size());
    for (const auto& m : local["member"].GetArray()) {
        QXString name = QXListingEntryName(m);
        QXString from = QXJoinLocalPath(Q(down), name);
        QXString to = Q(up) + QXString(L"/") + name;
        Run(Client()->Upload(m_id, from, to), 3, true);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(QXPercentEncode(names[i]));
        EXPECT_EQ(ReadFileText(down + "/" + names[i]), "content " + std::to_string(i));
        EXPECT_EQ(ReadFileText(up + "/" + names[i]), "content " + std::to_string(i));
    }
    // A folder whose own path is not UTF-8 is listed with its exact bytes as well.
    std::string odd = m_remote + "/dir\xe9";
    ServerDir(odd);
    std::vector<RecordedEvent> p =
        Run(Client()->ReadDir(m_id, QXRawDecode(odd), false, false), 2, true);
    ASSERT_FALSE(p.empty());
    rapidjson::Document oddDoc = StrictParse(p.back().json);
    ASSERT_FALSE(oddDoc.HasParseError());
    EXPECT_EQ(QXRawEncode(QXRawMember(oddDoc["info"], "rootpath", "rawrootpath")), odd);
    // Deleting each row deletes exactly that file.
    rapidjson::Document upDoc = List(up);
    size_t left = names.size();
    for (const auto& m : upDoc["info"]["member"].GetArray()) {
        QXString name = QXListingEntryName(m);
        QXString id = Client()->DeleteFile(m_id, Q(up) + QXString(L"/") + name);
        ASSERT_FALSE(id.IsEmpty());
        m_events.WaitItem(S(id));
        EXPECT_NE(access((up + "/" + QXRawEncode(name)).c_str(), F_OK), 0);
        EXPECT_EQ(static_cast<size_t>(
                      std::distance(fs::directory_iterator(up), fs::directory_iterator())),
                  --left);
    }
}

TEST_F(SFTPDataSafeTest, RecursiveDeleteNeverFollowsLinks) {
    std::string outside = m_remote + "/outside";
    ServerDir(outside);
    ServerFile(outside + "/precious", "p");
    std::string tree = m_remote + "/tree";
    ServerDir(tree);
    ServerDir(tree + "/sub");
    ServerFile(tree + "/sub/f", "f");
    symlink(outside.c_str(), (tree + "/tofolder").c_str());
    symlink((outside + "/precious").c_str(), (tree + "/sub/tofile").c_str());
    symlink(outside.c_str(), (m_remote + "/alias").c_str());

    // A link given as the folder: the link goes, its target stays.
    Run(Client()->DeleteDir(m_id, Q(m_remote + "/alias")), 11, true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_remote + "/alias")));
    Run(Client()->DeleteDir(m_id, Q(tree)), 11, true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(ReadFileText(outside + "/precious"), "p");

    // Something that cannot go: failure, and the rest is still removed.
    ServerDir(tree);
    ServerDir(tree + "/locked");
    ServerFile(tree + "/locked/stays", "s");
    chmod((tree + "/locked").c_str(), 0555);
    ServerFile(tree + "/goes", "g");
    QXString id = Client()->DeleteDir(m_id, Q(tree));
    std::vector<RecordedEvent> p = Run(id, 11, false);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().json, "{\"cmd\":11,\"errcode\":\"-99\",\"errmsg\":\"" + tree +
                                 " Delete Remote Dir Failed!\",\"info\":{},\"itemid\":\"" + S(id) +
                                 "\",\"status\":1,\"workevt\":1}\n");
    EXPECT_TRUE(fs::exists(tree + "/locked/stays"));
    EXPECT_FALSE(fs::exists(tree + "/goes"));
    chmod((tree + "/locked").c_str(), 0755);
}

TEST_F(SFTPDataSafeTest, CancelStopsARecursiveDelete) {
    std::string tree = m_remote + "/many";
    ServerDir(tree);
    for (int d = 0; d < 40; ++d) {
        std::string sub = tree + "/d" + std::to_string(d);
        mkdir(sub.c_str(), 0755);
        for (int f = 0; f < 100; ++f)
            WriteFileText(sub + "/f" + std::to_string(f), "x");
    }
    Server().ChownToUser(tree);
    QXString id = Client()->DeleteDir(m_id, Q(tree));
    // Stopped once the first sub-folder is gone (the delete sends no event before).
    auto firstGone = [&] {
        for (int d = 0; d < 40; ++d)
            if (!fs::exists(tree + "/d" + std::to_string(d)))
                return true;
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!firstGone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms); // sleep-ok: polls until a deadline
    ASSERT_TRUE(firstGone());
    Client()->Cancel(m_id, id);
    std::vector<RecordedEvent> p = Run(id, 11, false);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().json, WorkEvent(11, "-4", "SFTP Canceled by user!!", S(id), 1, 1));
    EXPECT_TRUE(fs::exists(tree));
}

} // namespace

/*
 * Shared support for the SFTP tests, run from static initialisation through the end of the test
 * program. A static object gives each test program its own temporary folder through QXSFTP_HOME
 * before any test runs, and a gtest global environment can override the transfer-connection count
 * and, at the end, stops the server and deletes that folder. Server() starts one local sshd on
 * first use and trusts its key. RecordingDelegate stores every client callback under a mutex and
 * signals a condition variable, so WaitFor and WaitItem block until a predicate over the stored
 * list holds. ConnectAndLogin drives Connect and then Login through that delegate, and the file
 * helpers write, hash and size files for byte-for-byte checks.
 */
#include "QXSFTPTestSupport.h"

#include "QXSFTPHostKeyGate.h"
#include "QXINIFile.h"
#include "QXWinUtilFunc.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string g_home;

// Every test program gets its own writable program folder before anything asks
// CQXDirMng for it, and ignores SIGPIPE as the program does.
struct ProgramSetup {
    // Runs during static initialisation, before main and before any test.
    ProgramSetup() {
        char tmpl[] = "/tmp/qxsftp_home.XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl in place and creates the folder.
        if (mkdtemp(tmpl))
            g_home = tmpl;
        setenv("QXSFTP_HOME", g_home.c_str(), 1);
        // Static, so the network setup lives until the program exits.
        static CommLibEnv env;
        env.StartNetwork();
    }
} g_setup;

class ServerEnvironment : public ::testing::Environment {
public:
    // QXSFTP_TEST_TRANSFERCONNECTIONS runs a test program with another number of
    // transfer connections than the program's default (CTest runs some twice).
    void SetUp() override {
        // The value goes through atoi, so text that is not a number stores 0; TransferConnections
        // treats 0 or less as the default.
        if (const char* n = getenv("QXSFTP_TEST_TRANSFERCONNECTIONS"))
            CEnvMng::GetInstance()->SetInt(CEnvMng::ENV_INI, L"SFTP", L"TRANSFERCONNECTIONS",
                                           atoi(n));
    }
    void TearDown() override {
        // The server is stopped first, then the folder holding the test files is removed.
        Server().Stop();
        // The error_code overload reports a failed removal instead of throwing.
        std::error_code ignored;
        std::filesystem::remove_all(g_home, ignored);
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ServerEnvironment());

// Returns "" for a null, empty, unparsable or non-object JSON, and also when it has no itemid.
std::string ItemIDOf(const char* json) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string err;
    std::string text = json ? json : "";
    if (text.empty() || !r->parse(text.data(), text.data() + text.size(), &v, &err) ||
        !v.isObject())
        return "";
    return v.get("itemid", "").asString();
}

} // namespace

// On a parse failure v stays null, so callers check isObject before reading fields.
Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string err;
    r->parse(text.data(), text.data() + text.size(), &v, &err);
    return v;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Searching from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool Eventually(const std::function<bool()>& pred, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is checked before the deadline, so one that is already true returns at once;
    // otherwise it is polled every 20 ms.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // sleep-ok: polls a log file
    }
    return true;
}

QXTestSshd& Server() {
    // There is one server per program, and it is started again if a test left it stopped.
    static QXTestSshd server;
    if (!server.IsRunning()) {
        bool ok = server.Start();
        EXPECT_TRUE(ok) << server.Error();
        // Its key is known, as after a first connect the user accepted.
        EXPECT_TRUE(!ok || server.TrustIn(QXSFTPHostKeyGate::OwnFilePath()));
    }
    return server;
}

QXString NewSessionID() {
    static std::atomic<int> n{0};
    // The counter is incremented first, so the first ID is sfw_test0001; atomic so IDs stay unique
    // across threads.
    return QXFormat(L"sfw_test%04d", ++n);
}

std::string LocalTempDir() {
    static std::atomic<int> n{0};
    std::string dir = g_home + "/local" + std::to_string(++n);
    mkdir(dir.c_str(), 0755);
    return dir;
}

void RecordingDelegate::onSFTPRecvData(uint8_t status, uint8_t command, uint8_t workEvent,
                                       const char* json, int reserved, int recvLen) {
    // The item ID is parsed before the lock is taken, keeping JSON work out of the locked section.
    RecordedEvent e{status,           command,        workEvent,
                    json ? json : "", ItemIDOf(json), std::chrono::steady_clock::now()};
    std::lock_guard<std::mutex> lock(m_mutex);
    // A non-zero reserved or recvLen is counted, but the event is still recorded.
    if (reserved != 0 || recvLen != 0)
        ++protocolErrors;
    bool progress = workEvent == QXSFTP_EVT_PROCESS && status >= QXSFTP_STATUS_UPLOAD_PROGRESS &&
                    status <= QXSFTP_STATUS_COPY_PROGRESS;
    if (progress)
        ++m_progressCount;
    // In last-progress-only mode an item's first progress event is appended and its index
    // remembered; later ones overwrite it in place, so the list keeps that position but holds the
    // newest content.
    if (m_lastProgressOnly && progress) {
        auto at = m_progressAt.find(e.itemID);
        if (at != m_progressAt.end()) {
            m_events[at->second] = std::move(e);
            m_cond.notify_all();
            return;
        }
        m_progressAt[e.itemID] = m_events.size();
    }
    m_events.push_back(e);
    m_cond.notify_all();
}

std::vector<RecordedEvent> RecordingDelegate::All() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<RecordedEvent> RecordingDelegate::ForItem(const std::string& itemID) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& e : m_events)
        if (e.itemID == itemID)
            out.push_back(e);
    return out;
}

void RecordingDelegate::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_progressAt.clear();
    m_progressCount = 0;
}

int RecordingDelegate::ProgressCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progressCount;
}

int RecordingDelegate::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_events.size());
}

bool RecordingDelegate::WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs with the mutex held and is checked before any wait, so it must not call
    // the delegate's own locking methods; the result is its last value.
    return m_cond.wait_for(lock, timeout, [&] { return pred(m_events); });
}

std::vector<RecordedEvent> RecordingDelegate::WaitItem(const std::string& itemID,
                                                       std::chrono::milliseconds timeout) {
    // On a timeout, a test failure is recorded but the item's events so far are still returned.
    bool ended = WaitFor(
        [&](const std::vector<RecordedEvent>& events) {
            for (const RecordedEvent& e : events)
                if (e.itemID == itemID && e.workEvent == QXSFTP_EVT_END)
                    return true;
            return false;
        },
        timeout);
    EXPECT_TRUE(ended) << "no End event for item " << itemID;
    return ForItem(itemID);
}

int WaitConnectionEvent(RecordingDelegate& delegate, uint8_t command, size_t skip,
                        std::chrono::milliseconds timeout) {
    // Returns -1 when no matching event arrives in time; skip ignores events already seen, and
    // only events with no work event count.
    int status = -1;
    delegate.WaitFor(
        [&](const std::vector<RecordedEvent>& events) {
            for (size_t i = skip; i < events.size(); ++i) {
                if (events[i].command == command && events[i].workEvent == QXSFTP_EVT_NONE) {
                    status = events[i].status;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return status;
}

bool ConnectAndLogin(const QXString& sessionID, RecordingDelegate& delegate) {
    QXSFTPClient* client = QXSFTPClient::GetInstance();
    // Clearing first lets Count() == 2 show that exactly the connect and login answers arrived.
    delegate.Clear();
    if (!client->Connect(sessionID, L"127.0.0.1", Server().Port(), &delegate)) {
        ADD_FAILURE() << "connect refused";
        return false;
    }
    // Queued right away, as the window does: the login waits for the connect.
    client->Login(sessionID, Q(Server().User()), Q(Server().Password()));
    int connected = WaitConnectionEvent(delegate, QXSFTP_CMD_CONNECT);
    int loggedIn = WaitConnectionEvent(delegate, QXSFTP_CMD_LOGIN);
    bool ok = connected == 0 && loggedIn == 0 && delegate.Count() == 2;
    if (!ok)
        ADD_FAILURE() << "login failed (" << connected << "/" << loggedIn << "); sshd log:\n"
                      << Server().ReadLog();
    // Tests then start from an empty record.
    delegate.Clear();
    return ok;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

void WriteRandomFile(const std::string& path, size_t size, unsigned seed) {
    // The same seed always gives the same bytes, so a file can be written again to identical
    // content.
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(gen() & 0xFF);
    WriteFileText(path, data);
}

std::string HashFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "";
    // The file is read in 4 MiB blocks, each block's std::hash is mixed into h, and the result is
    // "size:hash"; it is "" when the file cannot be opened.
    std::vector<char> block(4 << 20);
    uint64_t h = 1469598103934665603ULL;
    uint64_t total = 0;
    size_t n;
    while ((n = fread(block.data(), 1, block.size(), f)) > 0) {
        h = (h ^ std::hash<std::string_view>()(std::string_view(block.data(), n))) *
            1099511628211ULL;
        total += n;
    }
    fclose(f);
    return std::to_string(total) + ":" + std::to_string(h);
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    // A missing file reads as size 0, the same as an empty one.
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

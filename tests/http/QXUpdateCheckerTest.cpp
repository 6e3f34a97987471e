/*
 * Exercises CQXUpdateChecker against a local QXHttpTestServer: the version check, the installer
 * location query, the download into the temp folder with its checksum, and the launch after
 * confirmation. Work posted from HTTP worker threads is queued by UIQueue and runs on the test
 * thread inside RunUntil. Settle waits until the checker has handled a given number of final
 * reports. Each case follows the same order: SetUp clears the temp folder and builds a new client
 * and checker, SetRoutes sets the server's answers, the prompt answers are queued,
 * StartVersionCheck runs, then Settle. The server's request log, the scripted prompt's messages,
 * the recorded stages and the launcher's paths are checked afterwards.
 */
#include "QXDirMng.h"
#include "QXHttpTestServer.h"
#include "QXHttpTestUtil.h"
#include "QXINIFile.h"
#include "QXSha256.h"
#include "QXTestHome.h"
#include "QXUpdateChecker.h"
#include "QXWinUtilFunc.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Stands in for the UI thread: tasks posted from HTTP workers run on the test thread.
class UIQueue {
public:
    // The returned function may run on any thread, so it only appends under the lock and wakes
    // RunUntil.
    CQXUpdateChecker::PostFn Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
            m_cond.notify_all();
        };
    }
    // Runs posted tasks until `done` holds with nothing left to run, or the time-out.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
        // The deadline is checked only while the queue is empty, so a long-running task is never
        // cut short.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_tasks.empty()) {
                    // `done` is tested only with nothing queued, so tasks already posted run
                    // before this returns true.
                    if (done())
                        return true;
                    if (std::chrono::steady_clock::now() > deadline)
                        return false;
                    // Some answers post nothing: look at `done` again now and then.
                    m_cond.wait_for(lock, std::chrono::milliseconds(10),
                                    [&] { return !m_tasks.empty(); });
                    continue;
                }
                // The task is taken out under the lock but run after the lock is released. It may
                // then post further tasks without deadlocking.
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::function<void()>> m_tasks;
};

// Records each path it is given and returns the preset `result`, which is Started unless a case
// changes it.
class RecordingLauncher : public IQXInstallerLauncher {
public:
    Result Launch(const QXString& path) override {
        paths.push_back(path);
        return result;
    }
    Result result = Started;
    std::vector<QXString> paths;
};

// A two-element array [name, value], the same shape QXHeaderValues reads from the request log.
Json::Value Header(const char* name, const char* value) {
    Json::Value h(Json::arrayValue);
    h.append(name);
    h.append(value);
    return h;
}

// Both checker answers use the path "/appversion" and differ only in "cmd", "appverchk" or
// "appfileurl". Each carries a JSON content type.
Json::Value Answer(const char* cmd, const std::string& body) {
    Json::Value r;
    r["path"] = "/appversion";
    r["cmd"] = cmd;
    r["body"] = body;
    r["headers"] = Json::Value(Json::arrayValue);
    r["headers"].append(Header("Content-Type", "application/json; charset=utf-8"));
    return r;
}

// For example, Location("/a") gives
// {"msgcode":"0000","msg":"","output":{"outblk1":{"fileurl":"/a"}}}. A non-empty `sha` adds a
// "sha256" field after "fileurl".
std::string Location(const std::string& fileURL, const std::string& sha = std::string()) {
    std::string block = "\"fileurl\":\"" + fileURL + "\"";
    if (!sha.empty())
        block += ",\"sha256\":\"" + sha + "\"";
    return "{\"msgcode\":\"0000\",\"msg\":\"\",\"output\":{\"outblk1\":{" + block + "}}}";
}

// A file that cannot be opened gives an empty string, so a missing download fails the comparison
// rather than the test run.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The exact "input" form field of a version check, trailing newline included. It carries the
// product version reported by CQXWinUtilFunc.
const std::string kVersionInput =
    "{\"appname\":\"QXSFTPClient\",\"appos\":\"Window\",\"appversion\":\"" +
    CQXWinUtilFunc::GetProductVersion().ToStdUTF8() + "\"}\n";
// The location query sends the same fields without the version.
const std::string kLocationInput = "{\"appname\":\"QXSFTPClient\",\"appos\":\"Window\"}\n";
// The server fills the body with QXPatternBytes for this size, and the tests compute the expected
// SHA-256 from the same bytes.
const size_t kInstallerSize = 30000;

class QXUpdateCheckerTest : public ::testing::Test {
protected:
    // One server serves every test in the suite, and each case replaces its routes.
    static void SetUpTestSuite() {
        s_server = new QXHttpTestServer();
        std::string why;
        ASSERT_TRUE(s_server->Start(&why)) << why;
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    // The test loops call this again for every case. Removing the temp folder means a download
    // always starts from an empty folder, and Make gives each case a new client and checker.
    void SetUp() override {
        ASSERT_NE(nullptr, s_server);
        m_tempDir = QXTestHome::DataDir() + "/temp";
        fs::remove_all(m_tempDir);
        Make(QXString::FromUTF8(s_server->BaseURL()), QXString::FromUTF8(s_server->BaseURL()));
    }
    void TearDown() override {
        // The checker holds a raw pointer to the client, so it must go first.
        m_checker.reset();
        m_client.reset();
    }
    // The old checker is reset before the client is replaced, because it points at the old client.
    // The stage callback appends every stage and percent to m_stages. AddressesComeFromNetIni
    // shows where RegisterBaseURLs puts the two addresses: the API at base index 1 and files at
    // index 3.
    void Make(const QXString& api, const QXString& files) {
        m_checker.reset();
        m_client.reset(new QXHttpClient());
        m_checker.reset(new CQXUpdateChecker(
            m_client.get(), &m_prompt, &m_launcher, m_ui.Poster(),
            [this](CQXUpdateChecker::Stage s, int percent) { m_stages.emplace_back(s, percent); }));
        QXNetConfig config;
        config.apiURL = api;
        config.fileURL = files;
        m_checker->RegisterBaseURLs(config);
    }
    void SetRoutes(std::initializer_list<Json::Value> routes) {
        Json::Value a(Json::arrayValue);
        for (const Json::Value& r : routes)
            a.append(r);
        ASSERT_TRUE(s_server->SetRoutes(a));
    }
    // Runs the UI side until `finals` answers have been handled.
    bool Settle(int finals) {
        // Example: a full update counts three finals (version, location and download), so it calls
        // Settle(3).
        return m_ui.RunUntil([&] { return m_checker->GetFinalReportCount() >= finals; });
    }
    std::vector<QXString> Texts() const {
        std::vector<QXString> out;
        for (const auto& m : m_prompt.Messages())
            out.push_back(m.text);
        return out;
    }
    static std::string Field(const Json::Value& request, const char* name) {
        // The first value of the form field `name` in a logged request.
        return request["form"][name][0]["value"].asString();
    }

    static QXHttpTestServer* s_server;
    std::string m_tempDir;
    UIQueue m_ui;
    QXScriptedPrompt m_prompt;
    RecordingLauncher m_launcher;
    std::vector<std::pair<CQXUpdateChecker::Stage, int>> m_stages;
    // Declared before m_checker, so m_checker is destroyed first even without TearDown.
    std::unique_ptr<QXHttpClient> m_client;
    std::unique_ptr<CQXUpdateChecker> m_checker;
};

QXHttpTestServer* QXUpdateCheckerTest::s_server = nullptr;

TEST_F(QXUpdateCheckerTest, VersionAnswers) {
    // Each case's expected prompt is checked after one answer: "0000" gives Info, "0001" gives the
    // update question, and another msgcode gives a Warning with "[code] msg". A body that is not
    // JSON shows nothing. A non-string msg with no msgcode shows an empty code and message.
    struct Case {
        const char* body;
        bool answerYes;
        IQXPrompt::Kind kind;
        const wchar_t* message; // null: no message at all
    } cases[] = {
        {"{\"msgcode\":\"0000\",\"msg\":\"latest\"}", false, IQXPrompt::Info,
         L"This program is the latest version."},
        {"{\"msgcode\":\"0001\",\"msg\":\"new\"}", false, IQXPrompt::YesNo,
         L"An updated version exists. Do you want to update?"},
        {"{\"msgcode\":\"0100\",\"msg\":\"DB down\"}", false, IQXPrompt::Warning,
         L"[0100] DB down\nUpdate version can not be checked!!"},
        {"<html>busy</html>", false, IQXPrompt::Info, nullptr},
        {"{\"msg\":[1]}", false, IQXPrompt::Warning, L"[] \nUpdate version can not be checked!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The fixture already ran SetUp for the first case. Calling it again per case gives each
        // one a new checker and client.
        SetUp();
        m_prompt.Clear();
        // No case sets answerYes, so no answer is queued and the update question ends without a
        // second request.
        if (c.answerYes)
            m_prompt.QueueAnswer(true);
        SetRoutes({Answer("appverchk", c.body)});
        ASSERT_GE(m_checker->StartVersionCheck(), 0);
        ASSERT_TRUE(Settle(1));
        if (c.message) {
            ASSERT_EQ(1u, m_prompt.Messages().size());
            EXPECT_EQ(c.kind, m_prompt.Messages()[0].kind);
            EXPECT_EQ(QXString(c.message), m_prompt.Messages()[0].text);
        } else {
            EXPECT_TRUE(m_prompt.Messages().empty());
        }
        // Exactly one request, nothing after it (a "No" sends nothing further either).
        EXPECT_EQ(1u, m_client->GetItemCount());
        Json::Value log = s_server->Requests();
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ("/appversion", log[0]["path"].asString());
        EXPECT_EQ("appverchk", Field(log[0], "cmd"));
        EXPECT_EQ(kVersionInput, Field(log[0], "input"));
        // Only "cmd" and "input" are sent.
        EXPECT_EQ(2u, log[0]["form"].size());
    }
}

// No routes are needed: an empty address fails before any connection (-999), and a port that
// refuses connections gives -994. Each code is shown in brackets before its transport message.
TEST_F(QXUpdateCheckerTest, TransportFailuresAreShown) {
    std::string refused = "http://127.0.0.1:" + std::to_string(QXHttpTestServer::RefusingPort());
    struct Case {
        QXString api;
        const wchar_t* message;
    } cases[] = {
        {QXString(L""), L"[-999] URL Not Found!\nUpdate version can not be checked!!"},
        {QXString::FromUTF8(refused),
         L"[-994] Response Data Error!\nUpdate version can not be checked!!"},
    };
    for (const Case& c : cases) {
        m_prompt.Clear();
        // The same address serves as both API and file base for the case.
        Make(c.api, c.api);
        ASSERT_GE(m_checker->StartVersionCheck(), 0);
        ASSERT_TRUE(Settle(1));
        EXPECT_EQ(std::vector<QXString>{c.message}, Texts());
    }
}

// The location names a path under "/var/www/html". The checker strips that root, requests the rest
// from the file base with the space encoded ("/sub/dir/setup%201.run"), and saves the file in the
// temp folder under its last name, "setup 1.run".
TEST_F(QXUpdateCheckerTest, UpdateDownloadsIntoTempAndStartsAfterConfirmation) {
    const std::string bytes = QXPatternBytes(kInstallerSize);
    const std::string sha = QXSha256::HexOf(bytes.data(), bytes.size());
    const std::string path = m_tempDir + "/setup 1.run";
    // `last` is the third message, if any. `closes` says whether InstallerStarted must be the
    // final stage, which happens only when the launch is confirmed and succeeds.
    struct Case {
        bool confirm;
        IQXInstallerLauncher::Result result;
        const wchar_t* last; // the last message, after the confirmation question
        bool closes;
    } cases[] = {
        {true, IQXInstallerLauncher::Started, nullptr, true},
        {true, IQXInstallerLauncher::RunByUser,
         L"Please run the installation file with administrator rights:\n", false},
        {true, IQXInstallerLauncher::Failed,
         L"Installation file execution failed. Please update again!!", false},
        {false, IQXInstallerLauncher::Started, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.confirm ? (int)c.result : -1);
        SetUp();
        m_prompt.Clear();
        m_launcher.paths.clear();
        m_launcher.result = c.result;
        m_stages.clear();
        Json::Value file;
        file["path"] = "/sub/dir/setup%201.run";
        file["body_size"] = static_cast<int>(kInstallerSize);
        // Upper-case hex from the server is fine.
        std::string upper = sha;
        for (char& ch : upper)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        SetRoutes({Answer("appverchk", "{\"msgcode\":\"0001\",\"msg\":\"\"}"),
                   Answer("appfileurl", Location("/var/www/html/sub/dir/setup 1.run", upper)),
                   file});
        // The first answer accepts the update question, the second answers "run the installation
        // file now?".
        m_prompt.QueueAnswer(true);
        m_prompt.QueueAnswer(c.confirm);
        ASSERT_GE(m_checker->StartVersionCheck(), 0);
        ASSERT_TRUE(Settle(3));

        EXPECT_EQ(bytes, ReadFile(path));
        // The download goes to a ".part" side file, which must no longer exist once the installer
        // is in place.
        EXPECT_FALSE(fs::exists(path + ".part"));
        QXString shown = QXString::FromUTF8(path);
        std::vector<QXString> texts = Texts();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(QXString(L"An updated version exists. Do you want to update?"), texts[0]);
        EXPECT_EQ(QXFormat(L"Do you want to run the installation file now?\n%s", shown), texts[1]);
        if (c.last) {
            ASSERT_EQ(3u, texts.size());
            QXString expected = c.last;
            // RunByUser's message ends with the installer path so the user can run it.
            if (c.result == IQXInstallerLauncher::RunByUser)
                expected += shown;
            EXPECT_EQ(expected, texts[2]);
        } else {
            EXPECT_EQ(2u, texts.size());
        }
        // The launcher is called with the saved path only when the run is confirmed.
        EXPECT_EQ(c.confirm ? std::vector<QXString>{shown} : std::vector<QXString>{},
                  m_launcher.paths);

        // The stages must run: DownloadStarted, then DownloadProgress with strictly rising
        // percents ending at 100, then DownloadFinished.
        ASSERT_GE(m_stages.size(), 3u);
        EXPECT_EQ(CQXUpdateChecker::DownloadStarted, m_stages.front().first);
        int last = -1;
        size_t i = 1;
        for (; i < m_stages.size() && m_stages[i].first == CQXUpdateChecker::DownloadProgress;
             ++i) {
            EXPECT_GT(m_stages[i].second, last);
            last = m_stages[i].second;
        }
        EXPECT_EQ(100, last);
        ASSERT_LT(i, m_stages.size());
        EXPECT_EQ(CQXUpdateChecker::DownloadFinished, m_stages[i].first);
        EXPECT_EQ(c.closes, m_stages.back().first == CQXUpdateChecker::InstallerStarted);

        Json::Value log = s_server->Requests();
        // Version check, location query and the GET of the file, in that order.
        ASSERT_EQ(3u, log.size());
        EXPECT_EQ("appfileurl", Field(log[1], "cmd"));
        EXPECT_EQ(kLocationInput, Field(log[1], "input"));
        EXPECT_EQ("GET", log[2]["method"].asString());
        EXPECT_EQ("/sub/dir/setup%201.run", log[2]["path"].asString());
    }
}

// Every case ends with a Warning as the second message and no launch. Location answers the checker
// rejects (no server root, nothing after it, no output, or a msgcode other than "0000") stop after
// two requests. A bad checksum, a 404 and an empty 200 body each stop after the download, the
// third request.
TEST_F(QXUpdateCheckerTest, NothingRunsWithoutAGoodFile) {
    const std::string bytes = QXPatternBytes(kInstallerSize);
    const std::string sha = QXSha256::HexOf(bytes.data(), bytes.size());
    Json::Value file;
    file["path"] = "/setup.run";
    file["body_size"] = static_cast<int>(kInstallerSize);
    Json::Value empty;
    empty["path"] = "/setup.run";
    empty["body"] = "";
    std::string wrongSha(64, '0');
    struct Case {
        const char* name;
        std::string location;
        Json::Value file;
        size_t requests;
        std::wstring message;
    } cases[] = {
        {"no server root", Location("http://files/setup.run"), file, 2,
         L"The file path is not valid!!"},
        {"nothing after the root", Location("/var/www/html/"), file, 2,
         L"The file path is not valid!!"},
        {"no output", "{\"msgcode\":\"0000\",\"msg\":\"\"}", file, 2,
         L"The file path is not valid!!"},
        {"location refused", "{\"msgcode\":\"0200\",\"msg\":\"no file\"}", file, 2,
         L"[0200] no file\nNew SetupFile URL Not Found!!"},
        {"checksum mismatch", Location("/var/www/html/setup.run", wrongSha), file, 3,
         L"The downloaded installation file does not match its checksum and was deleted. Please "
         L"update again!!"},
        {"file missing", Location("/var/www/html/nothere.run"), file, 3,
         L"[HTTP 404] The installation file could not be downloaded!!"},
        {"empty file", Location("/var/www/html/setup.run"), empty, 3,
         L"[HTTP 200] The installation file could not be downloaded!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A stale installer of the same name must never be the one that runs.
        fs::create_directories(m_tempDir);
        // This stale file has the name the download would use, so a case that launched it would
        // wrongly pass the file checks.
        std::ofstream(m_tempDir + "/setup.run") << "stale";
        m_prompt.Clear();
        m_launcher.paths.clear();
        SetRoutes({Answer("appverchk", "{\"msgcode\":\"0001\",\"msg\":\"\"}"),
                   Answer("appfileurl", c.location), c.file});
        m_prompt.QueueAnswer(true);
        m_prompt.QueueAnswer(true);
        ASSERT_GE(m_checker->StartVersionCheck(), 0);
        // `requests` doubles as the number of final reports to wait for.
        ASSERT_TRUE(Settle(static_cast<int>(c.requests)));
        std::vector<QXString> texts = Texts();
        ASSERT_EQ(2u, texts.size());
        EXPECT_EQ(QXString(c.message), texts[1]);
        EXPECT_EQ(IQXPrompt::Warning, m_prompt.Messages()[1].kind);
        EXPECT_TRUE(m_launcher.paths.empty());
        EXPECT_EQ(c.requests, s_server->Requests().size());
        EXPECT_EQ(c.requests, m_client->GetItemCount());
        if (std::string(c.name) == "checksum mismatch") {
            // After a checksum mismatch the downloaded file is deleted, and the stale one with it,
            // since both have the same name.
            EXPECT_FALSE(fs::exists(m_tempDir + "/setup.run"));
        }
    }
}

// The [UPDATE] section supplies the API and file addresses and [WEB] the manual address. A key
// absent from the file, like the blog address, loads as empty. The environment instance is dropped
// before Load and again at the end, next to removing the file.
TEST_F(QXUpdateCheckerTest, AddressesComeFromNetIni) {
    std::string user = QXTestHome::DataDir() + "/user";
    fs::create_directories(user);
    std::ofstream(user + "/net.ini")
        << "[UPDATE]\r\nAPI_URL=http://127.0.0.1:7530\r\nFILE_URL=http://"
           "127.0.0.1:8080\r\n[WEB]\r\nMANUAL_URL=http://127.0.0.1/m\r\n";
    CEnvMng::DeleteInstance();
    QXNetConfig config = QXNetConfig::Load();
    EXPECT_EQ(QXString(L"http://127.0.0.1:7530"), config.apiURL);
    EXPECT_EQ(QXString(L"http://127.0.0.1:8080"), config.fileURL);
    EXPECT_EQ(QXString(L"http://127.0.0.1/m"), config.manualURL);
    EXPECT_EQ(QXString(L""), config.blogURL);
    QXHttpClient client;
    // A null poster and a null stage callback are accepted here because no request is started.
    CQXUpdateChecker checker(&client, &m_prompt, &m_launcher, nullptr, nullptr);
    checker.RegisterBaseURLs(config);
    EXPECT_EQ(QXString(L"http://127.0.0.1:7530"), client.GetBaseURL(1));
    EXPECT_EQ(QXString(L"http://127.0.0.1:8080"), client.GetBaseURL(3));
    CEnvMng::DeleteInstance();
    fs::remove(user + "/net.ini");
}

// PATH points only at a new temp folder, so pkexec is not found and Launch returns RunByUser
// without running anything.
TEST(QXElevatedLauncher, WithoutPkexecTheUserRunsTheFile) {
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    std::string bin = QXTestHome::MakeTempDir("bin");
    setenv("PATH", bin.c_str(), 1);
    CQXElevatedLauncher launcher;
    EXPECT_EQ(IQXInstallerLauncher::RunByUser, launcher.Launch(L"/nonexistent/setup.run"));
    // Found only when it is an executable file on the PATH (never started here).
    std::ofstream(bin + "/pkexec") << "#!/bin/sh\n";
    // A file that is not executable is not found.
    EXPECT_EQ(QXString(L""), CQXElevatedLauncher::FindOnPath("pkexec"));
    fs::permissions(bin + "/pkexec", fs::perms::owner_all);
    // Once it is executable, FindOnPath returns its full path.
    EXPECT_EQ(QXString::FromUTF8(bin + "/pkexec"), CQXElevatedLauncher::FindOnPath("pkexec"));
    setenv("PATH", saved.c_str(), 1);
}

} // namespace

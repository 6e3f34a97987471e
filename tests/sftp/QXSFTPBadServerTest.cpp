// Against a server that lies about links and lists names no file can have, and one
// slow to answer.

#include "QXRawName.h"
#include "QXSFTPTestSupport.h"
#include "QXTestBadSftp.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class SFTPBadServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = LocalTempDir();
        ASSERT_TRUE(m_server.Start(m_root, Faults())) << m_server.Error();
        m_id = NewSessionID();
        ASSERT_TRUE(Client()->Connect(m_id, L"127.0.0.1", m_server.Port(), &m_events));
        // Its key is new for every run: accepted once.
        ASSERT_TRUE(m_events.WaitFor([](const std::vector<RecordedEvent>& ev) {
            return !ev.empty() && ev.back().command == QXSFTP_CMD_HOSTKEY;
        }));
        Client()->AnswerHostKey(m_id, QXSFTP_HOSTKEY_CONNECT_ONCE);
        Client()->Login(m_id, Q(QXTestBadSftp::kUser), Q(QXTestBadSftp::kPassword));
        ASSERT_EQ(WaitConnectionEvent(m_events, 1), 0);
        m_events.Clear();
    }
    void TearDown() override {
        Client()->Disconnect(m_id);
        m_server.Stop();
    }
    virtual std::vector<std::string> Faults() { return {"--lie-links", "--hostile-names"}; }
    // The item's Process events after its End has come.
    std::vector<RecordedEvent> Process(const QXString& id) {
        std::vector<RecordedEvent> ev = m_events.WaitItem(S(id));
        std::vector<RecordedEvent> out;
        for (const RecordedEvent& e : ev)
            if (e.workEvent == 1)
                out.push_back(e);
        return out;
    }

    QXTestBadSftp m_server;
    std::string m_root;
    QXString m_id;
    RecordingDelegate m_events;
};

TEST_F(SFTPBadServerTest, RecursiveDeleteTouchesNothingOutside) {
    fs::create_directories(m_root + "/outside");
    WriteFileText(m_root + "/outside/precious", "p");
    WriteFileText(m_root + "/victim", "v");
    fs::create_directories(m_root + "/tree/sub");
    WriteFileText(m_root + "/tree/sub/f", "f");
    fs::create_directory_symlink("../outside", m_root + "/tree/tofolder");
    fs::create_symlink("../../outside/precious", m_root + "/tree/sub/tofile");
    fs::create_directory_symlink("outside", m_root + "/alias");

    // The server calls every link a folder; each is removed as a link all the same.
    std::vector<RecordedEvent> p = Process(Client()->DeleteDir(m_id, L"/alias"));
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().status, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/alias")));

    p = Process(Client()->DeleteDir(m_id, L"/tree"));
    ASSERT_FALSE(p.empty());
    // The names that exist nowhere stay "listed", so the folder cannot go: failure.
    EXPECT_NE(p.back().json.find("/tree Delete Remote Dir Failed!"), std::string::npos);
    EXPECT_EQ(ReadFileText(m_root + "/outside/precious"), "p");
    EXPECT_EQ(ReadFileText(m_root + "/victim"), "v");
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/tree/tofolder")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/tree/sub/tofile")));
    EXPECT_FALSE(fs::exists(m_root + "/tree/sub/f"));
}

TEST_F(SFTPBadServerTest, ListingsSkipWhatCannotBeAFileAndEndOnLoops) {
    fs::create_directories(m_root + "/dir/inner");
    WriteFileText(m_root + "/dir/inner/f", "12345");
    fs::create_directory_symlink(".", m_root + "/dir/inner/self");
    fs::create_directory_symlink("..", m_root + "/dir/inner/up");

    QXString id = Client()->ReadDir(m_id, L"/dir", true, false);
    std::vector<RecordedEvent> p = Process(id);
    ASSERT_FALSE(p.empty());
    // The 1500-byte name is skipped with a warning per folder; the listing stands.
    for (size_t i = 0; i + 1 < p.size(); ++i)
        EXPECT_NE(p[i].json.find("An entry name too long to list was skipped"), std::string::npos);
    const RecordedEvent& last = p.back();
    EXPECT_EQ(last.status, 0);
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(last.json.c_str());
    ASSERT_FALSE(doc.HasParseError());
    std::vector<std::string> names;
    for (const auto& m : doc["info"]["member"].GetArray())
        names.push_back(m["name"].GetString());
    EXPECT_EQ(names, std::vector<std::string>{"inner"}); // no "../victim", no "a/b"
    const rapidjson::Value& inner = doc["info"]["member"][0];
    ASSERT_TRUE(inner.HasMember("member"));
    for (const auto& m : inner["member"].GetArray())
        EXPECT_FALSE(m.HasMember("member")) << m["name"].GetString(); // self and up not entered
    EXPECT_EQ(doc["info"]["filecnt"].GetUint64(), 1u);
}

} // namespace

// ---- a server slow to answer the stat of a part file ----

class SFTPSlowPartStatTest : public SFTPBadServerTest {
protected:
    std::vector<std::string> Faults() override {
        m_marker = LocalTempDir() + "/stat-came";
        return {"--hold-part-stats", m_marker};
    }
    std::string m_marker;
};

// A cancel that comes while the upload looks for a part to resume, answered before the
// item is given up on, still ends the item with the cancel said.
TEST_F(SFTPSlowPartStatTest, CancelWhileLookingForAPartSaysCanceled) {
    const std::string local = LocalTempDir() + "/up";
    // Large enough to be worth continuing: the upload looks for a part.
    WriteRandomFile(local, 1024 * 1024, 5);
    QXString id = Client()->Upload(m_id, Q(local), L"/up");
    ASSERT_FALSE(id.IsEmpty());
    ASSERT_TRUE(Eventually([&] { return fs::exists(m_marker); })) << "no stat came";
    ASSERT_TRUE(Client()->Cancel(m_id, id));
    WriteFileText(m_marker + ".go", "");
    std::vector<RecordedEvent> ev = m_events.WaitItem(S(id), std::chrono::seconds(10));
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[ev.size() - 2].json, WorkEvent(3, "-4", "SFTP Canceled by user!!", S(id), 1, 1));
    EXPECT_EQ(ev.back().json, WorkEvent(3, "0", "", S(id), 1, 2));
    EXPECT_FALSE(fs::exists(m_root + "/up"));
}

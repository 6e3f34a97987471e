// An interrupted transfer continues from the part it left (its temporary remote file
// or local side file) when that part still matches the source, and starts again from
// 0 when it does not. Bytes are counted from the progress events: each run's first
// progress says where it began.

#include "QXSFTPTestSupport.h"
#include "QXSFTPTransfer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr size_t kFileSize = 96 * 1024 * 1024;
constexpr uint64_t kCutAfter = 12 * 1024 * 1024;
// A run that starts at 0 reports its first progress within the first window.
constexpr uint64_t kRestartFirstProgress = 4 * 1024 * 1024;

enum class Cut { kCancel, kConnectionKilled };

// Overwrites one byte of a file at `offset`.
void FlipByte(const std::string& path, uint64_t offset) {
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
    int c = fgetc(f);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
    fputc(c ^ 0x5a, f);
    fclose(f);
}

class SFTPResumeTest : public SFTPTest {
protected:
    // The count of each progress event of the item, in order.
    std::vector<uint64_t> Progress(const std::vector<RecordedEvent>& ev, const char* key) {
        std::vector<uint64_t> out;
        for (const RecordedEvent& e : ev) {
            Json::Value doc = ParseJson(e.json);
            if (doc.isObject() && doc["info"].isMember(key))
                out.push_back(std::stoull(doc["info"][key].asString()));
        }
        return out;
    }
    // Starts `id` and cuts it once it has moved `kCutAfter` bytes; the item fails.
    void CutAfterSomeBytes(const QXString& id, const char* key, Cut cut) {
        std::string sid = S(id);
        ASSERT_TRUE(m_events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
            for (const RecordedEvent& e : ev)
                if (e.itemID == sid) {
                    Json::Value doc = ParseJson(e.json);
                    if (doc.isObject() && doc["info"].isMember(key) &&
                        std::stoull(doc["info"][key].asString()) >= kCutAfter)
                        return true;
                }
            return false;
        }));
        if (cut == Cut::kCancel)
            ASSERT_TRUE(Client()->Cancel(m_id, id));
        else
            ASSERT_GT(Server().SignalConnections(SIGKILL), 0);
        std::vector<RecordedEvent> ev = m_events.WaitItem(sid);
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back().status, 1);
        if (cut == Cut::kConnectionKilled) { // a fresh connection for the next run
            Client()->Disconnect(m_id);
            m_id = NewSessionID();
            m_events.Clear();
            ASSERT_TRUE(ConnectAndLogin(m_id, m_events));
        }
    }
    // Runs a transfer to its success; where its first progress began and its last.
    std::pair<uint64_t, uint64_t> RunToEnd(const QXString& id, int cmd, const char* key) {
        std::vector<uint64_t> p = Progress(Run(id, cmd, true), key);
        EXPECT_FALSE(p.empty());
        return p.empty() ? std::make_pair(uint64_t{0}, uint64_t{0})
                         : std::make_pair(p.front(), p.back());
    }
};

TEST_F(SFTPResumeTest, AnInterruptedTransferContinuesItsPartWhenItStillMatches) {
    for (bool upload : {true, false}) {
        for (Cut cut : {Cut::kCancel, Cut::kConnectionKilled}) {
            for (bool changed : {false, true}) {
                SCOPED_TRACE(std::string(upload ? "upload, " : "download, ") +
                             (cut == Cut::kCancel ? "cancel" : "connection killed") +
                             (changed ? ", source changed" : ""));
                std::string local = m_local + (upload ? "/up.bin" : "/down.bin");
                std::string remote = m_remote + (upload ? "/up.bin" : "/down.bin");
                // The temporary remote file of an upload, the side file of a download.
                std::string part = upload ? S(QXSFTPTransfer::UploadTempPath(Q(remote)))
                                          : QXSFTPTransfer::DownloadSidePath(local);
                std::string source = upload ? local : remote;
                const char* key = upload ? "send" : "recv";
                auto start = [&]() {
                    return upload ? Client()->Upload(m_id, Q(local), Q(remote))
                                  : Client()->Download(m_id, Q(local), Q(remote));
                };
                WriteRandomFile(source, kFileSize, 70 + (changed ? 1 : 0));
                Server().ChownToUser(m_remote);
                CutAfterSomeBytes(start(), key, cut);
                uint64_t have = FileSize(part);
                ASSERT_GT(have, kRestartFirstProgress);
                ASSERT_LT(have, kFileSize);
                // A changed byte inside the compared end of the part: it cannot be
                // continued.
                if (changed)
                    FlipByte(source, have - 100);
                auto [first, last] = RunToEnd(start(), upload ? 3 : 4, key);
                if (changed)
                    EXPECT_LE(first, kRestartFirstProgress);
                else
                    EXPECT_GT(first, have); // what was there is not sent again
                EXPECT_EQ(last, kFileSize);
                EXPECT_EQ(HashFile(local), HashFile(remote));
                EXPECT_EQ(FileSize(part), 0u); // gone
            }
        }
    }
}

} // namespace

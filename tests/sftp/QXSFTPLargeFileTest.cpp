// A file just over 4 GiB goes up and comes back byte-identical, with 64-bit counters.

#include "QXSFTPTestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// 4 GiB plus 1234567 is 4296201863 bytes, past 2^32, so a size or offset held in 32 bits would
// wrap and the totals compared below would differ.
constexpr uint64_t kSize = (4ULL << 30) + 1234567; // just over 4 GiB

// A sparse file with a few marks, so that an offset error changes the content.
bool MakeSparseFile(const std::string& path) {
    // O_TRUNC empties any file left by an earlier run before it is resized.
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    // ftruncate sets the length without writing data, so the file takes little disk space and its
    // unwritten ranges read back as zeros.
    bool ok = ftruncate(fd, static_cast<off_t>(kSize)) == 0;
    // The offsets are the start, 1 MiB, 3 bytes before 4 GiB (so those 8 bytes cross the 4 GiB
    // line), 4 GiB itself (it overwrites the last 5 bytes of the previous mark) and the last 8
    // bytes of the file.
    const uint64_t marks[] = {0, 1ULL << 20, (4ULL << 30) - 3, 4ULL << 30, kSize - 8};
    for (uint64_t at : marks) {
        // Each mark carries the offset's last decimal digit and two of its bytes; at 4 GiB,
        // 4294967296 % 10 is 6 and both bytes truncate to 0, giving "mark6", two zero bytes and
        // "!".
        char text[8] = {'m', 'a', 'r', 'k', char('0' + at % 10), char(at >> 24), char(at), '!'};
        // Once ok is false, && skips the remaining writes, but close still runs.
        ok = ok && pwrite(fd, text, sizeof(text), static_cast<off_t>(at)) == sizeof(text);
    }
    close(fd);
    return ok;
}

// Returns "total/<key>" from the last event with this status that parses, or "" when none does.
std::string LastInfo(const std::vector<RecordedEvent>& ev, int status, const char* key) {
    std::string out;
    for (const RecordedEvent& e : ev) {
        if (e.status != status)
            continue;
        Json::Value v;
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        std::string err;
        if (r->parse(e.json.data(), e.json.data() + e.json.size(), &v, &err))
            out = v["info"]["total"].asString() + "/" + v["info"][key].asString();
    }
    return out;
}

int SecondsSince(std::chrono::steady_clock::time_point t) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t);
    // Adding 1 rounds up, so a transfer under a second still gets a budget of 12 progress events
    // instead of 2.
    return static_cast<int>(s.count()) + 1;
}

TEST(SFTPLargeFileTest, FileOverFourGiBRoundTrips) {
    ASSERT_TRUE(Server().IsRunning());
    RecordingDelegate events;
    QXString id = NewSessionID();
    ASSERT_TRUE(ConnectAndLogin(id, events));
    // From here each item keeps only its latest progress event, while ProgressCount still counts
    // every progress event sent.
    events.KeepLastProgressOnly();
    QXSFTPClient* client = QXSFTPClient::GetInstance();
    std::string remoteDir = Server().MakeUserFolder("large");
    std::string local = LocalTempDir() + "/big.bin";
    ASSERT_TRUE(MakeSparseFile(local));
    std::string remote = remoteDir + "/big.bin";

    auto started = std::chrono::steady_clock::now();
    QXString item = client->Upload(id, Q(local), Q(remote));
    std::vector<RecordedEvent> ev = events.WaitItem(S(item), std::chrono::minutes(10));
    ASSERT_FALSE(ev.empty());
    // Progress goes out at most ten times a second (plus the last one), not once per
    // write call.
    EXPECT_LE(events.ProgressCount(), 2 + 10 * SecondsSince(started));
    EXPECT_EQ(ev.back().status, 0);
    std::string full = std::to_string(kSize);
    // The kept progress must report total and sent both as 4296201863.
    EXPECT_EQ(LastInfo(ev, 5, "send"), full + "/" + full);
    EXPECT_EQ(FileSize(remote), kSize);

    std::string back = local + ".back";
    // Clear also resets the progress count, so the download's budget counts only its own events.
    events.Clear();
    started = std::chrono::steady_clock::now();
    item = client->Download(id, Q(back), Q(remote));
    ev = events.WaitItem(S(item), std::chrono::minutes(10));
    ASSERT_FALSE(ev.empty());
    EXPECT_LE(events.ProgressCount(), 2 + 10 * SecondsSince(started));
    EXPECT_EQ(ev.back().status, 0);
    EXPECT_EQ(LastInfo(ev, 6, "recv"), full + "/" + full);

    // HashFile puts the byte count in its result, so a short copy differs even where its contents
    // match.
    std::string expected = HashFile(local);
    EXPECT_EQ(HashFile(remote), expected);
    EXPECT_EQ(HashFile(back), expected);
    client->Disconnect(id);
    unlink(remote.c_str());
    unlink(back.c_str());
    unlink(local.c_str());
}

} // namespace

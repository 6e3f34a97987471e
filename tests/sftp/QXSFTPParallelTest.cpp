// Browsing while transfers run, and the extra connections that carry the transfers.

#include "QXSFTPTestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include <fcntl.h>
#include <unistd.h>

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
    bool HasEnded(const QXString& id) const {
        for (const RecordedEvent& e : m_events.ForItem(S(id)))
            if (e.workEvent == QXSFTP_EVT_END)
                return true;
        return false;
    }
};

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
    printf("%d listings while 4 downloads ran%s: start p50 %.1f ms, p90 %.1f ms; "
           "answer p50 %.1f ms, p90 %.1f ms (max %.1f ms)\n",
           kRequests, allRunning ? "" : " (one download ended early)", Percentile(started, 0.5),
           Percentile(started, 0.9), Percentile(answered, 0.5), Percentile(answered, 0.9),
           Percentile(answered, 1.0));
    for (const QXString& id : downloads)
        Client()->Cancel(m_id, id);
    for (const QXString& id : downloads)
        m_events.WaitItem(S(id));
}

} // namespace

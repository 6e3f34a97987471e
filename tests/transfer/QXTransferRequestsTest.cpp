// The request expansion on its own, without a window or a server: upload requests
// walk local trees off the calling thread and queue in the order they came;
// crafted remote listings fill the queue below the folder chosen at request time.
#include "QXTransferRequests.h"
#include "QXUpDownMngr.h"

#include <QCoreApplication>
#include <QString>
#include <QTest>
#include <QThreadPool>

#include "QXAppTestEnv.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Records every call instead of acting on it, so the tests can check what the requests asked the
// window for and in which order. Each text is kept as UTF-8 so it compares directly with
// std::string paths built from fs::path.
class RecordingHost : public IQXTransferHost {
public:
    // Only the folder's path is kept and the DirsMade callback is dropped. This lets the first
    // test compare host.dirs against exactly {"/r/tree/empty"}, the one folder that no queued file
    // would create.
    bool MakeRemoteDirs(const QXString& dir, DirsMade) override {
        dirs.push_back(dir.ToStdUTF8());
        return true; // never answered: made in the background
    }
    // Tell and Warn both land in the same list, so a test checks the messages' text and count
    // without telling their kind apart. The linked-folder notice in the first test is checked this
    // way.
    void Tell(const QXString& text) override { boxes.push_back(text.ToStdUTF8()); }
    void Warn(const QXString& text) override { boxes.push_back(text.ToStdUTF8()); }
    // One pair per request, in the order the requests reach the queue. The first test expects
    // three pairs for three requests, although the folder upload alone adds three items, so each
    // request reports once however many items it brings.
    void OnRequestQueued(bool upload, bool foreground) override {
        queued.emplace_back(upload, foreground);
    }
    void OnBatchEnded(bool, bool) override {}

    std::vector<std::string> dirs;
    std::vector<std::string> boxes;
    std::vector<std::pair<bool, bool>> queued; // (upload, foreground)
};

// Each test gets its own temporary folder, an empty queue and a fresh host. The queue and the host
// outlive any QXTransferRequests a test makes, because they are members of the fixture.
class TransferRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing X's in place, so after the call the buffer holds the name
        // of the folder it created. The ASSERT stops the test before it can use an unset dir.
        std::string pattern = (fs::temp_directory_path() / "qxsftp-req-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Waits for walks still running on the global pool before the folder is deleted, so a walk
        // never reads a tree while it is being removed. The second test leaves such a walk running
        // on purpose.
        QThreadPool::globalInstance()->waitForDone(10000);
        std::error_code ec;
        // The error_code overload makes removal failures quiet instead of throwing out of
        // TearDown.
        fs::remove_all(dir, ec);
    }

    // {"list":[{"isfile":..,"path":..,"name":..}, ...],"frontqueue":..}
    static std::string Request(const std::vector<std::pair<fs::path, bool>>& entries, bool front) {
        // Builds the request text by plain concatenation. For example, Request({{"/srv/f.bin",
        // true}}, true) gives
        // {"list":[{"isfile":1,"path":"/srv/f.bin","name":"f.bin"}],"frontqueue":true}, with the
        // name taken from the path's last part.
        std::string json = R"({"list":[)";
        for (size_t i = 0; i < entries.size(); ++i) {
            // A comma goes before every entry but the first, so the list stays valid JSON for any
            // count, including zero entries.
            if (i)
                json += ',';
            json += R"({"isfile":)" + std::string(entries[i].second ? "1" : "0") + R"(,"path":")" +
                    entries[i].first.string() + R"(","name":")" +
                    entries[i].first.filename().string() + R"("})";
        }
        return json + R"(],"frontqueue":)" + (front ? "true" : "false") + "}";
    }

    // The remote or the local path of each queued item, in queue order, so whole orders can be
    // compared in one EXPECT.
    std::vector<std::string> Queued(bool remote) const {
        std::vector<std::string> paths;
        for (size_t i = 0; i < queue.GetQueueSize(); ++i) {
            const QXUpDownItem* item = queue.GetItemAt(i);
            paths.push_back((remote ? item->remotePath : item->localPath).ToStdUTF8());
        }
        return paths;
    }

    fs::path dir;
    QXUpDownMngr queue;
    RecordingHost host;
};

TEST_F(TransferRequestsTest, FolderUploadsWalkOffTheCallerAndRequestsKeepTheirOrder) {
    // a.txt, tree and z.txt are the folder request; inside tree, "empty" has no files, and "lnk"
    // is a linked folder that leads out of src to o.txt.
    fs::path src = dir / "src";
    qxtest::WriteFile(src / "a.txt", "a");
    qxtest::WriteFile(src / "tree" / "sub" / "y.txt", "y");
    fs::create_directories(src / "tree" / "empty");
    qxtest::WriteFile(dir / "outside" / "o.txt", "o");
    fs::create_directory_symlink(dir / "outside", src / "tree" / "lnk");
    qxtest::WriteFile(src / "z.txt", "z");
    qxtest::WriteFile(src / "b.txt", "b");

    QXTransferRequests requests(queue, &host);
    std::string folderUpload =
        Request({{src / "a.txt", true}, {src / "tree", false}, {src / "z.txt", true}}, true);
    // The folder entry is what makes this request walk a local tree away from the calling thread;
    // the two file entries around it must keep their places in the queue.
    requests.ExpandUploadRequest(folderUpload.c_str(), L"/r");
    // The walk runs elsewhere: nothing is queued until its result is handed back.
    EXPECT_TRUE(requests.IsBusy());
    EXPECT_EQ(queue.GetQueueSize(), 0u);
    // Requests made meanwhile wait for it, whatever their kind.
    std::string download = Request({{"/srv/f.bin", true}}, true);
    // A download request made while the walk runs; its local target is dir/"dl", which does not
    // exist yet.
    requests.ExpandDownloadRequest(download.c_str(), QXString::FromUTF8((dir / "dl").string()));
    // Not front-queued, so its pair in host.queued is (true, false), which tells it apart from the
    // first upload.
    std::string fileUpload = Request({{src / "b.txt", true}}, false);
    requests.ExpandUploadRequest(fileUpload.c_str(), L"/r");
    EXPECT_EQ(queue.GetQueueSize(), 0u);
    EXPECT_TRUE(host.queued.empty());

    // qWaitFor keeps the event loop running, which is what delivers the walk's result back to this
    // thread. Waiting on host.queued rather than on the queue size also proves that all three
    // requests reported.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return host.queued.size() == 3; }, 10000));
    EXPECT_FALSE(requests.IsBusy());
    // The pairs come in the order the requests were made: folder upload, download, file upload.
    // None of them overtook the walk.
    EXPECT_EQ(host.queued,
              (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}, {true, false}}));
    // The folder contributes only y.txt; its empty folder went to MakeRemoteDirs and its link to a
    // message. The items keep the listed order a.txt, tree, z.txt, and the two later requests
    // follow.
    EXPECT_EQ(Queued(true), (std::vector<std::string>{"/r/a.txt", "/r/tree/sub/y.txt", "/r/z.txt",
                                                      "/srv/f.bin", "/r/b.txt"}));
    // targetDir is the remote folder that holds the item, the parent of its remotePath
    // "/r/tree/sub/y.txt".
    EXPECT_EQ(queue.GetItemAt(1)->targetDir, L"/r/tree/sub");
    // A downloaded file lands in the local folder given with the request, under its own name.
    EXPECT_EQ(queue.GetItemAt(3)->localPath.ToStdUTF8(), (dir / "dl" / "f.bin").string());
    EXPECT_EQ(host.dirs, std::vector<std::string>{"/r/tree/empty"});
    ASSERT_EQ(host.boxes.size(), 1u);
    // The message names the linked folder by its local path, below a fixed heading.
    EXPECT_EQ(host.boxes[0],
              "Linked folders were not uploaded:\n" + (src / "tree" / "lnk").string());
}

TEST_F(TransferRequestsTest, AWalkThatOutlivesItsRequestsQueuesNothing) {
    // 200 files spread over ten folders (i % 10) give the walk enough work that the delete below
    // happens while it still runs.
    for (int i = 0; i < 200; ++i)
        qxtest::WriteFile(dir / "big" / std::to_string(i % 10) / std::to_string(i), "x");
    auto* requests = new QXTransferRequests(queue, &host);
    std::string upload = Request({{dir / "big", false}}, true);
    requests->ExpandUploadRequest(upload.c_str(), L"/r");
    delete requests; // the window closed while the walk runs
    // Once the pool has no task left, processEvents delivers any result the walk posted before it
    // ended. The checks below would therefore see anything it could still have queued.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(queue.GetQueueSize(), 0u);
    EXPECT_TRUE(host.queued.empty());
    EXPECT_TRUE(host.dirs.empty());
}

TEST_F(TransferRequestsTest, ListingsQueueBelowTheChosenFolderAndTheLastOneReadiesTheRequest) {
    QXTransferRequests requests(queue, &host);
    const fs::path dl = dir / "dl";
    // Two listings are awaited for one request; each names a local target folder and the remote
    // folder it lists.
    requests.AddPendingListing(L"LIST1", QXString::FromUTF8((dl / "d1").string()), L"/srv/d1");
    requests.AddPendingListing(L"LIST2", QXString::FromUTF8((dl / "d2").string()), L"/srv/d2");
    EXPECT_EQ(requests.GetPendingListingCount(), 2u);

    rapidjson::Document listing;
    // rootpath "/elsewhere" differs from "/srv/d1", yet the expected remote paths all start with
    // "/srv/d1", so targets come from the folder given when the listing was added. The entry
    // without "type" is queued like a file, while the "link" entry of type 2 is not queued at all.
    listing.Parse(R"({"info":{"rootpath":"/elsewhere","member":[
        {"name":"f1","type":0},
        {"name":"sub","type":1,"member":[{"name":"f2","type":0},{"name":"none","type":1}]},
        {"name":"untyped"},{"name":"link","type":2}]}})");
    ASSERT_FALSE(listing.HasParseError());
    // Applying LIST1 makes local folders right away (checked below) but queues nothing until the
    // request is complete.
    requests.OnDownloadListing(L"LIST1", listing);
    // Nothing from it reaches the queue: every queued path checked later starts with /srv/d1.
    requests.OnDownloadListing(L"OTHER", listing); // not awaited: the pane's
    // A folder without files is made here: no item would make it.
    EXPECT_TRUE(fs::is_directory(dl / "d1" / "sub" / "none"));

    // Releasing LIST1 ends one of the two awaited listings; the request stays busy because LIST2
    // is still pending.
    requests.ReleasePendingListing(L"LIST1");
    EXPECT_TRUE(host.queued.empty());    // LIST2 is still awaited
    EXPECT_EQ(queue.GetQueueSize(), 0u); // nothing of the request is queued before all of it
    EXPECT_TRUE(requests.IsBusy());
    rapidjson::Document empty; // "." and ".." only: an empty folder
    empty.Parse(R"({"info":{"member":[{"name":".","type":1},{"name":"..","type":1}]}})");
    requests.OnDownloadListing(L"LIST2", empty);
    // An empty listing still makes its target folder, so the download creates an empty remote
    // folder on disk.
    EXPECT_TRUE(fs::is_directory(dl / "d2"));
    requests.ReleasePendingListing(L"LIST2");
    // The second release finds nothing pending: host.queued still holds a single pair, so a
    // repeated release neither queues the request twice nor fails.
    requests.ReleasePendingListing(L"LIST2");
    // The two listings made one request: one pair, a download, front-queued.
    EXPECT_EQ(host.queued, (std::vector<std::pair<bool, bool>>{{false, true}}));
    // Items follow the listing's order, depth first: sub's f2 comes directly after f1 and before
    // the later "untyped".
    EXPECT_EQ(Queued(true),
              (std::vector<std::string>{"/srv/d1/f1", "/srv/d1/sub/f2", "/srv/d1/untyped"}));
    EXPECT_EQ(Queued(false), (std::vector<std::string>{(dl / "d1" / "f1").string(),
                                                       (dl / "d1" / "sub" / "f2").string(),
                                                       (dl / "d1" / "untyped").string()}));
    // f2's targetDir is its local folder, since for a download the target is on this machine.
    EXPECT_EQ(queue.GetItemAt(1)->targetDir.ToStdUTF8(), (dl / "d1" / "sub").string());
    EXPECT_FALSE(requests.IsBusy());
    EXPECT_EQ(requests.GetPendingListingCount(), 0u);
    EXPECT_FALSE(requests.IsPendingListing(L"LIST1"));
    EXPECT_TRUE(host.boxes.empty());
}

} // namespace

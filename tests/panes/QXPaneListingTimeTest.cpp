// Folders of 10,000 entries in both panes: the rows come in the panes' order, and
// the time the UI thread spends from the listing to the painted list is written to
// the log (speed is measured, not asserted: the machine is shared).
#include "CLocalView.h"
#include "CRemoteView.h"
#include "QXPrompt.h"
#include "QXTestHome.h"
#include "QXWinUtilFunc.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

const int kEntries = 10000;
const int kFolders = 1000;

// The listing event of a folder "/big" as the engine writes it: folders and files
// in the server's (unsorted) order, numbered names that sort by value.
std::string BigListing() {
    std::string json = R"({"info":{"member":[)";
    for (int i = 0; i < kEntries; ++i) {
        // Spread the numbers so the server's order is not the sorted one.
        int n = (i * 7919) % kEntries;
        bool folder = n < kFolders;
        if (i)
            json += ',';
        json += folder ? R"({"type":1,"gid":1000,"uid":1000,"size":4096,"modify":1700000000,)"
                       : R"({"type":0,"gid":1000,"uid":1000,"size":)" + std::to_string(n * 13) +
                             R"(,"modify":)" + std::to_string(1700000000 + n) + ",";
        json += R"("name":")" + std::string(folder ? "dir" : "file") + std::to_string(n) +
                (folder ? "" : ".txt") + R"("})";
    }
    json += R"(],"rootpath":"/big","filecnt":9000,"subdircnt":1000,"dirsize":0},)"
            R"("cmd":2,"workevt":1,"status":0,"itemid":"ABCDEFGHIJKLMNOP","errmsg":""})";
    return json;
}

// The time the UI thread takes to run `fill` and lay out and paint the list: wall
// clock and processor time (the machine is shared, so the wall clock alone says
// little), in ms.
struct Spent {
    qint64 wall = 0;
    qint64 cpu = 0;
};
std::ostream& operator<<(std::ostream& out, const Spent& s) {
    return out << s.wall << " ms (processor " << s.cpu << " ms)";
}
template <class Fill> Spent TimeToShow(CFilePaneBase& pane, Fill fill) {
    QElapsedTimer clock;
    clock.start();
    std::clock_t cpu = std::clock();
    fill();
    QCoreApplication::sendPostedEvents();
    pane.GetList()->viewport()->repaint();
    return Spent{clock.elapsed(),
                 static_cast<qint64>((std::clock() - cpu) * 1000 / CLOCKS_PER_SEC)};
}

class ListingTimeTest : public ::testing::Test {
protected:
    void SetUp() override { QXSetPrompt(&prompt); }
    void TearDown() override { QXSetPrompt(nullptr); }
    // Folders first, each group in natural order.
    static void ExpectOrder(const CFilePaneBase& pane) {
        ASSERT_EQ(pane.RowCount(), kEntries);
        for (int row : {0, 1, kFolders - 1, kFolders, kFolders + 1, kEntries - 1}) {
            bool folder = row < kFolders;
            std::string name =
                std::string(folder ? "dir" : "file") + std::to_string(row) + (folder ? "" : ".txt");
            EXPECT_EQ(pane.Row(row)->text(0).toStdString(), name);
        }
        // The file cells made when drawn.
        EXPECT_EQ(pane.Row(kFolders)->text(2).toStdWString(),
                  CQXWinUtilFunc::FormatByteSize(pane.Row(kFolders)->Data()->size).Std());
        EXPECT_EQ(pane.Row(kFolders)->text(3).size(), 19); // "YYYY-MM-DD hh:mm:ss"
    }
    QXScriptedPrompt prompt;
};

TEST_F(ListingTimeTest, TenThousandRemoteEntries) {
    CRemoteView pane;
    pane.resize(700, 500);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    const std::string json = BigListing();
    Spent shown = TimeToShow(pane, [&]() {
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        pane.ShowListing(doc["info"]);
    });
    ExpectOrder(pane);
    EXPECT_EQ(pane.Row(kFolders)->Data()->fullPath, L"/big/file1000.txt");
    EXPECT_EQ(pane.Row(kFolders)->Data()->size, 13000u);
    EXPECT_EQ(pane.Row(kFolders)->text(3), CRemoteView::FormatEpochTime(1700001000));

    // Sorted again by size, descending: the folders stay first.
    Spent resorted = TimeToShow(pane, [&]() {
        pane.OnHeaderClicked(CFilePaneBase::ColSize);
        pane.OnHeaderClicked(CFilePaneBase::ColSize);
    });
    EXPECT_EQ(pane.Row(kFolders)->text(0).toStdString(), "file9999.txt");
    EXPECT_EQ(pane.Row(0)->Data()->kind, 0);
    // Every row selected: the selection moves with the rows.
    pane.GetList()->selectAll();
    Spent selected = TimeToShow(pane, [&]() { pane.OnHeaderClicked(CFilePaneBase::ColName); });
    EXPECT_EQ(pane.SelectedRows().size(), static_cast<size_t>(kEntries));
    EXPECT_EQ(pane.Row(kEntries - 1)->text(0).toStdString(), "file9999.txt");

    // And away again to a small folder.
    Spent left = TimeToShow(pane, [&]() {
        rapidjson::Document small;
        small.Parse(R"({"rootpath":"/","member":[{"type":1,"name":"big"}]})");
        pane.ShowListing(small);
    });
    EXPECT_EQ(pane.RowCount(), 1);
    std::cout << "remote: " << kEntries << " entries shown in " << shown
              << ", sorted twice by size in " << resorted << ", all selected sorted by name in "
              << selected << ", left in " << left << std::endl;
}

TEST_F(ListingTimeTest, TenThousandLocalEntries) {
    fs::path root = QXTestHome::MakeTempDir("bigfolder");
    for (int n = 0; n < kEntries; ++n) {
        if (n < kFolders)
            fs::create_directory(root / ("dir" + std::to_string(n)));
        else
            std::ofstream(root / ("file" + std::to_string(n) + ".txt")) << n;
    }
    SessionInfo info;
    info.m_strLastLocalPath = QXString::FromUTF8(root.string());
    CLocalView pane;
    pane.SetSessionInfo(&info);
    pane.resize(700, 500);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    Spent shown = TimeToShow(pane, [&]() { pane.InitPath(); });
    ExpectOrder(pane);
    std::cout << "local: " << kEntries << " entries listed and shown in " << shown << std::endl;
    fs::remove_all(root);
}

} // namespace

// Browsing in both panes: sort orders and header clicks, hidden files, the keys,
// paths up to the root, the caption's popup size, new folders and renames.
#include "CLocalView.h"
#include "CRemoteView.h"
#include "QXINIFile.h"
#include "QXPaneSorter.h"
#include "QXPrompt.h"
#include "QXQtText.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

rapidjson::Document Doc(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return doc;
}

std::vector<std::string> Names(const CFilePaneBase& pane) {
    std::vector<std::string> names;
    for (int i = 0; i < pane.RowCount(); ++i)
        names.push_back(pane.Row(i)->text(0).toStdString());
    return names;
}

// A remote listing of /r: folders and files with sizes and times.
const char* kRemoteListing = R"({"rootpath":"/r","member":[
    {"type":0,"size":30,"modify":300,"name":"file10.txt"},
    {"type":1,"size":4096,"modify":100,"name":"dir10"},
    {"type":0,"size":10,"modify":100,"name":"File2.log"},
    {"type":1,"size":4096,"modify":200,"name":"dir9"},
    {"type":0,"size":20,"modify":200,"name":"file1.txt"},
    {"type":1,"size":4096,"modify":200,"name":".cache"},
    {"type":0,"size":5,"modify":50,"name":".profile"},
    {"type":1,"name":"."},{"type":1,"name":".."}]})";

class BrowsingTest : public ::testing::Test {
protected:
    void SetUp() override {
        QXSetPrompt(&prompt);
        info.m_strSessionKey =
            QXString(L"sfw_BrowsingTest") +
            QXString::FromUTF8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { QXSetPrompt(nullptr); }
    QXScriptedPrompt prompt;
    SessionInfo info;
};

TEST(PaneSorter, FoldersFirstNaturalNumbersAndReverse) {
    QXPaneSorter sorter;
    auto file = [](const char* name) {
        QXPaneSorter::Key k;
        k.name = QString::fromUtf8(name);
        return k;
    };
    EXPECT_TRUE(sorter.Less(file("file2"), file("file10")));
    EXPECT_TRUE(sorter.Less(file("alpha"), file("Beta"))); // case does not split the list
    EXPECT_FALSE(sorter.Less(file("file10"), file("file2")));
    QXPaneSorter::Key folder = file("zzz");
    folder.folder = true;
    EXPECT_TRUE(sorter.Less(folder, file("aaa")));
    sorter.Click(0); // the same column again: reversed, folders still first
    EXPECT_TRUE(sorter.Descending());
    EXPECT_TRUE(sorter.Less(file("file10"), file("file2")));
    EXPECT_TRUE(sorter.Less(folder, file("aaa")));
    sorter.Click(2); // another column: ascending
    EXPECT_EQ(sorter.Column(), 2);
    EXPECT_FALSE(sorter.Descending());
    EXPECT_EQ(sorter.ToText(), L"2`0");
    for (const wchar_t* bad : {L"", L"9`0", L"1`2", L"x`y", L"1"}) {
        QXPaneSorter s;
        s.FromText(bad);
        EXPECT_EQ(s.ToText(), L"0`0") << QXString(bad).ToStdUTF8();
    }
}

TEST_F(BrowsingTest, RemoteRowsSortByHeaderClicksAndTheChoiceIsKept) {
    CRemoteView pane;
    pane.SetSessionInfo(&info);
    auto doc = Doc(kRemoteListing);
    pane.ShowListing(doc);
    // Hidden entries stay out by default on the server's side; "." and ".." always.
    EXPECT_EQ(Names(pane),
              (std::vector<std::string>{"dir9", "dir10", "file1.txt", "File2.log", "file10.txt"}));
    // The Modified column shows the server's time.
    int f10 = 4;
    EXPECT_EQ(pane.Row(f10)->text(3), CRemoteView::FormatEpochTime(300));
    EXPECT_EQ(pane.Row(f10)->text(3).size(), 19);

    struct Case {
        int column;
        std::vector<std::string> names;
    } clicks[] = {
        {0, {"dir10", "dir9", "file10.txt", "File2.log", "file1.txt"}}, // name, reversed
        {2, {"dir9", "dir10", "File2.log", "file1.txt", "file10.txt"}}, // size up
        {2, {"dir10", "dir9", "file10.txt", "file1.txt", "File2.log"}}, // size down
        {3, {"dir10", "dir9", "File2.log", "file1.txt", "file10.txt"}}, // time up
        {1, {"dir9", "dir10", "File2.log", "file1.txt", "file10.txt"}}, // ext up
    };
    for (const Case& c : clicks) {
        pane.GetList()->topLevelItem(0)->setSelected(true);
        QString selected = pane.Row(0)->text(0);
        pane.OnHeaderClicked(c.column);
        EXPECT_EQ(Names(pane), c.names) << c.column;
        ASSERT_EQ(pane.SelectedRows().size(), 1u); // the selection moves with its row
        EXPECT_EQ(pane.Row(pane.SelectedRows()[0])->text(0), selected);
        pane.GetList()->clearSelection();
    }
    EXPECT_EQ(pane.GetList()->header()->sortIndicatorSection(), 1);
    // The header takes real clicks too.
    QHeaderView* header = pane.GetList()->header();
    pane.resize(600, 300);
    pane.show();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(pane.GetSorter().Column(), 0);

    // A new pane of the same session starts with the kept order.
    EXPECT_EQ(
        CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, info.m_strSessionKey, L"REMOTESORT"),
        L"0`0");
    pane.OnHeaderClicked(2);
    CRemoteView again;
    again.SetSessionInfo(&info);
    EXPECT_EQ(again.GetSorter().Column(), 2);
    EXPECT_FALSE(again.GetSorter().Descending());
}

TEST_F(BrowsingTest, LocalRowsSortFoldersFirstInNaturalOrder) {
    fs::path root = fs::temp_directory_path() / "qxsftp-sort-local";
    fs::remove_all(root);
    for (const char* d : {"dir10", "dir9", "Dir1"})
        fs::create_directories(root / d);
    for (const char* f : {"img12.png", "img2.png", "Img1.png", ".hidden"})
        std::ofstream(root / f) << f;
    info.m_strLastLocalPath = QXString::FromUTF8(root.string());
    CLocalView pane;
    pane.SetSessionInfo(&info);
    pane.InitPath();
    // The local side lists hidden files by default, as it always did.
    EXPECT_EQ(Names(pane), (std::vector<std::string>{"Dir1", "dir9", "dir10", ".hidden", "Img1.png",
                                                     "img2.png", "img12.png"}));
    pane.OnHeaderClicked(0);
    EXPECT_EQ(Names(pane), (std::vector<std::string>{"dir10", "dir9", "Dir1", "img12.png",
                                                     "img2.png", "Img1.png", ".hidden"}));
    EXPECT_EQ(
        CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, info.m_strSessionKey, L"LOCALSORT"),
        L"0`1");
    fs::remove_all(root);
}

} // namespace

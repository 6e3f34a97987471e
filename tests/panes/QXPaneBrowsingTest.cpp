// Browsing in both panes: sort orders and header clicks, hidden files, the keys,
// paths up to the root, the caption's popup size, new folders and renames.
#include "CLocalView.h"
#include "CRemoteView.h"
#include "QXINIFile.h"
#include "QXPaneSorter.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXUIUtilFunc.h"

#include <QApplication>
#include <QScreen>
#include <QWheelEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The parse result is not checked, so every JSON string handed to this helper must be well formed
// for its listing to reach the panes.
rapidjson::Document Doc(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return doc;
}

// Reads column 0 of each row in display order, so comparing the result with an expected vector
// checks at once which entries were filtered out and how the rest were sorted.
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

// Each test gets a scripted prompt, so messages are recorded instead of shown. It also gets a
// session key built from the test's name, so sort orders and hidden-file choices one test stores
// under SESSION_INI are not the starting state of another.
class BrowsingTest : public ::testing::Test {
protected:
    void SetUp() override {
        QXSetPrompt(&prompt);
        info.m_strSessionKey =
            QXString(L"sfw_BrowsingTest") +
            QXString::FromUTF8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // The prompt is a member that is destroyed with the fixture, so it is unregistered here first.
    void TearDown() override { QXSetPrompt(nullptr); }
    QXScriptedPrompt prompt;
    SessionInfo info;
};

// Key order in one sorter: digit runs compare by value (file2 before file10), letter case is
// ignored, and a folder comes before any file even when its own name would sort last. Clicking the
// current column flips only the direction; clicking another column selects it ascending.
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
    // ToText writes the column, a backquote, then 1 for descending or 0 for ascending; column 2
    // ascending gives 2`0.
    EXPECT_EQ(sorter.ToText(), L"2`0");
    // Each of these texts leaves the default, column 0 ascending: an empty text, column 9, a
    // direction of 2, non-numbers, and a text with no direction part.
    for (const wchar_t* bad : {L"", L"9`0", L"1`2", L"x`y", L"1"}) {
        QXPaneSorter s;
        s.FromText(bad);
        EXPECT_EQ(s.ToText(), L"0`0") << QXString(bad).ToStdUTF8();
    }
}

TEST_F(BrowsingTest, RemoteRowsSortByHeaderClicksAndTheChoiceIsKept) {
    CRemoteView pane;
    // SetSessionInfo ties the pane to this test's key, under which it stores the REMOTESORT value
    // checked further down.
    pane.SetSessionInfo(&info);
    auto doc = Doc(kRemoteListing);
    pane.ShowListing(doc);
    // Hidden entries stay out by default on the server's side; "." and ".." always.
    EXPECT_EQ(Names(pane),
              (std::vector<std::string>{"dir9", "dir10", "file1.txt", "File2.log", "file10.txt"}));
    // The Modified column shows the server's time.
    int f10 = 4;
    // In the default order row 4 is file10.txt: two folders, then file1.txt, File2.log,
    // file10.txt. Its Modified text must equal FormatEpochTime of the listing's modify value 300,
    // and 19 characters is the length of YYYY-MM-DD hh:mm:ss.
    EXPECT_EQ(pane.Row(f10)->text(3), CRemoteView::FormatEpochTime(300));
    EXPECT_EQ(pane.Row(f10)->text(3).size(), 19);

    // The clicks run in order on one pane, each starting from the order the previous one left.
    // Clicking name reverses it. Size sorts the files 10, 20, 30 and breaks the tie between the
    // two 4096-byte folders by name. Size again gives 30, 20, 10 and reverses that tie too. Time
    // puts dir10 (100) before dir9 (200). Extension puts .log before .txt, with ties by name.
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
    // Before each click the first row is selected and its name kept, so the check afterwards can
    // find that same entry among the selected rows wherever the new order put it.
    for (const Case& c : clicks) {
        pane.GetList()->topLevelItem(0)->setSelected(true);
        QString selected = pane.Row(0)->text(0);
        pane.OnHeaderClicked(c.column);
        EXPECT_EQ(Names(pane), c.names) << c.column;
        ASSERT_EQ(pane.SelectedRows().size(), 1u); // the selection moves with its row
        EXPECT_EQ(pane.Row(pane.SelectedRows()[0])->text(0), selected);
        pane.GetList()->clearSelection();
    }
    // The last click was on column 1, and the header's sort indicator follows the sorter's column.
    EXPECT_EQ(pane.GetList()->header()->sortIndicatorSection(), 1);
    // The header takes real clicks too.
    QHeaderView* header = pane.GetList()->header();
    // The pane is sized and shown so the header has real section geometry. The click lands 10
    // pixels inside section 0 and, since the sorter was on column 1, selects name ascending,
    // stored as 0`0.
    pane.resize(600, 300);
    pane.show();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(pane.GetSorter().Column(), 0);

    // A new pane of the same session starts with the kept order.
    EXPECT_EQ(
        CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, info.m_strSessionKey, L"REMOTESORT"),
        L"0`0");
    // Column 2 ascending is stored as 2`0, and a second pane reads it when SetSessionInfo is
    // called, before it has any listing.
    pane.OnHeaderClicked(2);
    CRemoteView again;
    again.SetSessionInfo(&info);
    EXPECT_EQ(again.GetSorter().Column(), 2);
    EXPECT_FALSE(again.GetSorter().Descending());
}

TEST_F(BrowsingTest, LocalRowsSortFoldersFirstInNaturalOrder) {
    // The folder is removed first so entries left from an earlier run do not add rows to the
    // expected listing.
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
    // Clicking name reverses both groups. Folders stay first, and .hidden, which sorted before the
    // letters, now comes last; the stored 0`1 marks column 0 descending.
    pane.OnHeaderClicked(0);
    EXPECT_EQ(Names(pane), (std::vector<std::string>{"dir10", "dir9", "Dir1", "img12.png",
                                                     "img2.png", "Img1.png", ".hidden"}));
    EXPECT_EQ(
        CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, info.m_strSessionKey, L"LOCALSORT"),
        L"0`1");
    fs::remove_all(root);
}

// Hidden files start off on the remote pane and on in the local one. Each pane stores its own
// choice, REMOTEHIDDEN or LOCALHIDDEN, as 1 or 0 under the session key.
TEST_F(BrowsingTest, HiddenFilesToggleOnBothPanesAndIsKeptPerSession) {
    CRemoteView remote;
    remote.SetSessionInfo(&info);
    QPushButton* button = remote.GetToolBar()->GetButton(CQXToolBar::kHiddenID);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(remote.ShowsHidden());
    EXPECT_FALSE(button->isChecked());
    // A real click on the toolbar button flips the setting and leaves the button checked.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(remote.ShowsHidden());
    EXPECT_TRUE(button->isChecked());
    auto doc = Doc(kRemoteListing);
    // The listing arrives after the toggle, so .cache and .profile are kept. A leading dot sorts
    // before letters, which puts each of them first in its group.
    remote.ShowListing(doc);
    EXPECT_EQ(Names(remote), (std::vector<std::string>{".cache", "dir9", "dir10", ".profile",
                                                       "file1.txt", "File2.log", "file10.txt"}));
    EXPECT_EQ(CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, info.m_strSessionKey,
                                               L"REMOTEHIDDEN"),
              L"1");
    // A second pane of the same session reads REMOTEHIDDEN and checks its button to match.
    CRemoteView again;
    again.SetSessionInfo(&info);
    EXPECT_TRUE(again.ShowsHidden());
    EXPECT_TRUE(again.GetToolBar()->GetButton(CQXToolBar::kHiddenID)->isChecked());

    fs::path root = fs::temp_directory_path() / "qxsftp-hidden-local";
    fs::remove_all(root);
    fs::create_directories(root / ".config");
    std::ofstream(root / ".bashrc") << "x";
    std::ofstream(root / "visible") << "x";
    info.m_strLastLocalPath = QXString::FromUTF8(root.string());
    CLocalView local;
    local.SetSessionInfo(&info);
    local.InitPath();
    EXPECT_EQ(Names(local), (std::vector<std::string>{".config", ".bashrc", "visible"}));
    local.resize(400, 300);
    local.show();
    // Ctrl+H on the local list turns hidden files off. The rows change at once with no further
    // InitPath call, leaving only visible.
    QTest::keyClick(local.GetList(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(local.ShowsHidden());
    EXPECT_EQ(Names(local), (std::vector<std::string>{"visible"}));
    EXPECT_EQ(CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, info.m_strSessionKey,
                                               L"LOCALHIDDEN"),
              L"0");
    fs::remove_all(root);
}

// Records the commands instead of running them.
class RecordingRemote : public CRemoteView {
public:
    // Every action is recorded, but only 2, the download that Enter runs on a file, reaches the
    // base class. Refresh, new folder and up are recorded without being run.
    void OnToolBarCommand(int action) override {
        commands.push_back(action);
        if (action == 2)
            CRemoteView::OnToolBarCommand(action);
    }
    // The folders it was asked to open (the path itself changes when the listing comes).
    void onSelectDirectory(const QXString& path) override {
        opened.push_back(path);
        CRemoteView::onSelectDirectory(path);
    }
    std::vector<int> commands;
    std::vector<QXString> opened;
};

// Records each routed command as its name, a space and the JSON text, or an empty text when json
// is null; path and frame queries answer with empty strings.
class SentHost : public IQXPaneHost {
public:
    void RouteCommand(int, const QXString& command, const QXString&, const char* json) override {
        sent.push_back(command.ToStdUTF8() + " " + (json ? json : ""));
    }
    QXString GetPanePath(int) override { return QXString(L""); }
    QXString QueryFrameValue(const QXString&) override { return QXString(L""); }
    std::vector<std::string> sent;
};

// Both panes sit side by side in one shown window so Tab can move focus between their lists. Only
// the remote pane has a host, which receives what the download sends.
TEST_F(BrowsingTest, KeysRefreshMakeFoldersGoUpOpenAndMoveBetweenPanes) {
    QWidget window;
    auto* local = new CLocalView(&window);
    auto* remote = new RecordingRemote;
    remote->setParent(&window);
    local->setGeometry(0, 0, 400, 300);
    remote->setGeometry(400, 0, 400, 300);
    SentHost host;
    remote->SetHost(&host);
    auto doc = Doc(kRemoteListing);
    remote->ShowListing(doc);
    window.resize(800, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTreeWidget* list = remote->GetList();

    // A command of 0 means the key must record nothing. F5 records 7 (refresh), F7 records 3 (new
    // folder), Backspace and Alt+Up record 6 (up), and Shift+F5 records none.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        int command;
    } cases[] = {
        {Qt::Key_F5, Qt::NoModifier, 7},        {Qt::Key_F7, Qt::NoModifier, 3},
        {Qt::Key_Backspace, Qt::NoModifier, 6}, {Qt::Key_Up, Qt::AltModifier, 6},
        {Qt::Key_F5, Qt::ShiftModifier, 0},
    };
    for (const Case& c : cases) {
        remote->commands.clear();
        QTest::keyClick(list, static_cast<Qt::Key>(c.key), c.mods);
        EXPECT_EQ(remote->commands, c.command ? std::vector<int>{c.command} : std::vector<int>{})
            << c.key;
    }

    // Enter on a file downloads it (as Ctrl+D), on a folder opens it.
    remote->commands.clear();
    list->setCurrentItem(list->topLevelItem(2)); // file1.txt
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(remote->commands, std::vector<int>{2});
    ASSERT_EQ(host.sent.size(), 1u);
    // The host's JSON names the file by the listing's rootpath and the file name joined with one
    // slash.
    EXPECT_NE(host.sent[0].find("\"path\":\"/r/file1.txt\""), std::string::npos);
    list->setCurrentItem(list->topLevelItem(1)); // dir10
    // Keypad Enter arrives as Key_Enter with KeypadModifier and opens the current folder, asking
    // for /r/dir10.
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_FALSE(remote->opened.empty());
    EXPECT_EQ(remote->opened.back(), L"/r/dir10");

    // Tab goes to the other pane's list; the toolbar buttons take the focus too.
    window.activateWindow();
    // Focus starts on the remote list so the first Tab moves it to the local list; a second Tab
    // from there brings it back.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_TRUE(local->GetList()->hasFocus());
    QTest::keyClick(local->GetList(), Qt::Key_Tab);
    EXPECT_TRUE(list->hasFocus());
    // Toolbar button 2045 takes focus by Tab only, and Space on it runs the same command 7 as F5.
    QPushButton* refresh = remote->GetToolBar()->GetButton(2045);
    EXPECT_EQ(refresh->focusPolicy(), Qt::TabFocus);
    refresh->setFocus();
    remote->commands.clear();
    QTest::keyClick(refresh, Qt::Key_Space);
    EXPECT_EQ(remote->commands, std::vector<int>{7});
}

// ParentPath drops what follows the last separator. On /a/ that is only the trailing separator,
// giving /a. A root such as / or the drive C: is returned unchanged, and /tmp goes to / rather
// than an empty text.
TEST_F(BrowsingTest, PathsGoUpToTheRootWithoutDoubledSeparators) {
    struct Case {
        const wchar_t* path;
        wchar_t sep;
        const wchar_t* parent;
    } cases[] = {
        {L"/tmp/a", L'/', L"/tmp"}, {L"/tmp", L'/', L"/"},    {L"/", L'/', L"/"},
        {L"/a/", L'/', L"/a"},      {L"C:\\x", L'\\', L"C:"}, {L"C:", L'\\', L"C:"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFilePaneBase::ParentPath(c.path, c.sep), c.parent)
            << QXString(c.path).ToStdUTF8();

    // The local pane goes up to "/" and lists it with single separators.
    info.m_strLastLocalPath = L"/tmp";
    CLocalView local;
    local.SetSessionInfo(&info);
    local.InitPath();
    // Command 6 goes up one level, here from /tmp to /, and lists the root. Every row's full path
    // must then be / plus the name, never //name.
    local.RunCommand(6);
    EXPECT_EQ(local.GetCurrentPath(), L"/");
    ASSERT_GT(local.RowCount(), 0);
    for (int i = 0; i < local.RowCount(); ++i)
        EXPECT_EQ(local.Row(i)->Data()->fullPath.Find(L"//"), -1)
            << local.Row(i)->Data()->fullPath.ToStdUTF8();

    // Remote rows, new folders and the caption never show "//".
    CRemoteView remote;
    // With rootpath / the remote pane also joins names with a single separator.
    auto doc = Doc(R"({"rootpath":"/","member":[{"type":1,"name":"tmp"}]})");
    remote.ShowListing(doc);
    EXPECT_EQ(remote.Row(0)->Data()->fullPath, L"/tmp");
    QWidget holder; // the pane the remote caption posts its requests to
    // Items of kind 0 are the path's folders. The root shows an empty text, the doubled separators
    // in //tmp//x add no empty parts, and the last item's path is rebuilt as /tmp/x.
    CDirCaption caption(1, &holder);
    caption.resize(800, 22);
    caption.SetPath(L"//tmp//x");
    std::vector<std::wstring> texts;
    for (const _tag_DirItem* item : caption.GetItems())
        if (item->kind == 0)
            texts.push_back(item->text.Std());
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"", L"tmp", L"x"}));
    EXPECT_EQ(caption.GetItems().back()->path, L"/tmp/x");

    // A listing with hidden entries offers neither "." nor "..", and without real
    // sub-folders opens no popup.
    caption.SetPath(L"/tmp");
    holder.show();
    // Visible item 1 is the separator after the root. Clicking it asks for the root's sub-folders,
    // and the answer is handed in by ShowSubDirs.
    QTest::mouseClick(&caption, Qt::LeftButton, Qt::NoModifier,
                      caption.GetVisible()[1]->display.center()); // the separator
    auto dots = Doc(R"({"rootpath":"/","subdircnt":5,"member":[{"type":1,"name":"."},)"
                    R"({"type":1,"name":"sub10"},{"type":1,"name":"sub9"},)"
                    R"({"type":1,"name":".."},{"type":1,"name":".cache"}]})");
    // subdircnt is 5 here, with . and .. among the members. The popup lists only the three real
    // names, keeps .cache although it is hidden, and sorts sub9 before sub10.
    caption.ShowSubDirs(dots);
    ASSERT_TRUE(caption.IsPopupOpen());
    std::vector<std::wstring> offered; // sorted as the panes sort
    for (const QXString& n : caption.GetPopupNames())
        offered.push_back(n.Std());
    EXPECT_EQ(offered, (std::vector<std::wstring>{L".cache", L"sub9", L"sub10"}));
    // The first popup is closed so the second click starts a fresh request.
    caption.GetPopup()->close();
    QTest::mouseClick(&caption, Qt::LeftButton, Qt::NoModifier,
                      caption.GetVisible()[1]->display.center());
    auto onlyDots = Doc(R"({"rootpath":"/","subdircnt":2,"member":[{"type":1,"name":"."},)"
                        R"({"type":1,"name":".."}]})");
    // Only . and .. are listed, so no popup opens even though subdircnt is 2: the count alone does
    // not decide.
    caption.ShowSubDirs(onlyDots);
    EXPECT_FALSE(caption.IsPopupOpen());
}

TEST_F(BrowsingTest, CaptionPopupIsCappedToTheScreenScrollsAndTakesKeys) {
    struct Chooser : IQXPopupWndDelegate {
        void OnPopupResult(int index) override { chosen.push_back(index); }
        std::vector<int> chosen;
    } delegate;
    QWidget owner;
    CQXPopWndLst popup(&delegate, &owner);
    QXStringArray names;
    for (int i = 0; i < 200; ++i)
        names.Add(QXFormat(L"folder%d", i));
    QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    int y = work.top() + 100;
    // A popup asked for the height of 200 entries is cut to the screen's work area. Opened 100
    // pixels below the top, it keeps the requested y and grows downwards.
    popup.Show(true, names, work.left() + 10, y, 150, CQXPopWndLst::kEntryHeight * 200);
    EXPECT_LE(popup.geometry().bottom(), work.bottom());
    EXPECT_LT(popup.height(), CQXPopWndLst::kEntryHeight * 200);
    EXPECT_EQ(popup.y(), y); // more room below than above: it opens downwards

    // The keys move the highlight and scroll it into view; Enter chooses it.
    QTest::keyClick(&popup, Qt::Key_End);
    // End makes the last entry, 199, current and scrolls until that entry's rectangle lies inside
    // the popup.
    EXPECT_EQ(popup.Current(), 199);
    EXPECT_GT(popup.ScrollOffset(), 0);
    EXPECT_TRUE(popup.rect().contains(popup.EntryRect(199)));
    // Home scrolls back to the top. From entry 0, Down, Down and Up leave entry 1, which Return
    // reports to the delegate.
    QTest::keyClick(&popup, Qt::Key_Home);
    EXPECT_EQ(popup.ScrollOffset(), 0);
    QTest::keyClick(&popup, Qt::Key_Down);
    QTest::keyClick(&popup, Qt::Key_Down);
    QTest::keyClick(&popup, Qt::Key_Up);
    QTest::keyClick(&popup, Qt::Key_Return);
    EXPECT_EQ(delegate.chosen, std::vector<int>{1});

    // The wheel scrolls; a click picks what is under the pointer after scrolling.
    popup.Show(true, names, work.left() + 10, y, 150, CQXPopWndLst::kEntryHeight * 200);
    // An angle delta of -120 is one notch downwards and scrolls three entries.
    QWheelEvent wheel(QPointF(20, 20), popup.mapToGlobal(QPointF(20, 20)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&popup, &wheel);
    EXPECT_EQ(popup.ScrollOffset(), 3 * CQXPopWndLst::kEntryHeight);
    // After that scroll, the click at y 5 hits the top visible row, which is entry 3.
    QTest::mouseClick(&popup, Qt::LeftButton, Qt::NoModifier, QPoint(30, 5));
    EXPECT_EQ(delegate.chosen, (std::vector<int>{1, 3}));

    // Escape closes without a choice.
    popup.Show(true, names, work.left() + 10, y, 150, CQXPopWndLst::kEntryHeight * 200);
    // Escape reports -1 to the delegate instead of an index.
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_EQ(delegate.chosen, (std::vector<int>{1, 3, -1}));

    // Near the bottom edge with more room above, it opens upwards.
    int low = work.bottom() - 40;
    // The popup's bottom must end at or above low, so it opens upwards while still staying inside
    // the work area.
    popup.Show(true, names, work.left() + 10, low, 150, CQXPopWndLst::kEntryHeight * 20);
    EXPECT_LE(popup.geometry().bottom(), work.bottom());
    EXPECT_GE(popup.geometry().top(), work.top());
    EXPECT_LE(popup.geometry().bottom(), low);
    popup.close();
}

// FitToScreen shrinks a rectangle larger than the work area to exactly the work area. It moves one
// that overhangs the right edge back inside with its size kept, and leaves one already inside
// unchanged.
TEST_F(BrowsingTest, WindowsAreFittedIntoTheScreen) {
    QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    QRect big(work.left() + 50, work.top() + 50, work.width() * 2, work.height() * 2);
    EXPECT_EQ(CQXUIUtilFunc::FitToScreen(big), work);
    QRect out(work.right() - 10, work.top() + 20, 200, 100);
    QRect fitted = CQXUIUtilFunc::FitToScreen(out);
    EXPECT_EQ(fitted.size(), out.size());
    EXPECT_TRUE(work.contains(fitted));
    QRect inside(work.left() + 5, work.top() + 5, 100, 100);
    EXPECT_EQ(CQXUIUtilFunc::FitToScreen(inside), inside);
}

TEST_F(BrowsingTest, LocalFilesOpenWithTheDesktopsApplication) {
    fs::path root = fs::temp_directory_path() / "qxsftp-open-local";
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "notes.txt") << "x";
    info.m_strLastLocalPath = QXString::FromUTF8(root.string());
    CLocalView pane;
    pane.SetSessionInfo(&info);
    pane.InitPath();
    // The recording opener captures each launch instead of starting a program. Only one message is
    // expected across the two activations, from the launch set to fail.
    QXRecordingWebOpener opener;
    QXSetWebOpener(&opener);
    pane.ActivateRow(0);
    opener.SetLaunchResult(false);
    pane.ActivateRow(0);
    QXSetWebOpener(nullptr);
    // Both launches go to xdg-open with the file's full path as the page.
    EXPECT_EQ(opener.Programs(), (std::vector<QXString>{L"xdg-open", L"xdg-open"}));
    EXPECT_EQ(opener.Pages()[0].ToStdUTF8(), (root / "notes.txt").string());
    ASSERT_EQ(prompt.Messages().size(), 1u);
    EXPECT_EQ(prompt.Messages()[0].text.ToStdUTF8(),
              "\"" + (root / "notes.txt").string() + "\" could not be opened.");
    fs::remove_all(root);
}

TEST_F(BrowsingTest, NewFolderAndRenameNeverTakeOverAnotherEntry) {
    fs::path root = fs::temp_directory_path() / "qxsftp-names-local";
    fs::remove_all(root);
    // A folder New Folder1 and a file New Folder already exist, so the first free name is New
    // Folder2; a file blocks a name just as a folder does.
    fs::create_directories(root / "New Folder1");
    std::ofstream(root / "New Folder") << "a file";
    std::ofstream(root / "a.txt") << "a";
    info.m_strLastLocalPath = QXString::FromUTF8(root.string());
    CLocalView local;
    local.SetSessionInfo(&info);
    local.InitPath();
    EXPECT_EQ(local.NewFolderName(), L"New Folder2");

    // Made by someone else after the listing: the folder is not taken over.
    fs::create_directories(root / "New Folder2");
    std::ofstream(root / "New Folder2" / "keep") << "k";
    int rows = local.RowCount();
    local.RunCommand(3);
    EXPECT_EQ(local.RowCount(), rows);
    EXPECT_TRUE(fs::exists(root / "New Folder2" / "keep"));
    ASSERT_EQ(prompt.Messages().size(), 1u);
    EXPECT_EQ(prompt.Messages()[0].text, L"The folder \"New Folder2\" could not be made.");
    EXPECT_EQ(prompt.Messages()[0].kind, IQXPrompt::Error);

    // Renames: a separator, "..", or a name in use are refused with a warning.
    prompt.Clear();
    // The row is found by name because folders come first in the order.
    int a = -1;
    for (int i = 0; i < local.RowCount(); ++i)
        if (local.Row(i)->text(0) == QStringLiteral("a.txt"))
            a = i;
    ASSERT_GE(a, 0);
    // Each attempt is refused before anything is renamed: a name containing /, the name .., and
    // New Folder, which the file already uses. The three warnings come in that order.
    for (const char* bad : {"sub/b.txt", "..", "New Folder"})
        local.OnEndLabelEdit(a, QString::fromUtf8(bad), false);
    EXPECT_TRUE(fs::exists(root / "a.txt"));
    EXPECT_TRUE(fs::is_regular_file(root / "New Folder"));
    ASSERT_EQ(prompt.Messages().size(), 3u);
    EXPECT_EQ(prompt.Messages()[0].text,
              L"\"sub/b.txt\" can not be used as a name: it must not contain \"/\" and must "
              L"not be \".\" or \"..\".");
    EXPECT_EQ(prompt.Messages()[2].text, L"\"New Folder\" already exists.");
    for (const auto& m : prompt.Messages())
        EXPECT_EQ(m.kind, IQXPrompt::Warning);

    // The remote pane refuses a separator with the same warning, before asking the server.
    prompt.Clear();
    CRemoteView remote;
    auto doc = Doc(R"({"rootpath":"/r","member":[{"type":0,"size":1,"name":"f"},)"
                   R"({"type":0,"size":1,"name":"g"}]})");
    remote.ShowListing(doc);
    remote.OnEndLabelEdit(0, QStringLiteral("../f"), false);
    remote.OnEndLabelEdit(0, QStringLiteral("g"), false); // would replace g
    ASSERT_EQ(prompt.Messages().size(), 2u);
    EXPECT_EQ(prompt.Messages()[1].text, L"\"g\" already exists.");
    EXPECT_EQ(prompt.Messages()[0].text,
              L"\"../f\" can not be used as a name: it must not contain \"/\" and must not "
              L"be \".\" or \"..\".");
    // Row 0 keeps its full path /r/f after both refusals.
    EXPECT_EQ(remote.Row(0)->Data()->fullPath, L"/r/f");
    fs::remove_all(root);
}

TEST_F(BrowsingTest, LocalStartFolderIsTheStoredOneElseDocumentsElseHome) {
    fs::path home = fs::temp_directory_path() / "qxsftp-start-home";
    fs::remove_all(home);
    fs::create_directories(home / "stored");
    // HOME is swapped for a temporary folder and restored at the end. StartFolder returns a stored
    // path whether or not it exists. With none stored, it gives HOME/Documents when that folder
    // exists, else HOME.
    QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    QXString stored = QXString::FromUTF8((home / "stored").string());
    QXString gone = QXString::FromUTF8((home / "gone").string());
    EXPECT_EQ(CLocalView::StartFolder(stored), stored);
    EXPECT_EQ(CLocalView::StartFolder(gone), gone); // kept: written back on close
    EXPECT_EQ(CLocalView::StartFolder(L"").ToStdUTF8(), home.string()); // no Documents
    fs::create_directories(home / "Documents");
    EXPECT_EQ(CLocalView::StartFolder(L"").ToStdUTF8(), (home / "Documents").string());
    qputenv("HOME", oldHome);
    fs::remove_all(home);
}

} // namespace

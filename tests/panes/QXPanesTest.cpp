// The pane pieces that need no server: the toolbar, the path caption (local kind
// against real folders), the remote pane's rows, keys, menu and requests.
#include "CDirCaption.h"
#include "CQXToolBar.h"
#include "CRemoteView.h"
#include "QXAppTestEnv.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXResMngr.h"
#include "QXTestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// One recorded RouteCommand call, with its texts turned into standard strings so expectations can
// compare them directly.
struct Routed {
    int target;
    std::wstring command;
    std::wstring sub;
    std::string json;
};

// Pane host that keeps every routed request in order, so tests can see what a command sent. Its
// path and frame queries always answer with an empty string.
class RecordingHost : public IQXPaneHost {
public:
    void RouteCommand(int target, const QXString& command, const QXString& subCommand,
                      const char* json) override {
        // A null json pointer is kept as an empty string, since a std::string cannot be built from
        // a null pointer.
        routed.push_back({target, command.Std(), subCommand.Std(), json ? json : ""});
    }
    QXString GetPanePath(int) override { return QXString(L""); }
    QXString QueryFrameValue(const QXString&) override { return QXString(L""); }
    std::vector<Routed> routed;
};

// Keeps each toolbar action number in the order the bar reports it.
class RecordingToolBarDelegate : public IToolBarDelegate {
public:
    void OnToolBarCommand(int action) override { actions.push_back(action); }
    std::vector<int> actions;
};

// Keeps each folder the caption asks to navigate to, in order.
class RecordingCaptionDelegate : public IQXDirCaptionDelegate {
public:
    void onSelectDirectory(const QXString& path) override { chosen.push_back(path.Std()); }
    std::vector<std::wstring> chosen;
};

// Collects the texts of the prompt's messages in the order they were shown, for comparison with a
// plain vector.
std::vector<std::wstring> Texts(const QXScriptedPrompt& prompt) {
    std::vector<std::wstring> texts;
    for (const auto& m : prompt.Messages())
        texts.push_back(m.text.Std());
    return texts;
}

// Each test installs its own scripted prompt, so messages from the panes are recorded instead of
// shown. TearDown clears the pointer so no later code reaches the destroyed prompt.
class PanesTest : public ::testing::Test {
protected:
    void SetUp() override { QXSetPrompt(&prompt); }
    void TearDown() override { QXSetPrompt(nullptr); }
    QXScriptedPrompt prompt;
};

// The listing document's "info" object as the engine writes it.
rapidjson::Document Info(const char* json) {
    // The parse result is not checked; tests that pass invalid text use OnPaneCommand instead.
    rapidjson::Document doc;
    doc.Parse(json);
    return doc;
}

// Reads columns 0 to 2 of each top-level row (name, type, size) as the list widget holds them.
std::vector<std::vector<std::wstring>> Rows(const CRemoteView& pane) {
    std::vector<std::vector<std::wstring>> rows;
    for (int i = 0; i < pane.RowCount(); ++i) {
        QTreeWidgetItem* item = pane.GetList()->topLevelItem(i);
        rows.push_back({item->text(0).toStdWString(), item->text(1).toStdWString(),
                        item->text(2).toStdWString()});
    }
    return rows;
}

// Local kind 0 and remote kind 1 each get eight default buttons. The same id 2040 reports action 1
// on the local bar and action 2 on the remote one, so the delegate receives actions rather than
// raw ids.
TEST_F(PanesTest, ToolBarsHoldTheirKindsButtonsInARowAndReportActions) {
    RecordingToolBarDelegate delegate;
    CQXToolBar local(0, &delegate);
    local.AddDefaultItems();
    CQXToolBar remote(1, &delegate);
    remote.AddDefaultItems();
    ASSERT_EQ(local.GetItems().GetCount(), 8u);
    ASSERT_EQ(remote.GetItems().GetCount(), 8u);
    EXPECT_EQ(local.GetItems()[0]->label, L"Upload");
    EXPECT_EQ(remote.GetItems()[0]->label, L"Download");
    EXPECT_EQ(remote.GetItems()[0]->button->toolTip(),
              QStringLiteral("DownLoad Remote File To Local Directory"));
    // Buttons keep a fixed pitch of 22 from x = 2, whatever the bar's width. For example, button 3
    // sits at x = 2 + 66 = 68, at y = 2, and is 20 by 20.
    remote.resize(40, 22); // narrower than the buttons: nothing moves or wraps
    for (size_t i = 0; i < remote.GetItems().GetCount(); ++i)
        EXPECT_EQ(remote.GetItems()[i]->button->geometry(),
                  QRect(2 + 22 * static_cast<int>(i), 2, 20, 20));
    // Clicks on 2040 (local), 2040 (remote) and 2044 (remote) are recorded as 1, 2 and 6. The
    // unknown id 2059 at the end appends nothing.
    QTest::mouseClick(local.GetButton(2040), Qt::LeftButton);
    QTest::mouseClick(remote.GetButton(2040), Qt::LeftButton);
    QTest::mouseClick(remote.GetButton(2044), Qt::LeftButton);
    remote.OnCommand(2059); // no such button
    EXPECT_EQ(delegate.actions, (std::vector<int>{1, 2, 6}));
}

// AddItem returns false and keeps nothing when the image file cannot be loaded.
TEST_F(PanesTest, AButtonWithoutItsImageIsLeftOutAndTheOthersCloseTheGap) {
    RecordingToolBarDelegate delegate;
    CQXToolBar bar(1, &delegate);
    EXPECT_TRUE(bar.AddItem(L"Download", L"t", 2040, 2, L"ToolDownload.png"));
    EXPECT_FALSE(bar.AddItem(L"Missing", L"t", 2041, 3, L"NoSuchImage.png"));
    EXPECT_TRUE(bar.AddItem(L"Delete", L"t", 2043, 5, L"ToolDelete.png"));
    bar.LayoutItems();
    ASSERT_EQ(bar.GetItems().GetCount(), 2u);
    EXPECT_EQ(bar.GetButton(2041), nullptr);
    // The third requested button moves into the second slot: 2 + 22 × 1 = 24.
    EXPECT_EQ(bar.GetButton(2043)->geometry().left(), 24);
}

// For "/home/u", the root element has empty text and path. Each separator (U+FF1E) carries the
// path of the element to its left: "" after the root, "/home" after "home".
TEST_F(PanesTest, CaptionSplitsPathsIntoElementsAndSeparators) {
    CDirCaption caption(1);
    caption.resize(800, 22);
    caption.SetPath(L"/home/u");
    std::vector<std::pair<std::wstring, std::wstring>> items;
    for (const _tag_DirItem* item : caption.GetItems())
        items.push_back({item->text.Std(), item->path.Std()});
    EXPECT_EQ(items, (std::vector<std::pair<std::wstring, std::wstring>>{{L"", L""},
                                                                         {L"\xFF1E", L""},
                                                                         {L"home", L"/home"},
                                                                         {L"\xFF1E", L"/home"},
                                                                         {L"u", L"/home/u"}}));
    // At 800 wide all five items fit, so the visible list holds the same count as the item list.
    EXPECT_EQ(caption.GetVisible().GetCount(), 5u); // it fits: all shown
    // "/" yields only the root element, with no trailing separator.
    caption.SetPath(L"/");
    ASSERT_EQ(caption.GetItems().GetCount(), 1u);
    EXPECT_EQ(caption.GetItems()[0]->text, L"");
}

// Clicks an item of the caption the way a user does.
void ClickItem(CDirCaption& caption, const _tag_DirItem* item) {
    QTest::mouseClick(&caption, Qt::LeftButton, Qt::NoModifier, item->display.center());
}

// The local kind reads real folders, so a temporary tree is built with one file that must never be
// listed.
TEST_F(PanesTest, LocalCaptionElementsNavigateAndSeparatorsListSubFolders) {
    std::filesystem::path root = QXTestHome::MakeTempDir("caption");
    for (const char* d : {"alpha", "beta", "beta/inner", "gamma"})
        std::filesystem::create_directories(root / d);
    qxtest::WriteFile(root / "file.txt", "x");
    QXString rootPath = QXString::FromUTF8(root.string());

    RecordingCaptionDelegate delegate;
    QWidget holder;
    CDirCaption caption(0, &holder);
    caption.SetDelegate(&delegate);
    caption.resize(2000, 22);
    holder.show();
    // GetVisible runs deepest first: 0 is "inner", 1 its separator, 2 "beta", 3 the separator
    // whose path is the root folder.
    caption.SetPath(rootPath + L"/beta/inner");
    // Deepest first: inner, separator, beta, separator, <root's last name>, ...
    const _tag_DirItem* beta = caption.GetVisible()[2];
    ASSERT_EQ(beta->text, L"beta");
    ClickItem(caption, beta);
    ASSERT_EQ(delegate.chosen.size(), 1u);
    EXPECT_EQ(delegate.chosen[0], (rootPath + L"/beta").Std());

    // The separator after the root's folder lists its sub-folders (no files).
    const _tag_DirItem* sep = caption.GetVisible()[3];
    // Kind 1 marks a separator; clicking it opens a popup instead of navigating.
    ASSERT_EQ(sep->kind, 1);
    ClickItem(caption, sep);
    ASSERT_TRUE(caption.IsPopupOpen());
    std::vector<std::wstring> names;
    for (const QXString& n : caption.GetPopupNames())
        names.push_back(n.Std());
    // Directory order is not fixed, so names are sorted before comparing. file.txt is left out
    // because only folders are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"beta", L"gamma"}));
    CQXPopWndLst* popup = caption.GetPopup();
    ASSERT_TRUE(popup->isVisible());
    // Choose the entry showing "gamma".
    int gamma = -1;
    // The entry index is looked up by text for the same reason; EntryRect then gives where to
    // click.
    for (const _tag_PopListItem* e : popup->GetEntries())
        if (e->text == L"gamma")
            gamma = e->index;
    ASSERT_GE(gamma, 0);
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->EntryRect(gamma).center());
    // Choosing an entry closes the popup and reports the root path joined with the chosen name.
    EXPECT_FALSE(caption.IsPopupOpen());
    EXPECT_FALSE(popup->isVisible());
    ASSERT_EQ(delegate.chosen.size(), 2u);
    EXPECT_EQ(delegate.chosen[1], (rootPath + L"/gamma").Std());

    // Opened again and closed without a choice: no navigation.
    ClickItem(caption, caption.GetVisible()[3]);
    ASSERT_TRUE(caption.IsPopupOpen());
    // Closing the popup without a choice reports nothing and clears the popup flag on every
    // visible item.
    popup->close();
    EXPECT_FALSE(caption.IsPopupOpen());
    EXPECT_EQ(delegate.chosen.size(), 2u);
    for (const _tag_DirItem* item : caption.GetVisible())
        EXPECT_FALSE(item->popup);

    // A folder without sub-folders opens no popup.
    caption.SetPath(rootPath + L"/alpha");
    // With the path at root/alpha, separator 1 lists the root, which has sub-folders, so a popup
    // opens.
    ClickItem(caption, caption.GetVisible()[1]); // separator before "alpha": lists root
    EXPECT_TRUE(caption.IsPopupOpen());
    popup->close();
    // "x" does not exist on disk. Separator 1 lists "inner", which is empty, so no popup opens at
    // all.
    caption.SetPath(rootPath + L"/beta/inner/x");
    ClickItem(caption, caption.GetVisible()[1]); // lists inner: nothing inside
    EXPECT_FALSE(caption.IsPopupOpen());
}

// A click counts only when press and release land on the same item.
TEST_F(PanesTest, PressingOnOneItemAndReleasingOnAnotherDoesNothing) {
    RecordingCaptionDelegate delegate;
    CDirCaption caption(1);
    caption.SetDelegate(&delegate);
    caption.resize(800, 22);
    caption.show();
    caption.SetPath(L"/home/user");
    QPoint from = caption.GetVisible()[0]->display.center();
    QPoint to = caption.GetVisible()[2]->display.center();
    QTest::mousePress(&caption, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseRelease(&caption, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_TRUE(delegate.chosen.empty());
    // Visible index 2 for "/home/user" is "home" (0 "user", 1 separator), so this click reports
    // "/home".
    QTest::mouseClick(&caption, Qt::LeftButton, Qt::NoModifier, to);
    // The root element has no text and no path of its own; clicking it goes to "/".
    QTest::mouseClick(&caption, Qt::LeftButton, Qt::NoModifier,
                      caption.GetVisible().back()->display.center());
    EXPECT_EQ(delegate.chosen, (std::vector<std::wstring>{L"/home", L"/"}));
}

// With 2000 pixels every item shows and none is the "more" item (kind 2).
TEST_F(PanesTest, NarrowCaptionShowsTheDeepestPartAndAMoreButtonForTheRest) {
    std::filesystem::path root = QXTestHome::MakeTempDir("more");
    std::filesystem::create_directories(root / "aaaaaaaaaaaa/bbbbbbbbbbbb/cccccccccccc");
    std::filesystem::create_directories(root / "aaaaaaaaaaaa/sibling");
    QXString deep = QXString::FromUTF8((root / "aaaaaaaaaaaa/bbbbbbbbbbbb/cccccccccccc").string());

    QWidget holder;
    CDirCaption caption(0, &holder);
    caption.resize(2000, 22);
    holder.show();
    caption.SetPath(deep);
    size_t all = caption.GetVisible().GetCount();
    EXPECT_EQ(all, caption.GetItems().GetCount());
    EXPECT_NE(caption.GetVisible().back()->kind, 2);

    // At 160 wide, items are laid out right to left from the deepest. The leftmost slot becomes
    // the more item, still inside the 160-pixel edge.
    caption.resize(160, 22);
    const auto& visible = caption.GetVisible();
    ASSERT_LT(visible.GetCount(), all);
    EXPECT_EQ(visible[0]->text, L"cccccccccccc"); // the deepest stays
    const _tag_DirItem* more = visible.back();
    ASSERT_EQ(more->kind, 2);
    EXPECT_EQ(more, caption.GetMoreItem());
    EXPECT_LE(more->display.right(), 160);
    // Everything shown fits and nothing overlaps.
    for (size_t i = 1; i < visible.GetCount(); ++i)
        EXPECT_LT(visible[i]->display.right(), visible[i - 1]->display.left());
    // The more button lists the sub-folders of the deepest hidden folder.
    ClickItem(caption, more);
    ASSERT_TRUE(caption.IsPopupOpen());
    std::vector<std::wstring> names;
    for (const QXString& n : caption.GetPopupNames())
        names.push_back(n.Std());
    std::sort(names.begin(), names.end());
    // The more item's path is the deepest hidden folder. The expected names come from the disk,
    // keeping folders only.
    std::filesystem::path hidden = std::filesystem::path(more->path.ToStdUTF8());
    std::vector<std::wstring> expected;
    for (const auto& e : std::filesystem::directory_iterator(hidden))
        if (e.is_directory())
            expected.push_back(QXString::FromUTF8(e.path().filename().string()).Std());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    caption.GetPopup()->close();
}

// Folders (type 1) come first, then files (type 0, or no type) ordered by name. The link (type 2)
// and ".bashrc" do not appear. The type column shows "Dir" or the text after the last dot. Sizes
// use 1000 per KB: 1536 bytes gives 1.536, shown as "1.54 KB".
TEST_F(PanesTest, ListingShowsFoldersFirstThenFilesWithExtensionsAndSizes) {
    CRemoteView pane;
    auto doc = Info(R"({"member":[
        {"type":0,"size":1536,"modify":1,"name":"b.txt"},
        {"type":1,"name":"x"},
        {"type":0,"size":999,"name":"archive.tar.gz"},
        {"type":2,"name":"link"},
        {"type":1,"name":"y"},
        {"type":0,"size":0,"name":".bashrc"},
        {"size":5,"name":"noperm"},
        {"type":0,"size":2,"name":"a"}],
        "rootpath":"/","filecnt":4,"subdircnt":2,"dirsize":2542})");
    pane.ShowListing(doc);
    EXPECT_EQ(Rows(pane),
              (std::vector<std::vector<std::wstring>>{{L"x", L"Dir", L""},
                                                      {L"y", L"Dir", L""},
                                                      {L"a", L"", L"2 B"},
                                                      {L"archive.tar.gz", L"gz", L"999 B"},
                                                      {L"b.txt", L"txt", L"1.54 KB"},
                                                      {L"noperm", L"", L"5 B"}}));
    // The root "/" joined with "x" gives "/x", not "//x".
    EXPECT_EQ(pane.Row(0)->Data()->fullPath, L"/x"); // no "//" below the root
    // In row data, kind 0 is a folder and kind 1 a file.
    EXPECT_EQ(pane.Row(0)->Data()->kind, 0);
    EXPECT_EQ(pane.Row(2)->Data()->kind, 1);

    // A new listing replaces the rows; one without "member" leaves none.
    auto empty = Info(R"({"rootpath":"/x"})");
    // A listing without "member" clears the old rows and adds none.
    pane.ShowListing(empty);
    EXPECT_EQ(pane.RowCount(), 0);
}

// Without a connection the folder cannot be made: the row goes and a warning names it;
// the server's side is covered by the session window's tests.
TEST_F(PanesTest, NewFolderTakesANameNoRowHas) {
    // The proposed name is "New Folder", or, if any row already has it, the first free "New
    // Folder" plus n from 1 upward. Row order does not matter, and a file also blocks the name.
    struct Case {
        const char* listing;
        const wchar_t* proposed;
    } cases[] = {
        {R"([])", L"New Folder"},
        {R"([{"type":1,"name":"New Folder"},{"type":1,"name":"New Folder1"}])", L"New Folder2"},
        {R"([{"type":1,"name":"New Folder1"},{"type":1,"name":"New Folder"}])", L"New Folder2"},
        {R"([{"type":0,"size":1,"name":"New Folder"}])", L"New Folder1"},
    };
    for (const Case& c : cases) {
        CRemoteView pane;
        std::string json = std::string(R"({"rootpath":"/r","member":)") + c.listing + "}";
        auto doc = Info(json.c_str());
        pane.ShowListing(doc);
        int rows = pane.RowCount();
        EXPECT_EQ(pane.NewFolderName(), c.proposed) << c.listing;
        prompt.Clear();
        // Command 3 makes a new folder. Without a host the row is removed again, leaving the count
        // as before, and one warning names the folder.
        pane.OnToolBarCommand(3);
        EXPECT_EQ(pane.RowCount(), rows) << c.listing;
        EXPECT_EQ(Texts(prompt),
                  (std::vector<std::wstring>{
                      QXFormat(L"The folder \"%s\" could not be made.", c.proposed).Std()}));
    }
}

// ParentPath drops the last element. "/" gives an empty path, and one trailing slash is removed on
// its own: "/home/u/" gives "/home/u".
TEST_F(PanesTest, UpPathReachesTheRoot) {
    struct Case {
        const wchar_t* from;
        const wchar_t* to;
    } cases[] = {
        {L"/home/user", L"/home"}, {L"/home", L"/"}, {L"/", L""}, {L"/home/u/", L"/home/u"}};
    for (const Case& c : cases)
        EXPECT_EQ(CRemoteView::ParentPath(c.from), c.to) << QXString(c.from).ToStdUTF8();
}

// A whole engine event arriving unrequested, invalid text and a null pointer must all leave the
// shown listing alone.
TEST_F(PanesTest, ListingsThatNobodyAskedForChangeNothing) {
    CRemoteView pane;
    auto doc = Info(R"({"member":[{"type":1,"name":"keep"}],"rootpath":"/r"})");
    pane.ShowListing(doc);
    const char* stray =
        R"({"info":{"member":[{"type":1,"name":"other"}],"rootpath":"/o"},)"
        R"("cmd":2,"workevt":1,"status":0,"itemid":"ABCDEFGHIJKLMNOP","errmsg":""})";
    pane.OnPaneCommand(L"disppath", L"", stray);
    pane.OnPaneCommand(L"disppath", L"", "not json at all");
    pane.OnPaneCommand(L"disppath", L"", nullptr);
    // Lets any queued work from the three calls run before the rows are checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(pane.RowCount(), 1);
    EXPECT_EQ(pane.Row(0)->text(0), QStringLiteral("keep"));
}

// Download 2, rename 4, delete 5, copy 8 and download-copy 11 each say "No file selected." with
// nothing selected, and route nothing.
TEST_F(PanesTest, SelectionCommandsBuildRequestsOrAskForASelection) {
    RecordingHost host;
    CRemoteView pane;
    pane.SetHost(&host);
    auto doc = Info(R"({"member":[{"type":0,"size":3,"name":"f.txt"},{"type":1,"name":"d"}],)"
                    R"("rootpath":"/srv"})");
    pane.ShowListing(doc);

    for (int command : {2, 4, 5, 8, 11})
        pane.OnToolBarCommand(command);
    EXPECT_EQ(Texts(prompt), std::vector<std::wstring>(5, L"No file selected."));
    EXPECT_TRUE(host.routed.empty());

    QGuiApplication::clipboard()->clear();
    prompt.Clear();
    // Paste (10) with an empty clipboard and copy buffer neither routes a request nor shows a
    // message.
    pane.OnToolBarCommand(10); // nothing copied: nothing sent
    EXPECT_TRUE(host.routed.empty());
    EXPECT_TRUE(prompt.Messages().empty());

    pane.GetList()->topLevelItem(0)->setSelected(true);
    pane.GetList()->topLevelItem(1)->setSelected(true);
    pane.OnToolBarCommand(2);
    pane.OnToolBarCommand(11);
    ASSERT_EQ(host.routed.size(), 2u);
    // The request lists rows in display order, folder before file, with isfile 0 or 1 and the path
    // built from rootpath and name.
    const std::string expected =
        R"({"list":[{"isfile":0,"path":"/srv/d","name":"d"},)"
        R"({"isfile":1,"path":"/srv/f.txt","name":"f.txt"}],"frontqueue":true})";
    EXPECT_EQ(host.routed[0].target, IQXPaneHost::TargetFrame);
    EXPECT_EQ(host.routed[0].command, L"download");
    EXPECT_EQ(host.routed[0].sub, L"");
    EXPECT_EQ(host.routed[0].json, expected);
    EXPECT_EQ(host.routed[1].sub, L"setclipboard");
    EXPECT_EQ(host.routed[1].json, expected);
    // Copy keeps the selection on the clipboard; Paste copies on the server, and
    // says what it left out (a folder) and what it could not do (no connection).
    pane.OnToolBarCommand(8);
    EXPECT_EQ(pane.GetCopyBuffer().ToStdUTF8(), expected);
    pane.OnToolBarCommand(10);
    EXPECT_EQ(host.routed.size(), 2u);
    ASSERT_EQ(Texts(prompt).size(), 2u);
    EXPECT_EQ(Texts(prompt)[0],
              L"Folders cannot be copied on the server; this one was left out:\nd");
    EXPECT_EQ(Texts(prompt)[1], L"\"f.txt\" was not copied: the connection is not ready.");
}

// KeyToCommand maps a key and modifiers to a command number, and 0 means none. Plain D and
// Ctrl+Shift+D map to nothing.
TEST_F(PanesTest, KeysMapToCommandsAndNeverFireWhileEditing) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        int command;
    } cases[] = {
        {Qt::Key_D, Qt::ControlModifier, 2},
        {Qt::Key_C, Qt::ControlModifier, 8},
        {Qt::Key_V, Qt::ControlModifier, 10},
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, 11},
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, 12},
        {Qt::Key_F2, Qt::NoModifier, 4},
        {Qt::Key_Delete, Qt::NoModifier, 5},
        {Qt::Key_D, Qt::NoModifier, 0},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, 0},
    };
    CRemoteView pane;
    for (const Case& c : cases)
        EXPECT_EQ(pane.KeyToCommand(c.key, c.mods), c.command) << c.key;

    RecordingHost host;
    pane.SetHost(&host);
    auto doc = Info(R"({"member":[{"type":0,"size":3,"name":"f"}],"rootpath":"/r"})");
    pane.ShowListing(doc);
    pane.resize(500, 300);
    pane.show();
    pane.GetList()->topLevelItem(0)->setSelected(true);
    // Releasing Control after D must not send a second download, so exactly one request is routed.
    QTest::keyPress(pane.GetList(), Qt::Key_D, Qt::ControlModifier);
    QTest::keyRelease(pane.GetList(), Qt::Key_D, Qt::ControlModifier);
    QTest::keyRelease(pane.GetList(), Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(host.routed.size(), 1u); // one request, whatever order the keys go up in
}

// With no selection and an empty clipboard, all seven menu entries are present but disabled.
TEST_F(PanesTest, ContextMenuGreysSelectionEntriesWithoutASelection) {
    CRemoteView pane;
    auto doc = Info(R"({"member":[{"type":0,"size":3,"name":"f"}],"rootpath":"/r"})");
    pane.ShowListing(doc);
    auto entries = [&pane]() {
        // The caller owns the returned menu, so unique_ptr deletes it after reading.
        std::unique_ptr<QMenu> menu(pane.BuildContextMenu());
        std::vector<std::pair<std::wstring, bool>> out;
        for (QAction* a : menu->actions())
            out.push_back({a->text().toStdWString(), a->isEnabled()});
        return out;
    };
    QGuiApplication::clipboard()->clear();
    using E = std::vector<std::pair<std::wstring, bool>>;
    EXPECT_EQ(entries(), (E{{L"DownLoad\t(Ctrl+D)", false},
                            {L"Rename\t(F2)", false},
                            {L"Delete\t(Del)", false},
                            {L"Copy\t(Ctrl+C)", false},
                            {L"Paste\t(Ctrl+V)", false},
                            {L"Download Copy\t(Ctrl+Shift+C)", false},
                            {L"Upload Paste\t(Ctrl+Shift+V)", false}}));
    // After Copy everything is there: Paste copies on the server.
    pane.GetList()->topLevelItem(0)->setSelected(true);
    // After selecting the file and running Copy, the first six entries are enabled. "Upload Paste"
    // stays off because the system clipboard holds no local files.
    pane.RunCommand(QXPaneCmd::Copy);
    auto all = entries();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(all[i].second) << i;
    EXPECT_FALSE(all[6].second); // no local files on the clipboard
}

} // namespace

// Program folders are set up before the application exists. The offscreen platform is used unless
// a screenshot folder is set. Colours and system images are loaded once before any test runs, and
// the singletons and test home are removed after the last one.
int main(int argc, char** argv) {
    qxtest::SetUpProgramFolders(QXSFTP_TEST_RUNTIME_DIR);
    // Screenshots are taken on a real (virtual) display.
    if (!qEnvironmentVariableIsSet("QXSFTP_SCREENSHOT_DIR"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qxtest::QuietOffscreenWarnings();
    QApplication app(argc, argv);
    // Session windows closed by the tests must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QXResMngr::GetInstance()->LoadColorTable(QXResMngr::GetColorTablePath());
    QXResMngr::GetInstance()->LoadSystemImageList();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    QXResMngr::DeleteInstance();
    CEnvMng::DeleteInstance();
    qxtest::RemoveHome();
    return rc;
}

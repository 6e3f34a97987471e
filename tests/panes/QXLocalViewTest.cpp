// The local pane against real folders: the listing, browsing, the commands on the
// local disk (delete, rename, new folder), the requests it sends, keys and menu.
#include "CLocalView.h"
#include "QXAppTestEnv.h"
#include "QXFileClipboard.h"
#include "QXPrompt.h"
#include "QXQuestionQueue.h"
#include "QXUIUtilFunc.h"
#include "QXWinUtilFunc.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QStorageInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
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

// One recorded RouteCommand call; json holds the request body, or an empty string when the pane
// passed null.
struct Sent {
    int target;
    std::wstring command;
    std::wstring sub;
    std::string json;
};

// Host stub that records every routed command in order and answers only the "clipboard" query,
// from its clipboard field; every pane path and every other query comes back empty.
class LocalHost : public IQXPaneHost {
public:
    void RouteCommand(int target, const QXString& command, const QXString& subCommand,
                      const char* json) override {
        // A null json is stored as an empty string, so tests can compare or parse it without
        // checking for null.
        sent.push_back({target, command.Std(), subCommand.Std(), json ? json : ""});
    }
    QXString GetPanePath(int) override { return QXString(L""); }
    QXString QueryFrameValue(const QXString& key) override {
        // Tests set clipboard to "true" or "false" to decide whether the frame reports a copied
        // download; the paste test flips it to make the pane send its download request.
        return key == L"clipboard" ? clipboard : QXString(L"");
    }
    std::vector<Sent> sent;
    QXString clipboard = L"false";
};

// A host with the window's queue of boxes: each opens from the event loop, one at a time.
class QueueHost : public LocalHost {
public:
    // The box is not opened here: the opener and its wanted check go to the queue, which opens
    // boxes later from the event loop, one at a time. The wanted check lets the queue drop a box
    // whose pane has gone.
    void QueueBox(BoxOpener open, std::function<bool()> wanted) override {
        queue.Post(std::move(open), std::move(wanted));
    }
    QXQuestionQueue queue;
};

// Parent folders are created first, so callers can write straight into nested paths; binary mode
// writes the text bytes as given.
void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The desktop's trash in a folder beside the test's (XDG_DATA_HOME) while it lives.
// The desktop uses it for files on the home folder's disk only (others go to a
// trash at the top of their own disk).
struct TrashHere {
    // Saves any earlier XDG_DATA_HOME, then points it at a folder named after root plus
    // "-xdg-data" and sets files to its Trash/files. usable compares the disk holding root with
    // the home folder's disk; tests skip when they differ, since the trash would then live
    // elsewhere.
    explicit TrashHere(const fs::path& root) {
        const char* old = getenv("XDG_DATA_HOME");
        had = old != nullptr;
        if (had)
            before = old;
        data = root.string() + "-xdg-data";
        fs::create_directories(data);
        usable = QStorageInfo(QString::fromStdString(root.string())) == QStorageInfo(QDir::home());
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        files = data / "Trash" / "files";
    }
    // Restores the saved value, or unsets the variable if it was unset before, so later tests see
    // the original environment; removing the data folder ignores errors.
    ~TrashHere() {
        if (had)
            setenv("XDG_DATA_HOME", before.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    fs::path data;
    fs::path files;
    bool usable = false;
    // had tells an unset variable apart from one set to an empty value, so the destructor knows
    // whether to restore or unset.
    bool had = false;
    std::string before;
};

class LocalViewTest : public ::testing::Test {
protected:
    // Installs the scripted prompt, so every question is answered from its queue and recorded.
    // Builds a fresh tree: b.txt (3 bytes), a.tar.gz (2048 bytes) and sub/inner/f. Pointing the
    // session's last local path at root makes InitPath open the pane there, as the listing test
    // checks.
    void SetUp() override {
        QXSetPrompt(&prompt);
        std::string pattern = (fs::temp_directory_path() / "qxsftp-local-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, which is why pattern's own storage is
        // passed and then used as the folder name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        Write(root / "b.txt", "bee");
        Write(root / "a.tar.gz", std::string(2048, 'a'));
        fs::create_directories(root / "sub" / "inner");
        Write(root / "sub" / "inner" / "f", "f");
        info.m_strLastLocalPath = QXString::FromUTF8(root.string());
        pane.SetSessionInfo(&info);
        pane.SetHost(&host);
        pane.resize(500, 400);
        pane.InitPath();
        // Cleared so a copy from an earlier test cannot leave Paste enabled in the context menu.
        QGuiApplication::clipboard()->clear();
    }
    // The prompt is unset before the fixture's prompt object is destroyed; removal takes an error
    // code so a failure cannot throw during teardown.
    void TearDown() override {
        QXSetPrompt(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Linear search on the first column's text; returns -1 when no row has that name.
    int Find(const std::string& name) const {
        for (int i = 0; i < pane.RowCount(); ++i)
            if (pane.Row(i)->text(0).toStdString() == name)
                return i;
        return -1;
    }
    // The selection is cleared first so only the given names end up selected; a missing name fails
    // the test and stops only this helper.
    void Select(const std::vector<std::string>& names) {
        pane.GetList()->clearSelection();
        for (const auto& n : names) {
            ASSERT_GE(Find(n), 0) << n;
            pane.GetList()->topLevelItem(Find(n))->setSelected(true);
        }
    }
    // Copy and delete run on a thread of their own.
    void WaitIdle() {
        // Polls for up to 20 seconds until the pane reports no local operation running.
        ASSERT_TRUE(QTest::qWaitFor([this]() { return !pane.IsLocalBusy(); }, 20000));
    }
    // The texts of every message the scripted prompt recorded, in order, as wide strings for
    // direct comparison.
    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> t;
        for (const auto& m : prompt.Messages())
            t.push_back(m.text.Std());
        return t;
    }

    // Members are destroyed in reverse order, so the pane goes before the host, session info and
    // prompt it points at.
    QXScriptedPrompt prompt;
    SessionInfo info;
    LocalHost host;
    CLocalView pane;
    fs::path root;
};

// Traced cases: "20240305-140709123" gives "2024-03-05 14:07:09" with the 123 dropped;
// "20240305-1407" has no seconds and gives "2024-03-05 14:07:"; an empty stamp leaves only the
// separators, "-- ::".
TEST(LocalViewFormat, ModifyTimeDropsTheMilliseconds) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    for (const Case& c : {Case{L"20240305-140709123", L"2024-03-05 14:07:09"},
                          Case{L"20240305-1407", L"2024-03-05 14:07:"}, Case{L"", L"-- ::"}})
        EXPECT_EQ(CLocalView::FormatModifyTime(c.in).Std(), std::wstring(c.out)) << c.in;
}

// Eight items, the first two folders. CountText puts files before folders and uses the singular
// for one. NameLines marks folders with a trailing slash.
TEST(LocalViewFormat, DeleteQuestionsCountAndNameTheSelection) {
    std::vector<ListItemData> items;
    for (int i = 0; i < 8; ++i)
        items.push_back({i < 2 ? ListItemData::Folder : ListItemData::File, QXString(L""),
                         QXFormat(L"n%d", i), QXString(L"")});
    EXPECT_EQ(CFilePaneBase::CountText(6, 2), L"6 files and 2 folders");
    EXPECT_EQ(CFilePaneBase::CountText(1, 0), L"1 file");
    EXPECT_EQ(CFilePaneBase::CountText(0, 1), L"1 folder");
    EXPECT_EQ(CFilePaneBase::CountText(1, 3), L"1 file and 3 folders");
    // Eight names: six lines are shown, n0 to n5, then "and 2 more" for the remaining 8 - 6.
    EXPECT_EQ(CFilePaneBase::NameLines(items), L"\nn0/\nn1/\nn2\nn3\nn4\nn5\nand 2 more");
    items.resize(3);
    EXPECT_EQ(CFilePaneBase::NameLines(items), L"\nn0/\nn1/\nn2");
    items.resize(1);
    // A single item gives no name lines; the one-item questions in the trash test name the entry
    // in the sentence itself.
    EXPECT_EQ(CFilePaneBase::NameLines(items), L"");
}

// The fixture tree lists three rows with the folder first, typed "Dir". The extension is only the
// part after the last dot, "gz", and the size column matches FormatByteSize(2048).
TEST_F(LocalViewTest, ListsFoldersFirstWithSizeExtensionAndTime) {
    ASSERT_EQ(pane.RowCount(), 3);
    EXPECT_EQ(pane.Row(0)->text(0), QStringLiteral("sub"));
    EXPECT_EQ(pane.Row(0)->text(1), QStringLiteral("Dir"));
    int tgz = Find("a.tar.gz");
    // Greater than zero because row 0 is the folder.
    ASSERT_GT(tgz, 0);
    EXPECT_EQ(pane.Row(tgz)->text(1), QStringLiteral("gz"));
    EXPECT_EQ(pane.Row(tgz)->text(2).toStdWString(), CQXWinUtilFunc::FormatByteSize(2048).Std());
    EXPECT_EQ(pane.Row(tgz)->text(3).size(), 19); // "YYYY-MM-DD hh:mm:ss"
    EXPECT_EQ(pane.Row(tgz)->Data()->fullPath.ToStdUTF8(), (root / "a.tar.gz").string());
    EXPECT_EQ(pane.GetPathBox()->text().toStdString(), root.string());
}

TEST_F(LocalViewTest, BrowsesByDoubleClickUpPathTypedPathAndPicker) {
    pane.OnRowActivated(Find("b.txt")); // a file does nothing
    // Waits for the listing of sub instead of checking at once, and expects inner as its first
    // row.
    pane.OnRowActivated(Find("sub"));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return Find("inner") == 0; }, 5000));
    EXPECT_EQ(pane.GetCurrentPath().ToStdUTF8(), (root / "sub").string());
    pane.OnToolBarCommand(6); // Up Path
    EXPECT_EQ(pane.GetCurrentPath().ToStdUTF8(), root.string());
    EXPECT_EQ(pane.RowCount(), 3);

    // An absent path gives exactly one message and puts the box back to the current folder.
    pane.GetPathBox()->setText(QString::fromStdString((root / "nothere").string()));
    QTest::keyClick(pane.GetPathBox(), Qt::Key_Return);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"The path does not exist on the drive."});
    EXPECT_EQ(pane.GetPathBox()->text().toStdString(), root.string());
    pane.GetPathBox()->setText(QString::fromStdString((root / "sub" / "inner").string()));
    QTest::keyClick(pane.GetPathBox(), Qt::Key_Return);
    EXPECT_EQ(pane.RowCount(), 1);

    // The scripted picker answers with sub; it is unset right after the click so no later code
    // picks it up.
    QXScriptedFolderPicker picker;
    picker.QueueAnswer(QXString::FromUTF8((root / "sub").string()));
    QXSetFolderPicker(&picker);
    QTest::mouseClick(pane.GetPickerButton(), Qt::LeftButton);
    QXSetFolderPicker(nullptr);
    EXPECT_EQ(pane.GetCurrentPath().ToStdUTF8(), (root / "sub").string());

    // Up to the top and no further.
    for (int i = 0; i < 64; ++i)
        pane.OnToolBarCommand(6);
    // Sixty-four Up commands are more than the levels of the temp path; the pane stops at "/".
    EXPECT_EQ(pane.GetCurrentPath(), L"/");
}

// With nothing selected, each of the four commands reports "No file selected." and sends no
// request.
TEST_F(LocalViewTest, CommandsNeedASelectionAndSendRequests) {
    pane.GetList()->clearSelection();
    for (int command : {1, 4, 5, 8})
        pane.OnToolBarCommand(command);
    EXPECT_EQ(Texts(), std::vector<std::wstring>(4, L"No file selected."));
    EXPECT_TRUE(host.sent.empty());

    Select({"b.txt", "sub"});
    // Ctrl+U sends one upload to the frame. The list puts the folder first although b.txt was
    // selected first, with isfile 0 for sub and 1 for b.txt, and frontqueue is true.
    QTest::keyClick(pane.GetList(), Qt::Key_U, Qt::ControlModifier);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].target, IQXPaneHost::TargetFrame);
    EXPECT_EQ(host.sent[0].command, L"upload");
    rapidjson::Document doc;
    doc.Parse(host.sent[0].json.c_str());
    ASSERT_TRUE(doc.IsObject());
    ASSERT_EQ(doc["list"].Size(), 2u);
    EXPECT_EQ(std::string(doc["list"][0]["path"].GetString()), (root / "sub").string());
    EXPECT_EQ(doc["list"][0]["isfile"].GetInt(), 0);
    EXPECT_EQ(doc["list"][1]["isfile"].GetInt(), 1);
    EXPECT_TRUE(doc["frontqueue"].IsTrue());

    // Paste with no files on the clipboard runs the frame's copied download, if any.
    pane.OnToolBarCommand(10);
    // Still one request, because the host reports "false" for the clipboard query.
    EXPECT_EQ(host.sent.size(), 1u);
    host.clipboard = L"true";
    // With the host reporting "true", Ctrl+Shift+V sends a download with the sub-command
    // getclipboard.
    QTest::keyClick(pane.GetList(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[1].command, L"download");
    EXPECT_EQ(host.sent[1].sub, L"getclipboard");
}

// Each call builds a new menu, records every action's text and enabled state, then deletes the
// menu.
TEST_F(LocalViewTest, ContextMenuGreysByState) {
    auto entries = [this]() {
        std::vector<std::pair<std::string, bool>> out;
        QMenu* menu = pane.BuildContextMenu();
        for (QAction* a : menu->actions())
            out.push_back({a->text().toStdString(), a->isEnabled()});
        delete menu;
        return out;
    };
    pane.GetList()->clearSelection();
    using E = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(entries(), (E{{"Upload\t(Ctrl+U)", false},
                            {"Rename\t(F2)", false},
                            {"Move to Trash\t(Del)", false},
                            {"Delete Permanently\t(Shift+Del)", false},
                            {"Copy\t(Ctrl+C)", false},
                            {"Paste\t(Ctrl+V)", false}}));
    Select({"b.txt"});
    pane.OnToolBarCommand(8); // Copy: the clipboard now holds a file list
    // After the copy, a selection exists and the clipboard holds a file list, so all six entries
    // are enabled, Paste included.
    EXPECT_EQ(entries(), (E{{"Upload\t(Ctrl+U)", true},
                            {"Rename\t(F2)", true},
                            {"Move to Trash\t(Del)", true},
                            {"Delete Permanently\t(Shift+Del)", true},
                            {"Copy\t(Ctrl+C)", true},
                            {"Paste\t(Ctrl+V)", true}}));
}

TEST_F(LocalViewTest, DeletesRenamesAndMakesFolders) {
    // Del asks once; No keeps everything, Yes moves the selection to the trash.
    TrashHere trash(root);
    if (!trash.usable)
        GTEST_SKIP() << "the test folder is not on the home folder's disk";
    Select({"sub", "b.txt"});
    // No to the Del question: both selected entries stay.
    prompt.QueueAnswer(false);
    QTest::keyClick(pane.GetList(), Qt::Key_Delete);
    EXPECT_TRUE(fs::exists(root / "sub"));
    EXPECT_TRUE(fs::exists(root / "b.txt"));
    // Yes to the same question asked through the toolbar command, so two identical texts are
    // recorded and both entries leave the folder.
    prompt.QueueAnswer(true);
    pane.OnToolBarCommand(5);
    EXPECT_FALSE(fs::exists(root / "sub"));
    EXPECT_FALSE(fs::exists(root / "b.txt"));
    // Only a.tar.gz is left.
    EXPECT_EQ(pane.RowCount(), 1);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>(
                           2, L"Move 1 file and 1 folder to the trash?\n\nsub/\nb.txt")));

    // New folder, named in place.
    pane.OnToolBarCommand(3);
    // The folder exists on disk before any name is typed; the in-place editor then appears in the
    // list's viewport.
    EXPECT_TRUE(fs::is_directory(root / "New Folder"));
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return (editor = pane.GetList()->viewport()->findChild<QLineEdit*>()); }, 5000));
    editor->setText(QStringLiteral("named"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Return closes the editor and renames "New Folder" to the typed name.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !pane.IsEditing(); }, 5000));
    EXPECT_TRUE(fs::is_directory(root / "named"));
    EXPECT_FALSE(fs::exists(root / "New Folder"));

    // F2 renames; a name with a separator or one that exists is refused.
    for (const char* bad : {"x/y", "named"}) {
        // Each refused name closes the editor and leaves a.tar.gz under its old name.
        Select({"a.tar.gz"});
        QTest::keyClick(pane.GetList(), Qt::Key_F2);
        ASSERT_TRUE(QTest::qWaitFor(
            [&]() { return (editor = pane.GetList()->viewport()->findChild<QLineEdit*>()); },
            5000));
        editor->setText(QString::fromUtf8(bad));
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&]() { return !pane.IsEditing(); }, 5000));
        EXPECT_TRUE(fs::exists(root / "a.tar.gz")) << bad;
    }
}

// Uses the queueing host, so questions open later from the event loop. Refresh makes c.txt and
// sub2 show up before any selection.
TEST_F(LocalViewTest, DeleteAsksOnceInTheWindowsQueueAndUsesTheTrash) {
    Write(root / "c.txt", "sea");
    fs::create_directories(root / "sub2");
    QueueHost queued;
    pane.SetHost(&queued);
    pane.RunCommand(QXPaneCmd::Refresh);
    TrashHere trash(root);
    if (!trash.usable)
        GTEST_SKIP() << "the test folder is not on the home folder's disk";
    // One file is quoted by name; one folder gets its own wording. Several entries get a count
    // plus name lines with folders first and then files by name, as in the five-entry case.
    struct Case {
        std::vector<std::string> rows;
        std::wstring question;
    } cases[] = {
        {{"b.txt"}, L"Move \"b.txt\" to the trash?"},
        {{"sub"}, L"Move the folder \"sub\" and everything in it to the trash?"},
        {{"sub", "sub2"}, L"Move 2 folders to the trash?\n\nsub/\nsub2/"},
        {{"sub", "sub2", "b.txt", "c.txt", "a.tar.gz"},
         L"Move 3 files and 2 folders to the trash?\n\nsub/\nsub2/\na.tar.gz\nb.txt\nc.txt"},
    };
    for (const Case& c : cases) {
        prompt.Clear();
        Select(c.rows);
        prompt.QueueAnswer(false);
        QTest::keyClick(pane.GetList(), Qt::Key_Delete);
        EXPECT_TRUE(prompt.Messages().empty()); // nothing opens inside the key press
        ASSERT_TRUE(QTest::qWaitFor([&]() { return !prompt.Messages().empty(); }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(Texts(), std::vector<std::wstring>{c.question});
        for (const auto& name : c.rows)
            EXPECT_TRUE(fs::exists(root / name)) << name; // No deletes nothing
    }

    // Yes: each entry lands in the trash named by the desktop's trash folder, with its
    // record of where it came from.
    Select({"sub", "b.txt"});
    prompt.QueueAnswer(true);
    QTest::keyClick(pane.GetList(), Qt::Key_Delete);
    // Waits on b.txt because the move ends after the key press returns.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !fs::exists(root / "b.txt"); }, 5000));
    EXPECT_FALSE(fs::exists(root / "sub"));
    // The trashed file keeps its content, the folder keeps its tree, and an info record sits in
    // the info folder beside files.
    EXPECT_EQ(qxtest::ReadFile(trash.files / "b.txt"), "bee");
    EXPECT_TRUE(fs::exists(trash.files / "sub" / "inner" / "f"));
    EXPECT_TRUE(fs::exists(trash.files.parent_path() / "info" / "b.txt.trashinfo"));
    EXPECT_EQ(Find("b.txt"), -1);

    // Shift+Del asks its own question and deletes for good, with no trace in the trash.
    prompt.Clear();
    Select({"sub2", "c.txt"});
    prompt.QueueAnswer(false);
    // Shift+Del asks its own question, ending with the warning; No leaves c.txt in place.
    QTest::keyClick(pane.GetList(), Qt::Key_Delete, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !prompt.Messages().empty(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(
        Texts(),
        std::vector<std::wstring>{
            L"Delete 1 file and 1 folder permanently?\n\nsub2/\nc.txt\n\nThis cannot be undone."});
    EXPECT_TRUE(fs::exists(root / "c.txt"));
    prompt.QueueAnswer(true);
    QTest::keyClick(pane.GetList(), Qt::Key_Delete, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !fs::exists(root / "c.txt"); }, 5000));
    // c.txt being gone does not mean the whole delete has ended, so the test waits for the pane to
    // go idle before checking sub2.
    WaitIdle();
    EXPECT_FALSE(fs::exists(root / "sub2"));
    // A permanent delete leaves nothing in the trash.
    EXPECT_FALSE(fs::exists(trash.files / "c.txt"));

    // A question whose pane is gone before its turn is never asked.
    prompt.Clear();
    // A second pane on the same queueing host selects everything and queues a delete question,
    // then is destroyed before the queue opens it. The queue empties without showing a box, and
    // a.tar.gz stays.
    auto other = std::make_unique<CLocalView>();
    other->SetSessionInfo(&info);
    other->SetHost(&queued);
    other->InitPath();
    other->GetList()->selectAll();
    other->RunCommand(QXPaneCmd::Delete);
    other.reset();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return queued.queue.Waiting() == 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompt.Messages().empty());
    EXPECT_FALSE(queued.queue.IsOpen());
    EXPECT_TRUE(fs::exists(root / "a.tar.gz"));
    // queued is destroyed when this test returns while pane lives on in the fixture, so the pane
    // is pointed back at the fixture's host.
    pane.SetHost(&host);
}

TEST_F(LocalViewTest, WhatTheTrashDoesNotTakeIsOfferedForDeletingForGood) {
    // A trash folder that cannot be made (a file in its place) takes nothing (and
    // nothing lands in a "files" folder below the working folder instead).
    TrashHere trash(root);
    // A plain file takes the place of the Trash folder, so its files folder cannot be created.
    Write(trash.files.parent_path(), "not a folder");
    if (!trash.usable)
        GTEST_SKIP() << "the test folder is not on the home folder's disk";
    Select({"b.txt"});
    // Yes to the trash question, then No to the follow-up offering a permanent delete.
    prompt.QueueAnswer(true);
    prompt.QueueAnswer(false);
    pane.OnToolBarCommand(5);
    ASSERT_EQ(Texts().size(), 2u);
    // The follow-up lists the full path of each entry the trash refused.
    EXPECT_EQ(Texts()[1], L"This one could not be moved to the trash:\n" +
                              QXString::FromUTF8((root / "b.txt").string()).Std() +
                              L"\n\nDelete it permanently?");
    EXPECT_TRUE(fs::exists(root / "b.txt"));
    Select({"b.txt"}); // Yes to both: deleted for good
    prompt.QueueAnswer(true);
    prompt.QueueAnswer(true);
    pane.OnToolBarCommand(5);
    WaitIdle();
    EXPECT_FALSE(fs::exists(root / "b.txt"));
    // Nothing was written to a "files" folder under the working folder either.
    EXPECT_FALSE(fs::exists(fs::current_path() / "files" / "b.txt"));
}

// Copies sub, switches to an empty dest and pastes: the whole tree is copied, with one row listed
// and no message or error box.
TEST_F(LocalViewTest, PastesFolderTreesButNotAFolderIntoItself) {
    Select({"sub"});
    pane.OnToolBarCommand(8);
    fs::create_directories(root / "dest");
    pane.GetPathBox()->setText(QString::fromStdString((root / "dest").string()));
    QTest::keyClick(pane.GetPathBox(), Qt::Key_Return);
    pane.OnToolBarCommand(10);
    WaitIdle();
    EXPECT_TRUE(fs::exists(root / "dest" / "sub" / "inner" / "f"));
    EXPECT_EQ(pane.RowCount(), 1);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(pane.GetLocalOps()->GetLastMessage(), nullptr);

    // Into itself it would never end: refused with the error number.
    pane.GetPathBox()->setText(QString::fromStdString((root / "sub").string()));
    QTest::keyClick(pane.GetPathBox(), Qt::Key_Return);
    pane.OnToolBarCommand(10);
    WaitIdle();
    QMessageBox* message = pane.GetLocalOps()->GetLastMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("file/folder copy error(22) has occurred."));
    // The box is closed here so it does not stay open after the test.
    message->close();
    EXPECT_FALSE(fs::exists(root / "sub" / "sub"));
}

} // namespace

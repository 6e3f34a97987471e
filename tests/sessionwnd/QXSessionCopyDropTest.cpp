// The session window's destructive and copying acts against the real OpenSSH server:
// the one delete question of the remote pane, copy and paste on the server, a paste
// in the local pane of whatever was copied last, and drops between the panes and
// from a file manager (delivered to the lists as the drop events a drag ends in).
#include "CLocalView.h"
#include "QXFileClipboard.h"
#include "QXRemotePaste.h"
#include "QXSessionTestSupport.h"

#include <QClipboard>
#include <QCursor>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <QUrl>

#include <fstream>

namespace {

// The window's picture with a box drawn over its middle, framed and titled as the
// desktop would (an offscreen grab has no window decorations).
QPixmap WindowWithBox(QWidget* window, QWidget* box) {
    QPixmap shot = window->grab();
    QPixmap inner = box->grab();
    const int title = 24;
    QRect frameRect((shot.width() - inner.width()) / 2 - 1,
                    (shot.height() - inner.height() - title) / 2 - 1, inner.width() + 2,
                    inner.height() + title + 2);
    QPainter painter(&shot);
    painter.fillRect(frameRect, QColor(0xd6, 0xd9, 0xde));
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawRect(frameRect.adjusted(0, 0, -1, -1));
    painter.setPen(Qt::black);
    painter.drawText(
        QRect(frameRect.left() + 8, frameRect.top() + 1, frameRect.width() - 16, title),
        Qt::AlignVCenter | Qt::AlignLeft, box->windowTitle());
    painter.drawPixmap(frameRect.left() + 1, frameRect.top() + 1 + title, inner);
    painter.end();
    return shot;
}

class CopyDropTest : public SessionWindowTest {
protected:
    void SetUp() override {
        SessionWindowTest::SetUp();
        QGuiApplication::clipboard()->clear();
        std::string pattern = (fs::temp_directory_path() / "qxsftp-drop-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        local = pattern;
    }
    void TearDown() override {
        SessionWindowTest::TearDown();
        std::error_code ec;
        fs::remove_all(local, ec);
    }

    // Opens the window on the remote folder and the local pane on `local`.
    void OpenOn(const fs::path& remote) {
        g_sshd->ChownToUser(remote.string());
        MakeSession(g_sshd->Password(), remote.string());
        Open();
        ASSERT_TRUE(WaitShows(remote)) << ShowsFolder(remote).message();
        GoLocal(local);
    }
    CLocalView* Local() const {
        return qobject_cast<CLocalView*>(frame->GetBody()->GetLocalPane());
    }
    void GoLocal(const fs::path& dir) {
        Local()->GetPathBox()->setText(QString::fromStdString(dir.string()));
        QTest::keyClick(Local()->GetPathBox(), Qt::Key_Return);
        ASSERT_EQ(Local()->GetCurrentPath().ToStdUTF8(), dir.string());
    }
    static int FindIn(CFilePaneBase* pane, const std::string& name) {
        for (int i = 0; i < pane->RowCount(); ++i)
            if (pane->Row(i)->text(0).toStdString() == name)
                return i;
        return -1;
    }
    static void SelectIn(CFilePaneBase* pane, const std::vector<std::string>& names) {
        pane->GetList()->clearSelection();
        for (const auto& n : names) {
            ASSERT_GE(FindIn(pane, n), 0) << n;
            pane->GetList()->topLevelItem(FindIn(pane, n))->setSelected(true);
        }
    }
    // A drag's end on `pane`'s list: enter, move and drop at the row's centre (-1:
    // below the rows), as the platform's drag delivers them. True when taken.
    static bool DropOn(CFilePaneBase* pane, const QMimeData* mime, int row = -1) {
        QTreeWidget* list = pane->GetList();
        QPoint at = row >= 0
                        ? list->visualItemRect(list->topLevelItem(row)).center()
                        : QPoint(list->viewport()->width() / 2, list->viewport()->height() - 4);
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &move);
        if (!move.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &drop);
        return drop.isAccepted();
    }
    bool Idle() const {
        return frame->GetUpDownMngr().GetQueueSize() == 0 && !frame->IsTransferRunning() &&
               !frame->GetTransferRequests()->IsBusy() && frame->GetPendingListingCount() == 0;
    }

    fs::path local;
};

TEST_F(CopyDropTest, RemoteDeleteAsksOnceNamingWhatGoesAndNoDeletesNothing) {
    fs::path root = g_sshd->MakeUserFolder("del");
    for (int i = 0; i < 100; ++i)
        WriteFile(root / "tree" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)), "x");
    WriteFile(root / "a.txt", "a");
    WriteFile(root / "b.txt", "b");
    OpenOn(root);

    struct Case {
        std::vector<std::wstring> rows;
        std::wstring question;
    } cases[] = {
        {{L"a.txt"}, L"Delete the file \"a.txt\" from the server?\nThis cannot be undone."},
        {{L"tree"},
         L"Delete the folder \"tree\" and everything in it from the server?\nThis cannot be "
         L"undone."},
        {{L"tree", L"a.txt", L"b.txt"},
         L"Delete 2 files and 1 folder from the server?\n\ntree/\na.txt\nb.txt\n\nFolders are "
         L"deleted with everything in them.\nThis cannot be undone."},
    };
    for (const Case& c : cases) {
        prompt.Clear();
        Remote()->GetList()->clearSelection();
        for (const auto& n : c.rows)
            Remote()->GetList()->topLevelItem(Find(n))->setSelected(true);
        prompt.QueueAnswer(false);
        QTest::keyClick(Remote()->GetList(), Qt::Key_Delete);
        EXPECT_TRUE(prompt.Messages().empty()); // asked from the window's queue
        ASSERT_TRUE(WaitFor([this]() { return !prompt.Messages().empty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(Texts(), std::vector<std::wstring>{c.question});
    }
    // No deleted nothing and asked the server nothing.
    EXPECT_EQ(frame->GetRemoteOps()->Waiting(), 0u);
    EXPECT_TRUE(fs::exists(root / "tree" / "d3" / "f99"));
    EXPECT_TRUE(fs::exists(root / "a.txt"));
    EXPECT_TRUE(fs::exists(root / "b.txt"));

    // Yes deletes the whole selection, the tree with all it holds.
    prompt.Clear();
    prompt.QueueAnswer(true);
    Remote()->RunCommand(QXPaneCmd::Delete);
    ASSERT_TRUE(WaitFor([&]() {
        return !fs::exists(root / "tree") && !fs::exists(root / "a.txt") &&
               !fs::exists(root / "b.txt");
    }));
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    EXPECT_EQ(Remote()->RowCount(), 0);
    EXPECT_EQ(prompt.Messages().size(), 1u);
}

TEST_F(CopyDropTest, CopyAndPasteOnTheServerMakeFreeNamesAndLeaveFoldersOut) {
    fs::path root = g_sshd->MakeUserFolder("copy");
    std::string big(300 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(root / "a.txt", big);
    WriteFile(root / ".hidden", "dot");
    WriteFile(root / "d" / "keep", "k");
    OpenOn(root);

    // Ctrl+C, Ctrl+V in the same folder: a numbered copy, the source untouched.
    Select({L"a.txt"});
    QTest::keyClick(Remote()->GetList(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(Remote()->GetList(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(
        WaitFor([&]() { return Remote()->GetPaste() && !Remote()->GetPaste()->IsRunning(); }));
    EXPECT_EQ(qxtest::ReadFile(root / "a (1).txt"), big);
    EXPECT_EQ(qxtest::ReadFile(root / "a.txt"), big);
    ASSERT_TRUE(WaitFor([&]() { return Find(L"a (1).txt") >= 0; })); // listed again
    // Again: the next free number. The progress dialog is the paste's, not modal.
    Remote()->RunCommand(QXPaneCmd::Paste);
    ASSERT_TRUE(WaitFor([&]() { return !Remote()->GetPaste()->IsRunning(); }));
    EXPECT_EQ(qxtest::ReadFile(root / "a (2).txt"), big);
    // A paste over before the dialog's delay never shows it, not even later.
    QProgressDialog* progress = Remote()->GetPaste()->GetProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(QTest::qWaitFor([&]() { return progress->isVisible(); }, 1000));
    EXPECT_TRUE(Texts().empty());

    // Into another folder under its own name; a hidden file there is not replaced.
    WriteFile(root / "d" / ".hidden", "theirs");
    EXPECT_EQ(Find(L".hidden"), -1); // hidden files are listed only when asked for
    Remote()->RunCommand(QXPaneCmd::ToggleHidden);
    ASSERT_TRUE(WaitFor([&]() { return Find(L".hidden") >= 0; }));
    Select({L".hidden", L"a.txt"});
    Remote()->RunCommand(QXPaneCmd::Copy);
    Remote()->RunCommand(QXPaneCmd::ToggleHidden);
    ASSERT_TRUE(WaitFor([&]() { return Find(L".hidden") < 0 && Find(L"d") >= 0; }));
    Remote()->OnRowActivated(Find(L"d"));
    ASSERT_TRUE(WaitShows(root / "d")) << ShowsFolder(root / "d").message();
    Remote()->RunCommand(QXPaneCmd::Paste);
    ASSERT_TRUE(WaitFor([&]() { return !Remote()->GetPaste()->IsRunning(); }));
    EXPECT_EQ(qxtest::ReadFile(root / "d" / "a.txt"), big);
    EXPECT_EQ(qxtest::ReadFile(root / "d" / ".hidden"), "theirs");
    EXPECT_EQ(qxtest::ReadFile(root / "d" / ".hidden (1)"), "dot");
    EXPECT_EQ(Remote()->GetPaste()->Targets(), (std::vector<QXString>{L".hidden (1)", L"a.txt"}));

    // A folder in the copy is left out with a word; its files' copies still run.
    Remote()->OnToolBarCommand(QXPaneCmd::UpPath);
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    Select({L"d", L"a (1).txt"});
    Remote()->RunCommand(QXPaneCmd::Copy);
    Remote()->RunCommand(QXPaneCmd::Paste);
    ASSERT_TRUE(WaitFor([&]() { return !Remote()->GetPaste()->IsRunning(); }));
    EXPECT_EQ(qxtest::ReadFile(root / "a (1) (1).txt"), big);
    ASSERT_TRUE(WaitFor([&]() { return !prompt.Messages().empty(); }));
    EXPECT_EQ(Texts(), std::vector<std::wstring>{
                           L"Folders cannot be copied on the server; this one was left out:\nd"});
    EXPECT_FALSE(fs::exists(root / "d (1)"));

    // A file that went away meanwhile fails with the server's word, the rest goes on.
    prompt.Clear();
    Select({L"a (2).txt", L"a.txt"});
    Remote()->RunCommand(QXPaneCmd::Copy);
    fs::remove(root / "a (2).txt");
    Remote()->RunCommand(QXPaneCmd::Paste);
    ASSERT_TRUE(WaitFor([&]() { return !Remote()->GetPaste()->IsRunning(); }));
    EXPECT_EQ(qxtest::ReadFile(root / "a (3).txt"), big);
    ASSERT_TRUE(WaitFor([&]() { return !prompt.Messages().empty(); }));
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts()[0].find(L"a (2).txt"), std::wstring::npos)
        << QXString(Texts()[0]).ToStdUTF8();
}

TEST_F(CopyDropTest, APasteOnTheServerShowsItsProgressAndCancelLeavesNothing) {
    fs::path root = g_sshd->MakeUserFolder("cancel");
    fs::path big = root / "big.bin";
    { std::ofstream(big.string()).put('x'); }
    fs::resize_file(big, 1500ull * 1024 * 1024); // sparse on the server's disk
    OpenOn(root);
    Select({L"big.bin"});
    Remote()->RunCommand(QXPaneCmd::Copy);
    // Cancel by its button, then by Escape.
    for (bool button : {true, false}) {
        Remote()->RunCommand(QXPaneCmd::Paste);
        ASSERT_NE(Remote()->GetPaste(), nullptr);
        QProgressDialog* progress = Remote()->GetPaste()->GetProgress();
        ASSERT_TRUE(WaitFor([&]() { return progress->isVisible() && progress->value() > 0; }));
        EXPECT_EQ(progress->labelText(), QStringLiteral("Copying \"big.bin\" (1 of 1)"));
        EXPECT_FALSE(progress->isModal()); // the window goes on meanwhile
        EXPECT_TRUE(Remote()->GetPaste()->IsRunning());
        if (button) {
            QPushButton* cancel = progress->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancel->click();
        } else {
            QTest::keyClick(progress, Qt::Key_Escape);
        }
        ASSERT_TRUE(WaitFor([&]() { return !Remote()->GetPaste()->IsRunning(); })) << button;
        EXPECT_FALSE(progress->isVisible());
        // Neither the copy nor a piece of it is left; the source is whole.
        ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
        EXPECT_EQ(fs::file_size(big), 1500ull * 1024 * 1024);
    }
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CopyDropTest, TheLocalPastePastesWhateverWasCopiedLast) {
    fs::path root = g_sshd->MakeUserFolder("last");
    WriteFile(root / "r.txt", "remote");
    qxtest::WriteFile(local / "l.txt", "local");
    fs::create_directories(local / "in");
    OpenOn(root);

    // A local Copy, then a remote Download Copy: the paste downloads.
    SelectIn(Local(), {"l.txt"});
    QTest::keyClick(Local()->GetList(), Qt::Key_C, Qt::ControlModifier);
    Select({L"r.txt"});
    QTest::keyClick(Remote()->GetList(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    GoLocal(local / "in");
    QTest::keyClick(Local()->GetList(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(local / "in" / "r.txt"); }));
    EXPECT_EQ(qxtest::ReadFile(local / "in" / "r.txt"), "remote");
    EXPECT_FALSE(fs::exists(local / "in" / "l.txt"));

    // Then a local Copy again: the paste copies the local file.
    GoLocal(local);
    SelectIn(Local(), {"l.txt"});
    Local()->RunCommand(QXPaneCmd::Copy);
    GoLocal(local / "in");
    Local()->RunCommand(QXPaneCmd::Paste);
    ASSERT_TRUE(
        WaitFor([&]() { return !Local()->IsLocalBusy() && fs::exists(local / "in" / "l.txt"); }));
    EXPECT_EQ(qxtest::ReadFile(local / "in" / "l.txt"), "local");
    // The same local file pasted in the remote pane is uploaded.
    QTest::keyClick(Remote()->GetList(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(root / "l.txt"); }));
    EXPECT_EQ(qxtest::ReadFile(root / "l.txt"), "local");
    EXPECT_TRUE(Texts().empty());

    // A remote selection of another window's session is not pasted here.
    QXCopyRemoteToClipboard(L"another-session", L"{\"list\":[]}");
    Local()->RunCommand(QXPaneCmd::Paste);
    ASSERT_TRUE(WaitFor([&]() { return !prompt.Messages().empty(); }));
    EXPECT_NE(Texts()[0].find(L"another window"), std::wstring::npos);
}

TEST_F(CopyDropTest, DropsBetweenThePanesAndFromAFileManagerTransferOrCopy) {
    fs::path root = g_sshd->MakeUserFolder("drop");
    WriteFile(root / "r.txt", "remote");
    fs::create_directories(root / "sub");
    qxtest::WriteFile(local / "l.txt", "local");
    qxtest::WriteFile(local / "tree" / "deep" / "t.txt", "tree");
    fs::create_directories(local / "into");
    fs::path desktop = local.string() + "-desktop";
    qxtest::WriteFile(desktop / "fm.txt", "file manager");
    OpenOn(root);

    // Local rows dropped on the remote list: uploaded into its folder...
    SelectIn(Local(), {"l.txt", "tree"});
    std::unique_ptr<QMimeData> mime(Local()->DragData());
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->urls().size(), 2);
    ASSERT_TRUE(DropOn(Remote(), mime.get()));
    ASSERT_TRUE(WaitFor([&]() {
        return Idle() && fs::exists(root / "l.txt") && fs::exists(root / "tree" / "deep" / "t.txt");
    }));
    EXPECT_EQ(qxtest::ReadFile(root / "tree" / "deep" / "t.txt"), "tree");
    // ...or into the folder row dropped on.
    ASSERT_TRUE(WaitFor([&]() { return Find(L"sub") >= 0; }));
    ASSERT_TRUE(DropOn(Remote(), mime.get(), Find(L"sub")));
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(root / "sub" / "l.txt"); }));
    EXPECT_EQ(qxtest::ReadFile(root / "sub" / "l.txt"), "local");

    // A file manager's drop (file URLs only) on the remote list is an upload too.
    QMimeData fromDesktop;
    fromDesktop.setUrls(
        {QUrl::fromLocalFile(QString::fromStdString((desktop / "fm.txt").string()))});
    ASSERT_TRUE(DropOn(Remote(), &fromDesktop));
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(root / "fm.txt"); }));

    // Remote rows dropped on the local list: downloaded into its folder or the
    // folder row dropped on. The remote list does not take its own rows.
    Refresh();
    Select({L"r.txt"});
    mime.reset(Remote()->DragData());
    ASSERT_NE(mime, nullptr);
    EXPECT_FALSE(DropOn(Remote(), mime.get()));
    ASSERT_TRUE(DropOn(Local(), mime.get(), FindIn(Local(), "into")));
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(local / "into" / "r.txt"); }));
    EXPECT_EQ(qxtest::ReadFile(local / "into" / "r.txt"), "remote");
    ASSERT_TRUE(DropOn(Local(), mime.get()));
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(local / "r.txt"); }));

    // A file manager's drop on the local list copies the file here, as a file
    // manager would; the pane's own files dropped on their own folder stay put.
    ASSERT_TRUE(DropOn(Local(), &fromDesktop));
    ASSERT_TRUE(WaitFor([&]() { return !Local()->IsLocalBusy() && fs::exists(local / "fm.txt"); }));
    EXPECT_EQ(qxtest::ReadFile(local / "fm.txt"), "file manager");
    EXPECT_TRUE(fs::exists(desktop / "fm.txt"));
    SelectIn(Local(), {"l.txt"});
    mime.reset(Local()->DragData());
    EXPECT_FALSE(DropOn(Local(), mime.get()));
    ASSERT_TRUE(DropOn(Local(), mime.get(), FindIn(Local(), "into")));
    ASSERT_TRUE(
        WaitFor([&]() { return !Local()->IsLocalBusy() && fs::exists(local / "into" / "l.txt"); }));
    EXPECT_TRUE(Texts().empty());
    std::error_code ec;
    fs::remove_all(desktop, ec);
}

TEST_F(CopyDropTest, ListsStartADragFromARowAndTakeDrops) {
    fs::path root = g_sshd->MakeUserFolder("drag");
    OpenOn(root);
    for (CFilePaneBase* pane :
         {static_cast<CFilePaneBase*>(Local()), static_cast<CFilePaneBase*>(Remote())}) {
        EXPECT_TRUE(pane->GetList()->dragEnabled());
        EXPECT_EQ(pane->GetList()->dragDropMode(), QAbstractItemView::DragDrop);
        EXPECT_TRUE(pane->GetList()->viewport()->acceptDrops());
    }
    // Pressing a row and moving starts the pane's drag; the offscreen platform ends
    // it at once, unaccepted, so with the pointer outside the window the remote pane
    // says why nothing came. Pressing below the rows and moving drags nothing.
    WriteFile(root / "f.txt", "f");
    Refresh();
    ASSERT_TRUE(WaitFor([this]() { return Find(L"f.txt") >= 0; }));
    QCursor::setPos(frame->frameGeometry().bottomRight() + QPoint(50, 50));
    QWidget* viewport = Remote()->GetList()->viewport();
    int far = 3 * QApplication::startDragDistance();
    auto dragFrom = [&](QPoint at) {
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseMove(viewport, at + QPoint(far / 2, 0)); // the view gets ready to drag
        QTest::mouseMove(viewport, at + QPoint(far, far / 2));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at + QPoint(far, far / 2));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(); // the window's queue opens its boxes
    };
    dragFrom(QPoint(viewport->width() / 2, viewport->height() - 5));
    EXPECT_TRUE(prompt.Messages().empty());
    dragFrom(Remote()->GetList()->visualItemRect(Remote()->GetList()->topLevelItem(0)).center());
    ASSERT_TRUE(WaitFor([this]() { return !prompt.Messages().empty(); }));
    prompt.Clear();

    // The server's files let go outside the window: a word on why nothing came;
    // inside it (an ignored drop, Escape) nothing is said.
    QCursor::setPos(frame->frameGeometry().center());
    Remote()->DragEnded(Qt::IgnoreAction, nullptr);
    QCursor::setPos(frame->frameGeometry().bottomRight() + QPoint(50, 50));
    Remote()->DragEnded(Qt::CopyAction, Local()->GetList());
    QCoreApplication::processEvents(); // the window's queue would open a box now
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompt.Messages().empty());
    Remote()->DragEnded(Qt::IgnoreAction, nullptr);
    ASSERT_TRUE(WaitFor([this]() { return !prompt.Messages().empty(); }));
    EXPECT_EQ(Texts(), std::vector<std::wstring>{
                           L"Files on the server cannot be dropped outside this window. Drop them "
                           L"on the local pane, or use Download (Ctrl+D), to bring them to this "
                           L"computer."});
}

// The delete question as the window shows it: QT_QPA_PLATFORM=offscreen, the window
// and its box grabbed and put together as they stand on the screen.
TEST_F(CopyDropTest, DeleteQuestionScreenshot) {
    QString dir = qEnvironmentVariable("QXSFTP_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QXSFTP_SCREENSHOT_DIR is not set";
    fs::path root = g_sshd->MakeUserFolder("shot");
    for (const char* f : {"index.html", "style.css", "app.js"})
        WriteFile(root / f, "x");
    fs::create_directories(root / "images");
    fs::create_directories(root / "old");
    OpenOn(root);
    QXMessageBoxPrompt boxes;
    QXSetPrompt(&boxes);
    frame->move(0, 0);
    frame->resize(900, 560);
    frame->GetBody()->GetSplitter()->setSizes({420, 480});
    Remote()->GetList()->selectAll();
    Remote()->RunCommand(QXPaneCmd::Delete);
    QMessageBox* box = nullptr;
    auto boxShown = [&box]() {
        return WaitFor([&box]() {
            for (QWidget* w : QApplication::topLevelWidgets())
                if ((box = qobject_cast<QMessageBox*>(w)) && box->isVisible())
                    return true;
            return false;
        });
    };
    ASSERT_TRUE(boxShown());
    QCoreApplication::processEvents();
    QPixmap shot = WindowWithBox(frame, box);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/remote_delete.png")));
    box->button(QMessageBox::No)->click();

    // The local pane's question over the same window.
    qxtest::WriteFile(local / "notes.txt", "n");
    fs::create_directories(local / "photos");
    Local()->RunCommand(QXPaneCmd::Refresh);
    Local()->GetList()->selectAll();
    Local()->RunCommand(QXPaneCmd::Delete);
    box = nullptr;
    ASSERT_TRUE(boxShown());
    QCoreApplication::processEvents();
    shot = WindowWithBox(frame, box);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/local_delete.png")));
    box->button(QMessageBox::No)->click();
    QXSetPrompt(&prompt);
}

} // namespace

// The local pane's copy and delete jobs against real folders: entries that cannot
// be read, the replace question, trees with links, the UI thread kept free during
// a large copy, and the session window and the launcher closed while a paste runs.
#include "CFrameCliMng.h"
#include "CLocalView.h"
#include "CQXSFTPClientDlg.h"
#include "CSessionFrame.h"
#include "QXAppTestEnv.h"
#include "QXFileClipboard.h"
#include "QXOverwriteDialog.h"
#include "QXPrompt.h"
#include "QXQuestionQueue.h"
#include "QXResMngr.h"
#include "QXSessionWindowFactory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int kWaitMs = 30000;

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path MakeRoot() {
    std::string pattern = (fs::temp_directory_path() / "qxsftp-ops-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

// Tests run as root, which reads any file whatever its mode. Dropping the two
// capabilities that grant this from the calling thread's effective set (the
// permitted set keeps them, so they come back) makes "chmod 000" bite; threads
// started meanwhile, like the copy's, inherit the reduced set.
class DacCapsDropped {
public:
    DacCapsDropped() {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_dropped = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~DacCapsDropped() {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // True when the folder `noAccess` (mode 000) can no longer be listed.
    static bool Bites(const fs::path& noAccess) {
        std::error_code ec;
        fs::directory_iterator(noAccess, ec);
        return bool(ec);
    }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

class NoHost : public IQXPaneHost {
public:
    void RouteCommand(int, const QXString&, const QXString&, const char*) override {}
    QXString GetPanePath(int) override { return QXString(L""); }
    QXString QueryFrameValue(const QXString&) override { return QXString(L"false"); }
};

// Counts the replace questions shown anywhere.
class QuestionCounter : public QObject {
public:
    QuestionCounter() { qApp->installEventFilter(this); }
    ~QuestionCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && o->objectName() == QStringLiteral("LocalQuestion"))
            ++shown;
        return false;
    }
};

class LocalOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QXSetPrompt(&prompt);
        root = MakeRoot();
        ASSERT_FALSE(root.empty());
        fs::create_directories(root / "dest");
    }
    void TearDown() override {
        QXSetPrompt(nullptr);
        std::error_code ec;
        // Folders made unreadable by a test must be removable again.
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }

    // A pane of its own, showing `folder`.
    std::unique_ptr<CLocalView> MakePane(const fs::path& folder) {
        info.m_strLastLocalPath = QXString::FromUTF8(folder.string());
        auto pane = std::make_unique<CLocalView>();
        pane->SetSessionInfo(&info);
        pane->SetHost(&host);
        pane->resize(500, 400);
        pane->InitPath();
        return pane;
    }
    static void Paste(CLocalView& pane, const std::vector<fs::path>& sources) {
        QXStringArray paths;
        for (const fs::path& p : sources)
            paths.Add(QXString::FromUTF8(p.string()));
        ASSERT_TRUE(QXCopyFilesToClipboard(paths));
        pane.OnToolBarCommand(10);
        ASSERT_TRUE(pane.IsLocalBusy());
    }
    static void WaitIdle(CLocalView& pane) {
        ASSERT_TRUE(QTest::qWaitFor([&]() { return !pane.IsLocalBusy(); }, kWaitMs));
    }
    static QDialog* WaitQuestion(CLocalView& pane) {
        QDialog* q = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&]() {
                q = pane.GetLocalOps()->GetQuestion();
                return q && q->isVisible();
            },
            kWaitMs));
        return q;
    }
    // Answers the open overwrite question with the button of that object name.
    static void Answer(QDialog* q, const char* button, bool toAll) {
        ASSERT_NE(qobject_cast<QXOverwriteDialog*>(q), nullptr);
        if (toAll)
            q->findChild<QCheckBox*>(QXOverwriteDialog::kToAll)->setChecked(true);
        q->findChild<QPushButton*>(button)->click();
    }
    static QString LastMessage(CLocalView& pane) {
        QMessageBox* m = pane.GetLocalOps()->GetLastMessage();
        return m ? m->text() : QString();
    }

    QXScriptedPrompt prompt;
    SessionInfo info;
    NoHost host;
    fs::path root;
};

TEST_F(LocalOpsTest, PasteReportsEntriesItCannotReadAndCopiesTheRest) {
    fs::path src = root / "src";
    Write(src / "a.txt", "a");
    Write(src / "ok" / "b.txt", "b");
    Write(src / "locked" / "secret.txt", "s");
    Write(src / "locked-file.txt", "x");
    ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0600), 0);
    fs::create_directory_symlink(root / "dest", src / "link-to-folder");
    fs::permissions(src / "locked", fs::perms::none);
    fs::permissions(src / "locked-file.txt", fs::perms::none);
    auto pane = MakePane(root / "dest");

    DacCapsDropped caps;
    if (!caps.Bites(src / "locked"))
        GTEST_SKIP() << "cannot make a folder unreadable here (no capability control)";
    Paste(*pane, {src});
    WaitIdle(*pane);

    fs::path out = root / "dest" / "src";
    EXPECT_EQ(Read(out / "a.txt"), "a");
    EXPECT_EQ(Read(out / "ok" / "b.txt"), "b");
    EXPECT_FALSE(fs::exists(out / "locked"));
    EXPECT_FALSE(fs::exists(out / "locked-file.txt"));
    EXPECT_FALSE(fs::exists(out / "pipe"));
    // The link is copied as a link, not as the folder it points to.
    EXPECT_TRUE(fs::is_symlink(out / "link-to-folder"));
    EXPECT_EQ(fs::read_symlink(out / "link-to-folder"), root / "dest");

    QString text = LastMessage(*pane);
    EXPECT_TRUE(text.startsWith(QStringLiteral("file/folder copy error(13) has occurred.\n\n")))
        << text.toStdString();
    for (const char* name : {"locked: Permission denied", "locked-file.txt: Permission denied",
                             "pipe: not a file, folder or link"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(name))) << name << "\n" << text.toStdString();
    EXPECT_EQ(pane->RowCount(), 1); // listed again: "src"
}

TEST_F(LocalOpsTest, ReplaceIsAskedOnceForAllConflictsAndNeverUnderTheProgress) {
    fs::path src = root / "src";
    const int kFiles = 20;
    auto reset = [&]() {
        for (int i = 0; i < kFiles; ++i) {
            fs::path from = src / ("f" + std::to_string(i));
            fs::path to = root / "dest" / "src" / ("f" + std::to_string(i));
            Write(from, "new");
            Write(to, "old");
            // Even files have an older copy in the target, odd ones a newer copy.
            auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
            fs::last_write_time(from, base);
            fs::last_write_time(to, base + std::chrono::hours(i % 2 ? 1 : -1));
        }
    };
    struct Case {
        const char* button;
        bool toAll;
        int asked;        // questions shown
        const char* even; // every even file afterwards
        const char* odd;  // every odd file afterwards
    };
    for (const Case& c : {Case{QXOverwriteDialog::kSkip, true, 1, "old", "old"},
                          Case{QXOverwriteDialog::kCancel, false, 1, "old", "old"},
                          Case{QXOverwriteDialog::kOverwrite, true, 1, "new", "new"},
                          Case{QXOverwriteDialog::kNewer, true, 1, "new", "old"}}) {
        SCOPED_TRACE(std::string(c.button) + (c.toAll ? " to all" : ""));
        reset();
        QuestionCounter counter;
        auto pane = MakePane(root / "dest");
        Paste(*pane, {src});
        // Shown at once here so the test sees it give way to the question.
        pane->GetLocalOps()->GetProgressDialog()->show();
        QDialog* q = WaitQuestion(*pane);
        ASSERT_NE(q, nullptr);
        EXPECT_FALSE(pane->GetLocalOps()->GetProgressDialog()->isVisible());
        auto* d = qobject_cast<QXOverwriteDialog*>(q);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->Text().contains(QStringLiteral("already exists in this folder")))
            << d->Text().toStdString();
        // Both sizes are shown: "new" and "old" are 3 bytes each.
        int sizes = 0;
        for (QLabel* l : d->findChildren<QLabel*>())
            sizes += l->text() == QStringLiteral("3 bytes");
        EXPECT_EQ(sizes, 2);
        // A local copy cannot rename or resume.
        EXPECT_FALSE(d->findChild<QPushButton*>(QXOverwriteDialog::kRename)->isVisibleTo(d));
        EXPECT_FALSE(d->findChild<QPushButton*>(QXOverwriteDialog::kResume)->isVisibleTo(d));
        Answer(q, c.button, c.toAll);
        WaitIdle(*pane);
        EXPECT_EQ(counter.shown, c.asked);
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(Read(root / "dest" / "src" / ("f" + std::to_string(i))),
                      i % 2 ? c.odd : c.even)
                << i;
        EXPECT_EQ(LastMessage(*pane), QString());
        EXPECT_FALSE(pane->GetLocalOps()->GetProgressDialog()->isVisible());
    }

    // Without "all", each file is asked about: Overwrite, then Skip for the second.
    reset();
    QuestionCounter counter;
    auto pane = MakePane(root / "dest");
    Paste(*pane, {src});
    QDialog* first = WaitQuestion(*pane);
    Answer(first, QXOverwriteDialog::kOverwrite, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() {
            QDialog* q = pane->GetLocalOps()->GetQuestion();
            return counter.shown == 2 && q && q->isVisible();
        },
        kWaitMs));
    Answer(pane->GetLocalOps()->GetQuestion(), QXOverwriteDialog::kCancel, false);
    WaitIdle(*pane);
    EXPECT_EQ(counter.shown, 2);
    int replaced = 0;
    for (int i = 0; i < kFiles; ++i)
        replaced += Read(root / "dest" / "src" / ("f" + std::to_string(i))) == "new";
    EXPECT_EQ(replaced, 1);

    // No side files left behind by any of the runs.
    for (const auto& e : fs::directory_iterator(root / "dest" / "src"))
        EXPECT_EQ(e.path().extension(), fs::path()) << e.path();
}

TEST_F(LocalOpsTest, DeleteFailuresAskToGoOnAndFolderErrorsAreListed) {
    fs::path ro = root / "dest" / "ro";
    Write(ro / "f1", "1");
    Write(ro / "f2", "2");
    Write(root / "dest" / "t" / "inner" / "x", "x");
    Write(root / "dest" / "t" / "y", "y");
    fs::create_directories(root / "probe");
    fs::permissions(root / "probe", fs::perms::none);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(root / "dest" / "t" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    DacCapsDropped caps;
    if (!caps.Bites(root / "probe"))
        GTEST_SKIP() << "cannot make a folder read-only here (no capability control)";

    // A failed file delete asks whether to go on: No ends at once, Yes goes on.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QuestionCounter counter;
        auto pane = MakePane(ro);
        ASSERT_EQ(pane->RowCount(), 2);
        for (int i = 0; i < 2; ++i)
            pane->GetList()->topLevelItem(i)->setSelected(true);
        prompt.QueueAnswer(true); // Shift+Del's question
        pane->OnToolBarCommand(QXPaneCmd::DeletePermanently);
        for (int asked = 0; asked < (answer == QMessageBox::Yes ? 2 : 1); ++asked) {
            auto* q = qobject_cast<QMessageBox*>(WaitQuestion(*pane));
            ASSERT_NE(q, nullptr);
            EXPECT_TRUE(q->text().endsWith(QStringLiteral(
                "\" deletion failed.\nDo you want to proceed with the rest of the files?")));
            q->button(answer)->click();
            ASSERT_TRUE(QTest::qWaitFor([&]() { return q != pane->GetLocalOps()->GetQuestion(); },
                                        kWaitMs));
        }
        WaitIdle(*pane);
        EXPECT_EQ(counter.shown, answer == QMessageBox::Yes ? 2 : 1);
        EXPECT_EQ(LastMessage(*pane), QString());
    }
    EXPECT_TRUE(fs::exists(ro / "f1"));

    // A folder that cannot be removed whole: one message, the rest is gone.
    auto pane = MakePane(root / "dest");
    prompt.QueueAnswer(true);
    for (int i = 0; i < pane->RowCount(); ++i)
        pane->Row(i)->setSelected(pane->Row(i)->text(0) == QStringLiteral("t"));
    pane->OnToolBarCommand(QXPaneCmd::DeletePermanently);
    WaitIdle(*pane);
    EXPECT_FALSE(fs::exists(root / "dest" / "t" / "y"));
    EXPECT_TRUE(fs::exists(root / "dest" / "t" / "inner" / "x"));
    QString text = LastMessage(*pane);
    EXPECT_EQ(text, QStringLiteral("folder delete error(13) has occurred.\n\nThese could not be "
                                   "deleted:\n") +
                        QString::fromStdString((root / "dest" / "t" / "inner" / "x").string()) +
                        QStringLiteral(": Permission denied"));
}

TEST_F(LocalOpsTest, DeletesTreesWithoutFollowingLinks) {
    fs::path keep = root / "keep";
    Write(keep / "precious.txt", "p");
    fs::path tree = root / "dest" / "tree";
    for (int i = 0; i < 5; ++i)
        Write(tree / ("d" + std::to_string(i)) / "deeper" / "f.txt", "x");
    fs::create_directory_symlink(keep, tree / "d0" / "link");
    Write(root / "dest" / "loose.txt", "l");
    auto pane = MakePane(root / "dest");
    ASSERT_EQ(pane->RowCount(), 2);
    for (int i = 0; i < pane->RowCount(); ++i)
        pane->GetList()->topLevelItem(i)->setSelected(true);
    prompt.QueueAnswer(true); // Shift+Del's question
    pane->OnToolBarCommand(QXPaneCmd::DeletePermanently);
    WaitIdle(*pane);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_FALSE(fs::exists(root / "dest" / "loose.txt"));
    EXPECT_EQ(Read(keep / "precious.txt"), "p");
    EXPECT_EQ(pane->RowCount(), 0);
    EXPECT_EQ(LastMessage(*pane), QString());
}

// The longest time, in ms, between two ticks of a 10 ms timer while `run` works
// on the event loop until `done` is emitted.
template <class Sender, class Signal, class Run>
qint64 LongestTickGap(const Sender* sender, Signal done, Run run) {
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout,
                     [&]() { longest = std::max(longest, sinceTick.restart()); });
    QEventLoop loop;
    QObject::connect(sender, done, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    sinceTick.start();
    tick.start();
    run();
    loop.exec();
    return std::max(longest, sinceTick.elapsed());
}

TEST_F(LocalOpsTest, TheWindowKeepsTickingDuringALargeCopy) {
    fs::path src = root / "src";
    fs::create_directories(src);
    std::ofstream(src / "big.bin").close();
    fs::resize_file(src / "big.bin", 192u << 20); // a sparse file, written out whole
    for (int i = 0; i < 300; ++i)
        Write(src / "many" / ("s" + std::to_string(i)), std::string(4096, 'x'));
    // This machine is shared: another process can hold the processor for a tick
    // or two. A window that waits for the copy misses ticks on every run, so the
    // best of three runs must keep the limit.
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3 && best >= 100; ++run) {
        fs::path dest = root / ("dest" + std::to_string(run));
        fs::create_directories(dest);
        auto pane = MakePane(dest);
        pane->show();
        QElapsedTimer clock;
        clock.start();
        qint64 longest = LongestTickGap(pane->GetLocalOps(), &CQXLocalFileOps::Finished,
                                        [&]() { Paste(*pane, {src}); });
        std::cout << "copy took " << clock.elapsed() << " ms, longest gap between ticks " << longest
                  << " ms" << std::endl;
        best = std::min(best, longest);
        EXPECT_FALSE(pane->IsLocalBusy());
        EXPECT_EQ(fs::file_size(dest / "src" / "big.bin"), 192u << 20);
        EXPECT_EQ(Read(dest / "src" / "many" / "s299"), std::string(4096, 'x'));
    }
#ifndef __SANITIZE_ADDRESS__ // a sanitizer makes everything several times slower
    EXPECT_LT(best, 100);
#endif
}

// Closing while a long paste runs: the job stops, its side file goes, nothing is
// left half-written under the target's name, and the window is deleted cleanly.
class LocalOpsCloseTest : public LocalOpsTest {
protected:
    void SetUp() override {
        LocalOpsTest::SetUp();
        qxtest::ResetConfiguration();
        fs::path src = root / "src";
        fs::create_directories(src);
        std::ofstream(src / "huge.bin").close();
        fs::resize_file(src / "huge.bin", 64ull << 30); // sparse; far more than a test copies
        sources = {src / "huge.bin"};
    }
    void TearDown() override {
        for (QWidget* wnd : CFrameCliMng::GetInstance()->GetWindows())
            wnd->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qxtest::ResetConfiguration();
        LocalOpsTest::TearDown();
    }
    // A session window that is not connected, registered as the launcher does.
    CSessionFrame* OpenFrame() {
        auto* record = new SessionInfo();
        record->m_strSessionKey = L"sfw_localopsclose01";
        record->m_strLastLocalPath = QXString::FromUTF8((root / "dest").string());
        auto* frame = new CSessionFrame(record);
        frame->SetSessionKey(record->m_strSessionKey);
        frame->SetClosedHandler(
            [](const QXString& key) { CFrameCliMng::GetInstance()->Unregister(key); });
        frame->resize(900, 600);
        EXPECT_TRUE(CFrameCliMng::GetInstance()->Register(
            record->m_strSessionKey,
            new CSessionFrameItem(L"[ops]", record->m_strSessionKey, frame)));
        frame->show();
        return frame;
    }
    // Starts the paste and waits until data is being written.
    CLocalView* StartLongPaste(CSessionFrame* frame) {
        auto* pane = frame->findChild<CLocalView*>();
        EXPECT_NE(pane, nullptr);
        if (!pane)
            return nullptr;
        Paste(*pane, sources);
        EXPECT_TRUE(QTest::qWaitFor(
            [&]() {
                std::error_code ec;
                return fs::file_size(root / "dest" / "huge.bin.qxpart", ec) > (8u << 20);
            },
            kWaitMs));
        return pane;
    }
    void ExpectStoppedAndGone(QPointer<CSessionFrame> frame) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(frame.isNull());
        EXPECT_FALSE(fs::exists(root / "dest" / "huge.bin"));
        EXPECT_FALSE(fs::exists(root / "dest" / "huge.bin.qxpart"));
        EXPECT_EQ(CFrameCliMng::GetInstance()->GetCount(), 0u);
    }
    std::vector<fs::path> sources;
};

TEST_F(LocalOpsCloseTest, CancelInTheProgressDialogStopsThePaste) {
    QPointer<CSessionFrame> frame = OpenFrame();
    CLocalView* pane = StartLongPaste(frame);
    ASSERT_NE(pane, nullptr);
    QDialog* progress = pane->GetLocalOps()->GetProgressDialog();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return progress->isVisible(); }, kWaitMs));
    progress->findChild<QAbstractButton*>(QStringLiteral("Cancel"))->click();
    WaitIdle(*pane);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(fs::exists(root / "dest" / "huge.bin"));
    EXPECT_FALSE(fs::exists(root / "dest" / "huge.bin.qxpart"));
    EXPECT_EQ(LastMessage(*pane), QString());
    EXPECT_EQ(pane->RowCount(), 0);
}

TEST_F(LocalOpsCloseTest, ClosingTheSessionWindowStopsThePaste) {
    QPointer<CSessionFrame> frame = OpenFrame();
    CLocalView* pane = StartLongPaste(frame);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(frame->close());
    ExpectStoppedAndGone(frame);
}

TEST_F(LocalOpsCloseTest, ClosingTheLauncherStopsThePaste) {
    auto launcher = std::make_unique<CQXSFTPClientDlg>();
    launcher->show();
    QPointer<CSessionFrame> frame = OpenFrame();
    ASSERT_NE(StartLongPaste(frame), nullptr);
    // A question open at that moment goes with its window.
    launcher->reject();
    EXPECT_TRUE(launcher->IsClosed());
    ExpectStoppedAndGone(frame);
    launcher.reset();
}

TEST_F(LocalOpsCloseTest, ClosingWhileTheReplaceQuestionIsOpen) {
    std::ofstream(root / "dest" / "huge.bin") << "old";
    QPointer<CSessionFrame> frame = OpenFrame();
    auto* pane = frame->findChild<CLocalView*>();
    ASSERT_NE(pane, nullptr);
    Paste(*pane, sources);
    QPointer<QDialog> q = WaitQuestion(*pane);
    ASSERT_FALSE(q.isNull());
    EXPECT_TRUE(frame->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(q.isNull());
    EXPECT_EQ(Read(root / "dest" / "huge.bin"), "old");
}

// Another box of the window's queue, open until `Close`.
class OtherBox {
public:
    explicit OtherBox(CSessionFrame* frame) {
        frame->GetQuestions()->Post([this, frame](QXQuestionQueue::Done done) {
            m_box = new QMessageBox(QMessageBox::Warning, QStringLiteral("QXSFTP"),
                                    QStringLiteral("another box"), QMessageBox::Ok, frame);
            m_box->setAttribute(Qt::WA_DeleteOnClose);
            m_box->setWindowModality(Qt::WindowModal);
            QObject::connect(m_box, &QObject::destroyed, [done]() { done(); });
            m_box->open();
        });
        EXPECT_TRUE(QTest::qWaitFor([this]() { return m_box && m_box->isVisible(); }, kWaitMs));
    }
    void Close() {
        if (m_box)
            m_box->button(QMessageBox::Ok)->click();
    }

private:
    QPointer<QMessageBox> m_box;
};

TEST_F(LocalOpsCloseTest, TheLocalPanesBoxesWaitTheirTurnInTheWindowsQueue) {
    QPointer<CSessionFrame> frame = OpenFrame();
    auto* pane = frame->findChild<CLocalView*>();
    ASSERT_NE(pane, nullptr);
    QXQuestionQueue* queue = frame->GetQuestions();

    // A message of the pane waits behind the open box and is never opened inside
    // the command that raised it.
    auto other = std::make_unique<OtherBox>(frame);
    pane->GetList()->clearSelection();
    pane->RunCommand(QXPaneCmd::Delete);
    EXPECT_EQ(queue->Waiting(), 1u);
    EXPECT_TRUE(prompt.Messages().empty());
    other->Close();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return prompt.Messages().size() == 1; }, kWaitMs));
    EXPECT_EQ(prompt.Messages()[0].text, L"No file selected.");

    // The replace question too: the job waits for it, and no progress dialog shows
    // meanwhile, over the other box or in its place.
    std::ofstream(root / "dest" / "huge.bin") << "old";
    other = std::make_unique<OtherBox>(frame);
    Paste(*pane, sources);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return queue->Waiting() == 1; }, kWaitMs));
    QDialog* progress = pane->GetLocalOps()->GetProgressDialog();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return pane->GetLocalOps()->IsProgressDue(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(pane->GetLocalOps()->GetQuestion(), nullptr);
    other->Close();
    QDialog* q = WaitQuestion(*pane);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(queue->IsOpen());
    EXPECT_FALSE(progress->isVisible());
    Answer(q, QXOverwriteDialog::kSkip, true);
    WaitIdle(*pane);
    EXPECT_EQ(Read(root / "dest" / "huge.bin"), "old");
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !queue->IsOpen(); }, kWaitMs));

    // A box that opens while the progress shows puts it away until it is closed.
    fs::remove(root / "dest" / "huge.bin");
    Paste(*pane, sources);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return progress->isVisible(); }, kWaitMs));
    other = std::make_unique<OtherBox>(frame);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !progress->isVisible(); }, kWaitMs));
    other->Close();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return progress->isVisible(); }, kWaitMs));
    EXPECT_TRUE(pane->IsLocalBusy());
    progress->reject(); // Cancel
    WaitIdle(*pane);
}

TEST_F(LocalOpsCloseTest, Screenshots) {
    QString dir = qEnvironmentVariable("QXSFTP_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QXSFTP_SCREENSHOT_DIR is not set";
    auto shoot = [&](const char* name) {
        QCoreApplication::processEvents(); // paint what is pending before the picture
        QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_TRUE(screen.save(dir + QStringLiteral("/") + QString::fromUtf8(name)));
    };
    QPointer<CSessionFrame> frame = OpenFrame();
    frame->move(0, 0);
    CLocalView* pane = StartLongPaste(frame);
    ASSERT_NE(pane, nullptr);
    QDialog* progress = pane->GetLocalOps()->GetProgressDialog();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return progress->isVisible(); }, kWaitMs));
    progress->move(250, 200);
    shoot("local_progress.png");
    progress->reject(); // Cancel
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !pane->IsLocalBusy(); }, kWaitMs));

    std::ofstream(root / "dest" / "huge.bin") << "old";
    Paste(*pane, sources);
    QDialog* q = WaitQuestion(*pane);
    ASSERT_NE(q, nullptr);
    shoot("local_question.png");
    EXPECT_FALSE(progress->isVisible());
    Answer(q, QXOverwriteDialog::kSkip, true);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !pane->IsLocalBusy(); }, kWaitMs));
}

} // namespace

// Transfers through a real session window against a real OpenSSH server on
// 127.0.0.1 (the server's files are on this machine, so results are compared on
// disk): a tree up and down again, the clipboard paths, a failed transfer with
// Retry / Skip / Cancel, and hostile listings. Also the queue and the popup alone.
#include "CBodyWnd.h"
#include "CLocalView.h"
#include "CRemoteView.h"
#include "CSessionFrame.h"
#include "CSessionStatusBar.h"
#include "QXAppTestEnv.h"
#include "QXFileClipboard.h"
#include "QXFileMng.h"
#include "QXINIFile.h"
#include "QXOverwriteDialog.h"
#include "QXPopWndUpDown.h"
#include "QXPrompt.h"
#include "QXPwdScramble.h"
#include "QXQtText.h"
#include "QXRawName.h"
#include "QXResMngr.h"
#include "QXSavedPassword.h"
#include "QXSessionStore.h"
#include "QXSessionWindowFactory.h"
#include "QXSFTPClient.h"
#include "QXSFTPHostKeyGate.h"
#include "QXSFTPTransfer.h"
#include "QXTestSshd.h"
#include "QXTransferFormat.h"
#include "QXTransferPanel.h"
#include "QXTransferQueueModel.h"
#include "QXUpDownMngr.h"
#include "QXWinUtilFunc.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QDateTime>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>

#include <rapidjson/document.h>

#include <sys/stat.h>

#include <clocale>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Default limit for every WaitFor. A wait ends as soon as its condition holds, so this only bounds
// how long a failing test takes.
constexpr int kWaitMs = 60000;
// One server for the whole program: the first suite that needs it starts it, and main deletes it
// after all tests.
QXTestSshd* g_sshd = nullptr;

// qWaitFor processes events while it polls, which lets the window's signals, queued calls and
// timers run during the wait. It returns false when the time runs out.
bool WaitFor(const std::function<bool()>& condition, int ms = kWaitMs) {
    return QTest::qWaitFor(condition, ms);
}

// Builds a path from UTF-8 bytes, so non-ASCII names in the test are not reinterpreted through the
// narrow encoding.
fs::path U8(const char* s) {
    return fs::u8path(s);
}

// The same seed always gives the same bytes, so contents are the same on every run. Each char
// takes the low byte of one 32-bit draw.
std::string Random(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Relative paths of the regular files below `root`, sorted.
std::set<std::string> FilesBelow(const fs::path& root) {
    // A walk error ends quietly through ec, so a missing root gives an empty set. Only regular
    // files are listed; an empty folder never shows here and has to be checked on its own.
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        if (e.is_regular_file())
            files.insert(fs::relative(e.path(), root).u8string());
    return files;
}

::testing::AssertionResult SameTree(const fs::path& a, const fs::path& b) {
    // Names are compared first, then the contents file by file; the failure message gives both
    // counts or the first differing file.
    std::set<std::string> fa = FilesBelow(a), fb = FilesBelow(b);
    if (fa != fb)
        return ::testing::AssertionFailure()
               << fa.size() << " files below " << a << ", " << fb.size() << " below " << b;
    for (const std::string& rel : fa)
        if (qxtest::ReadFile(a / fs::u8path(rel)) != qxtest::ReadFile(b / fs::u8path(rel)))
            return ::testing::AssertionFailure() << rel << " differs";
    return ::testing::AssertionSuccess();
}

// Every entry below `root` by its exact relative path (bytes): file contents, and
// "<dir>" for folders, "<link>" for links.
std::map<std::string, std::string> TreeBytes(const fs::path& root) {
    // Keys use native() rather than u8string, so names that are not valid UTF-8 stay exactly as on
    // disk. The symlink check comes first because is_directory follows the link.
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        std::string rel = fs::relative(e.path(), root).native();
        if (e.is_symlink())
            tree[rel] = "<link>";
        else
            tree[rel] = e.is_directory() ? "<dir>" : qxtest::ReadFile(e.path());
    }
    return tree;
}

// One snapshot of the popup's four lines, taken at every progressChanged.
struct Shown {
    std::wstring counter;
    std::wstring source;
    std::wstring percent;
    std::wstring speed;
};

class TransferTest : public ::testing::Test {
protected:
    // Runs before each suite of this fixture, OverwriteTest included. The null check starts the
    // server only once. When Start fails, every SetUp then stops at its IsRunning assertion.
    static void SetUpTestSuite() {
        if (!g_sshd) {
            g_sshd = new QXTestSshd;
            if (!g_sshd->Start())
                ADD_FAILURE() << "sshd: " << g_sshd->Error();
        }
    }

    void SetUp() override {
        ASSERT_TRUE(g_sshd && g_sshd->IsRunning());
        // Resets the configuration first, so settings a previous test changed, such as ONEXISTS or
        // KEEPTIMES, do not carry over.
        qxtest::ResetConfiguration();
        // Told already that a password without a keyring is only obscured.
        QXSavedPassword::MarkNoticeShown();
        // Puts the server's key into the file of known hosts, so logging in asks no host key
        // question.
        ASSERT_TRUE(g_sshd->TrustIn(QXSFTPHostKeyGate::OwnFilePath()));
        // Routes messages and questions to the scripted prompt. Texts() reads what was shown, and
        // QueueAnswer supplies the next answer.
        QXSetPrompt(&prompt);
        m_key = CQXSessionStore::MakeSessionKey();
        // Same mkdtemp pattern as in the fixture above: the buffer is rewritten with the created
        // folder's name.
        std::string pattern = (fs::temp_directory_path() / "qxsftp-xfer-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        local = pattern;
        // The remote folder lies on this machine's disk, so the tests read and change the server's
        // files with std::filesystem.
        remote = g_sshd->MakeUserFolder("xfer");
        ASSERT_FALSE(remote.empty());
        // Cleared so that a copy left by an earlier test cannot be pasted by this one.
        QGuiApplication::clipboard()->clear();
    }

    void TearDown() override {
        // frame is a QPointer, so it turns null once the window is deleted. Waiting for that lets
        // the window's cleanup finish before the next test opens its own.
        if (frame)
            frame->close();
        WaitFor([this]() { return frame.isNull(); }, 5000);
        // The prompt is unhooked before the fixture's prompt member is destroyed.
        QXSetPrompt(nullptr);
        std::error_code ec;
        fs::remove_all(local, ec);
    }

    // Opens a logged-in session window with both panes at the given folders.
    void Open(const fs::path& remoteDir, const fs::path& localDir) {
        // The session is saved to the store and loaded back, so the window starts from a stored
        // session exactly as one opened from the store would.
        SessionInfo info;
        info.m_strSessionKey = m_key;
        info.m_strName = L"test";
        info.m_strHostName = L"127.0.0.1";
        info.m_nPort = g_sshd->Port();
        info.m_strUserID = QXString::FromUTF8(g_sshd->User());
        info.m_strLastRemotePath = QXString::FromUTF8(remoteDir.string());
        info.m_strLastLocalPath = QXString::FromUTF8(localDir.u8string());
        info.m_nMLRColPos = 450;
        info.m_bSavePasswd = true;
        // The password is saved scrambled with a key made from this session's key, so the login
        // needs no question.
        QXPwdScramble::Encrypt(QXPwdScramble::MakeScrambleKey(m_key),
                               QXString::FromUTF8(g_sshd->Password()), info.m_strPassword);
        CQXSessionStore::SaveSession(info, m_key);
        QXString framePos;
        SessionInfo* loaded = CQXSessionStore::LoadSession(m_key, &framePos);
        QXRect rect{40, 50, 1000, 650};
        int error = 0;
        // Only a null window is checked; the error code is not read.
        QWidget* wnd = QXCreateSessionWindow(loaded, L"[test][127.0.0.1][user]", rect, error);
        frame = qobject_cast<CSessionFrame*>(wnd);
        ASSERT_NE(frame.data(), nullptr);
        frame->show();
        QXStartSessionWindow(frame);
        // Waits for the login, the remote path and a row count that matches the folder on disk.
        // The pane is then fully listed before a test selects any row in it.
        ASSERT_TRUE(WaitFor([&]() {
            return frame->IsLoggedIn() && Remote()->GetCurrentPath().ToStdUTF8() == remoteDir &&
                   Remote()->RowCount() == CountEntries(remoteDir);
        }));
        ASSERT_EQ(Local()->GetCurrentPath().ToStdUTF8(), localDir.u8string());
        // The popup is made now so the connection is in place before any transfer. Each
        // progressChanged appends a snapshot and then calls onProgress, which tests set to act in
        // the middle of a transfer.
        QXPopWndUpDown* popup = frame->EnsurePopup();
        QObject::connect(popup, &QXPopWndUpDown::progressChanged, [this, popup]() {
            shown.push_back({popup->GetCounterLine().Std(), popup->GetSourceLine().Std(),
                             popup->GetPercentLine().Std(), popup->GetSpeedLine().Std()});
            if (onProgress)
                onProgress();
        });
    }

    // Counts entries whose names do not begin with '.', the number of rows the remote pane is
    // expected to show.
    static int CountEntries(const fs::path& dir) {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string()[0] != '.')
                ++n;
        return n;
    }

    CRemoteView* Remote() const { return frame->GetBody()->GetRemotePane(); }
    CLocalView* Local() const {
        return qobject_cast<CLocalView*>(frame->GetBody()->GetLocalPane());
    }

    // Compares the shown text of column 0 and returns the first match; names whose shown text
    // differs from the stored bytes need FindExactRow.
    static int FindRow(CFilePaneBase* pane, const std::string& name) {
        for (int i = 0; i < pane->RowCount(); ++i)
            if (pane->Row(i)->text(0).toStdString() == name)
                return i;
        return -1;
    }

    // A missing name fails the test, but the ASSERT ends only this helper, not the test that
    // called it.
    static void Select(CFilePaneBase* pane, const std::vector<std::string>& names) {
        pane->GetList()->clearSelection();
        for (const auto& n : names) {
            int row = FindRow(pane, n);
            ASSERT_GE(row, 0) << n;
            pane->GetList()->topLevelItem(row)->setSelected(true);
        }
    }

    // The row whose exact name is `name` (its shown text may differ); -1 if none.
    static int FindExactRow(CFilePaneBase* pane, const std::string& name) {
        // Rows without data are skipped. The comparison uses the encoded name from the row's data,
        // not the shown text.
        for (int i = 0; i < pane->RowCount(); ++i)
            if (pane->Row(i)->Data() && QXRawEncode(pane->Row(i)->Data()->name) == name)
                return i;
        return -1;
    }

    static void SelectExact(CFilePaneBase* pane, const std::vector<std::string>& names) {
        pane->GetList()->clearSelection();
        for (const auto& n : names) {
            int row = FindExactRow(pane, n);
            ASSERT_GE(row, 0) << n;
            pane->GetList()->topLevelItem(row)->setSelected(true);
        }
    }

    // The queue is empty and nothing runs or waits.
    bool Idle() const {
        // All five conditions must hold; a popup that was never made counts as hidden.
        return frame->GetUpDownMngr().GetQueueSize() == 0 && !frame->IsTransferRunning() &&
               frame->GetPendingListingCount() == 0 && !frame->GetTransferRequests()->IsBusy() &&
               (!frame->GetPopup() || !frame->GetPopup()->isVisible());
    }

    bool Failed() const {
        // True only while the popup is visible and in its failed state, where it waits for Retry,
        // Skip or Cancel.
        return frame->GetPopup() && frame->GetPopup()->isVisible() &&
               frame->GetPopup()->GetState() == QXPopWndUpDown::StateFailed;
    }

    void TypeLocalPath(const fs::path& dir) {
        // Enter in the path box moves the local pane. The ASSERT right after it checks at once,
        // with no wait, so this move completes within the key click.
        Local()->GetPathBox()->setText(QString::fromStdString(dir.u8string()));
        QTest::keyClick(Local()->GetPathBox(), Qt::Key_Return);
        ASSERT_EQ(Local()->GetCurrentPath().ToStdUTF8(), dir.u8string());
    }

    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> texts;
        for (const auto& m : prompt.Messages())
            texts.push_back(m.text.Std());
        return texts;
    }

    // Counter lines in the order they first appeared, each with its source line.
    std::vector<std::pair<std::wstring, std::wstring>> Positions() const {
        // Consecutive snapshots with the same counter fold into one, and the first snapshot's
        // source line is kept. For example, counters "1 of 2", "1 of 2", "2 of 2" give two
        // entries.
        std::vector<std::pair<std::wstring, std::wstring>> out;
        for (const Shown& s : shown)
            if (out.empty() || out.back().first != s.counter)
                out.push_back({s.counter, s.source});
        return out;
    }

    void Screenshot(const char* name) {
        // Screenshots are taken only when the variable is set. The popup is a window of its own,
        // so it is painted onto the frame's image at its offset from the frame.
        const char* dir = getenv("QXSFTP_SCREENSHOT_DIR");
        if (!dir)
            return;
        QPixmap shot = frame->grab();
        QXPopWndUpDown* popup = frame->GetPopup();
        if (popup && popup->isVisible()) {
            QPainter p(&shot);
            p.drawPixmap(popup->geometry().topLeft() - frame->geometry().topLeft(), popup->grab());
        }
        fs::create_directories(dir);
        EXPECT_TRUE(shot.save(QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name)));
    }

    QXScriptedPrompt prompt;
    QPointer<CSessionFrame> frame;
    QXString m_key;
    fs::path local;
    fs::path remote;
    // Tests clear it between phases so that Positions() sees only the current transfer.
    std::vector<Shown> shown;
    std::function<void()> onProgress;
    // Makes sure the running upload is shot only once.
    bool m_shot = false;
};

TEST(TransferQueue, KeepsOrderRefusesDuplicatesAndLinksWorkItems) {
    QXUpDownMngr m;
    auto* a = new QXUpDownItem;
    auto* b = new QXUpDownItem;
    auto* dup = new QXUpDownItem;
    ASSERT_TRUE(m.Add(L"ID01", a));
    ASSERT_TRUE(m.Add(L"ID02", b));
    EXPECT_FALSE(m.Add(L"ID01", dup)); // the first item stays
    // The refused item is still the caller's to delete. The accepted a and b are never deleted
    // here, since the manager is left to free them.
    delete dup;
    EXPECT_EQ(m.GetQueueSize(), 2u);
    EXPECT_EQ(m.GetItemAt(0), a);
    // An index past the end gives nullptr, and an id past the end gives an empty id, instead of
    // failing.
    EXPECT_EQ(m.GetItemAt(2), nullptr);
    EXPECT_EQ(m.GetIdAt(1), L"ID02");
    EXPECT_TRUE(m.GetIdAt(5).IsEmpty());
    m.Link(L"W1", L"ID02");
    m.Link(L"W1", L"ID01"); // an existing pair stays
    m.Link(L"", L"ID01");   // no work item: nothing to find it by
    EXPECT_EQ(m.FindByWorkId(L"W1"), b);
    EXPECT_EQ(m.FindByWorkId(L""), nullptr);
    // Unlink removes only the pair. The queued items stay until RemoveAll.
    m.Unlink(L"W1");
    EXPECT_EQ(m.FindByWorkId(L"W1"), nullptr);
    m.RemoveAll();
    EXPECT_EQ(m.GetQueueSize(), 0u);
}

TEST(TransferPopup, ShowsCounterPathsPercentageSpeedAndTitle) {
    QWidget owner;
    QXPopWndUpDown popup(&owner);
    struct Case {
        uint64_t size, done;
        std::wstring percent;
        float ratio;
    };
    // With a size of 0 only "0%" shows, even when some bytes are done. When done passes size, the
    // percentage goes above 100 and the ratio is 1.5 unclamped. For the last case the ratio of two
    // huge sizes rounds to exactly 1.0 as a float, although the text says 99%.
    const Case cases[] = {
        {0, 0, L"0%", 0.0f},
        {0, 500, L"0%", 0.0f},
        {1000, 250,
         QXFormat(L"25%% (%s/%s)", CQXWinUtilFunc::FormatByteSize(250),
                  CQXWinUtilFunc::FormatByteSize(1000))
             .Std(),
         0.25f},
        {100, 150,
         QXFormat(L"150%% (%s/%s)", CQXWinUtilFunc::FormatByteSize(150),
                  CQXWinUtilFunc::FormatByteSize(100))
             .Std(),
         1.5f},
        // Whole numbers: a double would round this up to 100%.
        {UINT64_MAX, UINT64_MAX - 1,
         QXFormat(L"99%% (%s/%s)", CQXWinUtilFunc::FormatByteSize(UINT64_MAX - 1),
                  CQXWinUtilFunc::FormatByteSize(UINT64_MAX))
             .Std(),
         1.0f},
    };
    for (const Case& c : cases) {
        // The same counter and paths in every case, so only the percentage and the ratio change.
        popup.SetProgress(3, 2, L"/src/a.txt", L"/dst/a.txt", c.size, c.done);
        EXPECT_EQ(popup.GetPercentLine().Std(), c.percent);
        EXPECT_FLOAT_EQ(popup.GetRatio(), c.ratio);
    }
    // SetProgress takes the total before the current position: (3, 2, ...) shows "2 of 3".
    EXPECT_EQ(popup.GetCounterLine(), L"2 of 3 is in Progress");
    EXPECT_EQ(popup.GetSourceLine(), L"Base: /src/a.txt");
    EXPECT_EQ(popup.GetDestLine(), L"Dest: /dst/a.txt");
    // Speeds in whole bytes per second, written without the locale: a point also
    // where the locale writes a comma (when the machine has such a locale).
    std::string before = setlocale(LC_ALL, nullptr);
    // Tries two spellings of a locale that writes a decimal comma. When neither exists, the locale
    // stays as it was and the checks run in it unchanged.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
        if (setlocale(LC_ALL, name))
            break;
    // The units are decimal with two places: 1536 B/s is 1.536 KB/s, shown as "1.54 KB/s", and
    // 1500000 B/s is "1.50 MB/s". Below 1000 the whole bytes are shown.
    const std::pair<uint64_t, std::wstring> speeds[] = {
        {0, L"0 B/s"}, {999, L"999 B/s"}, {1536, L"1.54 KB/s"}, {1500000, L"1.50 MB/s"}};
    for (const auto& [speed, text] : speeds) {
        popup.SetSpeed(speed);
        EXPECT_EQ(popup.GetSpeedLine().Std(), text) << setlocale(LC_ALL, nullptr);
    }
    // The same rules apply inside the percentage line: 5368709120 bytes show as "5.37 GB" and 1536
    // bytes as "1.54 KB".
    popup.SetProgress(1, 1, L"/a", L"/b", 5368709120ULL, 1536);
    EXPECT_EQ(popup.GetPercentLine(), L"0% (1.54 KB/5.37 GB)");
    // The locale is restored before anything else in the test formats text.
    setlocale(LC_ALL, before.c_str());
    // 75 seconds are shown as minutes and seconds, "1:15".
    popup.SetTimeLeft(75);
    EXPECT_EQ(popup.GetTimeLeftLine(), L"1:15 left");
    // ClearSpeed empties both the speed and the time left.
    popup.ClearSpeed();
    EXPECT_TRUE(popup.GetSpeedLine().IsEmpty());
    EXPECT_TRUE(popup.GetTimeLeftLine().IsEmpty());
    popup.SetCaption(L"test[127.0.0.1] Uploading Files");
    EXPECT_EQ(popup.windowTitle(), QStringLiteral("test[127.0.0.1] Uploading Files"));
    // Running: only Cancel; failed: the error with Retry, Skip and Cancel.
    popup.ShowAt(true, 10, 10, QXPopWndUpDown::kWidth, QXPopWndUpDown::kHeight);
    EXPECT_FALSE(popup.GetButton(QXPopWndUpDown::ActionRetry)->isVisible());
    EXPECT_TRUE(popup.GetButton(QXPopWndUpDown::ActionCancel)->isVisible());
    popup.SetState(QXPopWndUpDown::StateFailed, L"a.txt: [-3] SFTP failed");
    EXPECT_TRUE(popup.GetButton(QXPopWndUpDown::ActionRetry)->isVisible());
    EXPECT_TRUE(popup.GetButton(QXPopWndUpDown::ActionSkip)->isVisible());
    EXPECT_EQ(popup.GetErrorLine(), L"a.txt: [-3] SFTP failed");
    std::vector<int> chosen;
    // actionChosen carries the id of the button that was pressed.
    QObject::connect(&popup, &QXPopWndUpDown::actionChosen,
                     [&chosen](int a) { chosen.push_back(a); });
    QTest::mouseClick(popup.GetButton(QXPopWndUpDown::ActionSkip), Qt::LeftButton);
    EXPECT_EQ(chosen, std::vector<int>{QXPopWndUpDown::ActionSkip});
}

TEST(TransferTimeLeft, FromTheRateSoFar) {
    struct Case {
        uint64_t total, done;
        int64_t micros;
        int64_t seconds;
        const wchar_t* text;
    };
    const Case cases[] = {
        {100, 0, 1000000, -1, L""},                           // nothing done yet: unknown
        {100, 10, 0, -1, L""},                                // no time yet: unknown
        {100, 100, 5000000, 0, L"0:00"},                      // done
        {100, 50, 10000000, 10, L"0:10"},                     // half in 10 s: 10 s more
        {4000, 1, 1000000, 3999, L"1:06:39"},                 // hours
        {1000, 999, 1000000, 1, L"0:01"},                     // a moment left still shows
        {1ULL << 40, 1ULL << 39, 1800000000, 1800, L"30:00"}, // large sizes keep their precision
    };
    // Each case checks the number of seconds and then the text made from it. -1 stands for an
    // unknown time and gives empty text. 999 of 1000 bytes in one second leave a thousandth of a
    // second, shown as "0:01", so partial seconds round up.
    for (const Case& c : cases) {
        EXPECT_EQ(QXSecondsLeft(c.total, c.done, c.micros), c.seconds) << c.total << " " << c.done;
        EXPECT_EQ(QXTimeLeftText(QXSecondsLeft(c.total, c.done, c.micros)).Std(), c.text);
    }
}

TEST_F(TransferTest, UploadsATreeAndDownloadsItBackByteForByte) {
    fs::path tree = local / "src" / "tree";
    qxtest::WriteFile(tree / "a b.txt", "spaces in the name\n");
    qxtest::WriteFile(tree / U8(u8"\u00fcn\u00ef \u00e7\u00f8d\u00e9.txt"), "non-ASCII\n");
    qxtest::WriteFile(tree / "zero.bin", "");
    // The one file large enough to send many progress updates, where the speed and the
    // mid-transfer screenshot are checked.
    qxtest::WriteFile(tree / "big.bin", Random(6 * 1024 * 1024 + 123, 7));
    qxtest::WriteFile(tree / "sub" / "nested" / "deep.txt", "deep\n");
    qxtest::WriteFile(tree / "sub" / "x.txt", "x\n");
    // The empty folder holds no file that could create it; its arrival is checked after the
    // upload.
    fs::create_directories(tree / "empty");
    Open(remote, local / "src");

    // The order the queue must follow: the local walk, depth first.
    std::vector<std::wstring> expected;
    // The expected order is built from the app's own directory listing rather than
    // std::filesystem, so it follows the order that listing gives. Folders are entered depth
    // first; only files add an expected source line.
    std::function<void(const rapidjson::Value&, const QXString&)> walk =
        [&](const rapidjson::Value& members, const QXString& dir) {
            for (const auto& m : members.GetArray()) {
                QXString name = QXString::FromUTF8(m["name"].GetString());
                QXString path = QXFormat(L"%s/%s", dir, name);
                if (std::string(m["type"].GetString()) == "folder") {
                    if (m.HasMember("member"))
                        walk(m["member"], path);
                } else {
                    expected.push_back(QXFormat(L"Base: %s", path).Std());
                }
            }
        };
    rapidjson::Document listing;
    listing.SetObject();
    QXString treePath = QXString::FromUTF8(tree.u8string());
    CQXFileMng::GetInstance()->OpenDir(treePath, listing, true);
    walk(listing["member"], treePath);
    // Six files: the empty folder adds none.
    ASSERT_EQ(expected.size(), 6u);

    // Shoots once while big.bin is between 40% and 100%. wcstol reads the leading digits, so "45%
    // (...)" gives 45.
    onProgress = [this]() {
        const Shown& s = shown.back();
        // Half-way through the big file, when the speed is known.
        if (s.source.find(L"big.bin") != std::wstring::npos && !m_shot &&
            std::wcstol(s.percent.c_str(), nullptr, 10) >= 40 && s.percent.rfind(L"100%", 0) != 0) {
            m_shot = true;
            Screenshot("upload_running.png");
        }
    };
    Select(Local(), {"tree"});
    QTest::keyClick(Local()->GetList(), Qt::Key_U, Qt::ControlModifier);
    // Waiting first for a non-empty queue makes sure the upload has begun, so the Idle wait below
    // cannot pass before anything started.
    ASSERT_TRUE(WaitFor([&]() { return !frame->GetUpDownMngr().GetQueue().empty(); }));
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    // The first message, if any, is printed with the failure.
    EXPECT_TRUE(Texts().empty()) << QXString(Texts().empty() ? L"" : Texts()[0]).ToStdUTF8();

    // Into a remote folder that did not exist; the empty folder is made too.
    EXPECT_TRUE(SameTree(tree, remote / "tree"));
    EXPECT_TRUE(fs::is_directory(remote / "tree" / "empty"));
    auto positions = Positions();
    // Exactly six positions: each file was shown once, in the order of the walk.
    ASSERT_EQ(positions.size(), expected.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i].first,
                  QXFormat(L"%d of %d is in Progress", static_cast<int>(i + 1), 6).Std());
        EXPECT_EQ(positions[i].second, expected[i]);
    }
    bool bigDone = false;
    std::wstring bigSpeed;
    for (const Shown& s : shown) {
        if (s.source.find(L"big.bin") == std::wstring::npos)
            continue;
        // Any snapshot of big.bin at "100% (" shows that the file ran to its end with its byte
        // counts.
        if (s.percent.rfind(L"100% (", 0) == 0)
            bigDone = true;
        if (!s.speed.empty())
            bigSpeed = s.speed;
    }
    EXPECT_TRUE(bigDone);
    // The running file's speed, e.g. "48.20 MB/s": a number and a unit, no comma.
    auto isSpeed = [](const std::wstring& t) {
        return t.size() > 4 && t[0] >= L'0' && t[0] <= L'9' && t.find(L',') == std::wstring::npos &&
               t.compare(t.size() - 3, 3, L"B/s") == 0;
    };
    EXPECT_TRUE(isSpeed(bigSpeed)) << QXString(bigSpeed).ToStdUTF8();
    // Each file starts without the speed of the one before.
    for (size_t i = 0; i < shown.size(); ++i) {
        // A snapshot starts a file when its counter differs from the one before; that first
        // snapshot must not yet have a speed.
        bool starts = i == 0 || shown[i].counter != shown[i - 1].counter;
        EXPECT_TRUE(!starts || shown[i].speed.empty()) << QXString(shown[i].counter).ToStdUTF8();
    }
    // The remote pane was refreshed.
    ASSERT_TRUE(WaitFor([&]() { return FindRow(Remote(), "tree") >= 0; }));

    // Back down into a new local folder.
    fs::create_directories(local / "dl");
    TypeLocalPath(local / "dl");
    shown.clear();
    Select(Remote(), {"tree"});
    // Starts the download of the selected remote folder into the current local folder.
    Remote()->OnToolBarCommand(2);
    // The download first lists the remote tree, so the queue may stay empty for a while. Waiting
    // for the first snapshot keeps Idle from passing too early.
    ASSERT_TRUE(WaitFor([&]() { return !shown.empty(); }));
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    EXPECT_TRUE(SameTree(tree, local / "dl" / "tree"));
    EXPECT_TRUE(fs::is_directory(local / "dl" / "tree" / "empty"));
    positions = Positions();
    ASSERT_EQ(positions.size(), 6u);
    for (size_t i = 0; i < positions.size(); ++i)
        EXPECT_EQ(positions[i].first,
                  QXFormat(L"%d of %d is in Progress", static_cast<int>(i + 1), 6).Std());
    ASSERT_TRUE(WaitFor([&]() { return FindRow(Local(), "tree") >= 0; }));
}

TEST_F(TransferTest, ClipboardPastesDownloadsCopiesAndUploads) {
    qxtest::WriteFile(remote / "r1.txt", "remote one\n");
    qxtest::WriteFile(remote / "rd" / "r2.txt", "remote two\n");
    // The server's user must own what the test wrote, so that the server can read it.
    g_sshd->ChownToUser(remote.string());
    qxtest::WriteFile(local / "a" / "c1.txt", "local one\n");
    fs::create_directories(local / "b");
    Open(remote, local / "b");

    // "Download Copy" in the remote pane, Paste in the local pane.
    EXPECT_EQ(frame->QueryValue(L"clipboard"), L"false");
    Select(Remote(), {"r1.txt", "rd"});
    Remote()->OnToolBarCommand(11);
    EXPECT_EQ(frame->QueryValue(L"clipboard"), L"true");
    // Ctrl+V in the local pane pastes the remote copy as a download into the current local folder.
    QTest::keyClick(Local()->GetList(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&]() { return fs::exists(local / "b" / "rd" / "r2.txt") && Idle(); }));
    EXPECT_EQ(qxtest::ReadFile(local / "b" / "r1.txt"), "remote one\n");
    EXPECT_EQ(qxtest::ReadFile(local / "b" / "rd" / "r2.txt"), "remote two\n");
    EXPECT_EQ(frame->QueryValue(L"clipboard"), L"false");

    // Copy in the local pane puts the desktop's file list on the clipboard.
    TypeLocalPath(local / "a");
    Select(Local(), {"c1.txt"});
    Local()->OnToolBarCommand(8);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    // The same file is offered twice on the clipboard: as a URL list and, in the file managers'
    // format, as "copy" followed by the encoded URL on the next line.
    QString url = QUrl::fromLocalFile(QString::fromStdString((local / "a" / "c1.txt").string()))
                      .toString(QUrl::FullyEncoded);
    EXPECT_EQ(mime->urls().value(0).toLocalFile().toStdString(), (local / "a" / "c1.txt").string());
    EXPECT_EQ(QString::fromUtf8(mime->data(QStringLiteral("x-special/gnome-copied-files"))),
              QStringLiteral("copy\n") + url);

    // Paste into another folder; a second paste asks before replacing (No keeps it).
    // The local copy runs on its own thread and asks in a box of its own.
    auto localIdle = [this]() { return WaitFor([this]() { return !Local()->IsLocalBusy(); }); };
    TypeLocalPath(local / "b");
    Local()->OnToolBarCommand(10);
    ASSERT_TRUE(localIdle());
    EXPECT_EQ(qxtest::ReadFile(local / "b" / "c1.txt"), "local one\n");
    EXPECT_GE(FindRow(Local(), "c1.txt"), 0);
    // Changed content, so that the check after the question can tell whether the file was
    // replaced.
    qxtest::WriteFile(local / "b" / "c1.txt", "changed\n");
    QTest::keyClick(Local()->GetList(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QXOverwriteDialog* box = nullptr;
    ASSERT_TRUE(WaitFor([&]() {
        // The question comes from the local operations, not from the session's prompt, so it is
        // looked up there.
        return (box = qobject_cast<QXOverwriteDialog*>(Local()->GetLocalOps()->GetQuestion()));
    }));
    EXPECT_TRUE(box->Text().startsWith(QStringLiteral("\"c1.txt\" already exists")));
    box->findChild<QPushButton*>(QXOverwriteDialog::kSkip)->click();
    ASSERT_TRUE(localIdle());
    EXPECT_EQ(qxtest::ReadFile(local / "b" / "c1.txt"), "changed\n");

    // A list in the file managers' format alone (as a file manager copies) pastes too.
    auto* gnome = new QMimeData;
    gnome->setData(QStringLiteral("x-special/gnome-copied-files"),
                   QByteArray("copy\n") + url.toUtf8());
    QGuiApplication::clipboard()->setMimeData(gnome);
    fs::create_directories(local / "c");
    TypeLocalPath(local / "c");
    Local()->OnToolBarCommand(10);
    ASSERT_TRUE(localIdle());
    EXPECT_EQ(qxtest::ReadFile(local / "c" / "c1.txt"), "local one\n");

    // "Upload Paste" in the remote pane.
    Remote()->OnToolBarCommand(12);
    ASSERT_TRUE(WaitFor([&]() { return fs::exists(remote / "c1.txt") && Idle(); }));
    EXPECT_EQ(qxtest::ReadFile(remote / "c1.txt"), "local one\n");
    ASSERT_TRUE(WaitFor([&]() { return FindRow(Remote(), "c1.txt") >= 0; }));
    TypeLocalPath(local / "b");
    Select(Local(), {"c1.txt"});
    Screenshot("local_pane.png");
}

TEST_F(TransferTest, FailedTransferOffersRetrySkipAndCancel) {
    fs::path ro = remote / "ro";
    fs::create_directories(ro);
    g_sshd->ChownToUser(ro.string());
    // Without write permission the server cannot open the destination, so the first upload fails
    // with the server's error.
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    for (const char* name : {"f1", "f2", "f3"})
        qxtest::WriteFile(local / name, std::string("content of ") + name);
    Open(ro, local);

    // Stopped at the first file with the server's error; Retry once it is writable.
    Select(Local(), {"f1", "f2"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Failed(); }));
    QXPopWndUpDown* popup = frame->GetPopup();
    EXPECT_NE(
        popup->GetErrorLine().Std().find(L"f1: SFTP failed to open destination path!! (error -3)"),
        std::wstring::npos)
        << popup->GetErrorLine().ToStdUTF8();
    // The batch stopped at the first file, "1 of 2"; the second has not been tried.
    EXPECT_EQ(popup->GetCounterLine(), L"1 of 2 is in Progress");
    EXPECT_TRUE(popup->GetButton(QXPopWndUpDown::ActionRetry)->isVisible());
    EXPECT_TRUE(popup->GetButton(QXPopWndUpDown::ActionSkip)->isVisible());
    Screenshot("upload_failed.png");
    // Made writable again before Retry, so the same file succeeds and the batch goes on.
    ASSERT_EQ(chmod(ro.c_str(), 0755), 0);
    QTest::mouseClick(popup->GetButton(QXPopWndUpDown::ActionRetry), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    EXPECT_EQ(qxtest::ReadFile(ro / "f1"), "content of f1");
    EXPECT_EQ(qxtest::ReadFile(ro / "f2"), "content of f2");

    // Skip leaves the failed file and goes on with the next.
    fs::remove(ro / "f1");
    fs::remove(ro / "f2");
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    Select(Local(), {"f1", "f2", "f3"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Failed(); }));
    EXPECT_EQ(popup->GetCounterLine(), L"1 of 3 is in Progress");
    // Names are read from the queue rather than assumed, since the queue's order decides which
    // file fails first. The second name gets ':' to match the error line's "name: message" form.
    std::string skipped = frame->GetUpDownMngr().GetItemAt(0)->fileName.ToStdUTF8();
    std::wstring second = frame->GetUpDownMngr().GetItemAt(1)->fileName.Std() + L":";
    QTest::mouseClick(popup->GetButton(QXPopWndUpDown::ActionSkip), Qt::LeftButton);
    // The folder is still read-only, so the next file fails too; the error line must now name that
    // second file.
    ASSERT_TRUE(WaitFor([&]() {
        return Failed() && popup->GetErrorLine().Std().find(second) != std::wstring::npos;
    })) << popup->GetErrorLine().ToStdUTF8();
    EXPECT_EQ(popup->GetCounterLine(), L"2 of 3 is in Progress");
    ASSERT_EQ(chmod(ro.c_str(), 0755), 0);
    QTest::mouseClick(popup->GetButton(QXPopWndUpDown::ActionRetry), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    // The skipped file is not on the server, and the other two are.
    EXPECT_EQ(FilesBelow(ro).count(skipped), 0u);
    EXPECT_EQ(FilesBelow(ro).size(), 2u);

    // Cancel stops and empties the queue.
    for (const char* name : {"f1", "f2", "f3"})
        fs::remove(ro / name);
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    Select(Local(), {"f2", "f3"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Failed(); }));
    QTest::mouseClick(popup->GetButton(QXPopWndUpDown::ActionCancel), Qt::LeftButton);
    // Checked at once, without a wait: cancelling a batch that has stopped at a failure empties it
    // within the click.
    EXPECT_TRUE(Idle());
    EXPECT_EQ(frame->GetUpDownMngr().GetQueueSize(), 0u);
    EXPECT_FALSE(fs::exists(ro / "f2"));
    ASSERT_EQ(chmod(ro.c_str(), 0755), 0);

    // A request made while a file runs joins the running batch (no second chain).
    qxtest::WriteFile(local / "big1", Random(8 * 1024 * 1024, 3));
    Local()->OnToolBarCommand(7); // Refresh
    Select(Local(), {"big1"});
    shown.clear();
    bool added = false;
    // On the first progress of big1 past 0%, f2 is selected and uploaded while big1 still runs;
    // added makes this happen only once.
    onProgress = [&]() {
        if (!added && shown.back().source.find(L"big1") != std::wstring::npos &&
            shown.back().percent != L"0%") {
            added = true;
            Select(Local(), {"f2"});
            Local()->OnToolBarCommand(1);
        }
    };
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return added && Idle(); }));
    EXPECT_EQ(qxtest::ReadFile(ro / "f2"), "content of f2");
    // Each file ran once, in turn: the running chain was not started a second time.
    std::vector<std::wstring> counters;
    for (const auto& p : Positions())
        counters.push_back(p.first);
    // f2 joined the running batch: the counter went from "1 of 1" to "1 of 2" and then "2 of 2",
    // and no file started a second time.
    EXPECT_EQ(counters,
              (std::vector<std::wstring>{L"1 of 1 is in Progress", L"1 of 2 is in Progress",
                                         L"2 of 2 is in Progress"}));

    // Cancel while a file runs: that file stops part-way, the rest of the batch is dropped.
    // big1 is there from before: replaced without a question.
    CEnvMng::GetInstance()->SetValue(CEnvMng::ENV_INI, L"TRANSFER", L"ONEXISTS", L"overwrite");
    fs::remove(ro / "f2");
    Select(Local(), {"big1"});
    bool requested = false;
    onProgress = [&]() {
        if (!requested && shown.back().source.find(L"big1") != std::wstring::npos &&
            shown.back().percent != L"0%") {
            requested = true;
            Select(Local(), {"f2"});
            Local()->OnToolBarCommand(1);
        }
    };
    Local()->OnToolBarCommand(1);
    // f2 joins the batch once its target folder is looked at.
    ASSERT_TRUE(WaitFor([&]() { return requested && frame->GetUpDownMngr().GetQueueSize() == 2; }));
    ASSERT_TRUE(frame->IsTransferRunning());
    popup->GetButton(QXPopWndUpDown::ActionCancel)->click();
    // Right after the click the popup is still cancelling, because the running file has to stop
    // first.
    EXPECT_EQ(popup->GetState(), QXPopWndUpDown::StateCancelling);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    EXPECT_FALSE(fs::exists(ro / "f2"));
    // The copy uploaded before stays whole: a stopped upload never replaces it.
    EXPECT_EQ(qxtest::ReadFile(ro / "big1"), qxtest::ReadFile(local / "big1"));
    EXPECT_EQ(frame->GetUpDownMngr().GetQueueSize(), 0u);
}

TEST_F(TransferTest, RetryAfterALostTransferConnectionResumesTheUpload) {
    // When only one connection carries transfers, there is no connection of the upload's own to
    // kill apart from the browsing ones, so the test cannot run.
    if (QXSFTPClient::TransferConnections() < 2)
        GTEST_SKIP() << "one connection carries the transfers";
    constexpr size_t kSize = 64 * 1024 * 1024;
    qxtest::WriteFile(local / "big.bin", Random(kSize, 21));
    Open(remote, local);
    // The connections open before the upload belong to browsing; any other process found later
    // carries the transfer.
    const std::vector<pid_t> browsing = g_sshd->ConnectionPids();
    Select(Local(), {"big.bin"});
    // A fifth of the way, the connection the upload runs on is killed.
    bool cut = false;
    onProgress = [&]() {
        const Shown& s = shown.back();
        // Acts once, when big.bin first reaches 20%, killing every connection that was not there
        // before the upload.
        if (cut || s.source.find(L"big.bin") == std::wstring::npos ||
            std::wcstol(s.percent.c_str(), nullptr, 10) < 20)
            return;
        cut = true;
        for (pid_t p : g_sshd->ConnectionPids())
            if (std::find(browsing.begin(), browsing.end(), p) == browsing.end())
                kill(p, SIGKILL);
    };
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Failed(); }));
    onProgress = nullptr;
    // The upload's partial file on the server must remain after the failure, so that a retry can
    // go on from it.
    fs::path part =
        QXSFTPTransfer::UploadTempPath(QXString::FromUTF8((remote / "big.bin").string()))
            .ToStdUTF8();
    ASSERT_TRUE(fs::exists(part));
    // The part's size as a whole percentage of the file, rounded down: 14 MiB of 64 MiB gives 21.
    const long partPercent = static_cast<long>(fs::file_size(part) * 100 / kSize);
    ASSERT_GE(partPercent, 1);
    shown.clear();
    QTest::mouseClick(frame->GetPopup()->GetButton(QXPopWndUpDown::ActionRetry), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    EXPECT_EQ(qxtest::ReadFile(remote / "big.bin"), qxtest::ReadFile(local / "big.bin"));
    EXPECT_FALSE(fs::exists(part));
    // The retry went on from the part: no progress below it was shown.
    for (const Shown& s : shown) {
        long percent = std::wcstol(s.percent.c_str(), nullptr, 10);
        // After the retry every percentage must be 0 or at least the part's, so the upload went on
        // from the part instead of starting again.
        EXPECT_TRUE(percent == 0 || percent >= partPercent) << percent << " < " << partPercent;
    }
}

TEST_F(TransferTest, ManySmallFilesRunSideBySideAndOneFailureIsAskedOnce) {
    constexpr int kFiles = 120;
    fs::path src = local / "many";
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        // Names s000 to s119, zero-padded to three digits so that text order matches number order.
        snprintf(name, sizeof name, "s%03d", i);
        // s000 to s059 go to "a", s060 to s119 to "b", each 4096 random bytes seeded by its
        // number.
        qxtest::WriteFile(src / (i < kFiles / 2 ? "a" : "b") / name, Random(4096, i));
    }
    // s070 falls in "b" because 70 is at least kFiles / 2 = 60.
    fs::path blocked = remote / "many" / "b" / "s070";
    fs::create_directories(blocked); // a folder where the file would go: its upload fails
    g_sshd->ChownToUser(remote.string());
    Open(remote, local);
    size_t mostAtOnce = 0;
    // The highest number of files seen running at once, sampled at every progress update.
    onProgress = [&]() {
        mostAtOnce = std::max(mostAtOnce, frame->GetTransferBatch()->GetRunningCount());
    };

    Select(Local(), {"many"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Failed(); }, 60000));
    QXPopWndUpDown* popup = frame->GetPopup();
    EXPECT_NE(popup->GetErrorLine().Std().find(L"s070:"), std::wstring::npos)
        << popup->GetErrorLine().ToStdUTF8();
    // Its place in the queue (the local walk's order).
    int failing = -1;
    // The failing file's place is looked up rather than assumed, since the queue's order decides
    // which counter the popup must show.
    for (size_t i = 0; i < frame->GetUpDownMngr().GetQueueSize(); ++i)
        if (frame->GetUpDownMngr().GetItemAt(i)->fileName == L"s070")
            failing = static_cast<int>(i);
    EXPECT_EQ(popup->GetCounterLine().Std(),
              QXFormat(L"%d of %d is in Progress", failing + 1, kFiles).Std());
    EXPECT_FALSE(frame->IsTransferRunning()); // asked once the running files ended
    size_t batchInFlight = frame->GetTransferBatch()->GetMaxInFlight();
    // More than one file must have run at once only when the batch allows more than one.
    if (batchInFlight > 1) {
        EXPECT_GT(mostAtOnce, 1u);
    }
    EXPECT_LE(mostAtOnce, batchInFlight);

    // Retry once the way is clear: every file arrives whole, nothing is asked again.
    fs::remove(blocked);
    QTest::mouseClick(popup->GetButton(QXPopWndUpDown::ActionRetry), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }, 60000));
    EXPECT_TRUE(SameTree(src, remote / "many"));
    // TreeBytes also compares folders, which SameTree does not.
    EXPECT_EQ(TreeBytes(src), TreeBytes(remote / "many"));
    EXPECT_TRUE(Texts().empty());
    // The popup went through the files in queue order, each one once.
    auto positions = Positions();
    std::set<std::wstring> sources;
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i].first,
                  QXFormat(L"%d of %d is in Progress", static_cast<int>(i + 1), kFiles).Std());
        sources.insert(positions[i].second);
    }
    // 120 positions and 120 different sources: the popup showed every file exactly once.
    EXPECT_EQ(positions.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(sources.size(), static_cast<size_t>(kFiles));

    // Down again, cancelled while several run: the batch ends, every file that
    // arrived is whole, and the queue is empty.
    fs::create_directories(local / "dl");
    TypeLocalPath(local / "dl");
    Select(Remote(), {"many"});
    bool clicked = false;
    // Cancels once at least two files run, or one when the batch runs only one at a time.
    onProgress = [&]() {
        if (!clicked &&
            frame->GetTransferBatch()->GetRunningCount() >= std::min<size_t>(2, batchInFlight)) {
            clicked = true;
            popup->GetButton(QXPopWndUpDown::ActionCancel)->click();
        }
    };
    Remote()->OnToolBarCommand(2);
    // The state of each part of Idle is printed with a failure.
    ASSERT_TRUE(WaitFor([&]() { return clicked && Idle(); }, 60000))
        << clicked << frame->IsTransferRunning() << frame->GetUpDownMngr().GetQueueSize()
        << frame->GetPendingListingCount() << frame->GetTransferRequests()->IsBusy();
    EXPECT_EQ(frame->GetUpDownMngr().GetQueueSize(), 0u);
    std::map<std::string, std::string> original = TreeBytes(src);
    size_t arrived = 0;
    // Folders are skipped; every file that arrived must match its original byte for byte. Fewer
    // than 120 arrived, which shows the cancel took effect.
    for (const auto& [path, bytes] : TreeBytes(local / "dl" / "many")) {
        if (bytes == "<dir>")
            continue;
        ++arrived;
        EXPECT_EQ(bytes, original[path]) << path;
    }
    EXPECT_LT(arrived, static_cast<size_t>(kFiles));
}

// Each row's states in the order the model showed them (repeats folded), by file name.
class QueueStates : public QObject {
public:
    // this is the context object, so both connections end when the recorder is destroyed.
    explicit QueueStates(QXTransferQueueModel* model) : m_model(model) {
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) {
                    // Updates starting at the size column are counted as progress signals, which
                    // the pause test uses to bound their rate.
                    if (from.column() == QXTransferQueueModel::ColSize)
                        ++progressSignals;
                    for (int row = from.row(); row <= to.row(); ++row)
                        Note(row);
                });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    for (int row = first; row <= last; ++row)
                        Note(row);
                });
    }
    void Note(int row) {
        // The key is the file name after the last '/', so rows for the same file share one
        // history. A state equal to the last recorded one is not recorded again.
        QString name = m_model->index(row, QXTransferQueueModel::ColLocal).data().toString();
        name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        std::vector<int>& seen = states[name.toStdString()];
        int state = m_model->StateAt(row);
        if (seen.empty() || seen.back() != state)
            seen.push_back(state);
    }
    // The row of the file called `name` last queued; -1 if none.
    int RowOf(const std::string& name) const {
        // Searches from the last row, so a file queued again is found at its newest row. Matching
        // a leading '/' keeps "f1" from matching a name that merely ends in f1.
        for (int row = m_model->rowCount() - 1; row >= 0; --row)
            if (m_model->index(row, QXTransferQueueModel::ColLocal)
                    .data()
                    .toString()
                    .endsWith(QLatin1Char('/') + QString::fromStdString(name)))
                return row;
        return -1;
    }
    int StateOf(const std::string& name) const { return m_model->StateAt(RowOf(name)); }

    std::map<std::string, std::vector<int>> states;
    int progressSignals = 0;

private:
    QXTransferQueueModel* m_model;
};

TEST_F(TransferTest, TheStatusLineButtonAndTheShortcutShowAndHideTheQueue) {
    Open(remote, local);
    QXTransferPanel* panel = frame->GetQueuePanel();
    QPushButton* button = frame->GetStatusBar()->QueueButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_FALSE(panel->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(button->isChecked());
    // The shortcut and the panel's own Hide keep the button in step.
    QTest::keyClick(frame, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(button->isChecked());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(panel->isVisible());
    // Hiding through the frame's own call unchecks the button as well.
    frame->ShowQueuePanel(false);
    EXPECT_FALSE(button->isChecked());
}

TEST_F(TransferTest, QueuePanelFollowsFailureRetryAndPause) {
    using B = QXTransferBatch;
    qxtest::WriteFile(local / "tree" / "a" / "f1", "one");
    qxtest::WriteFile(local / "tree" / "b" / "f2", "two");
    // f2's folder already exists on the server without write permission, so f2 fails while f1, in
    // "a", arrives.
    fs::path blocked = remote / "tree" / "b";
    fs::create_directories(blocked);
    g_sshd->ChownToUser(remote.string());
    g_sshd->ChownToUser((remote / "tree").string());
    g_sshd->ChownToUser(blocked.string());
    ASSERT_EQ(chmod(blocked.c_str(), 0555), 0);
    Open(remote, local);
    QXTransferPanel* panel = frame->GetQueuePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible()); // hidden until a batch takes files
    QXTransferQueueModel* model = panel->GetModel();
    // Made before any transfer, so it sees every row from its insertion on.
    QueueStates seen(model);
    auto click = [&](int button) { QTest::mouseClick(panel->GetButton(button), Qt::LeftButton); };
    auto select = [&](int row) {
        panel->GetView()->clearSelection();
        panel->GetView()->selectRow(row);
    };

    // One file fails, the other arrives; the row says why.
    Select(Local(), {"tree"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Failed(); }));
    EXPECT_TRUE(panel->isVisible());
    ASSERT_EQ(model->rowCount(), 2);
    // f1 has arrived, or waits behind the failure when it comes later in the queue.
    EXPECT_TRUE(seen.StateOf("f1") == B::Done || seen.StateOf("f1") == B::Queued);
    // f2 went from queued to running to failed, each state recorded once.
    EXPECT_EQ(seen.states["f2"], (std::vector<int>{B::Queued, B::Running, B::Failed}));
    int f2 = seen.RowOf("f2");
    EXPECT_NE(model->ErrorAt(f2).indexOf(QStringLiteral("f2:")), -1)
        << model->ErrorAt(f2).toStdString();
    // The state column starts with "Failed: " followed by the reason.
    EXPECT_TRUE(model->index(f2, QXTransferQueueModel::ColState)
                    .data()
                    .toString()
                    .startsWith(QStringLiteral("Failed: ")));
    EXPECT_EQ(model->index(f2, QXTransferQueueModel::ColDirection).data().toString(),
              QStringLiteral("Upload"));

    // Retry on the row answers the batch waiting at that file.
    ASSERT_EQ(chmod(blocked.c_str(), 0755), 0);
    // Retry is enabled only with the failed row selected.
    select(f2);
    EXPECT_TRUE(panel->GetButton(QXTransferPanel::ButtonRetry)->isEnabled());
    click(QXTransferPanel::ButtonRetry);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    EXPECT_EQ(qxtest::ReadFile(blocked / "f2"), "two");
    // After the retry, f2's history shows a second pass through queued and running, ending done.
    EXPECT_EQ(seen.states["f2"],
              (std::vector<int>{B::Queued, B::Running, B::Failed, B::Queued, B::Running, B::Done}));
    EXPECT_EQ(seen.states["f1"], (std::vector<int>{B::Queued, B::Running, B::Done}));
    EXPECT_EQ(model->index(seen.RowOf("f1"), QXTransferQueueModel::ColProgress).data().toString(),
              QStringLiteral("100%"));
    // Still two rows: the retry reused f2's row instead of adding one.
    EXPECT_EQ(model->rowCount(), 2);

    // Failed again and the batch cancelled: the row stays failed; Retry queues the
    // file anew after the batch, in place of the old row.
    click(QXTransferPanel::ButtonClear); // the first batch's rows go
    EXPECT_EQ(model->rowCount(), 0);
    fs::remove(blocked / "f2");
    ASSERT_EQ(chmod(blocked.c_str(), 0555), 0);
    // f1 is already on the server; with overwrite set it is replaced without a question, so the
    // only stop is f2's failure.
    CEnvMng::GetInstance()->SetValue(CEnvMng::ENV_INI, L"TRANSFER", L"ONEXISTS", L"overwrite");
    Select(Local(), {"tree"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Failed(); }));
    ASSERT_EQ(model->rowCount(), 2);
    QTest::mouseClick(frame->GetPopup()->GetButton(QXPopWndUpDown::ActionCancel), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    // Cancelling the batch leaves f2's row failed.
    EXPECT_EQ(seen.StateOf("f2"), B::Failed);
    // Cancel is disabled once no batch is active.
    EXPECT_FALSE(panel->GetButton(QXTransferPanel::ButtonCancel)->isEnabled());
    ASSERT_EQ(chmod(blocked.c_str(), 0755), 0);
    select(seen.RowOf("f2"));
    // Retry on a row left after its batch queues the file anew.
    click(QXTransferPanel::ButtonRetry);
    ASSERT_TRUE(WaitFor([&]() { return Idle() && seen.StateOf("f2") == B::Done; }));
    EXPECT_EQ(qxtest::ReadFile(blocked / "f2"), "two");
    // Still two rows: the new one replaced f2's old row.
    EXPECT_EQ(model->rowCount(), 2); // f1 done, f2 done again
    // Remove takes a finished row out.
    select(seen.RowOf("f1"));
    click(QXTransferPanel::ButtonRemove);
    EXPECT_EQ(model->rowCount(), 1);
    click(QXTransferPanel::ButtonClear);
    EXPECT_EQ(model->rowCount(), 0);

    // Remove on the failed row the batch waits at leaves that file out and ends it.
    fs::remove(blocked / "f2");
    ASSERT_EQ(chmod(blocked.c_str(), 0555), 0);
    Select(Local(), {"tree"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Failed(); }));
    select(seen.RowOf("f2"));
    EXPECT_TRUE(panel->GetButton(QXTransferPanel::ButtonRemove)->isEnabled());
    // Removing the row the batch waits at drops that file and ends the batch.
    click(QXTransferPanel::ButtonRemove);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    EXPECT_EQ(seen.RowOf("f2"), -1);
    EXPECT_EQ(seen.StateOf("f1"), B::Done);
    EXPECT_FALSE(fs::exists(blocked / "f2"));
    ASSERT_EQ(chmod(blocked.c_str(), 0755), 0);
    click(QXTransferPanel::ButtonClear);

    // The pane takes its room from the panes, and goes with Hide or Ctrl+Shift+Q.
    int withPane = frame->GetBody()->height();
    click(QXTransferPanel::ButtonHide);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(frame->GetBody()->height(), withPane + panel->height());
    QTest::keyClick(frame, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(frame->GetBody()->height(), withPane);

    // Paused while the first file runs: no further file starts; it goes on once
    // resumed. Progress reaches the view a few times a second at most.
    frame->GetTransferBatch()->SetMaxInFlight(1);
    for (const char* name : {"p1", "p2", "p3"})
        qxtest::WriteFile(local / "big" / name, Random((name[1] == '1' ? 24 : 4) << 20, name[1]));
    Local()->OnToolBarCommand(7); // Refresh
    bool paused = false, shot = false;
    // Uses the model as context, so the handler lasts as long as the model. It shoots once p1
    // shows a time left, and clicks Pause once when p1 runs.
    QObject::connect(model, &QAbstractItemModel::dataChanged, model, [&]() {
        int p1 = seen.RowOf("p1");
        if (!shot && p1 >= 0 &&
            !model->index(p1, QXTransferQueueModel::ColTimeLeft).data().toString().isEmpty()) {
            shot = true;
            Screenshot("queue_panel_running.png");
        }
        if (!paused && p1 >= 0 && seen.StateOf("p1") == B::Running) {
            paused = true;
            click(QXTransferPanel::ButtonPause);
        }
    });
    // Counting starts here, so only this batch's progress is bounded below.
    seen.progressSignals = 0;
    auto started = std::chrono::steady_clock::now();
    Select(Local(), {"big"});
    Local()->OnToolBarCommand(1);
    // p1 finishes although the batch is paused: pausing lets the running file end and starts no
    // other.
    ASSERT_TRUE(WaitFor([&]() { return seen.StateOf("p1") == B::Done; }));
    // Lets the last queued updates reach the model before the states are checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->GetTransferBatch()->IsPaused());
    EXPECT_EQ(panel->GetButton(QXTransferPanel::ButtonPause)->text(), QStringLiteral("Resume"));
    EXPECT_EQ(frame->GetTransferBatch()->GetRunningCount(), 0u);
    EXPECT_EQ(seen.StateOf("p2"), B::Queued);
    EXPECT_EQ(seen.StateOf("p3"), B::Queued);
    EXPECT_TRUE(frame->GetTransferBatch()->IsActive());
    EXPECT_EQ(frame->GetPopup()->GetState(), QXPopWndUpDown::StatePaused);
    Screenshot("queue_panel.png");
    // The same button resumes, since it now reads "Resume".
    click(QXTransferPanel::ButtonPause);
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    for (const char* name : {"p1", "p2", "p3"}) {
        EXPECT_EQ(seen.StateOf(name), B::Done) << name;
        EXPECT_EQ(qxtest::ReadFile(remote / "big" / name), qxtest::ReadFile(local / "big" / name));
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    // At most one flush of progress per kFlushMs, plus two: with a 250 ms interval, a 3000 ms run
    // allows 14 signals.
    EXPECT_LE(seen.progressSignals, ms / QXTransferQueueModel::kFlushMs + 2);
}

// The engine's End event of a listing work item.
std::string EndEvent(const char* itemID, int status) {
    // Builds the end event from its parts: EndEvent("X", 0) gives
    // {"cmd":2,"errcode":"0","errmsg":"","itemid":"X","status":0,"workevt":2}.
    return std::string(R"({"cmd":2,"errcode":"0","errmsg":"","itemid":")") + itemID +
           R"(","status":)" + std::to_string(status) + R"(,"workevt":2})";
}

TEST_F(TransferTest, HostileListingNamesWriteNothingOutsideTheTarget) {
    // Real files where the hostile names would lead on the server.
    qxtest::WriteFile(remote / "x", "outside\n");
    qxtest::WriteFile(remote / "evil" / "ok.txt", "fine\n");
    qxtest::WriteFile(remote / "evil" / "a" / "b", "nested\n");
    qxtest::WriteFile(remote / "evil" / "a\\b", "backslash\n");
    g_sshd->ChownToUser(remote.string());
    fs::create_directories(local / "dl");
    Open(remote, local / "dl");

    const QXString evil = QXString::FromUTF8((remote / "evil").string());
    // The listing is awaited for the remote folder "evil", with dl/evil as its local target.
    frame->AddPendingListing(L"CRAFTEDLIST01", QXString::FromUTF8((local / "dl" / "evil").string()),
                             evil);
    // Names with a '/', "..", ".", an empty name and a rootpath leading upward, next to one plain
    // ok.txt.
    std::string json = R"({"info":{"rootpath":"/../../tmp","member":[
        {"name":"../x","type":0},{"name":"a/b","type":0},{"name":"a\\b","type":0},
        {"name":"..","type":1,"member":[{"name":"x","type":0}]},
        {"name":".","type":1,"member":[{"name":"ok.txt","type":0}]},
        {"name":"","type":0},
        {"name":"ok.txt","type":0}]},"cmd":2,"workevt":1,"status":0,"errmsg":"",
        "itemid":"CRAFTEDLIST01"})";
    // The events are fed to the window as if the engine had sent them: first the listing (workevt
    // 1), then the end of its work item (workevt 2).
    frame->onSFTPRecvData(0, 2, 1, json.c_str(), 0, 0);
    frame->onSFTPRecvData(0, 2, 2, EndEvent("CRAFTEDLIST01", 0).c_str(), 0, 0);
    ASSERT_TRUE(WaitFor([&]() { return frame->GetPendingListingCount() == 0; }));
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    // A backslash is no separator here: that file is simply downloaded.
    EXPECT_EQ(FilesBelow(local), (std::set<std::string>{"dl/evil/ok.txt", "dl/evil/a\\b"}));
    EXPECT_EQ(qxtest::ReadFile(local / "dl" / "evil" / "a\\b"), "backslash\n");
    EXPECT_EQ(qxtest::ReadFile(local / "dl" / "evil" / "ok.txt"), "fine\n");
    // One message names the refused entries, each shown with a leading '/'.
    ASSERT_EQ(prompt.Messages().size(), 1u);
    std::wstring warning = prompt.Messages()[0].text.Std();
    for (const wchar_t* name : {L"/../x", L"/a/b", L"/.."})
        EXPECT_NE(warning.find(name), std::wstring::npos) << QXString(name).ToStdUTF8();

    // A sub-folder that failed is reported; the rest of the listing still downloads.
    prompt.Clear();
    frame->AddPendingListing(L"CRAFTEDLIST02", QXString::FromUTF8((local / "dl" / "g").string()),
                             evil);
    // An error event for one sub-folder and then a good listing, both under the same id, before
    // the end event.
    frame->onSFTPRecvData(1, 2, 1,
                          R"({"cmd":2,"errcode":"-31","errmsg":"Unable to open dir with SFTP",)"
                          R"("itemid":"CRAFTEDLIST02","status":1,"workevt":1})",
                          0, 0);
    frame->onSFTPRecvData(0, 2, 1,
                          R"({"info":{"member":[{"name":"ok.txt","type":0}]},"cmd":2,)"
                          R"("itemid":"CRAFTEDLIST02","status":0,"workevt":1})",
                          0, 0);
    frame->onSFTPRecvData(0, 2, 2, EndEvent("CRAFTEDLIST02", 0).c_str(), 0, 0);
    ASSERT_TRUE(WaitFor([&]() { return frame->GetPendingListingCount() == 0; }));
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    EXPECT_EQ(qxtest::ReadFile(local / "dl" / "g" / "ok.txt"), "fine\n");
    // Boxes open from the window's queue, after the event was handled.
    ASSERT_TRUE(WaitFor([&]() { return !Texts().empty(); }));
    // The message is the server's text with its code on a new line.
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Unable to open dir with SFTP\n(error -31)"});

    // A failed listing is reported and releases the batch instead of holding it.
    prompt.Clear();
    // The remote folder "gone" does not exist.
    frame->AddPendingListing(L"CRAFTEDLIST03", QXString::FromUTF8((local / "dl" / "h").string()),
                             QXString::FromUTF8((remote / "gone").string()));
    frame->onSFTPRecvData(1, 2, 1,
                          R"({"cmd":2,"errcode":"-2","errmsg":"No such folder",)"
                          R"("itemid":"CRAFTEDLIST03","status":1,"workevt":1})",
                          0, 0);
    frame->onSFTPRecvData(1, 2, 2, EndEvent("CRAFTEDLIST03", 1).c_str(), 0, 0);
    ASSERT_TRUE(WaitFor([&]() { return frame->GetPendingListingCount() == 0; }));
    // Boxes open from the window's queue, after the event was handled.
    ASSERT_TRUE(WaitFor([&]() { return !Texts().empty(); }));
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"No such folder\n(error -2)"});
    // A failed listing makes no local target folder.
    EXPECT_FALSE(fs::exists(local / "dl" / "h"));

    // Transfer events without "itemid" (refusals) match no item.
    frame->onSFTPRecvData(1, 4, 255, R"({"errcode":"-1","errmsg":"SFTP session not init!!"})", 0,
                          0);
    // Nothing waits on these events, so the window stays idle after handling them.
    frame->onSFTPRecvData(1, 3, 2, R"({"status":1,"workevt":2})", 0, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Idle());
}

TEST_F(TransferTest, HostileNamesRoundTripByteExactAndRowsReachTheirOwnFile) {
    const std::string bad = "bad\xFF.txt";
    const std::string lookalike = "bad\xEF\xBF\xBD.txt"; // what "bad\xFF.txt" shows as
    // Near-twins such as "x" and "x ", and a name of 255 bytes in all.
    const std::vector<std::string> names = {
        bad,         lookalike, "x",           "x ",
        "new\nline", "quo\"te", "back\\slash", std::string(254, 'L') + "\xFE"};
    fs::path odd = local / "src" / "odd";
    for (size_t i = 0; i < names.size(); ++i)
        qxtest::WriteFile(odd / names[i], "content " + std::to_string(i) + "\n");
    // Two folders whose names differ only by a trailing space, each with a file of its own.
    qxtest::WriteFile(odd / "sub\xFD " / "in\xFC", "nested\n");
    qxtest::WriteFile(odd / "sub\xFD" / "in", "the other folder\n");
    const auto original = TreeBytes(odd);
    // Eight files, two folders and the file in each.
    ASSERT_EQ(original.size(), names.size() + 4);
    Open(remote, local / "src");

    // Selected by exact name, since the shown text may differ from it.
    SelectExact(Local(), {"odd"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(remote / "odd"); }));
    EXPECT_TRUE(Texts().empty());
    // Byte-exact: names and contents match the local tree entry by entry.
    EXPECT_EQ(TreeBytes(remote / "odd"), original);

    fs::create_directories(local / "dl");
    TypeLocalPath(local / "dl");
    ASSERT_TRUE(WaitFor([&]() { return FindRow(Remote(), "odd") >= 0; }));
    SelectExact(Remote(), {"odd"});
    Remote()->OnToolBarCommand(2);
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(local / "dl" / "odd"); }));
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(TreeBytes(local / "dl" / "odd"), original);

    // Inside the folder, the rows for "x " and "bad\xFF.txt" delete exactly those.
    Remote()->onSelectDirectory(QXRawDecode((remote / "odd").native()));
    ASSERT_TRUE(
        WaitFor([&]() { return Remote()->RowCount() == static_cast<int>(names.size()) + 2; }));
    SelectExact(Remote(), {"x ", bad});
    // Answers yes to the next question.
    prompt.QueueAnswer(true); // the delete question
    Remote()->OnToolBarCommand(5);
    ASSERT_TRUE(WaitFor([&]() { return !fs::exists(remote / "odd" / "x "); }));
    ASSERT_TRUE(WaitFor([&]() { return !fs::exists(remote / "odd" / bad); }));
    // What the server should keep after the two deletes.
    auto left = original;
    left.erase("x ");
    left.erase(bad);
    EXPECT_EQ(TreeBytes(remote / "odd"), left);

    // Renames: an edit left as shown changes nothing, a new name moves the exact folder.
    ASSERT_TRUE(WaitFor([&]() { return FindExactRow(Remote(), bad) < 0; }));
    int row = FindExactRow(Remote(), "sub\xFD ");
    ASSERT_GE(row, 0);
    // Ending the edit with the shown text unchanged renames nothing; the tree compare below shows
    // it.
    Remote()->OnEndLabelEdit(row, Remote()->Row(row)->text(0), false);
    row = FindExactRow(Remote(), "sub\xFD");
    ASSERT_GE(row, 0);
    // Only the folder without the trailing space moves; the other stays as it was.
    Remote()->OnEndLabelEdit(row, QStringLiteral("renamed"), false);
    ASSERT_TRUE(WaitFor([&]() { return fs::exists(remote / "odd" / "renamed" / "in"); }));
    left.erase("sub\xFD");
    left.erase("sub\xFD/in");
    left["renamed"] = "<dir>";
    left["renamed/in"] = original.at("sub\xFD/in");
    EXPECT_EQ(TreeBytes(remote / "odd"), left);

    // The local pane's rows lead to their own files as well.
    TypeLocalPath(local / "dl" / "odd");
    row = FindExactRow(Local(), "sub\xFD ");
    ASSERT_GE(row, 0);
    Local()->OnEndLabelEdit(row, Local()->Row(row)->text(0), false);
    row = FindExactRow(Local(), "sub\xFD");
    ASSERT_GE(row, 0);
    Local()->OnEndLabelEdit(row, QStringLiteral("renamed"), false);
    auto renamed = original;
    renamed.erase("sub\xFD");
    renamed.erase("sub\xFD/in");
    renamed["renamed"] = "<dir>";
    renamed["renamed/in"] = original.at("sub\xFD/in");
    EXPECT_EQ(TreeBytes(local / "dl" / "odd"), renamed);
    SelectExact(Local(), {"x "});
    prompt.QueueAnswer(true);      // the delete question
    Local()->OnToolBarCommand(14); // for good, not to the trash
    ASSERT_TRUE(WaitFor([&]() { return !fs::exists(local / "dl" / "odd" / "x "); }));
    // "x" is untouched although "x " is gone, so the row reached its own file.
    EXPECT_EQ(qxtest::ReadFile(local / "dl" / "odd" / "x"), original.at("x"));
}

TEST_F(TransferTest, LinkedFoldersInAnUploadAreListedOnceAndNotMade) {
    fs::path outside = local / "outside";
    qxtest::WriteFile(outside / "o.txt", "outside\n");
    fs::path pack = local / "src" / "pack";
    qxtest::WriteFile(pack / "f.txt", "file\n");
    qxtest::WriteFile(pack / "real" / "r.txt", "real\n");
    // Two linked folders and one linked file inside pack, and a linked folder chosen directly.
    fs::create_directory_symlink(outside, pack / "lnk");
    fs::create_directory_symlink(outside, pack / "real" / "deeplink");
    fs::create_symlink(outside / "o.txt", pack / "lnkfile");
    fs::create_directory_symlink(outside, local / "src" / "direct");
    Open(remote, local / "src");

    // A linked folder chosen by the user is walked; links inside folders are not.
    Select(Local(), {"pack", "direct"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return Idle() && fs::exists(remote / "direct" / "o.txt"); }));
    ASSERT_EQ(Texts().size(), 1u);
    std::wstring warning = Texts()[0];
    EXPECT_EQ(warning.rfind(L"Linked folders were not uploaded:", 0), 0u)
        << QXString(warning).ToStdUTF8();
    // Both inner linked folders are named in the one message.
    for (const fs::path& p : {pack / "lnk", pack / "real" / "deeplink"})
        EXPECT_NE(warning.find(QXString::FromUTF8(p.string()).Std()), std::wstring::npos) << p;
    // The linked file arrives as a plain file holding its target's contents, and no linked folder
    // is made.
    EXPECT_EQ(TreeBytes(remote / "pack"),
              (std::map<std::string, std::string>{{"f.txt", "file\n"},
                                                  {"lnkfile", "outside\n"},
                                                  {"real", "<dir>"},
                                                  {"real/r.txt", "real\n"}}));
    EXPECT_EQ(TreeBytes(remote / "direct"),
              (std::map<std::string, std::string>{{"o.txt", "outside\n"}}));
}

// Counts the overwrite questions shown.
class OverwriteCounter : public QObject {
public:
    // An application-wide filter sees the Show event of every dialog; removing it in the
    // destructor stops counting when the counter goes out of scope.
    OverwriteCounter() { qApp->installEventFilter(this); }
    ~OverwriteCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && qobject_cast<QXOverwriteDialog*>(o))
            ++shown;
        // Never consumes the event, so the dialog shows as usual.
        return false;
    }
};

using Clock = fs::file_time_type::clock;

// A file time a whole number of seconds from now (the protocol carries seconds).
fs::file_time_type WholeSeconds(std::chrono::seconds fromNow) {
    // Truncated to whole seconds before the offset, so a time that comes back through seconds
    // compares equal to the one set.
    auto t = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now()) + fromNow;
    return fs::file_time_type(t.time_since_epoch());
}

class OverwriteTest : public TransferTest {
protected:
    // The open overwrite question, once it shows.
    QXOverwriteDialog* WaitOverwrite() {
        // Returns the last visible dialog not marked as answered, or nullptr when the wait runs
        // out. The mark keeps a dialog that is still closing from being picked again.
        QXOverwriteDialog* open = nullptr;
        WaitFor([&]() {
            for (auto* d : frame->findChildren<QXOverwriteDialog*>())
                if (d->isVisible() && !d->property("answered").toBool())
                    open = d;
            return open != nullptr;
        });
        return open;
    }
    void Answer(const char* button, bool toAll = false) {
        QXOverwriteDialog* d = WaitOverwrite();
        ASSERT_NE(d, nullptr) << button;
        d->setProperty("answered", true);
        // The "to all" box is set on every answer, so an earlier answer cannot leave it checked.
        d->findChild<QCheckBox*>(QXOverwriteDialog::kToAll)->setChecked(toAll);
        d->findChild<QPushButton*>(button)->click();
    }
    // a.txt, b.txt and c.txt in `from` (new) and in `to` (old): the old a is older,
    // the old b newer, the old c as old as the new one.
    void MakeConflicts(const fs::path& from, const fs::path& to) {
        // The new files hold 5 bytes ("new a") and the old ones 10 ("old a file"), the sizes the
        // dialog is expected to show. The new files are two hours old.
        for (const char* n : {"a", "b", "c"}) {
            std::string name = std::string(n) + ".txt";
            qxtest::WriteFile(from / name, std::string("new ") + n);
            qxtest::WriteFile(to / name, std::string("old ") + n + " file");
            fs::last_write_time(from / name, WholeSeconds(-std::chrono::hours(2)));
        }
        fs::last_write_time(to / "a.txt", WholeSeconds(-std::chrono::hours(3)));
        fs::last_write_time(to / "b.txt", WholeSeconds(-std::chrono::hours(1)));
        fs::last_write_time(to / "c.txt", WholeSeconds(-std::chrono::hours(2)));
    }
    std::string Contents(const fs::path& dir) {
        std::string all;
        // Gives "a|b|c|" in that order, so one string covers all three results.
        for (const char* n : {"a", "b", "c"})
            all += qxtest::ReadFile(dir / (std::string(n) + ".txt")) + "|";
        return all;
    }
    void ShotOf(QWidget* w, const char* name) {
        const char* dir = getenv("QXSFTP_SCREENSHOT_DIR");
        if (!dir)
            return;
        fs::create_directories(dir);
        EXPECT_TRUE(
            w->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name)));
    }
};

TEST_F(OverwriteTest, EachAnswerInBothDirections) {
    fs::path up = local / "up";
    fs::path dl = local / "dl";
    fs::create_directories(dl);
    Open(remote, up.parent_path());
    struct Case {
        std::vector<std::pair<const char*, bool>> answers; // button, "all"
        std::string expected;                              // a|b|c afterwards
        bool renamedC;                                     // "c (1).txt" holds the new c
    };
    // Case 0 answers each file on its own: overwrite a, skip b and rename c to "c (1).txt". Newer
    // for all replaces only a, because the old b is newer and the old c is as old as the new one.
    // Cancel changes nothing.
    const std::vector<Case> cases = {
        {{{QXOverwriteDialog::kOverwrite, false},
          {QXOverwriteDialog::kSkip, false},
          {QXOverwriteDialog::kRename, false}},
         "new a|old b file|old c file|",
         true},
        {{{QXOverwriteDialog::kOverwrite, true}}, "new a|new b|new c|", false},
        {{{QXOverwriteDialog::kNewer, true}}, "new a|old b file|old c file|", false},
        {{{QXOverwriteDialog::kSkip, true}}, "old a file|old b file|old c file|", false},
        {{{QXOverwriteDialog::kCancel, false}}, "old a file|old b file|old c file|", false},
    };
    for (bool upload : {true, false}) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE((upload ? "upload, case " : "download, case ") + std::to_string(i));
            fs::path target = upload ? remote : dl;
            fs::path source = upload ? up : remote;
            // Removed so that an earlier case's renamed c does not count for this one.
            fs::remove(target / "c (1).txt");
            MakeConflicts(source, target);
            if (upload) {
                g_sshd->ChownToUser(remote.string());
                // Refreshed so the pane shows the files just written.
                Local()->OnToolBarCommand(7); // Refresh
                TypeLocalPath(up);
                Select(Local(), {"a.txt", "b.txt", "c.txt"});
            } else {
                g_sshd->ChownToUser(remote.string());
                TypeLocalPath(dl);
                Remote()->OnToolBarCommand(7);
                ASSERT_TRUE(WaitFor([&]() { return FindRow(Remote(), "c.txt") >= 0; }));
                Select(Remote(), {"a.txt", "b.txt", "c.txt"});
            }
            OverwriteCounter counter;
            (upload ? static_cast<CFilePaneBase*>(Local()) : Remote())
                ->OnToolBarCommand(upload ? 1 : 2);
            QXOverwriteDialog* d = WaitOverwrite();
            ASSERT_NE(d, nullptr);
            // Only the first case checks the dialog's contents and takes its screenshot.
            if (i == 0) {
                // Both files' size and date; Rename offers the next free name.
                EXPECT_TRUE(d->Text().startsWith(
                    QStringLiteral("\"a.txt\" already exists %1")
                        .arg(upload ? "on the server" : "in the local folder")))
                    << d->Text().toStdString();
                QStringList labels;
                for (QLabel* l : d->findChildren<QLabel*>())
                    labels << l->text();
                EXPECT_TRUE(labels.contains(QStringLiteral("5 bytes")));
                EXPECT_TRUE(labels.contains(QStringLiteral("10 bytes")));
                auto when = [](const fs::path& p) {
                    // The file's time as local time, in the form the dialog's labels use.
                    struct stat st {};
                    stat(p.c_str(), &st);
                    return QDateTime::fromSecsSinceEpoch(st.st_mtime)
                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                };
                EXPECT_TRUE(labels.contains(when(source / "a.txt")));
                EXPECT_TRUE(labels.contains(when(target / "a.txt")));
                EXPECT_EQ(d->findChild<QLineEdit*>(QXOverwriteDialog::kNewName)->text(),
                          QStringLiteral("a (1).txt"));
                // Resume is hidden because no part of an interrupted transfer exists.
                EXPECT_FALSE(
                    d->findChild<QPushButton*>(QXOverwriteDialog::kResume)->isVisibleTo(d));
                ShotOf(d, upload ? "overwrite_upload.png" : "overwrite_download.png");
            }
            for (const auto& [button, all] : c.answers)
                Answer(button, all);
            ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
            // One question per answer given; an answer "to all" covers the remaining files.
            EXPECT_EQ(counter.shown, static_cast<int>(c.answers.size()));
            EXPECT_EQ(Contents(target), c.expected);
            EXPECT_EQ(fs::exists(target / "c (1).txt"), c.renamedC);
            if (c.renamedC) {
                EXPECT_EQ(qxtest::ReadFile(target / "c (1).txt"), "new c");
            }
            EXPECT_TRUE(Texts().empty());
        }
    }
}

TEST_F(OverwriteTest, RenameTakesTheNextFreeName) {
    fs::path up = local / "up";
    qxtest::WriteFile(up / "r.txt", "new r");
    qxtest::WriteFile(up / ".htaccess", "new h");
    for (const char* taken : {"r.txt", "r (1).txt", ".htaccess"})
        qxtest::WriteFile(remote / taken, "old");
    g_sshd->ChownToUser(remote.string());
    Open(remote, up);
    Local()->GetList()->clearSelection();
    for (int i = 0; i < Local()->RowCount(); ++i)
        Local()->Row(i)->setSelected(Local()->Row(i)->Data() != nullptr);
    Local()->OnToolBarCommand(1);
    std::vector<QString> proposed;
    for (int asked = 0; asked < 2; ++asked) {
        QXOverwriteDialog* d = WaitOverwrite();
        ASSERT_NE(d, nullptr);
        proposed.push_back(d->findChild<QLineEdit*>(QXOverwriteDialog::kNewName)->text());
        Answer(QXOverwriteDialog::kRename);
    }
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    // Sorted, since the order in which the two questions come is not fixed.
    std::sort(proposed.begin(), proposed.end());
    EXPECT_EQ(proposed,
              (std::vector<QString>{QStringLiteral(".htaccess (1)"), QStringLiteral("r (2).txt")}));
    EXPECT_EQ(qxtest::ReadFile(remote / "r (2).txt"), "new r");
    EXPECT_EQ(qxtest::ReadFile(remote / ".htaccess (1)"), "new h");
    EXPECT_EQ(qxtest::ReadFile(remote / "r.txt"), "old");
}

TEST_F(OverwriteTest, TheDefaultFromEnvIniDecidesWithoutAsking) {
    fs::path up = local / "up";
    Open(remote, up.parent_path());
    struct Case {
        const wchar_t* value;
        int asked;
        std::string expected;
    };
    // "Newer" with a capital shows the value's case does not matter; an unknown value asks once,
    // and the answer "skip for all" keeps every old file.
    for (const Case& c : {Case{L"overwrite", 0, "new a|new b|new c|"},
                          Case{L"Newer", 0, "new a|old b file|old c file|"},
                          Case{L"skip", 0, "old a file|old b file|old c file|"},
                          Case{L"sometimes", 1, "old a file|old b file|old c file|"}}) {
        SCOPED_TRACE(QXString(c.value).ToStdUTF8());
        CEnvMng::GetInstance()->SetValue(CEnvMng::ENV_INI, L"TRANSFER", L"ONEXISTS", c.value);
        MakeConflicts(up, remote);
        g_sshd->ChownToUser(remote.string());
        TypeLocalPath(up);
        Select(Local(), {"a.txt", "b.txt", "c.txt"});
        OverwriteCounter counter;
        Local()->OnToolBarCommand(1);
        if (c.asked)
            Answer(QXOverwriteDialog::kSkip, true);
        ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
        EXPECT_EQ(counter.shown, c.asked);
        EXPECT_EQ(Contents(remote), c.expected);
    }
}

TEST_F(OverwriteTest, ResumeIsOfferedForAShorterPartOfOurs) {
    fs::path up = local / "up";
    fs::path dl = local / "dl";
    fs::create_directories(dl);
    Open(remote, up.parent_path());
    std::string data;
    // Numbers i * 7919 joined by commas until 300 KiB, so the contents do not repeat and a wrong
    // offset changes them.
    for (int i = 0; data.size() < 300 * 1024; ++i)
        data += std::to_string(i * 7919) + ",";
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        fs::path target = (upload ? remote : dl) / "r.bin";
        fs::path source = (upload ? up : remote) / "r.bin";
        qxtest::WriteFile(source, data);
        qxtest::WriteFile(target, "old");
        // What an interrupted transfer of this file left.
        fs::path part =
            upload ? fs::path(QXSFTPTransfer::UploadTempPath(QXString::FromUTF8(target.string()))
                                  .ToStdUTF8())
                   : fs::path(QXSFTPTransfer::DownloadSidePath(target.string()));
        // The first 100 KiB of the same data, shorter than the source, so Resume is offered.
        qxtest::WriteFile(part, data.substr(0, 100 * 1024));
        g_sshd->ChownToUser(remote.string());
        if (upload) {
            Local()->OnToolBarCommand(7);
            TypeLocalPath(up);
            Select(Local(), {"r.bin"});
        } else {
            TypeLocalPath(dl);
            Remote()->OnToolBarCommand(7);
            ASSERT_TRUE(WaitFor([&]() { return FindRow(Remote(), "r.bin") >= 0; }));
            Select(Remote(), {"r.bin"});
        }
        (upload ? static_cast<CFilePaneBase*>(Local()) : Remote())
            ->OnToolBarCommand(upload ? 1 : 2);
        QXOverwriteDialog* d = WaitOverwrite();
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->findChild<QPushButton*>(QXOverwriteDialog::kResume)->isVisibleTo(d));
        Answer(QXOverwriteDialog::kResume);
        ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
        // The whole file arrived, and the part is gone.
        EXPECT_EQ(qxtest::ReadFile(target), data);
        EXPECT_FALSE(fs::exists(part));
        EXPECT_TRUE(Texts().empty());
    }
}

TEST_F(TransferTest, ModificationTimesSurviveARoundTrip) {
    fs::path up = local / "up";
    qxtest::WriteFile(up / "t.bin", Random(300000, 5));
    // 400 days ago, in whole seconds.
    const auto stamp = WholeSeconds(-std::chrono::hours(24 * 400));
    fs::last_write_time(up / "t.bin", stamp);
    Open(remote, up);
    Select(Local(), {"t.bin"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return fs::exists(remote / "t.bin") && Idle(); }));
    // Exactly equal: the remote copy kept the time in whole seconds.
    EXPECT_EQ(fs::last_write_time(remote / "t.bin"), stamp);
    // The remote pane's Modified column shows it.
    ASSERT_TRUE(WaitFor([&]() { return FindRow(Remote(), "t.bin") >= 0; }));

    // Back down: the local copy gets the remote file's time.
    const auto later = WholeSeconds(-std::chrono::hours(24 * 30));
    fs::last_write_time(remote / "t.bin", later);
    fs::create_directories(local / "dl");
    TypeLocalPath(local / "dl");
    // Refreshed so the pane picks up the changed time before the download.
    Remote()->OnToolBarCommand(7);
    ASSERT_TRUE(WaitFor([&]() { return FindRow(Remote(), "t.bin") >= 0; }));
    Select(Remote(), {"t.bin"});
    Remote()->OnToolBarCommand(2);
    ASSERT_TRUE(WaitFor([&]() { return fs::exists(local / "dl" / "t.bin") && Idle(); }));
    EXPECT_EQ(fs::last_write_time(local / "dl" / "t.bin"), later);
    EXPECT_EQ(qxtest::ReadFile(local / "dl" / "t.bin"), qxtest::ReadFile(up / "t.bin"));
}

TEST_F(TransferTest, KeepTimesOffLeavesTheTimeOfTheCopy) {
    CEnvMng::GetInstance()->SetValue(CEnvMng::ENV_INI, L"TRANSFER", L"KEEPTIMES", L"0");
    fs::path up = local / "up";
    qxtest::WriteFile(up / "t.txt", "t");
    fs::last_write_time(up / "t.txt", WholeSeconds(-std::chrono::hours(24 * 400)));
    // Whole seconds, five seconds before the copy, so a time truncated to seconds still cannot
    // fall below it.
    auto before = WholeSeconds(-std::chrono::seconds(5));
    Open(remote, up);
    Select(Local(), {"t.txt"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return fs::exists(remote / "t.txt") && Idle(); }));
    EXPECT_GE(fs::last_write_time(remote / "t.txt"), before);
    // The key is deleted after the test; SetUp also resets the configuration.
    CEnvMng::GetInstance()->DeleteKey(CEnvMng::ENV_INI, L"TRANSFER", L"KEEPTIMES");
}

TEST_F(TransferTest, HiddenFilesTravelWithTheirFolder) {
    fs::path site = remote / "site";
    const std::map<std::string, std::string> files = {{".htaccess", "deny\n"},
                                                      {".git/config", "[core]\n"},
                                                      {".git/refs/heads/main", "abc\n"},
                                                      {"index.html", "<p>\n"},
                                                      {"sub/.hidden", "h\n"}};
    for (const auto& [rel, text] : files)
        qxtest::WriteFile(site / rel, text);
    fs::create_directories(site / ".empty");
    // What interrupted uploads left behind stays on the server.
    const std::vector<std::string> leftovers = {".qxsftp-up-0123456789abcdef.part",
                                                "sub/.qxsftp-up-0123456789abcdef-1.part",
                                                ".qxsftp-up-0123456789abcdef.part-old-Ab3dE5gH"};
    for (const std::string& rel : leftovers)
        qxtest::WriteFile(site / rel, "part");
    g_sshd->ChownToUser(site.string());
    fs::create_directories(local / "dl");
    Open(remote, local / "dl");
    Select(Remote(), {"site"});
    Remote()->OnToolBarCommand(2);
    ASSERT_TRUE(WaitFor([&]() { return fs::exists(local / "dl" / "site") && Idle(); }));
    for (const std::string& rel : leftovers)
        fs::remove(site / rel);
    EXPECT_TRUE(SameTree(site, local / "dl" / "site"));
    // Exactly the five files: no leftover came along.
    EXPECT_EQ(FilesBelow(local / "dl" / "site").size(), files.size());
    EXPECT_TRUE(fs::is_directory(local / "dl" / "site" / ".empty"));
    EXPECT_TRUE(Texts().empty());

    // And up again under another name: the same tree.
    fs::rename(local / "dl" / "site", local / "dl" / "site2");
    // Nor does an interrupted download's side file go up.
    qxtest::WriteFile(local / "dl" / "site2" / "sub" / ".qxsftp-dl-0123456789abcdef.part", "p");
    Local()->OnToolBarCommand(7);
    Select(Local(), {"site2"});
    Local()->OnToolBarCommand(1);
    ASSERT_TRUE(WaitFor([&]() { return fs::exists(remote / "site2") && Idle(); }));
    // Removed before comparing, which shows the side file did not go up.
    fs::remove(local / "dl" / "site2" / "sub" / ".qxsftp-dl-0123456789abcdef.part");
    EXPECT_TRUE(SameTree(site, remote / "site2"));

    // Files in hidden folders are known to exist too: Skip for all keeps them.
    qxtest::WriteFile(local / "dl" / "site2" / ".git" / "config", "changed\n");
    Select(Local(), {"site2"});
    Local()->OnToolBarCommand(1);
    QXOverwriteDialog* d = nullptr;
    ASSERT_TRUE(WaitFor([&]() {
        for (auto* w : frame->findChildren<QXOverwriteDialog*>())
            if (w->isVisible())
                d = w;
        return d != nullptr;
    }));
    d->findChild<QCheckBox*>(QXOverwriteDialog::kToAll)->setChecked(true);
    d->findChild<QPushButton*>(QXOverwriteDialog::kSkip)->click();
    ASSERT_TRUE(WaitFor([&]() { return Idle(); }));
    EXPECT_EQ(qxtest::ReadFile(remote / "site2" / ".git" / "config"), "[core]\n");
}

} // namespace

int main(int argc, char** argv) {
    // The program's folders are set up before anything reads the configuration.
    qxtest::SetUpProgramFolders(QXSFTP_TEST_RUNTIME_DIR);
    // The platform must be set before QApplication is made, since it is chosen when the
    // application starts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qxtest::QuietOffscreenWarnings();
    QApplication app(argc, argv);
    // Closing a session window at the end of a test must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QXResMngr::GetInstance()->LoadColorTable(QXResMngr::GetColorTablePath());
    QXResMngr::GetInstance()->LoadSystemImageList();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // The server is freed after all suites, then the singletons, and the home folder is removed
    // last.
    delete g_sshd;
    QXResMngr::DeleteInstance();
    CEnvMng::DeleteInstance();
    qxtest::RemoveHome();
    return rc;
}

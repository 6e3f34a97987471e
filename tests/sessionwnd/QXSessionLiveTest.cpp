// The session window while the server stops answering: a server that accepts TCP and
// never speaks, and the real sshd with its connection processes stopped (SIGSTOP) or
// killed. A 10 ms timer on the window's thread measures that nothing there waits for
// the network; failures must show within the stall limit (set to 2 s here) plus 2 s,
// the status line must say the link is lost, and Reconnect must bring both panes back.
// Each scenario is its own test, so one failure does not hide the others.
#include "QXSessionTestSupport.h"

#include "CSessionStatusBar.h"
#include "QXPopWndUpDown.h"
#include "QXSFTPClient.h"
#include "QXSilentServer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <csignal>
#include <fstream>

namespace {

constexpr int kStallSeconds = 2;
constexpr qint64 kFailWithinMs = (kStallSeconds + 2) * 1000;
constexpr qint64 kMaxTickGapMs = 100;

// Ticks every 10 ms on the window's thread and keeps the longest gap between ticks.
class TickWatch {
public:
    TickWatch() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { Tick(); });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Forgets the gaps so far (a screenshot taken on purpose is no freeze).
    void Reset() {
        m_last = m_clock.elapsed();
        m_maxGap = 0;
    }
    qint64 MaxGapMs() {
        Tick();
        return m_maxGap;
    }

private:
    void Tick() {
        qint64 now = m_clock.elapsed();
        m_maxGap = std::max(m_maxGap, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGap = 0;
};

class SessionLiveTest : public SessionWindowTest {
protected:
    void SetUp() override {
        SessionWindowTest::SetUp();
        CEnvMng::GetInstance()->SetInt(CEnvMng::ENV_INI, L"SFTP", L"STALLTIMEOUT", kStallSeconds);
    }
    void TearDown() override {
        // A stopped server must never outlive its test.
        g_sshd->SignalConnections(SIGCONT);
        SessionWindowTest::TearDown();
    }

    // Opens a logged-in window on a fresh folder with a file and a sub-folder.
    void OpenOnFolder() {
        m_root = g_sshd->MakeUserFolder("live");
        fs::create_directories(m_root / "sub");
        WriteFile(m_root / "a.txt", "a");
        g_sshd->ChownToUser(m_root.string());
        MakeSession(g_sshd->Password(), m_root.string());
        CEnvMng::GetInstance()->SetValue(CEnvMng::SESSION_INI, m_key, L"LASTLOCALPATH",
                                         QXString::FromUTF8(m_root.string()));
        Open();
        ASSERT_TRUE(WaitShows(m_root)) << ShowsFolder(m_root).message();
        ASSERT_TRUE(WaitFor([this]() { return Status() == CSessionStatusBar::Connected; }));
    }

    CSessionStatusBar::State Status() const { return frame->GetStatusBar()->GetState(); }

    // The whole screen, when screenshots are asked for (QXSFTP_SCREENSHOT_DIR).
    void Shot(const char* name) {
        const char* dir = getenv("QXSFTP_SCREENSHOT_DIR");
        if (!dir || !frame)
            return;
        fs::create_directories(dir);
        QCoreApplication::processEvents();
        QScreen* screen = QGuiApplication::primaryScreen();
        QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
        if (shot.isNull() || QGuiApplication::platformName() == QStringLiteral("offscreen"))
            shot = frame->grab();
        EXPECT_TRUE(shot.save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name) +
                              QStringLiteral(".png")));
    }

    // After SIGCONT: Reconnect logs in again and both panes list their folders.
    void ReconnectAndReload() {
        g_sshd->SignalConnections(SIGCONT);
        ASSERT_TRUE(frame->GetStatusBar()->ReconnectButton()->isVisible());
        Shot("status_lost");
        // Both panes start empty; a file in the local folder shows when it is listed.
        fs::path local = frame->GetBody()->GetLocalPane()->GetCurrentPath().ToStdUTF8();
        qxtest::WriteFile(local / "marker.txt", "m");
        frame->GetBody()->GetLocalPane()->GetList()->clear();
        Remote()->GetList()->clear();
        QTest::mouseClick(frame->GetStatusBar()->ReconnectButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([this]() {
            return Status() == CSessionStatusBar::Connected &&
                   frame->GetBody()->GetLocalPane()->RowCount() > 0 && ShowsFolder(m_root);
        })) << ShowsFolder(m_root).message();
        Shot("status_reconnected");
    }

    bool SaysLost(const std::wstring& text) const {
        return text.find(L"Connection lost") != std::wstring::npos ||
               text.find(L"No answer from the server") != std::wstring::npos;
    }

    fs::path m_root;
};

TEST_F(SessionLiveTest, ASilentServerFailsTheOpenWithinTheStallLimitWithoutFreezing) {
    QXSilentServer silent;
    ASSERT_TRUE(silent.Start());
    MakeSession(g_sshd->Password(), "/", silent.Port());
    TickWatch ticks;
    QElapsedTimer clock;
    clock.start();
    Open();
    // Shown at once, saying what it does.
    EXPECT_EQ(Status(), CSessionStatusBar::Connecting);
    if (getenv("QXSFTP_SCREENSHOT_DIR")) {
        Shot("status_connecting");
        ticks.Reset();
    }
    ASSERT_TRUE(WaitFor([this]() { return !prompt.Messages().empty(); }));
    qint64 failedAfter = clock.elapsed();
    EXPECT_LE(failedAfter, kFailWithinMs);
    EXPECT_EQ(prompt.Messages().size(), 1u); // one failure, one question
    EXPECT_EQ(prompt.Messages()[0].kind, IQXPrompt::YesNo);
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); })); // answered No
    EXPECT_LT(ticks.MaxGapMs(), kMaxTickGapMs);
    std::printf("silent server: failed after %lld ms, longest UI gap %lld ms\n",
                static_cast<long long>(failedAfter), static_cast<long long>(ticks.MaxGapMs()));
}

// One operation of the window on a server whose connection process is stopped.
enum class StoppedOp { TypedPath, NewFolder, Rename, Delete, Listing };

class StoppedServerTest : public SessionLiveTest,
                          public ::testing::WithParamInterface<StoppedOp> {};

TEST_P(StoppedServerTest, FailsWithinTheStallLimitSaysLostAndReconnects) {
    OpenOnFolder();
    if (HasFatalFailure())
        return;
    prompt.Clear();
    TickWatch ticks;
    ASSERT_GT(g_sshd->SignalConnections(SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    switch (GetParam()) {
    case StoppedOp::TypedPath:
        Remote()->GetPathBox()->setText(QString::fromStdString((m_root / "sub").string()));
        QTest::keyClick(Remote()->GetPathBox(), Qt::Key_Return);
        break;
    case StoppedOp::NewFolder:
        Remote()->OnToolBarCommand(3);
        break;
    case StoppedOp::Rename:
        Select({L"a.txt"});
        Remote()->OnEndLabelEdit(Find(L"a.txt"), QStringLiteral("b.txt"), false);
        break;
    case StoppedOp::Delete:
        Select({L"a.txt"});
        prompt.QueueAnswer(true); // the delete question, answered from the event loop
        Remote()->OnToolBarCommand(5);
        ASSERT_TRUE(WaitFor([this]() { return prompt.Messages().size() == 1; }));
        EXPECT_EQ(prompt.Messages()[0].kind, IQXPrompt::YesNo);
        prompt.Clear();
        break;
    case StoppedOp::Listing:
        Remote()->OnRowActivated(Find(L"sub"));
        break;
    }
    EXPECT_LT(clock.elapsed(), kMaxTickGapMs); // the call itself returned at once
    ASSERT_TRUE(WaitFor([this]() { return Status() == CSessionStatusBar::Lost; }, 10000));
    qint64 failedAfter = clock.elapsed();
    EXPECT_LE(failedAfter, kFailWithinMs);
    EXPECT_TRUE(SaysLost(frame->GetStatusBar()->GetText().toStdWString()))
        << frame->GetStatusBar()->GetText().toStdString();
    // The pane stays where it was.
    EXPECT_EQ(Remote()->GetCurrentPath().ToStdUTF8(), m_root.string());
    // One box says what happened; requests refused on the lost link add none.
    ASSERT_TRUE(WaitFor([this]() { return prompt.Messages().size() == 1; }));
    EXPECT_TRUE(SaysLost(prompt.Messages()[0].text.Std())) << prompt.Messages()[0].text.ToStdUTF8();
    Refresh();
    Remote()->OnToolBarCommand(3);
    ASSERT_TRUE(WaitFor([this]() { return Remote()->GetPurposeTable().empty(); }));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.Messages().size(), 1u);
    EXPECT_LT(ticks.MaxGapMs(), kMaxTickGapMs);
    std::printf("stopped server, op %d: failed after %lld ms, longest UI gap %lld ms\n",
                static_cast<int>(GetParam()), static_cast<long long>(failedAfter),
                static_cast<long long>(ticks.MaxGapMs()));
    ReconnectAndReload();
}

INSTANTIATE_TEST_SUITE_P(Ops, StoppedServerTest,
                         ::testing::Values(StoppedOp::TypedPath, StoppedOp::NewFolder,
                                           StoppedOp::Rename, StoppedOp::Delete,
                                           StoppedOp::Listing));

// A download big enough to be cut in the middle (sparse on the server's disk).
class TransferLiveTest : public SessionLiveTest {
protected:
    void StartBigDownload() {
        OpenOnFolder();
        if (HasFatalFailure())
            return;
        m_browsingPids = g_sshd->ConnectionPids();
        fs::path big = m_root / "big.bin";
        { std::ofstream(big.string()).put('x'); }
        fs::resize_file(big, 2000ull * 1024 * 1024);
        g_sshd->ChownToUser(big.string());
        m_local = g_sshd->MakeUserFolder("dl");
        frame->GetBody()->GetLocalPane()->OnPaneCommand(L"refresh", L"", nullptr);
        Refresh();
        // The local pane downloads into its folder: point it at an empty one.
        frame->GetBody()->GetLocalPane()->onSelectDirectory(QXString::FromUTF8(m_local.string()));
        Select({L"big.bin"});
        Remote()->OnToolBarCommand(2);
        ASSERT_TRUE(WaitFor([this]() {
            return frame->IsTransferRunning() && frame->GetPopup() &&
                   frame->GetPopup()->GetPercentLine() != L"0%";
        }));
    }
    fs::path m_local;
    // The server's processes of the window's own connection, before the download.
    std::vector<pid_t> m_browsingPids;
};

TEST_F(TransferLiveTest, CancelDuringAStallEndsWithinOneSecond) {
    StartBigDownload();
    if (HasFatalFailure())
        return;
    TickWatch ticks;
    ASSERT_GT(g_sshd->SignalConnections(SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    emit frame->GetPopup()->actionChosen(QXPopWndUpDown::ActionCancel);
    ASSERT_TRUE(WaitFor([this]() { return !frame->IsTransferRunning(); }, 5000));
    qint64 endedAfter = clock.elapsed();
    EXPECT_LE(endedAfter, 1000);
    EXPECT_LT(ticks.MaxGapMs(), kMaxTickGapMs);
    std::printf("cancel during a stall: ended after %lld ms\n", static_cast<long long>(endedAfter));
}

TEST_F(TransferLiveTest, KillingTheConnectionMidTransferSaysLostAndReconnects) {
    StartBigDownload();
    if (HasFatalFailure())
        return;
    QElapsedTimer clock;
    clock.start();
    ASSERT_GT(g_sshd->SignalConnections(SIGKILL), 0);
    QXPopWndUpDown* popup = frame->GetPopup();
    ASSERT_TRUE(WaitFor([&]() { return popup->GetState() == QXPopWndUpDown::StateFailed; }, 10000));
    qint64 shownAfter = clock.elapsed();
    EXPECT_LE(shownAfter, 3000);
    EXPECT_TRUE(SaysLost(popup->GetErrorLine().Std())) << popup->GetErrorLine().ToStdUTF8();
    EXPECT_EQ(Status(), CSessionStatusBar::Lost);
    std::printf("killed connection: popup failed after %lld ms\n",
                static_cast<long long>(shownAfter));
    emit popup->actionChosen(QXPopWndUpDown::ActionCancel);
    ReconnectAndReload();
}

TEST_F(TransferLiveTest, ATransferConnectionKilledFailsItsFileButTheWindowStaysConnected) {
    if (QXSFTPClient::TransferConnections() < 2)
        GTEST_SKIP() << "one connection carries the transfers";
    StartBigDownload();
    if (HasFatalFailure())
        return;
    // Only the connection the download runs on: the window's own stays.
    int killed = 0;
    for (pid_t p : g_sshd->ConnectionPids())
        if (std::find(m_browsingPids.begin(), m_browsingPids.end(), p) == m_browsingPids.end())
            killed += kill(p, SIGKILL) == 0;
    ASSERT_GT(killed, 0);
    QXPopWndUpDown* popup = frame->GetPopup();
    ASSERT_TRUE(WaitFor([&]() { return popup->GetState() == QXPopWndUpDown::StateFailed; }, 10000));
    EXPECT_TRUE(SaysLost(popup->GetErrorLine().Std())) << popup->GetErrorLine().ToStdUTF8();
    emit popup->actionChosen(QXPopWndUpDown::ActionCancel);
    // The window's connection still answers, and nothing called it lost.
    WriteFile(m_root / "after.txt", "x");
    g_sshd->ChownToUser((m_root / "after.txt").string());
    Refresh();
    EXPECT_GE(Find(L"after.txt"), 0);
    EXPECT_EQ(Status(), CSessionStatusBar::Connected);
    EXPECT_FALSE(frame->GetStatusBar()->ReconnectButton()->isVisible());
}

TEST_F(SessionLiveTest, ALoginAfterTheServerDroppedTheConnectionReconnectsAndLogsIn) {
    m_root = g_sshd->MakeUserFolder("relogin");
    MakeSession("", m_root.string()); // no stored password: the dialog asks
    // The dialog is answered only after the server has dropped the connection.
    bool dropped = false;
    QTimer answer;
    answer.setInterval(10);
    int shown = 0;
    QObject::connect(&answer, &QTimer::timeout, [&]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<CDlgLoginSFTP*>(w);
            if (!dlg || !dlg->isVisible() || dlg->property("answered").toBool())
                continue;
            if (!dropped) {
                dropped = g_sshd->SignalConnections(SIGKILL) > 0;
                return;
            }
            dlg->setProperty("answered", true);
            ++shown;
            dlg->UserIDEdit()->setText(QString::fromUtf8(g_sshd->User().c_str()));
            dlg->PasswordEdit()->setText(QString::fromUtf8(g_sshd->Password().c_str()));
            dlg->OnOK();
        }
    });
    answer.start();
    Open();
    ASSERT_TRUE(WaitShows(m_root)) << ShowsFolder(m_root).message();
    EXPECT_TRUE(dropped);
    EXPECT_EQ(shown, 1); // the password was not asked again
    EXPECT_TRUE(frame->IsLoggedIn());
    EXPECT_TRUE(prompt.Messages().empty());
}

TEST_F(SessionLiveTest, RequestsAreAnsweredPromptlyWhileFourDownloadsRun) {
    OpenOnFolder();
    if (HasFatalFailure())
        return;
    // As many transfers as the session has workers: a listing then waits for the
    // first worker to come free (the first sample), the later ones run beside the
    // remaining transfers. Measured and logged, not asserted.
    std::vector<QXString> downloads;
    fs::path local = g_sshd->MakeUserFolder("p90");
    for (int i = 0; i < 4; ++i) {
        fs::path big = m_root / ("big" + std::to_string(i));
        { std::ofstream(big.string()).put('x'); }
        fs::resize_file(big, 300ull * 1024 * 1024);
        g_sshd->ChownToUser(big.string());
        downloads.push_back(QXSFTPClient::GetInstance()->Download(
            m_key, QXString::FromUTF8((local / ("f" + std::to_string(i))).string()),
            QXString::FromUTF8(big.string())));
    }
    std::vector<qint64> samples;
    TickWatch ticks;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer clock;
        clock.start();
        Remote()->OnToolBarCommand(7);
        ASSERT_TRUE(WaitFor([this]() { return Remote()->GetPurposeTable().empty(); }, 120000));
        samples.push_back(clock.elapsed());
    }
    qint64 longestGap = ticks.MaxGapMs();
    for (const QXString& id : downloads)
        QXSFTPClient::GetInstance()->Cancel(m_key, id);
    std::sort(samples.begin(), samples.end());
    qint64 p90 = samples[samples.size() * 9 / 10 - 1];
    std::printf("listing answered with four downloads running: p50 %lld ms, p90 %lld ms, max "
                "%lld ms; longest UI gap %lld ms\n",
                static_cast<long long>(samples[samples.size() / 2]), static_cast<long long>(p90),
                static_cast<long long>(samples.back()), static_cast<long long>(longestGap));
    RecordProperty("p90_ms", static_cast<int>(p90));
}

} // namespace

int main(int argc, char** argv) {
    return RunSessionWindowTests(argc, argv);
}

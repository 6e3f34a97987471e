// The launcher, the session window registry and the single-instance rule, on
// the offscreen platform with the built program folder and a scripted prompt.
#include "CDlgLoginSFTP.h"
#include "CDlgSFTPSSNGen.h"
#include "CFrameCliMng.h"
#include "CQXSFTPClientDlg.h"
#include "CQXSessionPlaceholderWnd.h"
#include "CQXSingleInstance.h"
#include "CBodyWnd.h"
#include "CRemoteView.h"
#include "CSessionFrame.h"
#include "QXSessionStore.h"
#include "QXAppTestEnv.h"
#include "QXCIComboBox.h"
#include "QXComplexInput.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXPwdScramble.h"
#include "QXResMngr.h"
#include "QXSavedPassword.h"
#include "QXSessionTexts.h"
#include "QXSessionWindowFactory.h"
#include "QXUIUtilFunc.h"
#include "QXWhenModal.h"
#include "QXWinUtilFunc.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

// Upper bound for every poll in these tests and for the second program's run.
const int kWaitMs = 10000;
using qxtest::WhenModal;

// Fields typed into the new-session dialog, as UTF-8 text.
struct NewSession {
    const char* name;
    const char* group;
    const char* host;
    const char* user;
};

// Each test starts from a reset configuration. A scripted prompt records every message and answers
// from a queue, and a recording opener takes web pages in place of a browser.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        qxtest::ResetConfiguration();
        // Told already that a password without a keyring is only obscured.
        QXSavedPassword::MarkNoticeShown();
        // Messages go to the scripted prompt instead of a box, so tests read them through Texts()
        // and answer through QueueAnswer.
        QXSetPrompt(&prompt);
        QXSetWebOpener(&web);
    }
    void TearDown() override {
        // Tests that close the launcher themselves leave it closed; it is not closed twice.
        if (launcher && !launcher->IsClosed())
            launcher->OnClose();
        launcher.reset();
        // Every registered session window is closed so that the registry starts empty for the next
        // test.
        for (QWidget* wnd : CFrameCliMng::GetInstance()->GetWindows())
            wnd->close();
        // The hooks are cleared here, before the prompt and opener members they point at are
        // destroyed with the fixture.
        QXSetPrompt(nullptr);
        QXSetWebOpener(nullptr);
        qxtest::ResetConfiguration();
    }

    void Start() {
        launcher = std::make_unique<CQXSFTPClientDlg>();
        launcher->show();
    }
    // The combo's current value, which is the selected session's key; "" when nothing is selected.
    QXString Selected() { return launcher->ComboCommand(L"cursel", L"value"); }
    // Each recorded message's text, in the order the prompt got them.
    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> texts;
        for (const auto& m : prompt.Messages())
            texts.push_back(m.text.Std());
        return texts;
    }
    // Creates a session through the dialog; returns its key ("" when none was made).
    QXString Create(const NewSession& s) {
        // The callback has to be registered before OnNewSession, since that call stays in the
        // modal dialog until OnOK or reject ends it.
        WhenModal<CDlgSFTPSSNGen>([s](CDlgSFTPSSNGen* dlg) {
            dlg->NameEdit()->setText(QString::fromUtf8(s.name));
            dlg->GroupCombo()->setEditText(QString::fromUtf8(s.group));
            dlg->HostEdit()->setText(QString::fromUtf8(s.host));
            dlg->UserIDEdit()->setText(QString::fromUtf8(s.user));
            dlg->BasePathEdit()->setText(QStringLiteral("/"));
            dlg->OnOK();
        });
        launcher->OnNewSession();
        // A new session becomes the selection, so its key is read from there.
        return Selected();
    }
    static QWidget* Window(const QXString& key) {
        CSessionFrameItem* item = CFrameCliMng::GetInstance()->GetItem(key);
        // Null when no window is registered under the key.
        return item ? item->m_pWnd.data() : nullptr;
    }
    static QXString IniValue(int id, const wchar_t* section, const QXString& key) {
        return CEnvMng::GetInstance()->GetValue(id, section, key);
    }

    QXScriptedPrompt prompt;
    QXRecordingWebOpener web;
    std::unique_ptr<CQXSFTPClientDlg> launcher;
};

// Each refused OK must leave one message and keep the dialog open, so all five notices arrive from
// one dialog.
TEST_F(LauncherTest, NewSessionWalksThroughTheChecksThenStoresListsAndOpensIt) {
    Start();
    EXPECT_EQ(launcher->windowTitle(), QStringLiteral("QXSFTP.Linux.Client (%1)")
                                           .arg(QXToQString(CQXWinUtilFunc::GetProductVersion())));
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) {
        dlg->OnOK(); // name empty
        dlg->NameEdit()->setText(QStringLiteral("web"));
        dlg->OnOK(); // host empty
        dlg->HostEdit()->setText(QStringLiteral("web server"));
        dlg->OnOK(); // host not valid
        dlg->HostEdit()->setText(QStringLiteral("localhost"));
        dlg->GroupCombo()->setEditText(QStringLiteral("Servers"));
        dlg->UserIDEdit()->setText(QStringLiteral("alice"));
        dlg->PasswordEdit()->setText(QStringLiteral("pw"));
        // A real click toggles the box, which brings up the notice about saved passwords (the
        // fourth expected text).
        QTest::mouseClick(dlg->SavePasswdBox(), Qt::LeftButton);
        dlg->OnOK(); // base path empty: notice, then confirmed
    });
    launcher->OnNewSession();
    std::vector<std::wstring> expected = {
        L"The Session name must not be empty!",
        L"The host name must not be empty!",
        L"The host name is not valid!",
        L"Passwords are encrypted and stored, but saving is not recommended.",
        L"If the remote path is not specified, the user ID path is defaulted to the home.",
    };
    EXPECT_EQ(Texts(), expected);

    QXString key = Selected();
    // Keys of new sessions begin with "sfw_".
    ASSERT_EQ(key.Left(4), L"sfw_");
    ASSERT_TRUE(CFrameCliMng::GetInstance()->IsOpen(key));
    QWidget* wnd = Window(key);
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_EQ(wnd->windowTitle(), QStringLiteral("[web][localhost:22][alice]"));
    // A new window opens at the configured default rectangle, fitted into the screen.
    QXRect frame = CQXSessionStore::DefaultFrameRect();
    // Fitted into the (small, off-screen) screen it opens on.
    EXPECT_EQ(wnd->geometry(), CQXUIUtilFunc::FitToScreen(
                                   QRect(frame.left, frame.top, frame.Width(), frame.Height())));

    std::string file = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    EXPECT_NE(file.find(key.ToStdUTF8() + "]"), std::string::npos);
    // The last used session is stored as its group and its index in that group, 0 for the first.
    EXPECT_NE(file.find("LASTUSEDSESSION=Servers`0"), std::string::npos) << file;
    // The new group "Servers" becomes the first entry of the group list.
    EXPECT_EQ(IniValue(CEnvMng::ENV_INI, L"GROUPLIST", L"0001"), L"Servers");
    EXPECT_EQ(IniValue(CEnvMng::SESSION_INI, key, L"USESAVEPASSWD"), L"1");
    // The password must not appear as typed.
    EXPECT_NE(IniValue(CEnvMng::SESSION_INI, key, L"PASSWORD"), L"pw");
}

// No keyring answers in these tests: the password goes scrambled into session.ini,
// the user is told once, and unchecking "Save" takes it out again.
TEST_F(LauncherTest, WithoutAKeyringTheSavedPasswordIsScrambledAndSaveOffRemovesIt) {
    // The flag in env.ini is cleared, undoing the set-up's mark, so the test can check that the
    // launcher leaves the notice ungiven.
    CEnvMng::GetInstance()->SetBool(CEnvMng::ENV_INI, L"SECRETS", L"OBSCUREDNOTICE", false);
    Start();
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) {
        dlg->NameEdit()->setText(QStringLiteral("web"));
        dlg->HostEdit()->setText(QStringLiteral("localhost"));
        dlg->UserIDEdit()->setText(QStringLiteral("alice"));
        dlg->BasePathEdit()->setText(QStringLiteral("/"));
        dlg->PasswordEdit()->setText(QStringLiteral("Secret-1"));
        dlg->SavePasswdBox()->setChecked(true);
        dlg->OnOK();
    });
    launcher->OnNewSession();
    const QXString key = Selected();
    QXString scrambled;
    // The expected stored form is made with the same scrambler and this session's key, so the test
    // compares exact text.
    QXPwdScramble::Encrypt(QXPwdScramble::MakeScrambleKey(key), L"Secret-1", scrambled);
    // Polled, since the value need not be written yet when OnNewSession returns.
    QTRY_VERIFY_WITH_TIMEOUT(IniValue(CEnvMng::SESSION_INI, key, L"PASSWORD") == scrambled,
                             kWaitMs);
    // The notice is left to the session's window, which gives it after its login, in
    // turn with its other questions: no box of the launcher's stands over them.
    for (const std::wstring& text : Texts())
        EXPECT_NE(text, QXSavedPassword::kObscuredNotice);
    EXPECT_FALSE(QXSavedPassword::NoticeShown());
    std::string file = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    EXPECT_NE(file.find("PASSWORD=" + scrambled.ToStdUTF8()), std::string::npos) << file;

    // The session must be closed first, or the change dialog would refuse with a message.
    Window(key)->close();
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) {
        EXPECT_EQ(dlg->PasswordEdit()->text(), QStringLiteral("Secret-1"));
        dlg->SavePasswdBox()->setChecked(false);
        dlg->OnOK();
    });
    launcher->OnChangeSession();
    file = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    EXPECT_NE(file.find("USESAVEPASSWD=0"), std::string::npos) << file;
    // With "Save" off, the scrambled text is gone from the whole file, not just emptied under one
    // key.
    EXPECT_EQ(file.find(scrambled.ToStdUTF8()), std::string::npos) << file;
}

TEST_F(LauncherTest, TheWrongPasswordMessageNamesTheChangeButton) {
    Start();
    // The button is found by its object name; its text must equal the text the wrong-password
    // message refers to.
    auto* change = launcher->findChild<QPushButton*>(QStringLiteral("1003"));
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->text().toStdWString(), std::wstring(qxtext::kChangeSession));
}

TEST_F(LauncherTest, CancelledNewSessionStoresNothing) {
    Start();
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) {
        dlg->NameEdit()->setText(QStringLiteral("web"));
        // Cancelling after typing a name must still store nothing.
        dlg->reject();
    });
    launcher->OnNewSession();
    EXPECT_EQ(Selected(), L"");
    EXPECT_EQ(CFrameCliMng::GetInstance()->GetCount(), 0u);
    // Passes when the file does not exist or when it holds no "web".
    EXPECT_FALSE(std::filesystem::exists(qxtest::UserFile("session.ini")) &&
                 qxtest::ReadFile(qxtest::UserFile("session.ini")).find("web") !=
                     std::string::npos);
    // No group was made either.
    EXPECT_TRUE(launcher->GetStore().GetGroupMap().empty());
}

TEST_F(LauncherTest, AnOpenSessionIsNeitherOpenedAgainNorChanged) {
    Start();
    QXString key = Create({"db", "Lab", "db.lab", "root"});
    ASSERT_FALSE(key.IsEmpty());
    prompt.Clear();
    launcher->OnOpenSession();
    launcher->OnChangeSession(); // would block in its dialog if it opened one
    EXPECT_EQ(Texts(),
              (std::vector<std::wstring>{L"Session Aready Opend!!",
                                         L"The session is open and can not be changed !"}));
    EXPECT_EQ(CFrameCliMng::GetInstance()->GetCount(), 1u);

    // Closed, it can be changed again: a new group moves it in the list.
    QWidget* wnd = Window(key);
    // The geometry set here is what the later reopen must restore.
    wnd->setGeometry(50, 60, 400, 300);
    wnd->close();
    EXPECT_FALSE(CFrameCliMng::GetInstance()->IsOpen(key));
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("SFTP Session Modify"));
        dlg->GroupCombo()->setEditText(QStringLiteral("Production"));
        dlg->OnOK();
    });
    launcher->OnChangeSession();
    EXPECT_EQ(Selected(), key);
    // The complex input's inner widget is the grouped combo box, which lists sessions by group.
    auto* combo = static_cast<QXCIComboBox*>(launcher->GetCombo()->GetInput());
    EXPECT_EQ(combo->GetCurrentGroup(), L"Production");
    // The old group "Lab" no longer lists the moved session.
    EXPECT_EQ(combo->GetItems(L"Lab").GetCount(), 0u);
    EXPECT_EQ(IniValue(CEnvMng::SESSION_INI, key, L"GROUP"), L"Production");

    // ... and opened again, where it was closed.
    launcher->OnOpenSession();
    ASSERT_TRUE(CFrameCliMng::GetInstance()->IsOpen(key));
    // Reopened at the geometry it had when it was closed, not at the default.
    EXPECT_EQ(Window(key)->geometry(), QRect(50, 60, 400, 300));
}

TEST_F(LauncherTest, DeleteFromTheChangeDialogRemovesTheSessionButKeepsTheGroup) {
    Start();
    QXString key = Create({"old", "Legacy", "10.0.0.7", "bob"});
    Window(key)->close();
    // Delete runs from inside the same dialog after a refused OK, so the group edit stays in the
    // dialog's fields.
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* dlg) {
        // A refused confirm first changes the record's group; delete must still find it.
        dlg->GroupCombo()->setEditText(QStringLiteral("Elsewhere"));
        dlg->HostEdit()->setText(QStringLiteral("not a host"));
        dlg->OnOK();
        dlg->DeleteButton()->click();
    });
    launcher->OnChangeSession();
    EXPECT_EQ(Selected(), L"");
    auto* combo = static_cast<QXCIComboBox*>(launcher->GetCombo()->GetInput());
    EXPECT_EQ(combo->GetItems(L"Legacy").GetCount(), 0u);
    // The LIST section has no keys left.
    EXPECT_TRUE(CEnvMng::GetInstance()->GetKeys(CEnvMng::SESSION_INI, L"LIST").GetCount() == 0);
    // The emptied group "Legacy" stays in env.ini's group list.
    EXPECT_EQ(IniValue(CEnvMng::ENV_INI, L"GROUPLIST", L"0001"), L"Legacy");
    EXPECT_EQ(qxtest::ReadFile(qxtest::UserFile("session.ini")).find(key.ToStdUTF8()),
              std::string::npos);
}

TEST_F(LauncherTest, StartListsTheSavedSessionsAndSelectsTheLastUsed) {
    // sfw_2's group "None" is shown under "Default". LASTUSEDSESSION=Web`1 means index 1 in group
    // Web, whose entries are sfw_1 and sfw_3, so sfw_3 is selected. Its frame position lies far to
    // the left of any screen.
    qxtest::WriteFile(qxtest::UserFile("session.ini"),
                      "[LIST]\nsfw_1=\nsfw_2=\nsfw_3=\n"
                      "[sfw_1]\nNAME=alpha\nGROUP=Web\nHOSTNAME=a.example\nPORT=22\n"
                      "[sfw_2]\nNAME=beta\nGROUP=None\nHOSTNAME=b.example\nPORT=22\n"
                      "[sfw_3]\nNAME=gamma\nGROUP=Web\nHOSTNAME=c.example\nPORT=22\n"
                      "SAVEFRAMEPOS=-5000`10`-4000`500\n"
                      "[ETC]\nLASTUSEDSESSION=Web`1\n");
    // The set-up read the configuration already: read it again, with this file.
    CEnvMng::DeleteInstance();
    Start();
    EXPECT_EQ(Selected(), L"sfw_3");
    auto* combo = static_cast<QXCIComboBox*>(launcher->GetCombo()->GetInput());
    EXPECT_EQ(combo->GetItems(L"Default").GetCount(), 1u);
    EXPECT_EQ(combo->GetItems(L"Web").GetCount(), 2u);

    // Saved on a monitor that is gone: opens at the configured default.
    launcher->OnOpenSession();
    QWidget* wnd = Window(L"sfw_3");
    ASSERT_NE(wnd, nullptr);
    // The off-screen saved position is dropped for the default rectangle, fitted to the screen.
    QXRect frame = CQXSessionStore::DefaultFrameRect();
    // Fitted into the (small, off-screen) screen it opens on.
    EXPECT_EQ(wnd->geometry(), CQXUIUtilFunc::FitToScreen(
                                   QRect(frame.left, frame.top, frame.Width(), frame.Height())));
    // Opening the already selected session leaves the last-used entry as it was.
    EXPECT_EQ(IniValue(CEnvMng::SESSION_INI, L"ETC", L"LASTUSEDSESSION"), L"Web`1");
}

// Three saved rectangles: one inside the available area, one past its right edge, and one whose
// 110-pixel height runs past the bottom.
TEST_F(LauncherTest, LauncherPositionIsRestoredOnlyWhenOnScreen) {
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        QRect saved;
        bool restored;
    } cases[] = {
        {QRect(screen.left() + 20, screen.top() + 30, 640, 110), true},
        {QRect(screen.right() + 500, 30, 640, 110), false},
        {QRect(screen.left() + 20, screen.bottom() - 20, 640, 110), false},
    };
    for (const Case& c : cases) {
        qxtest::ResetConfiguration();
        CEnvMng* env = CEnvMng::GetInstance();
        env->SetInt(CEnvMng::ENV_INI, L"SFTPCLIENT", L"default_startx", c.saved.left());
        env->SetInt(CEnvMng::ENV_INI, L"SFTPCLIENT", L"default_starty", c.saved.top());
        // Width and height are stored as the right and bottom edges: left 20 with width 640 is
        // stored as 660, counted from the screen's left.
        env->SetInt(CEnvMng::ENV_INI, L"SFTPCLIENT", L"default_width",
                    c.saved.left() + c.saved.width());
        env->SetInt(CEnvMng::ENV_INI, L"SFTPCLIENT", L"default_height",
                    c.saved.top() + c.saved.height());
        CQXSFTPClientDlg dlg;
        // The top-left position must be restored exactly when the case says so, and not otherwise.
        EXPECT_EQ(dlg.geometry().topLeft() == c.saved.topLeft(), c.restored) << c.saved.left();
        dlg.OnClose();
    }
}

TEST_F(LauncherTest, EveryWayOfClosingWritesPositionAndOpenWindowState) {
    enum Way { CloseBox, ExitButton };
    // The close box and the Exit button (object name "2") must both save the same state.
    for (Way way : {CloseBox, ExitButton}) {
        SCOPED_TRACE(way);
        qxtest::ResetConfiguration();
        Start();
        QXString key = Create({"web", "None", "127.0.0.1", "alice"});
        ASSERT_TRUE(CFrameCliMng::GetInstance()->IsOpen(key));
        Window(key)->setGeometry(70, 80, 500, 400);
        launcher->move(33, 44);
        // Read after the move, since the stored start position must be where the launcher actually
        // ended up.
        const QRect at = launcher->geometry();
        switch (way) {
        case CloseBox:
            launcher->close();
            break;
        case ExitButton:
            launcher->findChild<QPushButton*>(QStringLiteral("2"))->click();
            break;
        }
        EXPECT_TRUE(launcher->IsClosed());
        EXPECT_FALSE(launcher->isVisible());
        // Closing the launcher closes every session window as well.
        EXPECT_EQ(CFrameCliMng::GetInstance()->GetCount(), 0u);
        std::string session = qxtest::ReadFile(qxtest::UserFile("session.ini"));
        // From geometry 70,80 with size 500x400, the stored rectangle is left, top, right, bottom:
        // 70`80`570`480.
        EXPECT_NE(session.find("SAVEFRAMEPOS=70`80`570`480"), std::string::npos) << session;
        std::string env = qxtest::ReadFile(qxtest::UserFile("env.ini"));
        EXPECT_NE(env.find("default_startx=" + std::to_string(at.left())), std::string::npos)
            << env;
        EXPECT_NE(env.find("default_starty=" + std::to_string(at.top())), std::string::npos) << env;
        // Dropped before the next round's Start makes a new launcher.
        launcher.reset();
    }
}

TEST_F(LauncherTest, EnterOpensTheSelectedSessionEscapeDoesNothing) {
    Start();
    QXString key = Create({"web", "None", "127.0.0.1", "alice"});
    ASSERT_TRUE(CFrameCliMng::GetInstance()->IsOpen(key));
    Window(key)->close();
    ASSERT_FALSE(CFrameCliMng::GetInstance()->IsOpen(key));
    launcher->GetCombo()->setFocus();
    // Escape must not close the launcher, even with the focus on the combo.
    QTest::keyClick(launcher.get(), Qt::Key_Escape);
    EXPECT_FALSE(launcher->IsClosed());
    EXPECT_TRUE(launcher->isVisible());
    // Return on the combo opens the selected session and keeps the launcher.
    QTest::keyClick(launcher->GetCombo(), Qt::Key_Return);
    EXPECT_FALSE(launcher->IsClosed());
    EXPECT_TRUE(CFrameCliMng::GetInstance()->IsOpen(key));
    // Keypad Enter opens too; with the session already open, it gives the "already open" message
    // instead.
    QTest::keyClick(launcher.get(), Qt::Key_Enter, Qt::KeypadModifier); // already open
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Session Aready Opend!!"});
    EXPECT_FALSE(launcher->IsClosed());
}

TEST_F(LauncherTest, QuittingWhileTransfersRunAsksFirst) {
    Start();
    QXString key = Create({"web", "None", "127.0.0.1", "alice"});
    auto* wnd = qobject_cast<CQXSessionPlaceholderWnd*>(Window(key));
    ASSERT_NE(wnd, nullptr);
    // The placeholder window is told it has transfers running, which the registry must report.
    wnd->SetRunningTransfers(true);
    EXPECT_TRUE(CFrameCliMng::GetInstance()->HasRunningTransfers());
    // The quit question is answered No, so the launcher and the session stay open.
    prompt.QueueAnswer(false);
    launcher->close();
    EXPECT_FALSE(launcher->IsClosed());
    EXPECT_TRUE(CFrameCliMng::GetInstance()->IsOpen(key));
    ASSERT_EQ(prompt.Messages().size(), 1u);
    EXPECT_EQ(prompt.Messages()[0].text,
              L"Files are still being transferred in open session windows.\nQuit anyway and "
              L"stop them?");
    prompt.QueueAnswer(true);
    // Answered Yes, the Exit button closes the launcher and every session window.
    launcher->findChild<QPushButton*>(QStringLiteral("2"))->click();
    EXPECT_TRUE(launcher->IsClosed());
    EXPECT_EQ(CFrameCliMng::GetInstance()->GetCount(), 0u);

    // Without transfers nothing is asked.
    prompt.Clear();
    launcher.reset();
    Start();
    // A second session with no transfers: closing must ask nothing.
    Create({"ssh", "None", "127.0.0.1", "bob"});
    launcher->close();
    EXPECT_TRUE(launcher->IsClosed());
    EXPECT_TRUE(prompt.Messages().empty());
}

TEST_F(LauncherTest, LinksOpenTheirPagesInTheRegisteredBrowser) {
    CEnvMng* env = CEnvMng::GetInstance();
    env->SetValue(CEnvMng::NET_INI, L"WEB", L"MANUAL_URL", L"http://127.0.0.1:1/manual");
    env->SetValue(CEnvMng::NET_INI, L"WEB", L"DONATE_URL", L"http://127.0.0.1:1/donate");
    env->SetValue(CEnvMng::NET_INI, L"WEB", L"BLOG_URL", L"http://127.0.0.1:1/blog");
    Start();
    // The signal is emitted directly, so no click position or link text is needed; this label
    // opens the manual page.
    launcher->findChild<QLabel*>(QStringLiteral("1007"))->linkActivated(QStringLiteral("#"));
    launcher->DonateButton()->click();
    ASSERT_EQ(web.Pages().size(), 2u);
    EXPECT_EQ(web.Pages()[0], L"http://127.0.0.1:1/manual");
    EXPECT_EQ(web.Pages()[1], L"http://127.0.0.1:1/donate");
    // With no registered browser, the next link gives a message instead of opening a page.
    web.SetBrowser(L"");
    launcher->findChild<QLabel*>(QStringLiteral("1008"))->linkActivated(QStringLiteral("#"));
    EXPECT_EQ(Texts().back(), L"No registered programs found.");
    // The donation image replaces the button's text when it is there.
    EXPECT_TRUE(launcher->DonateButton()->text().isEmpty());
}

TEST_F(LauncherTest, CheckAppLastVersionAsksTheConfiguredUpdateServer) {
    // A port on this machine where nothing listens: the check must fail politely.
    CEnvMng::GetInstance()->SetValue(CEnvMng::NET_INI, L"UPDATE", L"API_URL",
                                     L"http://127.0.0.1:1");
    Start();
    launcher->findChild<QLabel*>(QStringLiteral("1009"))->linkActivated(QStringLiteral("#"));
    // Polled, because the answer (here a failed connection) arrives after linkActivated returns.
    QTRY_VERIFY_WITH_TIMEOUT(!prompt.Messages().empty(), kWaitMs);
    // The message only has to contain this text; the rest is left free.
    EXPECT_NE(prompt.Messages().back().text.Find(L"Update version can not be checked!!"), -1)
        << prompt.Messages().back().text.ToUTF8();
}

TEST_F(LauncherTest, RegistryKeepsOneEntryPerKey) {
    CFrameCliMng* reg = CFrameCliMng::GetInstance();
    QWidget a, b;
    // Both items use the same key with different windows, so only the first may stay registered.
    auto* first = new CSessionFrameItem(L"[a]", L"sfw_k", &a);
    auto* second = new CSessionFrameItem(L"[b]", L"sfw_k", &b);
    EXPECT_TRUE(reg->Register(L"sfw_k", first));
    // A second item under a key already taken is refused, and the first stays; the refused one is
    // left for the test to delete.
    EXPECT_FALSE(reg->Register(L"sfw_k", second));
    EXPECT_EQ(reg->GetItem(L"sfw_k"), first);
    delete second;
    // Unregistering an unknown key changes nothing.
    reg->Unregister(L"sfw_unknown");
    EXPECT_TRUE(reg->IsOpen(L"sfw_k"));
    reg->Unregister(L"sfw_k");
    EXPECT_FALSE(reg->IsOpen(L"sfw_k"));
    EXPECT_EQ(reg->GetCount(), 0u);
}

// The session window as it opens, fitted into the screen at any scale, with both
// panes sorted (QT_SCALE_FACTOR=2 under xvfb-run gives the 2x picture).
TEST_F(LauncherTest, SessionWindowFitsTheScreenWithBothPanesSorted) {
    // A fixed folder name, emptied first so that files from an earlier run cannot change the local
    // list.
    std::filesystem::path root = std::filesystem::temp_directory_path() / "qxsftp-shot-local";
    std::filesystem::remove_all(root);
    for (const char* d : {"projects", "Music", "photos10", "photos9"})
        std::filesystem::create_directories(root / d);
    for (const char* f : {"report-2.pdf", "report-10.pdf", "Notes.txt", "archive.tar.gz"})
        qxtest::WriteFile((root / f).string(), std::string(1500, 'x'));
    // Colours and file icons have to be loaded before the frame is built.
    QXResMngr::GetInstance()->LoadColorTable(QXResMngr::GetColorTablePath());
    QXResMngr::GetInstance()->LoadSystemImageList();
    auto* info = new SessionInfo();
    info->m_strSessionKey = L"sfw_ScreenshotFrame01";
    info->m_strName = L"web";
    info->m_strLastLocalPath = QXString::FromUTF8(root.string());
    auto* frame = new CSessionFrame(info);
    frame->setWindowTitle(QStringLiteral("[web][127.0.0.1:22][alice]"));
    QXRect r = CQXSessionStore::DefaultFrameRect();
    frame->setGeometry(CQXUIUtilFunc::FitToScreen(QRect(r.left, r.top, r.Width(), r.Height())));
    rapidjson::Document doc;
    // Type 1 entries are expected first, then the rest, each part in natural order: backup-9
    // before backup-10.
    doc.Parse(R"({"rootpath":"/home/alice","member":[
        {"type":0,"size":20480,"modify":1700000000,"name":"backup-10.tar"},
        {"type":1,"size":4096,"modify":1700000000,"name":"www"},
        {"type":0,"size":512,"modify":1710000000,"name":"backup-9.tar"},
        {"type":1,"size":4096,"modify":1700000000,"name":"logs"},
        {"type":0,"size":1536,"modify":1720000000,"name":"README.md"}]})");
    frame->GetBody()->GetRemotePane()->ShowListing(doc);
    frame->show();
    QRect work = frame->screen()->availableGeometry();
    // The whole window has to fit inside the screen's available area.
    EXPECT_TRUE(work.contains(frame->geometry())) << frame->width() << "x" << frame->height();
    auto names = [](CFilePaneBase* pane) {
        std::vector<std::string> out;
        for (int i = 0; i < pane->RowCount(); ++i)
            out.push_back(pane->Row(i)->text(0).toStdString());
        return out;
    };
    // Folders come first, case is ignored and numbers sort by value: Music before photos9, photos9
    // before photos10, report-2 before report-10.
    EXPECT_EQ(
        names(frame->GetBody()->GetLocalPane()),
        (std::vector<std::string>{"Music", "photos9", "photos10", "projects", "archive.tar.gz",
                                  "Notes.txt", "report-2.pdf", "report-10.pdf"}));
    EXPECT_EQ(
        names(frame->GetBody()->GetRemotePane()),
        (std::vector<std::string>{"logs", "www", "backup-9.tar", "backup-10.tar", "README.md"}));
    // Pictures are only taken when the folder is set. A QT_SCALE_FACTOR other than 1 adds a suffix
    // to the name: 2 gives session_window_sorted_2x.png.
    QString dir = qEnvironmentVariable("QXSFTP_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
        QCoreApplication::processEvents(); // lay the panes out once before the picture
        QDir().mkpath(dir);
        QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
        QString name = scale.isEmpty() || scale == QStringLiteral("1")
                           ? QStringLiteral("/session_window_sorted.png")
                           : QStringLiteral("/session_window_sorted_%1x.png").arg(scale);
        EXPECT_TRUE(frame->grab().save(dir + name));
    }
    frame->close();
    std::filesystem::remove_all(root);

    // The launcher fits the screen too.
    Start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
    QRect screen = launcher->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(launcher->geometry()))
        << launcher->width() << "x" << launcher->height();
    if (!dir.isEmpty()) {
        QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
        if (!scale.isEmpty() && scale != QStringLiteral("1")) {
            EXPECT_TRUE(
                launcher->grab().save(dir + QStringLiteral("/launcher_%1x.png").arg(scale)));
        }
    }
}

// A second start of the program raises this launcher (or its open dialog) and ends.
TEST_F(LauncherTest, SecondStartRaisesTheRunningLauncherAndEnds) {
    // This test process must be the first instance, so it keeps the single-instance server the
    // second start talks to.
    CQXSingleInstance instance;
    ASSERT_TRUE(instance.CheckPrevInstance());
    Start();
    instance.SetMainWindow(launcher.get());
    QSignalSpy raised(&instance, &CQXSingleInstance::Raised);

    // Runs the built program once and returns its exit code.
    auto secondStart = [] {
        QProcess second;
        second.setProgram(QStringLiteral(QXSFTP_TEST_RUNTIME_DIR "/qxsftp"));
        second.start();
        QElapsedTimer clock;
        clock.start();
        // Events are pumped in 20 ms slices: the raise happens in this process, and a plain
        // blocking wait would keep its server from answering.
        while (second.state() != QProcess::NotRunning && clock.elapsed() < kWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            second.waitForFinished(20);
        }
        EXPECT_EQ(second.state(), QProcess::NotRunning);
        return second.exitCode();
    };

    // The launcher starts minimized, so the check below shows that a raise restores it.
    launcher->showMinimized();
    EXPECT_EQ(secondStart(), 0);
    ASSERT_EQ(raised.count(), 1);
    EXPECT_EQ(raised.at(0).at(0).value<QWidget*>(), launcher.get());
    EXPECT_FALSE(launcher->isMinimized());

    // With a window-modal dialog open over the launcher, the dialog is the window raised instead.
    QDialog modal(launcher.get());
    modal.setWindowModality(Qt::WindowModal);
    modal.show();
    EXPECT_EQ(secondStart(), 0);
    ASSERT_EQ(raised.count(), 2);
    EXPECT_EQ(raised.at(1).at(0).value<QWidget*>(), &modal);
}

// Pictures of the launcher and the dialogs, for people to look at.
TEST_F(LauncherTest, Screenshots) {
    // Skipped unless a folder for the pictures is given.
    QString dir = qEnvironmentVariable("QXSFTP_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QXSFTP_SCREENSHOT_DIR is not set";
    QDir().mkpath(dir);
    Start();
    Create({"Web server", "Production", "web01.example.com", "deploy"});
    Create({"Database", "Production", "db01.example.com", "postgres"});
    Create({"Build box", "Lab", "build.lab", "ci"});
    Create({"NAS", "None", "nas", "admin"});
    QXArray<QWidget*> windows = CFrameCliMng::GetInstance()->GetWindows();
    ASSERT_FALSE(windows.empty());
    // The first window is cut to a fixed size so that the picture has the same dimensions every
    // time.
    windows[0]->resize(640, 360);
    EXPECT_TRUE(windows[0]->grab().save(dir + QStringLiteral("/session-window.png")));
    for (QWidget* wnd : windows)
        wnd->close();
    launcher->move(40, 40);
    launcher->activateWindow();

    // The launcher with its session list open: the popup is a window of its own.
    QXComplexInput* host = launcher->GetCombo();
    // A press and a release on the input open the session list's popup; the same pair at 1018
    // closes it.
    host->Command(L"mouselbtn", L"down");
    host->Command(L"mouselbtn", L"up");
    auto* combo = static_cast<QXCIComboBox*>(host->GetInput());
    ASSERT_TRUE(combo->IsPopupOpen());
    QWidget* popup = combo->GetPopup();
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), kWaitMs);
    QCoreApplication::processEvents();
    QPixmap base = launcher->grab();
    // The popup is its own window, so its offset from the launcher places its grab on one shared
    // picture.
    QPoint offset = popup->mapToGlobal(QPoint(0, 0)) - launcher->mapToGlobal(QPoint(0, 0));
    // The canvas covers both the launcher and the popup.
    QPixmap shot(std::max(base.width(), offset.x() + popup->width()),
                 std::max(base.height(), offset.y() + popup->height()));
    // A plain background shows where neither window covers the canvas.
    shot.fill(QColor(0x60, 0x6a, 0x78));
    {
        QPainter p(&shot);
        p.drawPixmap(0, 0, base);
        p.drawPixmap(offset, popup->grab());
    }
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/launcher.png")));
    host->Command(L"mouselbtn", L"down");
    host->Command(L"mouselbtn", L"up");
    EXPECT_TRUE(launcher->grab().save(dir + QStringLiteral("/launcher-closed.png")));

    SessionInfo info;
    info.m_strSessionKey = L"sfw_ScreenshotKey0001";
    info.m_strName = L"Web server";
    info.m_strGroup = L"Production";
    info.m_strHostName = L"web01.example.com";
    info.m_strUserID = L"deploy";
    info.m_strLastRemotePath = L"/var/www";
    // The same SessionInfo with false and with true gives the create and the modify dialogs for
    // their two pictures.
    CDlgSFTPSSNGen create(&info, false);
    create.show();
    create.NameEdit()->setText(QStringLiteral("Web server"));
    create.HostEdit()->setText(QStringLiteral("web01.example.com"));
    create.UserIDEdit()->setText(QStringLiteral("deploy"));
    create.BasePathEdit()->setText(QStringLiteral("/var/www"));
    EXPECT_TRUE(create.grab().save(dir + QStringLiteral("/session-generate.png")));
    CDlgSFTPSSNGen modify(&info, true);
    modify.show();
    EXPECT_TRUE(modify.grab().save(dir + QStringLiteral("/session-modify.png")));
    CDlgLoginSFTP login(&info, true);
    login.show();
    EXPECT_TRUE(login.grab().save(dir + QStringLiteral("/login.png")));
}

} // namespace

int main(int argc, char** argv) {
    // Points the program folders at the built runtime folder, so the tests use the built resources
    // and configuration.
    qxtest::SetUpProgramFolders(QXSFTP_TEST_RUNTIME_DIR);
    // The single-instance socket's folder, private as a desktop session's is.
    std::filesystem::path runtime = qxtest::HomeDir() / "run";
    std::filesystem::create_directory(runtime);
    // Owner-only permissions, as a desktop session's runtime folder has; the single-instance
    // socket is created there.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Off-screen unless told otherwise (screenshots on a real X server at 2x).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qxtest::QuietOffscreenWarnings();
    QApplication app(argc, argv);
    // Tests close the launcher and session windows many times, and the application must not quit
    // when they do.
    QApplication::setQuitOnLastWindowClosed(false);
    // The launcher's tests open sessions of made-up hosts: never connect to them.
    QXSetSessionWindowCreator(QXCreatePlaceholderSessionWindow);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // Singletons and the temporary home folder are removed only after every test has run.
    CEnvMng::DeleteInstance();
    QXResMngr::DeleteInstance();
    qxtest::RemoveHome();
    return rc;
}

#pragma once
// The session window's tests against a real OpenSSH server on 127.0.0.1: the server
// fixture, the login dialog answered by a timer, and a test fixture that stores a
// session, opens its window as the launcher does and reads the remote pane.
#include "CBodyWnd.h"
#include "CDirCaption.h"
#include "CFlatSplitterWnd.h"
#include "CDlgLoginSFTP.h"
#include "CFrameCliMng.h"
#include "CQXSFTPClientDlg.h"
#include "CFilePaneBase.h"
#include "CRemoteView.h"
#include "CSessionFrame.h"
#include "CSessionStatusBar.h"
#include "QXAppTestEnv.h"
#include "QXAuthQuestion.h"
#include "QXMessageBoxPrompt.h"
#include "QXPrompt.h"
#include "QXPwdScramble.h"
#include "QXQtText.h"
#include "QXResMngr.h"
#include "QXSFTPHostKeyGate.h"
#include "QXSavedPassword.h"
#include "QXSessionStore.h"
#include "QXSessionWindowFactory.h"
#include "QXTestSshd.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 20000;

QXTestSshd* g_sshd = nullptr;

bool WaitFor(const std::function<bool()>& condition, int ms = kWaitMs) {
    return QTest::qWaitFor(condition, ms);
}

// Answers the login dialog whenever it is on screen: each answer is a password
// to log in with, or empty for Cancel. Records the dialog's status line.
class LoginScript {
public:
    LoginScript() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { Poll(); });
        m_timer.start();
    }
    // save: the dialog's "Save" for the password is set to it (-1 leaves it).
    void Answer(const std::string& password, int save = -1) {
        m_answers.push_back(password);
        m_save.push_back(save);
    }
    // The "Save" box of each dialog as it was shown.
    const std::vector<bool>& SaveShown() const { return m_saveShown; }
    int Shown() const { return static_cast<int>(m_status.size()); }
    const std::vector<QString>& Status() const { return m_status; }

private:
    void Poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<CDlgLoginSFTP*>(w);
            if (!dlg || !dlg->isVisible() || dlg->property("answered").toBool())
                continue;
            dlg->setProperty("answered", true);
            m_status.push_back(dlg->StatusLabel() ? dlg->StatusLabel()->text() : QString());
            m_saveShown.push_back(dlg->SavePasswdBox()->isChecked());
            int save = m_save.empty() ? -1 : m_save.front();
            if (!m_save.empty())
                m_save.pop_front();
            if (m_answers.empty() || m_answers.front().empty()) {
                if (!m_answers.empty())
                    m_answers.pop_front();
                dlg->reject();
                return;
            }
            dlg->UserIDEdit()->setText(QString::fromUtf8(g_sshd->User().c_str()));
            dlg->PasswordEdit()->setText(QString::fromUtf8(m_answers.front().c_str()));
            if (save >= 0)
                dlg->SavePasswdBox()->setChecked(save == 1);
            m_answers.pop_front();
            dlg->OnOK();
            return;
        }
    }
    QTimer m_timer;
    std::deque<std::string> m_answers;
    std::deque<int> m_save;
    std::vector<QString> m_status;
    std::vector<bool> m_saveShown;
};

inline int ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s); // nobody listens there now
    return port;
}

[[maybe_unused]] void WriteFile(const fs::path& path, const std::string& text) {
    qxtest::WriteFile(path, text);
    g_sshd->ChownToUser(path.string());
}

// Answers the login question dialog whenever it is on screen: each answer is the
// text for its fields, empty for Cancel, or kHold to leave it open. Records what
// each dialog said.
class AuthPromptScript {
public:
    static constexpr const char* kHold = "\x01hold";
    AuthPromptScript() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { Poll(); });
        m_timer.start();
    }
    void Answer(const std::string& text) { m_answers.push_back(text); }
    // Ticks the dialog's "remember" box (where it has one) when answering.
    void Remember(bool on) { m_remember = on; }
    struct Shown {
        QString title;
        QString text;
        std::vector<bool> hidden; // per field
    };
    const std::vector<Shown>& Dialogs() const { return m_shown; }

private:
    void Poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<QXAuthPromptDialog*>(w);
            if (!dlg || !dlg->isVisible() || dlg->property("answered").toBool())
                continue;
            dlg->setProperty("answered", true);
            Shown shown{dlg->windowTitle(), QString(), {}};
            for (QLabel* l : dlg->findChildren<QLabel*>())
                shown.text += l->text() + QStringLiteral("\n");
            for (QLineEdit* f : dlg->Fields())
                shown.hidden.push_back(f->echoMode() == QLineEdit::Password);
            m_shown.push_back(shown);
            std::string answer = m_answers.empty() ? "" : m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            if (answer == kHold)
                return;
            if (answer.empty()) {
                dlg->reject();
                return;
            }
            for (QLineEdit* f : dlg->Fields())
                f->setText(QString::fromUtf8(answer.c_str()));
            if (dlg->RememberBox())
                dlg->RememberBox()->setChecked(m_remember);
            dlg->accept();
            return;
        }
    }
    QTimer m_timer;
    std::deque<std::string> m_answers;
    std::vector<Shown> m_shown;
    bool m_remember = false;
};

class SessionWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!g_sshd) {
            g_sshd = new QXTestSshd;
            if (!g_sshd->Start())
                ADD_FAILURE() << "sshd: " << g_sshd->Error();
        }
    }

    void SetUp() override {
        ASSERT_TRUE(g_sshd && g_sshd->IsRunning());
        qxtest::ResetConfiguration();
        // The user was told already that passwords without a keyring are only obscured.
        QXSavedPassword::MarkNoticeShown();
        // The server's key is known, as after the user once trusted it.
        ASSERT_TRUE(g_sshd->TrustIn(QXSFTPHostKeyGate::OwnFilePath()));
        QXSetPrompt(&prompt);
        m_key = CQXSessionStore::MakeSessionKey();
    }

    void TearDown() override {
        if (frame)
            frame->close();
        WaitFor([this]() { return frame.isNull(); }, 5000);
        QXSetPrompt(nullptr);
    }

    // Stores a session for the test server; password "" stores none.
    SessionInfo MakeSession(const std::string& password, const std::string& lastRemote,
                            int port = 0) {
        SessionInfo info;
        info.m_strSessionKey = m_key;
        info.m_strName = L"test";
        info.m_strHostName = L"127.0.0.1";
        info.m_nPort = port ? port : g_sshd->Port();
        info.m_strUserID = QXString::FromUTF8(g_sshd->User());
        info.m_strLastRemotePath = QXString::FromUTF8(lastRemote);
        info.m_nMLRColPos = 300;
        if (!password.empty()) {
            info.m_bSavePasswd = true;
            QXPwdScramble::Encrypt(QXPwdScramble::MakeScrambleKey(m_key),
                                   QXString::FromUTF8(password), info.m_strPassword);
        }
        CQXSessionStore::SaveSession(info, m_key);
        return info;
    }

    // Opens the stored session as the launcher does.
    void Open(const QRect& fallback = QRect(40, 50, 900, 600)) {
        QXString framePos;
        SessionInfo* info = CQXSessionStore::LoadSession(m_key, &framePos);
        QXRect rect{fallback.left(), fallback.top(), fallback.right() + 1, fallback.bottom() + 1};
        CQXSessionStore::ParseFramePos(framePos, rect);
        int error = 0;
        QWidget* wnd = QXCreateSessionWindow(info, L"[test][127.0.0.1][user]", rect, error);
        ASSERT_NE(wnd, nullptr);
        frame = qobject_cast<CSessionFrame*>(wnd);
        ASSERT_NE(frame.data(), nullptr);
        frame->show();
        QXStartSessionWindow(frame);
    }

    CRemoteView* Remote() const { return frame->GetBody()->GetRemotePane(); }

    static QXString IniPassword(const QXString& key) {
        return CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, key, L"PASSWORD");
    }
    static QXString Scrambled(const QXString& key, const std::string& plain) {
        QXString stored;
        QXPwdScramble::Encrypt(QXPwdScramble::MakeScrambleKey(key), QXString::FromUTF8(plain),
                               stored);
        return stored;
    }
    // The login of the open window went through, and so did the window's own steps after it.
    bool WaitLoggedIn() {
        return WaitFor([this]() { return frame && frame->IsLoggedIn(); });
    }

    std::vector<std::wstring> RowNames() const {
        std::vector<std::wstring> names;
        for (int i = 0; i < Remote()->RowCount(); ++i)
            names.push_back(Remote()->Row(i)->text(0).toStdWString());
        return names;
    }

    // Folders first, each group in any order (the server's), files after.
    static std::vector<std::wstring> ServerView(const fs::path& dir, size_t* folders = nullptr) {
        std::vector<std::wstring> dirs, files;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (name[0] == '.')
                continue;
            (e.is_directory() ? dirs : files).push_back(QXString::FromUTF8(name).Std());
        }
        if (folders)
            *folders = dirs.size();
        dirs.insert(dirs.end(), files.begin(), files.end());
        return dirs;
    }

    // The rows match the server's folder: folders first, then files.
    ::testing::AssertionResult ShowsFolder(const fs::path& dir) const {
        if (Remote()->GetCurrentPath().ToStdUTF8() != dir.string())
            return ::testing::AssertionFailure() << "at " << Remote()->GetCurrentPath().ToStdUTF8();
        size_t folders = 0;
        std::vector<std::wstring> expected = ServerView(dir, &folders);
        std::vector<std::wstring> rows = RowNames();
        if (rows.size() != expected.size())
            return ::testing::AssertionFailure() << rows.size() << " rows, " << expected.size();
        auto sortedEq = [](std::vector<std::wstring> a, std::vector<std::wstring> b) {
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            return a == b;
        };
        std::vector<std::wstring> rd(rows.begin(), rows.begin() + folders);
        std::vector<std::wstring> ed(expected.begin(), expected.begin() + folders);
        std::vector<std::wstring> rf(rows.begin() + folders, rows.end());
        std::vector<std::wstring> ef(expected.begin() + folders, expected.end());
        if (!sortedEq(rd, ed) || !sortedEq(rf, ef))
            return ::testing::AssertionFailure() << "rows differ";
        return ::testing::AssertionSuccess();
    }

    // Lists the pane's folder again and waits until that listing has landed.
    void Refresh() {
        Remote()->OnToolBarCommand(7);
        ASSERT_TRUE(WaitFor([this]() { return Remote()->GetPurposeTable().empty(); }));
        QCoreApplication::processEvents();
    }

    bool WaitShows(const fs::path& dir) {
        return WaitFor([&]() { return frame && ShowsFolder(dir); });
    }

    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> texts;
        for (const auto& m : prompt.Messages())
            texts.push_back(m.text.Std());
        return texts;
    }

    int Find(const std::wstring& name) const {
        std::vector<std::wstring> names = RowNames();
        auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }

    void Select(std::initializer_list<std::wstring> names) {
        Remote()->GetList()->clearSelection();
        for (const auto& n : names) {
            int row = Find(n);
            ASSERT_GE(row, 0) << QXString(n).ToStdUTF8();
            Remote()->GetList()->topLevelItem(row)->setSelected(true);
        }
    }

    // Types into the open in-place editor and commits it.
    void TypeIntoEditor(const QString& text) {
        QLineEdit* editor = nullptr;
        ASSERT_TRUE(WaitFor([&]() {
            editor = Remote()->GetList()->viewport()->findChild<QLineEdit*>();
            return editor != nullptr;
        }));
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&]() { return !Remote()->IsEditing(); }));
    }

    QXScriptedPrompt prompt;
    QPointer<CSessionFrame> frame;
    QXString m_key;
};

// The test program's main: program folders, an offscreen application, the colour
// table, the tests, then the server and the configuration cleaned up.
inline int RunSessionWindowTests(int argc, char** argv) {
    qxtest::SetUpProgramFolders(QXSFTP_TEST_RUNTIME_DIR);
    // Offscreen unless told otherwise (a look at the window under Xvfb, say).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qxtest::QuietOffscreenWarnings();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QXResMngr::GetInstance()->LoadColorTable(QXResMngr::GetColorTablePath());
    QXResMngr::GetInstance()->LoadSystemImageList();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    delete g_sshd;
    QXResMngr::DeleteInstance();
    CEnvMng::DeleteInstance();
    qxtest::RemoveHome();
    return rc;
}

} // namespace

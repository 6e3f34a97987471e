// The session window against a real OpenSSH server on 127.0.0.1: connect and login
// (saved password, login dialog, wrong password, closed port), browsing, the remote
// file operations, the state written on close, and screenshots. Message boxes are
// scripted; the login dialog is answered by a timer that finds it on screen.
#include "QXSessionTestSupport.h"
#include "QXSessionTexts.h"

namespace {

TEST_F(SessionWindowTest, SavedPasswordLogsInAndListsTheHomeFolder) {
    MakeSession(g_sshd->Password(), "");
    LoginScript dialog;
    Open();
    fs::path home = "/home/" + g_sshd->User();
    fs::path start = fs::is_directory(home) ? home : fs::path("/");
    ASSERT_TRUE(WaitShows(start)) << Remote()->GetCurrentPath().ToStdUTF8();
    EXPECT_TRUE(frame->IsLoggedIn());
    EXPECT_EQ(dialog.Shown(), 0);
    EXPECT_EQ(Remote()->GetPathBox()->text().toStdString(), start.string());
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(frame->QueryValue(L"FrameName"), m_key);
    EXPECT_EQ(frame->QueryValue(L"clipboard"), L"false");
}

// Without a stored folder the pane starts where the server says "." is, also for an
// account whose home is not under /home (service accounts, chrooted servers).
TEST_F(SessionWindowTest, WithoutAStoredFolderTheServersHomeIsTheStart) {
    QXTestSshd other;
    const std::string home = "/srv/qxsftp-elsewhere";
    other.UseAccount("qxsftpsrv", home);
    ASSERT_TRUE(other.Start()) << other.Error();
    ASSERT_EQ(other.Home(), home);
    ASSERT_TRUE(other.TrustIn(QXSFTPHostKeyGate::OwnFilePath()));
    SessionInfo info = MakeSession(other.Password(), "", other.Port());
    info.m_strUserID = QXString::FromUTF8(other.User());
    CQXSessionStore::SaveSession(info, m_key);
    Open();
    ASSERT_TRUE(WaitShows(home)) << Remote()->GetCurrentPath().ToStdUTF8();
    EXPECT_EQ(Remote()->GetPathBox()->text().toStdString(), home);
    EXPECT_TRUE(Texts().empty());
}

// A saved password in any script logs in: it is stored scrambled (no keyring here)
// and reaches the server as typed.
TEST_F(SessionWindowTest, ASavedPasswordInAnyScriptLogsIn) {
    QXTestSshd other;
    other.UseAccount("qxsftpintl", "/home/qxsftpintl");
    other.UsePassword("\u043f\u0430\u0440\u043e\u043b\u044c-\u5bc6\u7801-\u20ac7");
    ASSERT_TRUE(other.Start()) << other.Error();
    ASSERT_TRUE(other.TrustIn(QXSFTPHostKeyGate::OwnFilePath()));
    SessionInfo info = MakeSession(other.Password(), "", other.Port());
    info.m_strUserID = QXString::FromUTF8(other.User());
    CQXSessionStore::SaveSession(info, m_key);
    EXPECT_NE(IniPassword(m_key).Find(L"%u"), -1);
    LoginScript dialog;
    Open();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(dialog.Shown(), 0);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(SessionWindowTest, AStoredFolderThatIsGoneStartsAtHomeWithoutAWord) {
    fs::path gone = fs::path(g_sshd->MakeUserFolder("gone"));
    fs::remove_all(gone);
    MakeSession(g_sshd->Password(), gone.string());
    Open();
    fs::path home = "/home/" + g_sshd->User();
    fs::path start = fs::is_directory(home) ? home : fs::path("/");
    ASSERT_TRUE(WaitShows(start)) << Remote()->GetCurrentPath().ToStdUTF8();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Texts().empty());
}

TEST_F(SessionWindowTest, TheStatusLineFollowsTheConnectionAndReconnectReloadsBothPanes) {
    fs::path dir = g_sshd->MakeUserFolder("status");
    WriteFile(dir / "old.txt", "o");
    MakeSession("", dir.string()); // no stored password: the dialog asks once
    // The server's folder is on this machine: the local pane shows it too.
    CEnvMng::GetInstance()->SetValue(CEnvMng::SESSION_INI, m_key, L"LASTLOCALPATH",
                                     QXString::FromUTF8(dir.string()));
    LoginScript dialog;
    dialog.Answer(g_sshd->Password());
    Open();
    EXPECT_EQ(frame->GetStatusBar()->GetState(), CSessionStatusBar::Connecting);
    ASSERT_TRUE(WaitShows(dir)) << ShowsFolder(dir).message();
    EXPECT_EQ(frame->GetStatusBar()->GetState(), CSessionStatusBar::Connected);
    EXPECT_EQ(frame->GetStatusBar()->GetText().toStdWString(),
              QXFormat(L"Connected to 127.0.0.1:%d", g_sshd->Port()).Std());
    EXPECT_FALSE(frame->GetStatusBar()->ReconnectButton()->isVisible());

    // Reconnect logs in with the same credentials (no dialog) and lists both panes again.
    WriteFile(dir / "new.txt", "n");
    int localRows = -1;
    frame->GetBody()->GetLocalPane()->GetList()->clear();
    frame->Reconnect();
    ASSERT_TRUE(WaitShows(dir)) << ShowsFolder(dir).message();
    ASSERT_TRUE(WaitFor([&]() {
        localRows = frame->GetBody()->GetLocalPane()->RowCount();
        return localRows > 0 && frame->GetStatusBar()->GetState() == CSessionStatusBar::Connected;
    }));
    EXPECT_EQ(dialog.Shown(), 1);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(SessionWindowTest, WrongSavedPasswordAsksAgainAndTheRightOneReplacesIt) {
    fs::path dir = g_sshd->MakeUserFolder("login");
    MakeSession("not-the-password", dir.string());
    LoginScript dialog;
    dialog.Answer("still-wrong");
    dialog.Answer(g_sshd->Password());
    Open();
    ASSERT_TRUE(WaitShows(dir)) << ShowsFolder(dir).message();
    // The message names the launcher's button as it reads.
    const std::wstring wrong =
        QXFormat(L"The password is not correct.\nIf you have saved your password, type the right "
                 L"one with \"Save\" checked, or change it with \"%s\".",
                 qxtext::kChangeSession)
            .Std();
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{wrong, wrong}));
    EXPECT_EQ(dialog.Status(),
              (std::vector<QString>(2, QStringLiteral("Login failed and try again."))));
    // "Save" stays on in the dialog, so the right password replaces the wrong one
    // (scrambled here, where no keyring answers).
    EXPECT_EQ(dialog.SaveShown(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(frame->GetSessionInfo()->m_bSavePasswd);
    ASSERT_TRUE(WaitFor([this]() {
        return IniPassword(m_key) == Scrambled(m_key, g_sshd->Password());
    })) << IniPassword(m_key).ToStdUTF8();
}

TEST_F(SessionWindowTest, SaveUncheckedInTheLoginDialogRemovesTheSavedPassword) {
    fs::path dir = g_sshd->MakeUserFolder("unsave");
    MakeSession("not-the-password", dir.string());
    LoginScript dialog;
    dialog.Answer(g_sshd->Password(), 0);
    Open();
    ASSERT_TRUE(WaitShows(dir)) << ShowsFolder(dir).message();
    EXPECT_TRUE(IniPassword(m_key).IsEmpty());
    EXPECT_FALSE(CEnvMng::GetInstance()->GetBool(CEnvMng::SESSION_INI, m_key, L"USESAVEPASSWD"));
}

TEST_F(SessionWindowTest, APasswordInTheFileIsNotUsedWithSaveOff) {
    fs::path dir = g_sshd->MakeUserFolder("saveoff");
    SessionInfo info = MakeSession(g_sshd->Password(), dir.string());
    info.m_bSavePasswd = false; // unchecked once, when the field was still kept
    CQXSessionStore::SaveSession(info, m_key);
    LoginScript dialog;
    dialog.Answer(g_sshd->Password());
    Open();
    ASSERT_TRUE(WaitShows(dir)) << ShowsFolder(dir).message();
    EXPECT_EQ(dialog.Shown(), 1);
    EXPECT_EQ(dialog.SaveShown(), (std::vector<bool>{false}));
    // Logging in without "Save" clears what was left in the file.
    EXPECT_TRUE(IniPassword(m_key).IsEmpty());
}

TEST_F(SessionWindowTest, WithoutAKeyringThePasswordStaysObscuredAndTheUserIsToldOnce) {
    CEnvMng::GetInstance()->SetBool(CEnvMng::ENV_INI, L"SECRETS", L"OBSCUREDNOTICE", false);
    MakeSession(g_sshd->Password(), "/");
    Open();
    ASSERT_TRUE(WaitLoggedIn());
    ASSERT_TRUE(WaitFor([this]() { return !prompt.Messages().empty(); }));
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{QXSavedPassword::kObscuredNotice}));
    EXPECT_EQ(IniPassword(m_key), Scrambled(m_key, g_sshd->Password()));

    // Once: the next window logs in without a word.
    frame->close();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }));
    Open();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(prompt.Messages().size(), 1u);
}

TEST_F(SessionWindowTest, CancellingTheLoginDialogClosesTheWindow) {
    MakeSession("", "/");
    LoginScript dialog;
    dialog.Answer("");
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }));
    EXPECT_EQ(dialog.Status(),
              (std::vector<QString>{QStringLiteral("Proceed with the initial login.")}));
    EXPECT_FALSE(CFrameCliMng::GetInstance()->IsOpen(m_key));
}

std::wstring RetryQuestion(int port) {
    return QXFormat(L"\"127.0.0.1:%d\" Network error.\nCheck the network status and connection "
                    L"information.\nWould you like to try again?",
                    port)
        .Std();
}

TEST_F(SessionWindowTest, ClosedPortAsksOneQuestionPerAttemptAndNoClosesTheWindow) {
    int port = ClosedPort();
    MakeSession(g_sshd->Password(), "/", port);
    prompt.QueueAnswer(true); // try again once: it fails again
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }));
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{RetryQuestion(port), RetryQuestion(port)}));
    // Closing wrote the window's state although it never connected.
    EXPECT_FALSE(
        CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, m_key, L"SAVEFRAMEPOS").IsEmpty());
    EXPECT_EQ(CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, m_key, L"LASTREMOTEPATH"),
              L"/");
}

// A prompt that waits the way QMessageBox::exec does: in a nested event loop, here
// ended by a timer that answers. `during` runs inside that loop first (the launcher
// closing the window while its box is open, say).
class NestedLoopPrompt : public QXScriptedPrompt {
public:
    bool AskYesNo(const QXString& text, const QXString& title) override {
        bool answer = QXScriptedPrompt::AskYesNo(text, title);
        ++m_depth;
        m_maxDepth = std::max(m_maxDepth, m_depth);
        QEventLoop loop;
        QTimer::singleShot(30, &loop, [&]() {
            if (during)
                during();
            loop.quit();
        });
        loop.exec();
        --m_depth;
        return answer;
    }
    void ShowInfo(const QXString& text, const QXString& title) override {
        QXScriptedPrompt::ShowInfo(text, title);
        QEventLoop loop;
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::function<void()> during;
    int MaxDepth() const { return m_maxDepth; }

private:
    int m_depth = 0;
    int m_maxDepth = 0;
};

// Opens the stored session through the launcher, as the user does.
std::unique_ptr<CQXSFTPClientDlg> OpenThroughLauncher(const QXString& key) {
    auto launcher = std::make_unique<CQXSFTPClientDlg>();
    launcher->show();
    SessionInfo* info = CQXSessionStore::LoadSession(key);
    launcher->GetStore().AddNewSession(*info);
    delete info;
    launcher->OnOpenSession();
    return launcher;
}

TEST_F(SessionWindowTest, ClosedPortThroughTheLauncherWithNestedLoopBoxesNeverCrashes) {
    // Each row: the answers given, and whether the window is closed by the
    // launcher while the first box is open.
    struct Case {
        std::vector<bool> answers;
        bool closeDuringBox;
    };
    for (const Case& c : {Case{{false}, false}, Case{{true, false}, false}, Case{{true}, true}}) {
        SCOPED_TRACE(c.answers.size() * 10 + c.closeDuringBox);
        NestedLoopPrompt nested;
        QXSetPrompt(&nested);
        for (bool a : c.answers)
            nested.QueueAnswer(a);
        int port = ClosedPort();
        MakeSession(g_sshd->Password(), "/", port);
        QPointer<QWidget> wnd;
        if (c.closeDuringBox)
            nested.during = [&]() {
                if (wnd)
                    wnd->close();
            };
        auto launcher = OpenThroughLauncher(m_key);
        CSessionFrameItem* item = CFrameCliMng::GetInstance()->GetItem(m_key);
        ASSERT_NE(item, nullptr);
        wnd = item->m_pWnd;
        ASSERT_TRUE(WaitFor([&]() { return wnd.isNull(); }));
        // One question per failed attempt, never one box inside another.
        size_t asked = c.closeDuringBox ? 1 : c.answers.size();
        std::vector<std::wstring> texts;
        for (const auto& m : nested.Messages())
            texts.push_back(m.text.Std());
        EXPECT_EQ(texts, std::vector<std::wstring>(asked, RetryQuestion(port)));
        EXPECT_EQ(nested.MaxDepth(), 1);
        EXPECT_FALSE(CFrameCliMng::GetInstance()->IsOpen(m_key));
        launcher->OnClose();
        launcher.reset();
        qxtest::ResetConfiguration();
        QXSetPrompt(&prompt);
        m_key = CQXSessionStore::MakeSessionKey();
    }
}

TEST_F(SessionWindowTest, ClosedPortWithARealMessageBoxAnsweredByClicks) {
    QXMessageBoxPrompt boxes;
    QXSetPrompt(&boxes);
    int port = ClosedPort();
    MakeSession(g_sshd->Password(), "/", port);
    // Clicks Yes on the first box, No on the second.
    int clicked = 0;
    QStringList seen;
    QTimer clicker;
    clicker.setInterval(20);
    QObject::connect(&clicker, &QTimer::timeout, [&]() {
        QWidget* modal = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !box->isVisible() || box->property("clicked").toBool())
            return;
        box->setProperty("clicked", true);
        seen << box->text();
        box->button(clicked++ == 0 ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    clicker.start();
    Open();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }));
    EXPECT_EQ(clicked, 2);
    EXPECT_EQ(seen, QStringList(2, QString::fromStdWString(RetryQuestion(port))));
    QXSetPrompt(&prompt);
}

TEST_F(SessionWindowTest, BrowsesByDoubleClickUpPathTypedPathAndCaption) {
    fs::path root = g_sshd->MakeUserFolder("nav");
    fs::create_directories(root / "sub1" / "deep");
    fs::create_directories(root / "sub2");
    WriteFile(root / "file.txt", "hello");
    WriteFile(root / "sub1" / "inner.bin", std::string(1536, 'x'));
    g_sshd->ChownToUser(root.string());
    MakeSession(g_sshd->Password(), root.string());
    Open();
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    EXPECT_EQ(RowNames().back(), L"file.txt"); // files after folders

    // Double click a folder; a file does nothing.
    Remote()->OnRowActivated(Find(L"file.txt"));
    Remote()->OnRowActivated(Find(L"sub1"));
    ASSERT_TRUE(WaitShows(root / "sub1"));
    int inner = Find(L"inner.bin");
    ASSERT_GE(inner, 0);
    EXPECT_EQ(Remote()->Row(inner)->text(2), QStringLiteral("1.54 KB"));
    EXPECT_EQ(Remote()->Row(inner)->text(1), QStringLiteral("bin"));

    // Up Path, by its toolbar button.
    QTest::mouseClick(Remote()->GetToolBar()->GetButton(2044), Qt::LeftButton);
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();

    // A typed path, then one that does not exist.
    Remote()->GetPathBox()->setText(QString::fromStdString((root / "sub2").string()));
    QTest::keyClick(Remote()->GetPathBox(), Qt::Key_Return);
    ASSERT_TRUE(WaitShows(root / "sub2"));
    Remote()->GetPathBox()->setText(QString::fromStdString((root / "nothere").string()));
    QTest::keyClick(Remote()->GetPathBox(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this]() { return !prompt.Messages().empty(); }));
    EXPECT_TRUE(ShowsFolder(root / "sub2")); // still where it was
    EXPECT_EQ(Texts(),
              (std::vector<std::wstring>{L"That path does not exist on the remote drive."}));
    EXPECT_EQ(Remote()->GetPathBox()->text().toStdString(), (root / "sub2").string());

    // The caption: an element goes to its folder...
    CDirCaption* caption = Remote()->GetCaption();
    const _tag_DirItem* rootItem = nullptr;
    for (const _tag_DirItem* item : caption->GetVisible())
        if (item->kind == 0 && item->path.ToStdUTF8() == root.string())
            rootItem = item;
    ASSERT_NE(rootItem, nullptr);
    QTest::mouseClick(caption, Qt::LeftButton, Qt::NoModifier, rootItem->display.center());
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();

    // ...and the separator after it lists its sub-folders through the server.
    const _tag_DirItem* sep = caption->GetVisible()[0]; // deepest: the root element
    ASSERT_EQ(sep->kind, 0);
    sep = nullptr;
    for (const _tag_DirItem* item : caption->GetVisible())
        if (item->kind == 1 && item->path.ToStdUTF8() == root.string())
            sep = item;
    if (!sep) {
        // The root is the deepest element: navigate one down to get a separator after it.
        Remote()->OnRowActivated(Find(L"sub1"));
        ASSERT_TRUE(WaitShows(root / "sub1"));
        for (const _tag_DirItem* item : caption->GetVisible())
            if (item->kind == 1 && item->path.ToStdUTF8() == root.string())
                sep = item;
    }
    ASSERT_NE(sep, nullptr);
    QTest::mouseClick(caption, Qt::LeftButton, Qt::NoModifier, sep->display.center());
    ASSERT_TRUE(WaitFor([&]() { return caption->IsPopupOpen(); }));
    std::vector<std::wstring> names;
    for (const QXString& n : caption->GetPopupNames())
        names.push_back(n.Std());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"sub1", L"sub2"}));
    CQXPopWndLst* popup = caption->GetPopup();
    int sub2 = -1;
    for (const _tag_PopListItem* e : popup->GetEntries())
        if (e->text == L"sub2")
            sub2 = e->index;
    ASSERT_GE(sub2, 0);

    if (const char* dir = getenv("QXSFTP_SCREENSHOT_DIR")) {
        // The window with the popup drawn where it stands on the screen.
        QPixmap shot = frame->grab();
        QPainter p(&shot);
        p.drawPixmap(frame->mapFromGlobal(popup->pos()), popup->grab());
        p.end();
        fs::create_directories(dir);
        EXPECT_TRUE(shot.save(QString::fromUtf8(dir) + QStringLiteral("/caption_popup.png")));
    }

    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->EntryRect(sub2).center());
    ASSERT_TRUE(WaitShows(root / "sub2"));

    // The "more" button when the pane is narrow.
    Remote()->OnRowActivated(-1);
    frame->resize(420, 500);
    frame->GetBody()->GetSplitter()->setSizes({200, 220});
    ASSERT_TRUE(WaitFor([&]() {
        return !caption->GetVisible().empty() && caption->GetVisible().back()->kind == 2;
    }));
}

TEST_F(SessionWindowTest, NewFolderRenameDeleteAndRefreshFollowTheServer) {
    fs::path root = g_sshd->MakeUserFolder("ops");
    WriteFile(root / "a.txt", "a");
    WriteFile(root / "b.txt", "b");
    WriteFile(root / "c.txt", "c");
    fs::create_directories(root / "folder" / "nested");
    WriteFile(root / "folder" / "nested" / "x", "x");
    g_sshd->ChownToUser(root.string());
    MakeSession(g_sshd->Password(), root.string());
    Open();
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();

    // New folder: "New Folder", then "New Folder1"; each opens its name for editing.
    QTest::mouseClick(Remote()->GetToolBar()->GetButton(2041), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this]() { return Remote()->IsEditing(); }));
    EXPECT_TRUE(fs::is_directory(root / "New Folder"));
    TypeIntoEditor(QStringLiteral("New Folder"));
    QTest::mouseClick(Remote()->GetToolBar()->GetButton(2045), Qt::LeftButton); // refresh
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    Remote()->OnToolBarCommand(3);
    ASSERT_TRUE(WaitFor([this]() { return Remote()->IsEditing(); }));
    EXPECT_TRUE(fs::is_directory(root / "New Folder1"));
    // ...renamed in place.
    TypeIntoEditor(QStringLiteral("renamed"));
    ASSERT_TRUE(WaitFor([&]() { return fs::is_directory(root / "renamed"); }));
    EXPECT_FALSE(fs::exists(root / "New Folder1"));

    // F2 renames a file.
    Refresh();
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    Select({L"a.txt"});
    QTest::keyClick(Remote()->GetList(), Qt::Key_F2);
    ASSERT_TRUE(Remote()->IsEditing());
    QTest::keyClick(Remote()->GetList(), Qt::Key_D, Qt::ControlModifier); // no download now
    TypeIntoEditor(QStringLiteral("a2.txt"));
    ASSERT_TRUE(WaitFor([&]() {
        int row = Find(L"a2.txt");
        return row >= 0 && Remote()->Row(row)->Data() &&
               Remote()->Row(row)->Data()->fullPath.ToStdUTF8() == (root / "a2.txt").string();
    }));
    EXPECT_TRUE(fs::exists(root / "a2.txt"));

    // Delete: a file that vanished meanwhile asks whether to go on. No stops.
    Refresh();
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    // Rows come in the server's order: what lies before the vanished file is
    // deleted, what lies after it stays.
    std::vector<std::wstring> order{L"a2.txt", L"b.txt", L"c.txt"};
    std::sort(order.begin(), order.end(),
              [this](const std::wstring& x, const std::wstring& y) { return Find(x) < Find(y); });
    Select({L"a2.txt", L"b.txt", L"c.txt"});
    fs::remove(root / "b.txt");
    prompt.QueueAnswer(true);  // the delete question
    prompt.QueueAnswer(false); // the failure's
    QTest::keyClick(Remote()->GetList(), Qt::Key_Delete);
    ASSERT_TRUE(WaitFor([this]() { return prompt.Messages().size() == 2; }));
    QCoreApplication::processEvents();
    bool before = true;
    for (const std::wstring& name : order) {
        if (name == L"b.txt") {
            before = false;
            continue;
        }
        EXPECT_EQ(fs::exists(root / QXString(name).ToStdUTF8()), !before)
            << QXString(name).ToStdUTF8();
    }
    std::wstring failed = QXFormat(L"\"%s\" deletion failed.\nDo you want to proceed with the rest "
                                   L"of the files?",
                                   QXString::FromUTF8((root / "b.txt").string()))
                              .Std();
    // The question, then why the server refused (naming the file again).
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[0], L"Delete 3 files from the server?\n\n" + order[0] + L"\n" + order[1] +
                              L"\n" + order[2] + L"\n\nThis cannot be undone.");
    EXPECT_EQ(Texts()[1].rfind(failed, 0), 0u) << QXString(Texts()[1]).ToStdUTF8();
    EXPECT_NE(Texts()[1].find(L"b.txt", failed.size()), std::wstring::npos);
    EXPECT_GE(Find(L"b.txt"), 0); // no refresh after No

    // Yes goes on with the rest; folders are deleted recursively by the engine.
    WriteFile(root / "b.txt", "b");
    WriteFile(root / "c.txt", "c");
    fs::remove(root / "a2.txt");
    Refresh();
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    Select({L"b.txt", L"c.txt", L"folder", L"New Folder"});
    fs::remove(root / "b.txt");
    prompt.QueueAnswer(true); // the delete question
    prompt.QueueAnswer(true); // go on after the failure
    Remote()->OnToolBarCommand(5);
    ASSERT_TRUE(WaitFor([&]() {
        return !fs::exists(root / "folder") && !fs::exists(root / "New Folder") &&
               !fs::exists(root / "c.txt");
    }));
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    EXPECT_EQ(RowNames(), (std::vector<std::wstring>{L"renamed"}));
}

TEST_F(SessionWindowTest, ServerErrorsAndUnreadableErrorEventsShowAMessage) {
    fs::path root = g_sshd->MakeUserFolder("err");
    MakeSession(g_sshd->Password(), root.string());
    Open();
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    Remote()->onSelectDirectory(QXString::FromUTF8((root / "missing").string()));
    ASSERT_TRUE(WaitFor([this]() { return !prompt.Messages().empty(); }));
    // What happened first, the code after it.
    EXPECT_EQ(Texts()[0].rfind(L"Unable to open dir", 0), 0u) << QXString(Texts()[0]).ToStdUTF8();
    EXPECT_NE(Texts()[0].find(L"(error "), std::wstring::npos);
    // A folder that cannot be opened leaves the pane, and what depends on its path
    // (New Folder, uploads, the stored last path), where it was.
    EXPECT_TRUE(ShowsFolder(root));
    EXPECT_EQ(Remote()->GetPathBox()->text().toStdString(), root.string());
    EXPECT_TRUE(Remote()->GetRequestedPath().IsEmpty());

    // An answer to an overtaken request answers nothing: the missing folder's
    // failure arrives after a newer request and says nothing.
    prompt.Clear();
    fs::create_directories(root / "later");
    g_sshd->ChownToUser(root.string());
    Remote()->onSelectDirectory(QXString::FromUTF8((root / "missing").string()));
    Remote()->onSelectDirectory(QXString::FromUTF8((root / "later").string()));
    ASSERT_TRUE(WaitShows(root / "later"));
    ASSERT_TRUE(WaitFor([this]() { return Remote()->GetPurposeTable().empty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Texts().empty());
    Remote()->onSelectDirectory(QXString::FromUTF8(root.string()));
    ASSERT_TRUE(WaitShows(root));
    prompt.Clear();
    // Events that do not parse, or lack the error members, get a plain message.
    frame->onSFTPRecvData(1, 2, 1, "{not json", 0, 0);
    frame->onSFTPRecvData(1, 11, 1, R"({"errcode":"-99"})", 0, 0);
    frame->onSFTPRecvData(0, 2, 1, "also not json", 0, 0); // a listing: logged only
    ASSERT_TRUE(WaitFor([this]() { return prompt.Messages().size() == 2; }));
    QCoreApplication::processEvents();
    const std::wstring generic = L"The server reported an error that could not be read.";
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{generic, generic}));
}

TEST_F(SessionWindowTest, ClosingSavesPathsWidthAndPositionAndReopeningRestoresThem) {
    fs::path root = g_sshd->MakeUserFolder("state");
    fs::create_directories(root / "child");
    g_sshd->ChownToUser(root.string());
    MakeSession(g_sshd->Password(), root.string());
    CEnvMng::GetInstance()->SetValue(CEnvMng::SESSION_INI, m_key, L"LASTLOCALPATH",
                                     L"/var/local-files");
    Open(QRect(60, 70, 820, 560));
    ASSERT_TRUE(WaitShows(root)) << ShowsFolder(root).message();
    Remote()->OnRowActivated(Find(L"child"));
    ASSERT_TRUE(WaitShows(root / "child")) << ShowsFolder(root / "child").message();
    frame->GetBody()->GetSplitter()->setSizes({250, 565});
    int width = frame->GetBody()->GetLocalPaneWidth();
    QRect geometry = frame->geometry();

    if (const char* dir = getenv("QXSFTP_SCREENSHOT_DIR")) {
        fs::path shotRoot = g_sshd->MakeUserFolder("shot");
        for (const char* d : {"documents", "projects", "photos"})
            fs::create_directories(shotRoot / d);
        WriteFile(shotRoot / "notes.txt", std::string(1536, 'n'));
        WriteFile(shotRoot / "archive.tar.gz", std::string(250000, 'z'));
        WriteFile(shotRoot / "report.pdf", std::string(42000, 'r'));
        WriteFile(shotRoot / ".profile", "hidden");
        g_sshd->ChownToUser(shotRoot.string());
        Remote()->onSelectDirectory(QXString::FromUTF8(shotRoot.string()));
        ASSERT_TRUE(WaitShows(shotRoot));
        Select({L"notes.txt"});
        fs::create_directories(dir);
        EXPECT_TRUE(
            frame->grab().save(QString::fromUtf8(dir) + QStringLiteral("/session_window.png")));
        Remote()->onSelectDirectory(QXString::FromUTF8((root / "child").string()));
        ASSERT_TRUE(WaitShows(root / "child")) << ShowsFolder(root / "child").message();
    }

    frame->close();
    ASSERT_TRUE(WaitFor([this]() { return frame.isNull(); }));
    CEnvMng* env = CEnvMng::GetInstance();
    EXPECT_EQ(env->GetValue(CEnvMng::SESSION_INI, m_key, L"LASTREMOTEPATH").ToStdUTF8(),
              (root / "child").string());
    EXPECT_EQ(env->GetInt(CEnvMng::SESSION_INI, m_key, L"MLRCOLPOS"), width);
    EXPECT_EQ(env->GetValue(CEnvMng::SESSION_INI, m_key, L"SAVEFRAMEPOS"),
              QXFormat(L"%d`%d`%d`%d", geometry.left(), geometry.top(),
                       geometry.left() + geometry.width(), geometry.top() + geometry.height()));
    // The local pane is not there yet: the stored local path stays as it was.
    EXPECT_EQ(env->GetValue(CEnvMng::SESSION_INI, m_key, L"LASTLOCALPATH"), L"/var/local-files");

    Open();
    ASSERT_TRUE(WaitShows(root / "child")) << ShowsFolder(root / "child").message();
    EXPECT_EQ(frame->geometry(), geometry);
    EXPECT_EQ(frame->GetBody()->GetLocalPaneWidth(), width);
}

} // namespace

int main(int argc, char** argv) {
    return RunSessionWindowTests(argc, argv);
}

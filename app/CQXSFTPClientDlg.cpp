#include "CQXSFTPClientDlg.h"

#include "CDlgSFTPSSNGen.h"
#include "CFrameCliMng.h"
#include "QXComplexInput.h"
#include "QXINIFile.h"
#include "QXHttpClient.h"
#include "QXInstallerLauncher.h"
#include "QXLogMng.h"
#include "QXNetConfig.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXPwdScramble.h"
#include "QXResMngr.h"
#include "QXSavedPassword.h"
#include "QXSecretStore.h"
#include "QXSessionTexts.h"
#include "QXSessionWindowFactory.h"
#include "QXUpdateChecker.h"
#include "QXUIUtilFunc.h"
#include "QXWinUtilFunc.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// Names the platform the program runs on.
#if defined(_WIN32)
const wchar_t* const CQXSFTPClientDlg::kCaption = L"QXSFTP.Windows.Client";
#elif defined(__APPLE__)
const wchar_t* const CQXSFTPClientDlg::kCaption = L"QXSFTP.macOS.Client";
#else
const wchar_t* const CQXSFTPClientDlg::kCaption = L"QXSFTP.Linux.Client";
#endif

namespace {
const wchar_t* const kTitle = L"QXSFTP";
const int kEnv = CEnvMng::ENV_INI;
// How long closing waits for the keyring's last answers.
const int kKeyringFlushMs = 5000;

void Tell(const QXString& text) {
    if (IQXPrompt* prompt = QXGetPrompt())
        prompt->ShowInfo(text, kTitle);
}

// A store operation that could not write session.ini (read-only, disk full): the
// change is kept for this run but would be lost at exit, so the user is told.
void WarnIfNotSaved(bool saved) {
    if (saved)
        return;
    if (IQXPrompt* prompt = QXGetPrompt())
        prompt->ShowWarning(L"The session list could not be saved: session.ini is read-only "
                            L"or the disk is full. Changes are kept only until the program "
                            L"ends.",
                            kTitle);
}

// The password the session dialog left scrambled in the record for saving ("" for
// none). With "Save" off the record keeps no password at all.
QXString PasswordToKeep(SessionInfo& info) {
    if (!info.m_bSavePasswd) {
        info.m_strPassword.Empty();
        return QXString(L"");
    }
    if (info.m_strPassword.IsEmpty())
        return QXString(L"");
    return QXPwdScramble::Decrypt(QXPwdScramble::MakeScrambleKey(info.m_strSessionKey),
                                  info.m_strPassword);
}

// What goes into session.ini: no password while the keyring may take it.
SessionInfo ForTheFile(const SessionInfo& info, const QXString& toKeep) {
    SessionInfo stored = info;
    if (!toKeep.IsEmpty() && !QXSecretStore::Instance()->IsUnavailable())
        stored.m_strPassword.Empty();
    return stored;
}

bool RectUsable(const QXRect& r) {
    return CQXUIUtilFunc::IsRectOnMonitor(r.left, r.top, r.right, r.bottom);
}

QLabel* MakeLink(const char* text, const char* id, QWidget* parent) {
    auto* link =
        new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(QLatin1String(text)), parent);
    link->setObjectName(QLatin1String(id));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setCursor(Qt::PointingHandCursor);
    return link;
}
} // namespace

CQXSFTPClientDlg::CQXSFTPClientDlg(QWidget* parent) : QDialog(parent) {
    m_store.SetListCommand(
        [this](const QXString& cmd, const QXString& value) { return ComboCommand(cmd, value); });
    BuildControls();
    InitDialog();
}

CQXSFTPClientDlg::~CQXSFTPClientDlg() {
    // Late answers of the update check must not reach a launcher that is gone.
    m_updater.reset();
}

void CQXSFTPClientDlg::BuildControls() {
    setObjectName(QStringLiteral("TARN_CLIENT_WIN_SFTPAPP"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    m_new = new QPushButton(QStringLiteral("New Session"), this);
    m_new->setObjectName(QStringLiteral("1000"));
    auto* used = new QLabel(QStringLiteral("Used Session"), this);
    m_combo = new QXComplexInput(this);
    m_combo->setObjectName(QStringLiteral("1034"));
    // Narrow enough that the launcher fits a 1280-pixel screen at twice the scale.
    m_combo->setMinimumWidth(200);
    used->setBuddy(m_combo);
    m_open = new QPushButton(QStringLiteral("Open Session"), this);
    m_open->setObjectName(QStringLiteral("1002"));
    m_change = new QPushButton(QString::fromWCharArray(qxtext::kChangeSession), this);
    m_change->setObjectName(QStringLiteral("1003"));
    m_manual = MakeLink("Go Manual", "1007", this);
    m_blog = MakeLink("Visit Developer Blog", "1008", this);
    m_lastVersion = MakeLink("Check App Last Version ", "1009", this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("1010"));
    m_progress->setRange(0, 100);
    m_progress->setMaximumHeight(14);
    m_progress->hide();
    m_donate = new QPushButton(QStringLiteral("Donate Button"), this);
    m_donate->setObjectName(QStringLiteral("1006"));
    // The hidden "OK" stays for the dialog's layout; Enter opens the selected
    // session instead of ending the program with every session window in it.
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setAutoDefault(false);
    m_ok->hide();
    m_exit = new QPushButton(QStringLiteral("Exit"), this);
    m_exit->setObjectName(QStringLiteral("2"));
    m_exit->setAutoDefault(false);
    for (QPushButton* b : {m_new, m_open, m_change, m_donate})
        b->setAutoDefault(false);

    auto* row1 = new QHBoxLayout();
    row1->setSpacing(8);
    row1->addWidget(m_new);
    row1->addSpacing(4);
    row1->addWidget(used);
    row1->addWidget(m_combo, 1);
    row1->addWidget(m_open);
    row1->addWidget(m_change);

    auto* row2 = new QHBoxLayout();
    row2->setSpacing(14);
    row2->addWidget(m_manual);
    row2->addWidget(m_blog);
    row2->addWidget(m_lastVersion);
    row2->addWidget(m_progress, 1);
    row2->addStretch(0);
    row2->addWidget(m_donate);
    row2->addWidget(m_ok);
    row2->addWidget(m_exit);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(12, 10, 12, 10);
    top->setSpacing(10);
    top->addLayout(row1);
    top->addLayout(row2);

    connect(m_new, &QPushButton::clicked, this, &CQXSFTPClientDlg::OnNewSession);
    connect(m_open, &QPushButton::clicked, this, &CQXSFTPClientDlg::OnOpenSession);
    connect(m_change, &QPushButton::clicked, this, &CQXSFTPClientDlg::OnChangeSession);
    connect(m_donate, &QPushButton::clicked, this,
            [] { OpenRegisteredBrowser(PageAddress(L"DONATE")); });
    connect(m_manual, &QLabel::linkActivated, this,
            [] { OpenRegisteredBrowser(PageAddress(L"MANUAL")); });
    connect(m_blog, &QLabel::linkActivated, this,
            [] { OpenRegisteredBrowser(PageAddress(L"BLOG")); });
    connect(m_lastVersion, &QLabel::linkActivated, this, &CQXSFTPClientDlg::OnCheckAppLastVersion);
    connect(m_ok, &QPushButton::clicked, this, &CQXSFTPClientDlg::accept);
    connect(m_exit, &QPushButton::clicked, this, &CQXSFTPClientDlg::reject);
}

void CQXSFTPClientDlg::InitDialog() {
    QXResMngr* res = QXResMngr::GetInstance();
    if (const QPixmap* icon = res->GetImage(L"qxsftp.png"))
        setWindowIcon(QIcon(*icon));
    setWindowTitle(
        QXToQString(QXFormat(L"%s (%s)", kCaption, CQXWinUtilFunc::GetProductVersion())));
    CEnvMng::GetInstance();
    res->LoadColorTable(QXResMngr::GetColorTablePath());
    res->LoadSystemImageList();
    if (const QPixmap* donate = res->GetImage(L"DonateCoffee_Pelto.png")) {
        m_donate->setIcon(QIcon(*donate));
        m_donate->setIconSize(donate->size());
        m_donate->setFlat(true);
        m_donate->setText(QString());
        m_donate->setToolTip(QStringLiteral("Donate"));
    }
    RestorePosition();
    m_store.LoadSessionList();
    m_combo->setFocus();
    StartUpdateChecker();
}

void CQXSFTPClientDlg::StartUpdateChecker() {
    m_installer = std::make_unique<CQXElevatedLauncher>();
    QPointer<CQXSFTPClientDlg> self(this);
    // Answers arrive on an HTTP worker; everything the user sees runs here.
    auto post = [self](std::function<void()> task) {
        if (self)
            QMetaObject::invokeMethod(self.data(), std::move(task), Qt::QueuedConnection);
    };
    auto progress = [this](CQXUpdateChecker::Stage stage, int percent) {
        switch (stage) {
        case CQXUpdateChecker::DownloadStarted:
            m_progress->setRange(0, 100);
            m_progress->setValue(0);
            m_progress->show();
            break;
        case CQXUpdateChecker::DownloadProgress:
            m_progress->setValue(percent);
            break;
        case CQXUpdateChecker::DownloadFinished:
            m_progress->setValue(0);
            break;
        case CQXUpdateChecker::InstallerStarted:
            // The installer replaces this program: end it the usual way.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            break;
        }
    };
    m_updater = std::make_unique<CQXUpdateChecker>(QXHttpClient::GetInstance(), nullptr,
                                                   m_installer.get(), post, progress);
    m_updater->RegisterBaseURLs(QXNetConfig::Load());
}

void CQXSFTPClientDlg::RestorePosition() {
    CEnvMng* env = CEnvMng::GetInstance();
    QXRect r;
    r.bottom = env->GetInt(kEnv, L"SFTPCLIENT", L"default_height");
    r.right = env->GetInt(kEnv, L"SFTPCLIENT", L"default_width");
    r.top = env->GetInt(kEnv, L"SFTPCLIENT", L"default_starty");
    r.left = env->GetInt(kEnv, L"SFTPCLIENT", L"default_startx");
    if (r.IsNull() || r.Width() <= 0 || r.Height() <= 0 || !RectUsable(r))
        return;
    QSize least = minimumSizeHint();
    setGeometry(r.left, r.top, std::max(r.Width(), least.width()),
                std::max(r.Height(), least.height()));
}

void CQXSFTPClientDlg::SavePosition() {
    CEnvMng* env = CEnvMng::GetInstance();
    QRect g = geometry();
    env->SetInt(kEnv, L"SFTPCLIENT", L"default_startx", g.left());
    env->SetInt(kEnv, L"SFTPCLIENT", L"default_starty", g.top());
    env->SetInt(kEnv, L"SFTPCLIENT", L"default_width", g.left() + g.width());
    env->SetInt(kEnv, L"SFTPCLIENT", L"default_height", g.top() + g.height());
}

QXString CQXSFTPClientDlg::ComboCommand(const QXString& command, const QXString& value) {
    if (!m_combo)
        return QXString(L"");
    return m_combo->Command(command, value);
}

bool CQXSFTPClientDlg::OpenSessionWindow(SessionInfo* info, const QXRect& rect) {
    QXString title = QXFormat(L"[%s][%s:%d][%s]", info->m_strName, info->m_strHostName,
                              info->m_nPort, info->m_strUserID);
    const QXString key = info->m_strSessionKey;
    int error = 0;
    QWidget* wnd = QXCreateSessionWindow(info, title, rect, error);
    if (!wnd) {
        if (IQXPrompt* prompt = QXGetPrompt())
            prompt->ShowError(QXFormat(L"[%d] Can't Create Session Frame Window!!", error), kTitle);
        delete info;
        return false;
    }
    // Known and shown before it connects: what the connection raises (a question, a
    // close) then always finds a registered window, and a closed one is never touched.
    QPointer<QWidget> window(wnd);
    auto* item = new CSessionFrameItem(title, key, wnd);
    if (!CFrameCliMng::GetInstance()->Register(key, item))
        delete item; // cannot happen: the key was checked before the window was made
    wnd->show();
    wnd->raise();
    wnd->activateWindow();
    if (window)
        QXStartSessionWindow(window);
    return true;
}

void CQXSFTPClientDlg::OnNewSession() {
    auto* info = new SessionInfo();
    info->m_strSessionKey = CQXSessionStore::MakeSessionKey();
    CDlgSFTPSSNGen dlg(info, false, this);
    dlg.setWindowModality(Qt::WindowModal); // session windows stay usable
    if (dlg.exec() != CDlgSFTPSSNGen::ResultOK) {
        delete info;
        return;
    }
    const QXString toKeep = PasswordToKeep(*info);
    const SessionInfo stored = ForTheFile(*info, toKeep);
    // The window logs in with the record's own copy of the password.
    if (!OpenSessionWindow(info, CQXSessionStore::DefaultFrameRect()))
        return;
    // The window owns the record now and keeps it while it is open.
    WarnIfNotSaved(m_store.AddNewSession(stored));
    // A box of ours now would stand over the window's first question (its host key).
    KeepPassword(stored.m_strSessionKey, toKeep, false);
}

void CQXSFTPClientDlg::KeepPassword(const QXString& key, const QXString& plain, bool tell) {
    if (plain.IsEmpty())
        return;
    QPointer<CQXSFTPClientDlg> self(this);
    if (!tell) {
        QXSavedPassword::Keep(key, plain, {});
        return;
    }
    QXSavedPassword::Keep(key, plain, [self](const QXString& text) {
        if (!self)
            return;
        // The keyring answers from its own callback: the box opens afterwards.
        QMetaObject::invokeMethod(
            self.data(),
            [text]() {
                if (IQXPrompt* prompt = QXGetPrompt())
                    prompt->Open(IQXPrompt::Info, text, kTitle, nullptr);
            },
            Qt::QueuedConnection);
    });
}

void CQXSFTPClientDlg::OnOpenSession() {
    QXString key = ComboCommand(L"cursel", L"value");
    if (key.IsEmpty())
        return;
    if (CFrameCliMng::GetInstance()->IsOpen(key)) {
        Tell(L"Session Aready Opend!!");
        return;
    }
    QXString framePos;
    SessionInfo* info = CQXSessionStore::LoadSession(key, &framePos);
    QXRect rect = CQXSessionStore::SessionFrameRect(framePos, RectUsable);
    QXLogDebug(L"Open Session Start[%s]..",
               QXFormat(L"[%s][%s:%d][%s]", info->m_strName, info->m_strHostName, info->m_nPort,
                        info->m_strUserID));
    if (!OpenSessionWindow(info, rect))
        return;
    WarnIfNotSaved(m_store.RememberLastUsed(*info, key));
}

void CQXSFTPClientDlg::OnChangeSession() {
    QXString key = ComboCommand(L"cursel", L"value");
    if (key.IsEmpty())
        return;
    if (CFrameCliMng::GetInstance()->IsOpen(key)) {
        Tell(L"The session is open and can not be changed !");
        return;
    }
    SessionInfo* info = CQXSessionStore::LoadSession(key);
    info->m_strGroup = CQXSessionStore::NormalizeGroup(info->m_strGroup);
    const QXString oldGroup = info->m_strGroup;
    CDlgSFTPSSNGen dlg(info, true, this);
    dlg.setWindowModality(Qt::WindowModal);
    int result = dlg.exec();
    if (result == CDlgSFTPSSNGen::ResultOK) {
        const QXString toKeep = PasswordToKeep(*info);
        WarnIfNotSaved(m_store.ApplyChange(ForTheFile(*info, toKeep), oldGroup));
        if (!info->m_bSavePasswd)
            QXSavedPassword::Forget(key); // "Save" off: the keyring lets it go too
        KeepPassword(key, toKeep, true);
    } else if (result == CDlgSFTPSSNGen::ResultDelete) {
        // A refused confirm may have changed the record's group; the list knows the old one.
        info->m_strGroup = oldGroup;
        WarnIfNotSaved(m_store.DeleteSession(*info, key));
        QXSavedPassword::ForgetAll(key);
    }
    delete info;
}

void CQXSFTPClientDlg::OnCheckAppLastVersion() {
    if (m_updater)
        m_updater->StartVersionCheck();
}

QXString CQXSFTPClientDlg::PageAddress(const wchar_t* which) {
    QXNetConfig config = QXNetConfig::Load();
    QXString page(which);
    if (page == L"MANUAL")
        return config.manualURL;
    if (page == L"BLOG")
        return config.blogURL;
    return config.donateURL;
}

void CQXSFTPClientDlg::OpenRegisteredBrowser(const QXString& address) {
    CQXUIUtilFunc::OpenRegisteredBrowser(address);
}

bool CQXSFTPClientDlg::OnClose() {
    if (m_closed)
        return true;
    // Closing the launcher closes every session window: a running transfer would
    // be cut off half way.
    if (CFrameCliMng::GetInstance()->HasRunningTransfers()) {
        IQXPrompt* prompt = QXGetPrompt();
        if (!prompt || !prompt->AskYesNo(L"Files are still being transferred in open session "
                                         L"windows.\nQuit anyway and stop them?",
                                         kTitle))
            return false;
    }
    // Session windows close through their own close handling, so their state is
    // written before the configuration is saved.
    for (QWidget* wnd : CFrameCliMng::GetInstance()->GetWindows())
        wnd->close();
    if (!CFrameCliMng::GetInstance()->GetWindows().empty())
        return false; // a window refused to close; the launcher stays
    m_updater.reset();
    // A password just handed to the keyring: kept (or written to session.ini
    // after all) before the configuration goes.
    QXSecretStore::Instance()->Flush(kKeyringFlushMs);
    SavePosition();
    CEnvMng::DeleteInstance();
    QXResMngr::DeleteInstance();
    m_closed = true;
    return true;
}

void CQXSFTPClientDlg::EndDialog(int result) {
    if (OnClose())
        QDialog::done(result);
}

void CQXSFTPClientDlg::accept() {
    EndDialog(QDialog::Accepted);
}

void CQXSFTPClientDlg::reject() {
    EndDialog(QDialog::Rejected);
}

void CQXSFTPClientDlg::closeEvent(QCloseEvent* e) {
    reject();
    if (m_closed)
        e->accept();
    else
        e->ignore();
}

void CQXSFTPClientDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The first time, on whichever screen it opens: all of it within reach.
    if (!m_fitted) {
        m_fitted = true;
        setGeometry(CQXUIUtilFunc::FitToScreen(geometry()));
    }
}

void CQXSFTPClientDlg::keyPressEvent(QKeyEvent* e) {
    Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    // Enter presses the focused button, elsewhere it opens the selected session.
    if (mods == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button && button->isVisible() && button->isEnabled())
            button->click();
        else
            OnOpenSession();
        return;
    }
    // Escape would end the program and every session window with it.
    if (mods == Qt::NoModifier && e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

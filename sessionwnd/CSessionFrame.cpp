#include "CSessionFrame.h"

#include "CBodyWnd.h"
#include "CDlgLoginSFTP.h"
#include "CRemoteView.h"
#include "CSFrmToolBar.h"
#include "CSessionStatusBar.h"
#include "QXAuthQuestion.h"
#include "QXFrameRequests.h"
#include "QXHostKeyQuestion.h"
#include "QXOverwriteQuestion.h"
#include "QXLogMng.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXResMngr.h"
#include "QXSFTPClient.h"
#include "QXSavedPassword.h"
#include "QXSecretStore.h"
#include "QXQuestionQueue.h"
#include "QXSessionEvents.h"
#include "QXSessionStore.h"
#include "QXSessionTexts.h"
#include "QXTransferPanel.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

namespace {

const char* const kTagConnect = "connect";
const char* const kTagLogin = "login";

// A command the engine does not send; an event of it refreshes the remote pane, as
// a rename's does.
constexpr uint8_t kCmdUnusedRefresh = 9;
// The height of the transfer queue pane.
constexpr int kQueuePanelHeight = 200;

// A count the engine writes as decimal text: its leading digits (none gives 0).
uint64_t DecimalText(const rapidjson::Value* info, const char* key) {
    if (!info || !info->IsObject() || !info->HasMember(key) || !(*info)[key].IsString())
        return 0;
    const char* text = (*info)[key].GetString();
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<uint64_t>(*text - '0');
    return value;
}

} // namespace

CSessionFrame::CSessionFrame(SessionInfo* info, QWidget* parent)
    : QWidget(parent, Qt::Window), m_info(info) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("CSessionFrame"));
    m_questions = new QXQuestionQueue(this);
    if (m_info) {
        m_sessionKey = m_info->m_strSessionKey;
        m_savedAtOpen = m_info->m_bSavePasswd || !m_info->m_strPassword.IsEmpty();
    }
    m_ops.SetSessionKey(m_sessionKey);
    m_batch = std::make_unique<QXTransferBatch>(this, m_info, static_cast<IQXTransferHost*>(this));
    m_batch->SetSessionKey(m_sessionKey);
    m_requests = std::make_unique<QXTransferRequests>(m_batch->GetQueue(),
                                                      static_cast<IQXTransferHost*>(this));
    m_requests->SetSessionKey(m_sessionKey);
    if (QXResMngr* res = QXResMngr::GetInstance())
        if (const QPixmap* icon = res->GetImage(L"qxsftp.png"))
            setWindowIcon(QIcon(*icon));
    QXLogDebug(L"SessionFrame OnCreateClient[%s][%s] Start", L"CSessionFrame",
               QXFromQString(windowTitle()));
    CreateChildWindows();
    QXLogDebug(L"SessionFrame OnCreateClient[%s][%s] End", L"CSessionFrame",
               QXFromQString(windowTitle()));
}

CSessionFrame::~CSessionFrame() {
    // A frame deleted without closing must not leave the engine calling it.
    DisconnectSession();
    while (m_waitCount > 0)
        EndWait();
    delete m_body;
    m_body = nullptr;
    delete m_info;
}

void CSessionFrame::CreateChildWindows() {
    m_toolBar = new CSFrmToolBar(this);
    m_toolBar->show();
    m_body = new CBodyWnd(this, m_info, this);
    m_body->show();
    m_status = new CSessionStatusBar(this);
    m_status->show();
    m_queuePanel = new QXTransferPanel(m_batch.get(), this);
    m_queuePanel->hide();
    connect(m_queuePanel, &QXTransferPanel::showRequested, this,
            [this]() { ShowQueuePanel(true); });
    connect(m_queuePanel, &QXTransferPanel::hideRequested, this,
            [this]() { ShowQueuePanel(false); });
    auto* toggle = new QAction(this);
    toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    toggle->setShortcutContext(Qt::WindowShortcut);
    connect(toggle, &QAction::triggered, this,
            [this]() { ShowQueuePanel(!m_queuePanel->isVisible()); });
    addAction(toggle);
    connect(m_status, &CSessionStatusBar::reconnectRequested, this, [this]() { Reconnect(); });
    connect(m_status, &CSessionStatusBar::queueToggled, this,
            [this](bool show) { ShowQueuePanel(show); });
}

void CSessionFrame::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayoutChildren();
}

void CSessionFrame::LayoutChildren() {
    int w = width();
    int h = height();
    if (m_toolBar)
        m_toolBar->setGeometry(0, 0, w, CSFrmToolBar::kHeight);
    int bodyHeight = std::max(0, h - CSFrmToolBar::kHeight - CSessionStatusBar::kHeight);
    if (m_queuePanel && m_queuePanel->isVisible()) {
        // A third of the window at most, so the panes stay usable.
        int panel = std::min(kQueuePanelHeight, bodyHeight / 3);
        bodyHeight -= panel;
        m_queuePanel->setGeometry(0, CSFrmToolBar::kHeight + bodyHeight, w, panel);
    }
    if (m_body)
        m_body->setGeometry(0, CSFrmToolBar::kHeight, w, bodyHeight);
    if (m_status)
        m_status->setGeometry(0, h - CSessionStatusBar::kHeight, w, CSessionStatusBar::kHeight);
}

void CSessionFrame::ShowQueuePanel(bool show) {
    if (!m_queuePanel || m_queuePanel->isVisible() == show)
        return;
    m_queuePanel->setVisible(show);
    if (m_status)
        m_status->SetQueueShown(show);
    LayoutChildren();
}

void CSessionFrame::ConnectSession() {
    if (!m_info || m_closed)
        return;
    QXLogDebug(L"SessionFrame ConnectSession[%s][%d]", m_info->m_strHostName, m_info->m_nPort);
    ++m_connectAttempt;
    m_connected = true;
    m_status->SetState(CSessionStatusBar::Connecting, HostAndPort());
    if (!QXSFTPClient::GetInstance()->Connect(m_sessionKey, m_info->m_strHostName, m_info->m_nPort,
                                              this)) {
        // Refused at once: the same one question as a failed connection.
        QXLogDebug(L"Connect Error [%s:%d].", m_info->m_strHostName, m_info->m_nPort);
        AskRetryConnect();
    }
}

void CSessionFrame::DisconnectSession() {
    if (!m_connected)
        return;
    m_connected = false;
    m_loggedIn = false;
    ++m_connection; // what the old connection still sends is not for the new one
    m_ops.Forget();
    QXSFTPClient::GetInstance()->Disconnect(m_sessionKey);
}

QXString CSessionFrame::HostAndPort() const {
    return m_info ? QXFormat(L"%s:%d", m_info->m_strHostName, m_info->m_nPort) : QXString(L"");
}

void CSessionFrame::Reconnect() {
    if (m_closed || !m_info)
        return;
    QXLogDebug(L"Reconnect [%s]", HostAndPort());
    m_reconnecting = true;
    m_reloginPending = !m_loginUser.IsEmpty();
    m_reloginTried = true; // a drop of the new connection is asked about, not retried
    DisconnectSession();
    ConnectSession();
}

void CSessionFrame::OnConnectionLost(const QXString& reason) {
    if (m_status->GetState() == CSessionStatusBar::Lost)
        return;
    QXLogDebug(L"Connection lost [%s]", reason);
    m_loggedIn = false;
    m_lostTold = false;
    m_status->SetState(CSessionStatusBar::Lost, reason);
}

void CSessionFrame::CheckLinkError(const QXEngineEvent& e) {
    // A work item that failed with a lost link may have run on one of the session's
    // transfer connections, whose loss ends only its own items: the session says when
    // its own connection is gone (connection-state event). A request it refused at
    // once (no work item) was refused for its own connection's link.
    if (e.status != QXSFTP_STATUS_FAILED || e.workEvent != QXSFTP_EVT_NONE || !m_connected ||
        !e.hasError)
        return;
    // The engine's codes of a link that is gone: closed, or silent past the stall limit.
    if (e.code == QXFormat(L"%d", QXSFTP_ERR_CONNECTION_LOST) ||
        e.code == QXFormat(L"%d", QXSFTP_ERR_STALLED))
        OnConnectionLost(e.message);
}

void CSessionFrame::Tell(const QXString& text) {
    QXLogDebug(L"%s", text);
    // A lost link fails every request at once: one box says so, the status line the rest.
    if (m_status->GetState() == CSessionStatusBar::Lost) {
        if (m_lostTold)
            return;
        m_lostTold = true;
    }
    m_questions->Tell(IQXPrompt::Info, text, SameAttempt());
}

void CSessionFrame::Ask(const QXString& text, std::function<void(bool)> answered) {
    // A question about a request the lost link failed says why: it is that one box.
    if (m_status->GetState() == CSessionStatusBar::Lost)
        m_lostTold = true;
    m_questions->Ask(text, std::move(answered), SameAttempt());
}

std::function<bool()> CSessionFrame::SameAttempt() {
    QPointer<CSessionFrame> self(this);
    unsigned attempt = m_connectAttempt;
    return
        [self, attempt]() { return self && !self->m_closed && self->m_connectAttempt == attempt; };
}

void CSessionFrame::AskRetryConnect() {
    if (m_retryAskedFor == m_connectAttempt)
        return; // this attempt has its question already
    m_retryAskedFor = m_connectAttempt;
    m_status->SetState(CSessionStatusBar::Failed,
                       QXFormat(L"the connection to %s failed", HostAndPort()));
    QXString text = QXFormat(L"\"%s:%d\" Network error.\nCheck the network status and "
                             L"connection information.\nWould you like to try again?",
                             m_info->m_strHostName, m_info->m_nPort);
    QPointer<CSessionFrame> self(this);
    m_questions->Ask(
        text,
        [self](bool yes) {
            if (!self || self->m_closed)
                return;
            if (yes) {
                // A failed handshake leaves the session registered, and Connect would
                // then do nothing: drop it so the retry really connects.
                self->DisconnectSession();
                self->ConnectSession();
            } else {
                self->PostClose();
            }
        },
        SameAttempt(), QString::fromLatin1(kTagConnect));
}

void CSessionFrame::onSFTPRecvData(uint8_t status, uint8_t command, uint8_t workEvent,
                                   const char* json, int reserved, int recvLen) {
    QXLogDebug(
        L"onSFTPRecvData [ucStatus=%d][ucCmd=%d][ucWorkEvt=%d][sJsonParam=^%s^][nRecvLen=%d]",
        status, command, workEvent, QXString::FromUTF8(json ? json : ""), recvLen);
    (void)reserved;
    // Only a copy crosses to the window's thread; one queue keeps the events' order.
    QCoreApplication::postEvent(
        this, new CQXSFTPRecvEvent(status, command, workEvent, json, m_connection.load()));
}

bool CSessionFrame::event(QEvent* e) {
    if (m_closed && (e->type() == CQXSFTPRecvEvent::WM_SFTP_RECV ||
                     e->type() == CQXSessionEvent::WM_SESSION_EVENT))
        return true; // queued before the close: a closed window asks and shows nothing
    if (e->type() == CQXSFTPRecvEvent::WM_SFTP_RECV) {
        auto* r = static_cast<CQXSFTPRecvEvent*>(e);
        if (r->m_connection != m_connection.load())
            return true; // from a connection dropped since
        // Parsed once, here; typed values travel on.
        DispatchSFTPEvent(
            QXEngineEvent::Parse(r->m_status, r->m_command, r->m_workEvent, r->m_json));
        return true;
    }
    if (e->type() == CQXSessionEvent::WM_SESSION_EVENT) {
        auto* s = static_cast<CQXSessionEvent*>(e);
        OnSessionEvent(s->m_wParam, s->m_lParam);
        return true;
    }
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate)
        QXLogDebug(L"CSessionFrame::OnNcActivate %s",
                   e->type() == QEvent::WindowActivate ? L"true" : L"false");
    return QWidget::event(e);
}

void CSessionFrame::PostSessionEvent(int wParam, long lParam) {
    QCoreApplication::postEvent(this, new CQXSessionEvent(wParam, lParam));
}

void CSessionFrame::PostClose() {
    QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
}

void CSessionFrame::DispatchSFTPEvent(const QXEngineEvent& e) {
    const uint8_t status = e.status;
    const uint8_t command = e.command;
    const uint8_t workEvent = e.workEvent;
    const std::string& json = e.json;
    CheckLinkError(e);
    m_ops.OnEvent(e);
    switch (command) {
    case QXSFTP_CMD_CONNSTATE:
        if (status == QXSFTP_CONNSTATE_LOST)
            OnConnectionLost(e.message);
        break;
    case QXSFTP_CMD_HOSTKEY: {
        QPointer<CSessionFrame> self(this);
        QXHostKeyQuestion::Raise(m_questions, m_sessionKey, e, SameAttempt(), [self]() {
            if (self)
                self->Reconnect();
        });
        break;
    }
    case QXSFTP_CMD_PASSPHRASE:
    case QXSFTP_CMD_AUTHPROMPT: {
        // Without a keyring a passphrase is not offered for keeping.
        QXAuthQuestion::PassphraseTyped typed;
        if (!QXSecretStore::Instance()->IsUnavailable()) {
            QPointer<CSessionFrame> self(this);
            typed = [self](const QXString& passphrase, bool remember) {
                if (!self)
                    return;
                self->m_typedPassphrase = passphrase;
                self->m_rememberPassphrase = remember;
            };
        }
        QXAuthQuestion::Raise(m_questions, m_sessionKey, e, SameAttempt(), this, typed);
        break;
    }
    case QXSFTP_CMD_CONNECT:
        if (status == QXSFTP_CONNECT_HOSTKEY_REJECTED) {
            // Trying again would meet the same key: no retry question.
            m_status->SetState(CSessionStatusBar::Failed,
                               QXFormat(L"the host key of %s was not accepted", HostAndPort()));
            break;
        }
        if (status == QXSFTP_CONNECT_OK)
            PostSessionEvent(EVT_CONNECTED, EVT_CONNECTED_OK);
        else
            PostSessionEvent(EVT_CONNECT_FAILED, EVT_PARAM_NONE);
        break;
    case QXSFTP_CMD_LOGIN:
        if (status == QXSFTP_LOGIN_OK) {
            QXLogDebug(L"SFTP Login Success.");
            m_loggedIn = true;
            KeepLoginPassword();
            KeepTypedPassphrase();
            m_reloginTried = false;
            m_status->SetState(CSessionStatusBar::Connected, HostAndPort());
            if (m_reconnecting) {
                // Back where the panes were: both reload their folders.
                m_reconnecting = false;
                bool started = m_body && m_body->GetRemotePane() &&
                               !m_body->GetRemotePane()->GetCurrentPath().IsEmpty();
                PostSessionEvent(EVT_REMOTE_RELOAD,
                                 started ? EVT_RELOAD_REFRESH : EVT_RELOAD_FIRST);
                PostSessionEvent(EVT_LOCAL_REFRESH, EVT_PARAM_NONE);
            } else {
                PostSessionEvent(EVT_REMOTE_RELOAD, EVT_RELOAD_FIRST);
            }
        } else if (status == QXSFTP_LOGIN_NOT_CONNECTED) {
            // The server closed the connection (login grace time, too many tries):
            // the password was never tried, so log in again on a new connection.
            QXLogDebug(L"SFTP Login: not connected");
            m_loggedIn = false;
            OnLoginNotConnected();
        } else if (status == QXSFTP_LOGIN_METHOD_FAILED) {
            // Another password would not help: say why (a cancel needs no box).
            m_loggedIn = false;
            m_status->SetState(CSessionStatusBar::Failed,
                               QXFormat(L"the login to %s failed", HostAndPort()));
            if (e.code != QXFormat(L"%d", QXSFTP_ERR_CANCELED))
                m_questions->Tell(IQXPrompt::Warning, e.message, SameAttempt());
        } else if (status == QXSFTP_LOGIN_SFTP_FAILED) {
            QXLogDebug(L"SFTP Login: the SFTP service did not start");
            m_loggedIn = false;
            AskRetryConnect();
        } else {
            // Wrong password, or the SFTP channel did not start: ask again.
            QXLogDebug(L"SFTP Login Failed!!");
            m_loggedIn = false;
            PostSessionEvent(EVT_CONNECTED, EVT_CONNECTED_LOGIN_FAILED);
        }
        break;
    case QXSFTP_CMD_READDIR:
        if (status == QXSFTP_STATUS_SUCCESS && workEvent == QXSFTP_EVT_PROCESS) {
            if (!e.parsed) {
                QXLogDebug(L"DirList Json Read Failed");
                break;
            }
            if (m_requests->IsPendingListing(e.itemID)) {
                m_requests->OnDownloadListing(e.itemID, *e.doc);
                break;
            }
            if (m_body)
                m_body->RouteCommand(IQXPaneHost::TargetRemote, qxreq::kShowListing, L"",
                                     json.c_str());
        } else if (status == QXSFTP_STATUS_FAILED &&
                   (workEvent == QXSFTP_EVT_PROCESS || workEvent == QXSFTP_EVT_NONE)) {
            const QXString& itemID = e.itemID;
            if (m_requests->IsCheckListing(itemID)) {
                // A target folder not there yet: nothing in it to ask about.
            } else if (m_requests->IsPendingListing(itemID)) {
                OnDownloadListingFailed(itemID, e);
            } else if (!itemID.IsEmpty() && e.hasError && m_body && m_body->GetRemotePane()) {
                // The pane knows whether it still waits for it and what to say.
                QXString text = m_body->GetRemotePane()->OnListingFailed(itemID, e.code, e.message);
                if (!text.IsEmpty())
                    Tell(text);
            } else {
                ShowErrorBox(e);
            }
        } else if (workEvent == QXSFTP_EVT_END) {
            m_requests->ReleasePendingListing(e.itemID);
        }
        break;
    case QXSFTP_CMD_UPLOAD:
    case QXSFTP_CMD_DOWNLOAD:
        if (m_foreground)
            OnTransferEvent(command == QXSFTP_CMD_UPLOAD, e);
        break;
    case QXSFTP_CMD_RENAME:
        // Once per rename, when it has ended either way.
        if (workEvent == QXSFTP_EVT_END || workEvent == QXSFTP_EVT_NONE)
            PostSessionEvent(EVT_REMOTE_RELOAD, EVT_RELOAD_REFRESH);
        break;
    case kCmdUnusedRefresh:
        PostSessionEvent(EVT_REMOTE_RELOAD, EVT_RELOAD_REFRESH);
        break;
    case QXSFTP_CMD_DELETEDIR:
        if (status == QXSFTP_STATUS_FAILED && workEvent == QXSFTP_EVT_PROCESS) {
            ShowErrorBox(e);
        } else if (workEvent == QXSFTP_EVT_NONE && status == QXSFTP_STATUS_FAILED) {
            // Refused before it was queued: no End will follow.
            EndWait();
            ShowErrorBox(e);
        } else if (workEvent == QXSFTP_EVT_END) {
            EndWait();
            PostSessionEvent(EVT_REMOTE_RELOAD, EVT_RELOAD_REFRESH);
        }
        break;
    default:
        break;
    }
}

void CSessionFrame::ShowErrorBox(const QXEngineEvent& e) {
    if (!e.parsed)
        QXLogDebug(L"DirList Json Read Failed");
    Tell(e.hasError ? QXRemoteOps::ErrorText(e.code, e.message)
                    : QXString(L"The server reported an error that could not be read."));
}

void CSessionFrame::OnTransferEvent(bool upload, const QXEngineEvent& e) {
    if (!e.parsed) {
        QXLogDebug(L"Put/Get Info Json Read Failed");
        return;
    }
    // Refusals without a work item carry no "itemid": they match nothing.
    if (e.itemID.IsEmpty())
        return;
    QXTransferEvent t;
    t.status = e.status;
    t.workEvent = e.workEvent;
    t.workID = e.itemID;
    if (e.status == QXSFTP_STATUS_UPLOAD_PROGRESS || e.status == QXSFTP_STATUS_DOWNLOAD_PROGRESS) {
        const rapidjson::Value* info = rapidjson::Pointer("/info").Get(*e.doc);
        t.total = DecimalText(info, "total");
        t.done = DecimalText(info, upload ? "send" : "recv");
    } else if (e.status == QXSFTP_STATUS_FAILED) {
        t.error = QXRemoteOps::ErrorText(e.code, e.message, true);
    }
    m_batch->OnTransferEvent(upload, t);
}

void CSessionFrame::OnDownloadListingFailed(const QXString& workID, const QXEngineEvent& e) {
    // A sub-folder that could not be read fails on its own, and the listing of the
    // rest still follows; the item's End releases the folder either way, so the
    // batch goes on without what could not be listed rather than waiting for ever.
    QXLogDebug(L"Listing %s reported a failure", workID);
    ShowErrorBox(e);
}

bool CSessionFrame::MakeRemoteDirs(const QXString& dir, DirsMade made) {
    return m_ops.MakeDirs(dir, [made](const QXRemoteOps::Result& r) { made(r.ok, r.message); });
}

void CSessionFrame::Warn(const QXString& text) {
    m_questions->Tell(IQXPrompt::Warning, text);
}

void CSessionFrame::OnRequestQueued(bool upload, bool foreground) {
    PostSessionEvent(upload ? EVT_UPLOAD_READY : EVT_DOWNLOAD_READY, QXReadyParam(foreground));
}

void CSessionFrame::AskOverwrite(const QXOverwriteConflict& conflict, OverwriteAnswered answered) {
    QPointer<CSessionFrame> self(this);
    QXOverwriteQuestion::Raise(m_questions, this, conflict, std::move(answered),
                               [self]() { return self && !self->m_closed; });
}

void CSessionFrame::OnBatchEnded(bool uploaded, bool downloaded) {
    if (uploaded)
        PostSessionEvent(EVT_REMOTE_RELOAD, EVT_RELOAD_REFRESH);
    if (downloaded)
        PostSessionEvent(EVT_LOCAL_REFRESH, EVT_PARAM_NONE);
}

void CSessionFrame::OnSessionEvent(int wParam, long lParam) {
    switch (wParam) {
    case EVT_CONNECTED:
        if (lParam != EVT_CONNECTED_LOGIN_FAILED && m_reloginPending && !m_loginUser.IsEmpty()) {
            m_reloginPending = false;
            StartLogin(m_loginUser, m_loginPassword);
            break;
        }
        m_reloginPending = false;
        DoLogin(lParam != EVT_CONNECTED_LOGIN_FAILED);
        break;
    case EVT_REMOTE_RELOAD:
        ReloadRemotePane(lParam != EVT_RELOAD_REFRESH);
        break;
    case EVT_UPLOAD_READY:
    case EVT_DOWNLOAD_READY:
        if (QXReadyIsSet(lParam)) {
            m_foreground = QXReadyForeground(lParam);
            if (m_foreground)
                m_batch->StartTransferBatch();
        }
        break;
    case EVT_LOCAL_REFRESH:
        if (m_body)
            m_body->RouteCommand(IQXPaneHost::TargetLocal, qxreq::kRefresh, L"", nullptr);
        break;
    case EVT_CONNECT_FAILED:
        m_reloginPending = false;
        AskRetryConnect();
        break;
    default:
        break;
    }
}

void CSessionFrame::DoLogin(bool fresh) {
    if (!m_info)
        return;
    if (!fresh && !m_loggedIn) {
        // A saved password that was refused is not tried again in this window;
        // "Save" stays as it was, so the right password typed next replaces it.
        m_info->m_strPassword.Empty();
        if (m_loginSource == SourceField || m_loginSource == SourceKeyring)
            m_savedRejected = true;
        m_passwordRejected = true;
        m_questions->Tell(IQXPrompt::Info,
                          QXFormat(L"The password is not correct.\nIf you have saved your "
                                   L"password, type the right one with \"Save\" checked, or "
                                   L"change it with \"%s\".",
                                   qxtext::kChangeSession),
                          SameAttempt());
    }
    // The other methods need no password beforehand: the login asks what it needs,
    // and a saved password is handed along for a server that asks for one.
    bool passwordMethod = AuthOptions().method == QXSFTPAuthMethod::Password;
    if (fresh && !passwordMethod && !m_info->m_strUserID.IsEmpty() && !m_passwordRejected) {
        if (!m_info->m_bSavePasswd || m_savedRejected)
            StartLogin(m_info->m_strUserID, L"");
        else
            LoginWithSavedPassword(false);
        return;
    }
    if (m_info->m_strUserID.IsEmpty() || !m_info->m_bSavePasswd || m_passwordRejected ||
        m_savedRejected) {
        m_passwordRejected = false;
        AskLogin(!fresh);
        return;
    }
    LoginWithSavedPassword(true);
}

void CSessionFrame::LoginWithSavedPassword(bool askWhenMissing) {
    // From the scrambled field at once, or from the keyring when it answers; the
    // window goes on meanwhile.
    const bool fromField = !m_info->m_strPassword.IsEmpty();
    QPointer<CSessionFrame> self(this);
    std::function<bool()> wanted = SameAttempt();
    QXSavedPassword::Fetch(
        *m_info, this,
        [self, wanted, fromField, askWhenMissing](bool found, const QXString& plain) {
            if (!self || !wanted())
                return;
            if (!found) {
                if (askWhenMissing)
                    self->AskLogin(false);
                else
                    self->StartLogin(self->m_info->m_strUserID, L"");
                return;
            }
            self->m_loginSource = fromField ? SourceField : SourceKeyring;
            self->StartLogin(self->m_info->m_strUserID, plain);
        });
}

void CSessionFrame::AskLogin(bool retry) {
    QPointer<CSessionFrame> self(this);
    m_questions->Post(
        [self, retry](QXQuestionQueue::Done done) {
            // Opened without a nested event loop; it belongs to the window, so a
            // window that closes takes it along (and `done` is then not needed).
            auto* dlg = new CDlgLoginSFTP(self->m_info, retry, self);
            dlg->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(dlg, &QDialog::finished, self, [self, dlg, done](int result) {
                done(); // closed first: the answer may raise the next question
                if (self && !self->m_closed) {
                    if (result == CDlgLoginSFTP::ResultOK) {
                        self->m_loginSource = SourceTyped;
                        self->m_loginSave = dlg->GetSavePasswd();
                        self->StartLogin(dlg->GetUserID(), dlg->GetPassword());
                    } else {
                        self->PostClose();
                    }
                }
            });
            dlg->open();
        },
        SameAttempt(), QString::fromLatin1(kTagLogin));
}

void CSessionFrame::StartLogin(const QXString& user, const QXString& password) {
    m_loginUser = user;
    m_loginPassword = password;
    QXSFTPAuthOptions options = AuthOptions();
    bool keyFile = !options.keyFile.IsEmpty() && (options.method == QXSFTPAuthMethod::KeyFile ||
                                                  options.method == QXSFTPAuthMethod::Automatic);
    if (!keyFile || m_passphraseLooked || QXSecretStore::Instance()->IsUnavailable()) {
        QXSFTPClient::GetInstance()->Login(m_sessionKey, user, password, options);
        return;
    }
    // A passphrase kept in the keyring goes along, so that the key file asks nothing;
    // one that no longer fits is asked for as if there were none.
    QPointer<CSessionFrame> self(this);
    std::function<bool()> wanted = SameAttempt();
    QXSecretStore::Instance()->Read(
        m_sessionKey, QXSecretStore::Passphrase, this,
        [self, wanted, user, password](const QXSecretStore::Result& r) {
            if (!self || !wanted())
                return;
            self->m_passphraseLooked = true;
            self->m_storedPassphrase = r.outcome == QXSecretStore::Done ? r.secret : QXString(L"");
            QXSFTPClient::GetInstance()->Login(self->m_sessionKey, user, password,
                                               self->AuthOptions());
        });
}

QXSFTPAuthOptions CSessionFrame::AuthOptions() const {
    QXSFTPAuthOptions options;
    if (m_info) {
        options.method = QXSFTPAuth::MethodFromName(m_info->m_strAuthMethod);
        options.keyFile = m_info->m_strKeyFile;
        options.passphrase = m_storedPassphrase;
    }
    return options;
}

void CSessionFrame::KeepTypedPassphrase() {
    if (m_rememberPassphrase && !m_typedPassphrase.IsEmpty()) {
        m_storedPassphrase = m_typedPassphrase;
        QXSecretStore::Instance()->Write(m_sessionKey, QXSecretStore::Passphrase, m_typedPassphrase,
                                         nullptr, {});
    }
    m_typedPassphrase.Empty();
    m_rememberPassphrase = false;
}

void CSessionFrame::NoticeLater(const QXString& text) {
    if (!m_closed)
        m_questions->Tell(IQXPrompt::Info, text);
}

void CSessionFrame::KeepLoginPassword() {
    const LoginSource source = m_loginSource;
    m_loginSource = SourceNone; // a login again on a new connection keeps nothing
    if (!m_info || source == SourceNone || source == SourceKeyring)
        return;
    QPointer<CSessionFrame> self(this);
    auto notice = [self](const QXString& text) {
        if (self)
            self->NoticeLater(text);
    };
    if (source == SourceField) {
        // Still scrambled in session.ini (or just typed in the session dialog):
        // into the keyring, when there is one.
        QXSavedPassword::Keep(m_sessionKey, m_loginPassword, notice, [self](bool inKeyring) {
            if (self && inKeyring && self->m_info)
                self->m_info->m_strPassword.Empty();
        });
        return;
    }
    if (m_loginSave) {
        m_info->m_bSavePasswd = true;
        m_savedRejected = false;
        CQXSessionStore::SetPasswordSaved(m_sessionKey, true);
        QXSavedPassword::Keep(m_sessionKey, m_loginPassword, notice);
    } else if (m_info->m_bSavePasswd || m_savedAtOpen) {
        // "Save" unchecked in the login dialog: the saved password goes, wherever it is.
        m_info->m_bSavePasswd = false;
        m_info->m_strPassword.Empty();
        m_savedAtOpen = false;
        CQXSessionStore::SetPasswordSaved(m_sessionKey, false);
        QXSavedPassword::Forget(m_sessionKey);
    }
}

void CSessionFrame::OnLoginNotConnected() {
    if (m_reloginTried || m_loginUser.IsEmpty()) {
        // A fresh connection was dropped as well: ask, as for a failed connection.
        m_reloginTried = false;
        AskRetryConnect();
        return;
    }
    m_reloginTried = true;
    m_reloginPending = true;
    DisconnectSession();
    ConnectSession();
}

void CSessionFrame::ReloadRemotePane(bool first) {
    if (!m_body || !m_body->GetRemotePane())
        return;
    m_body->GetRemotePane()->OnPaneCommand(first ? qxreq::kInitPath : qxreq::kRefresh, L"",
                                           nullptr);
}

QXString CSessionFrame::QueryValue(const QXString& key) {
    if (key == qxreq::kFrameName)
        return m_sessionKey;
    if (key == qxreq::kClipboard)
        return QXString(m_frameClipboard.IsEmpty() ? qxreq::kFalse : qxreq::kTrue);
    return QXString(L"");
}

void CSessionFrame::HandleRequest(const QXString& command, const QXString& subCommand,
                                  const char* json) {
    if (command == qxreq::kDeleteFolder) {
        BeginWait();
        if (QXSFTPClient::GetInstance()->DeleteDir(m_sessionKey, subCommand).IsEmpty())
            EndWait(); // nothing queued, so no End event will come
        return;
    }
    if (command == qxreq::kDownload && subCommand == qxreq::kSetClipboard) {
        m_frameClipboard = QXString::FromUTF8(json ? json : "");
        return;
    }
    if (command == qxreq::kDownload && subCommand == qxreq::kGetClipboard) {
        std::string held = m_frameClipboard.ToStdUTF8();
        m_requests->ExpandDownloadRequest(held.c_str(), PanePath(IQXPaneHost::TargetLocal));
        m_frameClipboard.Empty();
        return;
    }
    if (command == qxreq::kDownload) {
        m_requests->ExpandDownloadRequest(json, PanePath(IQXPaneHost::TargetLocal));
        return;
    }
    if (command == qxreq::kDownloadTo) {
        // A paste of the kept "Download Copy" from the desktop's clipboard uses it up.
        if (json && m_frameClipboard == QXString::FromUTF8(json))
            m_frameClipboard.Empty();
        m_requests->ExpandDownloadRequest(json, subCommand);
        return;
    }
    if (command == qxreq::kUpload) {
        m_requests->ExpandUploadRequest(
            json, subCommand.IsEmpty() ? PanePath(IQXPaneHost::TargetRemote) : subCommand);
        return;
    }
    QXLogDebug(L"HandleRequest [%s][%s] not handled here", command, subCommand);
}

QXString CSessionFrame::PanePath(int target) const {
    return m_body ? m_body->GetPanePath(target) : QXString(L"");
}

void CSessionFrame::BeginWait() {
    if (m_waitCount++ == 0)
        setCursor(Qt::WaitCursor);
}

void CSessionFrame::EndWait() {
    if (m_waitCount == 0)
        return;
    if (--m_waitCount == 0)
        unsetCursor();
}

void CSessionFrame::SaveFrameState() {
    if (!m_info)
        return;
    QRect g = geometry();
    QXRect frame{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    if (m_body) {
        m_info->m_nMLRColPos = m_body->GetLocalPaneWidth();
        // A pane that never showed a folder keeps the path it was given.
        QXString local = m_body->GetPanePath(IQXPaneHost::TargetLocal);
        if (m_body->GetLocalPane() && !local.IsEmpty())
            m_info->m_strLastLocalPath = local;
        QXString remote = m_body->GetPanePath(IQXPaneHost::TargetRemote);
        if (!remote.IsEmpty())
            m_info->m_strLastRemotePath = remote;
    }
    CQXSessionStore::SaveWindowState(*m_info, frame);
}

void CSessionFrame::closeEvent(QCloseEvent* e) {
    if (m_closed) {
        e->accept();
        return;
    }
    m_closed = true;
    m_questions->DropAll();
    SaveFrameState();
    DisconnectSession();
    if (m_closedHandler)
        m_closedHandler(m_sessionKey);
    e->accept();
}

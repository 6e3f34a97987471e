#pragma once
// CSessionFrame: the window of one open session. It owns the life of the session's
// connection: connects, logs in (saved password or the login dialog, again after a
// wrong password; with the session's other login methods the engine asks what it
// needs, a key's passphrase or the server's questions, through QXAuthQuestion), routes listings to
// the remote pane, shows the engine's errors, and on close writes its state into the session store,
// disconnects and leaves the window registry.
//
// onSFTPRecvData is called on the engine's threads; it only copies the event and
// posts it to the window, where everything else happens, in the order the events
// came. Events of a connection the window has dropped (Disconnect) are ignored.
// Every box an engine event raises goes through the window's question queue: one
// at a time, never inside an event handler or another box. The panes' transfer
// requests go to QXTransferRequests, which fills the queue that QXTransferBatch
// runs; the frame hands both the engine events that are theirs. The frame owns its
// SessionInfo and deletes itself when closed.

#include "IQXBodyHost.h"
#include "IQXTransferHost.h"
#include "QXContainers.h"
#include "QXRemoteOps.h"
#include "QXSFTPAuth.h"
#include "QXSFTPDelegate.h"
#include "QXSessionInfo.h"
#include "QXString.h"
#include "QXTransferBatch.h"
#include "QXTransferRequests.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class CBodyWnd;
class CSessionStatusBar;
class QXQuestionQueue;
class CSFrmToolBar;
class QXPopWndUpDown;
class QXTransferPanel;

class CSessionFrame : public QWidget,
                      public IQXSFTPDelegate,
                      public IQXBodyHost,
                      private IQXTransferHost {
    Q_OBJECT
public:
    // Takes the record.
    explicit CSessionFrame(SessionInfo* info, QWidget* parent = nullptr);
    ~CSessionFrame() override;

    void SetSessionKey(const QXString& key) {
        m_sessionKey = key;
        m_ops.SetSessionKey(key);
        m_batch->SetSessionKey(key);
        m_requests->SetSessionKey(key);
    }
    // Called with the session key when the window closes (after its state is
    // saved and the session disconnected): the launcher's registry forgets it.
    void SetClosedHandler(std::function<void(const QXString&)> handler) {
        m_closedHandler = std::move(handler);
    }
    const QXString& GetSessionKey() const { return m_sessionKey; }
    SessionInfo* GetSessionInfo() const { return m_info; }

    // Starts connecting; the outcome arrives as events. Called once the window is
    // shown and registered.
    Q_INVOKABLE void ConnectSession();
    void DisconnectSession();
    // The boxes raised by engine events, one at a time.
    QXQuestionQueue* GetQuestions() const { return m_questions; }
    CSessionStatusBar* GetStatusBar() const { return m_status; }
    // The remote operations of this session, answered by its events.
    QXRemoteOps* GetRemoteOps() override { return &m_ops; }
    // A box in the window's queue (dropped when the connection attempt is over).
    void Tell(const QXString& text) override;
    void Ask(const QXString& text, std::function<void(bool)> answered) override;
    // Connects again and logs in with the credentials of the last login (asking
    // only when there are none), then reloads both panes.
    void Reconnect();

    // Any thread.
    void onSFTPRecvData(uint8_t status, uint8_t command, uint8_t workEvent, const char* json,
                        int reserved, int recvLen) override;

    // "FrameName": the session key; "clipboard": "true" when a download request is held.
    QXString QueryValue(const QXString& key) override;
    // The panes' requests: "upload" and "download" queue a batch (folders expanded
    // into their files), "download" with "setclipboard" keeps the request and with
    // "getclipboard" runs the kept one, "downloadto" downloads into the local folder
    // of its sub-command, "delfolder" (sub-command: the remote folder) deletes a
    // remote folder.
    void HandleRequest(const QXString& command, const QXString& subCommand,
                       const char* json) override;

    // The transfer batch, its queue and its popup (null before the first batch).
    QXTransferBatch* GetTransferBatch() const { return m_batch.get(); }
    const QXUpDownMngr& GetUpDownMngr() const { return m_batch->GetQueue(); }
    QXPopWndUpDown* GetPopup() const { return m_batch->GetPopup(); }
    // The popup, made (hidden) when the frame has none yet.
    QXPopWndUpDown* EnsurePopup() { return m_batch->EnsurePopup(); }
    // A file of the batch is running (its end event has not come yet).
    bool IsTransferRunning() const { return m_batch->IsTransferRunning(); }
    // The panes' requests expanded into queued files.
    QXTransferRequests* GetTransferRequests() const { return m_requests.get(); }
    // Remote folder listings still awaited by a download request.
    size_t GetPendingListingCount() const { return m_requests->GetPendingListingCount(); }
    // Registers an awaited listing the way a download request does (tests feed
    // crafted listings with it): its files go below localFolder.
    void AddPendingListing(const QXString& workID, const QXString& localFolder,
                           const QXString& remoteFolder) {
        m_requests->AddPendingListing(workID, localFolder, remoteFolder);
    }

    CBodyWnd* GetBody() const { return m_body; }
    // The transfer queue pane below the panes: shown when a batch takes files,
    // toggled with Ctrl+Shift+Q or hidden with its own button.
    QXTransferPanel* GetQueuePanel() const { return m_queuePanel; }
    void ShowQueuePanel(bool show);
    CSFrmToolBar* GetToolBar() const { return m_toolBar; }
    bool IsLoggedIn() const { return m_loggedIn; }
    // Writes LASTREMOTEPATH, LASTLOCALPATH, MLRCOLPOS and SAVEFRAMEPOS.
    void SaveFrameState();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateChildWindows();
    // Places the strip, the panes, the queue pane and the status bar.
    void LayoutChildren();
    void DispatchSFTPEvent(const QXEngineEvent& e);
    void OnSessionEvent(int wParam, long lParam);
    void PostSessionEvent(int wParam, long lParam);
    void PostClose();
    void DoLogin(bool fresh);
    void AskLogin(bool retry);
    // Logs in with the saved password (scrambled field or keyring); without one,
    // asks (askWhenMissing) or logs in with none, for methods that need none.
    void LoginWithSavedPassword(bool askWhenMissing);
    void StartLogin(const QXString& user, const QXString& password);
    // After a successful login: the password that worked is kept where the user
    // asked (keyring, or session.ini without one), or removed with "Save" off.
    void KeepLoginPassword();
    void NoticeLater(const QXString& text);
    // The session's login method and key file, for the engine.
    QXSFTPAuthOptions AuthOptions() const;
    // After a successful login: a typed passphrase the user asked to remember goes
    // to the keyring.
    void KeepTypedPassphrase();
    void OnLoginNotConnected();
    // The connection could not be made (or was refused): one question per attempt.
    void AskRetryConnect();
    // The link broke (closed, silent): said on the status line, offered Reconnect.
    void OnConnectionLost(const QXString& reason);
    // A request the session refused because its own link is gone (a failed work
    // item alone never says so: it may have run on a transfer connection).
    void CheckLinkError(const QXEngineEvent& e);
    QXString HostAndPort() const;
    // Still wanted: the window is open and on the same connection attempt.
    std::function<bool()> SameAttempt();
    void ReloadRemotePane(bool first);
    // The folder a pane shows ("" without one).
    QXString PanePath(int target) const;
    void ShowErrorBox(const QXEngineEvent& e);
    void BeginWait();
    void EndWait();
    // Transfer events (upload 3, download 4), read once and handed to the batch.
    void OnTransferEvent(bool upload, const QXEngineEvent& e);
    // A download request's listing reported a failure (the rest may still come).
    void OnDownloadListingFailed(const QXString& workID, const QXEngineEvent& e);

    // IQXTransferHost (Tell is the body's).
    bool MakeRemoteDirs(const QXString& dir, DirsMade made) override;
    void Warn(const QXString& text) override;
    void OnRequestQueued(bool upload, bool foreground) override;
    void OnBatchEnded(bool uploaded, bool downloaded) override;
    void AskOverwrite(const QXOverwriteConflict& conflict, OverwriteAnswered answered) override;

    CBodyWnd* m_body = nullptr;
    CSFrmToolBar* m_toolBar = nullptr;
    QXTransferPanel* m_queuePanel = nullptr;
    SessionInfo* m_info;
    QXString m_sessionKey = L"";
    bool m_loggedIn = false;
    bool m_passwordRejected = false;
    // Where the password of the login under way came from.
    enum LoginSource { SourceNone, SourceField, SourceKeyring, SourceTyped };
    LoginSource m_loginSource = SourceNone;
    bool m_loginSave = false;     // the login dialog's "Save" for a typed password
    bool m_savedRejected = false; // the saved password was refused: not tried again
    bool m_savedAtOpen = false;   // the session had a saved password when opened
    bool m_foreground = true;
    bool m_connected = false; // Connect was called and no Disconnect since
    bool m_closed = false;
    QXQuestionQueue* m_questions = nullptr;
    CSessionStatusBar* m_status = nullptr;
    QXRemoteOps m_ops{QXString(L"")};
    bool m_reconnecting = false; // reload both panes once logged in again
    bool m_lostTold = false;     // the lost link has had its one box
    // Bumped by every Disconnect: events still on their way from a dropped
    // connection carry the old number and are ignored.
    std::atomic<unsigned> m_connection{0};
    unsigned m_connectAttempt = 0;
    unsigned m_retryAskedFor = 0; // the attempt whose failure was already asked about
    // The credentials of the last login, for logging in again on a new connection
    // instead of asking for the password (the server had dropped the old one).
    QXString m_loginUser = L"";
    QXString m_loginPassword = L"";
    // The key file's passphrase: the one kept in the keyring (looked up once per
    // window), and one typed in the login question with "remember" asked for, kept
    // once the login worked.
    QXString m_storedPassphrase = L"";
    bool m_passphraseLooked = false;
    QXString m_typedPassphrase = L"";
    bool m_rememberPassphrase = false;
    bool m_reloginPending = false;
    bool m_reloginTried = false;
    int m_waitCount = 0;
    std::unique_ptr<QXTransferBatch> m_batch;
    std::unique_ptr<QXTransferRequests> m_requests; // fills m_batch's queue
    QXString m_frameClipboard = L"";
    std::function<void(const QXString&)> m_closedHandler;
};

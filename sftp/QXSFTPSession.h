#pragma once
// QXSFTPSession: one SSH connection with its SFTP channel and its own workers. The
// requests (connect, login, the operations) are made on the user-interface thread
// under the client's lock and only queue work: connect, login and every operation
// run on the workers and report through onSFTPRecvData on those threads, so the
// caller never waits for the network.
//
// The workers are two pools. One worker is kept for the connection steps and the
// quick requests (a folder's listing, path test, rename, delete of a file, new
// folders); the others run the long work (transfers, remote copy, recursive delete
// and recursive listing). A listing therefore never queues behind running transfers:
// it waits at most for the libssh2 call another worker is in (the session lock is
// taken in slices, and the quick worker goes first).
//
// With more than one transfer connection (env.ini [SFTP] TRANSFERCONNECTIONS) the
// long work does not run on this connection at all: QXSFTPTransferLinks opens extra
// connections with the same address, user, login and host key, one per worker of
// the long work, and each item runs on one of them. Those are sessions of this class
// too, without workers or receiver: this session's workers run the items on them,
// the items stay in this session's list (Cancel, events, item IDs as before), and
// their failures say what happened to the connection they ran on. This session's
// link is the session's state: when it breaks, the transfer connections break with
// it; when only a transfer connection breaks, its items fail ("Connection lost" or
// the stall) and the next item gets a new connection.
//
// libssh2 1.10 allows one call at a time per session, and a call that returned EAGAIN
// must be repeated by the same thread before any other thread calls into the session.
// CallSSH therefore holds the session lock across a call's whole EAGAIN retry loop,
// socket waits included.
//
// The link is watched: a call that sees no progress for the stall limit, a closed
// socket or a failed keep-alive marks the session broken (LinkError -6 or -5). Then
// every wait gives up at once, running and queued items end with that failure, new
// requests are refused with it, and the connection-state event goes out once. A small
// link thread sends SSH keep-alives and notices a closed socket while idle.
//
// Shutdown (from the client's background teardown) stops the items, joins the pool
// and the link thread, then releases the connection, all within the release time
// (qxsftp::kReleaseTimeoutMs) from its start. Inside that time a call libssh2 is in
// the middle of is finished, and a stopped item may still clean up on the server
// (TeardownCleanup); nothing else starts. Detach, called first, makes sure no event
// reaches the receiver afterwards.

#include "QXASQMTPool.h"
#include "QXContainers.h"
#include "QXLogMng.h"
#include "QXSFTPAuth.h"
#include "QXSFTPConnector.h"
#include "QXSFTPDelegate.h"
#include "QXSFTPHostKeyGate.h"
#include "QXSFTPTimedLock.h"
#include "QXSFTPTuning.h"
#include "QXSFTPWorkItem.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

class QXSFTPTransferLinks;

class QXSFTPSession : public IQXSFTPWorkItemDelegate {
public:
    // stallMs: how long a call may see no progress before the link counts as dead.
    // transferConnections: the connections that carry the long work; 1 is this one
    // (its workers share it), more are extra connections opened as transfers need
    // them. 0 makes a transfer connection of another session: no workers, no events.
    QXSFTPSession(const QXString& sessionID, IQXSFTPSessionDelegate* owner,
                  IQXSFTPDelegate* receiver, int stallMs = qxsftp::kStallTimeoutMs,
                  int transferConnections = 1);
    ~QXSFTPSession() override;
    QXSFTPSession(const QXSFTPSession&) = delete;
    QXSFTPSession& operator=(const QXSFTPSession&) = delete;

    // Queues the resolve, TCP connect and SSH handshake; the outcome comes as event 0/x.
    void Connect(const QXString& host, int port);
    // Queues the authentication (QXSFTPAuth, with `options`) and SFTP start (after a
    // queued Connect has finished); the outcome comes as event 1/x.
    void Login(const QXString& userID, const QXString& password,
               const QXSFTPAuthOptions& options = QXSFTPAuthOptions());
    // No event reaches the receiver after this returns (a callback in progress is
    // waited for). Any thread but a worker of this session inside a callback.
    void Detach();
    // Stops the items, joins the pool and the link thread and releases the
    // connection (and the transfer connections). Idempotent. Never on a worker of this
    // session.
    void Shutdown();
    // The first part of Shutdown: every wait gives up and no item goes on. Any thread.
    void RequestStop();
    // Releases SFTP channel, SSH session and socket; safe to call more than once.
    void doReleaseCon();

    // Queued operations: the item ID, or "" when nothing was queued (no SFTP channel or
    // a broken link: a session event of the command says why).
    QXString ReadDir(const QXString& path, bool recursive, bool showHidden);
    QXString Upload(const QXString& localPath, const QXString& remotePath);
    QXString Download(const QXString& localPath, const QXString& remotePath);
    QXString DeleteDir(const QXString& path);
    QXString RemoteCopy(const QXString& sourcePath, const QXString& targetPath);
    QXString PathExists(const QXString& path);
    QXString Rename(const QXString& oldPath, const QXString& newPath);
    QXString DeleteFile(const QXString& path);
    QXString MakeDir(const QXString& path);
    QXString MakeDirs(const QXString& path);

    // Stops one queued or running item: it ends with the cancel failure and its End
    // event, within a second even when the server is silent. False when no such item
    // is queued or running. Any thread.
    bool Cancel(const QXString& itemID);
    // On a worker whose item was cancelled a while ago and is still blocked (or waits
    // for a connection): the item ends now (cancel failure, End); the worker finishes
    // the call quietly.
    void EndCanceledItemEarly();

    const QXString& GetSessionID() const { return m_sessionID; }
    // The server's list of login methods, asked once per connection (libssh2 1.10
    // loses memory when asked twice); empty until asked. The login's worker only.
    std::string& AuthOffer() { return m_authOffer; }
    bool IsConnected() const { return m_connected.load(); }
    bool HasSFTP() const { return m_sftp.load() != nullptr; }
    // A session whose connect has ended without a usable connection, or whose link
    // broke: a new Connect with its ID replaces it.
    bool IsSpent() const;
    // The answer to the host key question of the connect (event 15 status 0). Any thread.
    void AnswerHostKey(QXSFTPHostKeyAnswer answer) { m_hostKeyGate.Answer(answer); }
    // The answer to the login's question (event 16 or 17): `ok` false cancels. Any thread.
    void AnswerAuth(bool ok, const std::vector<std::string>& answers) {
        m_authAnswers.Answer(ok, answers);
    }
    // SHA-1 of the server's host key (20 bytes), empty when not connected.
    std::vector<uint8_t> GetHostKeyHash() const;
    // The server's real path of "." found at login; "" when unknown.
    QXString GetHomePath() const;

    // 0 while the link is good, else -5 (connection lost) or -6 (stalled).
    int LinkError() const { return m_linkError.load(); }
    QXString LinkErrorText() const;
    // Marks the session broken (first call wins); see the header comment.
    void MarkBroken(int code);
    // Marks the session broken now when its socket has closed (called after one of
    // its transfer connections lost its link: the server may have gone).
    void CheckLink();
    // One round trip on the SFTP channel: true when the link is good after it (a dead
    // link is marked broken by the call).
    bool ProbeLink();

    // Connects, checks the host key and logs in on the calling thread, for a transfer
    // connection (made with transferConnections 0). `hostKeyHash` is the SHA-1 the
    // browsing connection accepted. True when the SFTP channel is up.
    // `auth` is what the browsing connection's login used; nothing is asked.
    bool OpenForTransfers(const QXString& host, int port, const QXString& userID,
                          const QXSFTPAuthMemory& auth, const std::vector<uint8_t>& hostKeyHash);

    // For the operation classes, on any thread.
    LIBSSH2_SESSION* SSH() const { return m_ssh; }
    LIBSSH2_SFTP* SFTP() const { return m_sftp.load(); }
    // Runs a libssh2 call (returning a result or LIBSSH2_ERROR_EAGAIN) under the
    // session lock, waiting for the socket and repeating it while it asks to. Gives up
    // with LIBSSH2_ERROR_SOCKET_DISCONNECT once the session is broken, or shutting
    // down before the call started, and with LIBSSH2_ERROR_TIMEOUT when the server
    // stops answering (the session is then broken) or the release time is over.
    // `waitLog` is a debug format with one %d (the EAGAIN code), written before each
    // wait.
    template <class F> int CallSSH(F&& call, const wchar_t* waitLog = nullptr) {
        SSHLock lock(*this);
        if (!lock.Held())
            return LIBSSH2_ERROR_SOCKET_DISCONNECT;
        return RetryLocked(call, waitLog, false);
    }
    // Two calls whose requests travel together, for one round trip instead of two;
    // each result goes to its own `rc`. The server answers them in order. Only calls
    // of different kinds pair (libssh2 keeps one state per kind of request), and the
    // second request goes out once the first has been sent whole (libssh2 sends one
    // packet at a time).
    template <class F, class G>
    void CallSSHPair(F&& first, G&& second, int& rcFirst, int& rcSecond) {
        SSHLock lock(*this);
        if (!lock.Held()) {
            rcFirst = rcSecond = LIBSSH2_ERROR_SOCKET_DISCONNECT;
            return;
        }
        rcFirst = rcSecond = LIBSSH2_ERROR_EAGAIN;
        bool secondSending = false; // its packet is out in part only
        auto both = [&]() -> int {
            if (rcFirst == LIBSSH2_ERROR_EAGAIN && !secondSending)
                rcFirst = first();
            bool firstSending = rcFirst == LIBSSH2_ERROR_EAGAIN && SendingPart();
            if (rcSecond == LIBSSH2_ERROR_EAGAIN && !firstSending) {
                rcSecond = second();
                secondSending = rcSecond == LIBSSH2_ERROR_EAGAIN && SendingPart();
            }
            if (rcFirst == LIBSSH2_ERROR_EAGAIN || rcSecond == LIBSSH2_ERROR_EAGAIN)
                return LIBSSH2_ERROR_EAGAIN;
            return rcFirst < 0 ? rcFirst : rcSecond;
        };
        int rc = RetryLocked(both, nullptr, false);
        if (rcFirst == LIBSSH2_ERROR_EAGAIN)
            rcFirst = rc;
        if (rcSecond == LIBSSH2_ERROR_EAGAIN)
            rcSecond = rc;
    }
    // A call that yields a handle: null with last error EAGAIN asks for a repeat. On
    // failure `error` receives the last libssh2 error.
    template <class H, class F> H* CallSSHHandle(F&& call, int& error) {
        SSHLock lock(*this);
        if (!lock.Held()) {
            error = LIBSSH2_ERROR_SOCKET_DISCONNECT;
            return nullptr;
        }
        H* handle = nullptr;
        auto attempt = [&]() -> int {
            handle = call();
            return handle ? 0 : libssh2_session_last_errno(m_ssh);
        };
        error = RetryLocked(attempt, nullptr, false);
        return handle;
    }
    // An SFTP call: on LIBSSH2_ERROR_SFTP_PROTOCOL `sftpStatus` receives the server's
    // status code (libssh2_sftp_last_error), read under the same lock.
    template <class F>
    int CallSFTP(F&& call, unsigned long& sftpStatus, const wchar_t* waitLog = nullptr) {
        sftpStatus = 0;
        return CallSSH(
            [&]() -> int {
                int rc = call();
                if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && m_sftp.load())
                    sftpStatus = libssh2_sftp_last_error(m_sftp.load());
                return rc;
            },
            waitLog);
    }
    // While one lives, the calls of its thread may still start after Shutdown has
    // begun, until the release time is over: a stopped item removes what it left on
    // the server (an upload's temporary file) while the connection allows. A broken
    // link still refuses them at once. On a worker of this session.
    class TeardownCleanup {
    public:
        TeardownCleanup();
        ~TeardownCleanup();
        TeardownCleanup(const TeardownCleanup&) = delete;
        TeardownCleanup& operator=(const TeardownCleanup&) = delete;

    private:
        bool m_outer;
    };

    // Sends a session event (work event 255, {"errcode","errmsg"}).
    void SendSessionEvent(uint8_t status, uint8_t command, int errCode, const QXString& message);

    void onWorkItemEvent(const QXString& itemID, uint8_t workEvent, bool failed,
                         const char* json) override;

private:
    enum class WaitResult { Ready, TimedOut, Aborted };
    using SSHMutex = QXSFTPTimedLock;

    // The session lock, taken in slices so that a stop, a broken link or a cancelled
    // item is noticed while another thread holds it.
    class SSHLock {
    public:
        explicit SSHLock(QXSFTPSession& s);
        ~SSHLock();
        SSHLock(const SSHLock&) = delete;
        SSHLock& operator=(const SSHLock&) = delete;
        bool Held() const { return m_held; }

    private:
        QXSFTPSession& m_s;
        bool m_held = false;
    };

    template <class F> int RetryLocked(F& call, const wchar_t* waitLog, bool releasing) {
        auto lastProgress = std::chrono::steady_clock::now();
        for (bool repeat = false;; repeat = true) {
            if (!releasing && !MayCall(repeat))
                return LIBSSH2_ERROR_SOCKET_DISCONNECT;
            int rc = call();
            // The call waited for the user (a server's question): not the server's silence.
            if (m_userWaited.exchange(false))
                lastProgress = std::chrono::steady_clock::now();
            if (rc != LIBSSH2_ERROR_EAGAIN) {
                if (rc < 0 && !releasing)
                    CheckLinkAfterFailure(rc);
                return rc;
            }
            if (waitLog)
                QXLogDebug(waitLog, rc);
            auto now = std::chrono::steady_clock::now();
            // Once Shutdown has begun, every wait ends with the release time.
            if (releasing || m_stopping) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                m_releaseDeadline.load() - now)
                                .count();
                if (left <= 0)
                    return LIBSSH2_ERROR_TIMEOUT;
                int waitMs =
                    static_cast<int>(left < qxsftp::kSocketWaitMs ? left : qxsftp::kSocketWaitMs);
                waitSSH2Socket(waitMs, false);
                continue;
            }
            auto silent =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress).count();
            if (silent >= m_stallMs) {
                MarkBroken(QXSFTP_ERR_STALLED);
                return LIBSSH2_ERROR_TIMEOUT;
            }
            WaitResult w = waitSSH2Socket(WaitSliceMs(m_stallMs - static_cast<int>(silent)), true);
            if (w == WaitResult::Aborted)
                return LIBSSH2_ERROR_SOCKET_DISCONNECT;
            if (w == WaitResult::Ready)
                lastProgress = std::chrono::steady_clock::now();
            else
                EndCanceledItemEarly();
        }
    }
    // Whether the last call left a packet sent in part (it waits to send the rest).
    bool SendingPart() const;
    // Whether a call may start (or, `repeat`, go on): not on a broken link; after
    // Shutdown has begun only a call already under way, or a cleanup call within the
    // release time.
    bool MayCall(bool repeat) const;
    // Waits until the socket is ready in the directions libssh2 is blocked on, for at
    // most timeoutMs; with `abortable`, returns at once after a stop or a broken link.
    WaitResult waitSSH2Socket(int timeoutMs, bool abortable);
    // How long one wait may be: shorter on a worker running an item, so that a cancel
    // is noticed.
    static int WaitSliceMs(int leftMs);
    // After a failed call: a dead socket marks the session broken.
    void CheckLinkAfterFailure(int rc);
    // True when the peer has closed the connection or the socket has failed.
    bool SocketClosed() const;

    // A teardown call repeated within the release deadline; past it the socket is shut
    // down, so the call fails at once instead of waiting for a silent server.
    template <class F> int ReleaseCall(F call) {
        int rc = RetryLocked(call, nullptr, true);
        if (rc == LIBSSH2_ERROR_EAGAIN || rc == LIBSSH2_ERROR_TIMEOUT) {
            ShutdownSocket();
            for (int i = 0; i < 3 && (rc = call()) == LIBSSH2_ERROR_EAGAIN; ++i) {
            }
        }
        return rc;
    }
    void ShutdownSocket();
    void Wake();
    void RunConnect(const QXSFTPWorkItem& item);
    void RunLogin(const QXSFTPWorkItem& item);
    // The authentication of RunLogin: the session's method, or on a transfer
    // connection what the session's login used.
    QXSFTPAuth::Result Authenticate(const std::string& user, const std::string& password,
                                    QXSFTPAuthMemory& used);
    void FinishConnectPhase();
    void StartSSH();
    void LinkMain();
    void Deliver(uint8_t status, uint8_t command, uint8_t workEvent, const char* json);
    void SendConnectEvent(uint8_t command, uint8_t status);
    QXString Queue(QXSFTPWorkItem* item);
    // Whether an item runs on the worker kept for quick requests.
    static bool IsQuick(const QXSFTPWorkItem& item);
    // A pool of `workers` running this session's items.
    std::unique_ptr<QXASQMTPool<QXSFTPWorkItem*>> NewPool(int workers);
    // Logged in, not stopping, link good.
    bool CanQueue() const { return HasSFTP() && !m_stopping && !LinkError(); }
    QXString Refuse(uint8_t command, const wchar_t* notInitText = L"SFTP session not init!!");
    // Sends Start, the failure and End for an item that never ran.
    // Sends Start, the failure and End of items ended before a worker took them up
    // (marked m_endingElsewhere under the items lock), then deletes those a worker
    // passed by meanwhile. Not under the items lock.
    void EndUnstarted(const std::vector<QXSFTPWorkItem*>& items, int code, const QXString& message);
    bool HandleItem(QXSFTPWorkItem* item);
    // Runs the item's command on `conn` (this session or a transfer connection).
    static void RunItem(QXSFTPWorkItem& item, QXSFTPSession& conn);

    QXString m_sessionID;
    QXSocket m_socket = kQXInvalidSocket;
    LIBSSH2_SESSION* m_ssh = nullptr;
    std::atomic<LIBSSH2_SFTP*> m_sftp{nullptr};
    int m_handshakeResult = -1;
    IQXSFTPSessionDelegate* m_owner;
    IQXSFTPDelegate* m_receiver;              // under m_receiverLock
    mutable std::shared_mutex m_receiverLock; // shared while calling, unique to detach
    std::atomic<bool> m_connected{false};
    const int m_stallMs;

    // Connect phase: Login waits until a queued connect has finished.
    mutable std::mutex m_connMutex;
    std::condition_variable m_connCond;
    bool m_connecting = false;
    bool m_connectTried = false;
    QXString m_homePath;                // under m_connMutex
    std::vector<uint8_t> m_hostKeyHash; // under m_connMutex
    QXSFTPHostKeyGate m_hostKeyGate;
    QXSFTPAuthOptions m_authOptions; // under m_connMutex: the method of the next login
    QXSFTPAuthAnswers m_authAnswers;
    QXSFTPAuthMemory m_replayAuth;         // a transfer connection's login
    std::atomic<bool> m_userWaited{false}; // a call inside the login waited for an answer
    std::mutex m_loginMutex;
    std::atomic<bool> m_loggedIn{false};

    std::atomic<int> m_linkError{0};
    mutable SSHMutex m_sshLock; // every libssh2 call on this session
    std::string m_authOffer;    // see AuthOffer()
    std::atomic<bool> m_stopping{false};
    qxplat::QXWakeHandle m_wake; // signalled at Shutdown or a broken link: wakes every wait
    // Set when Shutdown begins (or a release without it): the end of the release time.
    std::atomic<std::chrono::steady_clock::time_point> m_releaseDeadline{};
    std::mutex m_itemsMutex;
    std::set<QXSFTPWorkItem*> m_items; // queued or running, not yet deleted
    std::atomic<bool> m_shutDown{false};

    std::mutex m_linkMutex;
    std::condition_variable m_linkCond;
    bool m_linkStop = false;
    std::thread m_linkThread;

    // The extra connections for the long work; null with one transfer connection and
    // on a transfer connection itself.
    std::unique_ptr<QXSFTPTransferLinks> m_links;
    const bool m_isTransferConnection;

    // Last, so that their workers start after everything above exists; null on a
    // transfer connection.
    std::unique_ptr<QXASQMTPool<QXSFTPWorkItem*>> m_quickPool; // connection steps, quick requests
    std::unique_ptr<QXASQMTPool<QXSFTPWorkItem*>> m_pool;      // the long work
};

#pragma once
// QXSFTPSession: one SSH connection with its SFTP channel and its own pool of four
// workers. Connect, Login, the synchronous operations and the queuing operations are
// called on the user-interface thread (under the client's lock); queued work items run
// on the pool's workers and report through onSFTPRecvData on those threads.
//
// libssh2 1.10 allows one call at a time per session, and a call that returned EAGAIN
// must be repeated by the same thread before any other thread calls into the session.
// CallSSH therefore holds the session lock across a call's whole EAGAIN retry loop,
// socket waits included.
//
// Shutdown (from Disconnect or the destructor) clears the running flag of every item,
// makes every socket wait give up at once, joins the pool, then releases the
// connection within a bounded time even when the server has stopped answering.

#include "QXASQMTPool.h"
#include "QXContainers.h"
#include "QXLogMng.h"
#include "QXSFTPConnector.h"
#include "QXSFTPDelegate.h"
#include "QXSFTPTuning.h"
#include "QXSFTPWorkItem.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

class QXSFTPSession : public IQXSFTPWorkItemDelegate {
public:
    QXSFTPSession(const QXString& sessionID, IQXSFTPSessionDelegate* owner,
                  IQXSFTPDelegate* receiver);
    ~QXSFTPSession() override;
    QXSFTPSession(const QXSFTPSession&) = delete;
    QXSFTPSession& operator=(const QXSFTPSession&) = delete;

    // Resolves, connects and runs the SSH handshake. True when the TCP connection was
    // made (whatever the handshake's outcome, which goes out as event 0/x).
    bool Connect(const QXString& host, int port);
    // Password authentication and SFTP start; outcome only by event (command 1).
    void Login(const QXString& userID, const QXString& password);
    // Stops the items, joins the pool and releases the connection. Idempotent.
    void Shutdown();
    // Releases SFTP channel, SSH session and socket; safe to call more than once.
    void doReleaseCon();

    // Queued operations: the item ID, or "" when nothing was queued (no SFTP channel:
    // a session event with error code -1 has been sent).
    QXString ReadDir(const QXString& path, bool recursive, bool showHidden);
    QXString Upload(const QXString& localPath, const QXString& remotePath);
    QXString Download(const QXString& localPath, const QXString& remotePath);
    QXString DeleteDir(const QXString& path);
    QXString RemoteCopy(const QXString& sourcePath, const QXString& targetPath);

    // Stops one queued or running item: it ends with the cancel failure and its End
    // event. False when no such item is queued or running. Any thread.
    bool Cancel(const QXString& itemID);

    // Synchronous operations (see QXSFTPDirOps).
    bool PathExists(const QXString& path);
    bool Rename(const QXString& oldPath, const QXString& newPath);
    bool DeleteFile(const QXString& path);
    bool MakeDir(const QXString& path);
    bool MakeDirs(const QXString& path);

    const QXString& GetSessionID() const { return m_sessionID; }
    bool IsConnected() const { return m_connected.load(); }
    bool HasSFTP() const { return m_sftp.load() != nullptr; }
    // SHA-1 of the server's host key (20 bytes), empty when not connected.
    std::vector<uint8_t> GetHostKeyHash() const;

    // For the operation classes, on any thread.
    LIBSSH2_SESSION* SSH() const { return m_ssh; }
    LIBSSH2_SFTP* SFTP() const { return m_sftp.load(); }
    // Runs a libssh2 call (returning a result or LIBSSH2_ERROR_EAGAIN) under the
    // session lock, waiting for the socket and repeating it while it asks to. Gives up
    // with LIBSSH2_ERROR_SOCKET_DISCONNECT once the session is shutting down and with
    // LIBSSH2_ERROR_TIMEOUT when the server stops answering. `waitLog` is a debug
    // format with one %d (the EAGAIN code), written before each wait.
    template <class F> int CallSSH(F&& call, const wchar_t* waitLog = nullptr) {
        CQXAutoCriticalLock lock(&m_sshLock);
        return RetryLocked(call, waitLog, false);
    }
    // A call that yields a handle: null with last error EAGAIN asks for a repeat. On
    // failure `error` receives the last libssh2 error.
    template <class H, class F> H* CallSSHHandle(F&& call, int& error) {
        CQXAutoCriticalLock lock(&m_sshLock);
        H* handle = nullptr;
        auto attempt = [&]() -> int {
            handle = call();
            return handle ? 0 : libssh2_session_last_errno(m_ssh);
        };
        error = RetryLocked(attempt, nullptr, false);
        return handle;
    }
    // Sends a session event (work event 255, {"errcode","errmsg"}).
    void SendSessionEvent(uint8_t status, uint8_t command, int errCode, const QXString& message);

    void onWorkItemEvent(const QXString& itemID, uint8_t workEvent, bool failed,
                         const char* json) override;

private:
    enum class WaitResult { Ready, TimedOut, Aborted };

    template <class F> int RetryLocked(F& call, const wchar_t* waitLog, bool releasing) {
        int stalledMs = 0;
        for (;;) {
            int rc = call();
            if (rc != LIBSSH2_ERROR_EAGAIN)
                return rc;
            if (waitLog)
                QXLogDebug(waitLog, rc);
            int waitMs = qxsftp::kSocketWaitMs;
            if (releasing) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                m_releaseDeadline - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0)
                    return LIBSSH2_ERROR_TIMEOUT;
                waitMs = static_cast<int>(left < waitMs ? left : waitMs);
            }
            WaitResult w = waitSSH2Socket(waitMs, !releasing);
            if (w == WaitResult::Aborted)
                return LIBSSH2_ERROR_SOCKET_DISCONNECT;
            if (w == WaitResult::TimedOut) {
                stalledMs += waitMs;
                if (stalledMs >= qxsftp::kStallTimeoutMs)
                    return LIBSSH2_ERROR_TIMEOUT;
            } else {
                stalledMs = 0;
            }
        }
    }
    // Waits until the socket is ready in the directions libssh2 is blocked on, for at
    // most timeoutMs; with `abortable`, returns at once after Shutdown began.
    WaitResult waitSSH2Socket(int timeoutMs, bool abortable);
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
    void StartSSH();
    void SendConnectEvent(uint8_t command, uint8_t status);
    QXString Queue(QXSFTPWorkItem* item);
    QXString Refuse(uint8_t command);
    bool HandleItem(QXSFTPWorkItem* item);
    void RunItem(QXSFTPWorkItem& item);

    QXString m_sessionID;
    QXSocket m_socket = kQXInvalidSocket;
    LIBSSH2_SESSION* m_ssh = nullptr;
    std::atomic<LIBSSH2_SFTP*> m_sftp{nullptr};
    int m_handshakeResult = -1;
    std::vector<uint8_t> m_hostKeyHash;
    IQXSFTPSessionDelegate* m_owner;
    IQXSFTPDelegate* m_receiver;
    std::atomic<bool> m_connected{false};

    qxplat::CriticalSection m_sshLock; // every libssh2 call on this session
    std::atomic<bool> m_stopping{false};
    int m_wakePipe[2] = {-1, -1}; // written once at Shutdown: wakes every socket wait
    std::chrono::steady_clock::time_point m_releaseDeadline;
    std::mutex m_itemsMutex;
    std::set<QXSFTPWorkItem*> m_items; // queued or running, not yet deleted
    std::atomic<bool> m_shutDown{false};

    // Last, so that its workers start after everything above exists.
    QXASQMTPool<QXSFTPWorkItem*> m_pool;
};

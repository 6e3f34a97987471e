/*
 * Keeps one process-wide table of SFTP sessions keyed by session ID and routes each call from the
 * window to the matching session while holding m_lock. Connect registers a new session, replacing
 * an existing one only when it is spent; Disconnect and Shutdown take sessions out of the table
 * and hand them to Retire. Retire tears each session down on a detached thread and counts the
 * pending teardowns in m_teardowns under m_teardownMutex. Shutdown waits a bounded time for that
 * count to reach zero, and the destructor calls libssh2_exit only when it has. The env.ini
 * settings for stall limit, transfer connections and keeping times are read again on each Connect.
 */
#include "QXSFTPClient.h"

#include "QXINIFile.h"
#include "QXLogMng.h"
#include "QXSFTPSession.h"
#include "QXSFTPTransfer.h"
#include "QXSFTPTuning.h"
#include "QXWinUtilFunc.h"

#include <libssh2.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// The instance is built once, thread-safely, by the static initializer and is never deleted here;
// registering the atexit handler inside that initializer makes sure it is registered exactly once.
QXSFTPClient* QXSFTPClient::GetInstance() {
    static QXSFTPClient* instance = [] {
        auto* client = new QXSFTPClient();
        // Connections still being released get a bounded chance to finish before the
        // process goes away under them.
        std::atexit([] { GetInstance()->Shutdown(qxsftp::kExitWaitMs); });
        return client;
    }();
    return instance;
}

QXSFTPClient::QXSFTPClient() {
    // LIBSSH2_INIT_NO_CRYPTO tells libssh2 not to initialize its crypto backend.
    libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
}

QXSFTPClient::~QXSFTPClient() {
    Shutdown(qxsftp::kExitWaitMs);
    // If teardown threads are still running after the bounded wait, libssh2_exit is skipped,
    // because those threads may still be calling into libssh2.
    std::lock_guard<std::mutex> lock(m_teardownMutex);
    if (m_teardowns == 0)
        libssh2_exit();
}

// Callers must hold m_lock; an unknown ID leaves session at nullptr.
QXSFTPSession* QXSFTPClient::Find(const QXString& sessionID) const {
    QXSFTPSession* session = nullptr;
    m_sessions.Lookup(sessionID, session);
    return session;
}

void QXSFTPClient::onSFTPSessionEvent(QXString sessionID, uint8_t code1, uint8_t code2,
                                      const char* json) {
    // Only logs the event; a null json is printed as empty.
    QXLogDebug(L"SFTPSession Event[%s, %c, %c, JsonParam=^%s^]", sessionID, code1, code2,
               json ? json : "");
}

// STALLTIMEOUT is in seconds, so 30 gives 30000 ms; a missing, zero or negative value falls back
// to the default.
int QXSFTPClient::StallLimitMs() {
    int seconds = CEnvMng::GetInstance()->GetInt(CEnvMng::ENV_INI, L"SFTP", L"STALLTIMEOUT");
    return seconds > 0 ? seconds * 1000 : qxsftp::kStallTimeoutMs;
}

// A value of 0 or less gives the default, and values above the maximum are clamped: a value of 100
// gives kMaxTransferConnections.
int QXSFTPClient::TransferConnections() {
    int n = CEnvMng::GetInstance()->GetInt(CEnvMng::ENV_INI, L"SFTP", L"TRANSFERCONNECTIONS");
    if (n <= 0)
        return qxsftp::kTransferConnections;
    return n < qxsftp::kMaxTransferConnections ? n : qxsftp::kMaxTransferConnections;
}

// Detaches the session first, then counts it before the thread starts, so a concurrent Shutdown
// can never see zero while a teardown is still pending.
void QXSFTPClient::Retire(QXSFTPSession* session) {
    session->Detach();
    {
        std::lock_guard<std::mutex> lock(m_teardownMutex);
        ++m_teardowns;
    }
    // The teardown shuts the session down, deletes it, then decrements the count and wakes any
    // Shutdown that is waiting.
    auto teardown = [this, session] {
        session->Shutdown();
        delete session;
        std::lock_guard<std::mutex> lock(m_teardownMutex);
        --m_teardowns;
        m_teardownCond.notify_all();
    };
    try {
        std::thread(teardown).detach();
    } catch (...) {
        // Runs synchronously on the caller, which blocks it until the session is gone.
        teardown(); // no thread to spare: tear it down here
    }
}

bool QXSFTPClient::Connect(const QXString& sessionID, const QXString& host, int port,
                           IQXSFTPDelegate* delegate) {
    // Returns false for an empty host, or for an ID whose session is still live.
    if (host.IsEmpty())
        return false;
    // Transfers keep the source's times unless env.ini says KEEPTIMES=0.
    QXString keep = CEnvMng::GetInstance()->GetValue(CEnvMng::ENV_INI, L"TRANSFER", L"KEEPTIMES");
    // Only the exact value "0" turns this off; a missing value keeps times. The setting is global
    // to every session.
    QXSFTPTransfer::SetKeepTimes(keep != L"0");
    int stallMs = StallLimitMs();
    int transferConnections = TransferConnections();
    QXSFTPSession* spent = nullptr;
    {
        CQXAutoCriticalLock lock(&m_lock);
        if (QXSFTPSession* existing = Find(sessionID)) {
            if (!existing->IsSpent())
                return false;
            spent = existing;
            m_sessions.RemoveKey(sessionID);
        }
        auto* session = new QXSFTPSession(sessionID, this, delegate, stallMs, transferConnections);
        m_sessions.SetAt(sessionID, session);
        // Returns true once the session is registered and told to connect; the outcome of the
        // connection itself is not reported by this return value.
        session->Connect(host, port);
    }
    // Retires the old session after m_lock is released, since Retire may tear it down on this very
    // thread.
    if (spent)
        Retire(spent);
    return true;
}

void QXSFTPClient::Disconnect(const QXString& sessionID) {
    QXSFTPSession* session = nullptr;
    {
        CQXAutoCriticalLock lock(&m_lock);
        session = Find(sessionID);
        if (!session)
            return;
        m_sessions.RemoveKey(sessionID);
    }
    Retire(session);
}

// Empties the table under the lock, retires each session outside it, then waits up to timeoutMs
// for every teardown, including those started earlier by Disconnect. It returns at the timeout
// even if some teardowns are still running.
void QXSFTPClient::Shutdown(int timeoutMs) {
    std::vector<QXSFTPSession*> sessions;
    {
        CQXAutoCriticalLock lock(&m_lock);
        for (auto& entry : m_sessions)
            sessions.push_back(entry.second);
        m_sessions.RemoveAll();
    }
    for (QXSFTPSession* session : sessions)
        Retire(session);
    std::unique_lock<std::mutex> lock(m_teardownMutex);
    m_teardownCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_teardowns == 0; });
}

void QXSFTPClient::Login(const QXString& sessionID, const QXString& userID,
                         const QXString& password) {
    // Default options mean the Password method with no key file.
    Login(sessionID, userID, password, QXSFTPAuthOptions());
}

void QXSFTPClient::Login(const QXString& sessionID, const QXString& userID,
                         const QXString& password, const QXSFTPAuthOptions& options) {
    CQXAutoCriticalLock lock(&m_lock);
    if (QXSFTPSession* session = Find(sessionID))
        session->Login(userID, password, options);
}

// Like every forwarding method below, holds m_lock for the whole call so the session cannot be
// removed and retired midway; an unknown ID yields an empty string.
QXString QXSFTPClient::ReadDir(const QXString& sessionID, const QXString& path, bool recursive,
                               bool showHidden) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->ReadDir(path, recursive, showHidden) : QXString(L"");
}

QXString QXSFTPClient::Upload(const QXString& sessionID, const QXString& localPath,
                              const QXString& remotePath) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->Upload(localPath, remotePath) : QXString(L"");
}

QXString QXSFTPClient::Download(const QXString& sessionID, const QXString& localPath,
                                const QXString& remotePath) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->Download(localPath, remotePath) : QXString(L"");
}

QXString QXSFTPClient::DeleteDir(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->DeleteDir(path) : QXString(L"");
}

QXString QXSFTPClient::RemoteCopy(const QXString& sessionID, const QXString& sourcePath,
                                  const QXString& targetPath) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->RemoteCopy(sourcePath, targetPath) : QXString(L"");
}

// False both for an unknown session and when the session itself refuses the cancel.
bool QXSFTPClient::Cancel(const QXString& sessionID, const QXString& itemID) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session && session->Cancel(itemID);
}

QXString QXSFTPClient::PathExists(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->PathExists(path) : QXString(L"");
}

QXString QXSFTPClient::Rename(const QXString& sessionID, const QXString& oldPath,
                              const QXString& newPath) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->Rename(oldPath, newPath) : QXString(L"");
}

QXString QXSFTPClient::DeleteFile(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->DeleteFile(path) : QXString(L"");
}

QXString QXSFTPClient::MakeDir(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->MakeDir(path) : QXString(L"");
}

QXString QXSFTPClient::MakeDirs(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->MakeDirs(path) : QXString(L"");
}

bool QXSFTPClient::AnswerHostKey(const QXString& sessionID, QXSFTPHostKeyAnswer answer) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    if (!session)
        return false;
    session->AnswerHostKey(answer);
    return true;
}

bool QXSFTPClient::AnswerAuth(const QXString& sessionID, bool ok,
                              const std::vector<QXString>& answers) {
    // Answers are converted to UTF-8 before the lock is taken, which keeps the locked section
    // short.
    std::vector<std::string> texts;
    for (const QXString& a : answers)
        texts.push_back(a.ToStdUTF8());
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    if (!session)
        return false;
    session->AnswerAuth(ok, texts);
    return true;
}

// Needs no session and no m_lock; it works only from host and port.
bool QXSFTPClient::ForgetHostKey(const QXString& host, int port) {
    return QXSFTPHostKeyGate::Forget(host, port);
}

// An empty hash also returns false, so callers cannot tell it apart from an unknown session.
bool QXSFTPClient::GetHostKeyHash(const QXString& sessionID, std::vector<uint8_t>& hash) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    if (!session)
        return false;
    hash = session->GetHostKeyHash();
    return !hash.empty();
}

QXString QXSFTPClient::GetHomePath(const QXString& sessionID) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->GetHomePath() : QXString(L"");
}

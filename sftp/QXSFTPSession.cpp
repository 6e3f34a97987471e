#include "QXSFTPSession.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXSFTPDirOps.h"
#include "QXSFTPJson.h"
#include "QXSFTPLog.h"
#include "QXSFTPTransfer.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHostKeyHashSHA1Length = 20;
constexpr int kDisconnectByApplication = SSH_DISCONNECT_BY_APPLICATION;

template <class... A> void LogSFTPFile(const wchar_t* fmt, const A&... args) {
    CQXLogMng* log = CQXLogMng::GetInstance();
    if (log->IsEnabled())
        log->LogToFile(CQXDirMng::GetInstance()->GetLogFilePath(L"qxsftp_"), fmt, args...);
}

} // namespace

QXSFTPSession::QXSFTPSession(const QXString& sessionID, IQXSFTPSessionDelegate* owner,
                             IQXSFTPDelegate* receiver)
    : m_sessionID(sessionID), m_owner(owner), m_receiver(receiver),
      m_pool([this](QXSFTPWorkItem* item) { return HandleItem(item); }) {
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
}

QXSFTPSession::~QXSFTPSession() {
    Shutdown();
    for (int fd : m_wakePipe)
        if (fd >= 0)
            close(fd);
}

std::vector<uint8_t> QXSFTPSession::GetHostKeyHash() const {
    CQXAutoCriticalLock lock(const_cast<qxplat::CriticalSection*>(&m_sshLock));
    return m_hostKeyHash;
}

void QXSFTPSession::SendConnectEvent(uint8_t command, uint8_t status) {
    if (m_receiver)
        m_receiver->onSFTPRecvData(status, command, QXSFTP_EVT_NONE, "", 0, 0);
}

void QXSFTPSession::SendSessionEvent(uint8_t status, uint8_t command, int errCode,
                                     const QXString& message) {
    std::string json = qxsftp::SessionEventJson(errCode, message);
    if (m_receiver)
        m_receiver->onSFTPRecvData(status, command, QXSFTP_EVT_NONE, json.c_str(), 0, 0);
}

bool QXSFTPSession::Connect(const QXString& host, int port) {
    // Only resolved addresses are tried: an unresolvable name connects to nothing
    // (never to 0.0.0.0, which is this machine).
    std::vector<QXSocketAddress> addresses = QXSFTPConnector::Resolve(host, port);
    m_socket = QXSFTPConnector::ConnectFirst(addresses, qxsftp::kConnectTimeoutMs);
    if (m_socket == kQXInvalidSocket) {
        SendConnectEvent(QXSFTP_CMD_CONNECT, QXSFTP_CONNECT_SOCKET_FAILED);
        return false;
    }
    StartSSH();
    return true;
}

void QXSFTPSession::StartSSH() {
    QXLogDebug(L"Connect Success\n");
    {
        CQXAutoCriticalLock lock(&m_sshLock);
        m_ssh = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    }
    if (!m_ssh) {
        QXLogDebug(L"SSH2 Session Create Failed!!");
        LogSFTPFile(L"%s <%s> SSH2 Session Create Failed!!", kQXSFTPLogTag, m_sessionID);
        SendConnectEvent(QXSFTP_CMD_CONNECT, QXSFTP_CONNECT_SESSION_FAILED);
        doReleaseCon();
        return;
    }
    QXString fingerprint;
    {
        CQXAutoCriticalLock lock(&m_sshLock);
        libssh2_session_set_blocking(m_ssh, 0);
        m_handshakeResult = CallSSH([&] { return libssh2_session_handshake(m_ssh, m_socket); });
        if (m_handshakeResult == 0) {
            const char* hash = libssh2_hostkey_hash(m_ssh, LIBSSH2_HOSTKEY_HASH_SHA1);
            if (hash) {
                m_hostKeyHash.assign(reinterpret_cast<const uint8_t*>(hash),
                                     reinterpret_cast<const uint8_t*>(hash) +
                                         kHostKeyHashSHA1Length);
                for (uint8_t b : m_hostKeyHash)
                    fingerprint += QXFormat(L"%02X ", b);
            }
        }
    }
    if (m_handshakeResult != 0) {
        QXLogDebug(L"Failure establishing SSH session: %d\n", m_handshakeResult);
        LogSFTPFile(L"%s <%s> Failure establishing SSH session=%d", kQXSFTPLogTag, m_sessionID,
                    m_handshakeResult);
        SendConnectEvent(QXSFTP_CMD_CONNECT, QXSFTP_CONNECT_HANDSHAKE_FAILED);
        doReleaseCon();
        return;
    }
    // Every host key is accepted for now; the hash stays available for a later check.
    QXLogDebug(L"Fingerprint: %s\n", fingerprint);
    LogSFTPFile(L"%s <%s> SSH2 Session Fingerprint: %s", kQXSFTPLogTag, m_sessionID, fingerprint);
    m_connected = true;
    SendConnectEvent(QXSFTP_CMD_CONNECT, QXSFTP_CONNECT_OK);
}

void QXSFTPSession::Login(const QXString& userID, const QXString& password) {
    if (!m_connected) {
        SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_NOT_CONNECTED);
        return;
    }
    if (HasSFTP()) {
        // Already logged in: a second SFTP channel would replace the one in use.
        SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_OK);
        return;
    }
    std::string user = userID.ToStdUTF8();
    std::string pass = password.ToStdUTF8();
    // After an SFTP start that failed, the connection is still authenticated:
    // asking again for the password would get no answer from the server.
    bool authenticated = CallSSH([&] { return libssh2_userauth_authenticated(m_ssh); }) == 1;
    int rc = authenticated ? 0 : CallSSH([&] {
        return libssh2_userauth_password_ex(m_ssh, user.data(), static_cast<unsigned>(user.size()),
                                            pass.data(), static_cast<unsigned>(pass.size()),
                                            nullptr);
    });
    if (rc != 0) {
        QXLogDebug(L"Authentication by password failed!!");
        LogSFTPFile(L"%s <%s> SSH2 Authentication by password failed!!", kQXSFTPLogTag,
                    m_sessionID);
        SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_AUTH_FAILED);
        return;
    }
    QXLogDebug(L"Authentication by password success!!");
    LogSFTPFile(L"%s <%s> SSH2 Authentication by password success!!", kQXSFTPLogTag, m_sessionID);
    int error = 0;
    LIBSSH2_SFTP* sftp =
        CallSSHHandle<LIBSSH2_SFTP>([&] { return libssh2_sftp_init(m_ssh); }, error);
    if (!sftp) {
        QXLogDebug(L"Unable to init SFTP session");
        LogSFTPFile(L"%s <%s> Unable to init SFTP session", kQXSFTPLogTag, m_sessionID);
        SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_SFTP_FAILED);
        return;
    }
    m_sftp = sftp;
    SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_OK);
}

QXSFTPSession::WaitResult QXSFTPSession::waitSSH2Socket(int timeoutMs, bool abortable) {
    if (abortable && m_stopping)
        return WaitResult::Aborted;
    int dirs = m_ssh ? libssh2_session_block_directions(m_ssh) : 0;
    short events = 0;
    if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND)
        events |= POLLIN;
    if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        events |= POLLOUT;
    if (!events)
        events = POLLIN;
    pollfd fds[2] = {{m_socket, events, 0}, {m_wakePipe[0], POLLIN, 0}};
    nfds_t count = (abortable && m_wakePipe[0] >= 0) ? 2 : 1;
    int rc;
    do {
        rc = poll(fds, count, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (abortable && m_stopping)
        return WaitResult::Aborted;
    return rc == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

void QXSFTPSession::ShutdownSocket() {
    if (m_socket != kQXInvalidSocket)
        shutdown(m_socket, SHUT_RDWR);
}

void QXSFTPSession::doReleaseCon() {
    QXLogDebug(L"doReleaseCon[%s]", m_sessionID);
    CQXAutoCriticalLock lock(&m_sshLock);
    m_connected = false;
    m_hostKeyHash.clear();
    m_releaseDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(qxsftp::kReleaseTimeoutMs);
    if (LIBSSH2_SFTP* sftp = m_sftp.exchange(nullptr))
        ReleaseCall([&] { return libssh2_sftp_shutdown(sftp); });
    if (m_ssh) {
        ReleaseCall([&] {
            return libssh2_session_disconnect_ex(m_ssh, kDisconnectByApplication, "Normal Shutdown",
                                                 "");
        });
        ReleaseCall([&] { return libssh2_session_free(m_ssh); });
        m_ssh = nullptr;
    }
    if (m_socket != kQXInvalidSocket) {
        QXSFTPConnector::CloseSocket(m_socket);
        m_socket = kQXInvalidSocket;
    }
}

void QXSFTPSession::Shutdown() {
    if (m_shutDown.exchange(true))
        return;
    m_stopping = true;
    {
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        for (QXSFTPWorkItem* item : m_items)
            item->m_running = false;
    }
    if (m_wakePipe[1] >= 0) {
        char b = 1;
        ssize_t ignored = write(m_wakePipe[1], &b, 1);
        (void)ignored;
    }
    m_pool.Shutdown();
    // Items that never started were dropped by the pool; they are ours to delete.
    {
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        for (QXSFTPWorkItem* item : m_items)
            delete item;
        m_items.clear();
    }
    doReleaseCon();
}

bool QXSFTPSession::Cancel(const QXString& itemID) {
    std::lock_guard<std::mutex> lock(m_itemsMutex);
    for (QXSFTPWorkItem* item : m_items) {
        if (item->m_itemID == itemID) {
            item->m_canceled = true;
            item->m_running = false;
            return true;
        }
    }
    return false;
}

QXString QXSFTPSession::Refuse(uint8_t command) {
    SendSessionEvent(QXSFTP_STATUS_FAILED, command, -1, L"SFTP session not init!!");
    return QXString(L"");
}

QXString QXSFTPSession::Queue(QXSFTPWorkItem* item) {
    QXString id = item->m_itemID;
    {
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        m_items.insert(item);
    }
    m_pool.Push(item);
    return id;
}

QXString QXSFTPSession::ReadDir(const QXString& path, bool recursive, bool showHidden) {
    if (!HasSFTP() || m_stopping)
        return Refuse(QXSFTP_CMD_READDIR);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_READDIR, this);
    item->m_path2 = path;
    item->m_recursive = recursive;
    item->m_showHidden = showHidden;
    return Queue(item);
}

QXString QXSFTPSession::Upload(const QXString& localPath, const QXString& remotePath) {
    if (!HasSFTP() || m_stopping)
        return Refuse(QXSFTP_CMD_UPLOAD);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_UPLOAD, this);
    item->m_path1 = localPath;
    item->m_path2 = remotePath;
    return Queue(item);
}

QXString QXSFTPSession::Download(const QXString& localPath, const QXString& remotePath) {
    if (!HasSFTP() || m_stopping)
        return Refuse(QXSFTP_CMD_DOWNLOAD);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_DOWNLOAD, this);
    item->m_path1 = localPath;
    item->m_path2 = remotePath;
    return Queue(item);
}

QXString QXSFTPSession::DeleteDir(const QXString& path) {
    if (!HasSFTP() || m_stopping)
        return Refuse(QXSFTP_CMD_DELETEDIR);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_DELETEDIR, this);
    item->m_path2 = path;
    item->m_recursive = true;
    return Queue(item);
}

QXString QXSFTPSession::RemoteCopy(const QXString& sourcePath, const QXString& targetPath) {
    if (!HasSFTP() || m_stopping)
        return Refuse(QXSFTP_CMD_REMOTECOPY);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_REMOTECOPY, this);
    item->m_path2 = sourcePath;
    item->m_path3 = targetPath;
    return Queue(item);
}

bool QXSFTPSession::PathExists(const QXString& path) {
    return QXSFTPDirOps(*this).PathExists(path);
}
bool QXSFTPSession::Rename(const QXString& oldPath, const QXString& newPath) {
    return QXSFTPDirOps(*this).Rename(oldPath, newPath);
}
bool QXSFTPSession::DeleteFile(const QXString& path) {
    return QXSFTPDirOps(*this).DeleteFile(path);
}
bool QXSFTPSession::MakeDir(const QXString& path) {
    return QXSFTPDirOps(*this).MakeDir(path);
}
bool QXSFTPSession::MakeDirs(const QXString& path) {
    return QXSFTPDirOps(*this).MakeDirs(path);
}

void QXSFTPSession::RunItem(QXSFTPWorkItem& item) {
    switch (item.m_command) {
    case QXSFTP_CMD_READDIR:
        QXSFTPDirOps(*this).RunListing(item);
        break;
    case QXSFTP_CMD_UPLOAD:
        QXSFTPTransfer(*this, item).Upload();
        break;
    case QXSFTP_CMD_DOWNLOAD:
        QXSFTPTransfer(*this, item).Download();
        break;
    case QXSFTP_CMD_REMOTECOPY:
        QXSFTPTransfer(*this, item).RemoteCopy();
        break;
    case QXSFTP_CMD_DELETEDIR:
        QXSFTPDirOps(*this).RunDeleteDir(item);
        break;
    default:
        break;
    }
}

bool QXSFTPSession::HandleItem(QXSFTPWorkItem* item) {
    item->SendEvent(QXSFTP_EVT_START, QXSFTP_STATUS_SUCCESS, 0, L"");
    {
        // Under the items lock, so a Cancel that comes now is not overwritten.
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        item->m_running = !m_stopping && !item->m_canceled;
    }
    // An item stopped before it started touches nothing on the server (an upload's
    // open would already truncate the remote file).
    if (!item->m_running)
        item->SendCanceled();
    else
        RunItem(*item);
    item->m_running = false;
    {
        // Out of the list before its End goes out: once a caller has seen the End,
        // the item is unknown to Cancel.
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        m_items.erase(item);
    }
    item->SendEvent(QXSFTP_EVT_END, item->m_success ? QXSFTP_STATUS_SUCCESS : QXSFTP_STATUS_FAILED,
                    0, L"");
    delete item;
    return true;
}

void QXSFTPSession::onWorkItemEvent(const QXString& itemID, uint8_t workEvent, bool failed,
                                    const char* json) {
    static const wchar_t* const kNames[] = {L"Start", L"Process", L"End"};
    QXLogDebug(L"WorkItem[%s](%s,%s)", itemID, workEvent < 3 ? kNames[workEvent] : L"?",
               failed ? L"Failed" : L"Success");
    int status = 0;
    int command = 0;
    if (!m_receiver || !qxsftp::ParseEventCodes(json, status, command))
        return;
    m_receiver->onSFTPRecvData(static_cast<uint8_t>(status), static_cast<uint8_t>(command),
                               workEvent, json, 0, 0);
}

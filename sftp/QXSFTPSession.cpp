#include "QXSFTPSession.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXSFTPDirOps.h"
#include "QXSFTPJson.h"
#include "QXSFTPLog.h"
#include "QXSFTPPathOps.h"
#include "QXSFTPTransfer.h"
#include "QXSFTPTransferLinks.h"

#include <algorithm>

namespace {

constexpr int kHostKeyHashSHA1Length = 20;
constexpr int kDisconnectByApplication = SSH_DISCONNECT_BY_APPLICATION;
constexpr size_t kRealPathSize = 4096;

// The item the current worker thread runs; cancel checks inside waits look at it.
thread_local QXSFTPWorkItem* tl_item = nullptr;
// Set while the current thread holds a TeardownCleanup.
thread_local bool tl_cleanup = false;
// The current worker runs a quick request: it goes first for the session lock.
thread_local bool tl_urgent = false;
// The session whose item list holds tl_item (the item may run on a transfer
// connection of that session).
thread_local QXSFTPSession* tl_owner = nullptr;

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsConnectionStep(int command) {
    return command == QXSFTP_CMD_CONNECT || command == QXSFTP_CMD_LOGIN;
}

// libssh2 results that mean the transport itself is gone.
bool IsLinkFailure(int rc) {
    switch (rc) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
    case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
        return true;
    default:
        return false;
    }
}

template <class... A> void LogSFTPFile(const wchar_t* fmt, const A&... args) {
    CQXLogMng* log = CQXLogMng::GetInstance();
    if (log->IsEnabled())
        log->LogToFile(CQXDirMng::GetInstance()->GetLogFilePath(L"qxsftp_"), fmt, args...);
}

} // namespace

QXSFTPSession::QXSFTPSession(const QXString& sessionID, IQXSFTPSessionDelegate* owner,
                             IQXSFTPDelegate* receiver, int stallMs, int transferConnections)
    : m_sessionID(sessionID), m_owner(owner), m_receiver(receiver),
      m_stallMs(stallMs > 0 ? stallMs : qxsftp::kStallTimeoutMs),
      m_links(transferConnections > 1
                  ? std::make_unique<QXSFTPTransferLinks>(*this, transferConnections, m_stallMs)
                  : nullptr),
      m_isTransferConnection(transferConnections <= 0),
      m_quickPool(m_isTransferConnection ? nullptr : NewPool(qxsftp::kQuickWorkers)),
      // One worker per transfer connection; on one connection, the usual four.
      m_pool(m_isTransferConnection
                 ? nullptr
                 : NewPool(m_links ? transferConnections : qxsftp::kWorkWorkers)) {
    try {
        m_linkThread = std::thread(&QXSFTPSession::LinkMain, this);
    } catch (...) {
        // Without it idle links are only checked by the next call.
    }
}

std::unique_ptr<QXASQMTPool<QXSFTPWorkItem*>> QXSFTPSession::NewPool(int workers) {
    return std::make_unique<QXASQMTPool<QXSFTPWorkItem*>>(
        [this](QXSFTPWorkItem* item) { return HandleItem(item); }, workers);
}

QXSFTPSession::~QXSFTPSession() {
    Shutdown();
}

// ---- the session lock ----

QXSFTPSession::SSHLock::SSHLock(QXSFTPSession& s) : m_s(s) {
    for (;;) {
        if (m_s.m_sshLock.try_lock_for(std::chrono::milliseconds(qxsftp::kWaitSliceMs),
                                       tl_urgent)) {
            m_held = true;
            return;
        }
        if (!m_s.MayCall(false))
            return;
        m_s.EndCanceledItemEarly();
    }
}

QXSFTPSession::SSHLock::~SSHLock() {
    if (m_held)
        m_s.m_sshLock.unlock();
}

QXSFTPSession::TeardownCleanup::TeardownCleanup() : m_outer(!tl_cleanup) {
    tl_cleanup = true;
}

QXSFTPSession::TeardownCleanup::~TeardownCleanup() {
    if (m_outer)
        tl_cleanup = false;
}

bool QXSFTPSession::MayCall(bool repeat) const {
    if (LinkError())
        return false;
    if (!m_stopping)
        return true;
    // A call libssh2 is in the middle of is finished: a packet it has sent in part
    // would stand in the way of every later call, the release's included.
    return repeat || (tl_cleanup && std::chrono::steady_clock::now() < m_releaseDeadline.load());
}

bool QXSFTPSession::SendingPart() const {
    return (libssh2_session_block_directions(m_ssh) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
}

int QXSFTPSession::WaitSliceMs(int leftMs) {
    int ms = std::min(leftMs, qxsftp::kSocketWaitMs);
    if (tl_item)
        ms = std::min(ms, qxsftp::kWaitSliceMs);
    return std::max(ms, 1);
}

void QXSFTPSession::EndCanceledItemEarly() {
    QXSFTPWorkItem* item = tl_item;
    if (!item || !item->m_canceled || item->EndSent() ||
        SteadyNowMs() - item->m_cancelTimeMs.load() < qxsftp::kCancelGraceMs)
        return;
    {
        // The item's state belongs to the session that queued it, also when it runs
        // on a transfer connection.
        QXSFTPSession* owner = tl_owner ? tl_owner : this;
        std::lock_guard<std::mutex> lock(owner->m_itemsMutex);
        item->m_state = QXSFTPWorkItem::State::Ended;
    }
    QXLogDebug(L"WorkItem[%s] ends before its blocked call", item->m_itemID);
    item->SendCanceled();
    item->SendEnd();
}

// ---- events ----

void QXSFTPSession::Deliver(uint8_t status, uint8_t command, uint8_t workEvent, const char* json) {
    std::shared_lock<std::shared_mutex> lock(m_receiverLock);
    if (m_receiver)
        m_receiver->onSFTPRecvData(status, command, workEvent, json, 0, 0);
}

void QXSFTPSession::Detach() {
    std::unique_lock<std::shared_mutex> lock(m_receiverLock);
    m_receiver = nullptr;
}

void QXSFTPSession::SendConnectEvent(uint8_t command, uint8_t status) {
    Deliver(status, command, QXSFTP_EVT_NONE, "");
}

void QXSFTPSession::SendSessionEvent(uint8_t status, uint8_t command, int errCode,
                                     const QXString& message) {
    std::string json = qxsftp::SessionEventJson(errCode, message);
    Deliver(status, command, QXSFTP_EVT_NONE, json.c_str());
}

void QXSFTPSession::onWorkItemEvent(const QXString& itemID, uint8_t workEvent, bool failed,
                                    const char* json) {
    static const wchar_t* const kNames[] = {L"Start", L"Process", L"End"};
    QXLogDebug(L"WorkItem[%s](%s,%s)", itemID, workEvent < 3 ? kNames[workEvent] : L"?",
               failed ? L"Failed" : L"Success");
    int status = 0;
    int command = 0;
    if (!json || !qxsftp::ParseEventCodes(json, status, command))
        return;
    Deliver(static_cast<uint8_t>(status), static_cast<uint8_t>(command), workEvent, json);
}

// ---- the link ----

QXString QXSFTPSession::LinkErrorText() const {
    switch (LinkError()) {
    case QXSFTP_ERR_STALLED:
        return QXFormat(L"No answer from the server for %d s", (m_stallMs + 999) / 1000);
    case QXSFTP_ERR_CONNECTION_LOST:
        return L"Connection lost";
    default:
        return L"";
    }
}

void QXSFTPSession::Wake() {
    m_wake.Signal();
}

void QXSFTPSession::MarkBroken(int code) {
    int expected = 0;
    if (!m_linkError.compare_exchange_strong(expected, code))
        return;
    Wake();
    // The transfer connections go with it: their items end as they would here.
    if (m_links)
        m_links->Break(code);
    QXString text = LinkErrorText();
    QXLogDebug(L"Session[%s] link broken: %s", m_sessionID, text);
    LogSFTPFile(L"%s <%s> Link broken: %s", kQXSFTPLogTag, m_sessionID, text);
    if (m_stopping)
        return;
    // Before login the connect or login event itself says what went wrong.
    if (m_loggedIn)
        SendSessionEvent(QXSFTP_CONNSTATE_LOST, QXSFTP_CMD_CONNSTATE, code, text);
    // Items that have not started end now; running ones end as their waits give up.
    std::vector<QXSFTPWorkItem*> unstarted;
    {
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        for (QXSFTPWorkItem* item : m_items) {
            if (item->m_state == QXSFTPWorkItem::State::Queued &&
                !IsConnectionStep(item->m_command)) {
                item->m_state = QXSFTPWorkItem::State::Ended;
                item->m_endingElsewhere = true;
                unstarted.push_back(item);
            }
        }
    }
    EndUnstarted(unstarted, code, text);
}

bool QXSFTPSession::SocketClosed() const {
    return qxplat::SocketPeerClosed(m_socket);
}

void QXSFTPSession::CheckLink() {
    if (m_connected && !LinkError() && !m_stopping && SocketClosed())
        MarkBroken(QXSFTP_ERR_CONNECTION_LOST);
}

bool QXSFTPSession::ProbeLink() {
    LIBSSH2_SFTP* sftp = SFTP();
    if (!sftp || LinkError() || m_stopping)
        return false;
    // Any answer will do, an SFTP failure included: the server is there.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    CallSSH([&] { return libssh2_sftp_stat_ex(sftp, ".", 1, LIBSSH2_SFTP_STAT, &attrs); });
    return !LinkError() && !m_stopping;
}

void QXSFTPSession::CheckLinkAfterFailure(int rc) {
    if (IsLinkFailure(rc) || SocketClosed())
        MarkBroken(QXSFTP_ERR_CONNECTION_LOST);
}

void QXSFTPSession::LinkMain() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_linkMutex);
            m_linkCond.wait_for(lock, std::chrono::milliseconds(qxsftp::kLinkCheckMs),
                                [this] { return m_linkStop; });
            if (m_linkStop)
                return;
        }
        if (!m_connected || LinkError() || m_stopping)
            continue;
        // A busy session is watched by its own calls.
        std::unique_lock<SSHMutex> lock(m_sshLock, std::try_to_lock);
        if (!lock.owns_lock() || !m_connected || !m_ssh)
            continue;
        if (SocketClosed()) {
            MarkBroken(QXSFTP_ERR_CONNECTION_LOST);
            continue;
        }
        // Keep-alives are connection-layer requests, which a server need not take
        // before the login. And only into a socket with room: a keep-alive sent in
        // part would stay pending in libssh2 and refuse the next caller's packet.
        if (!m_loggedIn || !qxplat::WaitSocket(m_socket, qxplat::kSocketWrite, 0, nullptr).writable)
            continue;
        int next = 0;
        int rc = libssh2_keepalive_send(m_ssh, &next);
        if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
            QXLogDebug(L"Session[%s] keep-alive failed: %d", m_sessionID, rc);
            MarkBroken(QXSFTP_ERR_CONNECTION_LOST);
        }
    }
}

// ---- connect and login ----

std::vector<uint8_t> QXSFTPSession::GetHostKeyHash() const {
    std::lock_guard<std::mutex> lock(m_connMutex);
    return m_hostKeyHash;
}

QXString QXSFTPSession::GetHomePath() const {
    std::lock_guard<std::mutex> lock(m_connMutex);
    return m_homePath;
}

bool QXSFTPSession::IsSpent() const {
    if (LinkError())
        return true;
    std::lock_guard<std::mutex> lock(m_connMutex);
    return m_connectTried && !m_connecting && !m_connected;
}

void QXSFTPSession::Connect(const QXString& host, int port) {
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        m_connecting = true;
    }
    if (m_links)
        m_links->SetTarget(host, port);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_CONNECT, this);
    item->m_path1 = host;
    item->m_port = port;
    Queue(item);
}

void QXSFTPSession::Login(const QXString& userID, const QXString& password,
                          const QXSFTPAuthOptions& options) {
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        m_authOptions = options;
    }
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_LOGIN, this);
    item->m_userID = userID;
    item->m_password = password;
    Queue(item);
}

void QXSFTPSession::FinishConnectPhase() {
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        m_connecting = false;
        m_connectTried = true;
    }
    m_connCond.notify_all();
}

void QXSFTPSession::RunConnect(const QXSFTPWorkItem& item) {
    // Only resolved addresses are tried: an unresolvable name connects to nothing
    // (never to 0.0.0.0, which is this machine).
    std::vector<QXSocketAddress> addresses = QXSFTPConnector::Resolve(item.m_path1, item.m_port);
    QXSocket s = QXSFTPConnector::ConnectFirst(addresses, qxsftp::kConnectTimeoutMs, &m_wake);
    if (s == kQXInvalidSocket) {
        SendConnectEvent(QXSFTP_CMD_CONNECT, QXSFTP_CONNECT_SOCKET_FAILED);
    } else {
        {
            std::lock_guard<SSHMutex> lock(m_sshLock);
            m_socket = s;
        }
        m_hostKeyGate.SetTarget(item.m_path1, item.m_port);
        StartSSH();
    }
    FinishConnectPhase();
}

void QXSFTPSession::StartSSH() {
    QXLogDebug(L"Connect Success\n");
    {
        std::lock_guard<SSHMutex> lock(m_sshLock);
        m_ssh = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
        m_authOffer.clear();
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
        std::lock_guard<SSHMutex> lock(m_sshLock);
        libssh2_session_set_blocking(m_ssh, 0);
        // A server that accepts TCP but never speaks SSH fails here at the stall limit.
        m_handshakeResult = CallSSH([&] { return libssh2_session_handshake(m_ssh, m_socket); });
        if (m_handshakeResult == 0) {
            const char* hash = libssh2_hostkey_hash(m_ssh, LIBSSH2_HOSTKEY_HASH_SHA1);
            if (hash) {
                std::lock_guard<std::mutex> keyLock(m_connMutex);
                m_hostKeyHash.assign(reinterpret_cast<const uint8_t*>(hash),
                                     reinterpret_cast<const uint8_t*>(hash) +
                                         kHostKeyHashSHA1Length);
                for (uint8_t b : m_hostKeyHash)
                    fingerprint += QXFormat(L"%02X ", b);
            }
            // Idle links get SSH keep-alives (no reply asked: nobody would read it).
            libssh2_keepalive_config(m_ssh, 0, qxsftp::kKeepAliveIntervalS);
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
    QXLogDebug(L"Fingerprint: %s\n", fingerprint);
    LogSFTPFile(L"%s <%s> SSH2 Session Fingerprint: %s", kQXSFTPLogTag, m_sessionID, fingerprint);
    // The host key is accepted here, before any authentication: known, or the user
    // said so. m_hostKeyHash keeps the accepted key, so that further connections of
    // this session can require the same one.
    auto reportKey = [this](uint8_t status, const char* json) {
        Deliver(status, QXSFTP_CMD_HOSTKEY, QXSFTP_EVT_NONE, json);
    };
    auto stopped = [this] { return m_stopping.load() || LinkError() != 0; };
    // A transfer connection asks nobody: OpenForTransfers requires the key the
    // browsing connection accepted.
    if (!m_isTransferConnection && !m_hostKeyGate.Pass(m_ssh, m_sshLock, reportKey, stopped)) {
        SendConnectEvent(QXSFTP_CMD_CONNECT, QXSFTP_CONNECT_HOSTKEY_REJECTED);
        doReleaseCon();
        return;
    }
    m_connected = true;
    SendConnectEvent(QXSFTP_CMD_CONNECT, QXSFTP_CONNECT_OK);
}

void QXSFTPSession::RunLogin(const QXSFTPWorkItem& item) {
    {
        std::unique_lock<std::mutex> lock(m_connMutex);
        m_connCond.wait(lock, [this] { return !m_connecting || m_stopping; });
    }
    std::lock_guard<std::mutex> serial(m_loginMutex);
    // A connection that is gone (never made, closed by the server, broken) is not a
    // wrong password: the caller reconnects.
    if (m_stopping || !m_connected || LinkError() || SocketClosed()) {
        SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_NOT_CONNECTED);
        return;
    }
    if (HasSFTP()) {
        // Already logged in: a second SFTP channel would replace the one in use.
        SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_OK);
        return;
    }
    std::string user = item.m_userID.ToStdUTF8();
    // After an SFTP start that failed, the connection is still authenticated:
    // asking again for the password would get no answer from the server.
    bool authenticated = CallSSH([&] { return libssh2_userauth_authenticated(m_ssh); }) == 1;
    QXSFTPAuthMemory used;
    if (!authenticated) {
        QXSFTPAuth::Result r = Authenticate(user, item.m_password.ToStdUTF8(), used);
        if (r.status != QXSFTP_LOGIN_OK) {
            if (LinkError() != 0)
                r.status = QXSFTP_LOGIN_NOT_CONNECTED;
            QXLogDebug(L"Authentication failed!! (%d) %s", static_cast<int>(r.status), r.message);
            LogSFTPFile(L"%s <%s> SSH2 Authentication failed!! %s", kQXSFTPLogTag, m_sessionID,
                        r.message);
            if (r.status == QXSFTP_LOGIN_METHOD_FAILED)
                SendSessionEvent(QXSFTP_LOGIN_METHOD_FAILED, QXSFTP_CMD_LOGIN, r.errCode,
                                 r.message);
            else
                SendConnectEvent(QXSFTP_CMD_LOGIN, r.status);
            return;
        }
        QXLogDebug(L"Authentication success!! (%s)", QXSFTPAuth::MethodName(used.used));
        LogSFTPFile(L"%s <%s> SSH2 Authentication success!! (%s)", kQXSFTPLogTag, m_sessionID,
                    QXSFTPAuth::MethodName(used.used));
    }
    int error = 0;
    LIBSSH2_SFTP* sftp =
        CallSSHHandle<LIBSSH2_SFTP>([&] { return libssh2_sftp_init(m_ssh); }, error);
    if (!sftp) {
        bool gone = IsLinkFailure(error) || LinkError() != 0;
        QXLogDebug(L"Unable to init SFTP session");
        LogSFTPFile(L"%s <%s> Unable to init SFTP session", kQXSFTPLogTag, m_sessionID);
        SendConnectEvent(QXSFTP_CMD_LOGIN,
                         gone ? QXSFTP_LOGIN_NOT_CONNECTED : QXSFTP_LOGIN_SFTP_FAILED);
        return;
    }
    // The folder the server starts us in, for the window's first listing.
    std::vector<char> home(kRealPathSize + 1, '\0');
    int len = m_isTransferConnection ? 0 : CallSSH([&] {
        return libssh2_sftp_realpath(sftp, ".", home.data(), static_cast<unsigned>(kRealPathSize));
    });
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        m_homePath = len > 0
                         ? QXString::FromUTF8(std::string(home.data(), static_cast<size_t>(len)))
                         : QXString(L"");
    }
    m_sftp = sftp;
    if (LinkError()) {
        SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_NOT_CONNECTED);
        return;
    }
    // Kept in memory only, for the transfer connections this session opens later
    // (a connection that was in already keeps what its first login used).
    if (m_links && !authenticated)
        m_links->SetCredentials(item.m_userID, used);
    m_loggedIn = true;
    SendConnectEvent(QXSFTP_CMD_LOGIN, QXSFTP_LOGIN_OK);
}

QXSFTPAuth::Result QXSFTPSession::Authenticate(const std::string& user, const std::string& password,
                                               QXSFTPAuthMemory& used) {
    if (m_isTransferConnection) {
        QXSFTPAuth auth(*this, nullptr);
        return auth.Replay(user, m_replayAuth);
    }
    QXSFTPAuthOptions options;
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        options = m_authOptions;
    }
    auto stopped = [this] { return m_stopping.load() || LinkError() != 0; };
    QXSFTPAuth auth(*this, [this, stopped](uint8_t command, const std::string& json,
                                           std::vector<std::string>& answers) {
        bool ok = m_authAnswers.Ask(
            [&] { Deliver(QXSFTP_STATUS_SUCCESS, command, QXSFTP_EVT_NONE, json.c_str()); },
            stopped, answers);
        m_userWaited = true;
        return ok;
    });
    return auth.Login(user, password, options, used);
}

bool QXSFTPSession::OpenForTransfers(const QXString& host, int port, const QXString& userID,
                                     const QXSFTPAuthMemory& auth,
                                     const std::vector<uint8_t>& hostKeyHash) {
    // The steps of Connect and Login, run here; their events have no receiver.
    QXSFTPWorkItem step(this, QXSFTP_CMD_CONNECT, nullptr);
    step.m_path1 = host;
    step.m_port = port;
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        m_connecting = true;
    }
    RunConnect(step);
    if (!m_connected)
        return false;
    // The same server as the browsing connection: the key it accepted (its check of
    // the known host keys, or the user's answer); this pin extends it to every
    // transfer connection.
    if (GetHostKeyHash() != hostKeyHash) {
        QXLogDebug(L"Session[%s] transfer connection: another host key, refused", m_sessionID);
        LogSFTPFile(L"%s <%s> Transfer connection refused: the host key differs", kQXSFTPLogTag,
                    m_sessionID);
        return false;
    }
    step.m_command = QXSFTP_CMD_LOGIN;
    step.m_userID = userID;
    m_replayAuth = auth;
    RunLogin(step);
    m_replayAuth.Clear();
    return m_loggedIn && HasSFTP() && !LinkError();
}

// ---- release ----

QXSFTPSession::WaitResult QXSFTPSession::waitSSH2Socket(int timeoutMs, bool abortable) {
    if (abortable && (m_stopping || LinkError()))
        return WaitResult::Aborted;
    int dirs = m_ssh ? libssh2_session_block_directions(m_ssh) : 0;
    unsigned want = 0;
    if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND)
        want |= qxplat::kSocketRead;
    if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        want |= qxplat::kSocketWrite;
    if (!want)
        want = qxplat::kSocketRead;
    qxplat::SocketWaitResult got =
        qxplat::WaitSocket(m_socket, want, timeoutMs, abortable ? &m_wake : nullptr);
    if (abortable && (m_stopping || LinkError()))
        return WaitResult::Aborted;
    if (!got.any)
        return WaitResult::TimedOut;
    // Bytes from the server (or its hang-up) are progress. Room to send is progress only
    // when libssh2 waits for nothing else: a stale outbound wish next to an inbound one
    // would otherwise count a silent server as alive.
    if (got.readable || got.failed || !(want & qxplat::kSocketRead))
        return WaitResult::Ready;
    return WaitResult::TimedOut;
}

void QXSFTPSession::ShutdownSocket() {
    qxplat::ShutdownSocket(m_socket);
}

void QXSFTPSession::doReleaseCon() {
    QXLogDebug(L"doReleaseCon[%s]", m_sessionID);
    std::lock_guard<SSHMutex> lock(m_sshLock);
    m_connected = false;
    {
        std::lock_guard<std::mutex> keyLock(m_connMutex);
        m_hostKeyHash.clear();
    }
    // A Shutdown has set it already: its items' last calls have used part of the time.
    if (!m_stopping)
        m_releaseDeadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(qxsftp::kReleaseTimeoutMs);
    // A dead link gets no goodbye: the calls below then fail at once.
    if (LinkError())
        ShutdownSocket();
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

void QXSFTPSession::RequestStop() {
    // The release time runs from the first stop: a stopped item's cleanup on the
    // server (on this connection or a transfer connection) has until then.
    // Set before the stop is seen, so that no wait reads an unset deadline.
    if (!m_stopping)
        m_releaseDeadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(qxsftp::kReleaseTimeoutMs);
    m_stopping = true;
    {
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        for (QXSFTPWorkItem* item : m_items)
            item->m_running = false;
    }
    Wake();
    m_hostKeyGate.Abort();
    m_authAnswers.Abort();
    {
        // Under its mutex, so a login about to wait for the connect cannot miss it.
        std::lock_guard<std::mutex> lock(m_connMutex);
    }
    m_connCond.notify_all();
    if (m_links)
        m_links->Stop();
}

void QXSFTPSession::Shutdown() {
    if (m_shutDown.exchange(true))
        return;
    RequestStop();
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        m_linkStop = true;
    }
    m_linkCond.notify_all();
    if (m_linkThread.joinable())
        m_linkThread.join();
    if (m_quickPool)
        m_quickPool->Shutdown();
    if (m_pool)
        m_pool->Shutdown();
    // Items that never started were dropped by the pool; they are ours to delete.
    {
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        for (QXSFTPWorkItem* item : m_items)
            delete item;
        m_items.clear();
    }
    // The transfer connections are released alongside this one, so that a silent
    // server costs one release time, not one for each.
    if (m_links)
        m_links->Shutdown([this] { doReleaseCon(); });
    else
        doReleaseCon();
}

// ---- items ----

bool QXSFTPSession::Cancel(const QXString& itemID) {
    QXSFTPWorkItem* unstarted = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        auto it = std::find_if(m_items.begin(), m_items.end(), [&](QXSFTPWorkItem* item) {
            return item->m_itemID == itemID && item->m_state != QXSFTPWorkItem::State::Ended &&
                   !IsConnectionStep(item->m_command);
        });
        if (it == m_items.end())
            return false;
        QXSFTPWorkItem* item = *it;
        item->m_cancelTimeMs = SteadyNowMs();
        item->m_canceled = true;
        item->m_running = false;
        if (item->m_state == QXSFTPWorkItem::State::Queued) {
            // All workers may be stuck on a silent server: end it here and now.
            item->m_state = QXSFTPWorkItem::State::Ended;
            item->m_endingElsewhere = true;
            unstarted = item;
        }
    }
    if (unstarted)
        EndUnstarted({unstarted}, QXSFTP_ERR_CANCELED, L"SFTP Canceled by user!!");
    return true;
}

void QXSFTPSession::EndUnstarted(const std::vector<QXSFTPWorkItem*>& items, int code,
                                 const QXString& message) {
    for (QXSFTPWorkItem* item : items) {
        item->SendEvent(QXSFTP_EVT_START, QXSFTP_STATUS_SUCCESS, 0, L"");
        item->SendFailure(code, message);
        item->SendEnd();
    }
    // A worker that took an item up meanwhile left it to us to delete.
    std::lock_guard<std::mutex> lock(m_itemsMutex);
    for (QXSFTPWorkItem* item : items) {
        item->m_endingElsewhere = false;
        if (item->m_workerPassed) {
            m_items.erase(item);
            delete item;
        }
    }
}

QXString QXSFTPSession::Refuse(uint8_t command, const wchar_t* notInitText) {
    if (int link = LinkError())
        SendSessionEvent(QXSFTP_STATUS_FAILED, command, link, LinkErrorText());
    else
        SendSessionEvent(QXSFTP_STATUS_FAILED, command, -1, notInitText);
    return QXString(L"");
}

bool QXSFTPSession::IsQuick(const QXSFTPWorkItem& item) {
    switch (item.m_command) {
    case QXSFTP_CMD_CONNECT:
    case QXSFTP_CMD_LOGIN:
    case QXSFTP_CMD_PATHTEST:
    case QXSFTP_CMD_RENAME:
    case QXSFTP_CMD_DELETEFILE:
    case QXSFTP_CMD_MAKEDIR:
    case QXSFTP_CMD_MAKEDIRS:
        return true;
    case QXSFTP_CMD_READDIR:
        // A recursive listing walks a whole tree (a folder about to be downloaded):
        // long work, which would hold up the next folder the user opens.
        return !item.m_recursive;
    default:
        // Transfers, remote copies and recursive deletes take as long as their data.
        return false;
    }
}

QXString QXSFTPSession::Queue(QXSFTPWorkItem* item) {
    auto& pool = IsQuick(*item) ? m_quickPool : m_pool;
    if (!pool) { // a transfer connection takes no requests of its own
        delete item;
        return QXString(L"");
    }
    QXString id = item->m_itemID;
    {
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        m_items.insert(item);
    }
    pool->Push(item);
    return id;
}

QXString QXSFTPSession::ReadDir(const QXString& path, bool recursive, bool showHidden) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_READDIR);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_READDIR, this);
    item->m_path2 = path;
    item->m_recursive = recursive;
    item->m_showHidden = showHidden;
    return Queue(item);
}

QXString QXSFTPSession::Upload(const QXString& localPath, const QXString& remotePath) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_UPLOAD);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_UPLOAD, this);
    item->m_path1 = localPath;
    item->m_path2 = remotePath;
    return Queue(item);
}

QXString QXSFTPSession::Download(const QXString& localPath, const QXString& remotePath) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_DOWNLOAD);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_DOWNLOAD, this);
    item->m_path1 = localPath;
    item->m_path2 = remotePath;
    return Queue(item);
}

QXString QXSFTPSession::DeleteDir(const QXString& path) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_DELETEDIR);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_DELETEDIR, this);
    item->m_path2 = path;
    item->m_recursive = true;
    return Queue(item);
}

QXString QXSFTPSession::RemoteCopy(const QXString& sourcePath, const QXString& targetPath) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_REMOTECOPY);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_REMOTECOPY, this);
    item->m_path2 = sourcePath;
    item->m_path3 = targetPath;
    return Queue(item);
}

QXString QXSFTPSession::PathExists(const QXString& path) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_PATHTEST);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_PATHTEST, this);
    item->m_path2 = path;
    return Queue(item);
}

QXString QXSFTPSession::Rename(const QXString& oldPath, const QXString& newPath) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_RENAME);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_RENAME, this);
    item->m_path2 = oldPath;
    item->m_path3 = newPath;
    return Queue(item);
}

QXString QXSFTPSession::DeleteFile(const QXString& path) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_DELETEFILE);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_DELETEFILE, this);
    item->m_path2 = path;
    return Queue(item);
}

QXString QXSFTPSession::MakeDir(const QXString& path) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_MAKEDIR, L"SFTP Dir Make not init!!");
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_MAKEDIR, this);
    item->m_path2 = path;
    return Queue(item);
}

QXString QXSFTPSession::MakeDirs(const QXString& path) {
    if (!CanQueue())
        return Refuse(QXSFTP_CMD_MAKEDIRS);
    auto* item = new QXSFTPWorkItem(this, QXSFTP_CMD_MAKEDIRS, this);
    item->m_path2 = path;
    return Queue(item);
}

void QXSFTPSession::RunItem(QXSFTPWorkItem& item, QXSFTPSession& conn) {
    switch (item.m_command) {
    case QXSFTP_CMD_READDIR:
        QXSFTPDirOps(conn).RunListing(item);
        break;
    case QXSFTP_CMD_UPLOAD:
        QXSFTPTransfer(conn, item).Upload();
        break;
    case QXSFTP_CMD_DOWNLOAD:
        QXSFTPTransfer(conn, item).Download();
        break;
    case QXSFTP_CMD_REMOTECOPY:
        QXSFTPTransfer(conn, item).RemoteCopy();
        break;
    case QXSFTP_CMD_DELETEDIR:
        QXSFTPDirOps(conn).RunDeleteDir(item);
        break;
    case QXSFTP_CMD_PATHTEST:
    case QXSFTP_CMD_RENAME:
    case QXSFTP_CMD_DELETEFILE:
    case QXSFTP_CMD_MAKEDIR:
    case QXSFTP_CMD_MAKEDIRS:
        QXSFTPPathOps(conn).Run(item);
        break;
    default:
        break;
    }
}

bool QXSFTPSession::HandleItem(QXSFTPWorkItem* item) {
    if (IsConnectionStep(item->m_command)) {
        if (!m_stopping) {
            if (item->m_command == QXSFTP_CMD_CONNECT)
                RunConnect(*item);
            else
                RunLogin(*item);
        } else if (item->m_command == QXSFTP_CMD_CONNECT) {
            FinishConnectPhase();
        }
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        m_items.erase(item);
        delete item;
        return true;
    }
    {
        // Under the items lock, so a Cancel that comes now is not overwritten, and an
        // item that was ended before it started (Cancel, broken link) is only deleted.
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        if (item->m_state == QXSFTPWorkItem::State::Ended) {
            // Its events may still be on their way from the thread that ended it:
            // that thread deletes it then.
            if (item->m_endingElsewhere) {
                item->m_workerPassed = true;
                return true;
            }
            m_items.erase(item);
            delete item;
            return true;
        }
        item->m_state = QXSFTPWorkItem::State::Running;
        item->m_running = !m_stopping && !item->m_canceled && !LinkError();
    }
    item->SendEvent(QXSFTP_EVT_START, QXSFTP_STATUS_SUCCESS, 0, L"");
    QXSFTPSession* conn = this;
    // An item stopped before it started touches nothing on the server (an upload's
    // open would already truncate the remote file).
    if (!item->m_running) {
        item->SendCanceled();
    } else {
        tl_item = item;
        tl_owner = this;
        tl_urgent = IsQuick(*item);
        // The long work runs on a transfer connection when the session has them (one
        // may be opened now: a cancel is noticed meanwhile, as in any wait).
        if (m_links && !tl_urgent)
            conn = m_links->Acquire();
        // Its failures say what happened to the connection it runs on.
        item->m_session = conn;
        if (item->m_running)
            RunItem(*item, *conn);
        else
            item->SendCanceled();
        tl_urgent = false;
        tl_owner = nullptr;
        tl_item = nullptr;
    }
    item->m_running = false;
    // An item the broken link cut short says so even when its command sent nothing.
    if (!item->m_success && conn->LinkError() && !item->m_failureSent)
        item->SendFailure(conn->LinkError(), conn->LinkErrorText());
    if (conn != this) {
        item->m_session = this; // a broken connection is gone after its release
        m_links->Release(conn);
    }
    {
        // Out of the list before its End goes out: once a caller has seen the End,
        // the item is unknown to Cancel.
        std::lock_guard<std::mutex> lock(m_itemsMutex);
        m_items.erase(item);
        item->m_state = QXSFTPWorkItem::State::Ended;
    }
    item->SendEnd();
    delete item;
    return true;
}

#include "QXSFTPConnector.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXSFTPLog.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace {

// False for a port outside 0..65535, which must fail rather than wrap round (0 is
// left for the caller to fill in).
bool SetPort(QXSocketAddress& a, int port) {
    uint16_t p = 0;
    if (port != 0 && !qxplat::NetworkPort(port, p))
        return false;
    if (a.addr.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port = p;
    else if (a.addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_port = p;
    return true;
}

// Connects one socket with a time-out, so a host that drops packets does not hold
// the caller for minutes.
bool ConnectWithTimeout(QXSocket s, const QXSocketAddress& a, int timeoutMs, int abortFd) {
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    int rc = connect(s, reinterpret_cast<const sockaddr*>(&a.addr), a.length);
    if (rc != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd p[2] = {{s, POLLOUT, 0}, {abortFd, POLLIN, 0}};
        do {
            rc = poll(p, abortFd >= 0 ? 2 : 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0 || (abortFd >= 0 && (p[1].revents & POLLIN))) {
            errno = rc == 0 ? ETIMEDOUT : rc < 0 ? errno : ECANCELED;
            return false;
        }
        int err = 0;
        socklen_t len = sizeof(err);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            errno = err;
            return false;
        }
    }
    // Back to blocking: libssh2 switches the socket itself for its non-blocking mode.
    return fcntl(s, F_SETFL, flags) == 0;
}

} // namespace

bool QXSFTPConnector::MakeAddress(const std::string& text, int port, QXSocketAddress& out) {
    out = QXSocketAddress();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        out.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    out.text = text;
    return SetPort(out, port);
}

std::vector<QXSocketAddress> QXSFTPConnector::Resolve(const QXString& host, int port) {
    std::vector<QXSocketAddress> out;
    CQXLogMng* log = CQXLogMng::GetInstance();
    if (log->IsEnabled())
        log->LogToFile(CQXDirMng::GetInstance()->GetLogFilePath(L"qxsftp_"),
                       L"%s getValidAddress Start [%s]", kQXSFTPLogTag, host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.ToStdUTF8().c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        if (log->IsEnabled())
            log->LogToFile(CQXDirMng::GetInstance()->GetLogFilePath(L"qxcc_"),
                           L"%s getaddrinfo Error = %d", kQXSFTPLogTag, rc);
        return out;
    }
    std::string all;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        QXSocketAddress a;
        memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<socklen_t>(ai->ai_addrlen);
        char text[INET6_ADDRSTRLEN] = {0};
        const void* src =
            ai->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        inet_ntop(ai->ai_family, src, text, sizeof(text));
        a.text = text;
        if (!SetPort(a, port))
            continue;
        if (!all.empty())
            all += ", ";
        all += a.text;
        out.push_back(a);
    }
    freeaddrinfo(list);
    if (log->IsEnabled())
        log->LogToFile(CQXDirMng::GetInstance()->GetLogFilePath(L"qxsftp_"),
                       L"%s getValidAddress End [%s] -> [%s]", kQXSFTPLogTag, host, all);
    return out;
}

QXSocket QXSFTPConnector::ConnectFirst(const std::vector<QXSocketAddress>& addresses, int timeoutMs,
                                       int abortFd) {
    for (const QXSocketAddress& a : addresses) {
        QXSocket s = socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (s == kQXInvalidSocket)
            continue;
        if (ConnectWithTimeout(s, a, timeoutMs, abortFd)) {
            // SFTP is request and answer: a short request held back by Nagle's
            // algorithm waits for the server's delayed acknowledgement.
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            QXLogDebug(L"Connect [%s] ok", a.text);
            return s;
        }
        QXLogDebug(L"Connect [%s] failed: %s", a.text, strerror(errno));
        close(s);
    }
    return kQXInvalidSocket;
}

void QXSFTPConnector::CloseSocket(QXSocket s) {
    if (s != kQXInvalidSocket)
        close(s);
}

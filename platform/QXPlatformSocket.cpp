/*
 * Implements TCP resolving, connecting and waiting with POSIX sockets and poll. SocketAddress
 * keeps raw system address bytes that MakeSocketAddress and ResolveHost fill and SetPort completes
 * with the port. ConnectSocket opens a socket of that family and connects through
 * ConnectWithTimeout. A QXWakeHandle is a pipe whose read end WakeAccess hands to the polls;
 * Signal writes a byte that is never read back, so the read end stays readable and each later wait
 * ends at once.
 */
#include "QXPlatformSocket.h"

#include "QXPlatform.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qxplat {

// Guarantees that the casts below and the memcpy in ResolveHost cannot run past the 128-byte
// buffer.
static_assert(sizeof(SocketAddress::storage) >= sizeof(sockaddr_storage),
              "SocketAddress must hold any socket address");

// Friend helper that exposes only the read end. A null handle gives -1, which the polls below
// treat as having no wake.
struct WakeAccess {
    static int ReadEnd(const QXWakeHandle* wake) { return wake ? wake->m_fds[0] : -1; }
};

QXWakeHandle::QXWakeHandle() {
    // Non-blocking, so Signal never stalls on a full pipe. On failure both ends are -1: IsValid is
    // false and Signal does nothing.
    if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        m_fds[0] = m_fds[1] = -1;
}

QXWakeHandle::~QXWakeHandle() {
    for (int fd : m_fds)
        if (fd >= 0)
            close(fd);
}

bool QXWakeHandle::IsValid() const {
    return m_fds[0] >= 0;
}

void QXWakeHandle::Signal() {
    if (m_fds[1] >= 0) {
        char b = 1;
        // A full pipe makes this fail with EAGAIN, which is harmless because the read end is
        // already readable.
        ssize_t ignored = write(m_fds[1], &b, 1);
        (void)ignored;
    }
}

namespace {

sockaddr_storage* Native(SocketAddress& a) {
    return reinterpret_cast<sockaddr_storage*>(a.storage);
}
const sockaddr* NativeConst(const SocketAddress& a) {
    return reinterpret_cast<const sockaddr*>(a.storage);
}

// False for a port outside 0..65535, which must fail rather than wrap round (0 is
// left for the system to fill in).
bool SetPort(SocketAddress& a, int port) {
    uint16_t p = 0;
    // Port 0 skips the range check and leaves the field 0. An address of another family keeps its
    // bytes and still returns true.
    if (port != 0 && !NetworkPort(port, p))
        return false;
    sockaddr_storage* ss = Native(a);
    if (ss->ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(ss)->sin_port = p;
    else if (ss->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(ss)->sin6_port = p;
    return true;
}

// Connects one socket with a time-out, so a host that drops packets does not hold
// the caller for minutes.
bool ConnectWithTimeout(int s, const SocketAddress& a, int timeoutMs, int abortFd) {
    // Non-blocking makes connect return EINPROGRESS at once, so poll, not the system's connect
    // time-out, sets the limit.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    int rc = connect(s, NativeConst(a), static_cast<socklen_t>(a.length));
    if (rc != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd p[2] = {{s, POLLOUT, 0}, {abortFd, POLLIN, 0}};
        do {
            // With no abort descriptor only the socket entry is polled. An interrupted poll starts
            // again with the full timeoutMs.
            rc = poll(p, abortFd >= 0 ? 2 : 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0 || (abortFd >= 0 && (p[1].revents & POLLIN))) {
            // errno becomes ETIMEDOUT when poll returns 0 and keeps poll's own error when it
            // returns a negative value. Otherwise the abort fired, giving ECANCELED, which wins
            // even if the socket also became ready. ConnectSocket turns this errno into text.
            errno = rc == 0 ? ETIMEDOUT : rc < 0 ? errno : ECANCELED;
            return false;
        }
        int err = 0;
        socklen_t len = sizeof(err);
        // SO_ERROR holds the result of the background connect, such as ECONNREFUSED.
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            errno = err;
            return false;
        }
    }
    // Back to blocking: libssh2 switches the socket itself for its non-blocking mode.
    return fcntl(s, F_SETFL, flags) == 0;
}

} // namespace

bool MakeSocketAddress(const std::string& text, int port, SocketAddress& out) {
    // The reset clears any earlier bytes. v4 and v6 view the same storage, and IPv4 is tried
    // first.
    out = SocketAddress();
    auto* v4 = reinterpret_cast<sockaddr_in*>(Native(out));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(Native(out));
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        out.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    // The port goes in last because SetPort picks the field from the family set above.
    out.text = text;
    return SetPort(out, port);
}

bool ResolveHost(const std::string& host, int port, std::vector<SocketAddress>& out,
                 int& resolverError) {
    out.clear();
    resolverError = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // No service is passed; the port is written into each address afterwards. AF_UNSPEC returns
    // both IPv4 and IPv6.
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        resolverError = rc;
        return false;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        // Other families are skipped, as are addresses too long for storage.
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress a;
        memcpy(a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<unsigned>(ai->ai_addrlen);
        char text[INET6_ADDRSTRLEN] = {0};
        const void* src =
            ai->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        inet_ntop(ai->ai_family, src, text, sizeof(text));
        a.text = text;
        // With an out-of-range port every address is dropped, yet the call still returns true with
        // an empty list.
        if (SetPort(a, port))
            out.push_back(a);
    }
    freeaddrinfo(list);
    return true;
}

SocketHandle ConnectSocket(const SocketAddress& address, int timeoutMs, const QXWakeHandle* abort,
                           std::string& error) {
    error.clear();
    // The socket's family comes from the address, so one call serves both IPv4 and IPv6.
    int s = socket(NativeConst(address)->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        error = strerror(errno);
        return kInvalidSocket;
    }
    if (!ConnectWithTimeout(s, address, timeoutMs, WakeAccess::ReadEnd(abort))) {
        error = strerror(errno);
        // On failure the socket is closed here, so the caller owns a descriptor only on success.
        close(s);
        return kInvalidSocket;
    }
    return s;
}

bool SetNoDelay(SocketHandle s) {
    int one = 1;
    return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0;
}

void ShutdownSocket(SocketHandle s) {
    // shutdown leaves the descriptor open; CloseSocket is still needed.
    if (s != kInvalidSocket)
        shutdown(s, SHUT_RDWR);
}

void CloseSocket(SocketHandle s) {
    if (s != kInvalidSocket)
        close(s);
}

SocketWaitResult WaitSocket(SocketHandle s, unsigned want, int timeoutMs,
                            const QXWakeHandle* wake) {
    // A want of 0 asks for no events, so only hang-up, error or the wake end the wait.
    short events = 0;
    if (want & kSocketRead)
        events |= POLLIN;
    if (want & kSocketWrite)
        events |= POLLOUT;
    int wakeFd = WakeAccess::ReadEnd(wake);
    pollfd fds[2] = {{s, events, 0}, {wakeFd, POLLIN, 0}};
    nfds_t count = wakeFd >= 0 ? 2 : 1;
    int rc;
    do {
        rc = poll(fds, count, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    SocketWaitResult r;
    // On a time-out or a poll error every field stays false.
    if (rc <= 0)
        return r;
    // Only the socket's events are read. A signalled wake with an idle socket gives any true and
    // the other three fields false.
    short got = fds[0].revents;
    r.any = true;
    r.readable = (got & POLLIN) != 0;
    r.writable = (got & POLLOUT) != 0;
    r.failed = (got & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return r;
}

bool SocketPeerClosed(SocketHandle s) {
    if (s == kInvalidSocket)
        return true;
    // POLLRDHUP reports that the peer shut down its sending side; a timeout of 0 only looks.
    pollfd p{s, static_cast<short>(POLLRDHUP), 0};
    // A poll error counts as not closed.
    if (poll(&p, 1, 0) <= 0)
        return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace qxplat

#pragma once
// TCP sockets for the SSH engine, so that no engine folder includes a socket
// header: resolving a host, connecting with a time-out that a wake handle can cut
// short, TCP_NODELAY, and waiting until a socket is ready or a wake handle is
// signalled. Plain C++ and POSIX here (Winsock on Windows); no Qt. The functions
// may be called from any thread; a socket belongs to its connection's caller.

#include <cstdint>
#include <string>
#include <vector>

namespace qxplat {

#ifdef _WIN32
using SocketHandle = uintptr_t;
constexpr SocketHandle kInvalidSocket = ~static_cast<uintptr_t>(0);
#else
using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
#endif

// A wake-up that any thread signals and that every socket wait given it notices at
// once. It stays signalled for good: a connection signals it when it stops or its
// link breaks. Any thread.
class QXWakeHandle {
public:
    QXWakeHandle();
    ~QXWakeHandle();
    QXWakeHandle(const QXWakeHandle&) = delete;
    QXWakeHandle& operator=(const QXWakeHandle&) = delete;

    // False when the system gave no handle; waits then only end by themselves.
    bool IsValid() const;
    void Signal();

private:
    friend struct WakeAccess;
    int m_fds[2] = {-1, -1}; // pipe: read end, write end
};

// One IPv4 or IPv6 address with its port, kept as the system's socket address.
struct SocketAddress {
    alignas(8) unsigned char storage[128] = {}; // the system's socket address
    unsigned length = 0;                        // bytes of it in use
    std::string text;                           // numeric form, for the log
};

// A numeric IPv4 ("127.0.0.1") or IPv6 ("::1") address with `port`; false when the
// text is neither or the port is outside 0..65535 (0 leaves the port to the system).
bool MakeSocketAddress(const std::string& text, int port, SocketAddress& out);
// The addresses of `host` (UTF-8) with `port`, in the resolver's order. False with
// the resolver's error code when the name cannot be resolved; addresses whose port
// cannot be set (outside 0..65535) are left out.
bool ResolveHost(const std::string& host, int port, std::vector<SocketAddress>& out,
                 int& resolverError);

// A blocking TCP socket connected to `address` within timeoutMs; kInvalidSocket
// when it does not connect in time, is refused, or `abort` (may be null) is
// signalled first. `error` then says why.
SocketHandle ConnectSocket(const SocketAddress& address, int timeoutMs, const QXWakeHandle* abort,
                           std::string& error);
// Turns off Nagle's algorithm (requests go out at once).
bool SetNoDelay(SocketHandle s);
// Ends both directions of the connection: every call on it fails at once.
void ShutdownSocket(SocketHandle s);
void CloseSocket(SocketHandle s);

enum SocketWaitFor : unsigned { kSocketRead = 1, kSocketWrite = 2 };
struct SocketWaitResult {
    bool any = false;      // something happened: the socket or the wake handle
    bool readable = false; // data (or the peer's end) to read
    bool writable = false; // room to send
    bool failed = false;   // hang-up, error, or not a socket
};
// Waits at most timeoutMs (0: only looks) until the socket is ready for what `want`
// asks (kSocketRead, kSocketWrite or both), has failed, or `wake` (may be null) is
// signalled. An interrupted wait starts again.
SocketWaitResult WaitSocket(SocketHandle s, unsigned want, int timeoutMs, const QXWakeHandle* wake);
// True when the peer has closed the connection or the socket has failed (does not wait).
bool SocketPeerClosed(SocketHandle s);

} // namespace qxplat

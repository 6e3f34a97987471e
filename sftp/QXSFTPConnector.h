#pragma once
// QXSFTPConnector: resolves a host name and opens the TCP connection of an SSH
// session. Every address the resolver returns is tried in its order, each with a
// socket of its own family, until one connects; an unresolvable name connects to
// nothing. Called on the worker that connects the session.

#include "QXPlatformSocket.h"
#include "QXString.h"

#include <string>
#include <vector>

using QXSocket = qxplat::SocketHandle;
constexpr QXSocket kQXInvalidSocket = qxplat::kInvalidSocket;
using QXSocketAddress = qxplat::SocketAddress;

class QXSFTPConnector {
public:
    virtual ~QXSFTPConnector() = default;

    // Addresses of `host` with `port` filled in, in the resolver's order. A port
    // outside 1..65535 is refused before anything is resolved, and a resolver error
    // writes "getaddrinfo Error" to the "qxcc_" log: both yield none.
    static std::vector<QXSocketAddress> Resolve(const QXString& host, int port);
    // Parses a numeric IPv4 or IPv6 address; false when `text` is neither.
    static bool MakeAddress(const std::string& text, int port, QXSocketAddress& out);
    // Connects to the first address that accepts within timeoutMs (each); the
    // socket (with TCP_NODELAY: SFTP sends many small requests), or kQXInvalidSocket
    // when none does. A signalled `abort` (when given) gives up at once.
    static QXSocket ConnectFirst(const std::vector<QXSocketAddress>& addresses, int timeoutMs,
                                 const qxplat::QXWakeHandle* abort = nullptr);
    static void CloseSocket(QXSocket s);
};

#pragma once
// QXSFTPConnector: resolves a host name and opens the TCP connection of an SSH
// session. Every address the resolver returns is tried in its order, each with a
// socket of its own family, until one connects; an unresolvable name connects to
// nothing. Called on the worker that connects the session.

#include "QXString.h"

#include <string>
#include <vector>

#include <sys/socket.h>

using QXSocket = int;
constexpr QXSocket kQXInvalidSocket = -1;

struct QXSocketAddress {
    sockaddr_storage addr{};
    socklen_t length = 0;
    std::string text; // numeric form, for the log
};

class QXSFTPConnector {
public:
    virtual ~QXSFTPConnector() = default;

    // Addresses of `host` with `port` filled in, in the resolver's order. An error
    // writes "getaddrinfo Error" to the "qxcc_" log and yields none.
    static std::vector<QXSocketAddress> Resolve(const QXString& host, int port);
    // Parses a numeric IPv4 or IPv6 address; false when `text` is neither.
    static bool MakeAddress(const std::string& text, int port, QXSocketAddress& out);
    // Connects to the first address that accepts within timeoutMs (each); the
    // socket (with TCP_NODELAY: SFTP sends many small requests), or kQXInvalidSocket
    // when none does. A readable `abortFd` (when not -1) gives up at once.
    static QXSocket ConnectFirst(const std::vector<QXSocketAddress>& addresses, int timeoutMs,
                                 int abortFd = -1);
    static void CloseSocket(QXSocket s);
};

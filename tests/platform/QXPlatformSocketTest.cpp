// The socket layer on 127.0.0.1: addresses and ports, waits that a wake handle ends,
// and a connection whose peer has gone.

#include "QXPlatformSocket.h"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace qxplat;

// A listening socket on 127.0.0.1 with a port of the system's choosing.
struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    SocketAddress address;
    Listener() {
        EXPECT_TRUE(MakeSocketAddress("127.0.0.1", 0, address));
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(address.storage), address.length), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        socklen_t len = address.length;
        getsockname(fd, reinterpret_cast<sockaddr*>(address.storage), &len);
    }
    ~Listener() { close(fd); }
};

TEST(QXPlatformSocket, AddressesAndPorts) {
    struct Case {
        const char* text;
        int port;
        bool ok;
    } cases[] = {{"127.0.0.1", 22, true},   {"::1", 65535, true},
                 {"127.0.0.1", 0, true},    {"127.0.0.1", 65536 + 22, false},
                 {"127.0.0.1", -22, false}, {"localhost", 22, false},
                 {"1.2.3", 22, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + ":" + std::to_string(c.port));
        SocketAddress a;
        ASSERT_EQ(MakeSocketAddress(c.text, c.port, a), c.ok);
        if (!c.ok)
            continue;
        const auto* sa = reinterpret_cast<const sockaddr*>(a.storage);
        uint16_t port = sa->sa_family == AF_INET
                            ? reinterpret_cast<const sockaddr_in*>(sa)->sin_port
                            : reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port;
        EXPECT_EQ(ntohs(port), c.port);
        EXPECT_EQ(a.text, c.text);
    }
    // Names come from the hosts file; a port that does not fit drops every address.
    std::vector<SocketAddress> list;
    int error = 0;
    ASSERT_TRUE(ResolveHost("localhost", 22, list, error));
    EXPECT_FALSE(list.empty());
    ASSERT_TRUE(ResolveHost("localhost", 70000, list, error));
    EXPECT_TRUE(list.empty());
    // A 70-character label is refused by the resolver itself: no query goes out.
    EXPECT_FALSE(ResolveHost(std::string(70, 'a') + ".invalid", 22, list, error));
    EXPECT_NE(error, 0);
}

TEST(QXPlatformSocket, WaitsEndOnDataOnAWakeAndOnAClosedPeer) {
    Listener listener;
    std::string error;
    SocketHandle s = ConnectSocket(listener.address, 5000, nullptr, error);
    ASSERT_NE(s, kInvalidSocket) << error;
    EXPECT_TRUE(SetNoDelay(s));
    int peer = accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // Nothing to read: only looking says so.
    SocketWaitResult r = WaitSocket(s, kSocketRead, 0, nullptr);
    EXPECT_FALSE(r.any);
    EXPECT_TRUE(WaitSocket(s, kSocketWrite, 0, nullptr).writable);
    // A wake from another thread ends a long wait, and stays signalled.
    QXWakeHandle wake;
    ASSERT_TRUE(wake.IsValid());
    std::thread waker([&wake] { wake.Signal(); });
    r = WaitSocket(s, kSocketRead, 60000, &wake);
    waker.join();
    EXPECT_TRUE(r.any);
    EXPECT_FALSE(r.readable);
    EXPECT_TRUE(WaitSocket(s, kSocketRead, 60000, &wake).any);
    // Data from the peer, then its end.
    ASSERT_EQ(write(peer, "x", 1), 1);
    r = WaitSocket(s, kSocketRead, 60000, nullptr);
    EXPECT_TRUE(r.readable);
    EXPECT_FALSE(SocketPeerClosed(s));
    char got = 0;
    ASSERT_EQ(read(s, &got, 1), 1);
    close(peer);
    EXPECT_TRUE(WaitSocket(s, kSocketRead, 60000, nullptr).readable); // the end of the data
    EXPECT_TRUE(SocketPeerClosed(s));
    ShutdownSocket(s);
    CloseSocket(s);
    EXPECT_TRUE(SocketPeerClosed(kInvalidSocket));
}

} // namespace

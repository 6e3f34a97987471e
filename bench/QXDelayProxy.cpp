// qxsftp_delayproxy: a TCP relay on 127.0.0.1 that holds every chunk of data for a
// fixed one-way delay before passing it on, so that a loopback connection behaves
// like a long link (round trip = twice the delay). Bandwidth is not limited.
//
//   qxsftp_delayproxy <target-port> <delay-ms>
//
// Listens on a free loopback port and prints it on the first line of standard output;
// runs until killed. Each accepted connection gets its own target connection and one
// reader and one writer thread per direction.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::vector<char> data; // empty: the sender closed its side
};

// One direction of a connection: the reader stamps chunks, the writer sends them
// when they are due.
class DelayedPipe {
public:
    DelayedPipe(int from, int to, std::chrono::milliseconds delay)
        : m_from(from), m_to(to), m_delay(delay) {}

    void Run() {
        std::thread writer([this] { Write(); });
        Read();
        writer.join();
    }

private:
    void Read() {
        for (;;) {
            std::vector<char> buf(256 * 1024);
            ssize_t n = recv(m_from, buf.data(), buf.size(), 0);
            buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_queue.push_back({Clock::now() + m_delay, std::move(buf)});
            }
            m_cond.notify_one();
            if (n <= 0)
                return;
        }
    }
    void Write() {
        for (;;) {
            Chunk c;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cond.wait(lock, [&] { return !m_queue.empty(); });
                c = std::move(m_queue.front());
                m_queue.pop_front();
            }
            std::this_thread::sleep_until(c.due); // sleep-ok: the proxy delays on purpose
            if (c.data.empty()) {
                shutdown(m_to, SHUT_WR);
                return;
            }
            size_t off = 0;
            while (off < c.data.size()) {
                ssize_t n = send(m_to, c.data.data() + off, c.data.size() - off, MSG_NOSIGNAL);
                if (n <= 0) {
                    shutdown(m_from, SHUT_RD); // the other side is gone: stop reading too
                    return;
                }
                off += static_cast<size_t>(n);
            }
        }
    }

    int m_from;
    int m_to;
    std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Chunk> m_queue;
};

int ConnectTarget(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

void NoDelay(int s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void Serve(int client, int targetPort, std::chrono::milliseconds delay) {
    int target = ConnectTarget(targetPort);
    if (target < 0) {
        close(client);
        return;
    }
    NoDelay(client);
    NoDelay(target);
    DelayedPipe up(client, target, delay);
    DelayedPipe down(target, client, delay);
    std::thread t([&] { down.Run(); });
    up.Run();
    t.join();
    close(client);
    close(target);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <target-port> <delay-ms>\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    int targetPort = atoi(argv[1]);
    std::chrono::milliseconds delay(atoi(argv[2]));
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only
    socklen_t len = sizeof(a);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        perror("listen");
        return 1;
    }
    printf("%d\n", ntohs(a.sin_port));
    fflush(stdout);
    for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::thread(Serve, c, targetPort, delay).detach();
    }
}

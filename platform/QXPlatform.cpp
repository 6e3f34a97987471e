/*
 * POSIX side of the platform layer: the executable path from /proc, stderr diagnostics, detached
 * process start, PATH search, free memory from /proc/meminfo, SIGPIPE handling, address and port
 * checks with inet_pton and htons, local time with localtime_r, and a per-thread C locale with
 * uselocale. LaunchProcess double-forks, and a pipe carries the spawn result from the middle child
 * back to the caller. The only state kept across calls is the mutex of DebugOutput and the cached
 * C locale.
 */
#include "QXPlatform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qxplat {

std::string ExecutablePath() {
    std::string over = GetEnv("QXSFTP_EXE_PATH");
    if (!over.empty())
        return over;
    char buf[PATH_MAX + 1];
    // readlink does not null-terminate, so the returned length bounds the string; a longer path is
    // cut at PATH_MAX.
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

void DebugOutput(const std::string& utf8) {
    // Serialises writers, so lines from different threads never interleave.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    fwrite(utf8.data(), 1, utf8.size(), stderr);
    fflush(stderr);
}

// Quotes toggle grouping and are dropped, and a pair of them alone makes an empty argument: run "a
// b" "" c gives run, a b, an empty argument and c. No escape characters are known.
static std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string cur;
    bool inQuote = false, have = false;
    for (char c : line) {
        if (c == '"') {
            inQuote = !inQuote;
            have = true;
        } else if ((c == ' ' || c == '\t') && !inQuote) {
            if (have)
                args.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have)
        args.push_back(cur);
    return args;
}

bool LaunchProcess(const std::string& commandLine) {
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty())
        return false;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The middle child reports the start's result through a pipe, so the answer
    // never depends on reaping it: with SIGCHLD ignored, or reaped by someone
    // else, waitpid fails with ECHILD.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Double fork so the program is reparented and never becomes a zombie of ours.
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        // The child leaves our session, so the program does not share our terminal or process
        // group.
        setsid();
        pid_t grandchild;
        // posix_spawnp searches PATH for argv[0].
        int rc = posix_spawnp(&grandchild, argv[0], nullptr, nullptr, argv.data(), environ);
        unsigned char result = rc == 0 ? 0 : 1;
        ssize_t ignored = write(report[1], &result, 1);
        (void)ignored;
        // _exit runs no atexit handlers or stdio flushes copied from the parent.
        _exit(rc == 0 ? 0 : 127);
    }
    close(report[1]);
    unsigned char result = 1;
    ssize_t n;
    do {
        // If the child dies before writing, read sees end of file and n is 0, which counts as a
        // failure.
        n = read(report[0], &result, 1);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    // Reaps the middle child only; the grandchild is reparented once it exits.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return n == 1 && result == 0;
}

std::string FindOnPath(const std::string& program) {
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0 ? program : std::string();
    std::string path = GetEnv("PATH");
    size_t start = 0;
    // The <= lets a trailing ':' produce a last, empty entry. Empty entries are skipped rather
    // than meaning the current folder.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

uint64_t AvailableMemory() {
    FILE* f = fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    uint64_t kb = 0;
    while (fgets(line, sizeof line, f)) {
        unsigned long long v = 0;
        // A kernel without the MemAvailable line leaves kb at 0, so the result is 0.
        if (sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
            kb = v;
            break;
        }
    }
    fclose(f);
    return kb * 1024ULL;
}

int SocketLibraryStart() {
    // Ignored process-wide: a write to a closed socket fails with EPIPE instead of killing the
    // program.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

int SocketLibraryStop() {
    return 0;
}

bool NetworkPort(int port, uint16_t& out) {
    if (port < 1 || port > 65535)
        return false;
    out = htons(static_cast<uint16_t>(port));
    return true;
}

bool IsIPv4Literal(const std::string& text) {
    unsigned char buf[sizeof(struct in_addr)];
    return inet_pton(AF_INET, text.c_str(), buf) == 1;
}

bool IsIPv6Literal(const std::string& text) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

LocalTime ToLocalTime(int64_t seconds, long nanoseconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tmv {};
    localtime_r(&t, &tmv);
    LocalTime lt;
    lt.year = static_cast<unsigned>(tmv.tm_year + 1900);
    lt.month = static_cast<unsigned>(tmv.tm_mon + 1);
    lt.day = static_cast<unsigned>(tmv.tm_mday);
    lt.hour = static_cast<unsigned>(tmv.tm_hour);
    lt.minute = static_cast<unsigned>(tmv.tm_min);
    lt.second = static_cast<unsigned>(tmv.tm_sec);
    // Nanoseconds are truncated to whole milliseconds: 999999999 gives 999.
    lt.millisecond = static_cast<unsigned>(nanoseconds / 1000000L);
    return lt;
}

LocalTime Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToLocalTime(ts.tv_sec, ts.tv_nsec);
}

std::string GetEnv(const char* name) {
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
}

QXCNumberScope::QXCNumberScope() {
    // Created once on first use, shared by every thread and never freed.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale)
        m_previous = uselocale(cLocale);
}

QXCNumberScope::~QXCNumberScope() {
    if (m_previous)
        uselocale(static_cast<locale_t>(m_previous));
}

} // namespace qxplat

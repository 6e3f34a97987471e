#include "QXPlatform.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <spawn.h>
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
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

void DebugOutput(const std::string& utf8) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    fwrite(utf8.data(), 1, utf8.size(), stderr);
    fflush(stderr);
}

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
    // Double fork so the child is reparented and never becomes a zombie of ours.
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        setsid();
        pid_t grandchild;
        int rc = posix_spawnp(&grandchild, argv[0], nullptr, nullptr, argv.data(), environ);
        _exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t AvailableMemory() {
    FILE* f = fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    uint64_t kb = 0;
    while (fgets(line, sizeof line, f)) {
        unsigned long long v = 0;
        if (sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
            kb = v;
            break;
        }
    }
    fclose(f);
    return kb * 1024ULL;
}

int SocketLibraryStart() {
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

int SocketLibraryStop() {
    return 0;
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
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale)
        m_previous = uselocale(cLocale);
}

QXCNumberScope::~QXCNumberScope() {
    if (m_previous)
        uselocale(static_cast<locale_t>(m_previous));
}

} // namespace qxplat

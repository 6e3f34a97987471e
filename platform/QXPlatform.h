#pragma once
// Our small layer in place of the operating-system services the common library
// needs: executable path, debug output, process start, memory probe, socket
// library start/stop, addresses and ports, local time, the numbers' locale.
// Plain C++ and POSIX (Win32 on Windows); no Qt. File calls: QXPlatformFs.h.
// Every function may be called from any thread.

#include <cstdint>
#include <mutex>
#include <string>

namespace qxplat {

// The critical section of the program: recursive, like a Windows critical section.
using CriticalSection = std::recursive_mutex;

// Native separator of local paths, and whether the C library knows the text
// mode letter "t" of fopen (POSIX has no text mode and rejects it).
#ifdef _WIN32
constexpr wchar_t kPathSep = L'\\';
constexpr bool kHasTextMode = true;
#else
constexpr wchar_t kPathSep = L'/';
constexpr bool kHasTextMode = false;
#endif

// Full path of the running executable (UTF-8); "" when it cannot be found.
// QXSFTP_EXE_PATH overrides it (tests use it to move the program folder).
std::string ExecutablePath();

// Writes one line of diagnostics (UTF-8) to the debug output (standard error).
void DebugOutput(const std::string& utf8);

// Starts a command line (UTF-8) as a detached process without waiting for it.
// The line is split at blanks; double quotes group words. Returns whether it started.
bool LaunchProcess(const std::string& commandLine);
// Full path of a program found in the folders of PATH (or the program itself
// when it names a folder); "" when there is no such runnable file.
std::string FindOnPath(const std::string& program);

// Bytes of memory available to the process (physical memory that is free or
// reclaimable); 0 when unknown.
uint64_t AvailableMemory();

// Socket library start and stop. On POSIX there is nothing to start but
// SIGPIPE, which must never end the program when a server closes a connection.
// Return 0 on success, a platform error code otherwise.
int SocketLibraryStart();
int SocketLibraryStop();

// A TCP port in network byte order; false outside 1..65535 (a port of 65558
// must fail, not wrap round to 22).
bool NetworkPort(int port, uint16_t& out);
// Whether the text is a numeric IPv4 ("127.0.0.1") or IPv6 ("::1") address.
bool IsIPv4Literal(const std::string& text);
bool IsIPv6Literal(const std::string& text);

// Local time broken down, with milliseconds.
struct LocalTime {
    unsigned year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();
// Converts seconds+nanoseconds since the epoch to local time.
LocalTime ToLocalTime(int64_t seconds, long nanoseconds);

// Value of an environment variable (UTF-8); "" when unset.
std::string GetEnv(const char* name);

// While it lives, the calling thread formats and reads numbers as the C locale
// does ("1.5", never "1,5"), whatever locale the process was switched to (Qt
// switches to the user's). Other threads are not affected.
class QXCNumberScope {
public:
    QXCNumberScope();
    ~QXCNumberScope();
    QXCNumberScope(const QXCNumberScope&) = delete;
    QXCNumberScope& operator=(const QXCNumberScope&) = delete;

private:
    void* m_previous = nullptr;
};

} // namespace qxplat

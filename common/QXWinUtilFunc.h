#pragma once
// Desktop utilities without a user interface: byte-size text, product version,
// process launch, percent coding, a memory probe; the network start/stop of the
// common library; the host name check. Any thread may call them.

#include "QXString.h"

#include <cstdint>

class CQXWinUtilFunc {
public:
    static CQXWinUtilFunc* GetInstance();
    virtual ~CQXWinUtilFunc() = default;

    // Decimal units: "0", "999 B", "1.00 KB", "1000.00 KB", "1.00 MB", "5.37 GB";
    // two decimals rounded half up, computed in whole numbers, always with a
    // point (never the locale's comma).
    static QXString FormatByteSize(uint64_t size);
    // A transfer speed in whole bytes per second, for FormatByteSize; 0 when no
    // time has passed.
    static uint64_t BytesPerSecond(uint64_t bytes, uint64_t elapsedMicros);
    // "major.minor.patch.build" of this build.
    static QXString GetProductVersion();
    // Starts a command line as a new process; false for an empty line or a failed start.
    static bool LaunchProcess(const QXString& commandLine);
    // Letters, digits, '-', '_' and '.' stay; every other unit u becomes "%XY"
    // with X = u >> 4 and Y = u & 15 in upper-case hex. Units are expected below
    // 0x100 (callers check); `length` units are encoded, zero units included.
    static QXString PercentEncode(const wchar_t* units, size_t length);
    // "%" and the two characters after it become one unit; a "%" with fewer than
    // two characters after it is kept as it stands, as are those characters.
    static std::wstring PercentDecode(const QXString& text);
    // The largest block (bytes) that can be allocated now, probing downwards
    // from the available memory; never below 1,024.
    static uint64_t GetLargestAllocatableSize();

private:
    CQXWinUtilFunc() = default;
};

class CommLibEnv {
public:
    virtual ~CommLibEnv() = default;
    // 0 when started (or already started); non-zero when the platform refused.
    int StartNetwork();
    // 0 when stopped cleanly or never started.
    int StopNetwork();
    bool IsStarted() const { return m_started; }

private:
    bool m_started = false;
};

// True for a syntactically valid host: a host name (letters of any case, digits,
// hyphens, dot-separated labels, one label allowed), an IPv4 or an IPv6 literal.
bool IsValidHost(const char* text);

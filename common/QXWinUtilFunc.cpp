/*
 * Small shared helpers: byte-size and speed text in integer arithmetic, the build version, process
 * launch with a debug log, percent coding one wchar_t unit at a time, a memory probe, the socket
 * library's start and stop, and host-name checking. CQXWinUtilFunc is a heap singleton whose
 * functions are all static and keep no state. CommLibEnv keeps one flag so that repeated start or
 * stop calls do nothing. IsValidHost tries IPv4, then IPv6 (brackets allowed), then the host-name
 * rules.
 */
#include "QXWinUtilFunc.h"

#include "QXLogMng.h"
#include "QXPlatform.h"

#include <cstdlib>
#include <new>

#ifndef QXSFTP_VERSION_TEXT
// Used when the build defines no version text.
#define QXSFTP_VERSION_TEXT "0.0.0.0"
#endif

CQXWinUtilFunc* CQXWinUtilFunc::GetInstance() {
    // Created on the first call and never deleted.
    static CQXWinUtilFunc* instance = new CQXWinUtilFunc();
    return instance;
}

QXString CQXWinUtilFunc::FormatByteSize(uint64_t n) {
    if (n == 0)
        return QXString(L"0");
    struct Unit {
        uint64_t div;
        const wchar_t* suffix;
    };
    static const Unit units[] = {{1000000000ULL, L"GB"}, {1000000ULL, L"MB"}, {1000ULL, L"KB"}};
    // Whole numbers only: two decimals rounded half up, and the point is always
    // a point, whatever locale the process runs in.
    for (const Unit& u : units) {
        // Units go from largest to smallest, so the first with a non-zero whole part wins;
        // 1,234,567 gives whole 1 and hundredths 23 with remainder 456,700, below half, so "1.23
        // MB".
        uint64_t whole = n / u.div;
        if (whole == 0)
            continue;
        uint64_t rest = (n % u.div) * 100; // below 10^11: no overflow
        uint64_t hundredths = rest / u.div;
        if ((rest % u.div) * 2 >= u.div)
            ++hundredths;
        // Rounding can carry: 999,995 gives 999 KB and 99.5 hundredths, which round to 100, so
        // "1000.00 KB".
        if (hundredths == 100) {
            ++whole;
            hundredths = 0;
        }
        return QXFormat(L"%llu.%02llu %s", whole, hundredths, u.suffix);
    }
    return QXFormat(L"%llu B", n);
}

uint64_t CQXWinUtilFunc::BytesPerSecond(uint64_t bytes, uint64_t elapsedMicros) {
    if (elapsedMicros == 0)
        return 0;
    const uint64_t perSecond = 1000000ULL;
    // Divides in two parts to avoid bytes * 10^6; 3,000,000 bytes in 2,000,000 µs give whole 1 and
    // part 500,000, so 1,500,000.
    uint64_t whole = bytes / elapsedMicros;
    uint64_t rest = bytes % elapsedMicros;
    // rest * 10^6 overflows only after 213 days of one transfer; then lose precision.
    uint64_t part = rest <= UINT64_MAX / perSecond ? rest * perSecond / elapsedMicros
                                                   : rest / (elapsedMicros / perSecond);
    // Saturates at UINT64_MAX when the rate would not fit.
    if (whole > (UINT64_MAX - part) / perSecond)
        return UINT64_MAX;
    return whole * perSecond + part;
}

QXString CQXWinUtilFunc::GetProductVersion() {
    return QXString::FromUTF8(QXSFTP_VERSION_TEXT);
}

bool CQXWinUtilFunc::LaunchProcess(const QXString& commandLine) {
    if (commandLine.IsEmpty())
        return false;
    bool ok = qxplat::LaunchProcess(commandLine.ToStdUTF8());
    // The QXString argument formats as wide text through its MakeArg overload.
    QXLogDebug(L"CreateProcess returned %d for <%s>\n", ok ? 1 : 0, commandLine);
    return ok;
}

QXString CQXWinUtilFunc::PercentEncode(const wchar_t* units, size_t length) {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = units[i];
        bool keep = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                    (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' || c == L'.';
        if (keep) {
            out += c;
        } else {
            // A space (0x20) becomes "%20".
            unsigned u = static_cast<unsigned>(c);
            out += L'%';
            out += hex[(u >> 4) & 15];
            out += hex[u & 15];
        }
    }
    return QXString(out);
}

static unsigned HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return static_cast<unsigned>(c - L'0');
    // Letters map through c - 55 masked to four bits, so 'A' (65) and 'a' (97) both give 10, and
    // 'F' and 'f' both give 15.
    return (static_cast<unsigned>(c) - 55u) & 15u;
}

std::wstring CQXWinUtilFunc::PercentDecode(const QXString& text) {
    const std::wstring& s = text.Std();
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'%' && i + 2 < s.size()) {
            // "%41" decodes to the unit 0x41.
            out += static_cast<wchar_t>(16 * HexValue(s[i + 1]) + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i]; // a lone '%' near the end is kept as it stands
        }
    }
    return out;
}

uint64_t CQXWinUtilFunc::GetLargestAllocatableSize() {
    uint64_t a = qxplat::AvailableMemory();
    auto tryAlloc = [](uint64_t size) {
        void* p = malloc(static_cast<size_t>(size));
        if (!p)
            return false;
        free(p);
        return true;
    };
    // Tries the full amount first, then 10%, 1% and so on; 10,000,000 goes through 1,000,000,
    // 100,000 and 10,000 before the floor of 1024.
    if (a > 0 && tryAlloc(a))
        return a;
    double f = 0.1;
    for (;;) {
        uint64_t size = static_cast<uint64_t>(static_cast<double>(a) * f);
        if (size < 1024)
            size = 1024;
        // The 1024 floor is returned whether or not that allocation succeeded, which also ends the
        // loop when the available memory is 0.
        if (tryAlloc(size) || size == 1024)
            return size;
        f *= 0.1;
    }
}

int CommLibEnv::StartNetwork() {
    if (m_started)
        return 0;
    // On failure m_started stays false, so a later call tries again.
    if (qxplat::SocketLibraryStart() != 0)
        return 1;
    m_started = true;
    return 0;
}

int CommLibEnv::StopNetwork() {
    if (!m_started)
        return 0;
    qxplat::SocketLibraryStop();
    m_started = false;
    return 0;
}

static bool IsHostName(std::string s) {
    // The string is a copy, so the trailing dot of a fully qualified name can be dropped here.
    if (!s.empty() && s.back() == '.')
        s.pop_back(); // fully qualified form
    if (s.empty() || s.size() > 253)
        return false;
    bool allNumeric = true;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        size_t end = dot == std::string::npos ? s.size() : dot;
        // Empty labels ("a..b") and labels over 63 characters are rejected.
        if (end == start || end - start > 63)
            return false;
        for (size_t i = start; i < end; ++i) {
            char c = s[i];
            bool digit = c >= '0' && c <= '9';
            bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok)
                return false;
            if (!digit)
                allNumeric = false;
        }
        // A label may not begin or end with a hyphen.
        if (s[start] == '-' || s[end - 1] == '-')
            return false;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Digits and dots only would be an IPv4 address; the caller already tried that.
    return !allNumeric;
}

bool IsValidHost(const char* text) {
    if (!text)
        return false;
    std::string s(text);
    if (s.empty())
        return false;
    if (qxplat::IsIPv4Literal(s))
        return true;
    std::string v6 = s;
    // Brackets are stripped only for the IPv6 test, so "[::1]" passes.
    if (v6.size() > 2 && v6.front() == '[' && v6.back() == ']')
        v6 = v6.substr(1, v6.size() - 2);
    if (qxplat::IsIPv6Literal(v6))
        return true;
    return IsHostName(s);
}

/*
 * Implements the wide text type, a printf-style formatter that reads each argument by its captured
 * kind, and the UTF-8/wide conversions used at the program's edges. A Format call wraps each
 * argument with MakeArg. FormatArgs then walks the format string, parses flags, width and
 * precision for each conversion and takes arguments in order. Text goes through TextOf and Pad,
 * and numbers go through Numeric, which rebuilds a narrow format for snprintf. Both conversion
 * directions replace malformed input with U+FFFD and use surrogate pairs where wchar_t is two
 * bytes. QXString keeps a null flag apart from emptiness; every append or assignment of real text
 * clears it, and ToUTF8 caches its result in m_utf8.
 */
#include "QXString.h"

#include "QXPlatform.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <random>

namespace qxfmt {

// The stored pointer is the string's own buffer, so the Arg is usable only while v lives and is
// unchanged, as within one Format call.
Arg MakeArg(const QXString& v) {
    Arg a;
    a.kind = Arg::WStr;
    a.ws = v.GetString();
    return a;
}

namespace {

struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    bool leftAlign = false;
};

std::wstring TextOf(const Arg& a) {
    switch (a.kind) {
    case Arg::WStr:
        return a.ws ? std::wstring(a.ws) : std::wstring();
    case Arg::Str:
        return a.s ? QXUTF8ToWide(a.s, strlen(a.s)) : std::wstring();
    case Arg::Int:
        return std::to_wstring(a.i);
    case Arg::UInt:
        return std::to_wstring(a.u);
    case Arg::Double:
        return std::to_wstring(a.d);
    case Arg::Ptr:
        return std::wstring();
    }
    // Reached only for a kind value outside the enum.
    return std::wstring();
}

// Spaces fill up to the width, on the right when left-aligned; e.g. width 5 and body "ab" give "
// ab", or "ab   " with '-'.
void Pad(std::wstring& out, std::wstring body, const Conversion& sp) {
    if (sp.width > 0 && static_cast<int>(body.size()) < sp.width) {
        std::wstring fill(static_cast<size_t>(sp.width) - body.size(), L' ');
        body = sp.leftAlign ? body + fill : fill + body;
    }
    out += body;
}

// Formats one numeric conversion through the C library, with a type that
// matches the conversion exactly.
std::wstring Numeric(const Conversion& sp, char conv, const Arg& a) {
    // Text of the program (INI values, JSON, sizes) never follows the user's locale.
    qxplat::QXCNumberScope cNumbers;
    // Rebuilds a narrow spec from the parsed parts; flags "0", width 8 and conversion 'x' become
    // "%08llx".
    std::string f = "%" + sp.flags;
    if (sp.width >= 0)
        f += std::to_string(sp.width);
    if (sp.precision >= 0)
        f += "." + std::to_string(sp.precision);
    char buf[512];
    int n = 0;
    switch (conv) {
    case 'd':
    case 'i': {
        // A double under %d is truncated toward zero, so 3.9 prints 3.
        long long v = a.kind == Arg::Double ? static_cast<long long>(a.d) : a.i;
        f += "lld";
        n = snprintf(buf, sizeof buf, f.c_str(), v);
        break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        unsigned long long v = a.kind == Arg::Double ? static_cast<unsigned long long>(a.d) : a.u;
        f += "ll";
        f += conv;
        n = snprintf(buf, sizeof buf, f.c_str(), v);
        break;
    }
    case 'p':
        // Flags, width and precision are not applied to %p.
        n = snprintf(buf, sizeof buf, "%p", a.p);
        break;
    // FormatArgs sends only f F e E g G here, so conv is always a floating conversion.
    default: { // floating point
        double v = a.kind == Arg::Double ? a.d
                   : a.kind == Arg::Int  ? static_cast<double>(a.i)
                                         : static_cast<double>(a.u);
        f += conv;
        n = snprintf(buf, sizeof buf, f.c_str(), v);
        break;
    }
    }
    if (n < 0)
        return std::wstring();
    // snprintf returns the length it wanted, which can exceed the buffer (width 1000 gives n =
    // 1000); only the 511 characters stored are used.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    return std::wstring(buf, buf + len);
}

} // namespace

std::wstring FormatArgs(const wchar_t* fmt, const Arg* args, size_t count, size_t limit) {
    std::wstring out;
    if (!fmt)
        return out;
    size_t next = 0;
    auto take = [&](Arg& a) -> bool {
        if (next >= count)
            return false;
        a = args[next++];
        return true;
    };
    // Stops reading once the limit is reached; a single conversion can still overshoot, which is
    // cut at the end.
    for (const wchar_t* p = fmt; *p && out.size() < limit; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        // A '%' at the very end leaves p on the terminator, and the check before the conversion
        // letter ends the loop.
        ++p;
        if (*p == L'%') {
            out += L'%';
            continue;
        }
        Conversion sp;
        while (*p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0') {
            if (*p == L'-')
                sp.leftAlign = true;
            // Flags are kept as written so that Numeric can pass them on to snprintf.
            sp.flags += static_cast<char>(*p);
            ++p;
        }
        if (*p == L'*') {
            Arg a;
            if (take(a))
                sp.width = static_cast<int>(a.i);
            if (sp.width < 0) {
                sp.leftAlign = true;
                sp.flags += '-';
                sp.width = -sp.width;
            }
            ++p;
        } else {
            while (*p >= L'0' && *p <= L'9') {
                // Digit widths are capped at 1000, so "%99999d" pads to 1000 at most.
                sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (*p - L'0');
                if (sp.width > 1000)
                    sp.width = 1000;
                ++p;
            }
        }
        if (*p == L'.') {
            ++p;
            sp.precision = 0;
            if (*p == L'*') {
                Arg a;
                if (take(a))
                    sp.precision = static_cast<int>(a.i);
                ++p;
            } else {
                while (*p >= L'0' && *p <= L'9') {
                    sp.precision = sp.precision * 10 + (*p - L'0');
                    if (sp.precision > 1000)
                        sp.precision = 1000;
                    ++p;
                }
            }
        }
        // Length modifiers carry no meaning here: the argument's own type decides.
        while (*p == L'h' || *p == L'l' || *p == L'L' || *p == L'z' || *p == L'j' || *p == L't' ||
               *p == L'q') {
            ++p;
        }
        // Skips the I64 size prefix used by Windows printf.
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4')
            p += 3;
        if (!*p)
            break;
        wchar_t conv = *p;
        Arg a;
        // Every conversion consumes one argument; when the list is exhausted, have is false and
        // the conversion prints as empty text or as zero.
        bool have = take(a);
        switch (conv) {
        case L's':
        case L'S': {
            std::wstring body = have ? TextOf(a) : std::wstring();
            // Precision cuts text, so "%.3s" of "abcdef" gives "abc".
            if (sp.precision >= 0 && body.size() > static_cast<size_t>(sp.precision))
                body.resize(static_cast<size_t>(sp.precision));
            Pad(out, body, sp);
            break;
        }
        case L'c':
        case L'C': {
            std::wstring body;
            if (have) {
                if (a.kind == Arg::WStr || a.kind == Arg::Str)
                    body = TextOf(a).substr(0, 1);
                else if (a.i != 0)
                    body = std::wstring(1, static_cast<wchar_t>(a.i));
            }
            Pad(out, body, sp);
            break;
        }
        case L'd':
        case L'i':
        case L'u':
        case L'x':
        case L'X':
        case L'o':
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'p':
            if (have && (a.kind == Arg::WStr || a.kind == Arg::Str))
                Pad(out, TextOf(a), sp); // text where a number was expected: show it
            else
                out += Numeric(sp, static_cast<char>(conv), have ? a : Arg());
            break;
        default: // unknown conversion: keep it as written
            out += L'%';
            out += conv;
            // The argument is handed back, so the next conversion receives it.
            if (have)
                --next;
            break;
        }
    }
    // Trims any overshoot from the last conversion down to exactly limit characters.
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

} // namespace qxfmt

std::string QXWideToUTF8(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(wide[i]);
        // On two-byte wchar_t a high surrogate followed by a low one is joined; D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            uint32_t lo = static_cast<uint32_t>(wide[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        // Unpaired surrogates and values past U+10FFFF are written as U+FFFD.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;
        // Picks 1 to 4 bytes by range; 0x1F600 takes the last branch and becomes F0 9F 98 80.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring QXUTF8ToWide(const char* utf8, size_t length) {
    std::wstring out;
    if (!utf8)
        return out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    size_t i = 0;
    // Code points above U+FFFF become a surrogate pair where wchar_t is two bytes, and stay one
    // unit otherwise.
    auto put = [&out](uint32_t c) {
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    };
    while (i < length) {
        unsigned char b = s[i];
        int extra;
        uint32_t c;
        if (b < 0x80) {
            put(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
        } else {
            // A stray continuation byte or an invalid lead byte (F8 and above) yields one U+FFFD
            // and consumes that byte alone.
            put(0xFFFD);
            ++i;
            continue;
        }
        // A sequence whose last byte would fall at or past length yields one U+FFFD and ends
        // decoding.
        if (i + static_cast<size_t>(extra) >= length) { // cut short at the end
            put(0xFFFD);
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char t = s[i + static_cast<size_t>(k)];
            if ((t & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (t & 0x3F);
        }
        if (!ok) {
            put(0xFFFD);
            // Only the lead byte is skipped, so the offending byte is decoded again as a possible
            // lead.
            ++i;
            continue;
        }
        // Rejects overlong forms: C0 80 decodes to 0, which is below the two-byte minimum 0x80, so
        // it becomes U+FFFD while both bytes are consumed.
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        put(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// A null text leaves the string null; a negative length reads up to the terminator.
QXString::QXString(const wchar_t* text, long long length) {
    if (!text)
        return;
    m_null = false;
    if (length < 0)
        m_text.assign(text);
    else
        m_text.assign(text, static_cast<size_t>(length));
}

QXString QXString::FromUTF8(const char* utf8, long long byteLength) {
    // A null pointer or zero length gives a non-null empty string, unlike the default constructor.
    if (!utf8 || byteLength == 0)
        return QXString(L"");
    size_t n = byteLength < 0 ? strlen(utf8) : static_cast<size_t>(byteLength);
    return QXString(QXUTF8ToWide(utf8, n));
}

QXString& QXString::operator=(const QXString& other) {
    if (this != &other) {
        m_text = other.m_text;
        m_null = other.m_null;
    }
    return *this;
}

QXString& QXString::operator=(QXString&& other) noexcept {
    if (this != &other) {
        m_text = std::move(other.m_text);
        m_null = other.m_null;
        // The source is left null, since its text has been moved out.
        other.m_null = true;
    }
    return *this;
}

QXString& QXString::operator=(const wchar_t* text) {
    // Assigning the string's own buffer returns early, so assign never reads from the storage it
    // is overwriting.
    if (text == m_text.c_str())
        return *this;
    if (!text) {
        m_text.clear();
        m_null = true;
    } else {
        m_text.assign(text);
        m_null = false;
    }
    return *this;
}

QXString& QXString::operator+=(const QXString& other) {
    m_text += other.m_text;
    // The result is non-null even when the appended string was null or empty.
    m_null = false;
    return *this;
}

QXString& QXString::operator+=(const wchar_t* text) {
    if (text)
        m_text += text;
    m_null = false;
    return *this;
}

QXString& QXString::operator+=(wchar_t ch) {
    m_text += ch;
    m_null = false;
    return *this;
}

bool QXString::operator==(const wchar_t* text) const {
    // Two null strings do not compare equal either.
    if (m_null || !text)
        return false;
    return m_text == text;
}

bool QXString::operator==(const QXString& other) const {
    if (m_null || other.m_null)
        return false;
    return m_text == other.m_text;
}

QXString QXString::Mid(long long start, long long count) const {
    if (start < 0)
        start = 0;
    // A start at or past the end yields an empty string; a negative count means up to the end, and
    // substr clamps a count that runs past the end.
    if (static_cast<size_t>(start) >= m_text.size())
        return QXString(L"");
    size_t n = count < 0 ? std::wstring::npos : static_cast<size_t>(count);
    return QXString(m_text.substr(static_cast<size_t>(start), n));
}

QXString QXString::Left(long long count) const {
    if (count <= 0)
        return QXString(L"");
    return QXString(m_text.substr(0, static_cast<size_t>(count)));
}

// Searching resumes at the erase point, so text joined across a removal is matched only from
// there; removing "ab" from "aabb" leaves "ab" and returns 1.
int QXString::Remove(const wchar_t* what) {
    if (!what || !*what)
        return 0;
    std::wstring w(what);
    int removed = 0;
    size_t pos = 0;
    while ((pos = m_text.find(w, pos)) != std::wstring::npos) {
        m_text.erase(pos, w.size());
        ++removed;
    }
    return removed;
}

long long QXString::Find(const wchar_t* what, long long from) const {
    if (!what || from < 0)
        return -1;
    // A from past the end finds nothing and returns -1.
    size_t pos = m_text.find(what, static_cast<size_t>(from));
    return pos == std::wstring::npos ? -1 : static_cast<long long>(pos);
}

long long QXString::Find(wchar_t ch, long long from) const {
    if (from < 0)
        return -1;
    size_t pos = m_text.find(ch, static_cast<size_t>(from));
    return pos == std::wstring::npos ? -1 : static_cast<long long>(pos);
}

long long QXString::ReverseFind(wchar_t ch) const {
    size_t pos = m_text.rfind(ch);
    return pos == std::wstring::npos ? -1 : static_cast<long long>(pos);
}

void QXString::TrimRight() {
    // Only space, tab, CR and LF are trimmed.
    while (!m_text.empty() && (m_text.back() == L' ' || m_text.back() == L'\t' ||
                               m_text.back() == L'\r' || m_text.back() == L'\n'))
        m_text.pop_back();
}

// The returned pointer lasts until the next ToUTF8 call, and UTF8Length reports the size of this
// cached copy.
const char* QXString::ToUTF8() const {
    m_utf8 = QXWideToUTF8(m_text);
    return m_utf8.c_str();
}

std::string QXString::ToStdUTF8() const {
    return QXWideToUTF8(m_text);
}

QXString& QXString::MakeRandomID(int count) {
    static const wchar_t kTable[] =
        L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // One generator per thread, seeded from the system's entropy source, so IDs
    // made in the same millisecond (or on two threads) do not repeat.
    thread_local std::mt19937_64 gen([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }());
    // The range 0..61 matches the 62 characters of kTable, whose terminator is never picked.
    std::uniform_int_distribution<int> pick(0, 61);
    std::wstring id;
    for (int i = 0; i < count; ++i)
        id += kTable[pick(gen)];
    m_text = id;
    // A count of zero or less leaves a non-null empty string.
    m_null = false;
    return *this;
}

void QXStringArray::Split(const QXString& text, const QXString& delimiter) {
    m_items.clear();
    const std::wstring& t = text.Std();
    const std::wstring& d = delimiter.Std();
    // With an empty delimiter the whole text becomes a single item, and empty text gives none.
    if (d.empty()) {
        if (!t.empty())
            m_items.push_back(text);
        return;
    }
    size_t start = 0, pos;
    while ((pos = t.find(d, start)) != std::wstring::npos) {
        m_items.push_back(QXString(t.substr(start, pos - start)));
        start = pos + d.size();
    }
    // "a,,b," split on "," gives "a", "" and "b"; the trailing empty piece is dropped.
    if (start < t.size())
        m_items.push_back(QXString(t.substr(start)));
}

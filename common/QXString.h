#pragma once
// QXString: the program's text type. Wide text (wchar_t: UTF-16 on Windows,
// UTF-32 on Linux) with a cached UTF-8 form for the edges (JSON, libssh2 paths,
// sockets). A default-constructed string is "null": it reads as empty, but never
// compares equal to anything. Not shared between threads without a lock.
// Also QXStringArray and the printf-style formatter behind QXString::Format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class QXString;

namespace qxfmt {

// One argument of a Format call, captured with its type so that formatting
// never reads an argument as something it is not.
struct Arg {
    enum Kind { Int, UInt, Double, WStr, Str, Ptr } kind = Int;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    const wchar_t* ws = nullptr;
    const char* s = nullptr; // UTF-8
    const void* p = nullptr;
};

Arg MakeArg(const QXString& v);
inline Arg MakeArg(const std::wstring& v) {
    Arg a;
    a.kind = Arg::WStr;
    a.ws = v.c_str();
    return a;
}
inline Arg MakeArg(const std::string& v) {
    Arg a;
    a.kind = Arg::Str;
    a.s = v.c_str();
    return a;
}
inline Arg MakeArg(const wchar_t* v) {
    Arg a;
    a.kind = Arg::WStr;
    a.ws = v;
    return a;
}
inline Arg MakeArg(wchar_t* v) { return MakeArg(static_cast<const wchar_t*>(v)); }
inline Arg MakeArg(const char* v) {
    Arg a;
    a.kind = Arg::Str;
    a.s = v;
    return a;
}
inline Arg MakeArg(char* v) { return MakeArg(static_cast<const char*>(v)); }
inline Arg MakeArg(bool v) {
    Arg a;
    a.kind = Arg::Int;
    a.i = v ? 1 : 0;
    a.u = a.i;
    return a;
}
template <class T> Arg MakeArg(const T& v) {
    Arg a;
    if constexpr (std::is_enum_v<T>) {
        a.kind = Arg::Int;
        a.i = static_cast<long long>(v);
        a.u = static_cast<unsigned long long>(a.i);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        a.kind = Arg::Int;
        a.i = v;
        a.u = static_cast<unsigned long long>(v);
    } else if constexpr (std::is_integral_v<T>) {
        a.kind = Arg::UInt;
        a.u = v;
        a.i = static_cast<long long>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = Arg::Double;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_pointer_v<T>) {
        a.kind = Arg::Ptr;
        a.p = static_cast<const void*>(v);
    } else {
        static_assert(std::is_pointer_v<T>, "unsupported Format argument type");
    }
    return a;
}

// printf-style formatting: %d %i %u %x %X %o %c %s %S %f %F %e %E %g %G %p %%, with
// flags, width, precision ('*' too) and length modifiers (hh h l ll z j t L I64).
// %s takes any text argument (wide, UTF-8 or QXString). The result holds at most
// `limit` characters; output beyond that is dropped.
std::wstring FormatArgs(const wchar_t* fmt, const Arg* args, size_t count, size_t limit);

} // namespace qxfmt

class QXString {
public:
    static constexpr size_t kFormatLimit = 4096;

    QXString() = default;
    QXString(const wchar_t* text, long long length = -1);
    QXString(const std::wstring& text) : m_text(text), m_null(false) {}
    QXString(const QXString& other) = default;
    QXString(QXString&& other) noexcept = default;
    virtual ~QXString() = default;

    static QXString FromUTF8(const char* utf8, long long byteLength = -1);
    static QXString FromUTF8(const std::string& utf8) {
        return FromUTF8(utf8.data(), static_cast<long long>(utf8.size()));
    }

    QXString& operator=(const QXString& other);
    QXString& operator=(QXString&& other) noexcept;
    QXString& operator=(const wchar_t* text);

    QXString& operator+=(const QXString& other);
    QXString& operator+=(const wchar_t* text);
    QXString& operator+=(wchar_t ch);
    QXString operator+(const QXString& other) const {
        QXString r(*this);
        r += other;
        return r;
    }

    // Exact code-unit comparison; a null string never equals anything.
    bool operator==(const wchar_t* text) const;
    bool operator!=(const wchar_t* text) const { return !(*this == text); }
    bool operator==(const QXString& other) const;
    bool operator!=(const QXString& other) const { return !(*this == other); }
    // Ordering for maps: plain code-unit order, null as empty.
    bool operator<(const QXString& other) const { return m_text < other.m_text; }

    template <class... A> QXString& Format(const wchar_t* fmt, const A&... args) {
        qxfmt::Arg list[sizeof...(A) + 1] = {qxfmt::MakeArg(args)...};
        *this = QXString(qxfmt::FormatArgs(fmt, list, sizeof...(A), kFormatLimit));
        return *this;
    }
    template <class... A> QXString& Format(const QXString& fmt, const A&... args) {
        return Format(fmt.GetString(), args...);
    }

    QXString Mid(long long start, long long count = -1) const;
    QXString Left(long long count) const;
    // Removes every occurrence of `what`; returns how many were removed.
    int Remove(const wchar_t* what);
    // Index of the first occurrence of `what` at or after `from`; -1 when absent.
    long long Find(const wchar_t* what, long long from = 0) const;
    long long Find(wchar_t ch, long long from = 0) const;
    // Index of the last occurrence of `ch`; -1 when absent.
    long long ReverseFind(wchar_t ch) const;
    void TrimRight();
    void Empty() { *this = QXString(L""); }

    // UTF-8 copy kept inside the object until the next call or destruction.
    const char* ToUTF8() const;
    size_t UTF8Length() const { return m_utf8.size(); }
    std::string ToStdUTF8() const;

    // Replaces the text with `count` characters from [0-9A-Za-z].
    QXString& MakeRandomID(int count);

    size_t GetLength() const { return m_text.size(); }
    bool IsEmpty() const { return m_text.empty(); }
    bool IsNull() const { return m_null; }
    const wchar_t* GetString() const { return m_text.c_str(); }
    operator const wchar_t*() const { return m_text.c_str(); }
    wchar_t operator[](size_t i) const { return m_text[i]; }
    const std::wstring& Std() const { return m_text; }

private:
    std::wstring m_text;
    bool m_null = true;
    mutable std::string m_utf8;
};

template <class... A> QXString QXFormat(const wchar_t* fmt, const A&... args) {
    QXString s;
    s.Format(fmt, args...);
    return s;
}

// Conversions at the program's edges.
std::string QXWideToUTF8(const std::wstring& wide);
std::wstring QXUTF8ToWide(const char* utf8, size_t length);
inline std::wstring QXUTF8ToWide(const std::string& utf8) {
    return QXUTF8ToWide(utf8.data(), utf8.size());
}

class QXStringArray {
public:
    virtual ~QXStringArray() = default;
    // Empties the array, then appends each piece before an occurrence of the
    // delimiter (empty pieces too) and the rest when it is not empty.
    void Split(const QXString& text, const QXString& delimiter);
    void Add(const QXString& s) { m_items.push_back(s); }
    size_t GetCount() const { return m_items.size(); }
    size_t size() const { return m_items.size(); }
    const QXString& GetAt(size_t i) const { return m_items[i]; }
    QXString& operator[](size_t i) { return m_items[i]; }
    const QXString& operator[](size_t i) const { return m_items[i]; }
    void RemoveAll() { m_items.clear(); }
    void RemoveAt(size_t i) { m_items.erase(m_items.begin() + static_cast<long>(i)); }
    std::vector<QXString>::const_iterator begin() const { return m_items.begin(); }
    std::vector<QXString>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<QXString> m_items;
};

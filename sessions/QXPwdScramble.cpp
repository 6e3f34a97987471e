#include "QXPwdScramble.h"

#include "QXWinUtilFunc.h"

#include <string>

namespace QXPwdScramble {

namespace {

// The exclusive-or runs over UTF-16 code units: a character above U+FFFF counts as
// its two surrogates, as on the system the stored texts come from.
std::u16string ToUnits(const std::wstring& text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        auto v = static_cast<unsigned long>(c);
        if (v > 0xFFFF) {
            v -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (v >> 10));
            units += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            units += static_cast<char16_t>(v);
        }
    }
    return units;
}

std::wstring FromUnits(const std::u16string& units) {
    std::wstring text;
    text.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        unsigned long u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            text += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            text += static_cast<wchar_t>(u); // a lone surrogate is kept as it is
        }
    }
    return text;
}

void Scramble(std::u16string& units, const std::wstring& key) {
    for (size_t i = 0; i < units.size(); ++i)
        units[i] =
            static_cast<char16_t>(units[i] ^ (static_cast<unsigned>(key[i % key.size()]) & 0xFFFF));
}

bool IsHex(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
}

// A unit at or above 0x100 does not fit the two-digit escape: it is written as "%u"
// and four hexadecimal digits. Texts written before never hold "%u" (their escapes
// have upper-case digits), so they read as they always did.
bool WideEscapeAt(const std::wstring& s, size_t i, char16_t& unit) {
    if (s[i] != L'%' || i + 5 >= s.size() || s[i + 1] != L'u')
        return false;
    unsigned v = 0;
    for (size_t j = i + 2; j < i + 6; ++j) {
        if (!IsHex(s[j]))
            return false;
        v = v * 16 + static_cast<unsigned>(s[j] <= L'9' ? s[j] - L'0' : (s[j] | 0x20) - L'a' + 10);
    }
    unit = static_cast<char16_t>(v);
    return true;
}

} // namespace

QXString MakeScrambleKey(const QXString& sessionKey) {
    QXString key = sessionKey.IsNull() ? QXString(L"") : sessionKey;
    key.Remove(L"sfw_");
    key.Remove(L"SFW_");
    return key;
}

bool CanStore(const QXString& plain) {
    for (wchar_t c : plain.Std())
        if (static_cast<unsigned long>(c) > 0x10FFFF)
            return false;
    return true;
}

bool Encrypt(const QXString& key, const QXString& plain, QXString& stored) {
    stored = QXString(L"");
    if (key.IsEmpty() || !CanStore(plain))
        return false;
    std::u16string units = ToUnits(plain.Std());
    Scramble(units, key.Std());
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(units.size() * 3);
    for (char16_t u : units) {
        if (u < 0x100) {
            wchar_t w = u;
            out += CQXWinUtilFunc::PercentEncode(&w, 1).Std();
        } else {
            out += L"%u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(u >> shift) & 15];
        }
    }
    stored = QXString(out);
    return true;
}

QXString Decrypt(const QXString& key, const QXString& stored) {
    if (key.IsEmpty())
        return QXString(L"");
    const std::wstring& s = stored.Std();
    std::u16string units;
    size_t plainFrom = 0; // start of the text between wide escapes
    auto decodePlain = [&](size_t to) {
        if (to > plainFrom)
            for (wchar_t w : CQXWinUtilFunc::PercentDecode(s.substr(plainFrom, to - plainFrom)))
                units += static_cast<char16_t>(w);
    };
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t wide = 0;
        if (WideEscapeAt(s, i, wide)) {
            decodePlain(i);
            units += wide;
            i += 5;
            plainFrom = i + 1;
        }
    }
    decodePlain(s.size());
    Scramble(units, key.Std());
    return QXString(FromUnits(units));
}

} // namespace QXPwdScramble

/*
 * Carries file names as bytes through QXString and JSON. QXRawDecode walks the bytes with
 * ValidSequence: each valid UTF-8 sequence becomes its code point, and every other byte becomes
 * U+DC00 + byte. QXRawEncode reverses this, sending runs of ordinary characters through
 * QXWideToUTF8. For JSON, QXAddNameMembers writes a readable "name" plus a percent-encoded
 * "rawname" when the bytes are not UTF-8, and QXRawMember prefers "rawname" when reading.
 */
#include "QXRawName.h"

#include <cstdint>

namespace {

constexpr uint32_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when invalid.
size_t ValidSequence(const std::string& s, size_t i, uint32_t& cp) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t extra;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // All continuation bytes must lie inside the string; a lone 0xC3 as the last byte gives i + 1
    // >= size and is invalid.
    if (i + extra >= s.size())
        return 0;
    for (size_t k = 1; k <= extra; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    // Indexed by the count of continuation bytes, this rejects overlong forms (C0 80 decodes to 0,
    // below 0x80) and surrogates, so decoded text never holds a lone low surrogate that could be
    // mistaken for an escaped byte.
    static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

void PutCodePoint(std::wstring& out, uint32_t c) {
    // With 16-bit wchar_t a code point above the BMP becomes a surrogate pair: U+1F600 leaves
    // 0xF600, giving 0xD83D then 0xDE00.
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<wchar_t>(c);
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QXString QXRawDecode(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        uint32_t cp = 0;
        size_t n = ValidSequence(bytes, i, cp);
        if (n == 0) {
            // Bytes below 0x80 always form a valid one-byte sequence, so escapes land only in
            // U+DC80..U+DCFF.
            out += static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            PutCodePoint(out, cp);
            i += n;
        }
    }
    return QXString(out);
}

std::string QXRawEncode(const QXString& text) {
    const std::wstring& w = text.Std();
    std::string out;
    out.reserve(w.size());
    std::wstring run; // ordinary characters, converted together
    for (wchar_t ch : w) {
        uint32_t c = static_cast<uint32_t>(ch);
        // Only U+DC80..U+DCFF turn back into single bytes; the pending run is flushed first so the
        // output keeps the input's order.
        if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            out += QXWideToUTF8(run);
            run.clear();
            out += static_cast<char>(c - kEscapeBase);
        } else {
            run += ch;
        }
    }
    // Flushes the characters after the last escaped byte.
    out += QXWideToUTF8(run);
    return out;
}

bool QXIsValidUTF8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        uint32_t cp = 0;
        size_t n = ValidSequence(bytes, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string QXPercentEncode(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                     b == '.' || b == '_' || b == '~' || b == '-';
        if (plain) {
            out += static_cast<char>(b);
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

bool QXPercentDecode(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // A '%' needs two more characters, so "abc%" or "%4" fail the whole decode.
        if (i + 2 >= text.size())
            return false;
        int hi = HexValue(text[i + 1]);
        int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        // Two hex digits give one byte, e.g. "%2F" gives 0x2F; characters other than '%' are
        // copied as they are.
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

void QXAddNameMembers(rapidjson::Value& entry, const std::string& bytes, const char* key,
                      const char* rawKey, rapidjson::Document::AllocatorType& alloc) {
    // Valid UTF-8 gets only the text member; no raw member is added.
    if (QXIsValidUTF8(bytes)) {
        entry.AddMember(
            rapidjson::StringRef(key),
            rapidjson::Value(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()), alloc),
            alloc);
        return;
    }
    std::string shown = QXWideToUTF8(QXUTF8ToWide(bytes)); // U+FFFD for the bad bytes
    std::string raw = QXPercentEncode(bytes);
    entry.AddMember(
        rapidjson::StringRef(key),
        rapidjson::Value(shown.data(), static_cast<rapidjson::SizeType>(shown.size()), alloc),
        alloc);
    entry.AddMember(
        rapidjson::StringRef(rawKey),
        rapidjson::Value(raw.data(), static_cast<rapidjson::SizeType>(raw.size()), alloc), alloc);
}

QXString QXListingEntryName(const rapidjson::Value& entry) {
    return QXRawMember(entry, "name", "rawname");
}

QXString QXRawMember(const rapidjson::Value& obj, const char* key, const char* rawKey) {
    if (!obj.IsObject())
        return QXString(L"");
    // A raw member that is not a string, or fails percent-decoding, falls back to the text member.
    auto raw = obj.FindMember(rawKey);
    if (raw != obj.MemberEnd() && raw->value.IsString()) {
        std::string bytes;
        if (QXPercentDecode(std::string(raw->value.GetString(), raw->value.GetStringLength()),
                            bytes))
            return QXRawDecode(bytes);
    }
    auto text = obj.FindMember(key);
    if (text == obj.MemberEnd() || !text->value.IsString())
        return QXString(L"");
    // The text member also goes through QXRawDecode, so any bytes it holds that are not valid
    // UTF-8 are kept as escapes.
    return QXRawDecode(std::string(text->value.GetString(), text->value.GetStringLength()));
}

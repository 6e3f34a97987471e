#include "QXSFTPJson.h"

#include <cstring>
#include <memory>

namespace qxsftp {

std::string JsonCompact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

std::string SessionEventJson(int errCode, const QXString& message) {
    Json::Value doc(Json::objectValue);
    doc["errcode"] = QXFormat(L"%d", errCode).ToStdUTF8();
    doc["errmsg"] = message.ToStdUTF8();
    return JsonCompact(doc);
}

namespace {

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    return p;
}

// Past the closing quote of the string that starts at `p` (its opening quote); null
// when the text ends first.
const char* SkipString(const char* p) {
    for (++p; *p; ++p) {
        if (*p == '\\') {
            if (!*++p)
                return nullptr;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return nullptr;
}

int ReadInt(const char* p) {
    bool negative = *p == '-';
    if (negative)
        ++p;
    long value = 0;
    while (*p >= '0' && *p <= '9' && value < 1000000)
        value = value * 10 + (*p++ - '0');
    return static_cast<int>(negative ? -value : value);
}

} // namespace

bool ParseEventCodes(const char* json, int& status, int& command) {
    status = 0;
    command = 0;
    const char* p = json ? SkipBlanks(json) : nullptr;
    if (!p || *p != '{')
        return false;
    int depth = 0;
    while (*p) {
        char c = *p;
        if (c == '"') {
            const char* key = p + 1;
            p = SkipString(p);
            if (!p)
                return false;
            size_t length = static_cast<size_t>(p - key - 1);
            const char* after = SkipBlanks(p);
            if (depth == 1 && *after == ':') {
                const char* value = SkipBlanks(after + 1);
                if (length == 6 && strncmp(key, "status", 6) == 0)
                    status = ReadInt(value);
                else if (length == 3 && strncmp(key, "cmd", 3) == 0)
                    command = ReadInt(value);
            }
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return *SkipBlanks(p + 1) == '\0';
        ++p;
    }
    return false;
}

} // namespace qxsftp

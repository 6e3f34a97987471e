#pragma once
// Event documents of the SFTP engine, written with JsonCpp's compact form: members in
// key order, no blanks, a line feed at the end. Any thread.

#include "QXString.h"

#include <json/json.h>

#include <string>

namespace qxsftp {

// Compact text of `value` followed by a line feed; UTF-8 stays as it is.
std::string JsonCompact(const Json::Value& value);
// {"errcode":"<code>","errmsg":"<message>"}\n: the document of a session event.
std::string SessionEventJson(int errCode, const QXString& message);
// Reads "status" and "cmd" of an event document; false when it does not parse.
bool ParseEventCodes(const std::string& json, int& status, int& command);

} // namespace qxsftp

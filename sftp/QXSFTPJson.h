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
// Reads the top-level integers "status" and "cmd" of an event document (0 when
// missing) with one pass over the text, without building the document: a listing can
// be megabytes long. False when the text is not one JSON object.
bool ParseEventCodes(const char* json, int& status, int& command);

} // namespace qxsftp

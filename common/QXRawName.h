#pragma once
// File names as bytes. Servers and local disks hand out names that are any bytes
// but "/" and NUL; they need not be UTF-8. Inside the program a name stays a
// QXString without losing a byte: a byte that is not part of valid UTF-8 becomes
// the code point U+DC00 + byte (a lone low surrogate, which valid UTF-8 never
// yields), and goes back to that byte on the way out. Paths given to libssh2 or to
// the local file system are made with QXRawEncode, never with ToUTF8 (which would
// write U+FFFD).
//
// Listings stay strict JSON: "name" holds the name as text (U+FFFD for the bytes
// that are not UTF-8) and, only for such names, "rawname" holds the exact bytes
// percent-encoded. QXListingEntryName gives the name to build paths with.
// Plain functions; any thread.

#include "QXString.h"

#include <rapidjson/document.h>

#include <string>

// Bytes to text, undecodable bytes escaped as U+DC80..U+DCFF.
QXString QXRawDecode(const std::string& bytes);
// Text back to the exact bytes (UTF-8 for ordinary characters).
std::string QXRawEncode(const QXString& text);
// True when `bytes` is strict UTF-8 (no overlong forms, no surrogates).
bool QXIsValidUTF8(const std::string& bytes);
// Every byte outside [A-Za-z0-9._~-] as %XX; and back ("" pieces of bad escapes
// make the whole decode fail: false).
std::string QXPercentEncode(const std::string& bytes);
bool QXPercentDecode(const std::string& text, std::string& bytes);

// Adds "name" (and "rawname" when the bytes are not UTF-8) to a listing entry.
void QXAddNameMembers(rapidjson::Value& entry, const std::string& bytes, const char* key,
                      const char* rawKey, rapidjson::Document::AllocatorType& alloc);
// The name of a listing entry (local or remote) as the program's text: from
// "rawname" when present, else from "name". Join it into a path and pass the path
// to the engine unchanged.
QXString QXListingEntryName(const rapidjson::Value& entry);
// The same for any pair of keys (e.g. "path"/"rawpath" in a request document);
// "" when neither is there.
QXString QXRawMember(const rapidjson::Value& obj, const char* key, const char* rawKey);

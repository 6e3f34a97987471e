#pragma once
// Password scrambling for the PASSWORD value of saved sessions: a repeating
// exclusive-or with the session's own key, written percent-escaped. It only keeps
// the password from being read at a glance. Pure functions, any thread.

#include "QXString.h"

namespace QXPwdScramble {

// The session key without "sfw_" and "SFW_".
QXString MakeScrambleKey(const QXString& sessionKey);

// True when every character of the password can be stored (all below U+0100).
bool CanStore(const QXString& plain);

// Scrambles `plain` with `key` into `stored`. Returns false, leaving `stored`
// empty, when the key is empty or the password holds a character at or above
// U+0100, which the two-digit escape cannot carry.
bool Encrypt(const QXString& key, const QXString& plain, QXString& stored);

// Unscrambles a stored text; an empty key gives an empty result.
QXString Decrypt(const QXString& key, const QXString& stored);

} // namespace QXPwdScramble

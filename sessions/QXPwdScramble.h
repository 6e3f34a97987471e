#pragma once
// Password scrambling for the PASSWORD value of saved sessions: a repeating
// exclusive-or with the session's own key, written percent-escaped. It only keeps
// the password from being read at a glance. Pure functions, any thread.

#include "QXString.h"

namespace QXPwdScramble {

// The session key without "sfw_" and "SFW_".
QXString MakeScrambleKey(const QXString& sessionKey);

// True when every character of the password can be stored (any Unicode character).
bool CanStore(const QXString& plain);

// Scrambles `plain` with `key` into `stored`: units below 0x100 as themselves or
// "%XX", wider ones as "%uXXXX". Returns false, leaving `stored` empty, when the
// key is empty or the text holds a value no character has.
bool Encrypt(const QXString& key, const QXString& plain, QXString& stored);

// Unscrambles a stored text; an empty key gives an empty result.
QXString Decrypt(const QXString& key, const QXString& stored);

} // namespace QXPwdScramble

#pragma once
// QXSavedPassword: where a session's saved password lives. With a desktop keyring
// (QXSecretStore) it is kept there and session.ini holds no password; without one
// it stays scrambled in PASSWORD, as it always was, and the user is told once that
// it is only obscured there. A scrambled PASSWORD found in session.ini moves into
// the keyring the next time it is kept (after a successful login). The saved
// password is used only while "Save" (USESAVEPASSWD) is on, and turning "Save" off
// removes it from both places.
// UI thread only; the keyring's answers come later, on the same thread.

#include "QXSessionInfo.h"
#include "QXString.h"

#include <functional>

class QObject;

namespace QXSavedPassword {

// Said once (remembered in env.ini) when a password had to stay in session.ini.
extern const wchar_t* const kObscuredNotice;
using Notice = std::function<void(const QXString& text)>;

// The record's saved password when its "Save" is on: the scrambled field when it
// holds one, else the keyring's entry. `done` gets false without one (Save off,
// nothing stored, no keyring); it is called at once for the field, later for the
// keyring, and not at all when `receiver` is gone by then.
void Fetch(const SessionInfo& info, QObject* receiver,
           std::function<void(bool found, const QXString& plain)> done);

// Keeps `plain` as the saved password of the session already stored in
// session.ini with "Save" on: in the keyring, emptying PASSWORD; or, without a
// keyring, scrambled in PASSWORD, with the notice the first time (an empty
// `notice` leaves it to a later keep). Nothing is written when "Save" was turned off or the session
// deleted before the keyring answered. `done` (optional) learns where it went.
void Keep(const QXString& sessionKey, const QXString& plain, Notice notice,
          std::function<void(bool inKeyring)> done = {});

// Removes the session's saved password from the keyring and from PASSWORD.
void Forget(const QXString& sessionKey);
// A deleted session: its password and key passphrase leave the keyring.
void ForgetAll(const QXString& sessionKey);

// Whether the notice was shown already; marking it saves env.ini.
bool NoticeShown();
void MarkNoticeShown();

} // namespace QXSavedPassword

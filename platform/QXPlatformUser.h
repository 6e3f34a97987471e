#pragma once
// Who this process runs as, who is at the other end of a local socket, and
// folders that only this user may enter: what the single-instance check needs so
// that it trusts its own user alone. Plain C++ and POSIX; no Qt. Every function
// may be called from any thread.

#include <cstdint>
#include <string>

namespace qxplat {

// The user id this process acts as (its effective user id).
unsigned CurrentUserId();

// The user id of the process at the other end of a connected local (Unix-domain)
// socket, as the kernel recorded it when that process connected or started to
// listen. False when the descriptor is no such socket.
bool LocalSocketPeerUserId(intptr_t descriptor, unsigned& uid);

// Whether `path` itself (a link does not count) is a folder of this user that
// nobody else may enter, list or write: permission bits exactly 0700. When it is
// not, `why` says what is wrong.
bool IsPrivateDir(const std::string& path, std::string& why);

// Makes `path` a private folder: created with mode 0700 when missing; an existing
// folder of this user that others may use is narrowed to 0700. False, with the
// reason in `why`, when something else stands there: a link, a file, another
// user's folder.
bool MakePrivateDir(const std::string& path, std::string& why);

} // namespace qxplat

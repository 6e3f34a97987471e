#pragma once
// QXSFTPRemoteFS: the single remote file-system calls (status with or without
// following links, read link, canonical path, unlink, rmdir, rename, open, set mode)
// on a session's SFTP channel, with paths turned into the exact bytes the server
// gave (QXRawEncode). Each call runs under the session lock through CallSSH. Called
// on the thread of the operation that owns it (a worker or the user-interface
// thread).

#include "QXSFTPSession.h"

#include <cstdint>
#include <string>

// Remote path bytes of a program path.
std::string QXSFTPPathBytes(const QXString& path);
// "dir/name" for a name read from the server as bytes.
QXString QXSFTPJoin(const QXString& dir, const std::string& nameBytes);
// The folder part of a remote path ("" for a bare name, "/" for "/x").
QXString QXSFTPParent(const QXString& path);
// A name that can never be joined into a path safely: empty, ".", "..", or holding
// "/" or NUL.
bool QXSFTPIsUnsafeName(const std::string& nameBytes);

class QXSFTPRemoteFS {
public:
    explicit QXSFTPRemoteFS(QXSFTPSession& session) : m_session(session) {}
    virtual ~QXSFTPRemoteFS() = default;

    // 0 or the libssh2 error; `missing` tells a path that does not exist.
    int Stat(const QXString& path, LIBSSH2_SFTP_ATTRIBUTES& attrs, bool followLinks,
             bool* missing = nullptr);
    // True when the server says `path` is a symbolic link (by lstat or by readlink).
    bool IsLink(const QXString& path);
    // Canonical path (links resolved by the server); false on failure.
    bool RealPath(const QXString& path, QXString& real);
    int Unlink(const QXString& path, const wchar_t* waitLog = nullptr);
    int Rmdir(const QXString& path, const wchar_t* waitLog = nullptr);
    int Rename(const QXString& from, const QXString& to, const wchar_t* waitLog = nullptr);
    // Sets the access and modification times of `path` (seconds since 1970).
    int SetTimes(const QXString& path, int64_t atime, int64_t mtime);
    // Sets the access and modification times of `timed`, then renames `from` to `to`:
    // both requests in one round trip, done by the server in that order. Returns the
    // rename's result; `timesRc` receives the other one's.
    int SetTimesAndRename(const QXString& timed, int64_t atime, int64_t mtime, const QXString& from,
                          const QXString& to, int& timesRc);
    LIBSSH2_SFTP_HANDLE* Open(const QXString& path, unsigned long flags, long mode, int& error);
    int SetMode(LIBSSH2_SFTP_HANDLE* handle, unsigned long mode);
    int Close(LIBSSH2_SFTP_HANDLE* handle);

    static bool IsDir(const LIBSSH2_SFTP_ATTRIBUTES& a);
    static bool IsRegular(const LIBSSH2_SFTP_ATTRIBUTES& a);
    static bool IsSymlink(const LIBSSH2_SFTP_ATTRIBUTES& a);

private:
    // readlink or realpath: the answer's length (its bytes in `out`), or an error.
    int LinkCall(const QXString& path, int type, std::string& out);

    QXSFTPSession& m_session;
};

/*
 * Wraps single libssh2 SFTP calls on the session's channel, one per public method. Each method
 * encodes its program paths to raw bytes with QXSFTPPathBytes and returns -1 at once when the
 * session has no channel. The libssh2 call itself runs through CallSSH, CallSSHPair or
 * CallSSHHandle. IsLink and RealPath share LinkCall, which collects the answer bytes. The free
 * functions join, split and check path names read from the server as bytes.
 */
#include "QXSFTPRemoteFS.h"

#include "QXRawName.h"

#include <cstdint>
#include <vector>

namespace {

// The same flags as in QXSFTPPathOps: replace an existing target, atomically and natively where
// the server can.
constexpr long kRenameFlags =
    LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;
constexpr unsigned long kTypeMask = 0xF000;
// Readlink and realpath answers are read into a buffer of this many bytes.
constexpr size_t kLinkBufferSize = 4096;

// False when the server left out the permissions attribute, so none of IsDir, IsRegular and
// IsSymlink holds then.
bool HasType(const LIBSSH2_SFTP_ATTRIBUTES& a, unsigned long type) {
    return (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && (a.permissions & kTypeMask) == type;
}

// Only LIBSSH2_SFTP_ATTR_ACMODTIME is set, so a setstat with these attributes leaves the mode,
// owner and size alone. The 64-bit times are narrowed to unsigned long.
LIBSSH2_SFTP_ATTRIBUTES TimesAttributes(int64_t atime, int64_t mtime) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    attrs.atime = static_cast<unsigned long>(atime);
    attrs.mtime = static_cast<unsigned long>(mtime);
    return attrs;
}

int SetStatCall(LIBSSH2_SFTP* sftp, const std::string& path, LIBSSH2_SFTP_ATTRIBUTES& attrs) {
    return libssh2_sftp_stat_ex(sftp, path.data(), static_cast<unsigned>(path.size()),
                                LIBSSH2_SFTP_SETSTAT, &attrs);
}

int RenameCall(LIBSSH2_SFTP* sftp, const std::string& from, const std::string& to) {
    return libssh2_sftp_rename_ex(sftp, from.data(), static_cast<unsigned>(from.size()), to.data(),
                                  static_cast<unsigned>(to.size()), kRenameFlags);
}

} // namespace

std::string QXSFTPPathBytes(const QXString& path) {
    return QXRawEncode(path);
}

// For example, dir "/home" with name bytes "x" gives "/home/x". The bytes go back through
// QXRawDecode, the inverse of QXSFTPPathBytes.
QXString QXSFTPJoin(const QXString& dir, const std::string& nameBytes) {
    QXString out = dir;
    out += L"/";
    out += QXRawDecode(nameBytes);
    return out;
}

// For example, "/a/b" gives "/a", "/x" gives "/", and "x" gives "".
QXString QXSFTPParent(const QXString& path) {
    long long slash = path.ReverseFind(L'/');
    if (slash < 0)
        return QXString(L"");
    if (slash == 0)
        return QXString(L"/");
    return path.Left(slash);
}

// Checks raw bytes, so a name that decodes oddly is still judged by what the server sent.
bool QXSFTPIsUnsafeName(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\0') != std::string::npos;
}

bool QXSFTPRemoteFS::IsDir(const LIBSSH2_SFTP_ATTRIBUTES& a) {
    return HasType(a, LIBSSH2_SFTP_S_IFDIR);
}
bool QXSFTPRemoteFS::IsRegular(const LIBSSH2_SFTP_ATTRIBUTES& a) {
    return HasType(a, LIBSSH2_SFTP_S_IFREG);
}
bool QXSFTPRemoteFS::IsSymlink(const LIBSSH2_SFTP_ATTRIBUTES& a) {
    return HasType(a, LIBSSH2_SFTP_S_IFLNK);
}

// With followLinks false this is an lstat, which reports a link itself. *missing is true only for
// LIBSSH2_FX_NO_SUCH_FILE, not for LIBSSH2_FX_NO_SUCH_PATH. Without a channel it returns -1 and
// leaves *missing unchanged.
int QXSFTPRemoteFS::Stat(const QXString& path, LIBSSH2_SFTP_ATTRIBUTES& attrs, bool followLinks,
                         bool* missing) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp)
        return -1;
    std::string p = QXSFTPPathBytes(path);
    unsigned long sftpError = 0;
    int rc = m_session.CallSSH([&] {
        int r = libssh2_sftp_stat_ex(sftp, p.data(), static_cast<unsigned>(p.size()),
                                     followLinks ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &attrs);
        // Read under the same lock hold: another thread's call would replace it.
        if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
            sftpError = libssh2_sftp_last_error(sftp);
        return r;
    });
    if (missing)
        *missing = rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftpError == LIBSSH2_FX_NO_SUCH_FILE;
    return rc;
}

// A positive rc is the answer's length, and only then is `out` assigned. A zero or negative rc
// leaves `out` unchanged.
int QXSFTPRemoteFS::LinkCall(const QXString& path, int type, std::string& out) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp)
        return -1;
    std::string p = QXSFTPPathBytes(path);
    std::vector<char> target(kLinkBufferSize);
    int rc = m_session.CallSSH([&] {
        return libssh2_sftp_symlink_ex(sftp, p.data(), static_cast<unsigned>(p.size()),
                                       target.data(), static_cast<unsigned>(target.size()), type);
    });
    if (rc > 0)
        out.assign(target.data(), static_cast<size_t>(rc));
    return rc;
}

// The lstat goes first. The readlink runs only when the lstat fails or shows no link, and any
// non-empty target counts as a link.
bool QXSFTPRemoteFS::IsLink(const QXString& path) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (Stat(path, attrs, false) == 0 && IsSymlink(attrs))
        return true;
    // A server may report a link as what it points to; only a link has a target.
    std::string target;
    return LinkCall(path, LIBSSH2_SFTP_READLINK, target) > 0;
}

// An empty answer (rc 0) counts as a failure, just like an error, and leaves `real` unchanged.
bool QXSFTPRemoteFS::RealPath(const QXString& path, QXString& real) {
    std::string target;
    if (LinkCall(path, LIBSSH2_SFTP_REALPATH, target) <= 0)
        return false;
    real = QXRawDecode(target);
    return true;
}

// waitLog goes to CallSSH unchanged; nullptr is the default.
int QXSFTPRemoteFS::Unlink(const QXString& path, const wchar_t* waitLog) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp)
        return -1;
    std::string p = QXSFTPPathBytes(path);
    return m_session.CallSSH(
        [&] { return libssh2_sftp_unlink_ex(sftp, p.data(), static_cast<unsigned>(p.size())); },
        waitLog);
}

int QXSFTPRemoteFS::Rmdir(const QXString& path, const wchar_t* waitLog) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp)
        return -1;
    std::string p = QXSFTPPathBytes(path);
    return m_session.CallSSH(
        [&] { return libssh2_sftp_rmdir_ex(sftp, p.data(), static_cast<unsigned>(p.size())); },
        waitLog);
}

int QXSFTPRemoteFS::Rename(const QXString& from, const QXString& to, const wchar_t* waitLog) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp)
        return -1;
    std::string f = QXSFTPPathBytes(from);
    std::string t = QXSFTPPathBytes(to);
    return m_session.CallSSH([&] { return RenameCall(sftp, f, t); }, waitLog);
}

// Uses setstat by path with only the times set (see TimesAttributes).
int QXSFTPRemoteFS::SetTimes(const QXString& path, int64_t atime, int64_t mtime) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp)
        return -1;
    LIBSSH2_SFTP_ATTRIBUTES attrs = TimesAttributes(atime, mtime);
    std::string p = QXSFTPPathBytes(path);
    return m_session.CallSSH([&] { return SetStatCall(sftp, p, attrs); });
}

// Without a channel both results are -1. Otherwise CallSSHPair fills timesRc from the setstat and
// renameRc from the rename.
int QXSFTPRemoteFS::SetTimesAndRename(const QXString& timed, int64_t atime, int64_t mtime,
                                      const QXString& from, const QXString& to, int& timesRc) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp) {
        timesRc = -1;
        return -1;
    }
    LIBSSH2_SFTP_ATTRIBUTES attrs = TimesAttributes(atime, mtime);
    std::string p = QXSFTPPathBytes(timed);
    std::string f = QXSFTPPathBytes(from);
    std::string t = QXSFTPPathBytes(to);
    int renameRc = 0;
    m_session.CallSSHPair([&] { return SetStatCall(sftp, p, attrs); },
                          [&] { return RenameCall(sftp, f, t); }, timesRc, renameRc);
    return renameRc;
}

// On a null handle, `error` holds what CallSSHHandle reported, or -1 when there is no channel.
LIBSSH2_SFTP_HANDLE* QXSFTPRemoteFS::Open(const QXString& path, unsigned long flags, long mode,
                                          int& error) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp) {
        error = -1;
        return nullptr;
    }
    std::string p = QXSFTPPathBytes(path);
    return m_session.CallSSHHandle<LIBSSH2_SFTP_HANDLE>(
        [&] {
            return libssh2_sftp_open_ex(sftp, p.data(), static_cast<unsigned>(p.size()), flags,
                                        mode, LIBSSH2_SFTP_OPENFILE);
        },
        error);
}

// Masks `mode` to 07777, so that type bits such as those in 0100644 are dropped and 0644 is sent.
// The final argument 1 makes libssh2_sftp_fstat_ex a set on the open handle.
int QXSFTPRemoteFS::SetMode(LIBSSH2_SFTP_HANDLE* handle, unsigned long mode) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attrs.permissions = mode & 07777;
    return m_session.CallSSH([&] { return libssh2_sftp_fstat_ex(handle, &attrs, 1); });
}

// A null handle is no error and costs no server call.
int QXSFTPRemoteFS::Close(LIBSSH2_SFTP_HANDLE* handle) {
    if (!handle)
        return 0;
    return m_session.CallSSH([&] { return libssh2_sftp_close_handle(handle); });
}

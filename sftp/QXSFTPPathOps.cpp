/*
 * Runs the short path requests of a work item (path test, rename, delete file, make folder, make
 * folder with ancestors) on the session's SFTP channel. Run first checks that the channel exists,
 * then dispatches on the command. Each operation calls libssh2 through the session's CallSFTP,
 * which also fills the SFTP status. A failure goes through Fail, which turns Result::Code into a
 * sentence with FailureText. A success sets m_success before SendSuccess.
 */
#include "QXSFTPPathOps.h"

#include "QXLogMng.h"
#include "QXSFTPRemoteFS.h"

#include <json/json.h>

#include <string>

namespace {

constexpr long kDirMode = 0755;
// Asks the server to replace an existing target, atomically and natively where it can;
// QXSFTPRemoteFS::Rename uses the same flags.
constexpr long kRenameFlags =
    LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;
// PathTest masks the permissions with kTypeMask and compares the result with kTypeDir to find a
// folder.
constexpr unsigned long kTypeMask = 0xF000;
constexpr unsigned long kTypeDir = 0x4000;

} // namespace

// Takes the value of Result::Code. For example, rc LIBSSH2_ERROR_SFTP_PROTOCOL with status
// LIBSSH2_FX_PERMISSION_DENIED on "/etc/x" gives "Permission denied: /etc/x". A negative libssh2
// error, such as a socket failure, falls to the default with its number.
QXString QXSFTPPathOps::FailureText(int code, const QXString& what) {
    switch (code) {
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
        return QXFormat(L"No such file or folder: %s", what);
    case LIBSSH2_FX_PERMISSION_DENIED:
        return QXFormat(L"Permission denied: %s", what);
    case LIBSSH2_FX_FAILURE:
        return QXFormat(L"The server refused it (it may exist already): %s", what);
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
        return QXFormat(L"Already exists: %s", what);
    case LIBSSH2_FX_WRITE_PROTECT:
        return QXFormat(L"Read-only on the server: %s", what);
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
        return QXFormat(L"No space left on the server: %s", what);
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return QXFormat(L"Quota exceeded on the server: %s", what);
    case LIBSSH2_FX_DIR_NOT_EMPTY:
        return QXFormat(L"Folder not empty: %s", what);
    case LIBSSH2_FX_NOT_A_DIRECTORY:
        return QXFormat(L"Not a folder: %s", what);
    case LIBSSH2_FX_OP_UNSUPPORTED:
        return QXFormat(L"The server does not support this: %s", what);
    default:
        return QXFormat(L"SFTP error %d: %s", code, what);
    }
}

// Without a channel every command fails with -1 here, so the helpers below can take SFTP() as set.
// An unknown command sends nothing.
void QXSFTPPathOps::Run(QXSFTPWorkItem& item) {
    if (!m_session.SFTP()) {
        item.SendFailure(-1, L"SFTP session not init!!");
        return;
    }
    switch (item.m_command) {
    case QXSFTP_CMD_PATHTEST:
        PathTest(item);
        break;
    case QXSFTP_CMD_RENAME:
        Rename(item);
        break;
    case QXSFTP_CMD_DELETEFILE:
        DeleteFile(item);
        break;
    case QXSFTP_CMD_MAKEDIR:
        MakeDir(item);
        break;
    case QXSFTP_CMD_MAKEDIRS:
        MakeDirs(item);
        break;
    default:
        break;
    }
}

void QXSFTPPathOps::Fail(QXSFTPWorkItem& item, const Result& r, const QXString& what) {
    item.SendFailure(r.Code(), FailureText(r.Code(), what));
}

// Follows links (LIBSSH2_SFTP_STAT), so a link to a folder passes as a folder in PathTest and in
// MakeDirs.
QXSFTPPathOps::Result QXSFTPPathOps::Stat(const std::string& path, LIBSSH2_SFTP_ATTRIBUTES& attrs) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    Result r;
    r.rc = m_session.CallSFTP(
        [&] {
            return libssh2_sftp_stat_ex(sftp, path.data(), static_cast<unsigned>(path.size()),
                                        LIBSSH2_SFTP_STAT, &attrs);
        },
        r.status);
    return r;
}

// The wait-log text goes to CallSFTP for its waits on the socket; each new folder gets kDirMode.
QXSFTPPathOps::Result QXSFTPPathOps::MakeOne(const std::string& path) {
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    Result r;
    r.rc = m_session.CallSFTP(
        [&] {
            return libssh2_sftp_mkdir_ex(sftp, path.data(), static_cast<unsigned>(path.size()),
                                         kDirMode);
        },
        r.status, L"SFTP Remote Dir waitSSH2Socket [%d]");
    return r;
}

void QXSFTPPathOps::PathTest(QXSFTPWorkItem& item) {
    // A stat, not an open for reading: an existing file the user may not read still
    // exists, some servers refuse to open a folder as a file, and opening a named
    // pipe could block the server.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    Result r = Stat(QXSFTPPathBytes(item.m_path2), attrs);
    if (r.rc != 0) {
        Fail(item, r, item.m_path2);
        return;
    }
    // A server that leaves out the permissions attribute gets isdir 0, even for a folder.
    bool isDir = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
                 (attrs.permissions & kTypeMask) == kTypeDir;
    Json::Value extra(Json::objectValue);
    extra["isdir"] = isDir ? 1 : 0;
    item.m_success = true;
    item.SendSuccess(QXFormat(L"%s Path Exists!", item.m_path2), nullptr, &extra);
}

void QXSFTPPathOps::Rename(QXSFTPWorkItem& item) {
    std::string from = QXSFTPPathBytes(item.m_path2);
    std::string to = QXSFTPPathBytes(item.m_path3);
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    Result r;
    r.rc = m_session.CallSFTP(
        [&] {
            return libssh2_sftp_rename_ex(sftp, from.data(), static_cast<unsigned>(from.size()),
                                          to.data(), static_cast<unsigned>(to.size()),
                                          kRenameFlags);
        },
        r.status, L"SFTP Rename waitSSH2Socket [%d]");
    // Only a negative result is a failure; PathTest above treats any nonzero stat result as one.
    if (r.rc < 0) {
        Fail(item, r, QXFormat(L"%s -> %s", item.m_path2, item.m_path3));
        return;
    }
    item.m_success = true;
    item.SendSuccess(QXFormat(L"%s Rename Success!", item.m_path2));
}

void QXSFTPPathOps::DeleteFile(QXSFTPWorkItem& item) {
    std::string p = QXSFTPPathBytes(item.m_path2);
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    Result r;
    r.rc = m_session.CallSFTP(
        [&] { return libssh2_sftp_unlink_ex(sftp, p.data(), static_cast<unsigned>(p.size())); },
        r.status, L"SFTP Delete waitSSH2Socket [%d]");
    if (r.rc < 0) {
        Fail(item, r, item.m_path2);
        return;
    }
    item.m_success = true;
    item.SendSuccess(QXFormat(L"%s File Delete Success!", item.m_path2));
}

void QXSFTPPathOps::MakeDir(QXSFTPWorkItem& item) {
    Result r = MakeOne(QXSFTPPathBytes(item.m_path2));
    if (r.rc < 0) {
        Fail(item, r, item.m_path2);
        return;
    }
    item.m_success = true;
    item.SendSuccess(QXFormat(L"%s Remote Dir Make Success!", item.m_path2));
}

// Builds the path one piece at a time and makes each missing prefix in order, so that a parent
// always exists before its child. For example, "a/b" gives the pieces "a" and "b", and sofar
// becomes "a", then "a/b". sofar keeps every piece, empty ones included, but only non-empty pieces
// reach the server.
void QXSFTPPathOps::MakeDirs(QXSFTPWorkItem& item) {
    QXStringArray pieces;
    pieces.Split(item.m_path2, L"/");
    QXString sofar;
    for (size_t i = 0; i < pieces.GetCount(); ++i) {
        if (i > 0)
            sofar += L"/";
        sofar += pieces[i];
        // The first piece counts too, so a relative path gets its first folder made.
        if (pieces[i].IsEmpty())
            continue;
        // Checked before each server call, so a cancel stops the walk between folders. Folders
        // made so far stay.
        if (!item.IsRunning()) {
            item.SendCanceled();
            return;
        }
        std::string p = QXSFTPPathBytes(sofar);
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        // Any existing entry counts, whatever its type.
        Result found = Stat(p, attrs);
        if (found.rc == 0)
            continue;
        // Whatever the server said about it, making it tells more; a call that did
        // not reach the server is the link's failure.
        if (found.rc != LIBSSH2_ERROR_SFTP_PROTOCOL) {
            Fail(item, found, sofar);
            return;
        }
        // Only a stat that ended with an SFTP status reaches here.
        Result made = MakeOne(p);
        if (made.rc < 0) {
            // Another request (an upload of the same tree on another worker) may have
            // made it between the stat and the mkdir: a folder there now is success.
            LIBSSH2_SFTP_ATTRIBUTES now{};
            // Continues only when the second stat shows a folder. Any other entry, or a second
            // failure, reports the mkdir's code.
            if (made.rc == LIBSSH2_ERROR_SFTP_PROTOCOL && Stat(p, now).rc == 0 &&
                (now.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
                LIBSSH2_SFTP_S_ISDIR(now.permissions))
                continue;
            Fail(item, made, sofar);
            return;
        }
    }
    // Reached also when every piece existed already, or when the path had no non-empty piece.
    item.m_success = true;
    item.SendSuccess(QXFormat(L"%s Remote Dir Make Success!", item.m_path2));
}

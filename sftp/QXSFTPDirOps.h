#pragma once
// QXSFTPDirOps: the remote directory operations of a session: the listing and the
// recursive delete, work items run on the item's worker thread. (The short path
// operations are in QXSFTPPathOps.)
//
// Names are the server's exact bytes: a listing entry whose name is not UTF-8 gets
// "rawname" (and a folder path that is not, "rawrootpath"; see QXRawName.h), and
// every path goes to libssh2 through QXSFTPPathBytes. Names no file can have (with
// "/" or NUL) are left out of listings and never joined into a path. The recursive
// delete removes links as links, also those a server reports as folders (checked
// with lstat and readlink), stops when the item is stopped and fails when anything
// is left; a recursive listing never enters a folder it is already inside.

#include "QXSFTPSession.h"
#include "QXSFTPWorkItem.h"

#include <rapidjson/document.h>

#include <string>
#include <vector>

class QXSFTPDirOps {
public:
    explicit QXSFTPDirOps(QXSFTPSession& session) : m_session(session) {}
    virtual ~QXSFTPDirOps() = default;

    void RunListing(QXSFTPWorkItem& item);
    void RunDeleteDir(QXSFTPWorkItem& item);

private:
    struct Counters {
        uint64_t files = 0;
        uint64_t dirs = 0;
        uint64_t bytes = 0;
    };
    // Lists one folder (and its sub-folders when the item is recursive). A folder
    // that cannot be opened or read to its end sends its own failure event; a
    // sub-folder's failure leaves that folder without "member". False on failure or
    // when the item was stopped.
    bool ListDir(QXSFTPWorkItem& item, const QXString& path, rapidjson::Value& members,
                 rapidjson::Document::AllocatorType& alloc, Counters& counters, int depth);
    // Whether a recursive listing enters the sub-folder `child`: not for unsafe
    // names, not too deep, never into a folder it is already inside (canonical paths
    // from the server). On true the folder has been pushed onto the ancestors.
    bool MayDescend(const QXString& child, const std::string& name, int depth);
    // Deletes a folder's content and the folder. Never descends into a link (also
    // one the server reports as a folder), never joins ".", ".." or a name holding
    // "/"; stops when the item is stopped. True only when the folder is gone.
    bool DeleteDirTree(QXSFTPWorkItem& item, const QXString& path, int depth);
    // Deletes one entry of a folder being deleted; false when it is still there.
    bool DeleteEntry(QXSFTPWorkItem& item, const QXString& dir, const std::string& name,
                     const LIBSSH2_SFTP_ATTRIBUTES& attrs, int depth);
    LIBSSH2_SFTP_HANDLE* OpenDir(const QXString& path, int& error);
    // One directory entry; 0 at the end, negative on error.
    int ReadEntry(LIBSSH2_SFTP_HANDLE* dir, char* name, char* longEntry,
                  LIBSSH2_SFTP_ATTRIBUTES& attrs, const wchar_t* waitLog);
    void Close(LIBSSH2_SFTP_HANDLE* handle);

    QXSFTPSession& m_session;
    std::vector<QXString> m_ancestors; // canonical paths of the folders being listed
};

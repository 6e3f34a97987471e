#pragma once
// QXSFTPDirOps: the remote directory operations of a session: the listing and the
// recursive delete, work items run on the item's worker thread. (The short path
// operations are in QXSFTPPathOps.)

#include "QXSFTPSession.h"
#include "QXSFTPWorkItem.h"

#include <rapidjson/document.h>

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
                 rapidjson::Document::AllocatorType& alloc, Counters& counters);
    bool DeleteDirTree(QXSFTPWorkItem& item, const QXString& path);
    LIBSSH2_SFTP_HANDLE* OpenDir(const QXString& path, int& error);
    // One directory entry; 0 at the end, negative on error.
    int ReadEntry(LIBSSH2_SFTP_HANDLE* dir, char* name, char* longEntry,
                  LIBSSH2_SFTP_ATTRIBUTES& attrs, const wchar_t* waitLog);
    void Close(LIBSSH2_SFTP_HANDLE* handle);

    QXSFTPSession& m_session;
};

#pragma once
// QXSFTPPathOps: the short path operations of a session as work items: path test
// (command 12), rename (6), delete file (7), make folder (10) and make folder with its
// missing ancestors (13). Each sends one Process event: status 0 when done (for the
// path test: the path exists, with "isdir" 0/1), status 1 with the server's SFTP
// status (or the libssh2 error) as "errcode" and a sentence naming the path. Runs on
// the item's worker thread.

#include "QXSFTPSession.h"
#include "QXSFTPWorkItem.h"

class QXSFTPPathOps {
public:
    explicit QXSFTPPathOps(QXSFTPSession& session) : m_session(session) {}
    virtual ~QXSFTPPathOps() = default;

    void Run(QXSFTPWorkItem& item);

    // The sentence for a failure code (SFTP status or negative libssh2 error) on `what`.
    static QXString FailureText(int code, const QXString& what);

private:
    struct Result {
        int rc = 0;               // libssh2 result
        unsigned long status = 0; // SFTP status when rc is LIBSSH2_ERROR_SFTP_PROTOCOL
        int Code() const {
            return rc == LIBSSH2_ERROR_SFTP_PROTOCOL ? static_cast<int>(status) : rc;
        }
    };
    Result Stat(const std::string& path, LIBSSH2_SFTP_ATTRIBUTES& attrs);
    Result MakeOne(const std::string& path);

    void PathTest(QXSFTPWorkItem& item);
    void Rename(QXSFTPWorkItem& item);
    void DeleteFile(QXSFTPWorkItem& item);
    void MakeDir(QXSFTPWorkItem& item);
    void MakeDirs(QXSFTPWorkItem& item);
    void Fail(QXSFTPWorkItem& item, const Result& r, const QXString& what);

    QXSFTPSession& m_session;
};

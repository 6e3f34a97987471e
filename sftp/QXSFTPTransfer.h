#pragma once
// QXSFTPTransfer: the copying commands of a work item: upload (local file to remote
// file), download (remote to local) and remote copy (remote to remote). Streams
// through bounded buffers, reports progress after every block and ends with one
// success or failure Process event. Runs on the worker thread of the item.

#include "QXSFTPSession.h"
#include "QXSFTPWorkItem.h"

class QXSFTPTransfer {
public:
    QXSFTPTransfer(QXSFTPSession& session, QXSFTPWorkItem& item)
        : m_session(session), m_item(item) {}
    virtual ~QXSFTPTransfer() = default;

    void Upload();
    void Download();
    void RemoteCopy();

private:
    // Opens a remote file; null on failure with `error` set.
    LIBSSH2_SFTP_HANDLE* OpenRemote(const QXString& path, unsigned long flags, long mode,
                                    int& error);
    void CloseRemote(LIBSSH2_SFTP_HANDLE* handle);
    // Size of an open remote file; false on failure with `error` set.
    bool RemoteSize(LIBSSH2_SFTP_HANDLE* handle, uint64_t& size, int& error,
                    const wchar_t* waitLog);

    void SendFailureOrCanceled(int code, const wchar_t* message);

    QXSFTPSession& m_session;
    QXSFTPWorkItem& m_item;
};

#pragma once
// QXSFTPTransfer: the copying commands of a work item: upload (local file to remote
// file), download (remote to local) and remote copy (remote to remote). Streams
// through bounded buffers, reports progress after every block and ends with one
// success or failure Process event. Runs on the worker thread of the item.
//
// Neither side's existing file is ever damaged by a transfer that does not finish:
// an upload writes a temporary file beside the target (UploadTempPath) with the
// target's permissions and puts it in place only when it is whole and closed (the
// old file is moved aside, the new one renamed in, the old one removed; a failed
// second rename puts the old one back). Only when the server refuses that temporary
// name is the target written directly (logged). An upload that does not finish
// (failure, Cancel, Disconnect or the window closed) removes its temporary file while
// the connection allows it, within the session's release time; a connection that is
// gone leaves it for a later upload of the same file. A download writes a side file
// (DownloadSidePath) with the target's mode and renames it onto the target, or onto
// the file a link target points to, so the link stays. Only regular files are read
// or replaced: FIFOs, devices, sockets and folders are refused before the other side
// is touched.
//
// Unless switched off (SetKeepTimes), the copy gets the source's access and
// modification times. They are set on the temporary or side file once it is closed
// and before it is renamed in, so the file appears under its name whole and with its
// times at once; a rename keeps them. A server that refuses the times costs only a
// line in the log.

#include "QXSFTPNameClaim.h"
#include "QXSFTPSession.h"
#include "QXSFTPWorkItem.h"

#include <cstdint>
#include <string>

class QXSFTPTransfer {
public:
    QXSFTPTransfer(QXSFTPSession& session, QXSFTPWorkItem& item)
        : m_session(session), m_item(item) {}
    virtual ~QXSFTPTransfer() = default;

    void Upload();
    void Download();
    void RemoteCopy();

    // Whether transfers keep the source's times (on by default). Any thread; read at
    // the start of each transfer.
    static void SetKeepTimes(bool keep);
    static bool GetKeepTimes();

    // The temporary file an upload to `target` writes: a short hidden name in the
    // target's folder, derived only from the target's path (so a later run finds it).
    // Uploads to one target at the same time take the next `copy` number each (the
    // first takes 0, the plain name).
    static QXString UploadTempPath(const QXString& target, unsigned copy = 0);
    // The side file a download to the local path `target` (exact bytes) writes.
    static std::string DownloadSidePath(const std::string& target);

private:
    struct UploadTarget {
        QXString path;             // where the file ends up (a link's target for a link)
        QXString tempPath;         // "" when the target is written directly
        QXSFTPNameClaim tempClaim; // keeps tempPath from other uploads while this one runs
        bool existed = false;
        unsigned long mode = 0644;
        bool keepTimes = false; // the local file's times go to the remote one
        int64_t atime = 0;
        int64_t mtime = 0;
    };
    struct DownloadTarget {
        std::string finalPath; // exact bytes; a link's target for a link
        std::string sidePath;
        unsigned mode = 0644;
    };
    // Each sends its own failure event when it returns false or null.
    // `path` is the remote file an upload or remote copy replaces or creates.
    bool PrepareUploadTarget(const QXString& path, UploadTarget& target);
    LIBSSH2_SFTP_HANDLE* OpenUploadFile(UploadTarget& target, int& error);
    bool FinishUpload(const UploadTarget& target, LIBSSH2_SFTP_HANDLE* remote);
    // Closes the handle and removes the temporary file (as far as the connection allows).
    void DiscardUpload(const UploadTarget& target, LIBSSH2_SFTP_HANDLE* remote);
    bool PrepareDownloadTarget(DownloadTarget& target);
    // Refuses a remote source that is not a regular file (a FIFO would stall); its
    // size when the server gave one (`sized`).
    bool CheckRemoteSource(const QXString& path, bool& sized, uint64_t& size,
                           LIBSSH2_SFTP_ATTRIBUTES* status = nullptr);

    // Opens a remote file; null on failure with `error` set.
    LIBSSH2_SFTP_HANDLE* OpenRemote(const QXString& path, unsigned long flags, long mode,
                                    int& error);
    void CloseRemote(LIBSSH2_SFTP_HANDLE* handle);
    // Size of an open remote file; false on failure with `error` set.
    // `attrs` (may be null) gets everything the server said about the file.
    bool RemoteSize(LIBSSH2_SFTP_HANDLE* handle, uint64_t& size, int& error, const wchar_t* waitLog,
                    LIBSSH2_SFTP_ATTRIBUTES* attrs = nullptr);
    // Sets the times of a remote file; false when the server refused.
    bool SetRemoteTimes(const QXString& path, int64_t atime, int64_t mtime);

    void SendFailureOrCanceled(int code, const wchar_t* message);

    QXSFTPSession& m_session;
    QXSFTPWorkItem& m_item;
};

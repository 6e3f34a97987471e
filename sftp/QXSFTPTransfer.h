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
// name is the target written directly (logged). An upload that is interrupted
// (Cancel, a lost connection, Disconnect or the window closed) keeps the part already
// written in its temporary file under the plain name (copy 0), and the next upload of
// the same file continues it (see below); any other unfinished upload or remote copy
// removes its temporary file while the connection allows it, within the session's
// release time. A download writes a side file (DownloadSidePath) with the target's
// mode and renames it onto the target, or onto the file a link target points to, so
// the link stays; an interrupted download keeps its side file the same way.
//
// Resume: an upload whose plain temporary file exists, is shorter than the local
// file and whose last 64 KiB (or all of it when shorter) equal the same bytes of the
// local file continues writing at its end; a download does the same with its side
// file against the remote file. Anything else starts from 0. Progress counts from
// the resumed offset. Only regular files are read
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
#include <cstdio>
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
    // Whether a file name is one of the above (or an old file an upload set aside):
    // work files of ours that a folder transfer leaves where they are.
    static bool IsWorkFileName(const QXString& name);
    // Whether an upload of `size` bytes continues a part an earlier one left.
    static bool UploadMayResume(uint64_t size);

private:
    struct UploadTarget {
        QXString path;             // where the file ends up (a link's target for a link)
        QXString tempPath;         // "" when the target is written directly
        QXSFTPNameClaim tempClaim; // keeps tempPath from other uploads while this one runs
        bool existed = false;
        bool resumable = false; // tempPath is the plain name a later upload continues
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
    // Opens the temporary file of an interrupted upload to continue it at `offset`
    // (the local stream is moved there too); null, changing nothing, when there is
    // none or its part does not match the local file.
    LIBSSH2_SFTP_HANDLE* ResumeUpload(const UploadTarget& target, FILE* local, uint64_t total,
                                      uint64_t& offset);
    // The side file of an interrupted download, opened at its end (`offset`) when it
    // matches the remote file (whose handle is moved there too); null otherwise.
    FILE* ResumeDownload(const DownloadTarget& target, LIBSSH2_SFTP_HANDLE* remote, uint64_t total,
                         uint64_t& offset);
    // Reads exactly `size` bytes at `offset` of a remote file; false when it cannot.
    bool ReadRemoteAt(LIBSSH2_SFTP_HANDLE* handle, uint64_t offset, char* into, size_t size);
    // Closes the handle and removes the temporary file (as far as the connection
    // allows), or keeps it for a resume when `keep`.
    void DiscardUpload(const UploadTarget& target, LIBSSH2_SFTP_HANDLE* remote, bool keep = false);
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

    void SendFailureOrCanceled(int code, const wchar_t* message);

    QXSFTPSession& m_session;
    QXSFTPWorkItem& m_item;
};

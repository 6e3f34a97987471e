#include "QXSFTPTransfer.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXSFTPTuning.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr long kRemoteFileMode = 0644;
// Truncating on open: a shorter upload must not keep the old file's tail.
constexpr unsigned long kWriteFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;

enum TransferError {
    kErrNotInit = -1,
    kErrLocalFile = -2,
    kErrOpenRemote = -3,
    kErrStats = -5,
    kErrOpenDest = -6,
    kErrLocalWrite = -7,
};

// Suffix of the side file a download writes before it replaces the target.
const wchar_t* const kPartSuffix = L".qxsftp-part";
const wchar_t* const kMsgNotInit = L"SFTP session not init!!";
const wchar_t* const kMsgLocalFile = L"Local file is not accessible!!";

// libssh2 sends upload data in write requests of this much data each, plus a header.
constexpr size_t kWriteChunk = 30000;
constexpr size_t kWriteChunkHeader = 512; // generous: the handle is at most 256 bytes
// Channel window an upload leaves to the small requests of other operations.
constexpr size_t kWindowReserve = 64 * 1024;

// How much new upload data can go out now without a write request being cut at the
// end of the server's channel window. libssh2 would send the rest of a cut request
// only in this item's next write call; another operation's request sent in between
// would land in the middle of it and break the SFTP stream of the whole connection.
size_t NewBytesThatFit(LIBSSH2_CHANNEL* channel) {
    unsigned long window = channel ? libssh2_channel_window_write_ex(channel, nullptr) : 0;
    if (window <= kWindowReserve + kWriteChunkHeader)
        return 0;
    uint64_t room = window - kWindowReserve - kWriteChunkHeader;
    return static_cast<size_t>(room * kWriteChunk / (kWriteChunk + kWriteChunkHeader));
}

} // namespace

LIBSSH2_SFTP_HANDLE* QXSFTPTransfer::OpenRemote(const QXString& path, unsigned long flags,
                                                long mode, int& error) {
    std::string p = path.ToStdUTF8();
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    return m_session.CallSSHHandle<LIBSSH2_SFTP_HANDLE>(
        [&] {
            return libssh2_sftp_open_ex(sftp, p.data(), static_cast<unsigned>(p.size()), flags,
                                        mode, LIBSSH2_SFTP_OPENFILE);
        },
        error);
}

void QXSFTPTransfer::CloseRemote(LIBSSH2_SFTP_HANDLE* handle) {
    if (handle)
        m_session.CallSSH([&] { return libssh2_sftp_close_handle(handle); });
}

bool QXSFTPTransfer::RemoteSize(LIBSSH2_SFTP_HANDLE* handle, uint64_t& size, int& error,
                                const wchar_t* waitLog) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    error = m_session.CallSSH([&] { return libssh2_sftp_fstat_ex(handle, &attrs, 0); }, waitLog);
    if (error != 0) {
        QXLogDebug(L"file stats get error %d", error);
        return false;
    }
    size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? attrs.filesize : 0;
    return true;
}

void QXSFTPTransfer::SendFailureOrCanceled(int code, const wchar_t* message) {
    // A call that failed because the item was stopped reports the stop, not the call.
    if (m_item.IsRunning())
        m_item.SendFailure(code, message);
    else
        m_item.SendCanceled();
}

void QXSFTPTransfer::Upload() {
    if (!m_session.SFTP()) {
        m_item.SendFailure(kErrNotInit, kMsgNotInit);
        return;
    }
    CQXFile local;
    if (!local.Open(0, 1, m_item.m_path1)) {
        m_item.SendFailure(kErrLocalFile, kMsgLocalFile);
        return;
    }
    int error = 0;
    LIBSSH2_SFTP_HANDLE* remote = OpenRemote(m_item.m_path2, kWriteFlags, kRemoteFileMode, error);
    if (!remote) {
        if (m_item.IsRunning())
            m_item.SendFailure(kErrOpenRemote, L"SFTP failed to open destination path!!");
        return;
    }
    if (!m_item.IsRunning()) {
        CloseRemote(remote);
        m_item.SendCanceled();
        return;
    }
    const uint64_t total = local.GetSize();
    // [begin, end) of the buffer is read from the file but not yet acknowledged by the
    // server. libssh2 is handed up to a window of it per call and returns what was
    // acknowledged; the rest must come first again in the next call (same bytes, not
    // necessarily the same address), so the data in flight never drains between
    // blocks of the file.
    const size_t window = qxsftp::kUploadWindowSize;
    const size_t capacity = 2 * window;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    size_t begin = 0;
    size_t end = 0;
    uint64_t read = 0;
    uint64_t sent = 0;
    size_t inFlight = 0; // handed to libssh2 in the last call, not yet acknowledged
    LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(m_session.SFTP());
    bool failed = false;
    bool atEnd = total == 0;
    while (m_item.IsRunning() && !failed) {
        if (!atEnd && end - begin < window) {
            if (capacity - end < window) {
                memmove(buffer.get(), buffer.get() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            size_t got = fread(buffer.get() + end, 1, capacity - end, local.GetStream());
            QXLogDebug(L"File Read[%llu]", static_cast<unsigned long long>(got));
            if (got == 0 && ferror(local.GetStream())) {
                m_item.SendFailure(kErrLocalFile, kMsgLocalFile);
                failed = true;
                break;
            }
            end += got;
            read += got;
            // A file that shrank ends early: what was there is sent.
            atEnd = got == 0 || read >= total;
            QXLogDebug(L"File Total File/Read/Send[%llu/%llu/%llu]", total, read, sent);
        }
        if (begin == end)
            break;
        const char* from = buffer.get() + begin;
        size_t piece = 0;
        bool first = true;
        ssize_t rc = m_session.CallSSH(
            [&] {
                // The size is chosen once under the lock; a repeat after EAGAIN must
                // hand the same data.
                if (first) {
                    first = false;
                    size_t room = NewBytesThatFit(channel);
                    size_t more = end - begin - inFlight;
                    if (more > room)
                        more = room;
                    if (more > window - inFlight)
                        more = window - inFlight;
                    piece = inFlight + more;
                }
                if (piece == 0)
                    return 0;
                return static_cast<int>(libssh2_sftp_write(remote, from, piece));
            },
            L"SFTP Upload waitSSH2Socket [%d]");
        if (rc == 0 && piece == 0) {
            // Other operations fill the channel window and nothing of ours is in
            // flight: one small request makes libssh2 take in the server's window
            // adjustments (it waits for the window if needed).
            uint64_t ignored = 0;
            int error = 0;
            if (!RemoteSize(remote, ignored, error, nullptr)) {
                m_item.SendFailure(error, L"SFTP Upload write failed!!");
                failed = true;
                break;
            }
            continue;
        }
        QXLogDebug(L"SFTP Upload Ret/Send/Read:%lld/%llu/%llu]", static_cast<long long>(rc),
                   static_cast<unsigned long long>(sent), static_cast<unsigned long long>(read));
        if (rc < 0) {
            m_item.SendFailure(static_cast<int>(rc), L"SFTP Upload write failed!!");
            failed = true;
            break;
        }
        begin += static_cast<size_t>(rc);
        sent += static_cast<uint64_t>(rc);
        inFlight = piece - static_cast<size_t>(rc);
        m_item.SendProgress(QXSFTP_STATUS_UPLOAD_PROGRESS, "send", total, sent);
    }
    buffer.reset();
    CloseRemote(remote);
    if (failed)
        return;
    if (!m_item.IsRunning()) {
        m_item.SendCanceled();
        return;
    }
    m_item.m_success = true;
    m_item.SendSuccess(QXFormat(L"%s File Upload Success!", m_item.m_path2));
}

void QXSFTPTransfer::Download() {
    if (!m_session.SFTP()) {
        m_item.SendFailure(kErrNotInit, kMsgNotInit);
        return;
    }
    // The remote file is opened first, so a failed download never empties an
    // existing local file.
    int error = 0;
    LIBSSH2_SFTP_HANDLE* remote = OpenRemote(m_item.m_path2, LIBSSH2_FXF_READ, 0, error);
    if (!remote) {
        SendFailureOrCanceled(kErrOpenRemote, L"SFTP failed to open destination path!!");
        return;
    }
    if (!m_item.IsRunning()) {
        CloseRemote(remote);
        m_item.SendCanceled();
        return;
    }
    uint64_t total = 0;
    if (!RemoteSize(remote, total, error, L"SFTP Download waitSSH2Socket [%d]")) {
        CloseRemote(remote);
        SendFailureOrCanceled(kErrStats, L"SFTP failed to get file stats!!");
        return;
    }
    // The data goes to a side file that replaces the target only when it is whole:
    // a failed or cancelled download leaves an existing local file as it was.
    const QXString partPath = m_item.m_path1 + QXString(kPartSuffix);
    CQXFile local;
    if (!local.Open(4, 1, partPath)) {
        CloseRemote(remote);
        m_item.SendFailure(kErrLocalFile, kMsgLocalFile);
        return;
    }
    std::unique_ptr<char[]> buffer(new char[qxsftp::kDownloadBlockSize]);
    uint64_t received = 0;
    bool failed = false;
    size_t blockSize = qxsftp::kDownloadBlockSizeShortLink;
    while (total > 0 && m_item.IsRunning() && received < total) {
        // libssh2 asks the server for four times the size of a read in advance: a
        // small file must not cost hundreds of requests past its end.
        size_t want =
            total - received < blockSize ? static_cast<size_t>(total - received) : blockSize;
        auto started = std::chrono::steady_clock::now();
        ssize_t rc = m_session.CallSSH(
            [&] { return static_cast<int>(libssh2_sftp_read(remote, buffer.get(), want)); },
            L"SFTP Download waitSSH2Socket [%d]");
        // The first read waited about one round trip for its data.
        if (received == 0 && std::chrono::steady_clock::now() - started >
                                 std::chrono::milliseconds(qxsftp::kLongLinkRoundTripMs))
            blockSize = qxsftp::kDownloadBlockSize;
        if (rc < 0) {
            m_item.SendFailure(static_cast<int>(rc), L"SFTP Download read failed!!");
            failed = true;
            break;
        }
        if (rc == 0)
            break; // the file shrank after the size query
        if (fwrite(buffer.get(), 1, static_cast<size_t>(rc), local.GetStream()) !=
            static_cast<size_t>(rc)) {
            m_item.SendFailure(kErrLocalWrite, L"Local file write failed!!");
            failed = true;
            break;
        }
        received += static_cast<uint64_t>(rc);
        QXLogDebug(L"SFTP Download Ret/RecvTotal:%lld/%llu]", static_cast<long long>(rc), received);
        m_item.SendProgress(QXSFTP_STATUS_DOWNLOAD_PROGRESS, "recv", total, received);
    }
    buffer.reset();
    CloseRemote(remote);
    if (!failed && (fflush(local.GetStream()) != 0 || ferror(local.GetStream()))) {
        m_item.SendFailure(kErrLocalWrite, L"Local file write failed!!");
        failed = true;
    }
    if (!local.Close() && !failed) {
        m_item.SendFailure(kErrLocalWrite, L"Local file write failed!!");
        failed = true;
    }
    if (!failed && m_item.IsRunning() && rename(partPath.ToUTF8(), m_item.m_path1.ToUTF8()) != 0) {
        m_item.SendFailure(kErrLocalWrite, L"Local file write failed!!");
        failed = true;
    }
    if (failed || !m_item.IsRunning()) {
        remove(partPath.ToUTF8());
        return; // a cancelled download sends no further Process event
    }
    m_item.m_success = true;
    m_item.SendSuccess(QXFormat(L"%s File Download Success!", m_item.m_path2));
}

void QXSFTPTransfer::RemoteCopy() {
    if (!m_session.SFTP()) {
        m_item.SendFailure(kErrNotInit, kMsgNotInit);
        return;
    }
    int error = 0;
    LIBSSH2_SFTP_HANDLE* source = OpenRemote(m_item.m_path2, LIBSSH2_FXF_READ, 0, error);
    if (!source) {
        SendFailureOrCanceled(kErrOpenRemote, L"SFTP failed to open source path!!");
        return;
    }
    uint64_t total = 0;
    if (!RemoteSize(source, total, error, L"SFTP RemoteFileCopy(Read) waitSSH2Socket [%d]")) {
        CloseRemote(source);
        SendFailureOrCanceled(kErrStats, L"SFTP failed to source file stats!!");
        return;
    }
    LIBSSH2_SFTP_HANDLE* target = OpenRemote(m_item.m_path3, kWriteFlags, kRemoteFileMode, error);
    if (!target) {
        CloseRemote(source);
        m_item.SendFailure(kErrOpenDest, L"SFTP failed to open dest path!!");
        return;
    }
    std::unique_ptr<char[]> buffer(new char[qxsftp::kRemoteCopyBlockSize]);
    uint64_t written = 0;
    bool failed = false;
    while (m_item.IsRunning() && written < total && !failed) {
        ssize_t got = m_session.CallSSH(
            [&] {
                return static_cast<int>(
                    libssh2_sftp_read(source, buffer.get(), qxsftp::kRemoteCopyBlockSize));
            },
            L"SFTP RemoteFileCopy(Read) waitSSH2Socket [%d]");
        if (got < 0) {
            m_item.SendFailure(static_cast<int>(got), L"SFTP RemoteFileCopy read failed!!");
            failed = true;
            break;
        }
        if (got == 0)
            break;
        ssize_t done = 0;
        while (done < got) {
            const char* from = buffer.get() + done;
            size_t left = static_cast<size_t>(got - done);
            ssize_t rc = m_session.CallSSH(
                [&] { return static_cast<int>(libssh2_sftp_write(target, from, left)); },
                L"SFTP RemoteFileCopy(Write) waitSSH2Socket [%d]");
            if (rc < 0) {
                m_item.SendFailure(static_cast<int>(rc), L"SFTP RemoteFileCopy write failed!!");
                failed = true;
                break;
            }
            done += rc;
        }
        if (failed)
            break;
        written += static_cast<uint64_t>(got);
        QXLogDebug(L"SFTP RemoteFileCopy Ret/WriteTotal:%lld/%llu]", static_cast<long long>(got),
                   written);
        m_item.SendProgress(QXSFTP_STATUS_COPY_PROGRESS, "write", total, written);
    }
    buffer.reset();
    CloseRemote(target);
    CloseRemote(source);
    if (failed)
        return;
    if (!m_item.IsRunning()) {
        m_item.SendCanceled();
        return;
    }
    m_item.m_success = true;
    m_item.SendSuccess(QXFormat(L"%s RemoteFileCopy Success!", m_item.m_path2));
}

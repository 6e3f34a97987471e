#include "QXSFTPTransfer.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXPlatformFile.h"
#include "QXPlatformFs.h"
#include "QXRawName.h"
#include "QXSFTPLog.h"
#include "QXSFTPRemoteFS.h"
#include "QXSFTPTuning.h"

#include <atomic>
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
    kErrReplace = -9,
};

const wchar_t* const kMsgNotInit = L"SFTP session not init!!";
const wchar_t* const kMsgLocalFile = L"Local file is not accessible!!";
const wchar_t* const kMsgLocalNotRegular = L"Local file is not a regular file!!";
const wchar_t* const kMsgLocalFolder = L"Local target is a folder!!";
const wchar_t* const kMsgLocalReadOnly = L"Local file is read-only!!";
const wchar_t* const kMsgRemoteNotRegular = L"Remote file is not a regular file!!";
const wchar_t* const kMsgReplace = L"SFTP failed to put the uploaded file in place!!";

std::atomic<bool> g_keepTimes{true};

// 16 hex digits of a 64-bit FNV-1a hash: short names derived from long paths.
std::string HashHex(const std::string& bytes) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ULL;
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The local file of a transfer, read or written through a stdio stream.
class LocalStream {
public:
    ~LocalStream() { Close(); }
    qxplat::OpenResult OpenForRead(const std::string& path) {
        return qxplat::OpenRegularForRead(path, m_stream, m_size);
    }
    void Adopt(FILE* stream) {
        Close();
        m_stream = stream;
    }
    bool CreateSide(const std::string& path, unsigned mode) {
        m_stream = qxplat::CreateSideFile(path, mode);
        return m_stream != nullptr;
    }
    FILE* GetStream() const { return m_stream; }
    uint64_t GetSize() const { return m_size; }
    bool Close() {
        if (!m_stream)
            return true;
        int rc = fclose(m_stream);
        m_stream = nullptr;
        return rc == 0;
    }

private:
    FILE* m_stream = nullptr;
    uint64_t m_size = 0;
};

template <class... A> void LogTransfer(const wchar_t* fmt, const A&... args) {
    QXLogDebug(fmt, args...);
    CQXLogMng* log = CQXLogMng::GetInstance();
    if (log->IsEnabled())
        log->LogToFile(CQXDirMng::GetInstance()->GetLogFilePath(L"qxsftp_"),
                       (QXString(kQXSFTPLogTag) + QXString(fmt)).GetString(), args...);
}

// libssh2 sends upload data in write requests of this much data each, plus a header.
constexpr size_t kWriteChunk = 30000;
constexpr size_t kWriteChunkHeader = 512; // generous: the handle is at most 256 bytes
// How much of the end of a partial file is compared before it is continued.
constexpr size_t kResumeCheckSize = 64 * 1024;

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
    return QXSFTPRemoteFS(m_session).Open(path, flags, mode, error);
}

void QXSFTPTransfer::CloseRemote(LIBSSH2_SFTP_HANDLE* handle) {
    if (handle)
        m_session.CallSSH([&] { return libssh2_sftp_close_handle(handle); });
}

void QXSFTPTransfer::SetKeepTimes(bool keep) {
    g_keepTimes.store(keep);
}

bool QXSFTPTransfer::GetKeepTimes() {
    return g_keepTimes.load();
}

bool QXSFTPTransfer::RemoteSize(LIBSSH2_SFTP_HANDLE* handle, uint64_t& size, int& error,
                                const wchar_t* waitLog, LIBSSH2_SFTP_ATTRIBUTES* attrsOut) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    error = m_session.CallSSH([&] { return libssh2_sftp_fstat_ex(handle, &attrs, 0); }, waitLog);
    if (error != 0) {
        QXLogDebug(L"file stats get error %d", error);
        return false;
    }
    size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? attrs.filesize : 0;
    if (attrsOut)
        *attrsOut = attrs;
    return true;
}

void QXSFTPTransfer::SendFailureOrCanceled(int code, const wchar_t* message) {
    // A call that failed because the item was stopped reports the stop, not the call.
    if (m_item.IsRunning())
        m_item.SendFailure(code, message);
    else
        m_item.SendCanceled();
}

QXString QXSFTPTransfer::UploadTempPath(const QXString& target, unsigned copy) {
    QXString dir = QXSFTPParent(target);
    std::string number = copy == 0 ? std::string() : "-" + std::to_string(copy);
    QXString name =
        QXString::FromUTF8(".qxsftp-up-" + HashHex(QXSFTPPathBytes(target)) + number + ".part");
    if (dir.IsEmpty())
        return name;
    return dir == L"/" ? dir + name : dir + QXString(L"/") + name;
}

std::string QXSFTPTransfer::DownloadSidePath(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string name = ".qxsftp-dl-" + HashHex(target) + ".part";
    return slash == std::string::npos ? name : target.substr(0, slash + 1) + name;
}

bool QXSFTPTransfer::IsWorkFileName(const QXString& name) {
    std::string bytes = QXSFTPPathBytes(name);
    for (const char* prefix : {".qxsftp-up-", ".qxsftp-dl-"})
        if (bytes.compare(0, strlen(prefix), prefix) == 0 &&
            bytes.find(".part") != std::string::npos)
            return true;
    return false;
}

bool QXSFTPTransfer::UploadMayResume(uint64_t size) {
    return size >= qxsftp::kResumeMinUploadSize;
}

bool QXSFTPTransfer::PrepareUploadTarget(const QXString& path, UploadTarget& target) {
    QXSFTPRemoteFS fs(m_session);
    target.path = path;
    target.mode = kRemoteFileMode;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (fs.Stat(target.path, attrs, true) == 0) {
        if (!QXSFTPRemoteFS::IsRegular(attrs)) {
            m_item.SendFailure(kErrOpenRemote, kMsgRemoteNotRegular);
            return false;
        }
        target.existed = true;
        if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
            target.mode = attrs.permissions & 07777;
        // Renaming would replace a file the user may not write; the server decides
        // whether the user may, so it is asked by an open that changes nothing.
        int error = 0;
        LIBSSH2_SFTP_HANDLE* probe = fs.Open(path, LIBSSH2_FXF_WRITE, 0, error);
        if (!probe) {
            SendFailureOrCanceled(kErrOpenRemote, L"SFTP failed to open destination path!!");
            return false;
        }
        fs.Close(probe);
        // A link stays a link: the new content replaces the file it points to.
        LIBSSH2_SFTP_ATTRIBUTES own{};
        QXString real;
        if (fs.Stat(target.path, own, false) == 0 && QXSFTPRemoteFS::IsSymlink(own) &&
            fs.RealPath(target.path, real))
            target.path = real;
    } else if (!m_item.IsRunning()) {
        m_item.SendCanceled();
        return false;
    }
    // Another upload to the same file now writes a temporary file of its own.
    for (unsigned copy = 0;; ++copy) {
        target.tempPath = UploadTempPath(target.path, copy);
        if (target.tempClaim.Take(QXSFTPPathBytes(target.tempPath))) {
            target.resumable = copy == 0;
            return true;
        }
    }
}

LIBSSH2_SFTP_HANDLE* QXSFTPTransfer::OpenUploadFile(UploadTarget& target, int& error) {
    QXSFTPRemoteFS fs(m_session);
    LIBSSH2_SFTP_HANDLE* handle =
        fs.Open(target.tempPath, kWriteFlags, static_cast<long>(target.mode), error);
    if (handle) {
        // Exactly the old file's bits: the server's umask must not narrow them.
        if (target.existed)
            fs.SetMode(handle, target.mode);
        return handle;
    }
    if (!m_item.IsRunning())
        return nullptr;
    // Some folders take uploads under their final names only.
    LogTransfer(L"Temporary upload file refused [%s][%d]; writing the target directly",
                target.tempPath, error);
    target.tempPath = QXString(L"");
    target.resumable = false;
    return fs.Open(target.path, kWriteFlags, static_cast<long>(target.mode), error);
}

bool QXSFTPTransfer::ReadRemoteAt(LIBSSH2_SFTP_HANDLE* handle, uint64_t offset, char* into,
                                  size_t size) {
    m_session.CallSSH([&] {
        libssh2_sftp_seek64(handle, offset);
        return 0;
    });
    size_t got = 0;
    while (got < size && m_item.IsRunning()) {
        ssize_t rc = m_session.CallSSH(
            [&] { return static_cast<int>(libssh2_sftp_read(handle, into + got, size - got)); });
        if (rc <= 0)
            return false;
        got += static_cast<size_t>(rc);
    }
    return got == size;
}

namespace {

// Whether `size` bytes at `offset` of a local stream equal `bytes`.
bool LocalBytesEqual(FILE* stream, uint64_t offset, const char* bytes, size_t size) {
    std::unique_ptr<char[]> ours(new char[size]);
    return qxplat::SeekStream(stream, offset) && fread(ours.get(), 1, size, stream) == size &&
           memcmp(ours.get(), bytes, size) == 0;
}

} // namespace

LIBSSH2_SFTP_HANDLE* QXSFTPTransfer::ResumeUpload(const UploadTarget& target, FILE* local,
                                                  uint64_t total, uint64_t& offset) {
    offset = 0;
    if (!target.resumable || !UploadMayResume(total))
        return nullptr;
    QXSFTPRemoteFS fs(m_session);
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (fs.Stat(target.tempPath, attrs, false) != 0 || !QXSFTPRemoteFS::IsRegular(attrs) ||
        !(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) || attrs.filesize == 0 || attrs.filesize >= total)
        return nullptr;
    const uint64_t have = attrs.filesize;
    int error = 0;
    LIBSSH2_SFTP_HANDLE* handle =
        fs.Open(target.tempPath, LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE, 0, error);
    if (!handle)
        return nullptr;
    size_t n = have < kResumeCheckSize ? static_cast<size_t>(have) : kResumeCheckSize;
    std::unique_ptr<char[]> theirs(new char[n]);
    bool same = ReadRemoteAt(handle, have - n, theirs.get(), n) &&
                LocalBytesEqual(local, have - n, theirs.get(), n);
    // Both sides continue at the end of the part; the local one at 0 otherwise.
    if (!same || !qxplat::SeekStream(local, same ? have : 0)) {
        fs.Close(handle);
        qxplat::SeekStream(local, 0);
        return nullptr;
    }
    m_session.CallSSH([&] {
        libssh2_sftp_seek64(handle, have);
        return 0;
    });
    if (target.existed)
        fs.SetMode(handle, target.mode);
    LogTransfer(L"Upload continues its temporary file [%s] at %llu", target.tempPath,
                static_cast<unsigned long long>(have));
    offset = have;
    return handle;
}

FILE* QXSFTPTransfer::ResumeDownload(const DownloadTarget& target, LIBSSH2_SFTP_HANDLE* remote,
                                     uint64_t total, uint64_t& offset) {
    offset = 0;
    qxplat::LocalPathInfo side = qxplat::InspectLocalPath(target.sidePath);
    if (!side.isRegular || side.isLink || side.size == 0 || side.size >= total)
        return nullptr;
    FILE* stream = qxplat::OpenStream(target.sidePath, "r+b");
    if (!stream)
        return nullptr;
    const uint64_t have = side.size;
    size_t n = have < kResumeCheckSize ? static_cast<size_t>(have) : kResumeCheckSize;
    std::unique_ptr<char[]> theirs(new char[n]);
    bool same = ReadRemoteAt(remote, have - n, theirs.get(), n) &&
                LocalBytesEqual(stream, have - n, theirs.get(), n) &&
                qxplat::SeekStream(stream, have);
    m_session.CallSSH([&] {
        libssh2_sftp_seek64(remote, same ? have : 0);
        return 0;
    });
    if (!same) {
        fclose(stream);
        return nullptr;
    }
    LogTransfer(L"Download continues its side file [%s] at %llu", m_item.m_path1,
                static_cast<unsigned long long>(have));
    offset = have;
    return stream;
}

void QXSFTPTransfer::DiscardUpload(const UploadTarget& target, LIBSSH2_SFTP_HANDLE* remote,
                                   bool keep) {
    // Also when the connection is being torn down (Disconnect, window closed).
    QXSFTPSession::TeardownCleanup cleanup;
    QXSFTPRemoteFS fs(m_session);
    fs.Close(remote);
    if (keep && target.resumable)
        LogTransfer(L"Unfinished upload kept for a resume [%s]", target.tempPath);
    else if (!target.tempPath.IsEmpty())
        fs.Unlink(target.tempPath);
}

bool QXSFTPTransfer::FinishUpload(const UploadTarget& target, LIBSSH2_SFTP_HANDLE* remote) {
    // A teardown that comes now must not leave the old file moved aside and the new one
    // not in its place.
    QXSFTPSession::TeardownCleanup cleanup;
    QXSFTPRemoteFS fs(m_session);
    int rc = fs.Close(remote);
    if (rc != 0) {
        // The server may report a failed write only at the close.
        if (!target.tempPath.IsEmpty())
            fs.Unlink(target.tempPath);
        m_item.SendFailure(rc, L"SFTP Upload write failed!!");
        return false;
    }
    if (target.tempPath.IsEmpty()) {
        if (target.keepTimes && fs.SetTimes(target.path, target.atime, target.mtime) != 0)
            LogTransfer(L"Times of the upload not kept [%s]", target.path);
        return true;
    }
    // The times are set before the rename, so the file never shows under its name
    // with the time of the upload; the request goes with the first rename.
    bool timesDue = target.keepTimes;
    auto rename = [&](const QXString& from, const QXString& to) {
        if (!timesDue)
            return fs.Rename(from, to);
        timesDue = false;
        int timesRc = 0;
        int rc =
            fs.SetTimesAndRename(target.tempPath, target.atime, target.mtime, from, to, timesRc);
        if (timesRc != 0)
            LogTransfer(L"Times of the upload not kept [%s][%d]", target.tempPath, timesRc);
        return rc;
    };
    // The server refuses a rename onto an existing name: the old file steps aside
    // first and comes back when the new one cannot take its place.
    QXString aside;
    if (target.existed) {
        QXString suffix;
        suffix.MakeRandomID(8);
        aside = target.tempPath + QXString(L"-old-") + suffix;
        if (rename(target.path, aside) != 0) {
            fs.Unlink(target.tempPath);
            m_item.SendFailure(kErrReplace, kMsgReplace);
            return false;
        }
    }
    if (rename(target.tempPath, target.path) != 0) {
        if (target.existed && fs.Rename(aside, target.path) != 0)
            LogTransfer(L"Old file could not be put back [%s] -> [%s]", aside, target.path);
        fs.Unlink(target.tempPath);
        m_item.SendFailure(kErrReplace, kMsgReplace);
        return false;
    }
    if (target.existed && fs.Unlink(aside) != 0)
        LogTransfer(L"Old file left beside the upload [%s]", aside);
    return true;
}

bool QXSFTPTransfer::PrepareDownloadTarget(DownloadTarget& target) {
    std::string path = QXRawEncode(m_item.m_path1);
    qxplat::LocalPathInfo st = qxplat::InspectLocalPath(path);
    target.finalPath = path;
    target.mode = qxplat::DefaultFileMode();
    if (st.exists && st.isDir) {
        m_item.SendFailure(kErrLocalFile, kMsgLocalFolder);
        return false;
    }
    if (st.exists && !st.isRegular && !st.dangling) {
        m_item.SendFailure(kErrLocalFile, kMsgLocalNotRegular);
        return false;
    }
    if (st.isRegular && (st.mode & 0222) == 0) {
        // The user protected this file; a download does not overrule that.
        m_item.SendFailure(kErrLocalFile, kMsgLocalReadOnly);
        return false;
    }
    if (st.isRegular) {
        target.mode = st.mode;
        // A link stays a link: the side file replaces the file it points to.
        if (st.isLink) {
            std::string real = qxplat::ResolvePath(path);
            if (!real.empty())
                target.finalPath = real;
        }
    }
    target.sidePath = DownloadSidePath(target.finalPath);
    return true;
}

bool QXSFTPTransfer::CheckRemoteSource(const QXString& path, bool& sized, uint64_t& size,
                                       LIBSSH2_SFTP_ATTRIBUTES* status) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    sized = false;
    // A failed status is left to the open, which reports it as before.
    if (QXSFTPRemoteFS(m_session).Stat(path, attrs, true) != 0)
        return true;
    if (status)
        *status = attrs;
    if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !QXSFTPRemoteFS::IsRegular(attrs)) {
        m_item.SendFailure(kErrOpenRemote, kMsgRemoteNotRegular);
        return false;
    }
    sized = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0;
    size = sized ? attrs.filesize : 0;
    return true;
}

void QXSFTPTransfer::Upload() {
    if (!m_session.SFTP()) {
        m_item.SendFailure(kErrNotInit, kMsgNotInit);
        return;
    }
    // Only a regular file is read: a FIFO or device would block the worker for ever.
    LocalStream local;
    qxplat::OpenResult opened = local.OpenForRead(QXRawEncode(m_item.m_path1));
    if (opened != qxplat::OpenResult::Ok) {
        m_item.SendFailure(kErrLocalFile, opened == qxplat::OpenResult::NotRegular
                                              ? kMsgLocalNotRegular
                                              : kMsgLocalFile);
        return;
    }
    UploadTarget target;
    if (!PrepareUploadTarget(m_item.m_path2, target))
        return;
    if (GetKeepTimes()) {
        qxplat::LocalPathInfo source = qxplat::InspectLocalPath(QXRawEncode(m_item.m_path1));
        target.keepTimes = source.isRegular;
        target.atime = source.atime;
        target.mtime = source.mtime;
    }
    int error = 0;
    const uint64_t total = local.GetSize();
    uint64_t offset = 0;
    LIBSSH2_SFTP_HANDLE* remote = ResumeUpload(target, local.GetStream(), total, offset);
    if (!remote && m_item.IsRunning())
        remote = OpenUploadFile(target, error);
    if (!remote) {
        SendFailureOrCanceled(kErrOpenRemote, L"SFTP failed to open destination path!!");
        return;
    }
    if (!m_item.IsRunning()) {
        DiscardUpload(target, remote, offset > 0);
        m_item.SendCanceled();
        return;
    }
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
    uint64_t read = offset;
    uint64_t sent = offset;
    size_t inFlight = 0; // handed to libssh2 in the last call, not yet acknowledged
    LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(m_session.SFTP());
    bool failed = false;
    bool localFailed = false; // the local file changed or failed: its part is of no use
    bool atEnd = read >= total;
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
                failed = localFailed = true;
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
    if (!failed && m_item.IsRunning() && read < total) {
        // The file ended before the size it had when opened: a fragment must not
        // replace the remote file.
        m_item.SendFailure(kErrLocalFile, kMsgLocalFile);
        failed = localFailed = true;
    }
    if (failed || !m_item.IsRunning()) {
        // An interrupted upload keeps what it wrote for a resume.
        DiscardUpload(target, remote, !localFailed && sent > 0);
        if (!failed)
            m_item.SendCanceled();
        return;
    }
    if (!FinishUpload(target, remote))
        return;
    m_item.m_success = true;
    m_item.SendSuccess(QXFormat(L"%s File Upload Success!", m_item.m_path2));
}

void QXSFTPTransfer::Download() {
    if (!m_session.SFTP()) {
        m_item.SendFailure(kErrNotInit, kMsgNotInit);
        return;
    }
    // Everything that can be refused is checked before the remote file is opened:
    // the local target first (no network), then what the remote path is.
    DownloadTarget target;
    bool sized = false;
    uint64_t total = 0;
    LIBSSH2_SFTP_ATTRIBUTES remoteAttrs{};
    if (!PrepareDownloadTarget(target) ||
        !CheckRemoteSource(m_item.m_path2, sized, total, &remoteAttrs))
        return;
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
    // The size the path's status gave spares a round trip per file (a file that
    // changes meanwhile ends the copy at its end, as after any size query).
    if (!sized &&
        !RemoteSize(remote, total, error, L"SFTP Download waitSSH2Socket [%d]", &remoteAttrs)) {
        CloseRemote(remote);
        SendFailureOrCanceled(kErrStats, L"SFTP failed to get file stats!!");
        return;
    }
    // The data goes to a side file that replaces the target only when it is whole:
    // a failed or cancelled download leaves an existing local file as it was.
    LocalStream local;
    uint64_t offset = 0;
    if (FILE* part = ResumeDownload(target, remote, total, offset))
        local.Adopt(part);
    else if (!m_item.IsRunning()) {
        CloseRemote(remote);
        m_item.SendCanceled();
        return;
    } else if (!local.CreateSide(target.sidePath, target.mode)) {
        CloseRemote(remote);
        m_item.SendFailure(kErrLocalFile, kMsgLocalFile);
        return;
    }
    std::unique_ptr<char[]> buffer(new char[qxsftp::kDownloadBlockSize]);
    uint64_t received = offset;
    bool failed = false;
    bool keepSide = false; // an interrupted download keeps its side file for a resume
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
        if (received == offset && std::chrono::steady_clock::now() - started >
                                      std::chrono::milliseconds(qxsftp::kLongLinkRoundTripMs))
            blockSize = qxsftp::kDownloadBlockSize;
        if (rc < 0) {
            m_item.SendFailure(static_cast<int>(rc), L"SFTP Download read failed!!");
            failed = keepSide = true;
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
    // On the side file, so the target never shows with the time of the download.
    if (!failed && GetKeepTimes() && (remoteAttrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) &&
        !qxplat::SetFileTimes(target.sidePath, static_cast<int64_t>(remoteAttrs.atime),
                              static_cast<int64_t>(remoteAttrs.mtime)))
        LogTransfer(L"Times of the download not kept [%s]", m_item.m_path1);
    if (!failed && m_item.IsRunning() && !qxplat::RenameFile(target.sidePath, target.finalPath)) {
        m_item.SendFailure(kErrLocalWrite, L"Local file write failed!!");
        failed = true;
    }
    if (!failed && !m_item.IsRunning())
        keepSide = received > 0;
    if (failed || !m_item.IsRunning()) {
        if (!keepSide || received == 0)
            qxplat::RemoveFile(target.sidePath);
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
    bool sized = false;
    uint64_t size = 0;
    if (!CheckRemoteSource(m_item.m_path2, sized, size))
        return;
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
    // The copy replaces an existing target only when whole, as an upload does.
    UploadTarget dest;
    if (!PrepareUploadTarget(m_item.m_path3, dest)) {
        CloseRemote(source);
        return;
    }
    LIBSSH2_SFTP_HANDLE* target = OpenUploadFile(dest, error);
    if (!target) {
        CloseRemote(source);
        SendFailureOrCanceled(kErrOpenDest, L"SFTP failed to open dest path!!");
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
    CloseRemote(source);
    if (failed || !m_item.IsRunning()) {
        DiscardUpload(dest, target);
        if (!failed)
            m_item.SendCanceled();
        return;
    }
    if (!FinishUpload(dest, target))
        return;
    m_item.m_success = true;
    m_item.SendSuccess(QXFormat(L"%s RemoteFileCopy Success!", m_item.m_path2));
}

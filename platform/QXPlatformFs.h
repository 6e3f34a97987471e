#pragma once
// The file-system calls of the common library, behind one small interface so that
// the rest of the program never includes an OS header: file status, folders with
// a mode, safe whole-file replacement, private append-only files and folder
// listings. Paths are UTF-8. Plain C++ and POSIX here (Win32 on Windows); no Qt.
// Every function may be called from any thread; a QXDirReader belongs to one.

#include <cstdint>
#include <cstdio>
#include <string>

namespace qxplat {

struct FileStatus {
    bool isDir = false;
    bool isRegular = false;
    bool isLink = false; // only ever set when links are not followed
    uint64_t size = 0;
    int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    unsigned mode = 0; // permission bits (07777)
    // Identity of the file on its device, to recognise a folder seen before.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Status of the file at `path`; links are followed when asked. False when the
// path (or, when following, the link's target) does not exist or is unreadable.
bool GetFileStatus(const std::string& path, bool followLinks, FileStatus& out);
// True when anything is at `path`, a broken link included.
bool PathExists(const std::string& path);
// Creates one folder with the given permission bits (the process's umask applies).
// True when it was created or a folder already stands there.
bool MakeDir(const std::string& path, unsigned mode);
// Sets the permission bits of an existing file or folder.
bool SetMode(const std::string& path, unsigned mode);
// Whether this process may write (or run) the file, as the OS judges it.
bool CanWrite(const std::string& path);
bool CanExecute(const std::string& path);
// The absolute path with every link resolved; "" when it cannot be resolved.
std::string ResolvePath(const std::string& path);

enum class ReplaceResult { Written, ReadOnly, Failed };
// Replaces the content of `target` as one step: the bytes go to a temporary file
// beside it, which is flushed to the disk and renamed over the target, so a crash
// leaves either the old file or the new one. A link is written through to its
// target. An existing file without write permission (for anyone: even for root,
// who could) is left alone and gives ReadOnly. The new file keeps the old file's
// permission bits; `privateFile` makes it 0600 whatever they were. A new file is
// always 0600.
ReplaceResult ReplaceFileContent(const std::string& target, const std::string& bytes,
                                 bool privateFile);
// Appends the bytes to a file readable by its owner only: created 0600, and an
// existing file with a wider mode is narrowed to 0600 first.
bool AppendToPrivateFile(const std::string& path, const std::string& bytes);

// Opens a stdio stream on a file named by its UTF-8 (or exact local) path; `mode` as
// for fopen. Null on failure, with errno set.
FILE* OpenStream(const std::string& path, const char* mode);

// Size of an open stream's file (64-bit on every platform); the position is
// put back to the start. 0 when it cannot be told.
uint64_t StreamSize(FILE* stream);
// Moves an open stream to `offset` bytes from its start (64-bit on every platform).
bool SeekStream(FILE* stream, uint64_t offset);

// One folder's entry names in the order the OS gives them ("." and ".." left
// out). Names are the exact bytes of the file system.
class QXDirReader {
public:
    QXDirReader() = default;
    ~QXDirReader();
    QXDirReader(const QXDirReader&) = delete;
    QXDirReader& operator=(const QXDirReader&) = delete;

    bool Open(const std::string& path);
    // The next name; false at the end.
    bool Next(std::string& name);
    // Status of the open folder itself.
    bool SelfStatus(FileStatus& out) const;
    void Close();

private:
    void* m_dir = nullptr;
};

} // namespace qxplat

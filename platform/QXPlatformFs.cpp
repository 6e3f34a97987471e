/*
 * Implements the file-system interface with POSIX calls. Fill turns a stat record into a
 * FileStatus for both GetFileStatus and QXDirReader::SelfStatus, and WriteAll loops over partial
 * writes for ReplaceFileContent and AppendToPrivateFile. ReplaceFileContent resolves the target,
 * checks its permission bits, then writes a mkstemp file beside it, syncs it and renames it over
 * the target. QXDirReader keeps an opaque DIR* in m_dir: Open closes any earlier folder, Next
 * skips the dot entries, and Close resets the pointer so the destructor can call it again.
 */
#include "QXPlatformFs.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qxplat {

namespace {

// The size is clamped to 0 when negative. The mode keeps only the 07777 bits (permissions plus
// setuid, setgid and sticky), because the file type is already carried by the three flags.
void Fill(const struct stat& st, FileStatus& out) {
    out.isDir = S_ISDIR(st.st_mode);
    out.isRegular = S_ISREG(st.st_mode);
    out.isLink = S_ISLNK(st.st_mode);
    out.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    out.mtimeSec = st.st_mtim.tv_sec;
    out.mtimeNsec = st.st_mtim.tv_nsec;
    out.mode = static_cast<unsigned>(st.st_mode & 07777);
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
}

// Loops because write may accept only part of the buffer. For example, with 10 bytes a first write
// of 6 leads to a second call from offset 6 for the last 4. EINTR is retried; a return of 0 counts
// as failure so the loop cannot spin.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

} // namespace

bool GetFileStatus(const std::string& path, bool followLinks, FileStatus& out) {
    struct stat st {};
    // lstat describes the link itself, which is the only way isLink can become true; stat
    // describes the link's target.
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
        return false;
    Fill(st, out);
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat, so a link whose target is gone still counts as present.
    return lstat(path.c_str(), &st) == 0;
}

bool MakeDir(const std::string& path, unsigned mode) {
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    struct stat st {};
    // errno is tested before stat can overwrite it. EEXIST counts as success only when stat,
    // following links, finds a folder; a file there gives false.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SetMode(const std::string& path, unsigned mode) {
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool CanWrite(const std::string& path) {
    return access(path.c_str(), W_OK) == 0;
}

bool CanExecute(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

std::string ResolvePath(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, hence the free below.
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string out(real);
    free(real);
    return out;
}

ReplaceResult ReplaceFileContent(const std::string& target, const std::string& bytes,
                                 bool privateFile) {
    std::string path = ResolvePath(target); // write through a symbolic link
    // realpath fails for a target that does not exist yet, so the path is used as given.
    if (path.empty())
        path = target;
    struct stat st {};
    bool existed = stat(path.c_str(), &st) == 0;
    // Root may write anything, so the permission bits are looked at as well: a file
    // the user made read-only stays as it is.
    if (existed && ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0))
        return ReplaceResult::ReadOnly;
    // The temporary lives in the target's folder so the rename stays on one file system. mkstemp
    // rewrites the six X's in place, so it needs a writable, null-terminated copy.
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data()); // created 0600
    if (fd < 0)
        return ReplaceResult::Failed;
    bool ok = true;
    // A new file or a private one keeps mkstemp's 0600.
    if (existed && !privateFile)
        ok = fchmod(fd, st.st_mode & 07777) == 0;
    // fsync comes before the rename, so the name only ever points at content already on the disk.
    ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
    // close runs whatever happened before, so the descriptor is never leaked.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(name.data(), path.c_str()) == 0;
    // On any failure the temporary is removed and the target keeps its old content.
    if (!ok)
        unlink(name.data());
    return ok ? ReplaceResult::Written : ReplaceResult::Failed;
}

bool AppendToPrivateFile(const std::string& path, const std::string& bytes) {
    // 0600 applies only when the file is created, and the umask can narrow it further. O_APPEND
    // puts every write at the end.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    // Any group or other bit triggers the narrowing, e.g. 0644 becomes 0600; this also clears any
    // owner execute bit.
    if (ok && (st.st_mode & 077) != 0)
        ok = fchmod(fd, 0600) == 0;
    ok = ok && WriteAll(fd, bytes);
    ok = close(fd) == 0 && ok;
    return ok;
}

FILE* OpenStream(const std::string& path, const char* mode) {
    return fopen(path.c_str(), mode);
}

uint64_t StreamSize(FILE* stream) {
    // The end position is the length. A failing seek gives 0, the same as an empty file.
    if (!stream || fseeko(stream, 0, SEEK_END) != 0)
        return 0;
    off_t len = ftello(stream);
    // The stream goes back to the start, not to where it was before.
    fseeko(stream, 0, SEEK_SET);
    return len > 0 ? static_cast<uint64_t>(len) : 0;
}

bool SeekStream(FILE* stream, uint64_t offset) {
    return stream && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

QXDirReader::~QXDirReader() {
    Close();
}

bool QXDirReader::Open(const std::string& path) {
    Close();
    m_dir = opendir(path.empty() ? "." : path.c_str());
    return m_dir != nullptr;
}

bool QXDirReader::Next(std::string& name) {
    if (!m_dir)
        return false;
    // readdir returns null both at the end and on an error; either one ends the listing.
    while (struct dirent* ent = readdir(static_cast<DIR*>(m_dir))) {
        name = ent->d_name;
        if (name != "." && name != "..")
            return true;
    }
    return false;
}

bool QXDirReader::SelfStatus(FileStatus& out) const {
    struct stat st {};
    // dirfd gives the descriptor of the open folder, so the status belongs to what Open opened
    // even if the path has changed since.
    if (!m_dir || fstat(dirfd(static_cast<DIR*>(m_dir)), &st) != 0)
        return false;
    Fill(st, out);
    return true;
}

// The reset keeps a second Close, or the destructor after Close, from closing the folder twice.
void QXDirReader::Close() {
    if (m_dir)
        closedir(static_cast<DIR*>(m_dir));
    m_dir = nullptr;
}

} // namespace qxplat

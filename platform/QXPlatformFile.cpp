/*
 * POSIX local file helpers that look at what a path is before using it. InspectLocalPath uses
 * lstat, then stat for a link's target. OpenRegularForRead opens without blocking, checks the type
 * on the open descriptor, and only then makes it blocking for stdio. CreateSideFile creates with
 * O_NOFOLLOW and sets the exact mode with fchmod, removing the file on failure. DefaultFileMode
 * reads the umask once from /proc and caches it.
 */
#include "QXPlatformFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxplat {

LocalPathInfo InspectLocalPath(const std::string& path) {
    LocalPathInfo fs;
    struct stat st {};
    // On failure every field stays false or zero, so exists is false.
    if (lstat(path.c_str(), &st) != 0)
        return fs;
    fs.exists = true;
    fs.isLink = S_ISLNK(st.st_mode);
    // For a link the remaining fields describe its target.
    if (fs.isLink && stat(path.c_str(), &st) != 0) {
        fs.dangling = true;
        return fs;
    }
    fs.isDir = S_ISDIR(st.st_mode);
    fs.isRegular = S_ISREG(st.st_mode);
    fs.mode = static_cast<unsigned>(st.st_mode & 07777);
    fs.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    fs.mtime = static_cast<int64_t>(st.st_mtime);
    fs.atime = static_cast<int64_t>(st.st_atime);
    return fs;
}

bool SetFileTimes(const std::string& path, int64_t atime, int64_t mtime) {
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(atime);
    times[1].tv_sec = static_cast<time_t>(mtime);
    // Nanoseconds are zero, so sub-second parts are cleared; flags 0 follows a link to its target.
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

OpenResult OpenRegularForRead(const std::string& path, FILE*& stream, uint64_t& size) {
    stream = nullptr;
    size = 0;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return OpenResult::Failed;
    }
    // The type is checked on the open descriptor, so a path swapped after the open cannot pass.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return OpenResult::NotRegular;
    }
    int flags = fcntl(fd, F_GETFL);
    // Blocking is restored so stdio reads wait for data normally.
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    stream = fdopen(fd, "rb");
    if (!stream) {
        close(fd);
        return OpenResult::Failed;
    }
    size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return OpenResult::Ok;
}

FILE* CreateSideFile(const std::string& path, unsigned mode) {
    // Created owner-only; O_NOFOLLOW makes the open fail when the path is a symbolic link.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // Set after the open: the umask must not narrow the mode the target had.
    if (fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
        close(fd);
        // The half-made file is removed, so a failure leaves nothing behind.
        unlink(path.c_str());
        return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(path.c_str());
    }
    return f;
}

unsigned DefaultFileMode() {
    // Read from /proc: setting the umask to learn it would race other threads.
    static const unsigned mode = [] {
        // Defaults to 022 when /proc cannot be read; umask 027 gives 0640. Cached on first call,
        // so later umask changes are not seen.
        unsigned mask = 022;
        if (FILE* f = fopen("/proc/self/status", "r")) {
            char line[256];
            while (fgets(line, sizeof line, f))
                if (sscanf(line, "Umask: %o", &mask) == 1)
                    break;
            fclose(f);
        }
        return 0666u & ~mask;
    }();
    return mode;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

} // namespace qxplat

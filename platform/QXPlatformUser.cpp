/*
 * Answers identity questions for the single-instance check with POSIX calls. OpenDirNoFollow opens
 * a folder without following a link, and OwnedByUs compares its owner with the effective user id.
 * IsPrivateDir and MakePrivateDir chain these on one descriptor, close it before returning, and
 * put any reason for failure in `why`.
 */
#include "QXPlatformUser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxplat {

namespace {

const unsigned kPrivateMode = 0700;

// Opens the folder itself, never what a link at `path` points to.
int OpenDirNoFollow(const std::string& path, std::string& why) {
    // O_NOFOLLOW makes a link at the last path component fail with ELOOP, and O_DIRECTORY makes a
    // non-folder fail with ENOTDIR.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (errno == ELOOP)
        why = "it is a link";
    else if (errno == ENOTDIR)
        why = "it is not a folder";
    else
        why = strerror(errno);
    return -1;
}

// The folder open as `fd` belongs to this user; `why` otherwise.
bool OwnedByUs(int fd, struct stat& st, std::string& why) {
    if (fstat(fd, &st) != 0) {
        why = strerror(errno);
        return false;
    }
    // This is the effective id, the same one CurrentUserId reports.
    if (st.st_uid != geteuid()) {
        why = "it belongs to user id " + std::to_string(st.st_uid);
        return false;
    }
    return true;
}

} // namespace

unsigned CurrentUserId() {
    return static_cast<unsigned>(geteuid());
}

bool LocalSocketPeerUserId(intptr_t descriptor, unsigned& uid) {
    if (descriptor < 0)
        return false;
    int fd = static_cast<int>(descriptor);
#ifdef SO_PEERCRED
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    // SO_PEERCRED is the Linux form; a reply of an unexpected size is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    uid = static_cast<unsigned>(cred.uid);
#else
    uid_t euid = 0;
    gid_t egid = 0;
    // getpeereid serves systems without SO_PEERCRED; the group id is not used.
    if (getpeereid(fd, &euid, &egid) != 0)
        return false;
    uid = static_cast<unsigned>(euid);
#endif
    return true;
}

bool IsPrivateDir(const std::string& path, std::string& why) {
    int fd = OpenDirNoFollow(path, why);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = OwnedByUs(fd, st, why);
    // Only the 0777 bits are compared, so setuid, setgid or sticky do not fail the check. A folder
    // at 0750 gives "its mode is 0750, not 0700".
    if (ok && (st.st_mode & 0777) != kPrivateMode) {
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = std::string("its mode is ") + mode + ", not 0700";
        ok = false;
    }
    close(fd);
    return ok;
}

bool MakePrivateDir(const std::string& path, std::string& why) {
    // EEXIST goes on to the checks, so whatever already stands there is judged too. The umask can
    // narrow the new mode (umask 0277 gives 0500), which the fchmod below brings back to 0700.
    if (mkdir(path.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
        why = strerror(errno);
        return false;
    }
    int fd = OpenDirNoFollow(path, why);
    if (fd < 0)
        return false;
    // Checked and narrowed through the open folder: a link put in its place
    // meanwhile cannot redirect the change.
    struct stat st {};
    bool ok = OwnedByUs(fd, st, why);
    // fchmod runs only when the bits differ, and only after ownership has been confirmed.
    if (ok && (st.st_mode & 0777) != kPrivateMode && fchmod(fd, kPrivateMode) != 0) {
        why = strerror(errno);
        ok = false;
    }
    close(fd);
    return ok;
}

} // namespace qxplat

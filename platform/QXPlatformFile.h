#pragma once
// Local file calls that look at what a path really is before touching it: status
// without following links, opening only regular files (never blocking on a named
// pipe or a device), side files with a chosen mode, renames and removals. Paths are
// the exact bytes of the local file system. Plain functions; any thread.

#include <cstdint>
#include <cstdio>
#include <string>

namespace qxplat {

struct LocalPathInfo {
    bool exists = false;
    bool isLink = false;    // the path itself is a symbolic link (lstat)
    bool isDir = false;     // what the path leads to is a folder
    bool isRegular = false; // what the path leads to is a regular file
    bool dangling = false;  // a link that leads nowhere
    unsigned mode = 0;      // permission bits (07777) of what the path leads to
    uint64_t size = 0;
    int64_t mtime = 0; // seconds since the epoch, of what the path leads to
    int64_t atime = 0;
};

// Status of `path`; a link is followed for everything but isLink. A broken link
// exists, is a link, and is neither folder nor regular file.
LocalPathInfo InspectLocalPath(const std::string& path);

enum class OpenResult { Ok, Missing, NotRegular, Failed };
// Opens a regular file for reading without ever blocking in open (a FIFO or device
// is refused before it is read). `size` gets its length.
OpenResult OpenRegularForRead(const std::string& path, FILE*& stream, uint64_t& size);
// Creates (or empties) `path` for writing with exactly the permission bits `mode`;
// never follows a link at `path`. Null on failure.
FILE* CreateSideFile(const std::string& path, unsigned mode);
// The permission bits a new file gets (0666 less the process umask).
unsigned DefaultFileMode();
bool RenameFile(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// Sets the access and modification times (seconds since the epoch) of what `path`
// leads to. False when they could not be set.
bool SetFileTimes(const std::string& path, int64_t atime, int64_t mtime);

} // namespace qxplat

/*
 * Runs a session's folder work items: a listing, optionally recursive, built into one rapidjson
 * document and sent as a single Process event, and a recursive remote delete. Every SFTP call goes
 * through the session's CallSSH helpers. ListDir and DeleteDirTree call themselves with a depth
 * counter capped at kMaxDepth. The recursive listing also keeps m_ancestors, a stack of real
 * folder paths: RunListing pushes the root, MayDescend pushes each child, and ListDir pops the
 * child after the descent. Both walks test item.IsRunning between entries, so a cancel stops them.
 */
#include "QXSFTPDirOps.h"

#include "QXLogMng.h"
#include "QXRawName.h"
#include "QXSFTPRemoteFS.h"
#include "QXSFTPTuning.h"

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

namespace {

// POSIX file-type bits of the permissions: masking with 0xF000 leaves 0x8000 for a regular file
// and 0x4000 for a folder. Anything else (a link, a device) counts as other.
constexpr unsigned long kTypeMask = 0xF000;
constexpr unsigned long kTypeFile = 0x8000;
constexpr unsigned long kTypeDir = 0x4000;

// The values of each listed entry's "type" member.
enum EntryType { kEntryFile = 0, kEntryDir = 1, kEntryOther = 2 };

// Deeper than any real tree; a server that invents folders without end stops here.
constexpr int kMaxDepth = 256;
// Entries in a row whose names do not fit the buffer before the folder is given up.
constexpr int kMaxSkippedInARow = 10000;

// Leading-dot names are hidden by Unix custom; "." and ".." match too.
bool IsDotted(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// Used only on the logged copy of the long entry.
void TrimRightSpaces(std::string& s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

QXString JoinRemote(const QXString& dir, const std::string& name) {
    return QXSFTPJoin(dir, name);
}

} // namespace

// Null with error -1 when the session has no SFTP channel; otherwise error holds what
// CallSSHHandle reports when the open fails. The path is first turned into the server's byte form.
LIBSSH2_SFTP_HANDLE* QXSFTPDirOps::OpenDir(const QXString& path, int& error) {
    std::string p = QXSFTPPathBytes(path);
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    if (!sftp) {
        error = -1;
        return nullptr;
    }
    return m_session.CallSSHHandle<LIBSSH2_SFTP_HANDLE>(
        [&] {
            return libssh2_sftp_open_ex(sftp, p.data(), static_cast<unsigned>(p.size()), 0, 0,
                                        LIBSSH2_SFTP_OPENDIR);
        },
        error);
}

// The return is the name length in bytes (the name is not NUL-terminated by it), 0 at the end of
// the folder, or a negative libssh2 error.
int QXSFTPDirOps::ReadEntry(LIBSSH2_SFTP_HANDLE* dir, char* name, char* longEntry,
                            LIBSSH2_SFTP_ATTRIBUTES& attrs, const wchar_t* waitLog) {
    return m_session.CallSSH(
        [&] {
            return libssh2_sftp_readdir_ex(dir, name, qxsftp::kReadDirNameSize, longEntry,
                                           qxsftp::kReadDirLongEntrySize, &attrs);
        },
        waitLog);
}

// A null handle is ignored, and the close result is not checked.
void QXSFTPDirOps::Close(LIBSSH2_SFTP_HANDLE* handle) {
    if (handle)
        m_session.CallSSH([&] { return libssh2_sftp_close_handle(handle); });
}

// With kMaxDepth 256, a folder at depth 255 is not entered. Only a true return pushes onto
// m_ancestors, and the caller must pop after the descent. When RealPath fails, the joined path
// stands in for the comparison.
bool QXSFTPDirOps::MayDescend(const QXString& child, const std::string& name, int depth) {
    if (QXSFTPIsUnsafeName(name) || depth + 1 >= kMaxDepth)
        return false;
    // A folder reached again below itself (a link a server reports as a folder)
    // would make the walk endless.
    QXString real;
    if (!QXSFTPRemoteFS(m_session).RealPath(child, real))
        real = child;
    for (const QXString& a : m_ancestors)
        if (a == real) {
            QXLogDebug(L"readdir [%s]: loop back to [%s], not entered", child, real);
            return false;
        }
    m_ancestors.push_back(real);
    return true;
}

// Returns false after an open or read failure (its failure already sent) or on a stop (nothing
// sent). Counters add up across every level; depth is 0 for the item's root.
bool QXSFTPDirOps::ListDir(QXSFTPWorkItem& item, const QXString& path, rapidjson::Value& members,
                           rapidjson::Document::AllocatorType& alloc, Counters& counters,
                           int depth) {
    int error = 0;
    LIBSSH2_SFTP_HANDLE* dir = OpenDir(path, error);
    if (!dir) {
        item.m_success = false;
        QXLogDebug(L"Unable to open dir with SFTP [SFTPHandle=%s][nError=%d]", L"NULL", error);
        item.SendFailure(error, L"Unable to open dir with SFTP");
        return false;
    }
    QXLogDebug(L"readdir [%s] start", path);
    members.SetArray();
    // One byte more than libssh2 is told; the zeroed vector keeps that byte 0, so the long entry
    // read as a C string ends inside the buffer.
    std::vector<char> name(qxsftp::kReadDirNameSize + 1);
    std::vector<char> longEntry(qxsftp::kReadDirLongEntrySize + 1);
    int skippedInARow = 0;
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        if (!item.IsRunning()) {
            Close(dir);
            return false;
        }
        int rc = ReadEntry(dir, name.data(), longEntry.data(), attrs, nullptr);
        // The count is of too-long names in a row. On the 10000th, the condition fails, the count
        // resets and the rc < 0 branch ends the listing with a failure.
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL && ++skippedInARow < kMaxSkippedInARow) {
            // One name the buffer cannot hold must not cost the whole folder.
            QXLogDebug(L"readdir [%s]: entry too long, skipped", path);
            item.SendEvent(QXSFTP_EVT_PROCESS, QXSFTP_STATUS_FAILED, rc,
                           QXFormat(L"An entry name too long to list was skipped (%s)", path));
            continue;
        }
        skippedInARow = 0;
        if (rc < 0) {
            // A listing cut short must not pass for the whole folder.
            QXLogDebug(L"readdir error %d", rc);
            Close(dir);
            item.SendFailure(rc, L"Unable to read dir with SFTP");
            return false;
        }
        if (rc == 0)
            break;
        // The name stays exactly as the server wrote it: a trimmed "a " would make a
        // later delete, rename or download reach another file "a".
        std::string entryName(name.data(), static_cast<size_t>(rc));
        if (longEntry[0]) {
            std::string text(longEntry.data());
            TrimRightSpaces(text);
            QXLogDebug(L"longentry [%s]", text.c_str());
        }
        bool dotted = IsDotted(entryName);
        // "." and ".." are dotted, so they appear only when hidden entries are asked for.
        if (dotted && !item.m_showHidden)
            continue;
        if (entryName != "." && entryName != ".." && QXSFTPIsUnsafeName(entryName)) {
            // No file has such a name: a path built from it would reach another one.
            QXLogDebug(L"readdir [%s]: impossible name skipped", path);
            continue;
        }

        rapidjson::Value entry(rapidjson::kObjectType);
        // "type" is written only when the server sent permissions, yet such an entry is counted as
        // a file. "gid" and "uid" are always written, 0 when absent; "size" and "modify" are
        // written only with the size flag.
        bool hasType = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0;
        int type = kEntryFile; // a missing type reads as a file
        if (hasType) {
            unsigned long bits = attrs.permissions & kTypeMask;
            type = bits == kTypeFile ? kEntryFile : bits == kTypeDir ? kEntryDir : kEntryOther;
            entry.AddMember("type", type, alloc);
        }
        bool hasIDs = (attrs.flags & LIBSSH2_SFTP_ATTR_UIDGID) != 0;
        entry.AddMember("gid", static_cast<uint64_t>(hasIDs ? attrs.gid : 0), alloc);
        entry.AddMember("uid", static_cast<uint64_t>(hasIDs ? attrs.uid : 0), alloc);
        bool hasSize = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0;
        if (hasSize) {
            entry.AddMember("size", static_cast<uint64_t>(attrs.filesize), alloc);
            entry.AddMember("modify", static_cast<uint64_t>(attrs.mtime), alloc);
        }
        QXAddNameMembers(entry, entryName, "name", "rawname", alloc);
        uint64_t size = hasSize ? attrs.filesize : 0;

        // Visible folders are counted and, when recursive, entered. Visible files and other
        // entries with the file type add their size (0 when unknown).
        if (!dotted) {
            if (type == kEntryDir) {
                ++counters.dirs;
                QXString child = JoinRemote(path, entryName);
                if (item.m_recursive && MayDescend(child, entryName, depth)) {
                    rapidjson::Value sub(rapidjson::kArrayType);
                    // A sub-folder that cannot be listed stays in the list without "member". A
                    // stop breaks out; the handle is still closed below, and RunListing notices
                    // the stop before it reads the result.
                    bool listedSub = ListDir(item, child, sub, alloc, counters, depth + 1);
                    m_ancestors.pop_back();
                    if (listedSub)
                        entry.AddMember("member", sub, alloc);
                    else if (!item.IsRunning())
                        break;
                }
            } else {
                ++counters.files;
                counters.bytes += size;
            }
        } else if (type == kEntryDir) {
            ++counters.dirs; // hidden folders (and . and ..) are never descended into
        } else if (type == kEntryFile) {
            ++counters.files;
            counters.bytes += size;
        }
        members.PushBack(entry, alloc);
    }
    Close(dir);
    QXLogDebug(L"readdir [%s] end", path);
    return true;
}

// A stop after the walk sends a cancel, unless a failure already went out. A failed walk has
// already sent its failure. On success the document is {"info":{"member",rootpath
// names,"filecnt","subdircnt","dirsize"},"cmd","workevt":1,"status":0,"itemid","errmsg"}.
void QXSFTPDirOps::RunListing(QXSFTPWorkItem& item) {
    if (!m_session.SFTP()) {
        item.SendFailure(-1, L"SFTP session not init!!");
        return;
    }
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& alloc = doc.GetAllocator();
    Counters counters;
    rapidjson::Value members(rapidjson::kArrayType);
    if (item.m_recursive) {
        QXString real;
        // The root's real path is the first ancestor, so a link inside the tree that leads back to
        // the root is not entered.
        m_ancestors.push_back(
            QXSFTPRemoteFS(m_session).RealPath(item.m_path2, real) ? real : item.m_path2);
    }
    bool listed = ListDir(item, item.m_path2, members, alloc, counters, 0);
    if (!item.IsRunning()) {
        if (!item.m_failureSent)
            item.SendCanceled();
        return;
    }
    if (!listed)
        return;
    rapidjson::Value info(rapidjson::kObjectType);
    info.AddMember("member", members, alloc);
    rapidjson::Pointer("/info").Set(doc, info);
    std::string root = QXSFTPPathBytes(item.m_path2);
    rapidjson::Value rootValue(rapidjson::kObjectType);
    QXAddNameMembers(rootValue, root, "rootpath", "rawrootpath", alloc);
    // The name members built for the root are moved one by one under /info.
    for (auto& m : rootValue.GetObject())
        rapidjson::Pointer((std::string("/info/") + m.name.GetString()).c_str()).Set(doc, m.value);
    rapidjson::Pointer("/info/filecnt").Set(doc, counters.files);
    rapidjson::Pointer("/info/subdircnt").Set(doc, counters.dirs);
    rapidjson::Pointer("/info/dirsize").Set(doc, counters.bytes);
    item.m_success = true;

    rapidjson::Pointer("/cmd").Set(doc, item.m_command);
    rapidjson::Pointer("/workevt").Set(doc, static_cast<int>(QXSFTP_EVT_PROCESS));
    rapidjson::Pointer("/status").Set(doc, static_cast<int>(QXSFTP_STATUS_SUCCESS));
    std::string id = item.m_itemID.ToStdUTF8();
    rapidjson::Pointer("/itemid").Set(doc, id.c_str());
    std::string message = QXFormat(L"%s Req Remote Dir Success!", item.m_path2).ToStdUTF8();
    rapidjson::Pointer("/errmsg").Set(doc, message.c_str());

    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);
    item.SendDocument(std::string(text.GetString(), text.GetSize()), false);
}

// A hidden folder returns false with no event. Other failures send one: -2 for an unsafe name or a
// file that could not be removed, -3 when no permissions came (file and folder cannot be told
// apart), -1 for a folder.
bool QXSFTPDirOps::DeleteEntry(QXSFTPWorkItem& item, const QXString& dir, const std::string& name,
                               const LIBSSH2_SFTP_ATTRIBUTES& attrs, int depth) {
    if (QXSFTPIsUnsafeName(name)) {
        // Joined into a path it would name another file than the one listed.
        item.SendFailure(-2, QXFormat(L"File deletion failed!! (%s)", JoinRemote(dir, name)));
        return false;
    }
    QXString child = JoinRemote(dir, name);
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) {
        item.SendFailure(
            -3, QXFormat(L"Deletion failed because you do not have permission!! (%s)", dir));
        return false;
    }
    QXSFTPRemoteFS fs(m_session);
    // A folder is emptied only when its type bits say folder and IsLink says it is not a link. A
    // subfolder of a folder at depth 255 fails instead of being entered.
    if ((attrs.permissions & kTypeMask) == kTypeDir && !fs.IsLink(child)) {
        // Hidden folders are left alone, so their parent stays too.
        if (IsDotted(name))
            return false;
        if (depth + 1 >= kMaxDepth || !DeleteDirTree(item, child, depth + 1)) {
            if (item.IsRunning())
                item.SendFailure(-1, QXFormat(L"Directory deletion failed!! (%s)", child));
            return false;
        }
        return true;
    }
    // Files, and links whatever they point to: the link goes, its target stays.
    if (fs.Unlink(child, L"SFTP Delete waitSSH2Socket [%d]") < 0) {
        if (item.IsRunning())
            item.SendFailure(-2, QXFormat(L"File deletion failed!! (%s)", child));
        return false;
    }
    return true;
}

// True only when every entry went and the folder itself was removed. A failed Rmdir returns false
// with no event of its own; RunDeleteDir then reports -99.
bool QXSFTPDirOps::DeleteDirTree(QXSFTPWorkItem& item, const QXString& path, int depth) {
    int error = 0;
    LIBSSH2_SFTP_HANDLE* dir = OpenDir(path, error);
    if (!dir) {
        item.m_success = false;
        QXLogDebug(L"Unable to open dir with SFTP [SFTPHandle=%s][nError=%d]", L"NULL", error);
        if (item.IsRunning())
            item.SendFailure(error, L"Unable to delete dir with SFTP");
        return false;
    }
    QXLogDebug(L"deldir [%s] start", path);
    bool allDeleted = true;
    std::vector<char> name(qxsftp::kReadDirNameSize + 1);
    std::vector<char> longEntry(qxsftp::kReadDirLongEntrySize + 1);
    // The entries are read to the end first: deleting while reading makes some
    // servers skip entries.
    std::vector<std::pair<std::string, LIBSSH2_SFTP_ATTRIBUTES>> entries;
    int skipped = 0;
    for (;;) {
        if (!item.IsRunning()) {
            Close(dir);
            return false;
        }
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        int rc = ReadEntry(dir, name.data(), longEntry.data(), attrs, nullptr);
        // Unlike the listing, this counts every too-long name, not just those in a row. Past 10000
        // the reading stops; allDeleted is already false.
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
            allDeleted = false; // a name we cannot hold cannot be deleted
            if (++skipped > kMaxSkippedInARow)
                break;
            continue;
        }
        // The entries gathered before the error are still deleted, but the folder itself is kept.
        if (rc < 0) {
            QXLogDebug(L"deldir error %d", rc);
            allDeleted = false;
            break;
        }
        if (rc == 0)
            break;
        std::string entryName(name.data(), static_cast<size_t>(rc));
        if (entryName != "." && entryName != "..")
            entries.emplace_back(entryName, attrs);
    }
    Close(dir);
    // A failed entry does not stop the loop: as much as can go is deleted before the folder is
    // given up.
    for (const auto& e : entries) {
        if (!item.IsRunning())
            return false;
        if (!DeleteEntry(item, path, e.first, e.second, depth))
            allDeleted = false;
    }
    if (!allDeleted || !item.IsRunning())
        return false;
    if (QXSFTPRemoteFS(m_session).Rmdir(path, L"SFTP Remote Dir waitSSH2Socket [%d]") < 0)
        return false;
    QXLogDebug(L"deldir [%s] end", path);
    return true;
}

// Without an SFTP channel it fails at once with -1. A stop sends a cancel. A delete that did not
// finish sends a Process failure with -99, after any failures the entries already sent.
void QXSFTPDirOps::RunDeleteDir(QXSFTPWorkItem& item) {
    if (!m_session.SFTP()) {
        item.SendFailure(-1, L"SFTP session not init!!");
        return;
    }
    Json::Value empty(Json::objectValue);
    QXSFTPRemoteFS fs(m_session);
    // A link to a folder is removed as a link: its target is not ours to empty.
    bool done = fs.IsLink(item.m_path2) ? fs.Unlink(item.m_path2) >= 0
                                        : DeleteDirTree(item, item.m_path2, 0);
    if (done) {
        item.m_success = true;
        item.SendSuccess(QXFormat(L"%s Delete Remote Dir Success!", item.m_path2), &empty);
    } else if (!item.IsRunning()) {
        item.SendCanceled();
    } else {
        item.m_success = false;
        item.SendEvent(QXSFTP_EVT_PROCESS, QXSFTP_STATUS_FAILED, -99,
                       QXFormat(L"%s Delete Remote Dir Failed!", item.m_path2), &empty);
    }
}

#include "QXSFTPDirOps.h"

#include "QXLogMng.h"
#include "QXSFTPTuning.h"

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned long kTypeMask = 0xF000;
constexpr unsigned long kTypeFile = 0x8000;
constexpr unsigned long kTypeDir = 0x4000;

enum EntryType { kEntryFile = 0, kEntryDir = 1, kEntryOther = 2 };

bool IsDotted(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

void TrimRightSpaces(std::string& s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

QXString JoinRemote(const QXString& dir, const std::string& name) {
    return QXFormat(L"%s/%s", dir, name.c_str());
}

} // namespace

LIBSSH2_SFTP_HANDLE* QXSFTPDirOps::OpenDir(const QXString& path, int& error) {
    std::string p = path.ToStdUTF8();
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

int QXSFTPDirOps::ReadEntry(LIBSSH2_SFTP_HANDLE* dir, char* name, char* longEntry,
                            LIBSSH2_SFTP_ATTRIBUTES& attrs, const wchar_t* waitLog) {
    return m_session.CallSSH(
        [&] {
            return libssh2_sftp_readdir_ex(dir, name, qxsftp::kReadDirNameSize, longEntry,
                                           qxsftp::kReadDirLongEntrySize, &attrs);
        },
        waitLog);
}

void QXSFTPDirOps::Close(LIBSSH2_SFTP_HANDLE* handle) {
    if (handle)
        m_session.CallSSH([&] { return libssh2_sftp_close_handle(handle); });
}

bool QXSFTPDirOps::ListDir(QXSFTPWorkItem& item, const QXString& path, rapidjson::Value& members,
                           rapidjson::Document::AllocatorType& alloc, Counters& counters) {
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
    std::vector<char> name(qxsftp::kReadDirNameSize + 1);
    std::vector<char> longEntry(qxsftp::kReadDirLongEntrySize + 1);
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        if (!item.IsRunning()) {
            Close(dir);
            return false;
        }
        int rc = ReadEntry(dir, name.data(), longEntry.data(), attrs, nullptr);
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
        if (dotted && !item.m_showHidden)
            continue;

        rapidjson::Value entry(rapidjson::kObjectType);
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
        entry.AddMember("name", rapidjson::Value(entryName.c_str(), alloc), alloc);
        uint64_t size = hasSize ? attrs.filesize : 0;

        if (!dotted) {
            if (type == kEntryDir) {
                ++counters.dirs;
                if (item.m_recursive) {
                    rapidjson::Value sub(rapidjson::kArrayType);
                    if (ListDir(item, JoinRemote(path, entryName), sub, alloc, counters))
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

void QXSFTPDirOps::RunListing(QXSFTPWorkItem& item) {
    if (!m_session.SFTP()) {
        item.SendFailure(-1, L"SFTP session not init!!");
        return;
    }
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& alloc = doc.GetAllocator();
    Counters counters;
    rapidjson::Value members(rapidjson::kArrayType);
    bool listed = ListDir(item, item.m_path2, members, alloc, counters);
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
    std::string root = item.m_path2.ToStdUTF8();
    rapidjson::Pointer("/info/rootpath").Set(doc, root.c_str());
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

bool QXSFTPDirOps::DeleteDirTree(QXSFTPWorkItem& item, const QXString& path) {
    int error = 0;
    LIBSSH2_SFTP_HANDLE* dir = OpenDir(path, error);
    if (!dir) {
        item.m_success = false;
        QXLogDebug(L"Unable to open dir with SFTP [SFTPHandle=%s][nError=%d]", L"NULL", error);
        item.SendFailure(error, L"Unable to delete dir with SFTP");
        return false;
    }
    QXLogDebug(L"deldir [%s] start", path);
    bool allDeleted = true;
    std::vector<char> name(qxsftp::kReadDirNameSize + 1);
    std::vector<char> longEntry(qxsftp::kReadDirLongEntrySize + 1);
    LIBSSH2_SFTP* sftp = m_session.SFTP();
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        int rc = ReadEntry(dir, name.data(), longEntry.data(), attrs, nullptr);
        if (rc < 0) {
            QXLogDebug(L"deldir error %d", rc);
            break;
        }
        if (rc == 0)
            break;
        std::string entryName(name.data(), static_cast<size_t>(rc));
        QXString child = JoinRemote(path, entryName);
        if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) {
            item.SendFailure(-3, QXFormat(L"Deletion failed because you do not have permission!! "
                                          L"(%s)",
                                          path));
            allDeleted = false;
        } else if ((attrs.permissions & kTypeMask) == kTypeDir) {
            // Dotted folders (., .. and hidden ones) are left alone.
            if (item.m_recursive && !IsDotted(entryName) && !DeleteDirTree(item, child)) {
                item.SendFailure(-1, QXFormat(L"Directory deletion failed!! (%s)", child));
                allDeleted = false;
            }
        } else {
            std::string c = child.ToStdUTF8();
            int r = m_session.CallSSH(
                [&] {
                    return libssh2_sftp_unlink_ex(sftp, c.data(), static_cast<unsigned>(c.size()));
                },
                L"SFTP Delete waitSSH2Socket [%d]");
            if (r < 0) {
                item.SendFailure(-2, QXFormat(L"File deletion failed!! (%s)", child));
                allDeleted = false;
            }
        }
    }
    Close(dir);
    if (allDeleted) {
        std::string p = path.ToStdUTF8();
        int r = m_session.CallSSH(
            [&] { return libssh2_sftp_rmdir_ex(sftp, p.data(), static_cast<unsigned>(p.size())); },
            L"SFTP Remote Dir waitSSH2Socket [%d]");
        if (r < 0)
            return false;
    }
    QXLogDebug(L"deldir [%s] end", path);
    return true;
}

void QXSFTPDirOps::RunDeleteDir(QXSFTPWorkItem& item) {
    if (!m_session.SFTP()) {
        item.SendFailure(-1, L"SFTP session not init!!");
        return;
    }
    Json::Value empty(Json::objectValue);
    if (DeleteDirTree(item, item.m_path2)) {
        item.m_success = true;
        item.SendSuccess(QXFormat(L"%s Delete Remote Dir Success!", item.m_path2), &empty);
    } else {
        item.m_success = false;
        item.SendEvent(QXSFTP_EVT_PROCESS, QXSFTP_STATUS_FAILED, -99,
                       QXFormat(L"%s Delete Remote Dir Failed!", item.m_path2), &empty);
    }
}

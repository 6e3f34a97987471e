#include "QXFileMng.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXPlatformFs.h"
#include "QXRawName.h"

#include <rapidjson/pointer.h>
#include <set>
#include <utility>

namespace {

struct WalkCounters {
    uint64_t filecnt = 0;
    uint64_t subdircnt = 0;
    uint64_t dirsize = 0;
};

using FolderId = std::pair<uint64_t, uint64_t>; // device, inode

rapidjson::Value Utf8Value(const QXString& s, rapidjson::Document::AllocatorType& alloc) {
    std::string u = s.ToStdUTF8();
    rapidjson::Value v;
    v.SetString(u.c_str(), static_cast<rapidjson::SizeType>(u.size()), alloc);
    return v;
}

QXString ExtensionOf(const QXString& name) {
    long long dot = name.ReverseFind(L'.');
    if (dot >= 1)
        return name.Mid(dot + 1);
    return QXString(L"");
}

QXString ModifyText(const qxplat::FileStatus& st) {
    qxplat::LocalTime t = qxplat::ToLocalTime(st.mtimeSec, st.mtimeNsec);
    return QXFormat(L"%04u%02u%02u-%02u%02u%02u%03u", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, t.millisecond);
}

void WalkDir(const QXString& folder, bool recursive, WalkCounters& counters, rapidjson::Value& out,
             rapidjson::Document::AllocatorType& alloc, std::set<FolderId>& ancestors) {
    std::string folderBytes = QXRawEncode(folder);
    qxplat::QXDirReader dir;
    if (!dir.Open(folderBytes.empty() ? std::string(".") : folderBytes))
        return;
    qxplat::FileStatus self;
    bool haveSelf = dir.SelfStatus(self);
    if (haveSelf)
        ancestors.insert(FolderId(self.device, self.inode));

    std::string raw;
    while (dir.Next(raw)) {
        // The name stays exactly as on disk (trailing blanks, bytes that are not
        // UTF-8): a row must lead back to its own file.
        QXString name = QXRawDecode(raw);
        QXString full = QXJoinLocalPath(folder, name);
        std::string fullBytes = QXRawEncode(full);
        qxplat::FileStatus st;
        if (!qxplat::GetFileStatus(fullBytes, false, st))
            continue;
        bool isLink = st.isLink;
        // Links are reported as what they point to; a broken link as a file.
        if (isLink) {
            qxplat::FileStatus target;
            if (qxplat::GetFileStatus(fullBytes, true, target))
                st = target;
        }
        if (!st.isDir) {
            uint64_t size = st.size;
            rapidjson::Value item(rapidjson::kObjectType);
            item.AddMember("type", "file", alloc);
            QXAddNameMembers(item, raw, "name", "rawname", alloc);
            item.AddMember("ext", Utf8Value(ExtensionOf(name), alloc), alloc);
            item.AddMember("size", rapidjson::Value().SetUint64(size), alloc);
            item.AddMember("modify", Utf8Value(ModifyText(st), alloc), alloc);
            if (isLink)
                item.AddMember("link", 1, alloc);
            out.PushBack(item, alloc);
            counters.filecnt++;
            counters.dirsize += size;
            continue;
        }
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("type", "folder", alloc);
        QXAddNameMembers(item, raw, "name", "rawname", alloc);
        rapidjson::Value members(rapidjson::kArrayType);
        counters.subdircnt++;
        // A linked folder is never walked into: a link to /usr would turn one folder
        // into the whole system. It is marked so the caller can say what it left out.
        if (recursive && !isLink && !ancestors.count(FolderId(st.device, st.inode)))
            WalkDir(full, recursive, counters, members, alloc, ancestors);
        item.AddMember("member", members, alloc);
        if (isLink)
            item.AddMember("link", 1, alloc);
        out.PushBack(item, alloc);
    }
    dir.Close();
    if (haveSelf)
        ancestors.erase(FolderId(self.device, self.inode));
}

} // namespace

CQXFileMng* CQXFileMng::GetInstance() {
    static CQXFileMng* instance = new CQXFileMng();
    return instance;
}

void CQXFileMng::OpenDir(const QXString& path, rapidjson::Document& doc, bool recursive) {
    QXLogDebug(L"OpenDir Start!!!!!");
    if (!doc.IsObject())
        doc.SetObject();
    auto& alloc = doc.GetAllocator();
    WalkCounters counters;
    rapidjson::Value members(rapidjson::kArrayType);
    std::set<FolderId> ancestors;
    // A trailing separator from the caller would double up in the joined paths.
    QXString folder = path;
    if (folder.GetLength() > 1 && folder[folder.GetLength() - 1] == qxplat::kPathSep)
        folder = folder.Left(static_cast<long long>(folder.GetLength()) - 1);
    WalkDir(folder, recursive, counters, members, alloc, ancestors);

    rapidjson::Pointer("/member").Set(doc, members);
    rapidjson::Pointer("/rootpath").Set(doc, Utf8Value(path, alloc));
    rapidjson::Pointer("/filecnt").Set(doc, rapidjson::Value().SetUint64(counters.filecnt));
    rapidjson::Pointer("/subdircnt").Set(doc, rapidjson::Value().SetUint64(counters.subdircnt));
    rapidjson::Pointer("/dirsize").Set(doc, rapidjson::Value().SetUint64(counters.dirsize));
    QXLogDebug(L"OpenDir End!!!!!!!");
}

bool CQXFileMng::CreateDirPath(const QXString& path) {
    return CQXDirMng::CreateDirPath(path);
}

/*
 * Lists a local folder into a rapidjson document. OpenDir strips one trailing separator, then
 * hands the folder to WalkDir, which reads each entry, stats it, and appends a "file" or "folder"
 * object to a JSON array while adding to one shared set of counters. Recursion goes through the
 * same counters, allocator and ancestor set. Afterwards OpenDir stores the array, the caller's
 * original path and the three totals at the top of the document.
 */
#include "QXFileMng.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXRawName.h"

#include <dirent.h>
#include <rapidjson/pointer.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

// One instance serves the whole walk, so the totals cover every level visited. subdircnt counts
// every folder entry, including linked or skipped ones.
struct WalkCounters {
    uint64_t filecnt = 0;
    uint64_t subdircnt = 0;
    uint64_t dirsize = 0;
};

using FolderId = std::pair<dev_t, ino_t>;

// The bytes are copied into the document's allocator, so the value outlives the temporary string
// `u`.
rapidjson::Value Utf8Value(const QXString& s, rapidjson::Document::AllocatorType& alloc) {
    std::string u = s.ToStdUTF8();
    rapidjson::Value v;
    v.SetString(u.c_str(), static_cast<rapidjson::SizeType>(u.size()), alloc);
    return v;
}

// A dot must sit past the first character, so ".bashrc" has no extension. "a.tar.gz" gives "gz"
// and "file." gives "".
QXString ExtensionOf(const QXString& name) {
    long long dot = name.ReverseFind(L'.');
    if (dot >= 1)
        return name.Mid(dot + 1);
    return QXString(L"");
}

// Local modify time: 4-digit year, 2-digit month and day, a dash, 2-digit hour, minute and second,
// then 3-digit milliseconds.
QXString ModifyText(const struct stat& st) {
    qxplat::LocalTime t = qxplat::ToLocalTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return QXFormat(L"%04u%02u%02u-%02u%02u%02u%03u", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, t.millisecond);
}

// `ancestors` holds the (device, inode) of each folder on the current recursion path. A folder
// that contains itself is therefore not entered again, but one reached by two separate paths is
// listed under both.
void WalkDir(const QXString& folder, bool recursive, WalkCounters& counters, rapidjson::Value& out,
             rapidjson::Document::AllocatorType& alloc, std::set<FolderId>& ancestors) {
    std::string folderBytes = QXRawEncode(folder);
    DIR* dir = opendir(folderBytes.empty() ? "." : folderBytes.c_str());
    if (!dir)
        return;
    struct stat self {};
    // If fstat fails, this folder is not added to `ancestors`, so it gets no loop guard.
    bool haveSelf = fstat(dirfd(dir), &self) == 0;
    if (haveSelf)
        ancestors.insert(FolderId(self.st_dev, self.st_ino));

    while (struct dirent* ent = readdir(dir)) {
        std::string raw = ent->d_name;
        if (raw == "." || raw == "..")
            continue;
        // The name stays exactly as on disk (trailing blanks, bytes that are not
        // UTF-8): a row must lead back to its own file.
        QXString name = QXRawDecode(raw);
        QXString full = QXJoinLocalPath(folder, name);
        std::string fullBytes = QXRawEncode(full);
        struct stat st {};
        // Entries that vanish or cannot be stat'ed are skipped and not counted.
        if (lstat(fullBytes.c_str(), &st) != 0)
            continue;
        bool isLink = S_ISLNK(st.st_mode);
        // Links are reported as what they point to; a broken link as a file.
        if (isLink)
            stat(fullBytes.c_str(), &st);
        if (!S_ISDIR(st.st_mode)) {
            // Negative sizes are clamped to 0.
            uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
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
        if (recursive && !isLink && !ancestors.count(FolderId(st.st_dev, st.st_ino)))
            WalkDir(full, recursive, counters, members, alloc, ancestors);
        item.AddMember("member", members, alloc);
        if (isLink)
            item.AddMember("link", 1, alloc);
        out.PushBack(item, alloc);
    }
    closedir(dir);
    // Erased only if it was inserted above.
    if (haveSelf)
        ancestors.erase(FolderId(self.st_dev, self.st_ino));
}

} // namespace

CQXFileMng* CQXFileMng::GetInstance() {
    // Created once and never deleted. Initialising a function-local static is thread-safe.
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
    // A length above 1 keeps a lone "/" intact, while "/home/" becomes "/home".
    if (folder.GetLength() > 1 && folder[folder.GetLength() - 1] == qxplat::kPathSep)
        folder = folder.Left(static_cast<long long>(folder.GetLength()) - 1);
    WalkDir(folder, recursive, counters, members, alloc, ancestors);

    // Pointer::Set replaces any existing member of the same name and leaves other members of `doc`
    // untouched.
    rapidjson::Pointer("/member").Set(doc, members);
    rapidjson::Pointer("/rootpath").Set(doc, Utf8Value(path, alloc));
    rapidjson::Pointer("/filecnt").Set(doc, rapidjson::Value().SetUint64(counters.filecnt));
    rapidjson::Pointer("/subdircnt").Set(doc, rapidjson::Value().SetUint64(counters.subdircnt));
    rapidjson::Pointer("/dirsize").Set(doc, rapidjson::Value().SetUint64(counters.dirsize));
    QXLogDebug(L"OpenDir End!!!!!!!");
}

// Uses the default last-folder mode 0777, reduced by the umask.
bool CQXFileMng::CreateDirPath(const QXString& path) {
    return CQXDirMng::CreateDirPath(path);
}

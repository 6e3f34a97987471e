/*
 * Turns JSON transfer requests into transfer queue items: uploads from local selections and
 * downloads from remote selections. Before anything is added, it checks which targets already
 * exist and sends each clash through a QXOverwriteResolver. Requests run one at a time: InTurn
 * holds a request while any walk, listing, check or resolver is outstanding, and RunWaiting starts
 * the next one after Resolve finishes. An upload that selects folders is planned on a thread-pool
 * worker into an UploadPlan; listings of the remote targets then fill m_remoteFacts and
 * m_remoteFolders, and OnListingsDone stages the items, resolves and queues them. A download turns
 * files into items at once and folders into recursive listings; these listings come back through
 * OnDownloadListing and ReleasePendingListing, and the last release leads into the same resolve
 * step. The QXUpDownItem pointers kept in m_staged, m_conflicts and m_awaitFacts belong to this
 * object until AddItem queues them or they are deleted.
 */
#include "QXTransferRequests.h"

#include "QXDirMng.h"
#include "QXFileMng.h"
#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXPlatformFile.h"
#include "QXRawName.h"
#include "QXSFTPClient.h"
#include "QXSFTPTransfer.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <rapidjson/pointer.h>

#include <mutex>
#include <vector>

namespace {

// Returns an empty string for a non-object, a missing key or a value that is not a string;
// otherwise it decodes the value as UTF-8 using its stored length.
QXString Member(const rapidjson::Value& v, const char* key) {
    if (!v.IsObject() || !v.HasMember(key) || !v[key].IsString())
        return QXString(L"");
    return QXString::FromUTF8(v[key].GetString(), v[key].GetStringLength());
}

// A random 12-character prefix; each request list and each listed folder gets one of its own, so
// the IDs built from it differ between lists.
QXString MakePrefix() {
    QXString prefix;
    prefix.MakeRandomID(12);
    return prefix;
}

// The index is padded to at least four digits: index 7 gives the prefix followed by "0007", and
// index 12345 keeps all five digits.
QXString ItemID(const QXString& prefix, size_t index) {
    return QXFormat(L"%s%04d", prefix, static_cast<int>(index));
}

// "isfile": any non-zero number is a file; true/false are not numbers.
bool IsFileEntry(const rapidjson::Value& entry) {
    // An entry without "isfile" counts as a folder.
    if (!entry.HasMember("isfile"))
        return false;
    const rapidjson::Value& v = entry["isfile"];
    if (v.IsInt64())
        return v.GetInt64() != 0;
    if (v.IsUint64())
        return v.GetUint64() != 0;
    if (v.IsDouble())
        return v.GetDouble() != 0.0;
    return false;
}

// A name from the server becomes one element of a local path: it must not climb
// out of the chosen folder or reach into another one. A backslash is an ordinary
// name byte where it is not the separator.
bool IsSafeName(const QXString& name) {
    // Rejects empty names, "." and "..", and any name containing '/' or the platform separator.
    return !name.IsEmpty() && name != L"." && name != L".." && name.Find(L'/') < 0 &&
           name.Find(qxplat::kPathSep) < 0;
}

bool FrontQueue(const rapidjson::Document& doc) {
    // Only a literal true counts; a missing key or any other value means back of the queue.
    const rapidjson::Value* v = rapidjson::Pointer("/frontqueue").Get(doc);
    return v && v->IsTrue();
}

// "\nname1\nname2...", for a message that lists names.
QXString OneNamePerLine(const QXStringArray& names) {
    // For example, "a" and "b" give "\na\nb"; no names give an empty string, so the messages that
    // append it end right after their colon.
    QXString text(L"");
    for (const QXString& n : names)
        text += QXFormat(L"\n%s", n);
    return text;
}

const rapidjson::Value* RequestList(const rapidjson::Document& doc) {
    return doc.HasMember("list") && doc["list"].IsArray() ? &doc["list"] : nullptr;
}

// One selected entry of a request: its place in the list, kind, full path, name
// and the item ID it gets (one random prefix per list).
struct RequestEntry {
    int index;
    bool isFile;
    QXString path;
    QXString name;
    QXString id;
};

// Entries that are not objects are skipped, but they still use up their position, so e.index and
// the ID's number always match the list position.
template <class Each> void ForEachRequestEntry(const rapidjson::Document& doc, Each each) {
    const rapidjson::Value* list = RequestList(doc);
    if (!list)
        return;
    QXString prefix = MakePrefix();
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const rapidjson::Value& entry = (*list)[i];
        if (entry.IsObject())
            each(RequestEntry{static_cast<int>(i), IsFileEntry(entry),
                              QXRawMember(entry, "path", "rawpath"), QXListingEntryName(entry),
                              ItemID(prefix, i)});
    }
}

// The request selects a folder: its expansion walks the local disk.
bool SelectsFolder(const rapidjson::Document& doc) {
    // Decides whether planning needs the worker thread: if only files are selected, no local
    // folder has to be walked.
    const rapidjson::Value* list = RequestList(doc);
    if (!list)
        return false;
    for (const rapidjson::Value& entry : list->GetArray())
        if (entry.IsObject() && !IsFileEntry(entry))
            return true;
    return false;
}

// What an upload request comes to, found without touching the queue (on a worker).
struct UploadPlan {
    struct Item {
        QXString id;
        std::unique_ptr<QXUpDownItem> item;
    };
    std::vector<Item> items;    // in walk order
    QXStringArray emptyFolders; // remote folders without files: made beside the batch
    QXStringArray linked;       // local linked folders that were not walked
    // The remote path is the folder, a slash and the name; each planned item is enabled and marked
    // as an upload.
    void AddItem(const QXString& id, const QXString& localPath, const QXString& remoteFolder,
                 const QXString& name) {
        auto item = std::make_unique<QXUpDownItem>();
        item->localPath = localPath;
        item->remotePath = QXFormat(L"%s/%s", remoteFolder, name);
        item->fileName = name;
        item->targetDir = remoteFolder;
        item->enabled = 1;
        item->upload = true;
        items.push_back({id, std::move(item)});
    }
};

// Walks a local listing level by level: each folder level gets its own prefix, so an item's ID is
// that prefix plus the item's position within its folder.
void PlanUploadFolder(const QXString& localDir, const QXString& remoteDir,
                      const rapidjson::Value& members, UploadPlan& plan) {
    QXString prefix = MakePrefix();
    for (rapidjson::SizeType j = 0; j < members.Size(); ++j) {
        const rapidjson::Value& m = members[j];
        QXString name = QXListingEntryName(m);
        // Members without a name are left out of the plan.
        if (name.IsEmpty())
            continue;
        QXString local = QXJoinLocalPath(localDir, name);
        if (Member(m, "type") == L"folder") {
            // The walk did not enter a linked folder; making it empty remotely
            // would look like a copy. A linked file uploads what it points to.
            if (m.HasMember("link") && m["link"].IsInt() && m["link"].GetInt() != 0) {
                plan.linked.Add(local);
                continue;
            }
            QXString sub = QXFormat(L"%s/%s", remoteDir, name);
            // A folder with no "member" array, or an empty one, becomes an empty remote folder
            // rather than a recursion.
            if (m.HasMember("member") && m["member"].IsArray() && !m["member"].Empty())
                PlanUploadFolder(local, sub, m["member"], plan);
            else
                plan.emptyFolders.Add(sub);
            continue;
        }
        if (QXSFTPTransfer::IsWorkFileName(name))
            continue; // a download's unfinished side file
        plan.AddItem(ItemID(prefix, j), local, remoteDir, name);
    }
}

// Walks the selected local folders (a long walk for a large tree).
void PlanUpload(const rapidjson::Document& doc, const QXString& remote, UploadPlan& plan) {
    // Entries without a name or path are dropped; selected files go straight into the remote
    // folder, and each selected folder goes under a remote subfolder of the same name.
    ForEachRequestEntry(doc, [&](const RequestEntry& e) {
        QXLogDebug(L"[%d] UpLoad(%s) = [%s] %s, AddID=%s", e.index, e.isFile ? L"file" : L"folder",
                   e.name, e.path, e.id);
        if (e.name.IsEmpty() || e.path.IsEmpty())
            return;
        if (e.isFile) {
            plan.AddItem(e.id, e.path, remote, e.name);
            return;
        }
        rapidjson::Document listing;
        listing.SetObject();
        // The listing filled here is expected to carry nested "member" arrays, which
        // PlanUploadFolder descends.
        CQXFileMng::GetInstance()->OpenDir(e.path, listing, true);
        QXString remoteDir = QXFormat(L"%s/%s", remote, e.name);
        if (listing.HasMember("member") && listing["member"].IsArray())
            PlanUploadFolder(e.path, remoteDir, listing["member"], plan);
        // A selected folder whose listing has no members is still made on the server.
        if (!listing.HasMember("member") || listing["member"].Empty())
            plan.emptyFolders.Add(remoteDir);
    });
}

QXFileFacts LocalFacts(const QXString& path) {
    // The path is raw-encoded before the local file is inspected; a missing file gives exists
    // false.
    qxplat::LocalPathInfo st = qxplat::InspectLocalPath(QXRawEncode(path));
    QXFileFacts f;
    f.exists = st.exists;
    f.size = st.size;
    f.mtime = st.mtime;
    return f;
}

// What a remote listing entry says of its file.
QXFileFacts ListedFacts(const rapidjson::Value& m) {
    // Size and modification time are taken only when they are present with the expected integer
    // type; otherwise the QXFileFacts defaults stay.
    QXFileFacts f;
    f.exists = true;
    if (m.HasMember("size") && m["size"].IsUint64())
        f.size = m["size"].GetUint64();
    if (m.HasMember("modify") && m["modify"].IsInt64())
        f.mtime = m["modify"].GetInt64();
    return f;
}

// CollectFacts and ExpandDownloadListing treat 1 as a folder, 0 as a file and anything else as a
// link or other entry.
int ListedType(const rapidjson::Value& m) {
    // No permissions from the server: a file.
    return m.HasMember("type") && m["type"].IsInt() ? m["type"].GetInt() : 0;
}

// A listing's members hold something besides "." and "..".
bool HasEntries(const rapidjson::Value& members) {
    // A non-array, or one holding only "." and "..", counts as empty.
    if (!members.IsArray())
        return false;
    for (const rapidjson::Value& m : members.GetArray()) {
        QXString name = QXListingEntryName(m);
        if (name != L"." && name != L"..")
            return true;
    }
    return false;
}

QXString RemoteChild(const QXString& folder, const QXString& name) {
    // Avoids a doubled slash at the root: "/" and "a" give "/a", while "/x" and "a" give "/x/a".
    return folder == L"/" ? QXFormat(L"/%s", name) : QXFormat(L"%s/%s", folder, name);
}

// A remote path as the facts are kept: "//a" (a file of the root joined to "/")
// and "/a" name the same file.
QXString SamePath(const QXString& path) {
    std::wstring p = path.Std();
    size_t twice;
    // Each pass removes one slash of a pair: "///a" becomes "//a" and then "/a".
    while ((twice = p.find(L"//")) != std::wstring::npos)
        p.erase(twice, 1);
    return QXString(p);
}

QXString RemoteParent(const QXString& path) {
    // "/x/a" gives "/x", "/a" gives "/", and a path with no slash gives an empty string.
    long long slash = path.ReverseFind(L'/');
    if (slash < 0)
        return QXString(L"");
    return slash == 0 ? QXString(L"/") : path.Left(slash);
}

// The source side is local for an upload and remote for a download, and the target side is the
// other one.
QXOverwriteResolver::Entry Conflict(const QXString& id, QXUpDownItem* item,
                                    const QXFileFacts& source, const QXFileFacts& target) {
    QXOverwriteResolver::Entry e;
    e.id = id;
    e.item = item;
    e.conflict.upload = item->upload;
    e.conflict.sourcePath = item->upload ? item->localPath : item->remotePath;
    e.conflict.targetPath = item->upload ? item->remotePath : item->localPath;
    e.conflict.name = item->fileName;
    e.conflict.source = source;
    e.conflict.target = target;
    return e;
}

} // namespace

// Shared by the UI thread and the worker: the worker reads doc and remoteFolder and fills plan,
// and the UI thread reads plan only after OnWalked. lock guards owner so that the worker's
// check-and-post and the destructor's clearing cannot interleave.
struct QXTransferRequests::Walk {
    std::mutex lock;
    QXTransferRequests* owner = nullptr; // null once the owner is gone
    Document doc;
    QXString remoteFolder;
    UploadPlan plan;
};

QXTransferRequests::QXTransferRequests(QXUpDownMngr& queue, IQXTransferHost* host)
    : m_queue(queue), m_host(host) {}

QXTransferRequests::~QXTransferRequests() {
    // A walk still running finishes on its own and posts to nobody.
    if (m_walk) {
        // Once owner is null, a worker that has not posted yet will not post, and a call that is
        // already posted finds owner null and does nothing.
        std::lock_guard<std::mutex> hold(m_walk->lock);
        m_walk->owner = nullptr;
    }
    m_resolver.reset();
    // Deletes the items this object still holds that were never queued.
    for (Staged& st : m_staged)
        delete st.item;
    for (auto* list : {&m_conflicts, &m_awaitFacts})
        for (QXOverwriteResolver::Entry& e : *list)
            delete e.item;
}

// m_waiting is counted too, so a new request lines up behind earlier waiting ones instead of
// jumping ahead of them.
bool QXTransferRequests::IsBusy() const {
    return m_walk || m_uploadCheck || m_downloading || m_resolver ||
           m_pendingFolders.GetCount() > 0 || m_checkListings.GetCount() > 0 || !m_waiting.empty();
}

void QXTransferRequests::RunWaiting() {
    // Each step may make this object busy again, for example by starting a walk or a listing; the
    // loop then stops, and the rest waits for the next RunWaiting at the end of Resolve.
    while (!m_waiting.empty() && !m_walk && !m_uploadCheck && !m_downloading && !m_resolver &&
           m_pendingFolders.GetCount() == 0 && m_checkListings.GetCount() == 0) {
        std::function<void()> step = std::move(m_waiting.front());
        m_waiting.pop_front();
        step();
    }
}

void QXTransferRequests::InTurn(std::function<void()> step) {
    if (IsBusy())
        m_waiting.push_back(std::move(step));
    else
        step();
}

void QXTransferRequests::AddItem(QXString id, QXUpDownItem* item) {
    // Prefixes are random, but an ID already queued must still not lose the file.
    for (int tries = 0; tries < 8 && m_queue.Contains(id); ++tries) {
        QXString fresh = ItemID(MakePrefix(), m_queue.GetQueueSize());
        QXLogDebug(L"Item ID %s is taken; queued as %s", id, fresh);
        id = fresh;
    }
    // The item is deleted here only when Add fails; after a successful Add it is not deleted here.
    if (!m_queue.Add(id, item)) {
        QXLogDebug(L"Item %s (%s) could not be queued", id, item->fileName);
        m_host->Warn(QXFormat(L"\"%s\" could not be queued.", item->fileName));
        delete item;
    }
}

void QXTransferRequests::AddDownloadItem(const QXString& id, const QXString& localFolder,
                                         const QXString& remotePath, const QXString& name,
                                         const rapidjson::Value* facts) {
    auto* item = new QXUpDownItem;
    item->localPath = QXJoinLocalPath(localFolder, name);
    item->remotePath = remotePath;
    item->fileName = name;
    item->targetDir = localFolder;
    item->enabled = 1;
    item->upload = false;
    QXFileFacts target = LocalFacts(item->localPath);
    // There are three cases: no local file means the item is staged with no question; listing
    // facts make a conflict with known remote facts; a directly selected file waits in
    // m_awaitFacts until its parent folder's listing supplies its facts.
    if (!target.exists) {
        m_staged.push_back({id, item});
    } else if (facts) {
        m_conflicts.push_back(Conflict(id, item, ListedFacts(*facts), target));
    } else {
        // A selected file: its size and date come with a listing of its folder.
        m_awaitFacts.push_back(Conflict(id, item, QXFileFacts(), target));
        // The parent folder is listed without recursion, and CheckRemote asks only once per folder
        // even when several files share it.
        CheckRemote(RemoteParent(remotePath), false);
    }
}

void QXTransferRequests::CheckRemote(const QXString& remoteFolder, bool recursive) {
    // A folder that already has a check listing outstanding is not asked for again.
    for (const auto& listed : m_checkListings)
        if (listed.second == remoteFolder)
            return; // one listing per folder
    QXString workID =
        QXSFTPClient::GetInstance()->ReadDir(m_sessionKey, remoteFolder, recursive, true);
    // If ReadDir returns no work ID, nothing is recorded, so OnListingsDone never waits for that
    // folder.
    if (!workID.IsEmpty())
        m_checkListings.SetAt(workID, remoteFolder);
}

void QXTransferRequests::ListHiddenFolder(const QXString& localDir, const QXString& remoteDir) {
    QXString workID = QXSFTPClient::GetInstance()->ReadDir(m_sessionKey, remoteDir, true, true);
    if (workID.IsEmpty()) {
        m_host->Warn(QXFormat(L"The hidden folder \"%s\" could not be listed.", remoteDir));
        return;
    }
    // A pending listing, unlike a check listing, is expanded into download items when it arrives.
    AddPendingListing(workID, localDir, remoteDir);
}

bool QXTransferRequests::IsCheckListing(const QXString& workID) const {
    return !workID.IsEmpty() && m_checkListings.Contains(workID);
}

// Records every listed path in its SamePath form: folders and other entries go into
// m_remoteFolders, and files with their facts go into m_remoteFacts. StageUploadPlan,
// OnListingsDone and Resolve look paths up there.
void QXTransferRequests::CollectFacts(const QXString& folder, const rapidjson::Value& members) {
    for (const rapidjson::Value& m : members.GetArray()) {
        if (!m.IsObject())
            continue;
        QXString name = QXListingEntryName(m);
        if (name.IsEmpty() || name == L"." || name == L"..")
            continue;
        QXString path = RemoteChild(folder, name);
        int type = ListedType(m);
        if (type == 1) {
            m_remoteFolders.insert(SamePath(path));
            if (m.HasMember("member") && m["member"].IsArray())
                CollectFacts(path, m["member"]);
            else if (name[0] == L'.')
                CheckRemote(path, true); // a hidden folder is listed on its own
        } else if (type == 0) {
            m_remoteFacts[SamePath(path)] = ListedFacts(m);
        } else {
            m_remoteFolders.insert(SamePath(path)); // a link or other: taken, never asked about
        }
    }
}

void QXTransferRequests::OnListingsDone() {
    // Called after each step and each released listing, it does nothing while a walk, a resolver
    // or any listing is still outstanding, so only the last one to finish moves on.
    if (m_walk || m_resolver || m_pendingFolders.GetCount() > 0 || m_checkListings.GetCount() > 0)
        return;
    if (m_uploadCheck) {
        // Moving the walk out of m_uploadCheck clears it, while the callback's copy keeps the plan
        // alive until QueueUpload.
        std::shared_ptr<Walk> walk = std::move(m_uploadCheck);
        StageUploadPlan(*walk);
        Resolve(true, [this, walk](bool cancelled) {
            if (!cancelled)
                QueueUpload(*walk);
        });
        return;
    }
    if (!m_downloading)
        return;
    m_downloading = false;
    // A selected file takes its facts from its folder's listing; if the file was not in the
    // listing, the conflict keeps empty source facts.
    for (QXOverwriteResolver::Entry& e : m_awaitFacts) {
        auto found = m_remoteFacts.find(SamePath(e.item->remotePath));
        if (found != m_remoteFacts.end())
            e.conflict.source = found->second;
        m_conflicts.push_back(e);
    }
    m_awaitFacts.clear();
    Resolve(false, [this](bool cancelled) {
        if (!cancelled)
            DownloadQueued();
    });
}

void QXTransferRequests::Resolve(bool upload, std::function<void(bool cancelled)> then) {
    std::vector<QXOverwriteResolver::Entry> conflicts;
    // m_conflicts is emptied at once, and the resolver is given its own list of entries.
    conflicts.swap(m_conflicts);
    // Runs when resolving ends: staged items are queued, or deleted when the request was
    // cancelled; the entries the resolver kept are queued; the gathered facts are dropped, and the
    // next waiting request may start.
    auto finish = [this, then](std::vector<QXOverwriteResolver::Entry> kept, bool cancelled) {
        std::vector<Staged> staged;
        staged.swap(m_staged);
        for (Staged& st : staged) {
            if (cancelled)
                delete st.item;
            else
                AddItem(st.id, st.item);
        }
        for (QXOverwriteResolver::Entry& e : kept)
            AddItem(e.id, e.item);
        m_remoteFacts.clear();
        m_remoteFolders.clear();
        // Called by the resolver as its last act: it may go now.
        std::unique_ptr<QXOverwriteResolver> done = std::move(m_resolver);
        then(cancelled);
        RunWaiting();
    };
    // With no conflicts the staged items are queued right away and no resolver is made.
    if (conflicts.empty()) {
        finish({}, false);
        return;
    }
    // The resolver's test for whether a path is in use: for an upload, whether the listings showed
    // that remote path as a file or a folder; for a download, whether it exists locally.
    auto taken = [this, upload](const QXString& path) {
        if (upload)
            return m_remoteFacts.count(SamePath(path)) > 0 ||
                   m_remoteFolders.count(SamePath(path)) > 0;
        return LocalFacts(path).exists;
    };
    QPointer<QXTransferRequests> self(this);
    // If this object is gone, the question is never put to the host.
    auto ask = [self](const QXOverwriteConflict& c,
                      std::function<void(const QXOverwriteAnswer&)> answered) {
        if (self)
            self->m_host->AskOverwrite(c, std::move(answered));
    };
    m_resolver = std::make_unique<QXOverwriteResolver>(QXReadOnExists(), taken, ask, finish);
    // Resume is offered where an interrupted transfer of ours left a shorter part
    // (the engine continues such a part when it still matches the source).
    auto partOfOurs = [this](const QXOverwriteConflict& c) {
        QXFileFacts part;
        if (c.upload) {
            if (!QXSFTPTransfer::UploadMayResume(c.source.size))
                return false;
            auto found = m_remoteFacts.find(SamePath(QXSFTPTransfer::UploadTempPath(c.targetPath)));
            if (found != m_remoteFacts.end())
                part = found->second;
        } else {
            part = LocalFacts(
                QXRawDecode(QXSFTPTransfer::DownloadSidePath(QXRawEncode(c.targetPath))));
        }
        // For example, a source of 1000 bytes with a 400-byte part offers resume; a part of 0 or
        // 1000 bytes does not.
        return part.exists && part.size > 0 && part.size < c.source.size;
    };
    for (QXOverwriteResolver::Entry& e : conflicts) {
        e.conflict.resumeOffered = partOfOurs(e.conflict);
        m_resolver->Add(e);
    }
    m_resolver->Run();
}

void QXTransferRequests::ExpandUploadRequest(const char* json, const QXString& remoteFolder) {
    Document doc = std::make_shared<rapidjson::Document>();
    // A null json is parsed as an empty string, which fails, so the request is logged and dropped.
    if (doc->Parse(json ? json : "").HasParseError() || !doc->IsObject()) {
        QXLogDebug(L"upload Request Json Read Failed");
        return;
    }
    if (remoteFolder.IsEmpty()) {
        QXLogDebug(L"upload Request without a remote folder");
        return;
    }
    // The parsed document is shared with the step, so it stays alive for as long as the request
    // waits in m_waiting.
    InTurn([this, doc, remoteFolder]() { StartUpload(doc, remoteFolder); });
}

void QXTransferRequests::StartUpload(const Document& doc, const QXString& remoteFolder) {
    auto walk = std::make_shared<Walk>();
    walk->owner = this;
    walk->doc = doc;
    walk->remoteFolder = remoteFolder;
    // Requests that select only files are planned right here on the UI thread.
    if (!SelectsFolder(*doc)) {
        PlanUpload(*doc, remoteFolder, walk->plan); // files only: nothing to walk
        CheckUpload(walk);
        return;
    }
    // m_walk is set before the worker starts, so IsBusy holds back later requests until OnWalked.
    m_walk = walk;
    // The long folder walk runs on a pool thread; the owner is checked again on the UI thread
    // because it may be destroyed between the post and the run.
    QThreadPool::globalInstance()->start([walk]() {
        PlanUpload(*walk->doc, walk->remoteFolder, walk->plan);
        std::lock_guard<std::mutex> hold(walk->lock);
        if (walk->owner)
            QMetaObject::invokeMethod(
                walk->owner,
                [walk]() {
                    if (walk->owner)
                        walk->owner->OnWalked(walk);
                },
                Qt::QueuedConnection);
    });
}

void QXTransferRequests::OnWalked(const std::shared_ptr<Walk>& walk) {
    // Only the walk now recorded in m_walk is taken; any other walk is ignored.
    if (walk != m_walk)
        return;
    m_walk.reset();
    CheckUpload(walk);
}

void QXTransferRequests::CheckUpload(const std::shared_ptr<Walk>& walk) {
    // What already exists on the server: the target folder of selected files, and
    // the folders that selected folders go to.
    m_uploadCheck = walk;
    bool files = false;
    ForEachRequestEntry(*walk->doc, [&](const RequestEntry& e) {
        if (e.name.IsEmpty() || e.path.IsEmpty())
            return;
        if (e.isFile)
            files = true;
        else
            CheckRemote(RemoteChild(walk->remoteFolder, e.name), true);
    });
    if (files)
        CheckRemote(walk->remoteFolder, false);
    // If no listing could be started, the upload goes on at once with no remote facts.
    OnListingsDone();
}

void QXTransferRequests::StageUploadPlan(Walk& walk) {
    for (UploadPlan::Item& planned : walk.plan.items) {
        // Ownership passes from the plan's unique_ptr to a raw pointer in m_staged or m_conflicts;
        // the emptied plan entries are then cleared.
        QXUpDownItem* item = planned.item.release();
        auto found = m_remoteFacts.find(SamePath(item->remotePath));
        // Only known remote files make a conflict; a path found only among m_remoteFolders is
        // staged.
        if (found == m_remoteFacts.end())
            m_staged.push_back({planned.id, item});
        else
            m_conflicts.push_back(
                Conflict(planned.id, item, LocalFacts(item->localPath), found->second));
    }
    walk.plan.items.clear();
}

// The items are queued by then, in Resolve's finish; this makes the empty folders, warns about
// linked folders and tells the host.
void QXTransferRequests::QueueUpload(Walk& walk) {
    UploadPlan& plan = walk.plan;
    // A folder without files has no transfer item to make it on the other side.
    for (const QXString& dir : plan.emptyFolders)
        MakeEmptyRemoteFolder(dir);
    if (plan.linked.GetCount() > 0) {
        QXString names = OneNamePerLine(plan.linked);
        QXLogDebug(L"Linked folders left out of the upload:%s", names);
        m_host->Warn(QXFormat(L"Linked folders were not uploaded:%s", names));
    }
    QXLogDebug(L"UpLoad Item Cnt = %d", static_cast<int>(m_queue.GetQueueSize()));
    m_host->OnRequestQueued(true, FrontQueue(*walk.doc));
}

void QXTransferRequests::MakeEmptyRemoteFolder(const QXString& remoteDir) {
    // Made in the background; a folder that exists already counts as made.
    QPointer<QXTransferRequests> self(this);
    // A failure is told to the host with the helper's own message, or a default one; a refusal to
    // start is only logged.
    if (!m_host->MakeRemoteDirs(remoteDir, [self, remoteDir](bool ok, const QXString& message) {
            if (self && !ok)
                self->m_host->Tell(
                    message.IsEmpty()
                        ? QXFormat(L"The remote folder \"%s\" could not be created.", remoteDir)
                        : message);
        }))
        QXLogDebug(L"MakeDirs refused [%s]", remoteDir);
}

void QXTransferRequests::ExpandDownloadRequest(const char* json, const QXString& localFolder) {
    Document doc = std::make_shared<rapidjson::Document>();
    if (doc->Parse(json ? json : "").HasParseError() || !doc->IsObject()) {
        QXLogDebug(L"download Request Json Read Failed");
        return;
    }
    // The local folder is not checked here; RunDownload skips every entry when it is empty.
    InTurn([this, doc, localFolder]() { RunDownload(doc, localFolder); });
}

void QXTransferRequests::RunDownload(const Document& doc, const QXString& local) {
    // Set first, so that OnListingsDone takes the download path even when only files were
    // selected.
    m_downloading = true;
    QXStringArray skipped;
    ForEachRequestEntry(*doc, [&](const RequestEntry& e) {
        QXLogDebug(L"[%d] UpLoad(%s) = [%s] %s, AddID=%s", e.index, e.isFile ? L"file" : L"folder",
                   e.name, QXFormat(L"%s/%s", local, e.name), e.id);
        if (local.IsEmpty() || e.path.IsEmpty())
            return;
        // Unsafe names are collected and reported in one warning, not downloaded.
        if (!IsSafeName(e.name)) {
            skipped.Add(e.name);
            return;
        }
        if (e.isFile) {
            AddDownloadItem(e.id, local, e.path, e.name, nullptr);
            return;
        }
        // Hidden entries travel with their folder, whatever the pane shows.
        QXString workID = QXSFTPClient::GetInstance()->ReadDir(m_sessionKey, e.path, true, true);
        if (workID.IsEmpty()) {
            skipped.Add(e.name);
            return;
        }
        AddPendingListing(workID, QXJoinLocalPath(local, e.name), e.path);
    });
    // Kept for DownloadQueued, which runs after resolving.
    m_downloadForeground = FrontQueue(*doc);
    if (skipped.GetCount() > 0)
        m_host->Warn(QXFormat(L"These entries were not downloaded:%s", OneNamePerLine(skipped)));
    // Goes straight on to resolving if no listing is outstanding.
    OnListingsDone();
}

void QXTransferRequests::DownloadQueued() {
    QXLogDebug(L"DownLoad Item Cnt = %d", static_cast<int>(m_queue.GetQueueSize()));
    m_host->OnRequestQueued(false, m_downloadForeground);
}

bool QXTransferRequests::IsPendingListing(const QXString& workID) const {
    return !workID.IsEmpty() && (m_pendingFolders.Contains(workID) || IsCheckListing(workID));
}

void QXTransferRequests::AddPendingListing(const QXString& workID, const QXString& localFolder,
                                           const QXString& remoteFolder) {
    m_pendingFolders.SetAt(workID, PendingFolder{localFolder, remoteFolder});
    m_downloading = true;
}

// A check listing only adds facts; a pending listing is expanded into items. Neither is released
// here: ReleasePendingListing is what lets the request move on. Unknown work IDs are ignored.
void QXTransferRequests::OnDownloadListing(const QXString& workID, const rapidjson::Document& doc) {
    QXString checked;
    if (m_checkListings.Lookup(workID, checked)) {
        const rapidjson::Value* listed = rapidjson::Pointer("/info/member").Get(doc);
        if (listed && listed->IsArray())
            CollectFacts(checked, *listed);
        return;
    }
    PendingFolder folder;
    if (!m_pendingFolders.Lookup(workID, folder))
        return;
    QXStringArray skipped;
    const rapidjson::Value* members = rapidjson::Pointer("/info/member").Get(doc);
    // The files go below the folder chosen at request time, under the names the
    // request asked for: the listing's own root path is not trusted for that.
    if (members && members->IsArray())
        ExpandDownloadListing(folder.localFolder, folder.remoteFolder, *members, skipped);
    // A folder listing with nothing but "." and ".." still gets its local folder.
    if (members && members->IsArray() && !HasEntries(*members))
        CQXFileMng::GetInstance()->CreateDirPath(folder.localFolder);
    if (skipped.GetCount() > 0) {
        QXString names = OneNamePerLine(skipped);
        QXLogDebug(L"Unsafe names in the listing of %s:%s", folder.remoteFolder, names);
        m_host->Warn(QXFormat(L"These entries of \"%s\" have names that cannot be saved "
                              L"safely and were not downloaded:%s",
                              folder.remoteFolder, names));
    }
}

void QXTransferRequests::ReleasePendingListing(const QXString& workID) {
    // Unknown work IDs are ignored, so a repeated release does nothing.
    if (!IsPendingListing(workID))
        return;
    if (IsCheckListing(workID))
        m_checkListings.RemoveKey(workID);
    else
        m_pendingFolders.RemoveKey(workID);
    // Releasing the last outstanding listing moves the request on to staging and resolving.
    OnListingsDone();
}

void QXTransferRequests::ExpandDownloadListing(const QXString& localDir, const QXString& remoteDir,
                                               const rapidjson::Value& members,
                                               QXStringArray& skipped) {
    // Each folder level gets its own prefix, and an item's ID uses the item's position in this
    // listing.
    QXString prefix = MakePrefix();
    for (rapidjson::SizeType j = 0; j < members.Size(); ++j) {
        const rapidjson::Value& m = members[j];
        if (!m.IsObject())
            continue;
        QXString name = QXListingEntryName(m);
        if (name == L"." || name == L"..")
            continue;
        int type = ListedType(m);
        if (type != 0 && type != 1)
            continue; // links and others
        // An unsafe name is reported with its remote folder, so the warning shows where it came
        // from.
        if (!IsSafeName(name)) {
            skipped.Add(QXFormat(L"%s/%s", remoteDir, name));
            continue;
        }
        QXString local = QXJoinLocalPath(localDir, name);
        QXString remote = QXFormat(L"%s/%s", remoteDir, name);
        // A hidden folder listed without members gets a listing of its own; a folder with entries
        // is descended; an empty one is created locally.
        if (type == 1) {
            if (name[0] == L'.' && !m.HasMember("member")) {
                // The engine's walk does not enter hidden folders: each gets a
                // listing of its own.
                ListHiddenFolder(local, remote);
                continue;
            }
            if (m.HasMember("member") && HasEntries(m["member"]))
                ExpandDownloadListing(local, remote, m["member"], skipped);
            else
                CQXFileMng::GetInstance()->CreateDirPath(local); // nothing else would make it
            continue;
        }
        if (QXSFTPTransfer::IsWorkFileName(name))
            continue; // an upload's unfinished temporary file
        // The listing entry is passed along as the remote file's facts, so a clash can be judged
        // without another listing.
        AddDownloadItem(ItemID(prefix, j), localDir, remote, name, &m);
    }
}

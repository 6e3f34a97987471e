// The session frame's request side: the panes' upload and download requests are
// expanded into one queued item per file (local folders walked at once, remote
// folders through recursive listings that arrive later). Everything here runs on
// the window's thread: engine events reach it posted (see onSFTPRecvData).
#include "CBodyWnd.h"
#include "CSessionFrame.h"
#include "QXDirMng.h"
#include "QXFileMng.h"
#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXPrompt.h"
#include "QXQuestionQueue.h"
#include "QXRawName.h"
#include "QXSFTPClient.h"
#include "QXSessionEvents.h"

#include <QCoreApplication>
#include <QPointer>

#include <rapidjson/pointer.h>

namespace {

QXString Member(const rapidjson::Value& v, const char* key) {
    if (!v.IsObject() || !v.HasMember(key) || !v[key].IsString())
        return QXString(L"");
    return QXString::FromUTF8(v[key].GetString(), v[key].GetStringLength());
}

QXString MakePrefix() {
    QXString prefix;
    prefix.MakeRandomID(12);
    return prefix;
}

QXString ItemID(const QXString& prefix, size_t index) {
    return QXFormat(L"%s%04d", prefix, static_cast<int>(index));
}

// "isfile": any non-zero number is a file; true/false are not numbers.
bool IsFileEntry(const rapidjson::Value& entry) {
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
    return !name.IsEmpty() && name != L"." && name != L".." && name.Find(L'/') < 0 &&
           name.Find(qxplat::kPathSep) < 0;
}

bool FrontQueue(const rapidjson::Document& doc) {
    const rapidjson::Value* v = rapidjson::Pointer("/frontqueue").Get(doc);
    return v && v->IsTrue();
}

// "\nname1\nname2...", for a message that lists names.
QXString OneNamePerLine(const QXStringArray& names) {
    QXString text(L"");
    for (const QXString& n : names)
        text += QXFormat(L"\n%s", n);
    return text;
}

} // namespace

void CSessionFrame::AddItem(QXString id, QXUpDownItem* item) {
    QXUpDownMngr& queue = m_batch->GetQueue();
    // Prefixes are random, but an ID already queued must still not lose the file.
    for (int tries = 0; tries < 8 && queue.Contains(id); ++tries) {
        QXString fresh = ItemID(MakePrefix(), queue.GetQueueSize());
        QXLogDebug(L"Item ID %s is taken; queued as %s", id, fresh);
        id = fresh;
    }
    if (!queue.Add(id, item)) {
        QXLogDebug(L"Item %s (%s) could not be queued", id, item->fileName);
        m_questions->Tell(IQXPrompt::Warning,
                          QXFormat(L"\"%s\" could not be queued.", item->fileName));
        delete item;
    }
}

void CSessionFrame::AddUploadItem(const QXString& id, const QXString& localPath,
                                  const QXString& remoteFolder, const QXString& name) {
    auto* item = new QXUpDownItem;
    item->localPath = localPath;
    item->remotePath = QXFormat(L"%s/%s", remoteFolder, name);
    item->fileName = name;
    item->targetDir = remoteFolder;
    item->enabled = 1;
    item->upload = true;
    AddItem(id, item);
}

void CSessionFrame::AddDownloadItem(const QXString& id, const QXString& localFolder,
                                    const QXString& remotePath, const QXString& name) {
    auto* item = new QXUpDownItem;
    item->localPath = QXJoinLocalPath(localFolder, name);
    item->remotePath = remotePath;
    item->fileName = name;
    item->targetDir = localFolder;
    item->enabled = 1;
    item->upload = false;
    AddItem(id, item);
}

void CSessionFrame::PostReady(bool upload) {
    OnRequestQueued(upload, upload || m_downloadForeground);
}

void CSessionFrame::ExpandUploadRequest(const char* json) {
    rapidjson::Document doc;
    if (doc.Parse(json).HasParseError() || !doc.IsObject()) {
        QXLogDebug(L"upload Request Json Read Failed");
        return;
    }
    QXString remote = m_body ? m_body->GetPanePath(IQXPaneHost::TargetRemote) : QXString(L"");
    if (remote.IsEmpty()) {
        QXLogDebug(L"upload Request without a remote folder");
        return;
    }
    QXString prefix = MakePrefix();
    QXStringArray linked;
    if (doc.HasMember("list") && doc["list"].IsArray()) {
        const rapidjson::Value& list = doc["list"];
        for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
            const rapidjson::Value& entry = list[i];
            if (!entry.IsObject())
                continue;
            bool isFile = IsFileEntry(entry);
            QXString local = QXRawMember(entry, "path", "rawpath");
            QXString name = QXListingEntryName(entry);
            QXString id = ItemID(prefix, i);
            QXLogDebug(L"[%d] UpLoad(%s) = [%s] %s, AddID=%s", static_cast<int>(i),
                       isFile ? L"file" : L"folder", name, local, id);
            if (name.IsEmpty() || local.IsEmpty())
                continue;
            if (isFile) {
                AddUploadItem(id, local, remote, name);
                continue;
            }
            rapidjson::Document listing;
            listing.SetObject();
            CQXFileMng::GetInstance()->OpenDir(local, listing, true);
            QXString remoteDir = QXFormat(L"%s/%s", remote, name);
            if (listing.HasMember("member") && listing["member"].IsArray())
                ExpandUploadFolder(local, remoteDir, listing["member"], linked);
            if (!listing.HasMember("member") || listing["member"].Empty())
                MakeEmptyRemoteFolder(remoteDir);
        }
    }
    if (linked.GetCount() > 0) {
        QXString names = OneNamePerLine(linked);
        QXLogDebug(L"Linked folders left out of the upload:%s", names);
        m_questions->Tell(IQXPrompt::Warning,
                          QXFormat(L"Linked folders were not uploaded:%s", names));
    }
    QXLogDebug(L"UpLoad Item Cnt = %d", static_cast<int>(m_batch->GetQueue().GetQueueSize()));
    OnRequestQueued(true, FrontQueue(doc));
}

void CSessionFrame::ExpandUploadFolder(const QXString& localDir, const QXString& remoteDir,
                                       const rapidjson::Value& members, QXStringArray& linked) {
    QXString prefix = MakePrefix();
    for (rapidjson::SizeType j = 0; j < members.Size(); ++j) {
        const rapidjson::Value& m = members[j];
        QXString name = QXListingEntryName(m);
        if (name.IsEmpty())
            continue;
        QXString local = QXJoinLocalPath(localDir, name);
        if (Member(m, "type") == L"folder") {
            // The walk did not enter a linked folder; making it empty remotely
            // would look like a copy. A linked file uploads what it points to.
            if (m.HasMember("link") && m["link"].IsInt() && m["link"].GetInt() != 0) {
                linked.Add(local);
                continue;
            }
            QXString sub = QXFormat(L"%s/%s", remoteDir, name);
            if (m.HasMember("member") && m["member"].IsArray() && !m["member"].Empty())
                ExpandUploadFolder(local, sub, m["member"], linked);
            else
                MakeEmptyRemoteFolder(sub);
            continue;
        }
        AddUploadItem(ItemID(prefix, j), local, remoteDir, name);
    }
}

// A folder without files has no transfer item to make it on the other side.
void CSessionFrame::MakeEmptyRemoteFolder(const QXString& remoteDir) {
    // Made in the background; a folder that exists already counts as made.
    QPointer<CSessionFrame> self(this);
    if (!m_ops.MakeDirs(remoteDir, [self, remoteDir](const QXRemoteOps::Result& r) {
            if (self && !r.ok)
                self->Tell(
                    r.message.IsEmpty()
                        ? QXFormat(L"The remote folder \"%s\" could not be created.", remoteDir)
                        : r.message);
        }))
        QXLogDebug(L"MakeDirs refused [%s]", remoteDir);
}
void CSessionFrame::ExpandDownloadRequest(const char* json) {
    rapidjson::Document doc;
    if (doc.Parse(json).HasParseError() || !doc.IsObject()) {
        QXLogDebug(L"download Request Json Read Failed");
        return;
    }
    // Listings of an earlier request may still be on their way: they stay pending.
    QXString local = m_body ? m_body->GetPanePath(IQXPaneHost::TargetLocal) : QXString(L"");
    QXString prefix = MakePrefix();
    QXStringArray skipped;
    if (doc.HasMember("list") && doc["list"].IsArray()) {
        const rapidjson::Value& list = doc["list"];
        for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
            const rapidjson::Value& entry = list[i];
            if (!entry.IsObject())
                continue;
            bool isFile = IsFileEntry(entry);
            QXString remote = QXRawMember(entry, "path", "rawpath");
            QXString name = QXListingEntryName(entry);
            QXString id = ItemID(prefix, i);
            QXLogDebug(L"[%d] UpLoad(%s) = [%s] %s, AddID=%s", static_cast<int>(i),
                       isFile ? L"file" : L"folder", name, QXFormat(L"%s/%s", local, name), id);
            if (local.IsEmpty() || remote.IsEmpty())
                continue;
            if (!IsSafeName(name)) {
                skipped.Add(name);
                continue;
            }
            if (isFile) {
                AddDownloadItem(id, local, remote, name);
                continue;
            }
            QXString workID =
                QXSFTPClient::GetInstance()->ReadDir(m_sessionKey, remote, true, false);
            if (workID.IsEmpty()) {
                skipped.Add(name);
                continue;
            }
            AddPendingListing(workID, QXJoinLocalPath(local, name), remote);
        }
    }
    m_downloadForeground = FrontQueue(doc);
    if (skipped.GetCount() > 0) {
        QXString names = OneNamePerLine(skipped);
        m_questions->Tell(IQXPrompt::Warning,
                          QXFormat(L"These entries were not downloaded:%s", names));
    }
    if (m_pendingFolders.GetCount() == 0) {
        QXLogDebug(L"DownLoad Item Cnt = %d", static_cast<int>(m_batch->GetQueue().GetQueueSize()));
        PostReady(false);
    }
}

void CSessionFrame::AddPendingListing(const QXString& workID, const QXString& localFolder,
                                      const QXString& remoteFolder) {
    m_pendingFolders.SetAt(workID, PendingFolder{localFolder, remoteFolder});
}

void CSessionFrame::OnDownloadListing(const QXString& workID, const rapidjson::Document& doc) {
    PendingFolder folder = m_pendingFolders[workID];
    QXStringArray skipped;
    const rapidjson::Value* members = rapidjson::Pointer("/info/member").Get(doc);
    // The files go below the folder chosen at request time, under the names the
    // request asked for: the listing's own root path is not trusted for that.
    if (members && members->IsArray())
        ExpandDownloadListing(folder.localFolder, folder.remoteFolder, *members, skipped);
    if (members && members->IsArray() && members->Empty())
        CQXFileMng::GetInstance()->CreateDirPath(folder.localFolder);
    if (skipped.GetCount() > 0) {
        QXString names = OneNamePerLine(skipped);
        QXLogDebug(L"Unsafe names in the listing of %s:%s", folder.remoteFolder, names);
        m_questions->Tell(IQXPrompt::Warning,
                          QXFormat(L"These entries of \"%s\" have names that cannot be saved "
                                   L"safely and were not downloaded:%s",
                                   folder.remoteFolder, names));
    }
}

void CSessionFrame::OnDownloadListingFailed(const QXString& workID, const QXEngineEvent& e) {
    // A sub-folder that could not be read fails on its own, and the listing of the
    // rest still follows; the item's End releases the folder either way, so the
    // batch goes on without what could not be listed rather than waiting for ever.
    QXLogDebug(L"Listing %s reported a failure", workID);
    ShowErrorBox(e);
}

void CSessionFrame::ReleasePendingListing(const QXString& workID) {
    m_pendingFolders.RemoveKey(workID);
    if (m_pendingFolders.GetCount() == 0) {
        QXLogDebug(L"DownLoad Item Cnt = %d", static_cast<int>(m_batch->GetQueue().GetQueueSize()));
        PostReady(false);
    }
}

void CSessionFrame::ExpandDownloadListing(const QXString& localDir, const QXString& remoteDir,
                                          const rapidjson::Value& members, QXStringArray& skipped) {
    QXString prefix = MakePrefix();
    for (rapidjson::SizeType j = 0; j < members.Size(); ++j) {
        const rapidjson::Value& m = members[j];
        if (!m.IsObject())
            continue;
        QXString name = QXListingEntryName(m);
        int type = 0; // no permissions from the server: a file
        if (m.HasMember("type") && m["type"].IsInt())
            type = m["type"].GetInt();
        if (type != 0 && type != 1)
            continue; // links and others
        if (!IsSafeName(name)) {
            skipped.Add(QXFormat(L"%s/%s", remoteDir, name));
            continue;
        }
        QXString local = QXJoinLocalPath(localDir, name);
        QXString remote = QXFormat(L"%s/%s", remoteDir, name);
        if (type == 1) {
            if (m.HasMember("member") && m["member"].IsArray() && !m["member"].Empty())
                ExpandDownloadListing(local, remote, m["member"], skipped);
            else
                CQXFileMng::GetInstance()->CreateDirPath(local); // nothing else would make it
            continue;
        }
        AddDownloadItem(ItemID(prefix, j), localDir, remote, name);
    }
}

// The session frame's transfer side: the panes' upload and download requests are
// expanded into one queued item per file (local folders walked at once, remote
// folders through recursive listings that arrive later), then the batch runs one
// file at a time with the progress popup. Everything here runs on the window's
// thread: engine events reach it posted (see onSFTPRecvData).
#include "CBodyWnd.h"
#include "CSessionFrame.h"
#include "QXDirMng.h"
#include "QXFileMng.h"
#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXPopWndUpDown.h"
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

uint64_t DecimalText(const rapidjson::Value& info, const char* key) {
    QXString text = Member(info, key);
    uint64_t value = 0;
    for (size_t i = 0; i < text.GetLength() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    return value;
}

} // namespace

void CSessionFrame::AddItem(QXString id, QXUpDownItem* item) {
    // Prefixes are random, but an ID already queued must still not lose the file.
    for (int tries = 0; tries < 8 && m_upDown.Contains(id); ++tries) {
        QXString fresh = ItemID(MakePrefix(), m_upDown.GetQueueSize());
        QXLogDebug(L"Item ID %s is taken; queued as %s", id, fresh);
        id = fresh;
    }
    if (!m_upDown.Add(id, item)) {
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
    int f = upload ? 1 : (m_downloadForeground ? 1 : 0);
    PostSessionEvent(upload ? EVT_UPLOAD_READY : EVT_DOWNLOAD_READY, 1 | (f << 16));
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
    QXLogDebug(L"UpLoad Item Cnt = %d", static_cast<int>(m_upDown.GetQueueSize()));
    PostSessionEvent(EVT_UPLOAD_READY, 1 | ((FrontQueue(doc) ? 1 : 0) << 16));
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
        QXLogDebug(L"DownLoad Item Cnt = %d", static_cast<int>(m_upDown.GetQueueSize()));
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
        QXLogDebug(L"DownLoad Item Cnt = %d", static_cast<int>(m_upDown.GetQueueSize()));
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

// ---- the batch ----

QXPopWndUpDown* CSessionFrame::EnsurePopup() {
    if (!m_popup) {
        m_popup = new QXPopWndUpDown(this);
        connect(m_popup, &QXPopWndUpDown::actionChosen, this,
                [this](int action) { OnPopupAction(action); });
    }
    return m_popup;
}

void CSessionFrame::ShowPopup() {
    EnsurePopup();
    if (m_popup->isVisible())
        return;
    QRect g = frameGeometry();
    int cx = g.left() + (g.width()) / 2 - 200;
    int cy = g.top() + (g.height()) / 2 - 80;
    m_popup->ShowAt(true, cx, cy, QXPopWndUpDown::kWidth, QXPopWndUpDown::kHeight);
}

void CSessionFrame::StartTransferBatch(bool upload) {
    (void)upload; // each item carries its own direction
    // A batch that runs, or waits at a failed file, takes the new items in turn:
    // a second chain on the same index would run files twice.
    if (m_transferRunning || m_transferFailed)
        return;
    m_currentIndex = 0;
    if (!m_upDown.GetItemAt(0))
        return;
    m_batchHadUpload = m_batchHadDownload = false;
    m_cancelRequested = false;
    ShowPopup();
    RunFrom(0);
}

bool CSessionFrame::StartItem(size_t index) {
    QXUpDownItem* item = m_upDown.GetItemAt(index);
    if (!item)
        return false;
    m_currentIndex = index;
    (item->upload ? m_batchHadUpload : m_batchHadDownload) = true;
    if (m_popup && m_info)
        m_popup->SetCaption(QXFormat(L"%s[%s] %s Files", m_info->m_strName, m_info->m_strHostName,
                                     item->upload ? L"Uploading" : L"Downloading"));
    QXString source = item->upload ? item->localPath : item->remotePath;
    QXString dest = item->upload ? item->remotePath : item->localPath;
    if (m_popup) {
        m_popup->SetProgress(static_cast<int>(m_upDown.GetQueueSize()), static_cast<int>(index + 1),
                             source, dest, 0, 0);
        m_popup->SetSpeed(-1);
        // A listener of the popup may have cancelled the batch meanwhile.
        item = m_upDown.GetItemAt(index);
        if (!item)
            return false;
    }
    QXSFTPClient* client = QXSFTPClient::GetInstance();
    QXString workID;
    if (item->upload) {
        if (!m_madeRemoteDirs.count(item->targetDir))
            return MakeTargetDir(index, item->targetDir);
        workID = client->Upload(m_sessionKey, item->localPath, item->remotePath);
    } else {
        if (!CQXFileMng::GetInstance()->CreateDirPath(item->targetDir))
            QXLogDebug(L"CreateDirPath failed [%s]", item->targetDir);
        workID = client->Download(m_sessionKey, item->localPath, item->remotePath);
    }
    if (workID.IsEmpty()) {
        FailItem(QXFormat(L"The transfer of \"%s\" could not be started.", item->fileName));
        return false;
    }
    m_upDown.Link(workID, m_upDown.GetIdAt(index));
    m_currentWorkID = workID;
    m_transferRunning = true;
    m_transferFailed = false;
    m_lastError.Empty();
    m_itemStart = std::chrono::steady_clock::now();
    if (m_popup && !m_cancelRequested)
        m_popup->SetState(QXPopWndUpDown::StateRunning);
    return true;
}

bool CSessionFrame::MakeTargetDir(size_t index, const QXString& dir) {
    // The upload starts once its folder is there; the batch counts as running
    // meanwhile, so a second ready event does not start a second chain.
    QPointer<CSessionFrame> self(this);
    unsigned batch = m_batchNumber;
    m_makingDir = true;
    m_transferRunning = true;
    bool queued = m_ops.MakeDirs(dir, [self, batch, index, dir](const QXRemoteOps::Result& r) {
        if (!self || self->m_batchNumber != batch)
            return; // the batch was cancelled meanwhile
        self->m_makingDir = false;
        self->m_transferRunning = false;
        if (self->m_cancelRequested) {
            self->FinishBatch(false);
            return;
        }
        if (!r.ok) {
            QXString why = r.message.IsEmpty() ? QXString(L"") : QXFormat(L": %s", r.message);
            self->FailItem(QXFormat(L"The remote folder \"%s\" could not be created%s", dir, why));
            return;
        }
        self->m_madeRemoteDirs.insert(dir);
        self->StartItem(index);
    });
    if (!queued) {
        m_makingDir = false;
        m_transferRunning = false;
        FailItem(QXFormat(L"The remote folder \"%s\" could not be created.", dir));
        return false;
    }
    return true;
}

void CSessionFrame::RunFrom(size_t index) {
    if (index >= m_upDown.GetQueueSize()) {
        FinishBatch(true);
        return;
    }
    StartItem(index);
}

void CSessionFrame::FailItem(const QXString& text) {
    QXLogDebug(L"Transfer stopped: %s", text);
    m_transferRunning = false;
    m_transferFailed = true;
    ShowPopup();
    m_popup->SetState(QXPopWndUpDown::StateFailed, text);
}

void CSessionFrame::FinishBatch(bool completed) {
    QXLogDebug(L"Transfer batch %s", completed ? L"finished" : L"cancelled");
    if (m_popup)
        m_popup->hide();
    bool upload = m_batchHadUpload, download = m_batchHadDownload;
    m_upDown.RemoveAll();
    m_madeRemoteDirs.clear();
    ++m_batchNumber;
    m_makingDir = false;
    m_currentIndex = 0;
    m_transferRunning = m_transferFailed = m_cancelRequested = false;
    m_batchHadUpload = m_batchHadDownload = false;
    if (upload)
        PostSessionEvent(EVT_REMOTE_RELOAD, 1);
    if (download)
        PostSessionEvent(EVT_LOCAL_REFRESH, 0);
}

void CSessionFrame::OnPopupAction(int action) {
    switch (action) {
    case QXPopWndUpDown::ActionRetry:
        if (m_transferFailed)
            RunFrom(m_currentIndex);
        break;
    case QXPopWndUpDown::ActionSkip:
        if (m_transferFailed)
            RunFrom(m_currentIndex + 1);
        break;
    case QXPopWndUpDown::ActionCancel:
        if (m_makingDir) {
            FinishBatch(false); // nothing runs yet: its folder's answer is dropped
        } else if (m_transferRunning) {
            // The running file stops at its next block; its End event ends the batch.
            m_cancelRequested = true;
            m_popup->SetState(QXPopWndUpDown::StateCancelling);
            QXSFTPClient::GetInstance()->Cancel(m_sessionKey, m_currentWorkID);
        } else {
            FinishBatch(false);
        }
        break;
    default:
        break;
    }
}

void CSessionFrame::OnTransferEvent(bool upload, const QXEngineEvent& e) {
    if (!e.parsed) {
        QXLogDebug(L"Put/Get Info Json Read Failed");
        return;
    }
    // Refusals without a work item carry no "itemid": they match nothing.
    if (e.itemID.IsEmpty())
        return;
    const rapidjson::Document& doc = *e.doc;
    const uint8_t status = e.status;
    const uint8_t workEvent = e.workEvent;
    const QXString& workID = e.itemID;
    QXUpDownItem* item = m_upDown.FindByWorkId(workID);
    if (!item)
        return;
    const QXString& source = upload ? item->localPath : item->remotePath;
    const QXString& dest = upload ? item->remotePath : item->localPath;
    int count = static_cast<int>(m_upDown.GetQueueSize());
    int position = static_cast<int>(m_currentIndex + 1);
    if (workEvent == QXSFTP_EVT_START) {
        if (m_popup)
            m_popup->SetProgress(count, position, source, dest, 0, 0);
        return;
    }
    if (workEvent == QXSFTP_EVT_PROCESS) {
        if (status == QXSFTP_STATUS_UPLOAD_PROGRESS || status == QXSFTP_STATUS_DOWNLOAD_PROGRESS) {
            const rapidjson::Value* info = rapidjson::Pointer("/info").Get(doc);
            static const rapidjson::Value empty(rapidjson::kObjectType);
            if (!info)
                info = &empty;
            uint64_t total = DecimalText(*info, "total");
            uint64_t done = DecimalText(*info, upload ? "send" : "recv");
            if (m_popup) {
                double secs =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - m_itemStart)
                        .count();
                if (secs > 0.001)
                    m_popup->SetSpeed(static_cast<double>(done) / secs);
                m_popup->SetProgress(count, position, source, dest, total, done);
            }
        } else if (status == QXSFTP_STATUS_FAILED) {
            m_lastError = QXRemoteOps::ErrorText(e.code, e.message, true);
        }
        return;
    }
    if (workEvent != QXSFTP_EVT_END)
        return;
    if (status == QXSFTP_STATUS_SUCCESS) {
        m_upDown.Unlink(workID);
        m_transferRunning = false;
        if (m_cancelRequested)
            FinishBatch(false);
        else
            RunFrom(m_currentIndex + 1);
    } else if (status == QXSFTP_STATUS_FAILED) {
        m_upDown.Unlink(workID);
        QXString text = m_lastError.IsEmpty() ? QXString(L"The transfer failed.") : m_lastError;
        QXLogDebug(L"%s", text);
        m_transferRunning = false;
        if (m_cancelRequested)
            FinishBatch(false);
        else
            FailItem(QXFormat(L"%s: %s", item->fileName, text));
    }
}

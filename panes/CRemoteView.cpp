/*
 * Makes a file pane show and work on one SFTP session's remote folders. Listings are requested by
 * item ID and recorded by purpose and path; when the JSON answer arrives, an answer overtaken by a
 * newer request of the same purpose is dropped, and the rest is posted back to the pane as an
 * event that fills the rows or the caption's sub-folder pop-up. A failed start folder falls back
 * through the last path, the home folder and the root. Delete, rename, folder making and pasting
 * on the server go through the host's remote operations with callbacks guarded by QPointer, and
 * copies, pastes, drags and uploads pass selection requests as JSON.
 */
#include "CRemoteView.h"

#include "QXFileClipboard.h"
#include "QXLogMng.h"
#include "QXPaneEvent.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXRawName.h"
#include "QXRemotePaste.h"
#include "QXSFTPClient.h"
#include "QXWinUtilFunc.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// The "type" of a listing entry; others (links, devices) get no row.
constexpr int kEntryFile = 0;
constexpr int kEntryFolder = 1;

// A member that is missing, not a string, or read from a value that is not an object gives "".
QXString Utf8Member(const rapidjson::Value& v, const char* key) {
    if (!v.IsObject() || !v.HasMember(key) || !v[key].IsString())
        return QXString(L"");
    return QXString::FromUTF8(v[key].GetString(), v[key].GetStringLength());
}

// The text after the last "." at index 1 or later: ".bashrc" has none.
// A name below a remote folder; the root "/" already ends with the separator.
QXString JoinRemote(const QXString& folder, const QXString& name) {
    // Example: ("/", "etc") gives "/etc", ("/home", "a") gives "/home/a", and ("", "a") gives
    // "/a".
    QXString path = folder;
    if (folder.IsEmpty() || folder[folder.GetLength() - 1] != L'/')
        path += L'/';
    path += name;
    return path;
}

// Example: "archive.tar.gz" gives "gz"; a name with no dot, or whose only dot is its first
// character, gives "".
QXString FileExtension(const QXString& name) {
    long long dot = name.ReverseFind(L'.');
    if (dot < 1)
        return QXString(L"");
    return name.Mid(dot + 1);
}

} // namespace

CRemoteView::CRemoteView(QWidget* parent) : CFilePaneBase(PaneKindRemote, parent) {
    setObjectName(QStringLiteral("CRemoteView"));
}

CRemoteView::~CRemoteView() = default;

QXString CRemoteView::SessionKey() const {
    // Without session info the key is "", which the client receives as it is.
    return m_info ? m_info->m_strSessionKey : QXString(L"");
}

void CRemoteView::OnPaneCommand(const QXString& command, const QXString&, const char* json) {
    // Any other command is ignored.
    if (command == QXPaneRequest::kInitPath)
        InitPath();
    else if (command == QXPaneRequest::kRefresh)
        ListDir(m_currentPath, PurposeShow);
    else if (command == QXPaneRequest::kShowListing)
        OnListingArrived(json);
}

void CRemoteView::InitPath() {
    // The start folder: the last one, else the server's home folder (its real path
    // of "." found at login), else the root; each tried in turn when the one before
    // cannot be listed.
    m_startFallbacks.RemoveAll();
    QXString last = m_info ? m_info->m_strLastRemotePath : QXString(L"");
    QXString home = QXSFTPClient::GetInstance()->GetHomePath(SessionKey());
    for (const QXString& candidate : {last, home, QXString(L"/")}) {
        if (!candidate.IsEmpty())
            m_startFallbacks.Add(candidate);
    }
    QXString first = m_startFallbacks[0];
    m_startFallbacks.RemoveAt(0);
    m_pathBox->setText(QXToQString(first));
    ListDir(first, PurposeShow);
}

bool CRemoteView::ListDir(const QXString& path, int purpose) {
    // An empty item ID means the request was not queued: nothing is recorded and false is
    // returned.
    QXString itemID =
        QXSFTPClient::GetInstance()->ReadDir(SessionKey(), path, false, ShowsHidden());
    if (itemID.IsEmpty())
        return false;
    m_purpose.SetAt(itemID, purpose);
    m_requestedPath.SetAt(itemID, path);
    // Only shown listings and pop-up listings track their latest request; only those are checked
    // for being overtaken when they arrive.
    if (purpose == PurposeShow || purpose == PurposePopup)
        m_latestRequest[purpose] = itemID;
    return true;
}

QXString CRemoteView::GetRequestedPath() const {
    QXString path;
    // The path of the latest shown listing still waiting; once it has arrived or failed, its entry
    // is gone and "" is returned.
    if (m_requestedPath.Lookup(m_latestRequest[PurposeShow], path))
        return path;
    return QXString(L"");
}

QXString CRemoteView::OnListingFailed(const QXString& itemID, const QXString& code,
                                      const QXString& message) {
    // The return value is the text to show the user; "" means nothing should be shown.
    QXString generic = QXRemoteOps::ErrorText(code, message);
    int purpose = 0;
    if (!m_purpose.Lookup(itemID, purpose))
        return generic; // not this pane's
    QXString path;
    m_requestedPath.Lookup(itemID, path);
    // The request's bookkeeping is removed before any return below, so each item ID is handled
    // once.
    m_purpose.RemoveKey(itemID);
    m_requestedPath.RemoveKey(itemID);
    // Only the latest shown listing affects the pane; a failed pop-up listing or one already
    // overtaken is dropped quietly.
    if (purpose != PurposeShow || itemID != m_latestRequest[PurposeShow]) {
        QXLogDebug(L"[%s] failure of an overtaken listing dropped", itemID);
        return QXString(L"");
    }
    m_latestRequest[PurposeShow].Empty();
    // An empty current path means no folder has been shown yet, so a failure here is a start
    // folder and the next fallback is tried.
    if (m_currentPath.IsEmpty() && m_startFallbacks.GetCount() > 0) {
        // The start folder is gone: the next candidate, without a word.
        QXLogDebug(L"Start folder %s cannot be listed: [%s] %s", path, code, message);
        QXString next = m_startFallbacks[0];
        m_startFallbacks.RemoveAt(0);
        m_pathBox->setText(QXToQString(next));
        ListDir(next, PurposeShow);
        return QXString(L"");
    }
    // The pane stays where it was; the path box and caption show it again.
    m_pathBox->setText(QXToQString(m_currentPath));
    m_caption->SetPath(m_currentPath);
    // A typed request is cleared on any failure, so an error code on a later listing is not taken
    // as a missing typed path.
    bool typed = itemID == m_typedRequest;
    m_typedRequest.Empty();
    // An old engine reports a missing folder only as an SFTP protocol error.
    if (typed && (code == L"2" || code == L"-31"))
        return QXString(L"That path does not exist on the remote drive.");
    return generic;
}

void CRemoteView::OnListingArrived(const char* json) {
    if (!json)
        return;
    // Parsed once: the document goes on to the pane in its event.
    auto doc = std::make_shared<rapidjson::Document>();
    // A parse error only logs; the item ID then reads as "", which matches no request of this
    // pane.
    if (doc->Parse(json).HasParseError())
        QXLogDebug(L"DirList Json Read Failed");
    QXString itemID = doc->IsObject() ? Utf8Member(*doc, "itemid") : QXString(L"");
    QXLogDebug(L"[%s] SFTPWorkItem", itemID);
    int purpose = 0;
    if (!m_purpose.Lookup(itemID, purpose))
        return; // not asked for by this pane
    // Listings run on several workers and may finish out of order: one that was
    // overtaken by a newer request of the same purpose would show an old folder.
    if ((purpose == PurposeShow || purpose == PurposePopup) && itemID != m_latestRequest[purpose]) {
        QXLogDebug(L"[%s] older listing dropped", itemID);
        m_purpose.RemoveKey(itemID);
        m_requestedPath.RemoveKey(itemID);
        return;
    }
    if (purpose == PurposeShow) {
        // The folder is open: now it is the pane's path.
        QXString path;
        // The current path is set when the listing arrives, before its rows are shown, so a
        // refresh or Up issued in between already uses the new folder.
        if (m_requestedPath.Lookup(itemID, path))
            m_currentPath = path;
        // A folder was listed, so the start fallbacks are no longer needed.
        m_startFallbacks.RemoveAll();
        if (itemID == m_typedRequest)
            m_typedRequest.Empty();
        // The parsed document is handed to the event rather than parsed again when the event is
        // handled.
        QCoreApplication::postEvent(
            this, new CQXPaneEvent(CQXPaneEvent::ShowListing, QXString(L""), std::move(doc)));
    } else if (purpose == PurposePopup) {
        QCoreApplication::postEvent(
            this, new CQXPaneEvent(CQXPaneEvent::FillPopup, QXString(L""), std::move(doc)));
    }
    // The request's bookkeeping is dropped once it has been handled, whatever its purpose.
    m_purpose.RemoveKey(itemID);
    m_requestedPath.RemoveKey(itemID);
}

bool CRemoteView::event(QEvent* e) {
    if (e->type() != CQXPaneEvent::WM_PANE_EVENT)
        return CFilePaneBase::event(e);
    auto* pe = static_cast<CQXPaneEvent*>(e);
    if (pe->m_wParam == CQXPaneEvent::ShowListing || pe->m_wParam == CQXPaneEvent::FillPopup) {
        // A listing without an "info" object shows as an empty object: the pane is cleared and the
        // pop-up gets no names.
        static const rapidjson::Value empty(rapidjson::kObjectType);
        const rapidjson::Value* info = &empty;
        const rapidjson::Document* doc = pe->m_listing.get();
        if (doc && !doc->HasParseError() && doc->IsObject() && doc->HasMember("info") &&
            (*doc)["info"].IsObject())
            info = &(*doc)["info"];
        if (pe->m_wParam == CQXPaneEvent::ShowListing) {
            m_pathBox->setText(QXToQString(m_currentPath));
            m_caption->SetPath(m_currentPath);
            ShowListing(*info);
        } else if (m_caption) {
            m_caption->ShowSubDirs(*info);
        }
    } else if (pe->m_wParam == CQXPaneEvent::ListSubDirs) {
        ListDir(pe->m_path, PurposePopup);
    }
    // Every pane event is taken here, including those this pane does not act on.
    return true;
}

void CRemoteView::ShowListing(const rapidjson::Value& info) {
    QXString root = QXRawMember(info, "rootpath", "rawrootpath");
    // A listing without a "member" array empties the pane.
    if (!info.IsObject() || !info.HasMember("member") || !info["member"].IsArray()) {
        ClearRows();
        return;
    }
    const auto& members = info["member"];
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(members.Size()));
    for (const auto& entry : members.GetArray()) {
        if (!entry.IsObject())
            continue;
        // The path is built from the exact name; "name" is only what the row shows.
        QXString name = QXListingEntryName(entry);
        // Entries the pane does not show are skipped, so rows and listing entries need not match
        // one to one.
        if (!ShowsEntry(name))
            continue;
        // Without "rawname" the exact name is the shown one.
        QXString shown = entry.HasMember("rawname") ? Utf8Member(entry, "name") : name;
        QXString path = JoinRemote(root, name);
        // Types other than file and folder, such as links, get no row.
        int type = kEntryFile; // an entry without permissions counts as a file
        if (entry.HasMember("type") && entry["type"].IsInt())
            type = entry["type"].GetInt();
        bool hasTime = entry.HasMember("modify") && entry["modify"].IsUint64();
        int64_t mtime = hasTime ? static_cast<int64_t>(entry["modify"].GetUint64()) : 0;
        if (type == kEntryFolder) {
            auto* data = new ListItemData{ListItemData::Folder, path, name, QXString(L"")};
            data->mtime = mtime;
            auto* row = new CQXPaneRow(data);
            row->setText(ColName, QXToQString(shown));
            row->setText(ColExt, QStringLiteral("Dir"));
            rows.push_back(row);
        } else if (type == kEntryFile) {
            uint64_t size = 0;
            if (entry.HasMember("size") && entry["size"].IsUint64())
                size = entry["size"].GetUint64();
            // The extension is taken from the shown name, not from the exact name.
            QXString ext = FileExtension(shown);
            QXLogDebug(L"%s:[%s,%llu,%s]", shown, ext, static_cast<unsigned long long>(size), L"");
            auto* data = new ListItemData{ListItemData::File, path, name, ext};
            data->size = size;
            data->mtime = mtime;
            auto* row = new CQXPaneRow(data);
            row->setText(ColName, QXToQString(shown));
            row->setText(ColExt, QXToQString(ext));
            // Size and time are formatted when drawn.
            row->DeriveCells(hasTime ? &CRemoteView::FormatEpochTime : nullptr);
            rows.push_back(row);
        }
    }
    // All rows are handed over at once, after the listing has been read.
    SetRows(std::move(rows));
}

QString CRemoteView::FormatEpochTime(int64_t seconds) {
    // The seconds are read as an epoch time in local time.
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void CRemoteView::Relist() {
    ListDir(m_currentPath, PurposeShow);
}

void CRemoteView::OnRowActivated(int row) {
    CQXPaneRow* item = Row(row);
    // Only folder rows are opened; activating any other row does nothing here.
    if (!item || !item->Data() || item->Data()->kind != ListItemData::Folder)
        return;
    onSelectDirectory(item->Data()->fullPath);
}

void CRemoteView::onSelectDirectory(const QXString& path) {
    QXLogDebug(L"CRemoteView::onSelectDirectory[%s]", path);
    ListDir(path, PurposeShow);
}

// Example: "/home/u" gives "/home", "/home" gives "/", and "/" or a path without any "/" gives "",
// which UpPath treats as having no parent.
QXString CRemoteView::ParentPath(const QXString& q) {
    // "/home" goes up to "/"; "/" has no parent.
    for (long long i = static_cast<long long>(q.GetLength()) - 1; i >= 0; --i) {
        if (q[static_cast<size_t>(i)] == L'/')
            return i == 0 ? (q.GetLength() > 1 ? QXString(L"/") : QXString(L"")) : q.Left(i);
    }
    return QXString(L"");
}

void CRemoteView::UpPath() {
    QXString parent = ParentPath(m_currentPath);
    if (!parent.IsEmpty())
        ListDir(parent, PurposeShow);
}

void CRemoteView::OnTypedPath() {
    // The listing itself tells whether the folder is there; a failure keeps the pane
    // where it was and says why.
    QXString typed = QXFromQString(m_pathBox->text());
    // An empty path, or a listing that cannot be queued, puts the shown folder back in the box.
    if (typed.IsEmpty() || !ListDir(typed, PurposeShow)) {
        m_pathBox->setText(QXToQString(m_currentPath));
        return;
    }
    // The request just made is remembered, so a failure of it is reported as a missing path.
    m_typedRequest = m_latestRequest[PurposeShow];
}

void CRemoteView::OnToolBarCommand(int action) {
    switch (action) {
    case QXPaneCmd::Download:
        if (!NoSelection())
            Send(QXPaneRequest::kDownload, L"", BuildSelectionRequest());
        break;
    case QXPaneCmd::NewFolder:
        NewFolder();
        break;
    case QXPaneCmd::Rename:
        if (!NoSelection())
            RenameSelection();
        break;
    case QXPaneCmd::Delete:
        if (!NoSelection())
            DeleteSelection();
        break;
    case QXPaneCmd::UpPath:
        UpPath();
        break;
    case QXPaneCmd::Refresh:
        ListDir(m_currentPath, PurposeShow);
        break;
    case QXPaneCmd::Copy:
        if (!NoSelection())
            CopySelection();
        break;
    case QXPaneCmd::Paste:
        Paste();
        break;
    case QXPaneCmd::DownloadCopy:
        // As Copy; the window also keeps it for a paste when there is no clipboard.
        if (!NoSelection()) {
            CopySelection();
            Send(QXPaneRequest::kDownload, QXPaneRequest::kSetClipboard, m_copyBuffer);
        }
        break;
    case QXPaneCmd::UploadPaste:
        UploadPaste();
        break;
    default:
        break;
    }
}

QXRemoteOps* CRemoteView::Ops() const {
    // Null without a host; every operation below then fails or asks instead of running.
    return m_host ? m_host->GetRemoteOps() : nullptr;
}

void CRemoteView::DeleteSelection() {
    // One question for the whole selection, naming what goes; the rows may be
    // rebuilt while it waits, so it works on a copy of what was selected.
    std::vector<ListItemData> chosen = SelectedData();
    int files = 0, folders = 0;
    Count(chosen, files, folders);
    QXString text;
    // Example: one folder "logs" asks about that folder and all it holds; two files and one folder
    // ask about the count and list the names, with the line about folders.
    if (chosen.size() == 1 && folders == 1)
        text = QXFormat(L"Delete the folder \"%s\" and everything in it from the server?\n",
                        chosen.front().name);
    else if (chosen.size() == 1)
        text = QXFormat(L"Delete the file \"%s\" from the server?\n", chosen.front().name);
    else
        text = QXFormat(L"Delete %s from the server?\n%s\n\n%s", CountText(files, folders),
                        NameLines(chosen),
                        folders ? L"Folders are deleted with everything in them.\n" : L"");
    text += L"This cannot be undone.";
    QPointer<CRemoteView> self(this);
    // The lambda holds the copy and a guarded pointer, so an answer after the pane is gone does
    // nothing.
    Say(IQXPrompt::YesNo, text, [self, chosen](bool yes) {
        if (self && yes)
            self->DeleteConfirmed(chosen);
    });
}

void CRemoteView::DeleteConfirmed(const std::vector<ListItemData>& chosen) {
    // Folders go to the frame (deleted recursively by the engine); files are deleted
    // one after the other as their answers come.
    std::vector<ListItemData> files;
    for (const ListItemData& d : chosen) {
        // Folder deletes are sent to the host at once and are not waited for; only the files are
        // chained.
        if (d.kind == ListItemData::Folder)
            Send(QXPaneRequest::kDeleteFolder, d.fullPath, QXString(L""));
        else
            files.push_back(d);
    }
    DeleteNext(std::move(files), 0);
}

void CRemoteView::DeleteNext(std::vector<ListItemData> files, size_t index) {
    // Past the last file the folder is listed again; stopping after a failure does not list it.
    if (index >= files.size()) {
        ListDir(m_currentPath, PurposeShow);
        return;
    }
    QXRemoteOps* ops = Ops();
    QPointer<CRemoteView> self(this);
    QXString path = files[index].fullPath;
    // A failure asks whether to go on; "yes" moves to the next file, while "no" ends the chain and
    // leaves the folder as it was shown.
    auto failed = [self, files, index, path](const QXString& why) {
        if (!self || !self->m_host)
            return;
        QXString text = QXFormat(L"\"%s\" deletion failed.\nDo you want to proceed with the rest "
                                 L"of the files?",
                                 path);
        if (!why.IsEmpty())
            text += QXFormat(L"\n\n%s", why);
        self->m_host->Ask(text, [self, files, index](bool yes) {
            if (self && yes)
                self->DeleteNext(files, index + 1);
        });
    };
    bool queued =
        ops && ops->DeleteFile(path, [self, files, index, failed](const QXRemoteOps::Result& r) {
            if (!self)
                return;
            if (r.ok)
                self->DeleteNext(files, index + 1);
            else
                failed(r.message);
        });
    // A delete that could not be queued is handled as a failure with no reason.
    if (!queued)
        failed(QXString(L""));
}

void CRemoteView::RenameSelection() {
    std::vector<int> rows = SelectedRows();
    // The selection is taken to be non-empty; the callers check it first.
    const ListItemData* d = Row(rows.front())->Data();
    QXLogDebug(L"Select [%d][%s]", rows.front(), d ? d->fullPath : QXString(L""));
    StartEdit(rows.front());
}

QXString CRemoteView::NewFolderPath(const QXString& name) const {
    return JoinRemote(m_currentPath, name);
}

bool CRemoteView::MakeFolder(const QXString&) {
    // Folder making goes through MakeFolderAsync; this path always reports that nothing was made.
    return false; // a remote folder is made by the engine: MakeFolderAsync
}

void CRemoteView::MakeFolderAsync(const QXString& path, std::function<void(bool)> done) {
    QXRemoteOps* ops = Ops();
    QPointer<CRemoteView> self(this);
    bool queued = ops && ops->MakeDir(path, [self, done](const QXRemoteOps::Result& r) {
        // A failure is told to the user, with the server's message when there is one; done always
        // receives the result.
        if (self && !r.ok && self->m_host)
            self->m_host->Tell(r.message.IsEmpty() ? QXString(L"The folder could not be made.")
                                                   : r.message);
        if (done)
            done(r.ok);
    });
    if (!queued) {
        // Without a connection at all nothing else says it; a refusal on a lost link
        // has been said once already by the host.
        if (!ops)
            ReportFolderNotMade(path);
        if (done)
            done(false);
    }
}

void CRemoteView::OnEndLabelEdit(int row, const QString& text, bool cancelled) {
    if (cancelled) {
        QXLogDebug(L"End ListCtrl Edit %d(Cancel)", row);
        return;
    }
    CQXPaneRow* item = Row(row);
    if (!item || !item->Data())
        return;
    ListItemData* d = item->Data();
    QXString newName = QXFromQString(text);
    QXLogDebug(L"End ListCtrl Edit %d(%s->%s)", row, d->name, newName);
    // An unchanged edit box may still differ from an exact name that is not UTF-8.
    if (newName == d->name || text == item->text(ColName) || !AcceptNewName(newName, row))
        return;
    QXString newPath = JoinRemote(m_currentPath, newName);
    QXString oldPath = d->fullPath;
    QXRemoteOps* ops = Ops();
    QPointer<CRemoteView> self(this);
    // The row takes the new name when the server has renamed it (the rows may have
    // been rebuilt by then: the row is found again by its path).
    bool queued =
        ops && ops->Rename(oldPath, newPath,
                           [self, oldPath, newPath, newName, text](const QXRemoteOps::Result& r) {
                               if (!self)
                                   return;
                               if (!r.ok) {
                                   if (self->m_host)
                                       self->m_host->Tell(r.message.IsEmpty()
                                                              ? QXString(L"The rename failed.")
                                                              : r.message);
                                   return;
                               }
                               // The row is found by its old path after the rename, since the rows
                               // may have been rebuilt meanwhile; when it is no longer shown,
                               // nothing changes.
                               for (int i = 0; i < self->RowCount(); ++i) {
                                   ListItemData* data = self->Row(i)->Data();
                                   if (data && data->fullPath == oldPath) {
                                       data->name = newName;
                                       data->fullPath = newPath;
                                       self->Row(i)->setText(ColName, text);
                                       break;
                                   }
                               }
                           });
    if (!queued)
        QXLogDebug(L"Rename of %s was not queued", oldPath);
}

void CRemoteView::CopySelection() {
    // The request is kept in the pane as well as put on the clipboard, so Paste can still use it
    // when no clipboard is there.
    m_copyBuffer = BuildSelectionRequest();
    QXCopyRemoteToClipboard(SessionKey(), m_copyBuffer);
}

void CRemoteView::Paste() {
    QXString key, request;
    // A server copy on the clipboard comes first; only one from this session is pasted.
    if (QXGetClipboardRemote(key, request)) {
        if (key != SessionKey()) {
            Say(IQXPrompt::Warning,
                L"The copied files are on the server of another window: paste them in a folder of "
                L"that server, or download them and upload them here.");
            return;
        }
        PasteOnServer(request);
        return;
    }
    QXStringArray files;
    // Local files on the clipboard are uploaded into the pane's current folder (passed as "").
    if (QXGetClipboardFiles(files))
        UploadFiles(files, QXString(L""));
    else if (!m_copyBuffer.IsEmpty())
        PasteOnServer(m_copyBuffer); // a desktop without a clipboard
}

void CRemoteView::PasteOnServer(const QXString& request) {
    // Only one server copy runs at a time.
    if (m_paste && m_paste->IsRunning()) {
        Say(IQXPrompt::Warning, L"A copy on the server is still running.");
        return;
    }
    rapidjson::Document doc;
    std::string utf8 = request.ToStdUTF8();
    // A request that is not a JSON object with a "list" array is dropped without a word.
    if (doc.Parse(utf8.c_str()).HasParseError() || !doc.IsObject() || !doc.HasMember("list") ||
        !doc["list"].IsArray())
        return;
    std::vector<QXRemotePaste::File> files;
    QXStringArray folders;
    for (const auto& entry : doc["list"].GetArray()) {
        if (!entry.IsObject())
            continue;
        QXString path = QXRawMember(entry, "path", "rawpath");
        QXString name = QXRawMember(entry, "name", "rawname");
        bool isFile =
            entry.HasMember("isfile") && entry["isfile"].IsInt() && entry["isfile"].GetInt() == 1;
        // Entries without both a path and a name are left out, whether files or folders.
        if (path.IsEmpty() || name.IsEmpty())
            continue;
        if (isFile)
            files.push_back({path, name});
        else
            folders.Add(name);
    }
    if (folders.GetCount() > 0) {
        // The engine copies files only.
        QXString names;
        for (const QXString& n : folders)
            names += QXFormat(L"\n%s", n);
        Say(IQXPrompt::Warning,
            QXFormat(L"Folders cannot be copied on the server; %s left out:%s",
                     folders.GetCount() == 1 ? L"this one was" : L"these were", names));
    }
    if (files.empty())
        return;
    // The names already shown in the folder go with the copy as taken names.
    std::set<QXString> taken;
    for (int i = 0; i < RowCount(); ++i)
        if (const ListItemData* d = Row(i)->Data())
            taken.insert(d->name);
    QPointer<CRemoteView> self(this);
    // The copy reports warnings through the pane and lists the folder again when it ends; the
    // guarded pointer makes both do nothing once the pane is gone.
    m_paste = std::make_unique<QXRemotePaste>(
        Ops(), SessionKey(), m_currentPath, std::move(files), std::move(taken), this,
        [self](const QXString& text) {
            if (self)
                self->Say(IQXPrompt::Warning, text);
        },
        [self]() {
            if (self)
                self->ListDir(self->m_currentPath, PurposeShow);
        });
    m_paste->Start();
}

QMimeData* CRemoteView::DragData() {
    // With nothing selected, no drag data is made.
    if (SelectedRows().empty())
        return nullptr;
    return QXMakeRemoteMime(SessionKey(), BuildSelectionRequest());
}

void CRemoteView::DragEnded(Qt::DropAction action, QObject* target) {
    // Nothing outside the program takes the server's files: a file manager asks for
    // the files at the moment of the drop, and they would first have to come over the
    // network while the window waits. Said once the pointer was let go outside it.
    if (action != Qt::IgnoreAction || target)
        return;
    // A release inside the window, even outside the lists, is not told.
    if (window() && window()->frameGeometry().contains(QCursor::pos()))
        return;
    Say(IQXPrompt::Info,
        L"Files on the server cannot be dropped outside this window. Drop them on the local "
        L"pane, or use Download (Ctrl+D), to bring them to this computer.");
}

bool CRemoteView::AcceptsDrop(const QMimeData* mime, int) const {
    QXStringArray files;
    // The row plays no part: any local file list is accepted.
    return QXReadFilesMime(mime, files);
}

bool CRemoteView::Drop(const QMimeData* mime, int row) {
    QXStringArray files;
    if (!QXReadFilesMime(mime, files))
        return false;
    // The drop row picks the target folder; the pane's own folder is sent as "" by UploadFiles.
    UploadFiles(files, DropFolder(row));
    return true;
}

void CRemoteView::UploadPaste() {
    QXStringArray files;
    if (QXGetClipboardFiles(files))
        UploadFiles(files, QXString(L""));
}

void CRemoteView::UploadFiles(const QXStringArray& files, const QXString& folder) {
    rapidjson::Document doc;
    doc.SetObject();
    auto& alloc = doc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const QXString& file : files) {
        QString local = QXToQString(file);
        QFileInfo fi(local);
        // Paths that no longer exist are left out of the request.
        if (!fi.exists())
            continue;
        QXString path = QXFromQString(QDir::toNativeSeparators(local));
        long long cut = path.ReverseFind(static_cast<wchar_t>(QDir::separator().unicode()));
        // Example: "/home/u/a.txt" gives "a.txt"; a path whose only separator is its first
        // character gives an empty name.
        QXString name = cut >= 1 ? path.Mid(cut + 1) : QXString(L"");
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("isfile", fi.isDir() ? 0 : 1, alloc);
        QXAddNameMembers(entry, QXRawEncode(path), "path", "rawpath", alloc);
        QXAddNameMembers(entry, QXRawEncode(name), "name", "rawname", alloc);
        list.PushBack(entry, alloc);
    }
    rapidjson::Pointer("/list").Set(doc, list);
    // The request asks to be put at the front of the queue.
    rapidjson::Pointer("/frontqueue").Set(doc, true);
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    // The pane's own folder goes as "": the window takes its current one.
    Send(QXPaneRequest::kUpload, folder == m_currentPath ? QXString(L"") : folder,
         QXString::FromUTF8(buf.GetString()));
}

QMenu* CRemoteView::BuildContextMenu() {
    auto* menu = new QMenu(this);
    bool selected = !SelectedRows().empty();
    // Each action carries its command in its data; the menu is parented to the pane.
    auto add = [menu](const char* text, int command, bool enabled) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setData(command);
        a->setEnabled(enabled);
    };
    add("DownLoad\t(Ctrl+D)", QXPaneCmd::Download, selected);
    add("Rename\t(F2)", QXPaneCmd::Rename, selected);
    add("Delete\t(Del)", QXPaneCmd::Delete, selected);
    add("Copy\t(Ctrl+C)", QXPaneCmd::Copy, selected);
    QXString key, request;
    QXStringArray files;
    bool local = QXGetClipboardFiles(files);
    // Paste is enabled for local files, a server copy from this session, or a kept copy buffer.
    add("Paste\t(Ctrl+V)", QXPaneCmd::Paste,
        local || (QXGetClipboardRemote(key, request) && key == SessionKey()) ||
            !m_copyBuffer.IsEmpty());
    add("Download Copy\t(Ctrl+Shift+C)", QXPaneCmd::DownloadCopy, selected);
    add("Upload Paste\t(Ctrl+Shift+V)", QXPaneCmd::UploadPaste, local);
    return menu;
}

void CRemoteView::OnFileActivated(int row) {
    // As Ctrl+D: the whole selection when the row is part of it, else that row.
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    // An unselected row replaces the selection; a row within it keeps the whole selection for the
    // download.
    if (!item->isSelected()) {
        m_list->clearSelection();
        item->setSelected(true);
    }
    OnToolBarCommand(QXPaneCmd::Download);
}

#include "CRemoteView.h"

#include "QXFileClipboard.h"
#include "QXLogMng.h"
#include "QXPaneEvent.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXRawName.h"
#include "QXSFTPClient.h"
#include "QXWinUtilFunc.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

QXString Utf8Member(const rapidjson::Value& v, const char* key) {
    if (!v.IsObject() || !v.HasMember(key) || !v[key].IsString())
        return QXString(L"");
    return QXString::FromUTF8(v[key].GetString(), v[key].GetStringLength());
}

// The text after the last "." at index 1 or later: ".bashrc" has none.
// A name below a remote folder; the root "/" already ends with the separator.
QXString JoinRemote(const QXString& folder, const QXString& name) {
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == L'/')
        return QXFormat(L"%s%s", folder, name);
    return QXFormat(L"%s/%s", folder, name);
}

QXString FileExtension(const QXString& name) {
    long long dot = name.ReverseFind(L'.');
    if (dot < 1)
        return QXString(L"");
    return name.Mid(dot + 1);
}

} // namespace

CRemoteView::CRemoteView(QWidget* parent) : CFilePaneBase(1, parent) {
    setObjectName(QStringLiteral("CRemoteView"));
}

QXString CRemoteView::SessionKey() const {
    return m_info ? m_info->m_strSessionKey : QXString(L"");
}

void CRemoteView::OnPaneCommand(const QXString& command, const QXString&, const char* json) {
    if (command == L"initpath")
        InitPath();
    else if (command == L"refresh")
        ListDir(m_currentPath, PurposeShow);
    else if (command == L"disppath")
        OnListingArrived(json);
}

void CRemoteView::InitPath() {
    m_currentPath = m_info ? m_info->m_strLastRemotePath : QXString(L"");
    if (m_currentPath.IsEmpty()) {
        QXString home = QXSFTPClient::GetInstance()->GetHomePath(SessionKey());
        m_currentPath = home.IsEmpty() ? QXString(L"/") : home;
    }
    m_pathBox->setText(QXToQString(m_currentPath));
    m_caption->SetPath(m_currentPath);
    ListDir(m_currentPath, PurposeShow);
}

bool CRemoteView::ListDir(const QXString& path, int purpose) {
    QXString itemID =
        QXSFTPClient::GetInstance()->ReadDir(SessionKey(), path, false, ShowsHidden());
    if (itemID.IsEmpty())
        return false;
    m_purpose.SetAt(itemID, purpose);
    if (purpose == PurposeShow || purpose == PurposePopup)
        m_latestRequest[purpose] = itemID;
    return true;
}

void CRemoteView::OnListingArrived(const char* json) {
    if (!json)
        return;
    rapidjson::Document doc;
    if (doc.Parse(json).HasParseError())
        QXLogDebug(L"DirList Json Read Failed");
    QXString itemID = doc.IsObject() ? Utf8Member(doc, "itemid") : QXString(L"");
    QXLogDebug(L"[%s] SFTPWorkItem", itemID);
    int purpose = 0;
    if (!m_purpose.Lookup(itemID, purpose))
        return; // not asked for by this pane
    // Listings run on several workers and may finish out of order: one that was
    // overtaken by a newer request of the same purpose would show an old folder.
    if ((purpose == PurposeShow || purpose == PurposePopup) && itemID != m_latestRequest[purpose]) {
        QXLogDebug(L"[%s] older listing dropped", itemID);
        m_purpose.RemoveKey(itemID);
        return;
    }
    m_lastListing = QXString::FromUTF8(json);
    if (purpose == PurposeShow)
        QCoreApplication::postEvent(this, new CQXPaneEvent(0));
    else if (purpose == PurposePopup)
        QCoreApplication::postEvent(this, new CQXPaneEvent(2));
    m_purpose.RemoveKey(itemID);
}

bool CRemoteView::event(QEvent* e) {
    if (e->type() != CQXPaneEvent::WM_PANE_EVENT)
        return CFilePaneBase::event(e);
    auto* pe = static_cast<CQXPaneEvent*>(e);
    if (pe->m_wParam == 0 || pe->m_wParam == 2) {
        rapidjson::Document doc;
        doc.Parse(m_lastListing.ToUTF8());
        static const rapidjson::Value empty(rapidjson::kObjectType);
        const rapidjson::Value* info = &empty;
        if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("info") &&
            doc["info"].IsObject())
            info = &doc["info"];
        if (pe->m_wParam == 0) {
            m_pathBox->setText(QXToQString(m_currentPath));
            m_caption->SetPath(m_currentPath);
            ShowListing(*info);
        } else if (m_caption) {
            m_caption->ShowSubDirs(*info);
        }
    } else if (pe->m_wParam == 1) {
        ListDir(pe->m_path, PurposePopup);
    }
    return true;
}

void CRemoteView::ShowListing(const rapidjson::Value& info) {
    ClearRows();
    QXString root = QXRawMember(info, "rootpath", "rawrootpath");
    if (!info.IsObject() || !info.HasMember("member") || !info["member"].IsArray())
        return;
    int folders = 0;
    for (const auto& entry : info["member"].GetArray()) {
        if (!entry.IsObject())
            continue;
        // The path is built from the exact name; "name" is only what the row shows.
        QXString name = QXListingEntryName(entry);
        QXString shown = Utf8Member(entry, "name");
        if (!ShowsEntry(name))
            continue;
        QXString path = JoinRemote(root, name);
        int type = 0; // an entry without permissions counts as a file
        if (entry.HasMember("type") && entry["type"].IsInt())
            type = entry["type"].GetInt();
        if (type == 1) {
            auto* data = new ListItemData{0, path, name, QXString(L"")};
            if (entry.HasMember("modify") && entry["modify"].IsUint64())
                data->mtime = static_cast<int64_t>(entry["modify"].GetUint64());
            auto* row = new CQXPaneRow(data);
            row->setText(ColName, QXToQString(shown));
            row->setText(ColExt, QStringLiteral("Dir"));
            m_list->insertTopLevelItem(folders, row);
            ++folders;
        } else if (type == 0) {
            uint64_t size = 0;
            if (entry.HasMember("size") && entry["size"].IsUint64())
                size = entry["size"].GetUint64();
            QXString ext = FileExtension(shown);
            QXLogDebug(L"%s:[%s,%llu,%s]", shown, ext, static_cast<unsigned long long>(size), L"");
            auto* data = new ListItemData{1, path, name, ext};
            data->size = size;
            auto* row = new CQXPaneRow(data);
            row->setText(ColName, QXToQString(shown));
            row->setText(ColExt, QXToQString(ext));
            row->setText(ColSize, QXToQString(CQXWinUtilFunc::FormatByteSize(size)));
            row->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
            if (entry.HasMember("modify") && entry["modify"].IsUint64()) {
                data->mtime = static_cast<int64_t>(entry["modify"].GetUint64());
                row->setText(ColModified, FormatEpochTime(data->mtime));
            }
            m_list->addTopLevelItem(row);
        }
    }
    ApplySort();
}

QString CRemoteView::FormatEpochTime(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void CRemoteView::Relist() {
    ListDir(m_currentPath, PurposeShow);
}

void CRemoteView::OnRowActivated(int row) {
    CQXPaneRow* item = Row(row);
    if (!item || !item->Data() || item->Data()->kind != 0)
        return;
    m_currentPath = item->Data()->fullPath;
    m_caption->SetPath(m_currentPath);
    ListDir(m_currentPath, PurposeShow);
}

void CRemoteView::onSelectDirectory(const QXString& path) {
    QXLogDebug(L"CLocalView::onSelectDirectory[%s]", path);
    m_currentPath = path;
    ListDir(path, PurposeShow);
}

void CRemoteView::UpPath() {
    QXString parent = ParentPath(m_currentPath, L'/');
    if (parent == m_currentPath)
        return;
    m_currentPath = parent;
    m_caption->SetPath(m_currentPath);
    ListDir(m_currentPath, PurposeShow);
}

void CRemoteView::OnTypedPath() {
    QXString typed = QXFromQString(m_pathBox->text());
    if (!QXSFTPClient::GetInstance()->PathExists(SessionKey(), typed).IsEmpty()) {
        m_caption->SetPath(typed);
        m_currentPath = typed;
        ListDir(typed, PurposeShow);
        return;
    }
    if (IQXPrompt* prompt = QXGetPrompt())
        prompt->ShowWarning(L"That path does not exist on the remote drive.", L"QXSFTP");
    m_pathBox->setText(QXToQString(m_currentPath));
}

void CRemoteView::OnToolBarCommand(int action) {
    switch (action) {
    case 2:
        if (!NoSelection())
            Send(L"download", L"", BuildSelectionRequest());
        break;
    case 3:
        NewFolder();
        break;
    case 4:
        if (!NoSelection())
            RenameSelection();
        break;
    case 5:
        if (!NoSelection())
            DeleteSelection();
        break;
    case 6:
        UpPath();
        break;
    case 7:
        ListDir(m_currentPath, PurposeShow);
        break;
    case 8:
        if (!NoSelection())
            m_copyBuffer = BuildSelectionRequest();
        break;
    case 10:
        if (!m_copyBuffer.IsEmpty()) {
            Send(L"remotecopy", L"", m_copyBuffer);
            m_copyBuffer.Empty();
        }
        break;
    case 11:
        if (!NoSelection())
            Send(L"download", L"setclipboard", BuildSelectionRequest());
        break;
    case 12:
        UploadPaste();
        break;
    default:
        break;
    }
}

void CRemoteView::DeleteSelection() {
    QXSFTPClient* client = QXSFTPClient::GetInstance();
    // The rows may be rebuilt while a question is open (a folder delete that ends
    // reloads the pane), so work on a copy of what was selected.
    for (const ListItemData& d : SelectedData()) {
        if (d.kind == 0) {
            Send(L"delfolder", d.fullPath, QXString(L""));
            continue;
        }
        if (!client->DeleteFile(SessionKey(), d.fullPath).IsEmpty())
            continue;
        IQXPrompt* prompt = QXGetPrompt();
        QXString text =
            QXFormat(L"\"%s\" deletion failed.\nDo you want to proceed with the rest of the files?",
                     d.fullPath);
        if (!prompt || !prompt->AskYesNo(text, L"QXSFTP"))
            return;
    }
    ListDir(m_currentPath, PurposeShow);
}

void CRemoteView::RenameSelection() {
    std::vector<int> rows = SelectedRows();
    const ListItemData* d = Row(rows.front())->Data();
    QXLogDebug(L"Select [%d][%s]", rows.front(), d ? d->fullPath : QXString(L""));
    StartEdit(rows.front());
}

QXString CRemoteView::NewFolderPath(const QXString& name) const {
    return JoinRemote(m_currentPath, name);
}

bool CRemoteView::MakeFolder(const QXString& path) {
    return !QXSFTPClient::GetInstance()->MakeDir(SessionKey(), path).IsEmpty();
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
    if (QXSFTPClient::GetInstance()->Rename(SessionKey(), d->fullPath, newPath).IsEmpty())
        return;
    d->name = newName;
    d->fullPath = newPath;
    item->setText(ColName, text);
}

void CRemoteView::UploadPaste() {
    QXStringArray files;
    if (!QXGetClipboardFiles(files))
        return;
    rapidjson::Document doc;
    doc.SetObject();
    auto& alloc = doc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const QXString& file : files) {
        QString local = QXToQString(file);
        QFileInfo fi(local);
        if (!fi.exists())
            continue;
        QXString path = QXFromQString(QDir::toNativeSeparators(local));
        long long cut = path.ReverseFind(static_cast<wchar_t>(QDir::separator().unicode()));
        QXString name = cut >= 1 ? path.Mid(cut + 1) : QXString(L"");
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("isfile", fi.isDir() ? 0 : 1, alloc);
        QXAddNameMembers(entry, QXRawEncode(path), "path", "rawpath", alloc);
        QXAddNameMembers(entry, QXRawEncode(name), "name", "rawname", alloc);
        list.PushBack(entry, alloc);
    }
    rapidjson::Pointer("/list").Set(doc, list);
    rapidjson::Pointer("/frontqueue").Set(doc, true);
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    Send(L"upload", L"", QXString::FromUTF8(buf.GetString()));
}

QMenu* CRemoteView::BuildContextMenu() {
    auto* menu = new QMenu(this);
    bool selected = !SelectedRows().empty();
    auto add = [menu](const char* text, int command, bool enabled) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setData(command);
        a->setEnabled(enabled);
    };
    add("DownLoad\t(Ctrl+D)", 2, selected);
    add("Rename\t(F2)", 4, selected);
    add("Delete\t(Del)", 5, selected);
    add("Download Copy\t(Ctrl+Shift+C)", 11, selected);
    QXStringArray files;
    add("Upload Paste\t(Ctrl+Shift+V)", 12, QXGetClipboardFiles(files));
    return menu;
}

void CRemoteView::OnFileActivated(int row) {
    // As Ctrl+D: the whole selection when the row is part of it, else that row.
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    if (!item->isSelected()) {
        m_list->clearSelection();
        item->setSelected(true);
    }
    OnToolBarCommand(2);
}

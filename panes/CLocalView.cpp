/*
 * Lists a local folder from the file manager's JSON listing into pane rows, and runs the local
 * pane's commands: upload requests, renaming in place, moving to the trash or deleting for good,
 * and copying and pasting through the desktop clipboard or by drag and drop. A new folder is
 * stored in m_currentPath. SetPathAndList then lists it at once, or a posted ShowListing pane
 * event does it later in event(), which also refreshes the path box and the caption. Long copies
 * and deletes run in CQXLocalFileOps, whose Finished signal relists the folder. BusyMessage is
 * checked before a new copy or delete is started while one is still running. Questions go through
 * Say, and their callbacks hold a QPointer, so they do nothing once the pane is gone.
 */
#include "CLocalView.h"

#include "CQXLocalFileOps.h"
#include "QXFileClipboard.h"
#include "QXFileMng.h"
#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXPaneEvent.h"
#include "QXPlatform.h"
#include "QXPlatformFile.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXRawName.h"
#include "QXUIUtilFunc.h"
#include "QXWinUtilFunc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QStorageInfo>

namespace {

// "20240305-140709123" as the number 20240305140709123 (grows with the time); -1
// for any other text.
int64_t StampValue(const QXString& modify) {
    // The text must be 18 characters with '-' at index 8; every other character must be a digit.
    const std::wstring& m = modify.Std();
    if (m.size() != 18 || m[8] != L'-')
        return -1;
    int64_t value = 0;
    // The separator is skipped, so at most 17 digits are folded in. The value stays below 10^17
    // and fits in int64_t. For example, "20240305-140709123" gives 20240305140709123.
    for (size_t i = 0; i < m.size(); ++i) {
        if (i == 8)
            continue;
        if (m[i] < L'0' || m[i] > L'9')
            return -1;
        value = value * 10 + (m[i] - L'0');
    }
    return value;
}

// The Modified text of a StampValue.
QString StampText(int64_t value) {
    // rightJustified puts back leading zeros that QString::number drops, and the '-' restores the
    // 18-character stamp that FormatModifyTime slices. For example, 20240305140709123 becomes
    // "20240305-140709123", which shows as "2024-03-05 14:07:09".
    QString digits = QString::number(value).rightJustified(17, QLatin1Char('0'));
    digits.insert(8, QLatin1Char('-'));
    return QXToQString(CLocalView::FormatModifyTime(QXFromQString(digits)));
}

// Whether a file may go to the desktop's trash as far as the home folder's trash is
// concerned: a file on the home folder's disk goes to the data folder's "Trash",
// which must be (or become) a folder with its "files" and "info". Checked first, as
// Qt puts the file into a "files" folder below the working folder when it cannot
// make that trash.
bool HomeTrashReady(const QString& path) {
    // QStorageInfo compares the volumes, so only a path on the home folder's disk is checked here.
    if (QStorageInfo(path) != QStorageInfo(QDir::home()))
        return true; // the trash at the top of its own disk: Qt's business
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // A relative data location would put the trash under the working folder, so it is refused.
    if (data.isEmpty() || QDir::isRelativePath(data))
        return false;
    QDir trash(data + QStringLiteral("/Trash"));
    // QDir::mkpath also makes the missing "Trash" folder itself. It returns true for a folder that
    // already exists, so a trash that is already set up passes.
    return trash.mkpath(QStringLiteral("files")) && trash.mkpath(QStringLiteral("info"));
}

// Gives "" when v is not an object, lacks the key, or holds a non-string there.
QXString Member(const rapidjson::Value& v, const char* key) {
    if (!v.IsObject() || !v.HasMember(key) || !v[key].IsString())
        return QXString(L"");
    return QXString::FromUTF8(v[key].GetString(), v[key].GetStringLength());
}

} // namespace

CLocalView::CLocalView(QWidget* parent) : CFilePaneBase(PaneKindLocal, parent) {
    setObjectName(QStringLiteral("CLocalView"));
    m_picker = new QPushButton(QStringLiteral("..."), this);
    m_picker->setObjectName(QStringLiteral("FolderPicker"));
    connect(m_picker, &QPushButton::clicked, this, [this]() { OnBrowse(); });
    // The file operations post their message boxes through this pane's PostBox, so they wait in
    // the window's queue like the pane's own boxes.
    m_ops = new CQXLocalFileOps(this,
                                [this](IQXPaneHost::BoxOpener open, std::function<bool()> wanted) {
                                    PostBox(std::move(open), std::move(wanted));
                                });
    // refresh tells whether the folder changed enough to need a relist.
    connect(m_ops, &CQXLocalFileOps::Finished, this, [this](bool refresh) {
        if (refresh)
            ShowListing();
    });
    // Placed last, as the picker button must exist before the children are laid out.
    LayoutChildren();
}

void CLocalView::resizeEvent(QResizeEvent* e) {
    // The base lays out the path box first; its geometry is then narrowed here.
    CFilePaneBase::resizeEvent(e);
    // The "..." button at the right end of the path box's row.
    QSize button = m_picker->sizeHint();
    // The button is at least 28 pixels wide, or the width of "..." plus 16. At width 400 with bw
    // 28, the picker sits at x 372 and the path box spans 0 to 372.
    int bw = std::max(28, m_picker->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    QRect box = m_pathBox->geometry();
    m_picker->setGeometry(width() - bw, box.top(), bw, std::max(box.height(), button.height() / 2));
    m_pathBox->setGeometry(0, box.top(), std::max(0, width() - bw), box.height());
}

// Order of choice: the stored folder, then the documents folder if it exists as a folder, then the
// home folder.
QXString CLocalView::StartFolder(const QXString& stored) {
    // The stored folder is kept even while it is missing (an unplugged disk): the
    // window writes its folder back on close. A documents folder the desktop
    // never made would only show an empty list.
    if (!stored.IsEmpty())
        return stored;
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty() && QFileInfo(docs).isDir())
        return QXFromQString(docs);
    return QXFromQString(QDir::homePath());
}

void CLocalView::InitPath() {
    // Without session info, the stored path counts as empty and the default folder is used.
    m_currentPath = StartFolder(m_info ? m_info->m_strLastLocalPath : QXString(L""));
    m_pathBox->setText(QXToQString(m_currentPath));
    m_caption->SetPath(m_currentPath);
    ShowListing();
}

void CLocalView::OnPaneCommand(const QXString& command, const QXString&, const char*) {
    if (command == QXPaneRequest::kRefresh)
        ShowListing();
}

void CLocalView::ShowListing() {
    // The root "/" already ends with the separator.
    QXString dir = m_currentPath;
    // An empty path becomes just the separator. For example, "/home/u" becomes "/home/u/", so an
    // entry "a.txt" gets the path "/home/u/a.txt".
    if (dir.IsEmpty() || dir[dir.GetLength() - 1] != qxplat::kPathSep)
        dir += qxplat::kPathSep;
    rapidjson::Document doc;
    doc.SetObject();
    CQXFileMng::GetInstance()->OpenDir(dir, doc, false);
    // A listing without a "member" array leaves the pane with no rows.
    if (!doc.IsObject() || !doc.HasMember("member") || !doc["member"].IsArray()) {
        ClearRows();
        return;
    }
    const auto& members = doc["member"];
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(members.Size()));
    for (const auto& entry : members.GetArray()) {
        QXString type = Member(entry, "type");
        // The path is built from the exact name; "name" is only what the row shows.
        QXString name = QXListingEntryName(entry);
        QXString shown = Member(entry, "name");
        // Hidden names, "." and ".." are filtered on the exact name, not on the shown one.
        if (!ShowsEntry(name))
            continue;
        QXString path = dir + name;
        // Folder records keep size 0 and mtime 0. Their Ext column shows "Dir".
        if (type == L"folder") {
            auto* row =
                new CQXPaneRow(new ListItemData{ListItemData::Folder, path, name, QXString(L"")});
            row->setText(ColName, QXToQString(shown));
            row->setText(ColExt, QStringLiteral("Dir"));
            rows.push_back(row);
            continue;
        }
        QXString ext = Member(entry, "ext");
        uint64_t size = 0;
        // A size missing from the listing or not an unsigned 64-bit number stays 0.
        if (entry.HasMember("size") && entry["size"].IsUint64())
            size = entry["size"].GetUint64();
        QXString modify = Member(entry, "modify");
        QXLogDebug(L"%s:[%s,%llu,%s]", shown, ext, static_cast<unsigned long long>(size), modify);
        auto* data = new ListItemData{ListItemData::File, path, name, ext};
        data->size = size;
        // StampValue gives -1 when "modify" is not the listing's stamp.
        data->mtime = StampValue(modify);
        auto* row = new CQXPaneRow(data);
        row->setText(ColName, QXToQString(shown));
        row->setText(ColExt, QXToQString(ext));
        if (data->mtime >= 0) {
            // Size and time are formatted when drawn.
            row->DeriveCells(&StampText);
        } else {
            // Not the stamp the listing writes: shown as it came.
            data->mtime = 0;
            // The Size cell is still derived from the record, but Modified has no formatter. The
            // text set next takes its place.
            row->DeriveCells(nullptr);
            row->setText(ColModified, QXToQString(FormatModifyTime(modify)));
        }
        rows.push_back(row);
    }
    // SetRows takes ownership of the rows and inserts them in the sorter's order.
    SetRows(std::move(rows));
}

void CLocalView::Relist() {
    ShowListing();
}

QXString CLocalView::FormatModifyTime(const QXString& m) {
    auto part = [&m](long long from, long long count) {
        // A field that starts past the end of the text is empty. For example, "2024" gives "2024--
        // ::". Characters after index 14, such as milliseconds, are never shown.
        return from < static_cast<long long>(m.GetLength()) ? m.Mid(from, count) : QXString(L"");
    };
    return QXFormat(L"%s-%s-%s %s:%s:%s", part(0, 4), part(4, 2), part(6, 2), part(9, 2),
                    part(11, 2), part(13, 2));
}

bool CLocalView::event(QEvent* e) {
    // Only pane events are handled here. All other events go to the base.
    if (e->type() != CQXPaneEvent::WM_PANE_EVENT)
        return CFilePaneBase::event(e);
    // Because the event is posted, the rows are rebuilt after the handler that posted it has
    // returned, not while it is still running. Pane events of any other kind are consumed without
    // effect.
    if (static_cast<CQXPaneEvent*>(e)->m_wParam == CQXPaneEvent::ShowListing) {
        m_pathBox->setText(QXToQString(m_currentPath));
        m_caption->SetPath(m_currentPath);
        ShowListing();
    }
    return true;
}

void CLocalView::onSelectDirectory(const QXString& path) {
    QXLogDebug(L"CLocalView::onSelectDirectory[%s]", path);
    m_currentPath = path;
    // The path box and caption are updated when the posted event arrives, not here.
    QCoreApplication::postEvent(this, new CQXPaneEvent(CQXPaneEvent::ShowListing));
}

void CLocalView::OnRowActivated(int row) {
    CQXPaneRow* item = Row(row);
    // A file row, or a row without a record, is ignored here. OnFileActivated handles files.
    if (!item || !item->Data() || item->Data()->kind != ListItemData::Folder)
        return;
    m_currentPath = item->Data()->fullPath;
    QCoreApplication::postEvent(this, new CQXPaneEvent(CQXPaneEvent::ShowListing));
}

void CLocalView::SetPathAndList(const QXString& path) {
    m_currentPath = path;
    m_pathBox->setText(QXToQString(path));
    m_caption->SetPath(path);
    ShowListing();
}

void CLocalView::UpPath() {
    QXString parent = ParentPath(m_currentPath, qxplat::kPathSep);
    // ParentPath returns a root unchanged, so Up at "/" or "C:" does not relist. For example,
    // "/a/b" goes to "/a".
    if (parent != m_currentPath)
        SetPathAndList(parent);
}

void CLocalView::OnTypedPath() {
    QXString typed = QXFromQString(m_pathBox->text());
    // Empty text or a path that does not exist gets a warning, and the box is set back to the
    // current folder.
    if (typed.IsEmpty() || !QFileInfo::exists(QXToQString(typed))) {
        Warn(L"The path does not exist on the drive.");
        m_pathBox->setText(QXToQString(m_currentPath));
        return;
    }
    SetPathAndList(typed);
}

void CLocalView::OnBrowse() {
    QXString chosen;
    QXString start = QXFromQString(m_pathBox->text());
    // The dialog opens at whatever the box holds. A cancelled dialog changes nothing.
    if (!CQXUIUtilFunc::BrowseFolder(chosen, this, start.GetString()))
        return;
    SetPathAndList(chosen);
}

void CLocalView::OnToolBarCommand(int action) {
    switch (action) {
    case QXPaneCmd::Upload:
        // NoSelection shows its own message when nothing is selected.
        if (!NoSelection())
            Send(QXPaneRequest::kUpload, L"", BuildSelectionRequest());
        break;
    case QXPaneCmd::NewFolder:
        NewFolder();
        break;
    case QXPaneCmd::Rename:
        if (!NoSelection()) {
            // SelectedRows is ascending, so the topmost selected row is renamed.
            int row = SelectedRows().front();
            const ListItemData* d = Row(row)->Data();
            QXLogDebug(L"Select [%d][%s]", row, d ? d->fullPath : QXString(L""));
            StartEdit(row);
        }
        break;
    case QXPaneCmd::Delete:
    case QXPaneCmd::DeletePermanently:
        // A delete is refused while a copy or delete is still running.
        if (!NoSelection() && !BusyMessage())
            DeleteSelection(action == QXPaneCmd::DeletePermanently);
        break;
    case QXPaneCmd::UpPath:
        UpPath();
        break;
    case QXPaneCmd::Refresh:
        ShowListing();
        break;
    case QXPaneCmd::Copy:
        if (!NoSelection())
            CopySelection();
        break;
    case QXPaneCmd::Paste:
        Paste();
        break;
    default:
        break;
    }
}

int CLocalView::KeyToCommand(int key, Qt::KeyboardModifiers modifiers) const {
    // Any Ctrl combination other than V, C and U yields None here.
    if (modifiers & Qt::ControlModifier) {
        // Shift is not looked at: Ctrl+Shift+V is a plain paste here.
        if (key == Qt::Key_V)
            return QXPaneCmd::Paste;
        if (key == Qt::Key_C)
            return QXPaneCmd::Copy;
        if (key == Qt::Key_U)
            return QXPaneCmd::Upload;
        return QXPaneCmd::None;
    }
    if (key == Qt::Key_F2)
        return QXPaneCmd::Rename;
    if (key == Qt::Key_Delete)
        return (modifiers & Qt::ShiftModifier) ? QXPaneCmd::DeletePermanently : QXPaneCmd::Delete;
    return QXPaneCmd::None;
}

void CLocalView::CopySelection() {
    QXStringArray paths;
    for (int i : SelectedRows()) {
        const ListItemData* d = Row(i)->Data();
        // Rows without a record are skipped.
        if (!d)
            continue;
        QXLogDebug(L"Select [%d][%s]", i, d->fullPath);
        paths.Add(d->fullPath);
    }
    if (!QXCopyFilesToClipboard(paths))
        Warn(L"Copy failed!");
}

void CLocalView::Warn(const QXString& text) {
    Say(IQXPrompt::Warning, text);
}

bool CLocalView::BusyMessage() {
    // Warns and returns true only while the file operations report that they are busy.
    if (!m_ops->IsBusy())
        return false;
    Warn(L"A local copy or delete is still running.");
    return true;
}

bool CLocalView::CanPaste() const {
    QXStringArray files;
    QXString key, request;
    // Paste is offered for local files, for remote files on the clipboard, or when the window
    // reports its kept clipboard as "true".
    if (QXGetClipboardFiles(files) || QXGetClipboardRemote(key, request))
        return true;
    return m_host && m_host->QueryFrameValue(QXPaneRequest::kClipboard) == L"true";
}

bool CLocalView::RemoteOfThisSession(const QXString& key) {
    // The clipboard's key must match the window's frame name. Without a host, every key is refused
    // with the warning.
    if (m_host && key == m_host->QueryFrameValue(QXPaneRequest::kFrameName))
        return true;
    Warn(L"The copied files are on the server of another window: paste them in that "
         L"window's local pane.");
    return false;
}

void CLocalView::Paste() {
    // Whatever was copied last is on the desktop clipboard: remote files of this
    // session are downloaded here, local ones copied.
    QXString key, request;
    // Remote files are checked first and downloaded through Send, so a busy local copy does not
    // block them.
    if (QXGetClipboardRemote(key, request)) {
        if (RemoteOfThisSession(key))
            Send(QXPaneRequest::kDownloadTo, m_currentPath, request);
        return;
    }
    if (BusyMessage())
        return;
    QXStringArray files;
    if (!QXGetClipboardFiles(files)) {
        // A desktop without a clipboard: the window's kept "Download Copy".
        if (m_host && m_host->QueryFrameValue(QXPaneRequest::kClipboard) == L"true")
            Send(QXPaneRequest::kDownload, QXPaneRequest::kGetClipboard, QXString(L""));
        return;
    }
    CopyInto(files, m_currentPath);
}

void CLocalView::CopyInto(const QXStringArray& files, const QXString& folder) {
    QXStringArray from, to;
    for (const QXString& path : files) {
        // cut is the index of the last separator. "a.txt" (-1) and "/" (0, length 1) are skipped,
        // "/a" keeps the name "a", and "/x/" is skipped for its empty name.
        long long cut = path.ReverseFind(qxplat::kPathSep);
        if (cut < 1 && !(cut == 0 && path.GetLength() > 1))
            continue;
        QXString name = path.Mid(cut + 1);
        if (name.IsEmpty())
            continue;
        from.Add(path);
        to.Add(QXJoinLocalPath(folder, name));
    }
    // Nothing is started when no path gave a name.
    if (from.GetCount() > 0)
        m_ops->StartCopy(from, to);
}

QMimeData* CLocalView::DragData() {
    QXStringArray paths;
    for (const ListItemData& d : SelectedData())
        paths.Add(d.fullPath);
    // An empty selection gives null, so no drag starts.
    return paths.GetCount() > 0 ? QXMakeFilesMime(paths) : nullptr;
}

bool CLocalView::AcceptsDrop(const QMimeData* mime, int row) const {
    QXString key, request;
    // A remote drop is always accepted here, so that Drop can explain why a foreign session is
    // refused.
    if (QXReadRemoteMime(mime, key, request))
        return true; // a foreign session is refused with a word on the drop
    QXStringArray files;
    if (!QXReadFilesMime(mime, files))
        return false;
    // Files already in the folder dropped on stay where they are.
    QXString folder = DropFolder(row);
    // The drop is accepted if any one file is neither inside the target nor the target itself. For
    // example, "/a/b.txt" dropped on "/a" alone is refused.
    for (const QXString& f : files)
        if (ParentPath(f, qxplat::kPathSep) != folder && f != folder)
            return true;
    return false;
}

bool CLocalView::Drop(const QMimeData* mime, int row) {
    QXString key, request;
    if (QXReadRemoteMime(mime, key, request)) {
        if (!RemoteOfThisSession(key))
            return false;
        Send(QXPaneRequest::kDownloadTo, DropFolder(row), request);
        return true;
    }
    // AcceptsDrop is checked again because Drop can be reached without it. Every file is then
    // passed to CopyInto.
    if (!AcceptsDrop(mime, row) || BusyMessage())
        return false;
    QXStringArray files;
    QXReadFilesMime(mime, files);
    CopyInto(files, DropFolder(row));
    return true;
}

void CLocalView::DeleteSelection(bool permanently) {
    // One question naming what goes; copies, as the rows may be rebuilt while it
    // waits for its answer.
    std::vector<ListItemData> chosen = SelectedData();
    int files = 0, folders = 0;
    Count(chosen, files, folders);
    QXString what;
    // A single folder is named with a warning about its contents. A single file is named alone.
    // Several items are counted, for example "3 files and 2 folders".
    if (chosen.size() == 1 && folders == 1)
        what = QXFormat(L"the folder \"%s\" and everything in it", chosen.front().name);
    else if (chosen.size() == 1)
        what = QXFormat(L"\"%s\"", chosen.front().name);
    else
        what = CountText(files, folders);
    // NameLines gives "" for fewer than two items, so a single item appears only in what.
    QXString names = NameLines(chosen);
    if (!names.IsEmpty())
        names = QXFormat(L"\n%s", names);
    QXString text =
        permanently ? QXFormat(L"Delete %s permanently?%s\n\nThis cannot be undone.", what, names)
                    : QXFormat(L"Move %s to the trash?%s", what, names);
    QXStringArray paths;
    for (const ListItemData& d : chosen)
        paths.Add(d.fullPath);
    QPointer<CLocalView> self(this);
    Say(IQXPrompt::YesNo, text, [self, paths, permanently](bool yes) {
        // The answer may come later, so the pane's existence and busy state are checked again
        // then.
        if (!self || !yes || self->BusyMessage())
            return;
        if (permanently)
            self->m_ops->StartDelete(paths);
        else
            self->MoveToTrash(paths);
    });
}

void CLocalView::MoveToTrash(const QXStringArray& paths) {
    // A move within the disk: quick, so done here. A path the desktop has no trash
    // for (another disk without one) stays, and is offered for deleting for good.
    QXStringArray left;
    for (const QXString& path : paths) {
        QString trashed;
        if (!HomeTrashReady(QXToQString(path)) ||
            !QFile::moveToTrash(QXToQString(path), &trashed)) {
            QXLogDebug(L"%s could not be moved to the trash", path);
            left.Add(path);
        }
    }
    // The listing is refreshed before any question, so the trashed entries are already gone from
    // the list.
    ShowListing();
    if (left.GetCount() == 0)
        return;
    QXString names;
    for (const QXString& path : left)
        names += QXFormat(L"\n%s", path);
    QPointer<CLocalView> self(this);
    // With one path left, the text reads "This one ... Delete it permanently?"; with several,
    // "These ... them".
    Say(IQXPrompt::YesNo,
        QXFormat(L"%s could not be moved to the trash:%s\n\nDelete %s permanently?",
                 left.GetCount() == 1 ? L"This one" : L"These", names,
                 left.GetCount() == 1 ? L"it" : L"them"),
        [self, left](bool yes) {
            if (self && yes && !self->BusyMessage())
                self->m_ops->StartDelete(left);
        });
}

QXString CLocalView::NewFolderPath(const QXString& name) const {
    return QXJoinLocalPath(m_currentPath, name);
}

bool CLocalView::MakeFolder(const QXString& path) {
    // Exactly this one folder, and only when it is new: an existing one is not ours.
    return QDir().mkdir(QXToQString(path));
}

void CLocalView::OnEndLabelEdit(int row, const QString& text, bool cancelled) {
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
    QXString newPath = QXJoinLocalPath(m_currentPath, newName);
    // The raw encoding keeps names that are not UTF-8 byte for byte.
    std::string newBytes = QXRawEncode(newPath);
    if (qxplat::InspectLocalPath(newBytes).exists) {
        // rename() would silently replace it.
        Warn(QXFormat(L"\"%s\" already exists.", newName));
        return;
    }
    if (!qxplat::RenameFile(QXRawEncode(d->fullPath), newBytes))
        return;
    // On success, the record and the cell are updated in place without a relist, so the row keeps
    // its place until the next sort.
    d->name = newName;
    d->fullPath = newPath;
    item->setText(ColName, text);
}

QMenu* CLocalView::BuildContextMenu() {
    auto* menu = new QMenu(this);
    bool selected = !SelectedRows().empty();
    // Each entry carries its command number as data. The text after the tab is the shortcut label.
    auto add = [menu](const char* text, int command, bool enabled) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setData(command);
        a->setEnabled(enabled);
    };
    add("Upload\t(Ctrl+U)", QXPaneCmd::Upload, selected);
    add("Rename\t(F2)", QXPaneCmd::Rename, selected);
    add("Move to Trash\t(Del)", QXPaneCmd::Delete, selected);
    add("Delete Permanently\t(Shift+Del)", QXPaneCmd::DeletePermanently, selected);
    add("Copy\t(Ctrl+C)", QXPaneCmd::Copy, selected);
    // Paste depends on the clipboard, not on the selection.
    add("Paste\t(Ctrl+V)", QXPaneCmd::Paste, CanPaste());
    return menu;
}

void CLocalView::OnFileActivated(int row) {
    const ListItemData* d = Row(row) ? Row(row)->Data() : nullptr;
    if (!d)
        return;
    // The desktop's default application for the file, as a file manager opens it.
    IQXWebOpener* opener = QXGetWebOpener();
    // The file is handed to xdg-open. A missing opener or a failed launch shows an error box.
    if (!opener || !opener->Launch(QXString(L"xdg-open"), d->fullPath))
        Say(IQXPrompt::Error, QXFormat(L"\"%s\" could not be opened.", d->fullPath));
}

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
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// "20240305-140709123" as the number 20240305140709123 (grows with the time); -1
// for any other text.
int64_t StampValue(const QXString& modify) {
    const std::wstring& m = modify.Std();
    if (m.size() != 18 || m[8] != L'-')
        return -1;
    int64_t value = 0;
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
    QString digits = QString::number(value).rightJustified(17, QLatin1Char('0'));
    digits.insert(8, QLatin1Char('-'));
    return QXToQString(CLocalView::FormatModifyTime(QXFromQString(digits)));
}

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
    m_ops = new CQXLocalFileOps(this,
                                [this](IQXPaneHost::BoxOpener open, std::function<bool()> wanted) {
                                    PostBox(std::move(open), std::move(wanted));
                                });
    connect(m_ops, &CQXLocalFileOps::Finished, this, [this](bool refresh) {
        if (refresh)
            ShowListing();
    });
    LayoutChildren();
}

void CLocalView::resizeEvent(QResizeEvent* e) {
    CFilePaneBase::resizeEvent(e);
    // The "..." button at the right end of the path box's row.
    QSize button = m_picker->sizeHint();
    int bw = std::max(28, m_picker->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    QRect box = m_pathBox->geometry();
    m_picker->setGeometry(width() - bw, box.top(), bw, std::max(box.height(), button.height() / 2));
    m_pathBox->setGeometry(0, box.top(), std::max(0, width() - bw), box.height());
}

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
    if (dir.IsEmpty() || dir[dir.GetLength() - 1] != qxplat::kPathSep)
        dir += qxplat::kPathSep;
    rapidjson::Document doc;
    doc.SetObject();
    CQXFileMng::GetInstance()->OpenDir(dir, doc, false);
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
        if (!ShowsEntry(name))
            continue;
        QXString path = dir + name;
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
        if (entry.HasMember("size") && entry["size"].IsUint64())
            size = entry["size"].GetUint64();
        QXString modify = Member(entry, "modify");
        QXLogDebug(L"%s:[%s,%llu,%s]", shown, ext, static_cast<unsigned long long>(size), modify);
        auto* data = new ListItemData{ListItemData::File, path, name, ext};
        data->size = size;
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
            row->DeriveCells(nullptr);
            row->setText(ColModified, QXToQString(FormatModifyTime(modify)));
        }
        rows.push_back(row);
    }
    SetRows(std::move(rows));
}

void CLocalView::Relist() {
    ShowListing();
}

QXString CLocalView::FormatModifyTime(const QXString& m) {
    auto part = [&m](long long from, long long count) {
        return from < static_cast<long long>(m.GetLength()) ? m.Mid(from, count) : QXString(L"");
    };
    return QXFormat(L"%s-%s-%s %s:%s:%s", part(0, 4), part(4, 2), part(6, 2), part(9, 2),
                    part(11, 2), part(13, 2));
}

bool CLocalView::event(QEvent* e) {
    if (e->type() != CQXPaneEvent::WM_PANE_EVENT)
        return CFilePaneBase::event(e);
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
    QCoreApplication::postEvent(this, new CQXPaneEvent(CQXPaneEvent::ShowListing));
}

void CLocalView::OnRowActivated(int row) {
    CQXPaneRow* item = Row(row);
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
    if (parent != m_currentPath)
        SetPathAndList(parent);
}

void CLocalView::OnTypedPath() {
    QXString typed = QXFromQString(m_pathBox->text());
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
    if (!CQXUIUtilFunc::BrowseFolder(chosen, this, start.GetString()))
        return;
    SetPathAndList(chosen);
}

void CLocalView::OnToolBarCommand(int action) {
    switch (action) {
    case QXPaneCmd::Upload:
        if (!NoSelection())
            Send(QXPaneRequest::kUpload, L"", BuildSelectionRequest());
        break;
    case QXPaneCmd::NewFolder:
        NewFolder();
        break;
    case QXPaneCmd::Rename:
        if (!NoSelection()) {
            int row = SelectedRows().front();
            const ListItemData* d = Row(row)->Data();
            QXLogDebug(L"Select [%d][%s]", row, d ? d->fullPath : QXString(L""));
            StartEdit(row);
        }
        break;
    case QXPaneCmd::Delete:
        if (!NoSelection() && !BusyMessage())
            DeleteSelection();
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
        return QXPaneCmd::Delete;
    return QXPaneCmd::None;
}

void CLocalView::CopySelection() {
    QXStringArray paths;
    for (int i : SelectedRows()) {
        const ListItemData* d = Row(i)->Data();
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
    if (!m_ops->IsBusy())
        return false;
    Warn(L"A local copy or delete is still running.");
    return true;
}

bool CLocalView::CanPaste() const {
    QXStringArray files;
    if (QXGetClipboardFiles(files))
        return true;
    return m_host && m_host->QueryFrameValue(QXPaneRequest::kClipboard) == L"true";
}

void CLocalView::Paste() {
    if (BusyMessage())
        return;
    QXStringArray files;
    if (!QXGetClipboardFiles(files)) {
        if (m_host && m_host->QueryFrameValue(QXPaneRequest::kClipboard) == L"true")
            Send(QXPaneRequest::kDownload, QXPaneRequest::kGetClipboard, QXString(L""));
        return;
    }
    QXStringArray from, to;
    for (const QXString& path : files) {
        long long cut = path.ReverseFind(qxplat::kPathSep);
        if (cut < 1 && !(cut == 0 && path.GetLength() > 1))
            continue;
        QXString name = path.Mid(cut + 1);
        if (name.IsEmpty())
            continue;
        from.Add(path);
        to.Add(QXJoinLocalPath(m_currentPath, name));
    }
    if (from.GetCount() > 0)
        m_ops->StartCopy(from, to);
}

void CLocalView::DeleteSelection() {
    // Folders are confirmed one by one before anything is deleted; files are not.
    // Copies: the rows may be rebuilt while a question waits for its answer.
    ConfirmDeletes(SelectedData(), 0, QXStringArray());
}

void CLocalView::ConfirmDeletes(std::vector<ListItemData> chosen, size_t index,
                                QXStringArray paths) {
    for (; index < chosen.size(); ++index) {
        const ListItemData& d = chosen[index];
        if (d.kind == ListItemData::Folder) {
            QXString text = QXFormat(L"Are you sure you want to permanently delete the folder "
                                     L"\"%s\" and everything in it?",
                                     d.fullPath);
            QPointer<CLocalView> self(this);
            Say(IQXPrompt::YesNo, text, [self, chosen, index, paths](bool yes) mutable {
                if (yes)
                    paths.Add(chosen[index].fullPath);
                self->ConfirmDeletes(std::move(chosen), index + 1, std::move(paths));
            });
            return;
        }
        paths.Add(d.fullPath);
    }
    if (paths.GetCount() > 0 && !BusyMessage())
        m_ops->StartDelete(paths);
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
    std::string newBytes = QXRawEncode(newPath);
    if (qxplat::InspectLocalPath(newBytes).exists) {
        // rename() would silently replace it.
        Warn(QXFormat(L"\"%s\" already exists.", newName));
        return;
    }
    if (!qxplat::RenameFile(QXRawEncode(d->fullPath), newBytes))
        return;
    d->name = newName;
    d->fullPath = newPath;
    item->setText(ColName, text);
}

QMenu* CLocalView::BuildContextMenu() {
    auto* menu = new QMenu(this);
    bool selected = !SelectedRows().empty();
    auto add = [menu](const char* text, int command, bool enabled) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setData(command);
        a->setEnabled(enabled);
    };
    add("Upload\t(Ctrl+U)", QXPaneCmd::Upload, selected);
    add("Rename\t(F2)", QXPaneCmd::Rename, selected);
    add("Delete\t(Del)", QXPaneCmd::Delete, selected);
    add("Copy\t(Ctrl+C)", QXPaneCmd::Copy, selected);
    add("Paste\t(Ctrl+V)", QXPaneCmd::Paste, CanPaste());
    return menu;
}

void CLocalView::OnFileActivated(int row) {
    const ListItemData* d = Row(row) ? Row(row)->Data() : nullptr;
    if (!d)
        return;
    // The desktop's default application for the file, as a file manager opens it.
    IQXWebOpener* opener = QXGetWebOpener();
    if (!opener || !opener->Launch(QXString(L"xdg-open"), d->fullPath))
        Say(IQXPrompt::Error, QXFormat(L"\"%s\" could not be opened.", d->fullPath));
}

/*
 * Provides the shared part of a local or remote file pane: a path box, a tool bar, the path
 * caption and a list whose rows are CQXPaneRow items, each owning its ListItemData record. Rows
 * derive their size and time cells and their collation keys on first use and cache them, so
 * painting and sorting do not redo that work for each call. The pane sorts the rows itself through
 * m_sorter and restores the selection afterwards. Key presses on the list, tool-bar clicks and
 * context-menu picks all end in RunCommand, while messages go through Say and PostBox, which drop
 * them once the pane is gone. Renames run from the row delegate into CommitEdit and EditFinished,
 * and the sort order and hidden-entries choice are saved per session.
 */
#include "CFilePaneBase.h"

#include "QXINIFile.h"
#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXRawName.h"
#include "QXResMngr.h"
#include "QXWinUtilFunc.h"

#include <QDrag>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

// Draws the rows in the table's colours (the name cell with the file's icon) and
// hands the end of an in-place edit to the pane instead of writing the model.
class CQXPaneRowDelegate : public QStyledItemDelegate {
public:
    explicit CQXPaneRowDelegate(CFilePaneBase* pane) : QStyledItemDelegate(pane), m_pane(pane) {}

    // Paints each cell in full: first the selection colour or the list background, then the label
    // elided at the right. The name cell first draws the file's small icon and moves the text past
    // it by the icon size plus 4 pixels.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QXResMngr* res = QXResMngr::GetInstance();
        bool selected = option.state & QStyle::State_Selected;
        QColor back = res->GetQColor(selected ? QXCLR_LIST_SELECT : QXCLR_LIST_BACK);
        QColor text = res->GetQColor(QXCLR_LIST_TEXT);
        p->save();
        p->fillRect(option.rect, back);
        p->setPen(text);
        QRect r = option.rect.adjusted(2, 0, -2, 0);
        QString label = index.data(Qt::DisplayRole).toString();
        CQXPaneRow* row = m_pane->Row(index.row());
        if (index.column() == CFilePaneBase::ColName && row && row->Data()) {
            const ListItemData* d = row->Data();
            long icon = res->GetIconIndex(d->fullPath, d->ext, d->kind == ListItemData::File);
            QPixmap pm = res->GetSmallIcon(icon);
            int size = QXResMngr::kSmallIconSize;
            if (!pm.isNull())
                p->drawPixmap(r.left(), r.top() + (r.height() - size) / 2, size, size, pm);
            r.setLeft(r.left() + size + 4);
        }
        int align = Qt::AlignVCenter | Qt::TextSingleLine;
        // Sizes are right-aligned and extensions centred; every other column is left-aligned.
        align |= index.column() == CFilePaneBase::ColSize ? Qt::AlignRight : Qt::AlignLeft;
        if (index.column() == CFilePaneBase::ColExt)
            align = Qt::AlignCenter | Qt::TextSingleLine;
        if (!label.isEmpty())
            p->drawText(r, align, p->fontMetrics().elidedText(label, Qt::ElideRight, r.width()));
        p->restore();
    }

    // Rows are at least 20 pixels high, whatever the style suggests.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(std::max(s.height(), 20));
        return s;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        QStyledItemDelegate::setEditorData(editor, index);
    }

    // Never writes the model: the text goes to CommitEdit. An editor that is not a QLineEdit gives
    // an empty string, which CommitEdit reports as a cancel.
    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        m_pane->CommitEdit(index.row(), edit ? edit->text() : QString());
    }

    // Runs after setModelData when an edit is confirmed, and on its own when it is cancelled;
    // EditFinished tells the two apart by whether CommitEdit already cleared m_editRow.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        m_pane->EditFinished();
        QStyledItemDelegate::destroyEditor(editor, index);
    }

private:
    CFilePaneBase* m_pane;
};

// The row owns its record, so the old one is deleted, and the derived cells stay off until
// DeriveCells runs again. The name key survives because it comes from the name column's text; the
// extension key does not, because it comes from the record.
void CQXPaneRow::SetData(ListItemData* data) {
    delete m_data;
    m_data = data;
    m_derivedSize = false;
    m_timeText = nullptr;
    m_extKey.reset();
}

// Turns the derived size and time cells on only when there is a record, and empties the caches so
// that the next data() call formats them afresh. A null QString marks a cell not yet formatted, so
// a cell formatted to an empty but non-null string is kept.
void CQXPaneRow::DeriveCells(TimeText timeText) {
    m_derivedSize = m_data != nullptr;
    m_timeText = m_data ? timeText : nullptr;
    m_sizeCell = QString();
    m_timeCell = QString();
}

// Formats the size and time cells on the first request and returns the cached text after that; any
// other column or role falls through to the stored item data.
QVariant CQXPaneRow::data(int column, int role) const {
    bool text = role == Qt::DisplayRole || role == Qt::EditRole;
    if (column == CFilePaneBase::ColSize && m_derivedSize) {
        if (text) {
            if (m_sizeCell.isNull())
                m_sizeCell = QXToQString(CQXWinUtilFunc::FormatByteSize(m_data->size));
            return m_sizeCell;
        }
        if (role == Qt::TextAlignmentRole)
            return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (column == CFilePaneBase::ColModified && m_timeText && text) {
        if (m_timeCell.isNull())
            m_timeCell = m_timeText(m_data->mtime);
        return m_timeCell;
    }
    return QTreeWidgetItem::data(column, role);
}

// Writing display or edit text to a column makes that text win over the derived cell, and a new
// name drops the cached name collation key.
void CQXPaneRow::setData(int column, int role, const QVariant& value) {
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (column == CFilePaneBase::ColSize)
            m_derivedSize = false;
        else if (column == CFilePaneBase::ColModified)
            m_timeText = nullptr;
        else if (column == CFilePaneBase::ColName)
            m_nameKey.reset();
    }
    QTreeWidgetItem::setData(column, role, value);
}

// Collation keys are made on first use and kept by the row, so a sort makes one per row and not
// one per comparison.
const QCollatorSortKey& CQXPaneRow::NameKey(const QXPaneSorter& sorter) const {
    if (!m_nameKey)
        m_nameKey = sorter.SortKey(text(CFilePaneBase::ColName));
    return *m_nameKey;
}

const QCollatorSortKey& CQXPaneRow::ExtKey(const QXPaneSorter& sorter) const {
    if (!m_extKey)
        m_extKey = sorter.SortKey(m_data ? QXToQString(m_data->ext) : QString());
    return *m_extKey;
}

// The local pane starts with hidden entries shown and the remote one without them; SetSessionInfo
// may change that from the saved setting.
CFilePaneBase::CFilePaneBase(int kind, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_showHidden(kind == PaneKindLocal) {
    m_pathBox = new QLineEdit(this);
    m_pathBox->setObjectName(QStringLiteral("PathBox"));
    connect(m_pathBox, &QLineEdit::returnPressed, this, [this]() { OnTypedPath(); });

    // The tool bar is made before SyncHiddenButton, which needs its hidden button.
    m_toolBar = new CQXToolBar(kind, &m_commandFilter, this);
    m_toolBar->AddDefaultItems();
    SyncHiddenButton();
    m_caption = new CDirCaption(kind, this);
    m_caption->SetDelegate(this);

    m_list = new CQXPaneList(this, this);
    m_list->setObjectName(QStringLiteral("FileList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // No edit trigger opens an editor: renames start only through StartEdit.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The pane sorts the rows itself (folders first in both directions).
    m_list->setSortingEnabled(false);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSortIndicator(ColName, Qt::AscendingOrder);
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnHeaderClicked(column); });
    m_list->setAllColumnsShowFocus(true);
    m_list->setItemDelegate(new CQXPaneRowDelegate(this));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Ext"), QStringLiteral("Size"),
                             QStringLiteral("Modified")});
    m_list->headerItem()->setTextAlignment(ColName, Qt::AlignCenter);
    m_list->headerItem()->setTextAlignment(ColExt, Qt::AlignCenter);
    m_list->headerItem()->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(ColModified, Qt::AlignLeft | Qt::AlignVCenter);
    // The name takes what the other columns leave, so a narrow pane still shows
    // sizes and times, and long names end in "…".
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    m_list->header()->setMinimumSectionSize(40);
    m_list->setColumnWidth(ColName, 180);
    m_list->setColumnWidth(ColExt, 60);
    // Wide enough for "1000.00 KB" in this font; the widths are a minimum.
    m_list->setColumnWidth(
        ColSize,
        std::max(60, m_list->fontMetrics().horizontalAdvance(QStringLiteral("1000.00 KB")) + 12));
    // Wide enough for the whole "2024-03-05 14:07:09".
    m_list->setColumnWidth(
        ColModified,
        m_list->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16);
    QPalette pal = m_list->palette();
    if (QXResMngr* res = QXResMngr::GetInstance()) {
        pal.setColor(QPalette::Base, res->GetQColor(QXCLR_LIST_BACK));
        pal.setColor(QPalette::Text, res->GetQColor(QXCLR_LIST_TEXT));
    }
    m_list->setPalette(pal);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { ActivateRow(m_list->indexOfTopLevelItem(item)); });
    connect(m_list, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowContextMenu(pos); });
    m_list->installEventFilter(this);
    m_pathBox->installEventFilter(this);
    LayoutChildren();
}

CFilePaneBase::~CFilePaneBase() {
    m_list->removeEventFilter(this);
    m_pathBox->removeEventFilter(this);
    ClearRows();
}

// Every top-level item is taken to be a CQXPaneRow, so items of another type must not be added to
// the list; an index out of range gives null.
CQXPaneRow* CFilePaneBase::Row(int index) const {
    return static_cast<CQXPaneRow*>(m_list->topLevelItem(index));
}

int CFilePaneBase::RowCount() const {
    return m_list->topLevelItemCount();
}

// The box opens only while the pane still exists and the caller's optional test still holds, both
// checked when the host gets to it; without a host it goes to IQXPaneHost::OpenNow.
void CFilePaneBase::PostBox(IQXPaneHost::BoxOpener open, std::function<bool()> wanted) {
    QPointer<CFilePaneBase> self(this);
    auto stillWanted = [self, wanted]() { return self && (!wanted || wanted()); };
    if (m_host)
        m_host->QueueBox(std::move(open), std::move(stillWanted));
    else
        IQXPaneHost::OpenNow(open, stillWanted);
}

// Without a prompt, a yes/no question gets false and every other kind gets true; the callback is
// skipped once the pane is gone.
void CFilePaneBase::Say(IQXPrompt::Kind kind, const QXString& text,
                        std::function<void(bool)> answered) {
    QPointer<CFilePaneBase> self(this);
    PostBox([self, kind, text, answered](IQXPaneHost::BoxDone done) {
        IQXPrompt* prompt = QXGetPrompt();
        if (!prompt) {
            done();
            if (self && answered)
                answered(kind != IQXPrompt::YesNo); // nobody to ask: the safe answer
            return;
        }
        prompt->Open(kind, text, L"QXSFTP", [self, answered, done](bool yes) {
            done(); // closed first: the answer may raise the next box
            if (self && answered)
                answered(yes);
        });
    });
}

// The pane or the drag may be destroyed during exec's event loop, so both guards are checked
// before DragEnded reads the drag's target.
void CFilePaneBase::StartDrag() {
    QMimeData* mime = DragData();
    if (!mime)
        return;
    QPointer<CFilePaneBase> self(this);
    // Qt deletes it once the drag is over; the list takes it along when the window
    // closes during the drag's own event loop.
    QPointer<QDrag> drag = new QDrag(m_list);
    drag->setMimeData(mime);
    // Runs the drag's own event loop until the drop (or Escape).
    Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (self && drag)
        DragEnded(action, drag->target());
}

// A drop onto a folder row goes into that folder. A drop onto a file, onto a new-folder row
// without a record, or onto empty space (row -1) goes into the current folder.
QXString CFilePaneBase::DropFolder(int row) const {
    const CQXPaneRow* item = row >= 0 ? Row(row) : nullptr;
    if (item && item->Data() && item->Data()->kind == ListItemData::Folder)
        return item->Data()->fullPath;
    return m_currentPath;
}

// Examples: (1, 0) gives "1 file", (0, 0) gives "0 files", (0, 2) gives "2 folders" and (3, 1)
// gives "3 files and 1 folder".
QXString CFilePaneBase::CountText(int files, int folders) {
    auto part = [](int n, const wchar_t* one, const wchar_t* many) {
        return QXFormat(L"%d %s", n, n == 1 ? one : many);
    };
    if (folders == 0)
        return part(files, L"file", L"files");
    if (files == 0)
        return part(folders, L"folder", L"folders");
    return part(files, L"file", L"files") + L" and " + part(folders, L"folder", L"folders");
}

// Gives nothing for fewer than two items; otherwise one line per item, each starting with a line
// feed, with folders ending in "/". Example: five items with most 3 give three lines and then "and
// 2 more".
QXString CFilePaneBase::NameLines(const std::vector<ListItemData>& items, size_t most) {
    if (items.size() < 2)
        return QXString(L"");
    QXString lines;
    for (size_t i = 0; i < items.size() && i < most; ++i)
        lines +=
            QXFormat(L"\n%s%s", items[i].name, items[i].kind == ListItemData::Folder ? L"/" : L"");
    if (items.size() > most)
        lines += QXFormat(L"\nand %d more", static_cast<int>(items.size() - most));
    return lines;
}

void CFilePaneBase::Count(const std::vector<ListItemData>& items, int& files, int& folders) {
    files = folders = 0;
    for (const ListItemData& d : items)
        (d.kind == ListItemData::Folder ? folders : files)++;
}

// Sent to the frame only when there is a host; an empty json goes as a null argument.
void CFilePaneBase::Send(const QXString& command, const QXString& subCommand,
                         const QXString& json) {
    if (m_host)
        m_host->RouteCommand(IQXPaneHost::TargetFrame, command, subCommand,
                             json.IsEmpty() ? nullptr : json.ToUTF8());
}

QXString CFilePaneBase::NewFolderName() const {
    // A name no row has, whatever its kind: making a folder over an existing name
    // would fail, or worse, take over that folder and its contents.
    QSet<QString> taken;
    for (int i = 0; i < RowCount(); ++i)
        taken.insert(Row(i)->text(ColName));
    // Example: with rows "New Folder" and "New Folder1", the loop tries "New Folder1" and stops at
    // "New Folder2"; the comparison is exact, so names that differ only in case count as
    // different.
    QXString candidate(L"New Folder");
    for (int n = 1; taken.contains(QXToQString(candidate)); ++n)
        candidate = QXFormat(L"New Folder%d", n);
    return candidate;
}

// Adds a row without a record at once, so it sorts as a folder, cannot be activated and is left
// out of selection requests, then asks for the folder. The static counter gives each such row its
// own mark in Qt::UserRole + 1.
void CFilePaneBase::NewFolder() {
    QXString candidate = NewFolderName();
    auto* row = new CQXPaneRow();
    row->setText(ColName, QXToQString(candidate));
    // The answer may come after the rows were rebuilt: the row is found again by its mark.
    static quint64 s_mark = 0;
    quint64 mark = ++s_mark;
    row->setData(ColName, Qt::UserRole + 1, mark);
    m_list->addTopLevelItem(row);
    QXString path = NewFolderPath(candidate);
    QPointer<CFilePaneBase> self(this);
    MakeFolderAsync(path, [self, mark, path, candidate](bool made) {
        if (!self)
            return;
        CQXPaneRow* target = nullptr;
        for (int i = 0; i < self->RowCount() && !target; ++i)
            if (self->Row(i)->data(ColName, Qt::UserRole + 1).toULongLong() == mark)
                target = self->Row(i);
        if (!made) {
            // The name may have been taken meanwhile (hidden, or made by someone else).
            delete target;
            return;
        }
        // If the row is gone or a rename is already under way, the row keeps no record; otherwise
        // it gets its record and goes straight into a rename.
        if (!target || self->m_editing)
            return;
        target->SetData(new ListItemData{ListItemData::Folder, path, candidate, QXString(L"")});
        self->m_list->clearSelection();
        target->setSelected(true);
        self->StartEdit(self->m_list->indexOfTopLevelItem(target));
    });
}

// Runs MakeFolder synchronously, so `done` is called before this returns, after any failure
// message has been queued.
void CFilePaneBase::MakeFolderAsync(const QXString& path, std::function<void(bool)> done) {
    bool made = MakeFolder(path);
    if (!made)
        ReportFolderNotMade(path);
    if (done)
        done(made);
}

// Only the part after the last "/" is shown; a path without "/" is shown whole.
void CFilePaneBase::ReportFolderNotMade(const QXString& path) {
    const std::wstring& p = path.Std();
    size_t slash = p.rfind(L'/');
    QXString name(slash == std::wstring::npos ? p : p.substr(slash + 1));
    Say(IQXPrompt::Error, QXFormat(L"The folder \"%s\" could not be made.", name));
}

// Copies the records of the selected rows, skipping rows without a record.
std::vector<ListItemData> CFilePaneBase::SelectedData() const {
    std::vector<ListItemData> chosen;
    for (int i : SelectedRows()) {
        if (const ListItemData* d = Row(i)->Data()) {
            QXLogDebug(L"Select [%d][%s]", i, d->fullPath);
            chosen.push_back(*d);
        }
    }
    return chosen;
}

// The indices come out in ascending row order.
std::vector<int> CFilePaneBase::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < RowCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            rows.push_back(i);
    return rows;
}

// Refuses "/" and the platform separator on both kinds, "." and "..", and the name of any other
// listed row. The row being renamed is left out of the comparison, so confirming an unchanged name
// passes.
bool CFilePaneBase::AcceptNewName(const QXString& name, int row) {
    // Remote names are always "/"-separated; local ones also refuse the native one.
    bool separator = name.Find(L'/') >= 0 || name.Find(qxplat::kPathSep) >= 0;
    if (!separator && name != L"." && name != L"..") {
        // A rename onto a listed entry could replace it (servers may overwrite).
        for (int i = 0; i < RowCount(); ++i) {
            if (i != row && Row(i)->text(ColName) == QXToQString(name)) {
                Say(IQXPrompt::Warning, QXFormat(L"\"%s\" already exists.", name));
                return false;
            }
        }
        return true;
    }
    Say(IQXPrompt::Warning,
        QXFormat(L"\"%s\" can not be used as a name: it must not contain \"%s\" and "
                 L"must not be \".\" or \"..\".",
                 name,
                 QXString(std::wstring(1, m_kind == PaneKindLocal ? qxplat::kPathSep : L'/'))));
    return false;
}

// Scans from the end down to index 1 for the separator. Examples with "/": "/home/user" gives
// "/home", "/home/" gives "/home", and "/home" gives "/"; "/" and a name without a separator come
// back unchanged. With a backslash, C:\Users gives "C:".
QXString CFilePaneBase::ParentPath(const QXString& path, wchar_t separator) {
    for (long long i = static_cast<long long>(path.GetLength()) - 1; i >= 1; --i)
        if (path[static_cast<size_t>(i)] == separator)
            return path.Left(i);
    // Below the root of a path that starts with the separator: the root itself.
    if (path.GetLength() > 1 && path[0] == separator)
        return path.Left(1);
    return path;
}

// Resets the hidden-entries choice to the kind's default, then reads the saved sort and hidden
// choice from the session's section under LOCAL or REMOTE keys; a saved hidden value other than
// "1" or "0" keeps the default.
void CFilePaneBase::SetSessionInfo(SessionInfo* info) {
    m_info = info;
    m_showHidden = m_kind == PaneKindLocal; // the local pane always listed them, the remote one not
    if (!m_info || m_info->m_strSessionKey.IsEmpty())
        return;
    CEnvMng* env = CEnvMng::GetInstance();
    QXString section = m_info->m_strSessionKey;
    m_sorter.FromText(env->GetValue(CEnvMng::SESSION_INI, section, ViewKey(L"SORT")));
    QXString hidden = env->GetValue(CEnvMng::SESSION_INI, section, ViewKey(L"HIDDEN"));
    if (hidden == L"1" || hidden == L"0")
        m_showHidden = hidden == L"1";
    SyncHiddenButton();
    ApplySort();
}

// Tool-bar clicks join key presses and context-menu picks in RunCommand.
void CQXPaneCommandFilter::OnToolBarCommand(int action) {
    m_pane->RunCommand(action);
}

// Only the hidden toggle is handled here; every other command goes to OnToolBarCommand.
void CFilePaneBase::RunCommand(int action) {
    if (action == QXPaneCmd::ToggleHidden)
        SetShowHidden(!m_showHidden);
    else
        OnToolBarCommand(action);
}

void CFilePaneBase::SyncHiddenButton() {
    if (QPushButton* b = m_toolBar->GetButton(CQXToolBar::kHiddenID))
        b->setChecked(m_showHidden);
}

// Rows without a record, such as an unconfirmed new folder, do nothing; folders go to
// OnRowActivated and everything else to OnFileActivated.
void CFilePaneBase::ActivateRow(int row) {
    CQXPaneRow* item = Row(row);
    if (!item || !item->Data())
        return;
    if (item->Data()->kind == ListItemData::Folder)
        OnRowActivated(row);
    else
        OnFileActivated(row);
}

// Looks only at panes that are direct children of the same parent and focuses the first visible
// one besides this pane; false lets Tab go on to its usual handling.
bool CFilePaneBase::FocusOtherPane() {
    if (!parentWidget())
        return false;
    const auto panes =
        parentWidget()->findChildren<CFilePaneBase*>(QString(), Qt::FindDirectChildrenOnly);
    for (CFilePaneBase* other : panes) {
        if (other != this && other->isVisible()) {
            other->GetList()->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

// Example: the local pane's sort setting is stored as "LOCALSORT", and the remote pane's hidden
// setting as "REMOTEHIDDEN".
QXString CFilePaneBase::ViewKey(const wchar_t* what) const {
    return QXFormat(L"%s%s", m_kind == PaneKindLocal ? L"LOCAL" : L"REMOTE", what);
}

// Without a session key nothing is saved, so the choice lasts only until the next SetSessionInfo.
void CFilePaneBase::SaveViewSetting(const wchar_t* what, const QXString& value) {
    if (!m_info || m_info->m_strSessionKey.IsEmpty())
        return;
    CEnvMng::GetInstance()->SetValue(CEnvMng::SESSION_INI, m_info->m_strSessionKey, ViewKey(what),
                                     value);
}

void CFilePaneBase::OnHeaderClicked(int column) {
    m_sorter.Click(column);
    ApplySort();
    SaveViewSetting(L"SORT", m_sorter.ToText());
}

void CFilePaneBase::SetShowHidden(bool show) {
    SyncHiddenButton(); // a click toggles the button before it asks
    // When nothing changes, it returns after putting the button back, without saving or relisting;
    // otherwise Relist rebuilds the rows with the new choice.
    if (show == m_showHidden)
        return;
    m_showHidden = show;
    SyncHiddenButton();
    SaveViewSetting(L"HIDDEN", QXString(show ? L"1" : L"0"));
    Relist();
}

// Empty names, "." and ".." are never shown; names starting with "." are shown only while hidden
// entries are shown.
bool CFilePaneBase::ShowsEntry(const QXString& name) const {
    if (name.IsEmpty() || name == L"." || name == L"..")
        return false;
    return m_showHidden || name[0] != L'.';
}

// Takes every row out, sorts the rows and adds them back, then restores the current row without
// touching the selection and reselects the rows that were selected. Example: selected rows that
// end up at positions 2, 3, 4 and 7 give the ranges 2 to 4 and 7 to 7. The loop runs one past the
// last row so that a run reaching the end is closed too.
void CFilePaneBase::ApplySort() {
    m_list->header()->setSortIndicator(
        m_sorter.Column(), m_sorter.Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    QTreeWidgetItem* current = m_list->currentItem();
    QList<QTreeWidgetItem*> rows = m_list->invisibleRootItem()->takeChildren();
    SortRows(rows);
    m_list->addTopLevelItems(rows);
    if (current)
        m_list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    // One selection of the runs of selected rows: row by row, thousands of selected
    // rows take the selection model minutes.
    QSet<QTreeWidgetItem*> chosen(selected.begin(), selected.end());
    QItemSelection runs;
    QAbstractItemModel* model = m_list->model();
    int start = -1;
    for (int i = 0; i <= rows.size(); ++i) {
        bool in = i < rows.size() && chosen.contains(rows[i]);
        if (in && start < 0)
            start = i;
        if (!in && start >= 0) {
            runs.select(model->index(start, 0), model->index(i - 1, model->columnCount() - 1));
            start = -1;
        }
    }
    m_list->selectionModel()->select(runs, QItemSelectionModel::Select);
}

// Builds one key per row in the same order and lets m_sorter return the order as indices;
// extension keys are made only when sorting by extension.
void CFilePaneBase::SortRows(QList<QTreeWidgetItem*>& rows) const {
    bool byExt = m_sorter.Column() == QXPaneSorter::ByExt;
    std::vector<QXPaneSorter::Key> keys;
    keys.reserve(static_cast<size_t>(rows.size()));
    for (QTreeWidgetItem* item : rows) {
        auto* row = static_cast<CQXPaneRow*>(item);
        QXPaneSorter::Key key;
        const ListItemData* d = row->Data();
        key.folder = !d || d->kind == ListItemData::Folder; // a new folder not yet confirmed
        key.name = item->text(ColName);
        key.size = d ? d->size : 0;
        key.mtime = d ? d->mtime : 0;
        // Collation keys, kept by the rows: one per name, not one per comparison.
        key.nameKey = &row->NameKey(m_sorter);
        if (byExt) {
            key.ext = d ? QXToQString(d->ext) : QString();
            key.extKey = &row->ExtKey(m_sorter);
        }
        keys.push_back(std::move(key));
    }
    QList<QTreeWidgetItem*> sorted;
    sorted.reserve(rows.size());
    for (size_t i : m_sorter.Order(keys))
        sorted.push_back(rows[static_cast<qsizetype>(i)]);
    rows.swap(sorted);
}

// Takes ownership of the given rows: the old ones are freed, and the new ones are sorted before
// they are shown.
void CFilePaneBase::SetRows(QList<QTreeWidgetItem*> rows) {
    ClearRows();
    SortRows(rows);
    m_list->addTopLevelItems(rows);
}

void CFilePaneBase::ClearRows() {
    m_list->clear(); // each row frees its record
}

// Builds {"list":[...],"frontqueue":true}, with one entry per selected row that has a record,
// holding "isfile" as 1 or 0 and the path and name members.
QXString CFilePaneBase::BuildSelectionRequest() const {
    rapidjson::Document doc;
    doc.SetObject();
    auto& alloc = doc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (int i : SelectedRows()) {
        const ListItemData* d = Row(i)->Data();
        if (!d)
            continue; // a new folder row the server has not confirmed
        QXLogDebug(L"Select [%d][%s]", i, d->fullPath);
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("isfile", d->kind == ListItemData::File ? 1 : 0, alloc);
        // Exact bytes: a name that is not UTF-8 travels in "rawpath"/"rawname".
        QXAddNameMembers(entry, QXRawEncode(d->fullPath), "path", "rawpath", alloc);
        QXAddNameMembers(entry, QXRawEncode(d->name), "name", "rawname", alloc);
        list.PushBack(entry, alloc);
    }
    rapidjson::Pointer("/list").Set(doc, list);
    rapidjson::Pointer("/frontqueue").Set(doc, true);
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    return QXString::FromUTF8(buf.GetString());
}

// Pane shortcuts, checked after CommonKeyToCommand. Only Ctrl and Shift are looked at, so
// Shift+Delete still gives Delete and Ctrl+Alt+V still gives Paste; any unmatched key gives None.
int CFilePaneBase::KeyToCommand(int key, Qt::KeyboardModifiers modifiers) const {
    bool ctrl = modifiers & Qt::ControlModifier;
    bool shift = modifiers & Qt::ShiftModifier;
    if (ctrl && shift) {
        if (key == Qt::Key_V)
            return QXPaneCmd::UploadPaste;
        if (key == Qt::Key_C)
            return QXPaneCmd::DownloadCopy;
        return QXPaneCmd::None;
    }
    if (ctrl) {
        if (key == Qt::Key_V)
            return QXPaneCmd::Paste;
        if (key == Qt::Key_C)
            return QXPaneCmd::Copy;
        if (key == Qt::Key_D)
            return QXPaneCmd::Download;
        return QXPaneCmd::None;
    }
    if (key == Qt::Key_F2)
        return QXPaneCmd::Rename;
    if (key == Qt::Key_Delete)
        return QXPaneCmd::Delete;
    return QXPaneCmd::None;
}

// Shortcuts shared by both kinds; apart from the keypad flag the modifiers must match exactly, so
// Shift+F5 gives None.
int CFilePaneBase::CommonKeyToCommand(int key, Qt::KeyboardModifiers modifiers) {
    // The keypad's flag says nothing about which key it was.
    modifiers &= ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (key) {
        case Qt::Key_F5:
            return QXPaneCmd::Refresh;
        case Qt::Key_F7:
            return QXPaneCmd::NewFolder;
        case Qt::Key_Backspace:
            return QXPaneCmd::UpPath;
        default:
            return QXPaneCmd::None;
        }
    }
    if (modifiers == Qt::AltModifier && key == Qt::Key_Up)
        return QXPaneCmd::UpPath;
    if (modifiers == Qt::ControlModifier && key == Qt::Key_H)
        return QXPaneCmd::ToggleHidden;
    return QXPaneCmd::None;
}

// Only key presses on the list are turned into commands, and none while a rename is open. Enter
// and the commands are consumed even when auto-repeated but run only on the first press, so
// holding a key does not repeat them. Tab is consumed only when another pane took the focus.
bool CFilePaneBase::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && !m_editing) {
        auto* k = static_cast<QKeyEvent*>(e);
        // The path box keeps its own editing keys (Del, Ctrl+C, Ctrl+V, Backspace).
        if (watched == m_list) {
            Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
            if (mods == Qt::NoModifier &&
                (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
                if (!k->isAutoRepeat() && m_list->currentItem())
                    ActivateRow(m_list->indexOfTopLevelItem(m_list->currentItem()));
                return true;
            }
            if (mods == Qt::NoModifier && k->key() == Qt::Key_Tab && FocusOtherPane())
                return true;
            int command = CommonKeyToCommand(k->key(), k->modifiers());
            if (!command)
                command = KeyToCommand(k->key(), k->modifiers());
            if (command) {
                if (!k->isAutoRepeat())
                    RunCommand(command);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}

// Returns true, after queuing a notice, when nothing is selected, so that callers can stop there.
bool CFilePaneBase::NoSelection() {
    if (!SelectedRows().empty())
        return false;
    Say(IQXPrompt::Info, L"No file selected.");
    return true;
}

// The editable flag is set only around editItem, because no edit trigger is enabled, and the open
// editor stays after the flag is removed. m_editing blocks the shortcuts in eventFilter until
// EditFinished.
void CFilePaneBase::StartEdit(int row) {
    CQXPaneRow* item = Row(row);
    if (!item)
        return;
    QXLogDebug(L"Begin ListCtrl Edit %d", row);
    m_editing = true;
    m_editRow = row;
    m_list->setFocus(Qt::OtherFocusReason);
    m_list->setCurrentItem(item);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_list->editItem(item, ColName);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
}

// An edit for any row other than the one StartEdit opened is ignored. Clearing m_editRow stops
// EditFinished from also reporting a cancel, and empty text is reported as a cancel.
void CFilePaneBase::CommitEdit(int row, const QString& text) {
    if (!m_editing || row != m_editRow)
        return;
    m_editRow = -1; // handled: the editor's end is no cancel
    OnEndLabelEdit(row, text, text.isEmpty());
}

void CFilePaneBase::EditFinished() {
    // Escape ends the edit without setModelData: that is the cancel.
    if (m_editing && m_editRow >= 0)
        OnEndLabelEdit(m_editRow, QString(), true);
    m_editing = false;
    m_editRow = -1;
}

void CFilePaneBase::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayoutChildren();
}

// Stacks the path box, tool bar, caption and list from the top with 2-pixel gaps; the list takes
// the rest, never less than 0 pixels.
void CFilePaneBase::LayoutChildren() {
    int w = width();
    int y = 0;
    int boxHeight = m_pathBox->sizeHint().height();
    m_pathBox->setGeometry(0, y, w, boxHeight);
    y += boxHeight + 2;
    m_toolBar->setGeometry(0, y, w, CQXToolBar::kHeight);
    y += CQXToolBar::kHeight + 2;
    m_caption->setGeometry(0, y, w, CDirCaption::kHeight);
    y += CDirCaption::kHeight + 2;
    m_list->setGeometry(0, y, w, std::max(0, height() - y));
}

// The menu comes from BuildContextMenu and runs its own event loop; each action's data holds its
// command, and 0 (no action chosen, or no data) runs nothing.
void CFilePaneBase::ShowContextMenu(const QPoint& pos) {
    QMenu* menu = BuildContextMenu();
    QAction* chosen = menu->exec(m_list->viewport()->mapToGlobal(pos));
    int command = chosen ? chosen->data().toInt() : 0;
    delete menu;
    if (command)
        RunCommand(command);
}

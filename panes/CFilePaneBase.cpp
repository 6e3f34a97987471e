#include "CFilePaneBase.h"

#include "QXLogMng.h"
#include "QXPrompt.h"
#include "QXQtText.h"
#include "QXResMngr.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// Draws the rows in the table's colours (the name cell with the file's icon) and
// hands the end of an in-place edit to the pane instead of writing the model.
class CQXPaneRowDelegate : public QStyledItemDelegate {
public:
    explicit CQXPaneRowDelegate(CFilePaneBase* pane) : QStyledItemDelegate(pane), m_pane(pane) {}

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
        if (index.column() == 0 && row && row->Data()) {
            const ListItemData* d = row->Data();
            long icon = res->GetIconIndex(d->fullPath, d->ext, d->kind == 1);
            QPixmap pm = res->GetSmallIcon(icon);
            int size = QXResMngr::kSmallIconSize;
            if (!pm.isNull())
                p->drawPixmap(r.left(), r.top() + (r.height() - size) / 2, size, size, pm);
            r.setLeft(r.left() + size + 4);
        }
        int align = Qt::AlignVCenter | Qt::TextSingleLine;
        align |= index.column() == CFilePaneBase::ColSize ? Qt::AlignRight : Qt::AlignLeft;
        if (index.column() == CFilePaneBase::ColExt)
            align = Qt::AlignCenter | Qt::TextSingleLine;
        if (!label.isEmpty())
            p->drawText(r, align, p->fontMetrics().elidedText(label, Qt::ElideRight, r.width()));
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(std::max(s.height(), 20));
        return s;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        m_pane->CommitEdit(index.row(), edit ? edit->text() : QString());
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        m_pane->EditFinished();
        QStyledItemDelegate::destroyEditor(editor, index);
    }

private:
    CFilePaneBase* m_pane;
};

CFilePaneBase::CFilePaneBase(int kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    m_pathBox = new QLineEdit(this);
    m_pathBox->setObjectName(QStringLiteral("PathBox"));
    connect(m_pathBox, &QLineEdit::returnPressed, this, [this]() { OnTypedPath(); });

    m_toolBar = new CQXToolBar(kind, this, this);
    m_toolBar->AddDefaultItems();
    m_caption = new CDirCaption(kind, this);
    m_caption->SetDelegate(this);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("FileList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setItemDelegate(new CQXPaneRowDelegate(this));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Ext"), QStringLiteral("Size"),
                             QStringLiteral("Modified")});
    m_list->headerItem()->setTextAlignment(ColName, Qt::AlignCenter);
    m_list->headerItem()->setTextAlignment(ColExt, Qt::AlignCenter);
    m_list->headerItem()->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(ColModified, Qt::AlignLeft | Qt::AlignVCenter);
    m_list->setColumnWidth(ColName, 180);
    m_list->setColumnWidth(ColExt, 60);
    // Wide enough for "1000.00 KB" in this font; the widths are a minimum.
    m_list->setColumnWidth(
        ColSize,
        std::max(60, m_list->fontMetrics().horizontalAdvance(QStringLiteral("1000.00 KB")) + 12));
    m_list->setColumnWidth(ColModified, 120);
    QPalette pal = m_list->palette();
    if (QXResMngr* res = QXResMngr::GetInstance()) {
        pal.setColor(QPalette::Base, res->GetQColor(QXCLR_LIST_BACK));
        pal.setColor(QPalette::Text, res->GetQColor(QXCLR_LIST_TEXT));
    }
    m_list->setPalette(pal);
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

CQXPaneRow* CFilePaneBase::Row(int index) const {
    return static_cast<CQXPaneRow*>(m_list->topLevelItem(index));
}

int CFilePaneBase::RowCount() const {
    return m_list->topLevelItemCount();
}

void CFilePaneBase::Send(const QXString& command, const QXString& subCommand,
                         const QXString& json) {
    if (m_host)
        m_host->RouteCommand(IQXPaneHost::TargetFrame, command, subCommand,
                             json.IsEmpty() ? nullptr : json.ToUTF8());
}

void CFilePaneBase::NewFolder() {
    QXString candidate(L"New Folder");
    int n = 0;
    for (int i = 0; i < RowCount(); ++i) {
        const ListItemData* d = Row(i)->Data();
        if (d && d->kind == 0 && d->name == candidate) {
            ++n;
            candidate = QXFormat(L"New Folder%d", n);
        }
    }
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
        if (!self || !made)
            return; // the row stays without data until the next listing
        CQXPaneRow* target = nullptr;
        for (int i = 0; i < self->RowCount() && !target; ++i)
            if (self->Row(i)->data(ColName, Qt::UserRole + 1).toULongLong() == mark)
                target = self->Row(i);
        if (!target || self->m_editing)
            return;
        target->SetData(new ListItemData{0, path, candidate, QXString(L"")});
        self->m_list->clearSelection();
        target->setSelected(true);
        self->StartEdit(self->m_list->indexOfTopLevelItem(target));
    });
}

void CFilePaneBase::MakeFolderAsync(const QXString& path, std::function<void(bool)> done) {
    bool made = MakeFolder(path);
    if (done)
        done(made);
}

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

std::vector<int> CFilePaneBase::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < RowCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            rows.push_back(i);
    return rows;
}

void CFilePaneBase::ClearRows() {
    m_list->clear(); // each row frees its record
}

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
        entry.AddMember("isfile", d->kind == 1 ? 1 : 0, alloc);
        entry.AddMember("path", rapidjson::Value(d->fullPath.ToUTF8(), alloc), alloc);
        entry.AddMember("name", rapidjson::Value(d->name.ToUTF8(), alloc), alloc);
        list.PushBack(entry, alloc);
    }
    rapidjson::Pointer("/list").Set(doc, list);
    rapidjson::Pointer("/frontqueue").Set(doc, true);
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    return QXString::FromUTF8(buf.GetString());
}

int CFilePaneBase::KeyToCommand(int key, Qt::KeyboardModifiers modifiers) const {
    bool ctrl = modifiers & Qt::ControlModifier;
    bool shift = modifiers & Qt::ShiftModifier;
    if (ctrl && shift) {
        if (key == Qt::Key_V)
            return 12;
        if (key == Qt::Key_C)
            return 11;
        return 0;
    }
    if (ctrl) {
        if (key == Qt::Key_V)
            return 10;
        if (key == Qt::Key_C)
            return 8;
        if (key == Qt::Key_D)
            return 2;
        return 0;
    }
    if (key == Qt::Key_F2)
        return 4;
    if (key == Qt::Key_Delete)
        return 5;
    return 0;
}

bool CFilePaneBase::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && !m_editing) {
        auto* k = static_cast<QKeyEvent*>(e);
        // The path box keeps its own editing keys (Del, Ctrl+C, Ctrl+V).
        if (watched == m_list) {
            int command = KeyToCommand(k->key(), k->modifiers());
            if (command) {
                if (!k->isAutoRepeat())
                    OnToolBarCommand(command);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}

bool CFilePaneBase::NoSelection() const {
    if (!SelectedRows().empty())
        return false;
    if (IQXPrompt* prompt = QXGetPrompt())
        prompt->ShowInfo(L"No file selected.", L"QXSFTP");
    return true;
}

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

void CFilePaneBase::ShowContextMenu(const QPoint& pos) {
    QMenu* menu = BuildContextMenu();
    QAction* chosen = menu->exec(m_list->viewport()->mapToGlobal(pos));
    int command = chosen ? chosen->data().toInt() : 0;
    delete menu;
    if (command)
        OnToolBarCommand(command);
}

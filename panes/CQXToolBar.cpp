#include "CQXToolBar.h"

#include "QXLogMng.h"
#include "QXMemDC.h"
#include "QXQtText.h"
#include "QXResMngr.h"

#include <QPainter>
#include <QPushButton>

namespace {

struct DefaultItem {
    const wchar_t* label;
    const wchar_t* tooltip;
    unsigned int id;
    int action;
    const wchar_t* image;
    int kind; // -1 both, 0 local only, 1 remote only
};

const DefaultItem kDefaultItems[] = {
    {L"Upload", L"Upload Local File To SFTP Session", 2040, 1, L"ToolUpload.png", 0},
    {L"Download", L"DownLoad Remote File To Local Directory", 2040, 2, L"ToolDownload.png", 1},
    {L"New Folder", L"Make New Folder", 2041, 3, L"ToolNewFolder.png", -1},
    {L"Edit Name", L"Edit Folder/File Name", 2042, 4, L"ToolEditFile.png", -1},
    {L"Delete", L"Delete File/Folder", 2043, 5, L"ToolDelete.png", -1},
    {L"Up Path", L"Travers Up Path", 2044, 6, L"ToolUpPath.png", -1},
    {L"Refresh", L"Refresh Current Path", 2045, 7, L"ToolRefresh.png", -1},
    {L"Copy", L"Copy Select File/Folder", 2046, 8, L"ToolCopy.png", -1},
    {L"Hidden Files", L"Show Hidden Files (Ctrl+H)", 2047, CQXToolBar::kActionHidden,
     L"ToolHidden.png", -1},
};

} // namespace

CQXToolBar::CQXToolBar(int kind, IToolBarDelegate* delegate, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_delegate(delegate) {
    setObjectName(QStringLiteral("CQXToolBar"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CQXToolBar::~CQXToolBar() {
    for (_tag_ToolBarItem* item : m_items) {
        delete item->button;
        delete item;
    }
    m_items.RemoveAll();
    m_byID.RemoveAll();
}

void CQXToolBar::AddDefaultItems() {
    bool local = m_kind == 0;
    for (const DefaultItem& d : kDefaultItems) {
        if (d.kind == 0 && !local)
            continue;
        if (d.kind == 1 && local)
            continue;
        AddItem(d.label, d.tooltip, d.id, d.action, d.image); // a missing image leaves it out
    }
    LayoutItems();
}

bool CQXToolBar::AddItem(const QXString& label, const QXString& tooltip, unsigned int commandID,
                         int action, const QXString& image) {
    QXResMngr* res = QXResMngr::GetInstance();
    const QPixmap* pixmap = res ? res->GetImage(image) : nullptr;
    if (!pixmap)
        return false;
    auto* item = new _tag_ToolBarItem;
    item->commandID = commandID;
    item->action = action;
    item->label = label;
    item->tooltip = tooltip;
    item->image = image;
    auto* button = new QPushButton(this);
    button->setObjectName(QXToQString(label));
    button->setAccessibleName(QXToQString(label));
    button->setToolTip(QXToQString(tooltip));
    button->setIcon(QIcon(*pixmap));
    button->setIconSize(QSize(16, 16));
    button->setFlat(true);
    // Reachable with Tab and pressed with Space, like any other button.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCheckable(action == kActionHidden);
    button->setProperty("commandID", commandID);
    connect(button, &QPushButton::clicked, this, [this, commandID]() { OnCommand(commandID); });
    button->show();
    item->button = button;
    m_items.Add(item);
    m_byID.SetAt(commandID, item); // a repeated ID takes over the map entry

    return true;
}

void CQXToolBar::LayoutItems() {
    int x = 2;
    for (_tag_ToolBarItem* item : m_items) {
        if (item->hidden)
            continue;
        item->button->setGeometry(x, 2, 20, 20);
        x += 22;
    }
}

QPushButton* CQXToolBar::GetButton(unsigned int commandID) const {
    _tag_ToolBarItem* item = nullptr;
    return m_byID.Lookup(commandID, item) ? item->button : nullptr;
}

void CQXToolBar::OnCommand(unsigned int commandID) {
    if (commandID < 2040 || commandID > 2060)
        return;
    _tag_ToolBarItem* item = nullptr;
    if (!m_byID.Lookup(commandID, item))
        return;
    QXLogDebug(L"ToolBtnClicked (%s)", item->label);
    if (m_delegate)
        m_delegate->OnToolBarCommand(item->action);
}

void CQXToolBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QXResMngr* res = QXResMngr::GetInstance();
    CQXMemDC dc(&painter, res ? res->GetQColor(QXCLR_LIST_BACK) : QColor(Qt::white));
}

void CQXToolBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayoutItems();
}

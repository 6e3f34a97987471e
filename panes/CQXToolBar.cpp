/*
 * Builds a toolbar of flat icon buttons from a fixed table filtered by pane kind and lays them out
 * left to right. Each button's click goes to OnCommand with its command ID, which is looked up in
 * the ID map and forwarded to the delegate as the item's action. The item list keeps the add order
 * for layout, while the map keeps the last item added under each ID. The toolbar deletes its item
 * records and buttons itself when destroyed.
 */
#include "CQXToolBar.h"

#include "QXLogMng.h"
#include "QXMemDC.h"
#include "QXQtText.h"
#include "QXResMngr.h"

#include <QPainter>
#include <QPushButton>

namespace {

// One row of the default table: the button's label and tooltip, its command ID, the action handed
// to the delegate, and the image name looked up in the resource manager.
struct DefaultItem {
    const wchar_t* label;
    const wchar_t* tooltip;
    unsigned int id;
    int action;
    const wchar_t* image;
    int kind; // kBoth, or the QXPaneKind that has it
};

constexpr int kBoth = -1;

using T = CQXToolBar;
const DefaultItem kDefaultItems[] = {
    {L"Upload", L"Upload Local File To SFTP Session", T::kTransferID, QXPaneCmd::Upload,
     L"ToolUpload.png", PaneKindLocal},
    {L"Download", L"DownLoad Remote File To Local Directory", T::kTransferID, QXPaneCmd::Download,
     L"ToolDownload.png", PaneKindRemote},
    {L"New Folder", L"Make New Folder", T::kNewFolderID, QXPaneCmd::NewFolder, L"ToolNewFolder.png",
     kBoth},
    {L"Edit Name", L"Edit Folder/File Name", T::kEditNameID, QXPaneCmd::Rename, L"ToolEditFile.png",
     kBoth},
    {L"Delete", L"Delete File/Folder", T::kDeleteID, QXPaneCmd::Delete, L"ToolDelete.png", kBoth},
    {L"Up Path", L"Travers Up Path", T::kUpPathID, QXPaneCmd::UpPath, L"ToolUpPath.png", kBoth},
    {L"Refresh", L"Refresh Current Path", T::kRefreshID, QXPaneCmd::Refresh, L"ToolRefresh.png",
     kBoth},
    {L"Copy", L"Copy Select File/Folder", T::kCopyID, QXPaneCmd::Copy, L"ToolCopy.png", kBoth},
    {L"Hidden Files", L"Show Hidden Files (Ctrl+H)", T::kHiddenID, QXPaneCmd::ToggleHidden,
     L"ToolHidden.png", kBoth},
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
    // Any kind but the local one gets the remote set.
    int kind = m_kind == PaneKindLocal ? PaneKindLocal : PaneKindRemote;
    for (const DefaultItem& d : kDefaultItems) {
        if (d.kind != kBoth && d.kind != kind)
            continue;
        AddItem(d.label, d.tooltip, d.id, d.action, d.image); // a missing image leaves it out
    }
    LayoutItems();
}

bool CQXToolBar::AddItem(const QXString& label, const QXString& tooltip, unsigned int commandID,
                         int action, const QXString& image) {
    QXResMngr* res = QXResMngr::GetInstance();
    const QPixmap* pixmap = res ? res->GetImage(image) : nullptr;
    // Without a resource manager, or when the image is not found, nothing is created and false is
    // returned.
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
    // Only the button whose action is the hidden-files toggle can be checked.
    button->setCheckable(action == kActionHidden);
    button->setProperty("commandID", commandID);
    // The lambda captures the command ID by value, so every button reports its own ID through
    // OnCommand.
    connect(button, &QPushButton::clicked, this, [this, commandID]() { OnCommand(commandID); });
    button->show();
    item->button = button;
    m_items.Add(item);
    m_byID.SetAt(commandID, item); // a repeated ID takes over the map entry

    return true;
}

void CQXToolBar::LayoutItems() {
    // Buttons sit 2 pixels in from the left and top, 20x20 each with a 22-pixel stride: the third
    // button starts at x = 46.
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
    // IDs outside 2040..2060 are ignored before the map is searched, as are IDs in range that no
    // button has.
    if (commandID < kFirstCommandID || commandID > kLastCommandID)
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
    // The painter is set up with the list background color (white when there is no resource
    // manager); the buttons are child widgets and draw themselves.
    CQXMemDC dc(&painter, res ? res->GetQColor(QXCLR_LIST_BACK) : QColor(Qt::white));
}

void CQXToolBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayoutItems();
}

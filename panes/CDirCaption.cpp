/*
 * Draws a pane's current path as a strip of clickable folder names and separators, and turns
 * clicks into folder changes or sub-folder popups. SetPath splits the path into items that each
 * carry the path up to them. Measure sizes them, and Layout fits them into m_visible from the
 * deepest folder leftwards, putting the "more" item in place of what does not fit. paintEvent and
 * the mouse handlers work only on m_visible. A click on an element goes straight to the delegate;
 * a click on a separator or "more" fills m_popupNames, at once for the local kind or later in
 * ShowSubDirs for the remote kind, and TogglePopup shows them.
 */
#include "CDirCaption.h"

#include "QXFileMng.h"
#include "QXLogMng.h"
#include "QXMemDC.h"
#include "QXPaneCommand.h"
#include "QXPaneEvent.h"
#include "QXPaneSorter.h"
#include "QXQtText.h"
#include "QXRawName.h"
#include "QXResMngr.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// An empty path stands for the root ("/home" split at "/" starts with an empty
// piece); asking for the sub-folders of "" would list nothing useful.
QXString ListablePath(const QXString& path, QChar separator) {
    // On a local pane under Windows the separator is a backslash, so an empty path is handed on
    // unchanged there.
    if (path.IsEmpty() && separator == QLatin1Char('/'))
        return QXString(L"/");
    return path;
}

} // namespace

// Chooses the label for an element and is also what Measure sizes, so the "/" shown for the root
// gets a real width instead of the 2 pixels an empty label would get.
QString CDirCaption::DisplayText(const _tag_DirItem* item) const {
    // The root of a "/" path is an element without text: show it as "/" so that
    // it can be seen and clicked.
    if (item->kind == _tag_DirItem::Element && item->text.IsEmpty() && item->path.IsEmpty() &&
        Separator() == QLatin1Char('/'))
        return QStringLiteral("/");
    return QXToQString(item->text);
}

CDirCaption::CDirCaption(int kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    setObjectName(QStringLiteral("CDirCaption"));
    setMouseTracking(true);
    // Marks the widget as painting all of its area itself, so Qt skips clearing the background
    // before paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without a resource manager the images stay null: separators then measure 8 pixels, the more
    // item 10, and both are drawn without an image.
    if (QXResMngr* res = QXResMngr::GetInstance()) {
        m_imgLeft = res->GetImage(L"DirLeft.png");
        m_imgDown = res->GetImage(L"DirDown.png");
        m_imgMore = res->GetImage(L"DirPreMore.png");
    }
}

// The more item is not in m_items, so ClearItems leaves it and it is freed here, together with the
// popup window.
CDirCaption::~CDirCaption() {
    ClearItems();
    delete m_more;
    delete m_popupWnd;
}

// Remote paths always use "/"; only a local pane on Windows uses the backslash, which decides how
// SetPath splits and how OnPopupResult joins paths.
QChar CDirCaption::Separator() const {
    if (m_kind != PaneKindLocal)
        return QLatin1Char('/');
#ifdef _WIN32
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

void CDirCaption::ClearItems() {
    m_visible.RemoveAll();
    for (_tag_DirItem* item : m_items)
        delete item;
    m_items.RemoveAll();
}

QFont CDirCaption::ElementFont() const {
    QFont f = font();
    f.setPointSize(9);
    f.setBold(true);
    return f;
}

// Rebuilds every item from scratch; the old ones are freed first, so pointers taken earlier from
// GetItems or GetVisible no longer point at live items.
void CDirCaption::SetPath(const QXString& path) {
    ClearItems();
    QXString sep(QString(Separator()).toStdWString());
    QXStringArray pieces;
    pieces.Split(path, sep);
    QXString acc(L"");
    // Example with "/": "/home/user" splits into "", "home" and "user". That gives the root
    // element with empty text and path, a separator with path "", the element "home" with path
    // "/home", a separator with path "/home" and the element "user" with path "/home/user". A
    // separator thus carries the path of the folder on its left, whose sub-folders its popup
    // lists.
    for (size_t i = 0; i < pieces.GetCount(); ++i) {
        // "//tmp" or "/a//b": a doubled separator names no folder of its own.
        if (i > 0 && pieces[i].IsEmpty())
            continue;
        // The separator is made only before a piece that follows another, and a skipped piece
        // skips it too, so "//tmp" gives the root, one separator and "tmp" with path "/tmp".
        if (i > 0) {
            auto* s = new _tag_DirItem;
            s->kind = _tag_DirItem::Separator;
            s->text = L"\xFF1E";
            s->path = acc;
            m_items.Add(s);
            acc += sep;
        }
        acc += pieces[i];
        auto* e = new _tag_DirItem;
        e->kind = _tag_DirItem::Element;
        e->text = pieces[i];
        e->path = acc;
        m_items.Add(e);
    }
    // Layout reads the sizes that Measure sets, so the two run in this order here and in
    // resizeEvent.
    Measure();
    Layout();
    update();
}

// Every item gets the strip's current height; an element is as wide as its bold label plus 2
// pixels, and a separator as wide as the m_imgLeft image.
void CDirCaption::Measure() {
    int h = height();
    QFontMetrics fm(ElementFont());
    for (_tag_DirItem* item : m_items) {
        int w = 0;
        if (item->kind == _tag_DirItem::Element)
            w = fm.horizontalAdvance(DisplayText(item)) + 2;
        else
            w = m_imgLeft ? m_imgLeft->width() : 8;
        item->size = QRect(0, 0, w, h);
    }
    // The more item is made only here, so Layout, which dereferences m_more, must not run before
    // the first Measure.
    if (!m_more) {
        m_more = new _tag_DirItem;
        m_more->kind = _tag_DirItem::More;
    }
    m_more->size = QRect(0, 0, (m_imgMore ? m_imgMore->width() : 8) + 2, h);
}

// Walks m_items from the deepest folder towards the root, giving each item its width plus a
// 4-pixel gap, and stops at the first one that does not fit. Example with avail 100, a more item
// 20 wide and items 40, 30 and 50 wide from the deepest: 40 fits (x 44) and 30 fits (x 78), but 50
// does not (78+54 >= 100). Since 100 <= 78+24, the 30 item is dropped again (x 44), the more item
// takes its path, and x ends at 68.
void CDirCaption::Layout() {
    m_visible.RemoveAll();
    int avail = width();
    int x = 0;
    for (size_t n = m_items.GetCount(); n > 0; --n) {
        _tag_DirItem* item = m_items[n - 1];
        if (x >= avail)
            break;
        if (x + 4 + item->size.width() >= avail) {
            // Overflow: make room for the "more" button, which stands for the
            // deepest folder left out.
            _tag_DirItem* deepestHidden = item;
            int moreWidth = m_more->size.width();
            // Drops visible items from the shallow end until the more button fits; the last one
            // dropped is the deepest hidden folder, whose sub-folders the more popup then lists.
            while (!m_visible.empty() && avail <= x + 4 + moreWidth) {
                deepestHidden = m_visible.back();
                x -= 4 + deepestHidden->size.width();
                m_visible.pop_back();
            }
            m_more->path = deepestHidden->path;
            m_visible.Add(m_more);
            x += 4 + moreWidth;
            QXLogDebug(L"More Add 1");
            break;
        }
        m_visible.Add(item);
        x += 4 + item->size.width();
    }
    // Display rectangles, leftmost first.
    x = 0;
    // m_visible is deepest first, so walking it backwards places the shallowest visible item at x
    // 0 and each following one to its right.
    for (size_t n = m_visible.GetCount(); n > 0; --n) {
        _tag_DirItem* item = m_visible[n - 1];
        item->display = item->size.translated(x, 0);
        x += item->size.width() + 4;
    }
}

void CDirCaption::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Measure();
    Layout();
}

// Draws only the visible items; hovered and pressed items both take the hot colour, because any
// non-zero state counts.
void CDirCaption::paintEvent(QPaintEvent*) {
    QXResMngr* res = QXResMngr::GetInstance();
    QPainter painter(this);
    CQXMemDC dc(&painter, res->GetQColor(QXCLR_CAPTION_BACK));
    QPainter& p = dc.Painter();
    p.setFont(ElementFont());
    p.setPen(res->GetQColor(QXCLR_CAPTION_TEXT));
    for (size_t n = m_visible.GetCount(); n > 0; --n) {
        _tag_DirItem* item = m_visible[n - 1];
        const QRect& r = item->display;
        p.fillRect(r, res->GetQColor(item->state ? QXCLR_CAPTION_HOT : QXCLR_CAPTION_BACK));
        if (item->kind == _tag_DirItem::Element) {
            p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, DisplayText(item));
            continue;
        }
        // A separator shows the down image while its popup is open and the left image otherwise;
        // each image is centred vertically in its item.
        const QPixmap* img =
            item->kind == _tag_DirItem::More ? m_imgMore : (item->popup ? m_imgDown : m_imgLeft);
        if (img)
            p.drawPixmap(r.left(), r.top() + (r.height() - img->height()) / 2, *img);
    }
}

// Returns an index into m_visible (deepest first), or -1 when the point is over no item, for
// example in the gaps between items.
int CDirCaption::VisibleAt(const QPoint& pos) const {
    for (size_t i = 0; i < m_visible.GetCount(); ++i)
        if (m_visible[i]->display.contains(pos))
            return static_cast<int>(i);
    return -1;
}

// A press dragged off an item resets it to Normal, and coming back only makes it Hovered, so
// releasing there no longer counts as a click.
void CDirCaption::mouseMoveEvent(QMouseEvent* e) {
    QPoint pos = e->position().toPoint();
    for (_tag_DirItem* item : m_visible) {
        bool inside = item->display.contains(pos);
        if (inside && item->state == _tag_DirItem::Pressed && (e->buttons() & Qt::LeftButton))
            continue; // keep the press while the button is held
        item->state = inside ? _tag_DirItem::Hovered : _tag_DirItem::Normal;
    }
    update();
}

void CDirCaption::leaveEvent(QEvent*) {
    for (_tag_DirItem* item : m_visible)
        item->state = _tag_DirItem::Normal;
    update();
}

void CDirCaption::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    // A press elsewhere cancels an earlier one.
    for (_tag_DirItem* item : m_visible)
        if (item->state == _tag_DirItem::Pressed)
            item->state = _tag_DirItem::Normal;
    int hit = VisibleAt(e->position().toPoint());
    if (hit >= 0)
        m_visible[hit]->state = _tag_DirItem::Pressed;
    update();
}

void CDirCaption::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    int hit = VisibleAt(e->position().toPoint());
    if (hit >= 0) {
        _tag_DirItem* item = m_visible[hit];
        // Only an item that is still Pressed is clicked, which needs the press to have started on
        // it and the pointer never to have left it.
        if (item->state != _tag_DirItem::Pressed) {
            // The press began on another item (or outside the strip).
            QXLogDebug(L"Error Click[%s][%d]", item->text, item->state);
        } else {
            item->state = _tag_DirItem::Hovered;
            OnItemClicked(hit);
        }
    }
    for (_tag_DirItem* item : m_visible)
        if (item->state == _tag_DirItem::Pressed)
            item->state = _tag_DirItem::Normal;
    // While a popup stays open its separator keeps the down image; otherwise every popup mark is
    // cleared.
    if (!m_popupOpen)
        for (_tag_DirItem* item : m_visible)
            item->popup = false;
    update();
}

// An element navigates, closing any open popup first; a separator or the more item asks for the
// sub-folders of its path. The local kind reads them at once and toggles the popup, while the
// remote kind only remembers the item and waits for ShowSubDirs.
void CDirCaption::OnItemClicked(int visibleIndex) {
    _tag_DirItem* item = m_visible[visibleIndex];
    QXLogDebug(L"Click[%s][%s]", item->text, item->path);
    if (item->kind == _tag_DirItem::Element) {
        if (m_popupOpen) {
            m_popupOpen = false;
            m_popupItem = -1;
            ShowPopup(false);
        }
        if (m_delegate)
            m_delegate->onSelectDirectory(ListablePath(item->path, Separator()));
        return;
    }
    if (m_kind == PaneKindLocal) {
        rapidjson::Document doc;
        doc.SetObject();
        CQXFileMng::GetInstance()->OpenDir(ListablePath(item->path, Separator()), doc, false);
        m_popupNames.RemoveAll();
        // The local listing is used only when it reports a non-zero sub-folder count and has a
        // member array; an entry counts as a folder when its type is the string "folder".
        if (doc.HasMember("subdircnt") && doc["subdircnt"].IsUint64() &&
            doc["subdircnt"].GetUint64() != 0 && doc.HasMember("member") &&
            doc["member"].IsArray()) {
            for (const auto& m : doc["member"].GetArray()) {
                if (!m.IsObject() || !m.HasMember("type") || !m.HasMember("name") ||
                    !m["name"].IsString())
                    continue;
                const auto& type = m["type"];
                if (type.IsString() && std::string(type.GetString()) == "folder")
                    m_popupNames.Add(QXListingEntryName(m));
            }
        }
        if (m_popupNames.GetCount() > 0)
            TogglePopup(visibleIndex);
        return;
    }
    // The pane answers through ShowSubDirs; m_popupItem tells that call which item to open the
    // popup under.
    if (parentWidget()) {
        m_popupItem = visibleIndex;
        QCoreApplication::postEvent(
            parentWidget(),
            new CQXPaneEvent(CQXPaneEvent::ListSubDirs, ListablePath(item->path, Separator())));
    }
}

// Remote listings mark folders with the integer type 1, unlike the local "folder" string; the
// names are kept even when no popup opens.
void CDirCaption::ShowSubDirs(const rapidjson::Value& info) {
    m_popupNames.RemoveAll();
    if (!info.IsObject())
        return;
    if (info.HasMember("member") && info["member"].IsArray()) {
        for (const auto& m : info["member"].GetArray()) {
            if (!m.IsObject() || !m.HasMember("type") || !m["type"].IsInt() ||
                m["type"].GetInt() != 1 || !m.HasMember("name") || !m["name"].IsString())
                continue;
            // A listing with hidden entries also has "." and "..": no sub-folders.
            QXString name = QXListingEntryName(m);
            if (name == L"." || name == L"..")
                continue;
            m_popupNames.Add(name);
        }
    }
    bool hasSubDirs = info.HasMember("subdircnt") && info["subdircnt"].IsNumber() &&
                      info["subdircnt"].GetDouble() > 0;
    // "." and ".." count as sub-folders in a listing with hidden entries.
    hasSubDirs = hasSubDirs && m_popupNames.GetCount() > 0;
    // The remembered item is checked against m_visible because a resize or SetPath may have shrunk
    // it while the request was out; without a valid item the request is forgotten.
    if (hasSubDirs && m_popupItem >= 0 && static_cast<size_t>(m_popupItem) < m_visible.GetCount())
        TogglePopup(m_popupItem);
    else
        m_popupItem = -1;
    update();
}

// Measures in the popup's regular 9-point font rather than the bold element font and adds 6
// pixels; ShowPopup adds 20 more.
int CDirCaption::PopupWidth() const {
    QFont f = font();
    f.setPointSize(9);
    f.setBold(false);
    QFontMetrics fm(f);
    int w = 0;
    for (const QXString& name : m_popupNames)
        w = std::max(w, fm.horizontalAdvance(QXToQString(name)));
    return w + 6;
}

// Each call flips the popup; only opening sorts the names, so closing leaves m_popupNames as it
// was.
void CDirCaption::TogglePopup(int visibleIndex) {
    m_popupOpen = !m_popupOpen;
    if (m_popupOpen) {
        // In the order the panes list folders (the listing's own order is the disk's).
        // Each name's collation key is made once, not once per comparison.
        QXPaneSorter sorter;
        std::vector<QXString> names(m_popupNames.begin(), m_popupNames.end());
        std::vector<QCollatorSortKey> collated;
        std::vector<QXPaneSorter::Key> keys(names.size());
        collated.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            keys[i].name = QXToQString(names[i]);
            collated.push_back(sorter.SortKey(keys[i].name));
        }
        // The pointers are taken only after every push_back, so no growth of collated can move
        // what they point at.
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i].nameKey = &collated[i];
        m_popupNames.RemoveAll();
        for (size_t i : sorter.Order(keys))
            m_popupNames.Add(names[i]);
    }
    m_visible[visibleIndex]->popup = m_popupOpen;
    m_popupItem = visibleIndex;
    ShowPopup(m_popupOpen);
}

// The popup window is made on first use with the strip as both parent and delegate, so its choice
// comes back through OnPopupResult.
void CDirCaption::ShowPopup(bool show) {
    if (!m_popupWnd)
        m_popupWnd = new CQXPopWndLst(this, this);
    QXLogDebug(L"doShowSubDirLst [%s]", show ? L"true" : L"false");
    if (!show) {
        m_popupWnd->Show(false, m_popupNames, 0, 0, 0, 0);
        return;
    }
    int itemX = 0;
    if (m_popupItem >= 0 && static_cast<size_t>(m_popupItem) < m_visible.GetCount())
        itemX = m_visible[m_popupItem]->display.left();
    // The popup opens just below the strip at the left edge of the clicked item, one kEntryHeight
    // per name; an index that is no longer valid puts it at the strip's left edge.
    QPoint origin = mapToGlobal(QPoint(itemX, height()));
    int count = static_cast<int>(m_popupNames.GetCount());
    m_popupWnd->Show(true, m_popupNames, origin.x(), origin.y(), PopupWidth() + 20,
                     CQXPopWndLst::kEntryHeight * count);
}

// Any result closes the popup; a negative index means nothing was chosen, and an index past the
// names is ignored.
void CDirCaption::OnPopupResult(int index) {
    for (_tag_DirItem* item : m_visible)
        item->popup = false;
    m_popupOpen = false;
    if (index < 0) {
        QXLogDebug(L"PopupReturn No Select!![%d]", index);
    } else if (static_cast<size_t>(index) < m_popupNames.GetCount()) {
        QXLogDebug(L"PopupReturn Change Directory[%d][%s]", index, m_popupNames[index]);
        if (m_delegate && m_popupItem >= 0 &&
            static_cast<size_t>(m_popupItem) < m_visible.GetCount()) {
            // Example: the root separator has the path "", so choosing "tmp" gives "/tmp"; the
            // separator after "home" has "/home" and gives "/home/tmp".
            const QXString& base = m_visible[m_popupItem]->path;
            QXString path = base;
            path += static_cast<wchar_t>(Separator().unicode());
            path += m_popupNames[index];
            m_delegate->onSelectDirectory(path);
        }
    }
    update();
}

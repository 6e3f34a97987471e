/*
 * Shows a frameless pop-up list of names at a screen position, sized to fit the screen's work
 * area. It keeps one heap record per entry, each with a fixed-height rectangle in content
 * coordinates, and one scroll offset that maps those rectangles into the widget. Mouse and key
 * handlers set hover, pressed and current states and the chosen index. Every way the list closes
 * funnels into Dismiss, which reports the chosen index (or -1) to the delegate exactly once per
 * showing, guarded by m_shown.
 */
#include "CQXPopWndLst.h"

#include "QXLogMng.h"
#include "QXMemDC.h"
#include "QXQtText.h"
#include "QXResMngr.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>

CQXPopWndLst::CQXPopWndLst(IQXPopupWndDelegate* delegate, QWidget* owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint), m_delegate(delegate) {
    setObjectName(QStringLiteral("QXPopupWindowSimpleList"));
    setMouseTracking(true);
    // A click outside only closes the list; it must not reach the caption again
    // and reopen it at once.
    setAttribute(Qt::WA_NoMouseReplay);
    resize(10, 10);
}

CQXPopWndLst::~CQXPopWndLst() {
    ClearEntries();
}

// The list owns its entry records; they are deleted here and again whenever the list is refilled
// or dismissed.
void CQXPopWndLst::ClearEntries() {
    for (_tag_PopListItem* e : m_entries)
        delete e;
    m_entries.RemoveAll();
}

void CQXPopWndLst::Show(bool show, const QXStringArray& names, int x, int y, int width,
                        int height) {
    if (!show) {
        m_shown = false; // the owner closed it: no result to report
        hide();
        return;
    }
    // Hiding here with m_shown already false keeps the hide from reporting a result for the list
    // that is being replaced.
    m_chosen = -1;
    m_shown = false;
    hide();
    QXLogDebug(L"rcDisp[%d, %d, %d, %d]", x, y, x + width, y + height);
    ClearEntries();
    for (size_t i = 0; i < names.GetCount(); ++i) {
        auto* e = new _tag_PopListItem;
        e->text = names[i];
        e->index = static_cast<int>(i);
        // Entry rectangles stay in content coordinates (entry 3 spans 66..87); the scroll offset
        // is applied only when drawing and hit-testing.
        e->rect = QRect(0, static_cast<int>(i) * kEntryHeight, width, kEntryHeight);
        m_entries.Add(e);
    }
    // At most the work area of the screen below the caption; when there is more
    // room above, the list opens upwards from the same edge.
    QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect work = screen->availableGeometry();
        int below = work.bottom() + 1 - y;
        int above = y - work.top();
        // Example with a work area from 0 to 1079: y = 1000 and height = 300 give below = 80 and
        // above = 1000, so room = 1000, the height stays 300, and y becomes 700, opening upwards.
        int room = below >= height || below >= above ? below : above;
        room = std::max(room, kEntryHeight);
        if (height > room)
            height = room;
        if (room != below && height > below)
            y -= height; // upwards
        width = std::min(width, work.width());
        x = std::clamp(x, work.left(), work.right() + 1 - width);
        // The upper bound is kept at least work.top(), so a list taller than the work area still
        // starts at its top.
        y = std::clamp(y, work.top(), std::max(work.top(), work.bottom() + 1 - height));
    }
    m_scroll = 0;
    m_current = -1;
    setGeometry(x, y, width, height);
    m_shown = true;
    QWidget::show();
    raise();
    update();
}

QRect CQXPopWndLst::EntryRect(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_entries.GetCount())
        return QRect();
    // Entry rectangles are shifted by the scroll offset; an index out of range gives an empty
    // rectangle.
    return m_entries[index]->rect.translated(0, -m_scroll);
}

int CQXPopWndLst::EntryAt(const QPoint& pos) const {
    if (!rect().contains(pos))
        return -1;
    // The point is moved into content coordinates before it is matched against the entry
    // rectangles.
    QPoint content = pos + QPoint(0, m_scroll);
    for (_tag_PopListItem* e : m_entries)
        if (e->rect.contains(content))
            return e->index;
    return -1;
}

int CQXPopWndLst::ContentHeight() const {
    return static_cast<int>(m_entries.GetCount()) * kEntryHeight;
}

void CQXPopWndLst::ScrollTo(int offset) {
    // Example: 20 entries (440 pixels) in a 220-pixel list allow offsets from 0 to 220; a list
    // shorter than its content height needs no scrolling, so the most is 0.
    int most = std::max(0, ContentHeight() - height());
    m_scroll = std::clamp(offset, 0, most);
    update();
}

void CQXPopWndLst::SetCurrent(int index) {
    int count = static_cast<int>(m_entries.GetCount());
    if (count == 0)
        return;
    m_current = std::clamp(index, 0, count - 1);
    for (_tag_PopListItem* item : m_entries)
        item->state = item->index == m_current ? 1 : 0;
    // The entry is scrolled just enough to be fully visible, at the top when it was above the view
    // and at the bottom when it was below.
    int top = m_current * kEntryHeight;
    if (top < m_scroll)
        ScrollTo(top);
    else if (top + kEntryHeight > m_scroll + height())
        ScrollTo(top + kEntryHeight - height());
    update();
}

void CQXPopWndLst::wheelEvent(QWheelEvent* e) {
    // One notch of 120 scrolls three entries (66 pixels); a finer delta such as 30 still scrolls
    // by one step in its direction.
    int steps = e->angleDelta().y() / 120;
    if (steps == 0)
        steps = e->angleDelta().y() > 0 ? 1 : e->angleDelta().y() < 0 ? -1 : 0;
    ScrollTo(m_scroll - steps * 3 * kEntryHeight);
    e->accept();
}

void CQXPopWndLst::keyPressEvent(QKeyEvent* e) {
    // Example: a 220-pixel list shows 10 entries, so a page moves 9, keeping one entry from the
    // last view in sight.
    int page = std::max(1, height() / kEntryHeight - 1);
    switch (e->key()) {
    case Qt::Key_Down:
        SetCurrent(m_current + 1);
        break;
    case Qt::Key_Up:
        // With nothing current, Up starts at the first entry rather than going to -1.
        SetCurrent(m_current < 0 ? 0 : m_current - 1);
        break;
    case Qt::Key_PageDown:
        SetCurrent(m_current + page);
        break;
    case Qt::Key_PageUp:
        SetCurrent(m_current - page);
        break;
    case Qt::Key_Home:
        SetCurrent(0);
        break;
    case Qt::Key_End:
        SetCurrent(static_cast<int>(m_entries.GetCount()) - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_current >= 0) {
            m_chosen = m_current;
            QXLogDebug(L"Click[%d][%s]", m_chosen, m_entries[m_chosen]->text);
        }
        Dismiss();
        break;
    case Qt::Key_Escape:
        Dismiss();
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

void CQXPopWndLst::paintEvent(QPaintEvent*) {
    QXResMngr* res = QXResMngr::GetInstance();
    QPainter painter(this);
    CQXMemDC dc(&painter, res->GetQColor(QXCLR_DIRLIST_BACK));
    QPainter& p = dc.Painter();
    QFont f = font();
    f.setPointSize(9);
    f.setBold(false);
    p.setFont(f);
    QPixmap folder = res->GetSmallIcon(res->GetIconIndex(L"", L"", false));
    for (_tag_PopListItem* e : m_entries) {
        QRect r(0, e->rect.top() - m_scroll, width(), kEntryHeight);
        // Entries wholly outside the visible area are skipped.
        if (r.bottom() < 0 || r.top() > height())
            continue;
        p.fillRect(r, res->GetQColor(e->state ? QXCLR_DIRLIST_HOT : QXCLR_DIRLIST_BACK));
        if (!folder.isNull())
            p.drawPixmap(2, r.top() + (kEntryHeight - 16) / 2, 16, 16, folder);
        p.setPen(res->GetQColor(QXCLR_DIRLIST_TEXT));
        p.drawText(QRect(20, r.top(), width() - 22, kEntryHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QXToQString(e->text));
    }
    p.setPen(res->GetQColor(QXCLR_CAPTION_HOT).darker(140));
    p.drawRect(0, 0, width() - 1, height() - 1);
    // A thin bar on the right tells that the list goes on.
    int content = ContentHeight();
    if (content > height()) {
        // Example: height 220 and content 440 give a 110-pixel bar; at the largest scroll of 220
        // its top is (220 - 110) * 220 / 220 = 110, at the bottom.
        int bar = std::max(12, height() * height() / content);
        int top = (height() - bar) * m_scroll / std::max(1, content - height());
        p.fillRect(width() - 4, top, 3, bar, res->GetQColor(QXCLR_CAPTION_HOT).darker(160));
    }
}

void CQXPopWndLst::mouseMoveEvent(QMouseEvent* e) {
    int hit = EntryAt(e->position().toPoint());
    m_current = hit;
    for (_tag_PopListItem* item : m_entries)
        if (item->state != 2 || item->index != hit)
            item->state = item->index == hit ? 1 : 0;
    update();
}

void CQXPopWndLst::mousePressEvent(QMouseEvent* e) {
    // A press outside the list closes it with no choice.
    if (!rect().contains(e->position().toPoint())) {
        Dismiss();
        return;
    }
    int hit = EntryAt(e->position().toPoint());
    for (_tag_PopListItem* item : m_entries)
        item->state = item->index == hit ? 2 : 0;
    update();
}

void CQXPopWndLst::mouseReleaseEvent(QMouseEvent* e) {
    QPoint pos = e->position().toPoint();
    if (!rect().contains(pos)) {
        Dismiss();
        return;
    }
    int hit = EntryAt(pos);
    // A release on the list but on no entry keeps the list open.
    if (hit < 0)
        return;
    m_chosen = hit;
    QXLogDebug(L"Click[%d][%s]", hit, m_entries[hit]->text);
    Dismiss();
}

void CQXPopWndLst::leaveEvent(QEvent*) {
    for (_tag_PopListItem* item : m_entries)
        item->state = 0;
    update();
}

void CQXPopWndLst::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Closed from outside (a click elsewhere, focus lost): report what was chosen.
    if (m_shown) {
        QXLogDebug(L"CQXPopWndLst::OnKillFocus");
        Dismiss();
    }
}

void CQXPopWndLst::Dismiss() {
    if (!m_shown)
        return;
    // m_shown is cleared before hide(), so the hideEvent that hide() raises returns at once
    // instead of reporting again; the entries are freed and the choice taken before the delegate
    // runs, so the delegate may show the list again.
    m_shown = false;
    ClearEntries();
    int chosen = m_chosen;
    m_chosen = -1;
    hide();
    if (m_delegate)
        m_delegate->OnPopupResult(chosen);
}

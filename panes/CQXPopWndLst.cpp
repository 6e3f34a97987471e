#include "CQXPopWndLst.h"

#include "QXLogMng.h"
#include "QXMemDC.h"
#include "QXQtText.h"
#include "QXResMngr.h"

#include <QMouseEvent>
#include <QPainter>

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
    m_chosen = -1;
    m_shown = false;
    hide();
    QXLogDebug(L"rcDisp[%d, %d, %d, %d]", x, y, x + width, y + height);
    ClearEntries();
    for (size_t i = 0; i < names.GetCount(); ++i) {
        auto* e = new _tag_PopListItem;
        e->text = names[i];
        e->index = static_cast<int>(i);
        e->rect = QRect(0, static_cast<int>(i) * kEntryHeight, width, kEntryHeight);
        m_entries.Add(e);
    }
    setGeometry(x, y, width, height);
    m_shown = true;
    QWidget::show();
    raise();
    update();
}

QRect CQXPopWndLst::EntryRect(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_entries.GetCount())
        return QRect();
    return m_entries[index]->rect;
}

int CQXPopWndLst::EntryAt(const QPoint& pos) const {
    for (_tag_PopListItem* e : m_entries)
        if (e->rect.contains(pos))
            return e->index;
    return -1;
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
        QRect r(0, e->rect.top(), width(), kEntryHeight);
        p.fillRect(r, res->GetQColor(e->state ? QXCLR_DIRLIST_HOT : QXCLR_DIRLIST_BACK));
        if (!folder.isNull())
            p.drawPixmap(2, r.top() + (kEntryHeight - 16) / 2, 16, 16, folder);
        p.setPen(res->GetQColor(QXCLR_DIRLIST_TEXT));
        p.drawText(QRect(20, r.top(), width() - 22, kEntryHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QXToQString(e->text));
    }
    p.setPen(res->GetQColor(QXCLR_CAPTION_HOT).darker(140));
    p.drawRect(0, 0, width() - 1, height() - 1);
}

void CQXPopWndLst::mouseMoveEvent(QMouseEvent* e) {
    int hit = EntryAt(e->position().toPoint());
    for (_tag_PopListItem* item : m_entries)
        if (item->state != 2 || item->index != hit)
            item->state = item->index == hit ? 1 : 0;
    update();
}

void CQXPopWndLst::mousePressEvent(QMouseEvent* e) {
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
    m_shown = false;
    ClearEntries();
    int chosen = m_chosen;
    m_chosen = -1;
    hide();
    if (m_delegate)
        m_delegate->OnPopupResult(chosen);
}

/*
 * Horizontal splitter with 5-pixel handles and non-collapsible panes, painted with a one-pixel
 * sunken border.
 */
#include "CFlatSplitterWnd.h"

#include <QPainter>

CFlatSplitterWnd::CFlatSplitterWnd(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("CFlatSplitterWnd"));
    setHandleWidth(5);
    setChildrenCollapsible(false);
    setContentsMargins(1, 1, 1, 1);
}

void CFlatSplitterWnd::paintEvent(QPaintEvent* e) {
    QSplitter::paintEvent(e);
    // Shadow at top and left, highlight at bottom and right.
    QPainter p(this);
    // Shrunk by one so the lines fall on the last pixel row and column inside the widget.
    QRect r = rect().adjusted(0, 0, -1, -1);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

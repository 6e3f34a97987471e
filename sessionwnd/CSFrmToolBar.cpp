/*
 * Paints the toolbar strip: it draws the fixed text in one colour over a memory DC that is given
 * the progress-frame colour, and it handles no input.
 */
#include "CSFrmToolBar.h"

#include "QXMemDC.h"
#include "QXResMngr.h"

#include <QPainter>

const char* const CSFrmToolBar::kText = "Line advertisement support is planned.";

CSFrmToolBar::CSFrmToolBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ToolBarArea"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSFrmToolBar::paintEvent(QPaintEvent*) {
    QXResMngr* res = QXResMngr::GetInstance();
    QPainter painter(this);
    CQXMemDC dc(&painter, res->GetQColor(QXCLR_PROGRESS_FRAME));
    QPainter& p = dc.Painter();
    p.setPen(res->GetQColor(QXCLR_PROGRESS_BARTEXT));
    // The text is inset 4 pixels from the left edge and kept to one line, so it never wraps inside
    // the 22-pixel strip.
    p.drawText(rect().adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::fromUtf8(kText));
}

/*
 * Implements the off-screen buffer. Begin picks the surface: a 1x1 scratch pixmap when there is
 * nothing to draw, the target itself for printers and pictures, or a pixmap the size of the area.
 * The destructor ends the memory painter and, in the pixmap case, copies the result to the target
 * at the area's corner.
 */
#include "QXMemDC.h"

#include <QPaintDevice>
#include <QPaintEngine>

// The clip's bounding rectangle rounded out to whole pixels, else the whole device, else an empty
// rectangle.
static QRect ClipBox(QPainter* target) {
    if (target->hasClipping())
        return target->clipBoundingRect().toAlignedRect();
    QPaintDevice* device = target->device();
    if (!device)
        return QRect();
    return QRect(0, 0, device->width(), device->height());
}

CQXMemDC::CQXMemDC(QPainter* target, const QColor& background) : m_target(target) {
    Begin(m_target && m_target->isActive() ? ClipBox(m_target) : QRect(), background);
}

CQXMemDC::CQXMemDC(QPainter* target, const QRect& rect, const QColor& background)
    : m_target(target) {
    Begin(rect, background);
}

void CQXMemDC::Begin(const QRect& rect, const QColor& background) {
    if (!m_target || !m_target->isActive()) {
        // Nothing to draw for: keep a scratch surface so callers need no checks.
        m_scratch = QPixmap(1, 1);
        m_memPainter.begin(&m_scratch);
        m_painter = &m_memPainter;
        return;
    }
    m_rect = rect;
    QColor fill = background.isValid() ? background : m_target->background().color();
    int devType = m_target->device() ? m_target->device()->devType() : 0;
    // Printers and pictures record commands rather than pixels, so they are drawn into directly,
    // between save and restore.
    m_offScreen = devType != QInternal::Printer && devType != QInternal::Picture;

    if (!m_offScreen) {
        m_target->save();
        m_painter = m_target;
        m_painter->fillRect(m_rect, fill);
        return;
    }
    if (m_rect.isEmpty()) {
        m_scratch = QPixmap(1, 1);
        m_memPainter.begin(&m_scratch);
        m_painter = &m_memPainter;
        return;
    }
    qreal ratio = m_target->device()->devicePixelRatioF();
    // Sized in device pixels so the copy stays sharp: a 200x24 area at ratio 2 gets a 400x48
    // pixmap.
    m_bitmap = QPixmap(m_rect.size() * ratio);
    m_bitmap.setDevicePixelRatio(ratio);
    m_memPainter.begin(&m_bitmap);
    m_memPainter.setFont(m_target->font());
    m_memPainter.setPen(m_target->pen());
    m_memPainter.setBrush(m_target->brush());
    m_memPainter.setBackground(m_target->background());
    m_memPainter.setRenderHints(m_target->renderHints());
    // The caller draws in the target's coordinates: the rectangle's corner is the
    // pixmap's origin.
    m_memPainter.translate(-m_rect.left(), -m_rect.top());
    m_painter = &m_memPainter;
    m_painter->fillRect(m_rect, fill);
}

CQXMemDC::~CQXMemDC() {
    // The painter must end before its pixmap is drawn onto the target.
    if (m_memPainter.isActive())
        m_memPainter.end();
    if (!m_target || !m_target->isActive())
        return;
    if (!m_offScreen) {
        m_target->restore();
        return;
    }
    // Null when the area was empty, so nothing is copied.
    if (!m_bitmap.isNull())
        m_target->drawPixmap(m_rect.topLeft(), m_bitmap);
}

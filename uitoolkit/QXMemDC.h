#pragma once
// CQXMemDC: collects one paint pass in an off-screen pixmap and copies it to the
// target in one block when it is destroyed, so custom-drawn controls never show
// half-drawn states. Create it on the stack in a paint handler, draw through it
// (it hands out its own QPainter, already placed so that the caller draws in the
// target's coordinates), and let it go out of scope. Printer and picture targets
// are drawn into directly. UI thread only.

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRect>

class CQXMemDC {
public:
    // Draws the target's clip box (its whole device when it does not clip), or
    // `rect`. The area is first filled with `background`, or with the target's
    // background colour when none is given.
    explicit CQXMemDC(QPainter* target, const QColor& background = QColor());
    CQXMemDC(QPainter* target, const QRect& rect, const QColor& background = QColor());
    virtual ~CQXMemDC();
    CQXMemDC(const CQXMemDC&) = delete;
    CQXMemDC& operator=(const CQXMemDC&) = delete;

    QPainter& Painter() { return *m_painter; }
    QPainter* operator->() { return m_painter; }
    // The rectangle being drawn, in the target's coordinates.
    const QRect& GetRect() const { return m_rect; }
    bool IsOffScreen() const { return m_offScreen; }
    // The off-screen pixmap (null when drawing directly or for an empty area).
    const QPixmap& GetBitmap() const { return m_bitmap; }

private:
    void Begin(const QRect& rect, const QColor& background);

    QPainter* m_target;
    QPixmap m_bitmap;
    QPixmap m_scratch; // stands in for an empty area, so drawing stays harmless
    QPainter m_memPainter;
    QPainter* m_painter = nullptr;
    QRect m_rect;
    bool m_offScreen = true;
};

/*
 * Checks CQXMemDC, a drawing context that paints into an off-screen bitmap and copies the bitmap
 * to the target painter only when the context goes out of scope. The cases cover an explicit
 * rectangle, the clip box used when no rectangle is given, an empty area, and a QPicture target,
 * where drawing goes straight to the given painter. Each case creates the shared application first
 * and ends the target painter before reading pixels.
 */
#include "QXGuiTestApp.h"
#include "QXMemDC.h"

#include <QImage>
#include <QPainter>
#include <QPicture>

#include <gtest/gtest.h>

namespace {

// Counts pixels of exactly the given colour, with both area bounds inclusive.
int CountColour(const QImage& image, const QRect& area, QColor colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += QColor(image.pixel(x, y)) == colour;
    return n;
}

TEST(CQXMemDC, DrawingReachesTheTargetOnlyWhenTheContextEnds) {
    QXGuiTestApp();
    QImage target(100, 60, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    {
        // The bitmap is only 50 by 30 and starts filled with yellow, yet the drawing calls below
        // use target coordinates.
        CQXMemDC dc(&painter, QRect(10, 10, 50, 30), Qt::yellow);
        EXPECT_TRUE(dc.IsOffScreen());
        EXPECT_EQ(dc.GetBitmap().size(), QSize(50, 30));
        // Target coordinates: (20, 15) is inside the rectangle.
        dc->fillRect(QRect(20, 15, 5, 5), Qt::blue);
        dc->setPen(Qt::black);
        dc->drawText(QRect(10, 20, 50, 20), Qt::AlignCenter, QStringLiteral("Hi"));
        EXPECT_EQ(CountColour(target, target.rect(), Qt::white), 100 * 60)
            << "nothing reaches the target before the context ends";
    }
    painter.end();
    EXPECT_EQ(QColor(target.pixel(22, 17)), QColor(Qt::blue));
    EXPECT_EQ(QColor(target.pixel(11, 11)), QColor(Qt::yellow)) << "filled with the background";
    EXPECT_EQ(QColor(target.pixel(5, 5)), QColor(Qt::white)) << "outside the rectangle";
    EXPECT_EQ(QColor(target.pixel(70, 45)), QColor(Qt::white));
    // Antialiased text may not be pure black, so either black pixels or any non-yellow pixels in
    // the text band count as arrival.
    EXPECT_GT(CountColour(target, QRect(10, 20, 50, 20), Qt::black) +
                  (50 * 20 - CountColour(target, QRect(10, 20, 50, 20), Qt::yellow)),
              0)
        << "the text arrived";
}

TEST(CQXMemDC, WithoutARectangleTheClipBoxIsUsed) {
    QXGuiTestApp();
    QImage target(40, 40, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    // With no rectangle the context takes this clip, so exactly the 10 by 10 area, 100 pixels,
    // turns green.
    painter.setClipRect(QRect(5, 5, 10, 10));
    {
        CQXMemDC dc(&painter, QColor(Qt::green));
        EXPECT_EQ(dc.GetRect(), QRect(5, 5, 10, 10));
    }
    painter.end();
    EXPECT_EQ(CountColour(target, target.rect(), Qt::green), 100);
}

TEST(CQXMemDC, EmptyAreaCopiesNothing) {
    QXGuiTestApp();
    QImage target(20, 20, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    {
        // A zero-size area gives a null bitmap; drawing still goes through the context, but
        // nothing is copied.
        CQXMemDC dc(&painter, QRect(5, 5, 0, 0), Qt::red);
        EXPECT_TRUE(dc.GetBitmap().isNull());
        dc->fillRect(QRect(0, 0, 20, 20), Qt::red); // harmless
    }
    painter.end();
    EXPECT_EQ(CountColour(target, target.rect(), Qt::white), 400);
}

TEST(CQXMemDC, PictureTargetIsDrawnDirectly) {
    QXGuiTestApp();
    QPicture picture;
    QPainter painter(&picture);
    {
        CQXMemDC dc(&painter, QRect(0, 0, 30, 30), Qt::cyan);
        // For a picture target the context uses the given painter itself, so the background and
        // the fill are recorded and the replay shows both.
        EXPECT_FALSE(dc.IsOffScreen());
        EXPECT_EQ(&dc.Painter(), &painter);
        dc->fillRect(QRect(2, 2, 4, 4), Qt::blue);
    }
    painter.end();
    QImage replay(30, 30, QImage::Format_RGB32);
    replay.fill(Qt::white);
    QPainter p(&replay);
    picture.play(&p);
    p.end();
    EXPECT_EQ(QColor(replay.pixel(3, 3)), QColor(Qt::blue));
    EXPECT_EQ(QColor(replay.pixel(20, 20)), QColor(Qt::cyan));
}

} // namespace

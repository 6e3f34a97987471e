/*
 * Keeps the text lines of a transfer's progress window as strings and paints them itself. Each
 * setter formats its input into those strings and schedules a repaint. paintEvent draws, from top
 * to bottom, the caption, the counter with the speed, the destination, the source, a filled bar
 * with the percentage and a status line. SetState decides which of Retry, Skip and Cancel are
 * visible or enabled, and LayoutButtons packs the visible ones into the bottom-right corner; a
 * click reports its Action through actionChosen.
 */
#include "QXPopWndUpDown.h"

#include "QXColorKeys.h"
#include "QXLogMng.h"
#include "QXMemDC.h"
#include "QXResMngr.h"
#include "QXTransferFormat.h"
#include "QXWinUtilFunc.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include <climits>
#include <cstdint>

namespace {

QString ToQ(const QXString& s) {
    return QString::fromStdWString(s.Std());
}

// done * 100 / size, truncated, in whole numbers (size > 0); at most INT_MAX. Past
// 10^17 bytes the part below 100% may read one less, never more.
int Percent(uint64_t done, uint64_t size) {
    // Splitting into whole and rest avoids computing done * 100, which overflows past about
    // 1.8e17; for example, done 500 and size 200 give whole 2, rest 100 and part 50, so the result
    // is 250.
    uint64_t whole = done / size;
    uint64_t rest = done % size; // below size
    uint64_t part = rest <= UINT64_MAX / 100 ? rest * 100 / size
                                             : rest / (size / 100 + (size % 100 != 0 ? 1 : 0));
    // A whole of 21474836 or more would overflow int once multiplied by 100, so the result
    // saturates at INT_MAX.
    if (whole >= static_cast<uint64_t>(INT_MAX) / 100)
        return INT_MAX;
    return static_cast<int>(whole * 100 + part);
}

QColor Colour(int key, const QColor& fallback) {
    QXResMngr* res = QXResMngr::GetInstance();
    // Without a resource manager, the given fallback colour is used.
    return res ? res->GetQColor(key) : fallback;
}

} // namespace

QXPopWndUpDown::QXPopWndUpDown(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("QXPopupWindowUpDown"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    m_skip = new QPushButton(QStringLiteral("Skip"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(m_retry, &QPushButton::clicked, this, [this]() { emit actionChosen(ActionRetry); });
    connect(m_skip, &QPushButton::clicked, this, [this]() { emit actionChosen(ActionSkip); });
    connect(m_cancel, &QPushButton::clicked, this, [this]() { emit actionChosen(ActionCancel); });
    // A placeholder size until ShowAt places the window; SetState(StateRunning) then hides Retry
    // and Skip.
    setGeometry(0, 0, 10, 10);
    SetState(StateRunning);
}

QPushButton* QXPopWndUpDown::GetButton(int action) const {
    switch (action) {
    case ActionRetry:
        return m_retry;
    case ActionSkip:
        return m_skip;
    case ActionCancel:
        return m_cancel;
    default:
        // Unknown actions give null.
        return nullptr;
    }
}

void QXPopWndUpDown::ShowAt(bool show, int x, int y, int width, int height) {
    // Hiding first means a call with show false simply removes the window, and a shown window is
    // re-placed before it reappears.
    hide();
    if (!show)
        return;
    QXLogDebug(L"rcDisp[%d, %d, %d, %d]", x, y, width, height);
    setGeometry(x, y, width, height);
    // The buttons are anchored to the bottom-right corner, so they are laid out again after each
    // size change.
    LayoutButtons();
    QWidget::show();
    raise();
}

void QXPopWndUpDown::SetCaption(const QXString& caption) {
    m_caption = caption;
    setWindowTitle(ToQ(caption)); // what a task list or a screen reader names it by
    update();
}

void QXPopWndUpDown::SetProgress(int count, int position, const QXString& source,
                                 const QXString& dest, uint64_t size, uint64_t done) {
    m_counter = QXFormat(L"%d of %d is in Progress", position, count);
    m_source = QXFormat(L"Base: %s", source);
    m_dest = QXFormat(L"Dest: %s", dest);
    // An empty file shows "0%" with an empty bar and no byte counts, which also avoids dividing by
    // zero.
    if (size == 0) {
        m_ratio = 0.0f;
        m_percent = L"0%";
    } else {
        // The ratio only scales the bar; the printed percentage comes from Percent on the
        // integers.
        m_ratio = static_cast<float>(static_cast<double>(done) / static_cast<double>(size));
        m_percent =
            QXFormat(L"%d%% (%s/%s)", Percent(done, size), CQXWinUtilFunc::FormatByteSize(done),
                     CQXWinUtilFunc::FormatByteSize(size));
    }
    update();
    emit progressChanged();
}

void QXPopWndUpDown::SetSpeed(uint64_t bytesPerSecond) {
    // FormatByteSize writes a bare "0" for nothing.
    m_speed = bytesPerSecond == 0
                  ? QXString(L"0 B/s")
                  : QXFormat(L"%s/s", CQXWinUtilFunc::FormatByteSize(bytesPerSecond));
    update();
}

void QXPopWndUpDown::SetTimeLeft(int64_t seconds) {
    // Negative seconds clear the line instead of formatting it.
    m_timeLeft = seconds < 0 ? QXString(L"") : QXFormat(L"%s left", QXTimeLeftText(seconds));
    update();
}

void QXPopWndUpDown::ClearSpeed() {
    m_speed = L"";
    m_timeLeft = L"";
    update();
}

void QXPopWndUpDown::SetState(int state, const QXString& error) {
    m_state = state;
    // Only a failure keeps the caller's error; Cancelling and Paused replace it with a fixed
    // status, and any other state clears it.
    m_error = state == StateFailed ? error : QXString(L"");
    if (state == StateCancelling)
        m_error = L"Cancelling...";
    else if (state == StatePaused)
        m_error = L"Paused: no further file starts.";
    m_retry->setVisible(state == StateFailed);
    m_skip->setVisible(state == StateFailed);
    // Cancel stays visible in every state but cannot be pressed again while cancelling.
    m_cancel->setEnabled(state != StateCancelling);
    // Visibility has just changed, so the remaining buttons are packed again.
    LayoutButtons();
    update();
}

void QXPopWndUpDown::LayoutButtons() {
    const int bw = 72, bh = 24, gap = 6;
    int y = height() - 6 - bh;
    int x = width() - 6 - bw;
    // Packed right to left, 6 pixels from the edges: at width 400 and height 196, Cancel sits at x
    // 322, Skip at 244 and Retry at 166, all at y 166. Hidden Skip and Retry take no slot, while
    // Cancel always keeps the rightmost one.
    for (QPushButton* b : {m_cancel, m_skip, m_retry}) {
        if (!b->isVisibleTo(this) && b != m_cancel)
            continue;
        b->setGeometry(x, y, bw, bh);
        x -= bw + gap;
    }
}

void QXPopWndUpDown::paintEvent(QPaintEvent*) {
    QPainter target(this);
    CQXMemDC dc(&target, rect(), Colour(QXCLR_PROGRESS_FRAME, Qt::darkGray));
    QPainter& p = dc.Painter();
    QRect r = rect();
    // Filling with the frame colour and then filling the 1-pixel inset with the background leaves
    // a one-pixel border.
    p.fillRect(r, Colour(QXCLR_PROGRESS_FRAME, Qt::darkGray));
    r.adjust(1, 1, -1, -1);
    p.fillRect(r, Colour(QXCLR_PROGRESS_BACK, Qt::white));
    p.setPen(Colour(QXCLR_PROGRESS_TEXT, Qt::black));

    QFont normal = font();
    normal.setPointSize(9);
    normal.setWeight(QFont::Normal);
    QFont bold = normal;
    bold.setWeight(QFont::Bold);

    int left = r.left() + 5;
    int w = r.right() - 5 - left;
    // Rows are 20 pixels high and 5 apart, starting 5 pixels inside the border; the 30-pixel bar
    // row ends at y 135 and the status row at 160, above the buttons, which start at 166 in the
    // 196-pixel window.
    QRect row1(left, r.top() + 5, w, 20);
    QRect row2(left, row1.bottom() + 1 + 5, w, 20);
    QRect row3(left, row2.bottom() + 1 + 5, w, 20);
    QRect row4(left, row3.bottom() + 1 + 5, w, 20);
    QRect row5(left, row4.bottom() + 1 + 5, w, 30);
    QRect row6(left, row5.bottom() + 1 + 5, w, 20);
    const int single = Qt::AlignVCenter | Qt::TextSingleLine;

    p.setFont(bold);
    p.drawText(row1, Qt::AlignLeft | single,
               p.fontMetrics().elidedText(ToQ(m_caption), Qt::ElideRight, row1.width()));
    p.setFont(normal);
    p.drawText(row2, Qt::AlignLeft | single, ToQ(m_counter));
    if (!m_speed.IsEmpty())
        p.drawText(row2, Qt::AlignRight | single, ToQ(m_speed));
    // Paths are shortened in the middle, so both ends stay readable.
    p.drawText(row3, Qt::AlignLeft | single,
               p.fontMetrics().elidedText(ToQ(m_dest), Qt::ElideMiddle, row3.width()));
    p.drawText(row4, Qt::AlignLeft | single,
               p.fontMetrics().elidedText(ToQ(m_source), Qt::ElideMiddle, row4.width()));

    p.fillRect(row5, Colour(QXCLR_PROGRESS_FRAME, Qt::darkGray));
    QRect bar = row5.adjusted(1, 1, -1, -1);
    int inner = (row5.right() - 1) - (row5.left() + 1);
    // The bar grows from the inner left edge; at ratio 1 its right edge reaches the inner right
    // edge exactly.
    bar.setRight(bar.left() + static_cast<int>(inner * m_ratio));
    // A QRect whose right equals its left is still one pixel wide, so at zero nothing is filled.
    if (m_ratio > 0)
        p.fillRect(bar, Colour(QXCLR_PROGRESS_BAR, Qt::blue));
    p.setPen(Colour(QXCLR_PROGRESS_BARTEXT, Qt::white));
    p.drawText(row5, Qt::AlignCenter | Qt::TextSingleLine, ToQ(m_percent));

    // The time left shows only when no error or status text occupies the last row.
    if (m_error.IsEmpty() && !m_timeLeft.IsEmpty())
        p.drawText(row6, Qt::AlignRight | single, ToQ(m_timeLeft));
    if (!m_error.IsEmpty()) {
        // A failure is drawn in red; Cancelling and Paused use the normal text colour.
        p.setPen(m_state == StateFailed ? QColor(0xC0, 0x20, 0x20)
                                        : Colour(QXCLR_PROGRESS_TEXT, Qt::black));
        p.drawText(row6, Qt::AlignLeft | single,
                   p.fontMetrics().elidedText(ToQ(m_error), Qt::ElideRight, row6.width()));
    }
}

/*
 * Hosts one IQXComplexInput, created as a QXCIComboBox and owned through m_input, and translates
 * Qt events into its text commands, repainting after each command.
 */
#include "QXComplexInput.h"

#include "QXCIComboBox.h"
#include "QXMemDC.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

QXComplexInput::QXComplexInput(QWidget* parent, bool grouped) : QWidget(parent) {
    setObjectName(QStringLiteral("QXComplexInput"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_input = std::make_unique<QXCIComboBox>(grouped);
    // The input is attached to this widget and its rectangle as they are at construction time.
    m_input->Create(this, rect());
}

QXComplexInput::~QXComplexInput() {
    // Release runs before the unique_ptr deletes the object.
    if (m_input)
        m_input->Release();
}

QXString QXComplexInput::Command(const QXString& name, const QXString& arg) {
    QXString result = m_input->Command(name, arg, 0);
    // Any command may change how the input looks, so every one is followed by a repaint.
    update();
    return result;
}

void QXComplexInput::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Drawn off-screen on the window colour and copied in one block when dc goes out of scope.
    CQXMemDC dc(&painter, rect(), palette().color(QPalette::Window));
    m_input->Paint(dc.Painter(), rect());
}

void QXComplexInput::mouseMoveEvent(QMouseEvent* event) {
    // m_tracking makes "focus" "true" go out once per entry; leaveEvent resets it.
    if (!m_tracking) {
        m_tracking = true;
        Command(L"focus", L"true");
    }
    QWidget::mouseMoveEvent(event);
}

void QXComplexInput::leaveEvent(QEvent* event) {
    m_tracking = false;
    Command(L"focus", L"false");
    QWidget::leaveEvent(event);
}

void QXComplexInput::focusOutEvent(QFocusEvent* event) {
    Command(L"focus", L"false");
    QWidget::focusOutEvent(event);
}

void QXComplexInput::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Command(L"mouselbtn", L"down");
    QWidget::mousePressEvent(event);
}

void QXComplexInput::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Command(L"mouselbtn", L"up");
    QWidget::mouseReleaseEvent(event);
}

void QXComplexInput::keyPressEvent(QKeyEvent* event) {
    // F4 opens the list as well; all other keys go on to QWidget.
    bool open = event->key() == Qt::Key_Space ||
                (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) ||
                event->key() == Qt::Key_F4;
    if (!open) {
        QWidget::keyPressEvent(event);
        return;
    }
    Command(L"mouselbtn", L"down");
    Command(L"mouselbtn", L"up");
}

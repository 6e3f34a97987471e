/*
 * Builds the bottom strip of a session window, with a status label, a hidden Reconnect button and
 * a checkable Transfers toggle. It turns a connection state and its detail into the label's text,
 * the button's visibility and the text colour. Clicks reach the frame only through the
 * reconnectRequested and queueToggled signals.
 */
#include "CSessionStatusBar.h"

#include "QXQtText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

CSessionStatusBar::CSessionStatusBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StatusBar"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("StatusText"));
    m_text->setTextFormat(Qt::PlainText);
    m_reconnect = new QPushButton(QStringLiteral("Reconnect"), this);
    m_reconnect->setObjectName(QStringLiteral("Reconnect"));
    m_reconnect->setAutoDefault(false);
    m_reconnect->hide();
    m_queue = new QPushButton(QStringLiteral("Transfers"), this);
    m_queue->setObjectName(QStringLiteral("QueueToggle"));
    m_queue->setCheckable(true);
    m_queue->setFlat(true);
    m_queue->setAutoDefault(false);
    m_queue->setFocusPolicy(Qt::NoFocus);
    m_queue->setToolTip(QStringLiteral("Show or hide the transfer queue (Ctrl+Shift+Q)"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 1, 4, 1);
    // Stretch factor 1 lets the label take the spare width, so both buttons keep their own sizes
    // at the right end.
    layout->addWidget(m_text, 1);
    layout->addWidget(m_reconnect);
    layout->addWidget(m_queue);
    connect(m_reconnect, &QPushButton::clicked, this, &CSessionStatusBar::reconnectRequested);
    connect(m_queue, &QPushButton::toggled, this, &CSessionStatusBar::queueToggled);
}

void CSessionStatusBar::SetQueueShown(bool shown) {
    // Blocking the button's signals keeps setChecked from emitting toggled, and with it
    // queueToggled, so the frame's own change does not come back to it.
    QSignalBlocker quiet(m_queue);
    m_queue->setChecked(shown);
}

void CSessionStatusBar::SetState(State state, const QXString& detail) {
    m_state = state;
    QXString text;
    switch (state) {
    case Idle:
        text = L"";
        break;
    case Connecting:
        text = QXFormat(L"Connecting to %s\u2026", detail);
        break;
    case Connected:
        text = QXFormat(L"Connected to %s", detail);
        break;
    // For example, a detail of "timeout" reads "Connection lost: timeout", while an empty detail
    // reads just "Connection lost".
    case Lost:
        // "Connection lost" alone when that is all the reason says.
        text = detail.IsEmpty() || detail == L"Connection lost"
                   ? QXString(L"Connection lost")
                   : QXFormat(L"Connection lost: %s", detail);
        break;
    case Failed:
        text =
            detail.IsEmpty() ? QXString(L"Not connected") : QXFormat(L"Not connected: %s", detail);
        break;
    }
    m_text->setText(QXToQString(text));
    m_reconnect->setVisible(state == Lost || state == Failed);
    QPalette pal = m_text->palette();
    // Lost and Failed are drawn in red. Every other state copies the bar's own WindowText colour,
    // which undoes an earlier red.
    pal.setColor(QPalette::WindowText, state == Lost || state == Failed
                                           ? QColor(176, 32, 32)
                                           : palette().color(QPalette::WindowText));
    m_text->setPalette(pal);
}

QString CSessionStatusBar::GetText() const {
    return m_text->text();
}

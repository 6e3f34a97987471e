#pragma once
// CSessionStatusBar: the line across the bottom of a session window that says what
// the connection is doing (connecting, connected, connection lost and why) and,
// when it is down, offers Reconnect; at its right end a button shows and hides the
// transfer queue. It only shows; the frame sets its state and gets the clicks
// through reconnectRequested and queueToggled. UI thread only.

#include "QXString.h"

#include <QWidget>

class QLabel;
class QPushButton;

class CSessionStatusBar : public QWidget {
    Q_OBJECT
public:
    enum State { Idle, Connecting, Connected, Lost, Failed };
    static constexpr int kHeight = 26;

    explicit CSessionStatusBar(QWidget* parent = nullptr);

    // `detail`: the server and port for Connecting/Connected, the reason for Lost
    // and Failed.
    void SetState(State state, const QXString& detail = QXString(L""));
    State GetState() const { return m_state; }
    QString GetText() const;
    QPushButton* ReconnectButton() const { return m_reconnect; }
    QPushButton* QueueButton() const { return m_queue; }
    // Whether the queue shows (sets the button without a queueToggled).
    void SetQueueShown(bool shown);

signals:
    void reconnectRequested();
    void queueToggled(bool show);

private:
    State m_state = Idle;
    QLabel* m_text = nullptr;
    QPushButton* m_reconnect = nullptr;
    QPushButton* m_queue = nullptr;
};

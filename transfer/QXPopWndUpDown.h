#pragma once
// QXPopWndUpDown: the small always-on-top window of a running transfer batch: the
// caption (also its window title), "n of m is in Progress" with the speed, the
// shown file's time left, the destination and source paths and a percentage bar. Numbers are whole
// numbers written without the locale ("1.54 KB/s" everywhere). While a file runs it offers Cancel
// (the file stops and the rest of the batch is dropped); after a failure it shows the error and
// offers Retry, Skip and Cancel. The choice is reported through actionChosen. Owned by the session
// window and used on its thread only.

#include "QXString.h"

#include <QWidget>

#include <cstdint>

class QPushButton;

class QXPopWndUpDown : public QWidget {
    Q_OBJECT
public:
    enum Action { ActionRetry = 1, ActionSkip = 2, ActionCancel = 3 };
    enum State { StateRunning = 0, StateFailed = 1, StateCancelling = 2, StatePaused = 3 };
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 196;

    explicit QXPopWndUpDown(QWidget* owner);
    ~QXPopWndUpDown() override = default;

    // Hides the window; with show, places it at (x, y, width, height) and shows it
    // without taking the focus from the session window.
    void ShowAt(bool show, int x, int y, int width, int height);
    void SetCaption(const QXString& caption);
    void SetProgress(int count, int position, const QXString& source, const QXString& dest,
                     uint64_t size, uint64_t done);
    // Bytes per second of the running file ("1.54 KB/s"); ClearSpeed removes it.
    void SetSpeed(uint64_t bytesPerSecond);
    void ClearSpeed();
    // The shown file's time left ("0:12 left"); negative clears it (as ClearSpeed does).
    void SetTimeLeft(int64_t seconds);
    // Running (Cancel), failed with `error` (Retry, Skip, Cancel), cancelling, or
    // paused (Cancel; the running files go on, no further one starts).
    void SetState(int state, const QXString& error = QXString(L""));

    const QXString& GetCaption() const { return m_caption; }
    const QXString& GetCounterLine() const { return m_counter; }
    const QXString& GetSourceLine() const { return m_source; }
    const QXString& GetDestLine() const { return m_dest; }
    const QXString& GetPercentLine() const { return m_percent; }
    const QXString& GetSpeedLine() const { return m_speed; }
    const QXString& GetTimeLeftLine() const { return m_timeLeft; }
    const QXString& GetErrorLine() const { return m_error; }
    float GetRatio() const { return m_ratio; }
    int GetState() const { return m_state; }
    QPushButton* GetButton(int action) const;

signals:
    void actionChosen(int action);
    // After every SetProgress (the lines are already updated).
    void progressChanged();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void LayoutButtons();

    QXString m_caption = L"";
    QXString m_counter = L"";
    QXString m_source = L"";
    QXString m_dest = L"";
    QXString m_percent = L"";
    QXString m_speed = L"";
    QXString m_timeLeft = L"";
    QXString m_error = L"";
    float m_ratio = 0.0f;
    int m_state = StateRunning;
    QPushButton* m_retry = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_cancel = nullptr;
};

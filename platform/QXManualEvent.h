#pragma once
// A manual-reset event: once set it stays set (every waiter passes) until Reset.
// Any thread may call any method.

#include <condition_variable>
#include <mutex>

class QXManualEvent {
public:
    explicit QXManualEvent(bool initiallySet = false) : m_set(initiallySet) {}
    virtual ~QXManualEvent() = default;
    QXManualEvent(const QXManualEvent&) = delete;
    QXManualEvent& operator=(const QXManualEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until the event is set. timeoutMs < 0 waits without a limit.
    // Returns true when the event was set, false on time-out.
    bool Wait(int timeoutMs = -1) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    bool m_set;
};

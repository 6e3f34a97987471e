/*
 * Implements the manual-reset event with a flag guarded by a mutex and a condition variable;
 * Wait's predicate forms let spurious wakeups pass unnoticed.
 */
#include "QXManualEvent.h"

#include <chrono>

void QXManualEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    // Notified after the lock is released, so woken waiters need not block on it.
    m_cond.notify_all();
}

void QXManualEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool QXManualEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

bool QXManualEvent::Wait(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs < 0) {
        m_cond.wait(lock, [this] { return m_set; });
        return true;
    }
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

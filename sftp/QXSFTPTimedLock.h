#pragma once
// QXSFTPTimedLock: a recursive lock whose acquisition can be given up after a while, so
// that a thread waiting for a session's libssh2 lock can notice a stop, a broken link
// or its own cancel. Built on a mutex and a condition variable (not on
// std::recursive_timed_mutex, whose timed wait thread checkers do not follow). Meets
// the Lockable requirements; any thread.
//
// A caller may ask as urgent: while one waits, the lock goes to no ordinary caller,
// so a quick request waits only for the call that holds the lock, not behind the
// transfers that keep taking it again.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QXSFTPTimedLock {
public:
    QXSFTPTimedLock() = default;
    virtual ~QXSFTPTimedLock() = default;
    QXSFTPTimedLock(const QXSFTPTimedLock&) = delete;
    QXSFTPTimedLock& operator=(const QXSFTPTimedLock&) = delete;

    void lock() {
        std::unique_lock<std::mutex> l(m_mutex);
        if (TakeIfMine())
            return;
        m_free.wait(l, [this] { return m_depth == 0; });
        Take();
    }
    bool try_lock() {
        std::lock_guard<std::mutex> l(m_mutex);
        if (TakeIfMine())
            return true;
        if (m_depth != 0 || m_urgentWaiting != 0)
            return false;
        Take();
        return true;
    }
    bool try_lock_for(std::chrono::milliseconds timeout, bool urgent = false) {
        std::unique_lock<std::mutex> l(m_mutex);
        if (TakeIfMine())
            return true;
        if (urgent)
            ++m_urgentWaiting;
        bool free = m_free.wait_for(
            l, timeout, [&] { return m_depth == 0 && (urgent || m_urgentWaiting == 0); });
        if (urgent && --m_urgentWaiting == 0 && !free)
            m_free.notify_all(); // the ordinary callers may go again
        if (!free)
            return false;
        Take();
        return true;
    }
    void unlock() {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_depth > 0 && --m_depth == 0) {
            m_owner = std::thread::id();
            // All: an urgent waiter must not sleep on while an ordinary one is woken.
            m_free.notify_all();
        }
    }

private:
    bool TakeIfMine() {
        if (m_depth == 0 || m_owner != std::this_thread::get_id())
            return false;
        ++m_depth;
        return true;
    }
    void Take() {
        m_owner = std::this_thread::get_id();
        m_depth = 1;
    }

    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_depth = 0;
    int m_urgentWaiting = 0;
};

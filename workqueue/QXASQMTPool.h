#pragma once
// QXASQMTPool<T>: runs jobs of pointer type T on a fixed number of worker threads
// (four unless the constructor is told otherwise). Push hands a
// job to an idle worker at once, or appends it to a pending list; a worker that
// finishes a job takes the next pending one itself, and a dispatcher thread polls
// the list every 10 ms as a backstop. Jobs start in push order. The pool never
// owns the jobs: the handler (run on a worker thread, no pool lock held) reports
// back and disposes of each job. Jobs still pending at destruction are dropped
// without being run. Push may be called from any thread.

#include "QXContainers.h"
#include "QXManualEvent.h"
#include "QXPlatform.h"

#include <deque>
#include <functional>
#include <thread>

template <class T> class QXASQueue {
public:
    virtual ~QXASQueue() = default;
    std::thread thread;
    QXManualEvent wake;
    bool running = true;
    bool busy = false;
    std::function<bool(T)> handler;
    T job{};
    std::thread::id threadId;
};

template <class T> class QXASQMTPool {
public:
    static constexpr int kWorkers = 4;
    static constexpr int kDispatchPollMs = 10;

    explicit QXASQMTPool(std::function<bool(T)> handler, int workers = kWorkers) {
        m_running = true;
        for (int i = 0; i < workers; ++i) {
            QXASQueue<T>& slot = m_slots.emplace_back();
            slot.handler = handler;
            try {
                slot.thread = std::thread(&QXASQMTPool::WorkerMain, this, &slot);
                slot.threadId = slot.thread.get_id();
            } catch (...) {
                // A worker that cannot start leaves its slot without a thread.
                slot.running = false;
            }
        }
        try {
            m_dispatcher = std::thread(&QXASQMTPool::DispatcherMain, this);
        } catch (...) {
        }
    }

    virtual ~QXASQMTPool() { Shutdown(); }
    QXASQMTPool(const QXASQMTPool&) = delete;
    QXASQMTPool& operator=(const QXASQMTPool&) = delete;

    // Hands a job over; never waits for a running job.
    void Push(T job) {
        CQXAutoCriticalLock lock(&m_lock);
        if (m_pending.GetCount() == 0) {
            for (QXASQueue<T>& slot : m_slots) {
                if (slot.running && !slot.busy && slot.thread.joinable()) {
                    Assign(slot, job);
                    return;
                }
            }
        }
        m_pending.AddTail(job);
    }

    // Stops and joins every thread; pending jobs are dropped. Called by the destructor.
    void Shutdown() {
        {
            CQXAutoCriticalLock lock(&m_lock);
            if (!m_running && m_shutDown)
                return;
            m_running = false;
            m_shutDown = true;
        }
        m_dispatchEvent.Set();
        for (QXASQueue<T>& slot : m_slots) {
            {
                CQXAutoCriticalLock lock(&m_lock);
                slot.running = false;
            }
            slot.wake.Set();
            if (slot.thread.joinable())
                slot.thread.join(); // a worker in the middle of a job finishes it first
        }
        if (m_dispatcher.joinable())
            m_dispatcher.join();
        m_pending.RemoveAll();
    }

    size_t PendingCount() const { return m_pending.GetCount(); }

    // True from the moment Shutdown begins; a long job may check it to end early.
    bool IsStopping() const {
        CQXAutoCriticalLock lock(&m_lock);
        return !m_running;
    }

private:
    void Assign(QXASQueue<T>& slot, T job) {
        slot.busy = true;
        slot.job = job;
        slot.wake.Set();
    }

    // Front of the pending list, under the pool lock; false when empty.
    bool TakeFront(T& job) {
        if (m_pending.GetCount() < 1)
            return false;
        if (!m_pending.GetHead(job))
            return false;
        m_pending.RemoveHead();
        return true;
    }

    void WorkerMain(QXASQueue<T>* slot) {
        for (;;) {
            slot->wake.Wait();
            T job;
            std::function<bool(T)> handler;
            {
                CQXAutoCriticalLock lock(&m_lock);
                if (!slot->running)
                    return;
                job = slot->job;
                handler = slot->handler;
            }
            for (;;) {
                if (handler)
                    handler(job);
                CQXAutoCriticalLock lock(&m_lock);
                if (slot->running && m_running && TakeFront(job)) {
                    slot->job = job;
                    continue; // still busy: run the next pending job at once
                }
                // Reset before clearing busy, so a job assigned right after is not lost.
                slot->wake.Reset();
                slot->busy = false;
                // Shutdown clears the flag under this lock before it signals, so a
                // stop that came while the job ran is seen here and not lost by the reset.
                if (!slot->running)
                    return;
                break;
            }
        }
    }

    void DispatcherMain() {
        for (;;) {
            m_dispatchEvent.Wait(kDispatchPollMs);
            CQXAutoCriticalLock lock(&m_lock);
            if (!m_running)
                return;
            if (m_pending.GetCount() == 0)
                continue;
            for (QXASQueue<T>& slot : m_slots) {
                if (!slot.busy && slot.running && slot.thread.joinable()) {
                    T job;
                    if (TakeFront(job))
                        Assign(slot, job);
                    break;
                }
            }
        }
    }

    bool m_running = false;
    bool m_shutDown = false;
    QXManualEvent m_dispatchEvent; // never set while running: it only paces the dispatcher
    QXList<T> m_pending;
    std::deque<QXASQueue<T>> m_slots; // a deque: the slots never move once made
    mutable qxplat::CriticalSection m_lock;
    std::thread m_dispatcher;
};

#pragma once
// QXSFTPAnswerWait: a worker's wait for the window's answer to a question it has
// reported (an unknown host key, a key passphrase, the server's login prompts). Ask
// runs on the worker and returns when the answer comes, when Abort is called or when
// `stopped` says so (looked at every few hundred milliseconds); Answer and Abort come
// from any other thread. An answer with no question pending, or after the first one,
// is dropped; after Abort every wait ends at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

template <class T> class QXSFTPAnswerWait {
public:
    // Runs `send` (which reports the question) and waits. True with the answer in
    // `answer` when it came and the wait was neither aborted nor stopped; `answer` is
    // set whenever an answer came before an abort.
    bool Ask(const std::function<void()>& send, const std::function<bool()>& stopped, T& answer) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting = true;
            m_answered = false;
        }
        send();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_answered && !m_aborted && !stopped())
            m_cond.wait_for(lock, std::chrono::milliseconds(kStateLookMs));
        bool got = m_answered && !m_aborted;
        if (got)
            answer = std::move(m_answer);
        m_answer = T();
        m_waiting = false;
        lock.unlock();
        return got && !stopped();
    }
    void Answer(T answer) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_waiting || m_answered)
                return;
            m_answer = std::move(answer);
            m_answered = true;
        }
        m_cond.notify_all();
    }
    void Abort() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_aborted = true;
        }
        m_cond.notify_all();
    }
    bool Aborted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_aborted;
    }

private:
    // How often a wait looks at `stopped` besides being woken.
    static constexpr int kStateLookMs = 200;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_waiting = false;
    bool m_answered = false;
    bool m_aborted = false;
    T m_answer{};
};

/*
 * Tests QXASQMTPool, which takes a job function and an optional worker count; the tests expect
 * four workers when no count is given. Recorder serves as the job body. Each Run logs its job and
 * blocks until that job is released, so a test decides exactly when a worker frees up and can
 * check start order and timing. The tests cover the concurrency limit, oldest-first starts, prompt
 * hand-off to a freed worker, Shutdown dropping pending jobs, Push after Shutdown, and fast
 * destruction.
 */
#include "QXASQMTPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Records job starts and holds jobs until released.
struct Recorder {
    // Guards every field below; cv is signalled on each start and each release.
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> started;
    std::vector<Clock::time_point> startTimes;
    std::vector<int> released;
    bool releaseAll = false;

    // Records the start under the lock and wakes WaitStarted. It then waits, with the lock
    // released, until this job or all jobs are released.
    bool Run(int* job) {
        std::unique_lock<std::mutex> lock(m);
        started.push_back(*job);
        startTimes.push_back(Clock::now());
        cv.notify_all();
        cv.wait(lock, [&] {
            return releaseAll ||
                   std::find(released.begin(), released.end(), *job) != released.end();
        });
        return true;
    }
    // Returns false if fewer than n jobs have started after ms milliseconds.
    bool WaitStarted(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return started.size() >= n; });
    }
    void Release(int job) {
        std::lock_guard<std::mutex> lock(m);
        released.push_back(job);
        cv.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(m);
        releaseAll = true;
        cv.notify_all();
    }
    size_t StartedCount() {
        std::lock_guard<std::mutex> lock(m);
        return started.size();
    }
};

} // namespace

TEST(QXASQMTPool, FourRunAtOnceAndTheRestStartInPushOrder) {
    Recorder rec;
    std::vector<int> jobs(12);
    for (int i = 0; i < 12; ++i)
        jobs[i] = i;
    {
        // No worker count is given, so the default of four applies.
        QXASQMTPool<int*> pool([&rec](int* j) { return rec.Run(j); });
        for (int& j : jobs)
            pool.Push(&j);
        ASSERT_TRUE(rec.WaitStarted(4));
        EXPECT_EQ(4u, rec.StartedCount()); // the other eight wait for a free worker
        EXPECT_EQ(8u, pool.PendingCount());

        // Freeing one worker starts the next pending job at once, not after a poll.
        auto freed = Clock::now();
        // Job 2 is freed first, so its worker must take job 4, the oldest pending job, within 200
        // ms.
        rec.Release(2);
        ASSERT_TRUE(rec.WaitStarted(5));
        {
            std::lock_guard<std::mutex> lock(rec.m);
            EXPECT_EQ(4, rec.started[4]);
            EXPECT_LT(rec.startTimes[4] - freed, std::chrono::milliseconds(200));
        }
        // Each freed worker takes the oldest pending job.
        const int releaseOrder[] = {0, 1, 3, 4, 5, 6, 7};
        for (int k = 0; k < 7; ++k) {
            rec.Release(releaseOrder[k]);
            ASSERT_TRUE(rec.WaitStarted(6 + k));
            std::lock_guard<std::mutex> lock(rec.m);
            EXPECT_EQ(5 + k, rec.started[5 + k]);
        }
        // Releasing all jobs means no worker is still blocked in Run when the pool goes out of
        // scope.
        rec.ReleaseAll();
    }
    // The first four jobs start on different workers in any order, so they are sorted before
    // comparing.
    std::vector<int> firstFour(rec.started.begin(), rec.started.begin() + 4);
    std::sort(firstFour.begin(), firstFour.end());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), firstFour);
}

// A pool made with another number of workers runs that many jobs at once, no more.
TEST(QXASQMTPool, TheWorkerCountIsTheConstructorsChoice) {
    for (int workers : {1, 2, 6}) {
        SCOPED_TRACE(workers);
        Recorder rec;
        std::vector<int> jobs(8);
        for (int i = 0; i < 8; ++i)
            jobs[i] = i;
        {
            QXASQMTPool<int*> pool([&rec](int* j) { return rec.Run(j); }, workers);
            for (int& j : jobs)
                pool.Push(&j);
            ASSERT_TRUE(rec.WaitStarted(static_cast<size_t>(workers)));
            EXPECT_EQ(static_cast<size_t>(8 - workers), pool.PendingCount());
            EXPECT_EQ(static_cast<size_t>(workers), rec.StartedCount());
            // The job after the running ones starts when one of them is done.
            rec.Release(0);
            ASSERT_TRUE(rec.WaitStarted(static_cast<size_t>(workers) + 1));
            {
                std::lock_guard<std::mutex> lock(rec.m);
                EXPECT_EQ(workers, rec.started[static_cast<size_t>(workers)]);
            }
            rec.ReleaseAll();
            // With everything released, all eight jobs must start before the pool is destroyed.
            EXPECT_TRUE(rec.WaitStarted(8));
        }
    }
}

TEST(QXASQMTPool, ShutdownFinishesRunningJobsAndDropsPendingOnes) {
    Recorder rec;
    std::vector<int> jobs(6);
    for (int i = 0; i < 6; ++i)
        jobs[i] = i;
    auto pool = std::make_unique<QXASQMTPool<int*>>([&rec](int* j) { return rec.Run(j); });
    for (int& j : jobs)
        pool->Push(&j);
    ASSERT_TRUE(rec.WaitStarted(4));
    ASSERT_EQ(2u, pool->PendingCount());

    // Shut down while four jobs run and two wait; release the running ones only once the
    // shutdown has begun, so a pool that hands the freed workers a pending job fails here.
    std::thread stopper([&] { pool->Shutdown(); });
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // Waits until the shutdown has begun before releasing the jobs, up to 5 s.
    while (!pool->IsStopping() && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(pool->IsStopping());
    rec.ReleaseAll();
    stopper.join();

    EXPECT_EQ(4u, rec.StartedCount());
    std::vector<int> started(rec.started);
    std::sort(started.begin(), started.end());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), started);
    // The two pending jobs were dropped, not run.
    EXPECT_EQ(0u, pool->PendingCount());
}

TEST(QXASQMTPool, PushAfterShutdownNeverRuns) {
    std::atomic<int> ran{0};
    int job = 1;
    QXASQMTPool<int*> pool([&ran](int*) {
        ++ran;
        return true;
    });
    pool.Shutdown();
    pool.Push(&job);
    // A job pushed after Shutdown stays counted as pending but never runs.
    EXPECT_EQ(1u, pool.PendingCount());
    EXPECT_EQ(0, ran.load());
}

TEST(QXASQMTPool, IdlePoolIsDestroyedPromptlyAndManyJobsAllRun) {
    std::atomic<int> ran{0};
    std::vector<int> jobs(1000);
    {
        QXASQMTPool<int*> pool([&ran](int*) {
            ++ran;
            return true;
        });
        for (int& j : jobs)
            pool.Push(&j);
        auto deadline = Clock::now() + std::chrono::seconds(10);
        // Waits up to 10 s for all 1000 jobs to run.
        while (ran.load() < 1000 && Clock::now() < deadline)
            std::this_thread::yield();
    }
    EXPECT_EQ(1000, ran.load());
    auto start = Clock::now();
    {
        QXASQMTPool<int*> idle([](int*) { return true; });
    }
    // A pool with no work must be destroyed within a second, so idle workers must stop promptly.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

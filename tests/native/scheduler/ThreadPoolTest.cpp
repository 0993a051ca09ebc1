// ThreadPool: concurrency limit and slot indices, first-in first-out start,
// shutdown running what is queued, elastic stretch and shrink (on a fake clock,
// so the 5 s shrink interval passes without sleeping).
#include "base/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::ThreadPool;

// A gate tasks wait at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _condition.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _open = false;
};

// Waits (up to a minute) for a condition that other threads bring about.
template <typename Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ThreadPool, FixedPoolRunsAtMostNTasksAtOnceOnSlotsZeroToNMinusOne) {
    std::unique_ptr<ThreadPool> pool(ThreadPool::makeFixed(3));
    ASSERT_NE(pool, nullptr);
    Gate gate;
    std::atomic<int> running{0}, maxRunning{0}, started{0}, finished{0};
    std::mutex slotsMutex;
    std::set<int> slots;
    for (int i = 0; i < 4; ++i) {
        pool->pushTask([&](int slot) {
            {
                std::lock_guard<std::mutex> lock(slotsMutex);
                slots.insert(slot);
            }
            const int now = running.fetch_add(1) + 1;
            int seen = maxRunning.load();
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            started.fetch_add(1);
            gate.wait();
            running.fetch_sub(1);
            finished.fetch_add(1);
        });
    }
    ASSERT_TRUE(eventually([&] { return started.load() == 3; }));
    EXPECT_EQ(running.load(), 3); // the fourth waits in the queue
    gate.open();
    ASSERT_TRUE(eventually([&] { return finished.load() == 4; }));
    EXPECT_EQ(maxRunning.load(), 3);
    for (int slot : slots) {
        EXPECT_GE(slot, 0);
        EXPECT_LE(slot, 2);
    }
}

TEST(ThreadPool, TasksStartInPushOrder) {
    std::unique_ptr<ThreadPool> pool(ThreadPool::makeFixed(1));
    std::mutex mutex;
    std::vector<int> order;
    Gate gate;
    pool->pushTask([&](int) { gate.wait(); }); // holds the worker while we queue
    for (int i = 0; i < 50; ++i) {
        pool->pushTask([&, i](int) {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        });
    }
    gate.open();
    pool.reset(); // the destructor runs what is queued
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, DestructorRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    auto* pool = ThreadPool::makeFixed(2);
    for (int i = 0; i < 200; ++i)
        pool->pushTask([&](int) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ran.fetch_add(1);
        });
    delete pool;
    EXPECT_EQ(ran.load(), 200);
}

TEST(ThreadPool, EmptyTaskIsSkippedWithOneLogLine) {
    std::unique_ptr<ThreadPool> pool(ThreadPool::makeFixed(1));
    std::atomic<int> ran{0};
    testing::internal::CaptureStdout();
    pool->pushTask(std::function<void(int)>());
    pool->pushTask([&](int) { ran.fetch_add(1); });
    pool.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ThreadPool::pushTask: skipped an empty task\n");
    EXPECT_EQ(ran.load(), 1);
}

class ElasticPoolTest : public ::testing::Test {
protected:
    ThreadPool::Clock clock() {
        return [this] { return ThreadPool::TimeOfDay{seconds.load(), 0}; };
    }
    // Pushes a task that finishes at once and waits until the pool is idle again.
    void pushAndSettle(ThreadPool& pool, int idleAfter) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        pool.pushTask([ran](int) { *ran = true; });
        ASSERT_TRUE(eventually([&] { return ran->load() && pool.idleWorkers() == idleAfter; }));
    }

    std::atomic<int64_t> seconds{1000};
};

TEST_F(ElasticPoolTest, StretchesWhenNoWorkerIsIdleAndShrinksAfterFiveSeconds) {
    ThreadPool pool(1, 4, clock());
    ASSERT_TRUE(eventually([&] { return pool.idleWorkers() == 1; }));

    Gate gate;
    std::atomic<bool> busy{false};
    testing::internal::CaptureStdout();
    pool.pushTask([&](int) {
        busy = true;
        gate.wait();
    });
    ASSERT_TRUE(eventually([&] { return busy.load() && pool.idleWorkers() == 0; }));
    std::atomic<bool> extraRan{false};
    pool.pushTask([&](int) { extraRan = true; }); // no idle worker: two more start
    gate.open();
    ASSERT_TRUE(eventually([&] { return extraRan.load() && pool.idleWorkers() == 3; }));
    EXPECT_EQ(pool.startedWorkers(), 3);

    // Idle above the minimum, empty queue, but not 5 s since construction.
    seconds += 5;
    pushAndSettle(pool, 3);
    EXPECT_EQ(pool.startedWorkers(), 3);

    seconds += 1; // 6 s since construction: two idle workers stop
    pushAndSettle(pool, 1);
    EXPECT_EQ(pool.startedWorkers(), 1);

    seconds += 60; // never below the minimum
    pushAndSettle(pool, 1);
    EXPECT_EQ(pool.startedWorkers(), 1);

    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "stretch pool from 1 to 3, waste 0.000000 seconds\n"
              "shrink pool, _idleThreadNum = 3 \n"
              "shrink 2 threads, waste: 0.000000 seconds\n");
}

TEST_F(ElasticPoolTest, ShrinkStopsAtTheMinimum) {
    ThreadPool pool(3, 4, clock());
    ASSERT_TRUE(eventually([&] { return pool.idleWorkers() == 3; }));
    Gate gate;
    std::atomic<int> busy{0};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i)
        pool.pushTask([&](int) {
            busy.fetch_add(1);
            gate.wait();
        });
    ASSERT_TRUE(eventually([&] { return busy.load() == 3 && pool.idleWorkers() == 0; }));
    std::atomic<bool> extraRan{false};
    pool.pushTask([&](int) { extraRan = true; }); // only one slot is left to stretch into
    gate.open();
    ASSERT_TRUE(eventually([&] { return extraRan.load() && pool.idleWorkers() == 4; }));

    seconds += 10;
    pushAndSettle(pool, 3); // 4 - 3 = 1 to stop, though the step is 2
    EXPECT_EQ(pool.startedWorkers(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "stretch pool from 3 to 4, waste 0.000000 seconds\n"
              "shrink pool, _idleThreadNum = 4 \n"
              "shrink 1 threads, waste: 0.000000 seconds\n");
}

TEST_F(ElasticPoolTest, IdleCountAtTheMinimumNeitherGrowsNorShrinks) {
    ThreadPool pool(2, 4, clock());
    ASSERT_TRUE(eventually([&] { return pool.idleWorkers() == 2; }));
    seconds += 100;
    testing::internal::CaptureStdout();
    pushAndSettle(pool, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pool.startedWorkers(), 2);
}

// A task that pushes a follow-up task into its own elastic pool while the pool
// is being destroyed (or shrunk by another pusher) must not wait for the thread
// that is joining it.
TEST(ThreadPool, TaskPushingIntoItsElasticPoolDuringShutdown) {
    std::atomic<bool> followUpRan{false};
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto* pool = new ThreadPool(1, 2);
    Gate gate;
    pool->pushTask([&](int) {
        gate.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // destructor now joins
        pool->pushTask([&](int) { followUpRan = true; });
    });
    std::thread destroyer([pool, done] {
        delete pool;
        done->set_value();
    });
    destroyer.detach();
    gate.open();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the destructor and the pushing task wait for each other";
    EXPECT_TRUE(followUpRan.load());
}

TEST(ThreadPool, MaximumBelowMinimumIsRaised) {
    ThreadPool pool(2, 1);
    EXPECT_EQ(pool.startedWorkers(), 2);
}

} // namespace

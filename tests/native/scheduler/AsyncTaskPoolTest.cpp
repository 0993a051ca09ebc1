// AsyncTaskPool: one queue per type in submission order, types in parallel,
// completions on the main thread with their parameter, and a stopping worker
// that drops what is queued.
#include "base/AsyncTaskPool.h"
#include "base/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using engine::AsyncTaskPool;
using engine::Scheduler;
using TaskType = AsyncTaskPool::TaskType;

class AsyncTaskPoolTest : public ::testing::Test {
protected:
    AsyncTaskPool::SchedulerSource source() {
        return [this] { return scheduler; };
    }
    // Advances the scheduler until done() holds (up to a minute).
    template <typename Predicate>
    bool advanceUntil(Predicate done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            scheduler->advance(0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::shared_ptr<Scheduler> scheduler = std::make_shared<Scheduler>();
    const std::thread::id mainThread = std::this_thread::get_id();
};

TEST_F(AsyncTaskPoolTest, JobsOfOneTypeRunInOrderAndCompleteOnTheMainThread) {
    AsyncTaskPool pool(source());
    std::mutex mutex;
    std::vector<int> jobOrder;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<void*> completions;
    int parameters[8];

    for (int i = 0; i < 8; ++i) {
        pool.submit(
            TaskType::TASK_OTHER,
            [&](void* parameter) {
                EXPECT_EQ(std::this_thread::get_id(), mainThread);
                completions.push_back(parameter);
            },
            &parameters[i],
            [&, i] {
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    jobOrder.push_back(i);
                }
                running.fetch_sub(1);
            });
    }
    ASSERT_TRUE(advanceUntil([&] { return completions.size() == 8; }));
    EXPECT_FALSE(overlapped.load());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(jobOrder[i], i);
        EXPECT_EQ(completions[i], &parameters[i]);
    }
}

TEST_F(AsyncTaskPoolTest, CompletionWaitsForTheAdvanceAfterTheJob) {
    AsyncTaskPool pool(source());
    std::atomic<bool> jobDone{false};
    bool completed = false;
    pool.submit(
        TaskType::TASK_IO, [&](void*) { completed = true; }, nullptr, [&] { jobDone = true; });
    // Without an advance nothing runs on the main thread.
    while (!jobDone.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(completed);
    ASSERT_TRUE(advanceUntil([&] { return completed; }));
}

TEST_F(AsyncTaskPoolTest, JobsOfDifferentTypesRunInParallel) {
    AsyncTaskPool pool(source());
    // Each job waits for the other to have started: this only finishes when
    // the two types have their own threads.
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    auto job = [&] {
        started.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (started.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    auto completion = [&](void*) { done.fetch_add(1); };
    pool.submit(TaskType::TASK_IO, completion, nullptr, job);
    pool.submit(TaskType::TASK_NETWORK, completion, nullptr, job);
    ASSERT_TRUE(advanceUntil([&] { return done.load() == 2; }));
    EXPECT_EQ(started.load(), 2);
}

TEST_F(AsyncTaskPoolTest, StoppingWorkerDropsQueuedJobsButCompletesTheRunningOne) {
    std::mutex mutex;
    std::condition_variable condition;
    bool release = false;
    std::atomic<bool> firstStarted{false}, secondRan{false};
    std::vector<int> completed;

    auto* worker = new AsyncTaskPool::ThreadTasks(source());
    worker->enqueue([&](void*) { completed.push_back(1); }, nullptr, [&] {
        firstStarted = true;
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] { return release; });
    });
    // The queued job holds the last reference to `queued`: it is let go
    // when the job is dropped (or once it has run).
    std::atomic<bool> secondLetGo{false};
    std::shared_ptr<void> queued(nullptr, [&](void*) { secondLetGo = true; });
    worker->enqueue([&](void*) { completed.push_back(2); }, nullptr, [&, queued] { secondRan = true; });
    queued.reset();
    while (!firstStarted.load())
        std::this_thread::yield();

    std::thread destroyer([worker] { delete worker; });
    // The first job ends once the destructor has emptied the queue (a
    // worker that kept it would hold the job until the first one ends).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!secondLetGo.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(secondLetGo.load());
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    condition.notify_all();
    destroyer.join();

    scheduler->advance(0.0f);
    EXPECT_FALSE(secondRan.load());
    EXPECT_EQ(completed, (std::vector<int>{1}));
}

TEST_F(AsyncTaskPoolTest, EmptyJobOrUnknownTypeIsSkippedWithALogLine) {
    AsyncTaskPool pool(source());
    bool completed = false;
    testing::internal::CaptureStdout();
    pool.submit(TaskType::TASK_IO, [&](void*) { completed = true; }, nullptr,
                std::function<void()>());
    pool.submit(static_cast<TaskType>(3), [&](void*) { completed = true; }, nullptr, [] {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "AsyncTaskPool: skipped an empty job\n"
              "AsyncTaskPool::submit: skipped a job of unknown type 3\n");
    scheduler->advance(0.0f);
    EXPECT_FALSE(completed);
}

} // namespace

// Functions posted to the main thread: when they run relative to the timers,
// dropping them, and posting from several threads while the main thread
// advances (also run under ThreadSanitizer).
#include "base/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::Scheduler;

TEST(Posting, RunsAfterTheTimersOfTheNextAdvance) {
    Scheduler scheduler;
    std::vector<std::string> order;
    int target = 0;
    // The interval of 0.0 makes the timer fire on every advance after the one that starts its
    // clock, so it fires once here, during the 0.1 advance.
    scheduler.addRepeatingTimer(
        [&](float) {
            order.push_back("timer");
            scheduler.postToMainThread([&] { order.push_back("from timer"); });
        },
        &target, 0.0f, false, "t");
    scheduler.advance(0.0f); // starts the timer's clock

    // Joining before the advance puts the worker's function in the queue ahead of the one the
    // timer posts during the advance.
    std::thread worker([&] { scheduler.postToMainThread([&] { order.push_back("worker"); }); });
    worker.join();
    scheduler.advance(0.1f);
    // The timer runs first, then the posted functions in posting order, so a function posted by a
    // timer still runs in the same advance.
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "worker", "from timer"}));
}

TEST(Posting, FunctionPostedByAPostedFunctionWaitsForTheNextAdvance) {
    Scheduler scheduler;
    std::vector<int> ran;
    scheduler.postToMainThread([&] {
        ran.push_back(1);
        // Posted while the first advance is running its queue, so it is held for the next advance
        // rather than run in this one.
        scheduler.postToMainThread([&] { ran.push_back(2); });
    });
    scheduler.advance(0.0f);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    scheduler.advance(0.0f);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(Posting, DroppedFunctionsNeverRun) {
    Scheduler scheduler;
    int ran = 0;
    for (int i = 0; i < 40; ++i)
        scheduler.postToMainThread([&] { ++ran; });
    // All 40 queued functions are discarded; the post afterwards shows the queue still takes new
    // functions.
    scheduler.dropPostedFunctions();
    scheduler.advance(0.0f);
    EXPECT_EQ(ran, 0);
    scheduler.postToMainThread([&] { ++ran; });
    scheduler.advance(0.0f);
    EXPECT_EQ(ran, 1);
}

TEST(Posting, EmptyFunctionIsSkippedWithOneLogLine) {
    Scheduler scheduler;
    int ran = 0;
    testing::internal::CaptureStdout();
    scheduler.postToMainThread([&] { ++ran; });
    // The empty function is skipped with a single log line, while the two functions around it
    // still run.
    scheduler.postToMainThread(std::function<void()>());
    scheduler.postToMainThread([&] { ++ran; });
    scheduler.advance(0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Scheduler::postToMainThread: skipped an empty function\n");
    EXPECT_EQ(ran, 2);
}

TEST(Posting, FourThreadsWhileTheMainThreadAdvances) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    Scheduler scheduler;
    // Written only by posted functions, that is on this (the main) thread.
    std::vector<std::vector<int>> received(kThreads);
    std::atomic<int> finishedProducers{0};
    int target = 0;
    int ticks = 0;
    // Counting ticks shows the timers keep firing while four threads flood the queue.
    scheduler.addRepeatingTimer([&](float) { ++ticks; }, &target, 0.0f, false, "tick");

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                scheduler.postToMainThread([&received, t, i] { received[t].push_back(i); });
            finishedProducers.fetch_add(1);
        });
    }

    const auto total = [&] {
        size_t n = 0;
        for (const auto& r : received)
            n += r.size();
        return n;
    };
    // Both conditions are needed: finished producers may still have up to 80000 functions waiting
    // to run.
    while (finishedProducers.load() < kThreads || total() < size_t(kThreads) * kPerThread) {
        scheduler.advance(0.001f);
        if (finishedProducers.load() == kThreads && total() == size_t(kThreads) * kPerThread)
            break;
        std::this_thread::yield();
    }
    for (auto& p : producers)
        p.join();
    scheduler.advance(0.001f); // nothing may be left

    EXPECT_GT(ticks, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(received[t].size(), size_t(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(received[t][i], i) << "thread " << t;
    }
}

} // namespace

// The Linux run loop: performs in order and cancellable, the main queue fed
// from other threads, and the frame timer stopping from inside its own call.
#include "AppTestSupport.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using apptest::pumpUntil;

TEST(RunLoop, PerformsRunInOrderAndCanBeCancelled) {
    RunLoop& loop = RunLoop::main();
    std::vector<int> ran;
    loop.performAfterDelay([&] { ran.push_back(1); }, 0);
    const unsigned cancelled = loop.performAfterDelay([&] { ran.push_back(2); }, 0);
    loop.performAfterDelay([&] { ran.push_back(3); }, 0.02);
    loop.performAfterDelay([&] { ran.push_back(4); }, 0);
    loop.cancelPerform(cancelled);
    loop.cancelPerform(0);
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 4, 3}));
    loop.cancelPerform(cancelled);  // already gone: ignored
}

TEST(RunLoop, MainQueueRunsWorkFromOtherThreadsInOrderOnTheMainThread) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> ran;
    bool allOnMain = true;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            RunLoop::main().dispatchAsync([&, i] {
                ran.push_back(i);
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            });
    });
    worker.join();
    RunLoop::main().dispatchAsync(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 100; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

// The tests' pump for a while turns the loop at least once, even when its
// time was up before it looked (its thread held up on a loaded machine):
// what was queued before it runs.
TEST(RunLoop, APumpWhoseTimeIsUpStillRunsWhatIsQueued) {
    bool ran = false;
    RunLoop::main().dispatchAsync([&] { ran = true; });
    EXPECT_FALSE(pumpUntil([] { return false; }, 0));
    EXPECT_TRUE(ran);
}

struct TimerProbe {
    std::unique_ptr<FrameTimer> timer;
    int calls = 0;
};

TEST(RunLoop, FrameTimerMayBeDeletedFromItsOwnCall) {
    TimerProbe probe;
    probe.timer.reset(new FrameTimer(
        [](void* context, FrameTimer*) {
            auto* p = static_cast<TimerProbe*>(context);
            if (++p->calls == 3) p->timer.reset();
        },
        &probe));
    probe.timer->setPreferredFramesPerSecond(500);
    probe.timer->addToRunLoop();
    ASSERT_TRUE(pumpUntil([&] { return !probe.timer; }));
    pumpUntil([] { return false; }, 0.03);
    EXPECT_EQ(probe.calls, 3);
}

TEST(RunLoop, WorkForAFrameRunsBeforeItsTickOrAfterOrOnTheNextTurnWithoutFrames) {
    struct Case {
        void (RunLoop::*queue)(RunLoop::Task);
        std::vector<std::string> order;  // after "no frames"
    };
    const Case cases[] = {
        {&RunLoop::performAtNextFrame, {"queued", "tick", "queued again", "tick"}},
        {&RunLoop::performAfterNextTick, {"tick", "queued", "tick", "queued again"}},
    };
    RunLoop& loop = RunLoop::main();
    for (const Case& c : cases) {
        std::vector<std::string> ran;
        // No frame timer: the next turn.
        (loop.*c.queue)([&] { ran.push_back("no frames"); });
        ASSERT_TRUE(pumpUntil([&] { return ran.size() == 1; }));

        struct Probe {
            std::vector<std::string>* ran;
            uint64_t frameSeen = 0;
            uint64_t ticksSeen = 0;
        } probe{&ran};
        FrameTimer timer([](void* context, FrameTimer*) {
            auto* p = static_cast<Probe*>(context);
            p->ran->push_back("tick");
            p->frameSeen = RunLoop::main().frameNumber();
            p->ticksSeen = RunLoop::main().ticksDone();
        }, &probe);
        timer.setPreferredFramesPerSecond(200);
        timer.addToRunLoop();
        EXPECT_TRUE(loop.framesRunning());
        const uint64_t before = loop.frameNumber();
        (loop.*c.queue)([&] {
            ran.push_back("queued");
            // Queued from inside: the frame after.
            (loop.*c.queue)([&] { ran.push_back("queued again"); });
        });
        ASSERT_TRUE(pumpUntil([&] { return ran.size() >= 5; }));
        EXPECT_EQ(std::vector<std::string>(ran.begin() + 1, ran.begin() + 5), c.order);
        EXPECT_GT(probe.frameSeen, before);
        // The tick is counted once the frame's own work is done.
        EXPECT_EQ(probe.ticksSeen + 1, loop.ticksDone());

        // Work waiting when the frames stop runs on a later turn all the same.
        (loop.*c.queue)([&] { ran.push_back("after the frames"); });
        timer.invalidate();
        EXPECT_FALSE(loop.framesRunning());
        ASSERT_TRUE(pumpUntil([&] { return ran.back() == "after the frames"; }));
    }
}

TEST(RunLoop, StopEndsRunWithTheGivenStatus) {
    RunLoop::main().performAfterDelay([] { RunLoop::main().stop(7); }, 0);
    EXPECT_EQ(RunLoop::main().run(), 7);
    EXPECT_FALSE(RunLoop::main().isRunning());
}

// A frame due in the same turn as the work that stops the loop (a busy
// machine makes the two meet) is not drawn: no frame follows a stop.
TEST(RunLoop, NoFrameRunsAfterAStopInTheSameTurn) {
    RunLoop::main().performAfterDelay([] { RunLoop::main().stop(0); }, 0);
    int frames = 0;
    FrameTimer timer([](void* context, FrameTimer*) { ++*static_cast<int*>(context); }, &frames);
    timer.addToRunLoop(true);
    EXPECT_EQ(RunLoop::main().run(), 0);
    EXPECT_EQ(frames, 0);
    // Without a stop the frames go on.
    ASSERT_TRUE(pumpUntil([&] { return frames > 0; }));
}

}  // namespace

// Adding and removing timers from inside timer callbacks, keys, and paused
// targets. Meant to run under the sanitizer build: a timer freed while its
// callback still runs shows up as a use after free.
#include "base/Scheduler.h"
#include "base/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using engine::Scheduler;
using engine::Timer;

class SchedulerReentryTest : public ::testing::Test {
protected:
    // Adds a repeating timer that records "<name>" each time it fires.
    void addRecorder(void* target, const std::string& name, float interval = 0.0f) {
        scheduler.addRepeatingTimer([this, name](float) { fired.push_back(name); }, target,
                                    interval, false, name);
    }
    // First advance starts the clocks.
    void startClocks() { scheduler.advance(0.0f); }

    Scheduler scheduler;
    std::vector<std::string> fired;
    int a = 0, b = 0, c = 0;
};

TEST_F(SchedulerReentryTest, CallbackRemovesItsOwnTimer) {
    addRecorder(&a, "a1");
    // Interval 0.1 and a 0.35 advance would fire three times: the removal
    // inside the callback ends it after the first.
    scheduler.addRepeatingTimer(
        [this, key = std::string("self")](float) {
            scheduler.removeTimer(key, &a);
            // The timer and its captures must still be alive here.
            fired.push_back(key);
        },
        &a, 0.1f, false, "self");
    addRecorder(&a, "a3");
    startClocks();
    scheduler.advance(0.35f);
    EXPECT_EQ(fired, (std::vector<std::string>{"a1", "self", "a3"}));

    fired.clear();
    scheduler.advance(0.35f);
    EXPECT_EQ(fired, (std::vector<std::string>{"a1", "a3"}));
}

TEST_F(SchedulerReentryTest, LastTimerRemovingItselfRemovesTheEntryAfterItsPass) {
    scheduler.addRepeatingTimer(
        [this](float) {
            scheduler.removeTimer("only", &a);
            EXPECT_TRUE(scheduler.hasTarget(&a)); // kept until the pass ends
            fired.push_back("only");
        },
        &a, 0.0f, false, "only");
    addRecorder(&b, "b1");
    startClocks();
    scheduler.advance(0.1f);
    EXPECT_EQ(fired, (std::vector<std::string>{"only", "b1"}));
    EXPECT_FALSE(scheduler.hasTarget(&a));
}

TEST_F(SchedulerReentryTest, CallbackRemovesItsWholeTarget) {
    addRecorder(&a, "a1");
    scheduler.addRepeatingTimer(
        [this, key = std::string("wipe")](float) {
            scheduler.removeTimersOfTarget(&a);
            fired.push_back(key);
        },
        &a, 0.1f, false, "wipe");
    addRecorder(&a, "a3");
    addRecorder(&b, "b1");
    startClocks();
    scheduler.advance(0.35f);
    EXPECT_EQ(fired, (std::vector<std::string>{"a1", "wipe", "b1"}));
    EXPECT_FALSE(scheduler.hasTarget(&a));
    EXPECT_TRUE(scheduler.hasTarget(&b));
}

TEST_F(SchedulerReentryTest, TargetEmptiedAndRefilledInItsPassIsKept) {
    scheduler.addTimer(
        [this](float) {
            scheduler.removeTimersOfTarget(&a);
            addRecorder(&a, "again");
        },
        &a, 0.0f, 0, 0.0f, false, "once");
    startClocks();
    scheduler.advance(0.1f); // fires "once", which empties a and refills it
    EXPECT_TRUE(scheduler.hasTarget(&a));
    scheduler.advance(0.1f); // starts the clock of "again"
    scheduler.advance(0.1f);
    EXPECT_EQ(fired, (std::vector<std::string>{"again"}));
}

TEST_F(SchedulerReentryTest, CallbackRemovesAnotherTarget) {
    // a's callback removes its successor b (at once) and its predecessor c is
    // untouched; the walk goes on from a to d.
    int d = 0;
    addRecorder(&c, "c1");
    scheduler.addRepeatingTimer(
        [this](float) {
            scheduler.removeTimersOfTarget(&b);
            EXPECT_FALSE(scheduler.hasTarget(&b));
            fired.push_back("a1");
        },
        &a, 0.0f, false, "a1");
    addRecorder(&b, "b1");
    addRecorder(&b, "b2");
    addRecorder(&d, "d1");
    startClocks();
    scheduler.advance(0.1f);
    EXPECT_EQ(fired, (std::vector<std::string>{"c1", "a1", "d1"}));
}

TEST_F(SchedulerReentryTest, CallbackRemovesAllTimers) {
    addRecorder(&a, "a1");
    scheduler.addRepeatingTimer([this](float) { scheduler.removeAllTimers(); }, &b, 0.0f, false,
                                "all");
    addRecorder(&b, "b2");
    addRecorder(&c, "c1");
    startClocks();
    scheduler.advance(0.1f);
    EXPECT_EQ(fired, (std::vector<std::string>{"a1"}));
    EXPECT_FALSE(scheduler.hasTarget(&a));
    EXPECT_FALSE(scheduler.hasTarget(&b));
    EXPECT_FALSE(scheduler.hasTarget(&c));
}

TEST_F(SchedulerReentryTest, CallbackRemovesAnEarlierTimerOfItsTarget) {
    // Removing a timer before the current one shifts the rest down: stepping
    // resumes with the timer after the current one, none skipped or repeated.
    addRecorder(&a, "a1");
    scheduler.addRepeatingTimer(
        [this](float) {
            scheduler.removeTimer("a1", &a);
            fired.push_back("a2");
        },
        &a, 0.0f, false, "a2");
    addRecorder(&a, "a3");
    startClocks();
    scheduler.advance(0.1f);
    EXPECT_EQ(fired, (std::vector<std::string>{"a1", "a2", "a3"}));
    fired.clear();
    scheduler.advance(0.1f);
    EXPECT_EQ(fired, (std::vector<std::string>{"a2", "a3"}));
}

TEST_F(SchedulerReentryTest, TimerAddedDuringThePassStartsItsClockInThatPass) {
    scheduler.addTimer([this](float) { addRecorder(&a, "late", 0.5f); }, &a, 0.0f, 0, 0.0f, false,
                       "adder");
    startClocks();
    scheduler.advance(0.5f); // "adder" fires; "late" only starts its clock
    EXPECT_TRUE(fired.empty());
    scheduler.advance(0.5f);
    EXPECT_EQ(fired, (std::vector<std::string>{"late"}));
}

TEST_F(SchedulerReentryTest, ExistingKeyChangesOnlyTheInterval) {
    std::vector<float> first, second;
    scheduler.addTimer([&](float dt) { first.push_back(dt); }, &a, 1.0f, 1, 0.0f, false, "k");
    startClocks();
    scheduler.advance(0.25f);
    // Same key: new callback, repeat and delay are ignored; only the interval
    // changes, and the elapsed time (0.25) is kept.
    scheduler.addTimer([&](float dt) { second.push_back(dt); }, &a, 0.5f, 10, 3.0f, false, "k");
    scheduler.advance(0.25f);
    scheduler.advance(0.5f);
    scheduler.advance(0.5f);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(first, (std::vector<float>{0.5f, 0.5f})); // repeat 1: two firings
    EXPECT_FALSE(scheduler.hasTarget(&a));
}

TEST_F(SchedulerReentryTest, PausedTargetIsNeverStepped) {
    std::vector<float> firedDts;
    scheduler.addRepeatingTimer([&](float dt) { firedDts.push_back(dt); }, &a, 0.0f, true, "p1");
    // The paused flag of later additions is ignored: the entry stays paused.
    scheduler.addRepeatingTimer([&](float dt) { firedDts.push_back(dt); }, &a, 0.0f, false, "p2");
    for (int i = 0; i < 5; ++i)
        scheduler.advance(0.1f);
    EXPECT_TRUE(firedDts.empty());

    scheduler.removeTimer("p1", &a);
    scheduler.advance(0.1f);
    EXPECT_TRUE(firedDts.empty()); // still paused while a timer remains

    scheduler.removeTimersOfTarget(&a);
    EXPECT_FALSE(scheduler.hasTarget(&a));
    scheduler.addRepeatingTimer([&](float dt) { firedDts.push_back(dt); }, &a, 0.0f, false, "p3");
    startClocks();
    scheduler.advance(0.25f);
    EXPECT_EQ(firedDts, (std::vector<float>{0.25f}));
}

TEST_F(SchedulerReentryTest, RemovalsThatDoNothing) {
    addRecorder(&a, "k");
    scheduler.removeTimer("", &a);
    scheduler.removeTimer("k", nullptr);
    scheduler.removeTimer("other", &a);
    scheduler.removeTimer("k", &b);
    scheduler.removeTimersOfTarget(nullptr);
    scheduler.removeTimersOfTarget(&b);
    startClocks();
    scheduler.advance(0.1f);
    EXPECT_EQ(fired, (std::vector<std::string>{"k"}));
}

TEST_F(SchedulerReentryTest, TimerWithoutTargetOrKeyIsRefused) {
    // Such a timer could never be removed by key, so a one-shot would never
    // stop itself.
    testing::internal::CaptureStdout();
    scheduler.addTimer([this](float) { fired.push_back("x"); }, nullptr, 0.0f, 0, 0.0f, false, "x");
    scheduler.addTimer([this](float) { fired.push_back("y"); }, &a, 0.0f, 0, 0.0f, false, "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Scheduler::addTimer: a timer needs a target and a non-empty key (key \"x\")\n"
              "Scheduler::addTimer: a timer needs a target and a non-empty key (key \"\")\n");
    startClocks();
    scheduler.advance(0.1f);
    EXPECT_TRUE(fired.empty());
    EXPECT_FALSE(scheduler.hasTarget(&a));
}

// Owned by a timer's callback; when the last timer holding it goes, it
// removes the timers of another target, as an object that cancels its own
// timers on destruction would.
struct CancelsTargetOnDestruction {
    Scheduler* scheduler;
    void* target;
    ~CancelsTargetOnDestruction() { scheduler->removeTimersOfTarget(target); }
};

// Removing every target while a timer's destructor removes the next target in
// the table: the walk must not step onto the freed entry.
TEST(SchedulerLifetime, RemovingAllTimersWhenADestructorRemovesTheNextTarget) {
    for (bool byDestructor : {false, true}) {
        auto scheduler = std::make_unique<Scheduler>();
        int a = 0, b = 0, c = 0;
        auto canceller = std::make_shared<CancelsTargetOnDestruction>(
            CancelsTargetOnDestruction{scheduler.get(), &b});
        scheduler->addRepeatingTimer([canceller](float) {}, &a, 0.0f, false, "1");
        canceller.reset();
        scheduler->addRepeatingTimer([](float) {}, &b, 0.0f, false, "1");
        scheduler->addRepeatingTimer([](float) {}, &c, 0.0f, false, "1");
        if (byDestructor) {
            scheduler.reset();
        } else {
            scheduler->removeAllTimers();
            EXPECT_FALSE(scheduler->hasTarget(&a));
            EXPECT_FALSE(scheduler->hasTarget(&b));
            EXPECT_FALSE(scheduler->hasTarget(&c));
        }
    }
}

TEST(SchedulerLifetime, DestructorReleasesTimersAndDropsPostedFunctions) {
    // Captures are owned by the timers and posted functions; the sanitizer
    // build reports any that the destructor leaks.
    auto token = std::make_shared<int>(0);
    {
        Scheduler scheduler;
        int a = 0, b = 0;
        scheduler.addRepeatingTimer([token](float) {}, &a, 0.0f, false, "1");
        scheduler.addRepeatingTimer([token](float) {}, &b, 0.0f, false, "1");
        scheduler.postToMainThread([token] { ADD_FAILURE() << "posted function ran"; });
        EXPECT_EQ(token.use_count(), 4);
    }
    EXPECT_EQ(token.use_count(), 1);
}

} // namespace

// Timer stepping through Scheduler::advance: first step, delay, interval 0,
// catch-up within one advance, repeat counts and the for-ever marker.
#include "base/Scheduler.h"
#include "base/Timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using engine::Scheduler;
using engine::Timer;

struct Firing {
    int advance; // index into the dt sequence
    float dt;
};

struct StepCase {
    const char* name;
    float interval;
    uint32_t repeat;
    float delay;
    std::vector<float> dts;
    std::vector<Firing> expected;
    bool stillScheduled; // whether the timer is still there after the last advance
};

// Names the case in test listings in place of its bytes.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kForever = Timer::kRepeatForever;

const std::vector<StepCase>& stepCases() {
    static const std::vector<StepCase> cases = {
        // The first advance only starts the clock; the one that reaches 0.5 s
        // fires once and removes the one-shot timer.
        {"oneShotHalfSecond", 0.5f, 0, 0.0f, {0.3f, 0.25f, 0.25f, 0.5f, 0.5f}, {{2, 0.5f}}, false},
        {"firstStepIgnoresDt", 1.0f, kForever, 0.0f, {5.0f, 0.5f}, {}, true},
        // Interval 0: once per advance with that advance's dt (0 included).
        {"intervalZeroEveryAdvance", 0.0f, kForever, 0.0f, {0.016f, 0.02f, 0.03f, 0.0f},
         {{1, 0.02f}, {2, 0.03f}, {3, 0.0f}}, true},
        {"intervalNegativeEveryAdvance", -1.0f, kForever, 0.0f, {0.0f, 0.25f},
         {{1, 0.25f}}, true},
        // Catch-up: three firings of 0.1 and 0.05 left; 0.06 more fires again.
        {"catchUpThreeIntervals", 0.1f, kForever, 0.0f, {0.0f, 0.35f, 0.06f},
         {{1, 0.1f}, {1, 0.1f}, {1, 0.1f}, {2, 0.1f}}, true},
        {"delayThenInterval", 2.0f, kForever, 1.0f, {0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 2.0f},
         {{2, 1.0f}, {4, 2.0f}, {5, 2.0f}}, true},
        {"delayAccumulatesAcrossAdvances", 5.0f, kForever, 1.0f, {0.0f, 0.75f, 0.25f},
         {{2, 1.0f}}, true},
        // The delay firing counts as the first of repeat + 1.
        {"delayFiringCountsRepeatZero", 5.0f, 0, 1.0f, {0.0f, 1.0f, 10.0f}, {{1, 1.0f}}, false},
        {"delayThenCatchUpSameStep", 0.25f, kForever, 0.5f, {0.0f, 1.0f},
         {{1, 0.5f}, {1, 0.25f}, {1, 0.25f}}, true},
        {"repeatTwoGivesThree", 1.0f, 2, 0.0f, {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
         {{1, 1.0f}, {2, 1.0f}, {3, 1.0f}}, false},
        // Repeat used up in the middle of a catch-up ends the step.
        {"repeatEndsCatchUp", 0.25f, 1, 0.0f, {0.0f, 1.0f, 1.0f}, {{1, 0.25f}, {1, 0.25f}}, false},
        {"foreverNeverStops", 1.0f, kForever, 0.0f,
         {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
         {{1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 1.0f}, {5, 1.0f}, {6, 1.0f}, {7, 1.0f}, {8, 1.0f}},
         true},
    };
    return cases;
}

class TimerStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(TimerStepTest, FiresWithExpectedArguments) {
    const StepCase& c = GetParam();
    Scheduler scheduler;
    int target = 0;
    int advance = 0;
    std::vector<Firing> fired;
    scheduler.addTimer([&](float dt) { fired.push_back({advance, dt}); }, &target, c.interval,
                       c.repeat, c.delay, false, "t");
    for (advance = 0; advance < static_cast<int>(c.dts.size()); ++advance)
        scheduler.advance(c.dts[advance]);

    ASSERT_EQ(fired.size(), c.expected.size());
    for (size_t i = 0; i < fired.size(); ++i) {
        EXPECT_EQ(fired[i].advance, c.expected[i].advance) << "firing " << i;
        EXPECT_NEAR(fired[i].dt, c.expected[i].dt, 1e-5f) << "firing " << i;
    }
    EXPECT_EQ(scheduler.hasTarget(&target), c.stillScheduled);
}

INSTANTIATE_TEST_SUITE_P(Table, TimerStepTest, ::testing::ValuesIn(stepCases()),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TimerOrder, TargetsInInsertionOrderTimersInAddOrder) {
    Scheduler scheduler;
    int targets[3];
    std::vector<std::string> order;
    auto record = [&order](const char* name) {
        return [&order, name](float) { order.push_back(name); };
    };
    scheduler.addRepeatingTimer(record("b1"), &targets[1], 0.0f, false, "1");
    scheduler.addRepeatingTimer(record("a1"), &targets[0], 0.0f, false, "1");
    scheduler.addRepeatingTimer(record("b2"), &targets[1], 0.0f, false, "2");
    scheduler.addRepeatingTimer(record("c1"), &targets[2], 0.0f, false, "1");
    scheduler.addRepeatingTimer(record("a2"), &targets[0], 0.0f, false, "2");
    scheduler.advance(0.0f);
    scheduler.advance(0.1f);
    EXPECT_EQ(order, (std::vector<std::string>{"b1", "b2", "a1", "a2", "c1"}));
}

} // namespace

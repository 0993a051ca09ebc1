// Scheduler::advance with 1,000 targets of 5 timers each (interval 0, so all
// 5,000 fire at every advance), against a plain loop that calls the same
// 5,000 callbacks directly. Target: advance costs at most twice the loop.
#include "base/Scheduler.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kTargets = 1000;
constexpr int kTimersPerTarget = 5;
constexpr int kTimers = kTargets * kTimersPerTarget;

// The work every callback does: enough to be real, little enough that the
// scheduler's own cost dominates the difference.
struct Sink {
    float total = 0.0f;
    long calls = 0;
};

std::function<void(float)> makeCallback(Sink& sink) {
    return [&sink](float dt) {
        sink.total += dt;
        ++sink.calls;
    };
}

void BM_SchedulerAdvance(benchmark::State& state) {
    Sink sink;
    std::vector<int> targets(kTargets);
    engine::Scheduler scheduler;
    for (int t = 0; t < kTargets; ++t) {
        for (int k = 0; k < kTimersPerTarget; ++k)
            scheduler.addRepeatingTimer(makeCallback(sink), &targets[t], 0.0f, false,
                                        "timer" + std::to_string(k));
    }
    scheduler.advance(0.0f); // starts every clock
    for (auto _ : state)
        scheduler.advance(0.016f);
    if (sink.calls != static_cast<long>(state.iterations()) * kTimers)
        state.SkipWithError("not every timer fired at every advance");
    benchmark::DoNotOptimize(sink.total);
    state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_SchedulerAdvance);

void BM_PlainCallbackLoop(benchmark::State& state) {
    Sink sink;
    std::vector<std::function<void(float)>> callbacks;
    callbacks.reserve(kTimers);
    for (int i = 0; i < kTimers; ++i)
        callbacks.push_back(makeCallback(sink));
    for (auto _ : state) {
        for (const auto& callback : callbacks)
            callback(0.016f);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sink.total);
    state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_PlainCallbackLoop);

} // namespace

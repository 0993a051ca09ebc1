// Post-to-run throughput: four producer threads post functions while the main
// thread advances the scheduler until every function has run.
#include "base/Scheduler.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kProducers = 4;
constexpr int kPostsPerProducer = 10000;
constexpr long kPosts = long(kProducers) * kPostsPerProducer;

void BM_PostToRunFourProducers(benchmark::State& state) {
    engine::Scheduler scheduler;
    long ran = 0; // touched only by posted functions, on this thread
    long advances = 0;
    for (auto _ : state) {
        const long expected = ran + kPosts;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&scheduler, &ran] {
                for (int i = 0; i < kPostsPerProducer; ++i)
                    scheduler.postToMainThread([&ran] { ++ran; });
            });
        }
        while (ran < expected) {
            scheduler.advance(0.0f);
            ++advances;
        }
        for (auto& producer : producers)
            producer.join();
    }
    state.SetItemsProcessed(state.iterations() * kPosts);
    state.counters["advances_per_iteration"] =
        benchmark::Counter(static_cast<double>(advances) / state.iterations());
}
BENCHMARK(BM_PostToRunFourProducers)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

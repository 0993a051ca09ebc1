// 100 hero armatures (IK, weighted mesh with deform, child armature, colour
// and display timelines, events) advanced by the runtime's world clock: time
// per frame and heap allocations per steady frame (expected 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/native/dragonbones/KitTestSupport.h"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

// The counting operator new below allocates with malloc, so its deletes free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void BM_WorldClock100Armatures(benchmark::State& state) {
    using namespace dbtest;
    recordHooks() = false;
    TestFactory factory;
    factory.soundManager.events = nullptr;
    loadHero(factory);
    for (int i = 0; i < 100; ++i) {
        Armature* armature = factory.buildArmature("hero");
        armature->getAnimation()->play("walk");
        factory.getClock()->add(armature);
    }
    // No listeners (child armatures included): only sound events are raised.
    for (auto& proxy : factory.proxies) {
        proxy->listenAll = false;
        proxy->events = nullptr;
    }
    // Warm up past one loop so that every pooled object exists.
    for (int i = 0; i < 120; ++i) factory.instance()->advanceTime(1.0f / 60.0f);
    long allocations = 0;
    long frames = 0;
    for (auto _ : state) {
        const long before = gAllocations.load(std::memory_order_relaxed);
        factory.instance()->advanceTime(1.0f / 60.0f);
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
        ++frames;
    }
    state.counters["allocs/frame"] = frames > 0 ? static_cast<double>(allocations) / frames : 0.0;
}
BENCHMARK(BM_WorldClock100Armatures)->Unit(benchmark::kMicrosecond);

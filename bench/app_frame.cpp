// Native cost of one frame of the main loop without presenting: advance a
// scheduler with no timers, tick into an empty "gameTick", drain the
// deferred-release pool. The full frame (with the headless present) is
// measured next to it for comparison.
#include "BenchApplication.h"
#include "base/Ref.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/linux/MainLoop.h"
#include "platform/linux/RunLoop.h"
#include "scripting/js-bindings/event/EventDispatcher.h"
#include "scripting/script-engine/SeApi.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using benchsupport::BenchApplication;
using benchsupport::startApplication;

void BM_FrameWithoutPresent(benchmark::State& state) {
    BenchApplication* app = startApplication();
    engine::Scheduler* scheduler = engine::Application::scheduler().get();
    engine::DeferredReleasePool* pool = engine::DeferredReleaseRegistry::shared()->currentPool();
    for (auto _ : state) {
        scheduler->advance(0.016f);
        engine::EventDispatcher::forwardTick(0.016f);
        pool->drain();
    }
    delete app;
}
BENCHMARK(BM_FrameWithoutPresent);

void BM_FullFrame(benchmark::State& state) {
    BenchApplication* app = startApplication();
    MainLoop* loop = app->mainLoop();
    for (auto _ : state) loop->doCaller(nullptr);
    delete app;
}
BENCHMARK(BM_FullFrame);

}  // namespace

// Native cost of one frame of the main loop without presenting: advance a
// scheduler with no timers, tick into an empty "gameTick", drain the
// deferred-release pool. The full frame (with the headless present) is
// measured next to it for comparison.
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

class BenchApplication : public engine::Application {
public:
    BenchApplication() : Application("bench", 32, 32) {}
    bool launched = false;
    bool applicationDidFinishLaunching() override {
        se::ScriptEngine* engine = se::ScriptEngine::shared();
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
        engine->launch();
        engine->evalString("function gameTick(ms) {}");
        launched = true;
        return false;  // frames are driven by the benchmark
    }
};

BenchApplication* startApplication() {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    auto* app = new BenchApplication();
    app->beginRunning();
    while (!app->launched) RunLoop::main().runOnce(true);
    return app;
}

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

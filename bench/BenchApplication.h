// An application for the benchmarks: the headless driver's environment, the
// script engine launched with an empty "gameTick", and frames left to the
// benchmark to drive (MainLoop::doCaller).
#pragma once

#include "platform/Application.h"
#include "platform/linux/RunLoop.h"
#include "scripting/script-engine/SeApi.h"

#include <cstdlib>

namespace benchsupport {

class BenchApplication : public engine::Application {
public:
    // The size in points; the view is at the screen's scale.
    BenchApplication(int width = 32, int height = 32) : Application("bench", width, height) {}
    bool launched = false;
    bool applicationDidFinishLaunching() override
    {
        se::ScriptEngine* engine = se::ScriptEngine::shared();
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
        engine->launch();
        engine->evalString("function gameTick(ms) {}");
        launched = true;
        return false; // frames are driven by the benchmark
    }
};

// Makes the application and runs its start to the launch; llvmpipe gets two
// threads unless `pinnedRasterizer` is false (then as many as the host gives
// it, one a core).
inline BenchApplication* startApplication(int width = 32, int height = 32, bool pinnedRasterizer = true)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    if (pinnedRasterizer)
        setenv("LP_NUM_THREADS", "2", 0);
    auto* app = new BenchApplication(width, height);
    app->beginRunning();
    while (!app->launched)
        RunLoop::main().runOnce(true);
    return app;
}

} // namespace benchsupport

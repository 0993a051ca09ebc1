// The runtime for benchmarks that drive scripts: the application with the
// whole module list launched, and no frames (the benchmark turns the run
// loop or the scheduler itself, as fast as it goes).
#pragma once

#include "platform/Application.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"

class ScriptBenchApplication : public engine::Application {
public:
    ScriptBenchApplication() : Application("bench", 32, 32) {}
    bool launched = false;
    bool applicationDidFinishLaunching() override
    {
        jsb_register_all_modules();
        launched = se::ScriptEngine::shared()->launch();
        return false;
    }
};

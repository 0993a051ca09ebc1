// Cost of one script call of the generated "engine" bindings: a FileUtils
// instance function with one string argument and a boolean result, one with
// a string result and no arguments, and a canvas function of two numbers.
// The engine is launched with the whole module list, as the runtime does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "ScriptCallLoop.h"

namespace {

constexpr int kCallsPerIteration = 10000;

struct Fixture {
    Fixture()
    {
        // A set writable path (the default one is made on disk at every
        // ask), in a scratch folder that also takes the local-storage file.
        static char scratch[] = "/tmp/jsb_engine_call_XXXXXX";
        if (mkdtemp(scratch)) {
            engine::FileUtils::getInstance()->setWritablePath(std::string(scratch) + "/");
            std::atexit([] { std::filesystem::remove_all(scratch); });
        }
        engine = se::ScriptEngine::shared();
        jsb_register_all_modules();
        engine->launch();
        char script[1024];
        snprintf(script, sizeof(script),
                 "var fu = jsb.FileUtils.getInstance();"
                 "var ctx = new jsb.CanvasRenderingContext2D(8, 8);"
                 "function runIsAbsolutePath() { for (var i = 0; i < %d; ++i) fu.isAbsolutePath('/a/b'); }"
                 "function runGetWritablePath() { for (var i = 0; i < %d; ++i) fu.getWritablePath(); }"
                 "function runMoveTo() { for (var i = 0; i < %d; ++i) ctx.moveTo(i, 2); }",
                 kCallsPerIteration, kCallsPerIteration, kCallsPerIteration);
        engine->evalString(script);
        se::Object* global = engine->globalObject();
        global->readProperty("runIsAbsolutePath", &runIsAbsolutePath);
        global->readProperty("runGetWritablePath", &runGetWritablePath);
        global->readProperty("runMoveTo", &runMoveTo);
    }
    se::ScriptEngine* engine;
    se::Value runIsAbsolutePath;
    se::Value runGetWritablePath;
    se::Value runMoveTo;
};

Fixture& fixture()
{
    static Fixture* f = new Fixture();
    return *f;
}

void run(benchmark::State& state, const se::Value& fn)
{
    benchsupport::runScriptCallLoop(state, fn, kCallsPerIteration);
}

void BM_FileUtilsIsAbsolutePath(benchmark::State& state) { run(state, fixture().runIsAbsolutePath); }
void BM_FileUtilsGetWritablePath(benchmark::State& state) { run(state, fixture().runGetWritablePath); }
void BM_CanvasMoveTo(benchmark::State& state) { run(state, fixture().runMoveTo); }

BENCHMARK(BM_FileUtilsIsAbsolutePath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileUtilsGetWritablePath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CanvasMoveTo)->Unit(benchmark::kMicrosecond);

} // namespace

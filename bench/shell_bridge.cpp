// One callStaticMethod from a script loop: name resolution in the method
// registry, argument conversion by type code and the result back.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/linux/ObjcRuntime.h"
#include "scripting/js-bindings/manual/jsb_objc_bridge.h"
#include "scripting/script-engine/SeApi.h"

namespace {

// Each benchmark registers three Bench class methods, each with a type code and a handler, then
// launches the engine with the bridge class and times one script evaluation per iteration; cleanup
// and reset at the end let the next benchmark register them afresh.
void runLoop(benchmark::State& state, const char* body)
{
    objc::Runtime& rt = objc::Runtime::shared();
    rt.addClassMethod("Bench", "nothing", "v", [](objc::Invocation&) {});
    rt.addClassMethod("Bench", "add:to:", "dii", [](objc::Invocation& inv) {
        // The two integer arguments' sum comes back as a double: with i = 7 and 2 the call returns
        // 9.
        inv.setReturnDouble(static_cast<double>(inv.integerArgument(0) + inv.integerArgument(1)));
    });
    rt.addClassMethod("Bench", "echo:", "@@", [](objc::Invocation& inv) {
        inv.setReturnObject(objc::Id::string(inv.stringArgument(0).value_or("")));
    });
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    engine->addBindingRegistrar(register_objc_bridge_script_class);
    engine->launch();
    engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    const int kCalls = 10000;
    std::string source = "var b = new JavaScriptObjCBridge(); for (var i = 0; i < " + std::to_string(kCalls) +
                         "; ++i) { " + body + " }";
    // One iteration re-runs the whole source, making the bridge object again, so it holds kCalls
    // calls.
    for (auto _ : state)
        engine->evalString(source.c_str());
    // Items are calls: 3 iterations count 30000, so the reported rate is calls per second.
    state.SetItemsProcessed(state.iterations() * kCalls);
    engine->cleanup();
    rt.reset();
}

void BM_BridgeNoArguments(benchmark::State& state) { runLoop(state, "b.callStaticMethod('Bench', 'nothing');"); }
void BM_BridgeTwoNumbers(benchmark::State& state) { runLoop(state, "b.callStaticMethod('Bench', 'add:to:', i, 2);"); }
void BM_BridgeString(benchmark::State& state) { runLoop(state, "b.callStaticMethod('Bench', 'echo:', 'text');"); }

BENCHMARK(BM_BridgeNoArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeTwoNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeString)->Unit(benchmark::kMillisecond);

} // namespace

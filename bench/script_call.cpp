// Cost of one script-to-native call on an instance of a bound class, through
// se::functionEntry (the path of every binding) and through a bare
// JavaScriptCore callback doing the same work: three number arguments; one
// object argument that is a bound instance (its native pointer is read, the
// way WebGL functions take their GL objects); one plain-object argument.
// All run in one process and one context, called from the same script loop.
#include <benchmark/benchmark.h>

#include "scripting/script-engine/SeApi.h"
#include "ScriptCallLoop.h"

namespace {

// The native object behind both paths; its `sum` is the only observable result of the calls and is
// handed to DoNotOptimize in run().
struct Accumulator {
    double sum = 0;
};

// One instance is shared: the bound object gets it through bindNative and the bare object as its
// JSObjectMake private data, so both paths add into the same sum.
Accumulator gAccumulator;
// Stays null until the first call of fixture() builds the Fixture.
se::Class* __jsb_bench_Acc_class = nullptr;

// Needs exactly three number arguments; any other count is reported and returns false. For
// bound.add3(4, 1.5, 2) the sum grows by 7.5.
bool js_bench_Acc_add3(se::State& s)
{
    auto* cobj = static_cast<Accumulator*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 3) {
        bool ok = args[0].isNumber() && args[1].isNumber() && args[2].isNumber();
        SE_CHECK_ARGS(ok);
        cobj->sum += args[0].asNumber() + args[1].asNumber() + args[2].asNumber();
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 3);
    return false;
}
SE_FUNCTION(js_bench_Acc_add3)

// Adds 1 when the argument is an object carrying a native pointer.
bool js_bench_Acc_take(se::State& s)
{
    auto* cobj = static_cast<Accumulator*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 1) {
        se::Object* object = args[0].asObject();
        // In runBoundPlain the argument is `{}`, which has no native pointer, so nothing is added;
        // in runBoundInstance the argument is `bound` itself.
        if (object && object->nativePointer())
            cobj->sum += 1;
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 1);
    return false;
}
SE_FUNCTION(js_bench_Acc_take)

JSValueRef bareAdd3(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                    JSValueRef* exception)
{
    // The private data set by JSObjectMake below, so for `bare.add3` this is &gAccumulator. A
    // wrong argument count adds nothing and still returns undefined, unlike add3 on the bound
    // path, which reports it.
    auto* cobj = static_cast<Accumulator*>(JSObjectGetPrivate(self));
    if (cobj && argc == 3) {
        double a = JSValueToNumber(ctx, argv[0], exception);
        double b = JSValueToNumber(ctx, argv[1], exception);
        double c = JSValueToNumber(ctx, argv[2], exception);
        cobj->sum += a + b + c;
    }
    return JSValueMakeUndefined(ctx);
}

JSValueRef bareTake(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                    JSValueRef* exception)
{
    auto* cobj = static_cast<Accumulator*>(JSObjectGetPrivate(self));
    // The JSValueIsObject check comes before JSValueToObject, so a non-object argument adds
    // nothing; a plain `{}` has no private data and adds nothing either.
    if (cobj && argc == 1 && JSValueIsObject(ctx, argv[0])) {
        if (JSObjectGetPrivate(JSValueToObject(ctx, argv[0], exception)))
            cobj->sum += 1;
    }
    return JSValueMakeUndefined(ctx);
}

// Each script loop runs this many calls, and run() reports the same number of items per iteration,
// so the printed rate counts single native calls.
constexpr int kCallsPerIteration = 10000;

// Builds the engine state once: the bound class Acc, the bare JavaScriptCore class, the globals
// `bound` and `bare`, and the six loop functions, which are kept as values.
class Fixture {
public:
    Fixture()
    {
        engine = se::ScriptEngine::shared();
        engine->setUp();
        se::Object* global = engine->globalObject();

        // The methods are added, then the class is published, and only then is an instance made
        // from it.
        __jsb_bench_Acc_class = se::Class::make("Acc", global, nullptr, nullptr);
        __jsb_bench_Acc_class->addMethod("add3", SE_ENTRY(js_bench_Acc_add3));
        __jsb_bench_Acc_class->addMethod("take", SE_ENTRY(js_bench_Acc_take));
        __jsb_bench_Acc_class->publish();
        se::Object* bound = se::Object::makeInstance(__jsb_bench_Acc_class);
        bound->bindNative(&gAccumulator);
        global->writeProperty("bound", se::Value(bound, false));

        // The all-null entry ends the list as JavaScriptCore expects; flags are 0 for both
        // functions.
        static JSStaticFunction functions[] = {{"add3", bareAdd3, 0}, {"take", bareTake, 0}, {nullptr, nullptr, 0}};
        JSClassDefinition def = kJSClassDefinitionEmpty;
        def.className = "Bare";
        def.staticFunctions = functions;
        bareClass = JSClassCreate(&def);
        // Wrapped so it can be written as a global property; the releaseRef below drops this
        // wrapper's own reference once `bare` is written.
        se::Object* bare = se::Object::wrapJsObject(nullptr, JSObjectMake(engine->context(), bareClass, &gAccumulator));
        global->writeProperty("bare", se::Value(bare, false));
        bare->releaseRef();

        // Each of the six %d becomes 10000, which keeps the whole script well under 1024 bytes; a
        // longer script would be cut short by snprintf.
        char script[1024];
        snprintf(script, sizeof(script),
                 "function runBound() { for (var i = 0; i < %d; ++i) bound.add3(i, 1.5, 2); }"
                 "function runBare() { for (var i = 0; i < %d; ++i) bare.add3(i, 1.5, 2); }"
                 "function runBoundInstance() { for (var i = 0; i < %d; ++i) bound.take(bound); }"
                 "function runBareInstance() { for (var i = 0; i < %d; ++i) bare.take(bound); }"
                 "var plain = {};"
                 "function runBoundPlain() { for (var i = 0; i < %d; ++i) bound.take(plain); }"
                 "function runBarePlain() { for (var i = 0; i < %d; ++i) bare.take(plain); }",
                 kCallsPerIteration, kCallsPerIteration, kCallsPerIteration, kCallsPerIteration,
                 kCallsPerIteration, kCallsPerIteration);
        engine->evalString(script);
        // The functions are read once here, so the timed loop calls the stored values instead of
        // looking them up by name.
        global->readProperty("runBound", &runBound);
        global->readProperty("runBare", &runBare);
        global->readProperty("runBoundInstance", &runBoundInstance);
        global->readProperty("runBareInstance", &runBareInstance);
        global->readProperty("runBoundPlain", &runBoundPlain);
        global->readProperty("runBarePlain", &runBarePlain);
    }

    se::ScriptEngine* engine;
    JSClassRef bareClass;
    se::Value runBound;
    se::Value runBare;
    se::Value runBoundInstance;
    se::Value runBareInstance;
    se::Value runBoundPlain;
    se::Value runBarePlain;
};

// Built on the first benchmark's call and never deleted, so every benchmark runs in the same
// engine and context; a function-local static is initialised only once.
Fixture& fixture()
{
    static Fixture* f = new Fixture();
    return *f;
}

// The items count is iterations times kCallsPerIteration, because each iteration runs one whole
// script loop of that many calls.
void run(benchmark::State& state, const se::Value& fn)
{
    benchsupport::runScriptCallLoop(state, fn, kCallsPerIteration);
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
    benchmark::DoNotOptimize(gAccumulator.sum);
}

void BM_BareCallbackThreeNumbers(benchmark::State& state) { run(state, fixture().runBare); }
void BM_BoundFunctionThreeNumbers(benchmark::State& state) { run(state, fixture().runBound); }
void BM_BareCallbackBoundInstanceArg(benchmark::State& state) { run(state, fixture().runBareInstance); }
void BM_BoundFunctionBoundInstanceArg(benchmark::State& state) { run(state, fixture().runBoundInstance); }
void BM_BareCallbackPlainObjectArg(benchmark::State& state) { run(state, fixture().runBarePlain); }
void BM_BoundFunctionPlainObjectArg(benchmark::State& state) { run(state, fixture().runBoundPlain); }

BENCHMARK(BM_BareCallbackThreeNumbers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundFunctionThreeNumbers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCallbackBoundInstanceArg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundFunctionBoundInstanceArg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCallbackPlainObjectArg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundFunctionPlainObjectArg)->Unit(benchmark::kMicrosecond);

} // namespace

// Cost of one script call through the generated "dragonBones" bindings (the
// binding family's entries, conversions and native-this check) beside a bare
// JavaScriptCore callback doing the same native work on the same object: a
// property getter and a setter of a float field (Matrix.a) and an instance
// function of two numbers with a boolean result (Slot.containsPoint). The
// engine is launched with the whole module list, as the runtime does.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "kits/dragonbones/DragonBonesHeaders.h"
#include "scripting/js-bindings/auto/jsb_engine_dragonbones_auto.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "ScriptCallLoop.h"

namespace {

// Each script function loops this many times per invoke, so the cost of entering the script from
// native code is spread over many binding calls.
constexpr int kCallsPerIteration = 10000;

// A slot without displays (its hooks do nothing); without a bounding box
// containsPoint answers at once, so the call itself is what is measured.
class BenchSlot : public dragonBones::Slot {
    BIND_CLASS_TYPE_A(BenchSlot);

public:
    BenchSlot() = default;
    void _initDisplay(void*, bool) override {}
    void _disposeDisplay(void*, bool) override {}
    void _onUpdateDisplay() override {}
    void _addDisplay() override {}
    void _replaceDisplay(void*, bool) override {}
    void _removeDisplay() override {}
    void _updateZOrder() override {}
    void _updateFrame() override {}
    void _updateMesh() override {}
    void _updateTransform() override {}
    void _identityTransform() override {}
    void _updateVisible() override {}
    void _updateBlendMode() override {}
    void _updateColor() override {}
};

// One matrix serves both the bound `m` and `bareMatrix`, so both getters and both setters touch
// the very same float field. As a global, it outlives every wrapper made over it.
dragonBones::Matrix gMatrix;

JSValueRef bareGetA(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[], JSValueRef*)
{
    // The private pointer is the native passed to JSObjectMake. Without one the getter answers
    // undefined, the bare counterpart of the bindings' native-this check.
    auto* matrix = static_cast<dragonBones::Matrix*>(JSObjectGetPrivate(self));
    return matrix ? JSValueMakeNumber(ctx, matrix->a) : JSValueMakeUndefined(ctx);
}

JSValueRef bareSetA(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                    JSValueRef* exception)
{
    auto* matrix = static_cast<dragonBones::Matrix*>(JSObjectGetPrivate(self));
    // The setter ignores anything other than exactly one number without raising an error, and the
    // conversion can still report through `exception`.
    if (matrix && argc == 1 && JSValueIsNumber(ctx, argv[0]))
        matrix->a = static_cast<float>(JSValueToNumber(ctx, argv[0], exception));
    return JSValueMakeUndefined(ctx);
}

JSValueRef bareContainsPoint(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                             JSValueRef* exception)
{
    auto* slot = static_cast<dragonBones::Slot*>(JSObjectGetPrivate(self));
    // The callback answers undefined, not false, when the private pointer is missing or the
    // arguments are not exactly two numbers.
    if (!slot || argc != 2 || !JSValueIsNumber(ctx, argv[0]) || !JSValueIsNumber(ctx, argv[1]))
        return JSValueMakeUndefined(ctx);
    float x = static_cast<float>(JSValueToNumber(ctx, argv[0], exception));
    float y = static_cast<float>(JSValueToNumber(ctx, argv[1], exception));
    return JSValueMakeBoolean(ctx, slot->containsPoint(x, y));
}

struct Fixture {
    Fixture()
    {
        engine = se::ScriptEngine::shared();
        jsb_register_all_modules();
        engine->launch();
        se::Object* global = engine->globalObject();
        // The slot comes from the dragonBones object pool and is not returned, since the fixture
        // lives until the process exits.
        slot = dragonBones::BaseObject::borrowObject<BenchSlot>();
        se::Value value;
        // `value` is reused: once written to the global as `m`, it is overwritten by the slot's
        // wrapper.
        jsb_wrap_native(&gMatrix, &value);
        global->writeProperty("m", value);
        // The slot is wrapped as a dragonBones::Slot pointer, the same type the bare callback
        // casts its private data back to.
        jsb_wrap_native(static_cast<dragonBones::Slot*>(slot), &value);
        global->writeProperty("slot", value);

        // The bare objects: the same natives behind a plain class whose
        // "a" is an accessor of two callbacks, as the bound one is.
        static JSStaticFunction functions[] = {{"containsPoint", bareContainsPoint, 0},
                                               {"getA", bareGetA, 0},
                                               {"setA", bareSetA, 0},
                                               {nullptr, nullptr, 0}};
        JSClassDefinition def = kJSClassDefinitionEmpty;
        def.className = "Bare";
        def.staticFunctions = functions;
        JSClassRef bareClass = JSClassCreate(&def);
        // Each bare object carries its native as private data. The loop's reference is released
        // once the object is stored on the global.
        for (auto [name, native] : {std::pair<const char*, void*>{"bareMatrix", &gMatrix}, {"bareSlot", slot}}) {
            se::Object* bare = se::Object::wrapJsObject(nullptr, JSObjectMake(engine->context(), bareClass, native));
            global->writeProperty(name, se::Value(bare, false));
            bare->releaseRef();
        }
        char script[2048];
        // defineProperty turns `bareMatrix.a` into an accessor over getA and setA, so the bare
        // getter and setter are reached through property access just like `m.a`. The getter loops
        // add into `sink` so their reads are used.
        snprintf(script, sizeof(script),
                 "Object.defineProperty(bareMatrix, 'a', {get: bareMatrix.getA, set: bareMatrix.setA});"
                 "var sink = 0;"
                 "function runGet() { for (var i = 0; i < %d; ++i) sink += m.a; }"
                 "function runBareGet() { for (var i = 0; i < %d; ++i) sink += bareMatrix.a; }"
                 "function runSet() { for (var i = 0; i < %d; ++i) m.a = i; }"
                 "function runBareSet() { for (var i = 0; i < %d; ++i) bareMatrix.a = i; }"
                 "function runMethod() { for (var i = 0; i < %d; ++i) slot.containsPoint(i, 2); }"
                 "function runBareMethod() { for (var i = 0; i < %d; ++i) bareSlot.containsPoint(i, 2); }",
                 kCallsPerIteration, kCallsPerIteration, kCallsPerIteration, kCallsPerIteration, kCallsPerIteration,
                 kCallsPerIteration);
        engine->evalString(script);
        // The six loop functions are read back into the fixture so the benchmarks can invoke them
        // directly.
        for (auto [name, out] : {std::pair<const char*, se::Value*>{"runGet", &runGet}, {"runBareGet", &runBareGet},
                                 {"runSet", &runSet}, {"runBareSet", &runBareSet}, {"runMethod", &runMethod},
                                 {"runBareMethod", &runBareMethod}})
            global->readProperty(name, out);
    }
    se::ScriptEngine* engine;
    BenchSlot* slot;
    se::Value runGet, runBareGet, runSet, runBareSet, runMethod, runBareMethod;
};

Fixture& fixture()
{
    // The fixture is made on first use and never deleted, so the engine, the wrappers and the
    // pooled slot stay alive across all six benchmarks.
    static Fixture* f = new Fixture();
    return *f;
}

void run(benchmark::State& state, const se::Value& fn)
{
    benchsupport::runScriptCallLoop(state, fn, kCallsPerIteration);
}

// Each Bare/Family pair runs the same native work on the same object, so the difference between
// the two is the cost of the generated binding path.
void BM_BareGetter(benchmark::State& state) { run(state, fixture().runBareGet); }
void BM_FamilyGetter(benchmark::State& state) { run(state, fixture().runGet); }
void BM_BareSetter(benchmark::State& state) { run(state, fixture().runBareSet); }
void BM_FamilySetter(benchmark::State& state) { run(state, fixture().runSet); }
void BM_BareMethodTwoNumbers(benchmark::State& state) { run(state, fixture().runBareMethod); }
void BM_FamilyMethodTwoNumbers(benchmark::State& state) { run(state, fixture().runMethod); }

// Registered in bare/family pairs so that each pair's results appear side by side.
BENCHMARK(BM_BareGetter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FamilyGetter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSetter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FamilySetter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareMethodTwoNumbers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FamilyMethodTwoNumbers)->Unit(benchmark::kMicrosecond);

} // namespace

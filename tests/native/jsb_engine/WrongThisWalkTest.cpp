// Every instance function and accessor of every class published by the
// module list, called with a `this` that is not an instance of its class:
// objects of every other class, plain objects, script objects made from a
// prototype, prototypes, "__gl", namespaces and primitives. None may reach
// its native code. The classes are taken from the engine when the test
// runs, so classes that modules add later are walked without changes here.
//
// Besides the objects a script can get (constructors called without
// arguments, the singletons), each class gets a stand-in instance made here
// whose native object is a one-byte block: a body that ran for it as another
// class would read past it (a sanitizer error) or get a value back to the
// script instead of undefined.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "tests/native/jsb_engine/EngineBindingTestSupport.h"

// Where the sanitizers write their reports (weak: only sanitizer builds
// have it).
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

void reportSanitizerErrorsTo(int fd)
{
    if (__sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
}

// Runs the walk over the arrays the test puts in `walk`: `classes` (name,
// prototype, constructor) and `standIns` (objects of each class carrying a
// foreign native block). Answers the list of calls that returned something,
// or threw, with a `this` of another class.
const char* const kWalk = R"JS(
(function (walk) {
    var problems = [];
    var calls = 0;
    try {
    var classes = walk.classes;
    var thisValues = [];
    function add(label, value) { thisValues.push({ label: label, value: value }); }

    walk.standIns.forEach(function (s) { add('stand-in of ' + s.name, s.object); });
    classes.forEach(function (c) {
        // What a script can make itself: instances from constructors that
        // take no arguments, and objects inheriting a class's prototype.
        if (c.ctor) {
            try { add('new ' + c.name + '()', new c.ctor()); } catch (e) {}
        }
        add('Object.create(' + c.name + '.prototype)', Object.create(c.proto));
        add(c.name + '.prototype', c.proto);
    });
    var singletons = [
        function () { return jsb.FileUtils.getInstance(); },
        function () { return jsb.PlistParser.getInstance(); },
        function () { return middleware.MiddlewareManager.getInstance(); },
        function () { return __gl.createTexture(); },
        function () { return __gl.createFramebuffer(); },
        function () { return new jsb.CanvasRenderingContext2D(4, 4); },
    ];
    singletons.forEach(function (get, i) {
        try { var o = get(); if (o) add('instance ' + i, o); } catch (e) {}
    });
    add('__gl', __gl);
    add('jsb', jsb);
    add('global', globalThis);
    add('plain', {});
    add('array', [1, 2]);
    add('function', function () {});
    [undefined, null, 0, 1.5, 'text', true].forEach(function (p) { add(String(p), p); });

    // Accessors whose answer is fixed and never comes from a native object.
    var fixedAnswers = { 'XMLHttpRequest.get responseXML': null };

    function call(c, what, fn, t, args) {
        // Instances of the class (or of a class derived from it) are its own.
        if (t.value !== null && (typeof t.value === 'object' || typeof t.value === 'function') &&
            t.value instanceof c.ctor)
            return;
        ++calls;
        try {
            var r = fn.apply(t.value, args);
            var key = c.name + '.' + what;
            if (r !== undefined && !(key in fixedAnswers && r === fixedAnswers[key]))
                problems.push(c.name + '.' + what + ' on ' + t.label + ' returned ' + String(r));
        } catch (e) {
            problems.push(c.name + '.' + what + ' on ' + t.label + ' threw ' + e);
        }
    }

    classes.forEach(function (c) {
        var names = Object.getOwnPropertyNames(c.proto);
        for (var k in c.proto) {
            if (names.indexOf(k) < 0 && Object.prototype.hasOwnProperty.call(c.proto, k))
                names.push(k);
        }
        names.forEach(function (name) {
            if (name === 'constructor')
                return;
            var d = Object.getOwnPropertyDescriptor(c.proto, name);
            if (!d)
                return;
            thisValues.forEach(function (t) {
                if (typeof d.value === 'function') {
                    call(c, name + '()', d.value, t, []);
                    call(c, name + '(0, 0, 1, 1)', d.value, t, [0, 0, 1, 1]);
                }
                if (typeof d.get === 'function')
                    call(c, 'get ' + name, d.get, t, []);
                if (typeof d.set === 'function') {
                    call(c, 'set ' + name + ' = 5', d.set, t, [5]);
                    call(c, 'set ' + name + ' = "bold 9px x"', d.set, t, ['bold 9px x']);
                }
            });
        });
    });
    } catch (e) {
        problems.push('the walk itself threw ' + e + ' ' + e.stack);
    }
    return { calls: calls, problems: problems };
})
)JS";

class WrongThisWalkTest : public EngineBindingTest {
protected:
    void SetUp() override
    {
        view = gltest::makeView();
        EngineBindingTest::SetUp();
    }
    std::unique_ptr<EngineGLView> view;
};

TEST_F(WrongThisWalkTest, NoFunctionOrAccessorRunsForAThisOfAnotherClass)
{
    se::Object* holderClassPrototype =
        engine->privateDataClass() ? engine->privateDataClass()->prototypeObject() : nullptr;
    se::ObjectHolder classes(se::Object::makeArrayObject());
    se::ObjectHolder standIns(se::Object::makeArrayObject());
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<se::Object*> bound;
    // The stand-ins never owned their blocks: they are detached before the
    // collector finalizes them, whatever the test's outcome.
    struct Detach {
        std::vector<se::Object*>& objects;
        ~Detach()
        {
            for (se::Object* object : objects) {
                object->unbindNative(true);
                object->releaseRef();
            }
        }
    } detach{bound};
    uint32_t classCount = 0;
    for (se::Class* cls : se::Class::allClasses()) {
        se::Object* prototype = cls->prototypeObject();
        if (!prototype || !cls->jsClass() || prototype == holderClassPrototype)
            continue;
        se::ObjectHolder record(se::Object::makePlainObject());
        record->writeProperty("name", se::Value(cls->getName()));
        record->writeProperty("proto", se::Value(prototype, false));
        se::Value ctor;
        prototype->readProperty("constructor", &ctor);
        record->writeProperty("ctor", ctor);
        classes->writeElement(classCount, se::Value(record.get(), false));

        se::ObjectHolder standIn(se::Object::makeInstance(cls));
        blocks.emplace_back(new char[1]{'x'});
        standIn->bindNative(blocks.back().get());
        bound.push_back(standIn.get());
        standIn->addRef();
        se::ObjectHolder entry(se::Object::makePlainObject());
        entry->writeProperty("name", se::Value(cls->getName()));
        entry->writeProperty("object", se::Value(standIn.get(), false));
        standIns->writeElement(classCount, se::Value(entry.get(), false));
        ++classCount;
    }
    ASSERT_GE(classCount, 10u) << "the module list published too few classes";

    se::Value walkFunction;
    ASSERT_TRUE(eval(kWalk, &walkFunction));
    ASSERT_TRUE(walkFunction.isObject() && walkFunction.asObject()->isCallable());
    se::ObjectHolder walk(se::Object::makePlainObject());
    walk->writeProperty("classes", se::Value(classes.get(), false));
    walk->writeProperty("standIns", se::Value(standIns.get(), false));

    // Every refused call reports on standard error; the walk makes many.
    // A sanitizer's report still reaches the real standard error.
    fflush(stderr);
    int savedStderr = dup(STDERR_FILENO);
    reportSanitizerErrorsTo(savedStderr);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    close(devNull);
    se::Value result;
    bool ran = walkFunction.asObject()->invoke({se::Value(walk.get(), false)}, nullptr, &result);
    fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    reportSanitizerErrorsTo(STDERR_FILENO);
    close(savedStderr);
    ASSERT_TRUE(ran);
    ASSERT_TRUE(result.isObject());

    se::Value calls, problems;
    result.asObject()->readProperty("calls", &calls);
    result.asObject()->readProperty("problems", &problems);
    EXPECT_GT(calls.asNumber(), 1000.0);
    printf("walked %.0f calls over %u classes\n", calls.asNumber(), classCount);
    uint32_t problemCount = 0;
    ASSERT_TRUE(problems.asObject()->arrayLength(&problemCount));
    std::string listed;
    for (uint32_t i = 0; i < problemCount && i < 40; ++i) {
        se::Value line;
        problems.asObject()->readElement(i, &line);
        listed += line.asDisplayString() + "\n";
    }
    EXPECT_EQ(problemCount, 0u) << listed;

    for (const auto& block : blocks)
        EXPECT_EQ(block[0], 'x') << "a stand-in's native block was written";
}

} // namespace

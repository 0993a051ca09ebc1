// Bound classes end to end: constructor, methods, accessors, statics and
// finalizers through the binding entries, the class registry and the
// error lines of failing bindings.
#include <regex>

#include "ScriptTestSupport.h"

namespace {

// Native type behind the script class Counter. The static counts let tests compare script
// collection with C++ destruction: alive rises in the constructor and falls in the destructor, and
// deleted only rises. The fixture resets only deleted, so tests that need alive at zero assert it
// first.
struct Counter {
    explicit Counter(double start) : value(start) { ++alive; }
    virtual ~Counter()
    {
        --alive;
        ++deleted;
    }
    // The number that script code reads and writes through the value accessor and that add grows.
    double value;
    static int alive;
    static int deleted;
};
int Counter::alive = 0;
int Counter::deleted = 0;

// Both are set by js_register_test_Counter in every SetUp. The constructor macro, keepArgument's
// isInstanceOf check and tests that add functions to the prototype after publication all read
// them.
se::Class* __jsb_Counter_class = nullptr;
se::Object* __jsb_Counter_proto = nullptr;

// The start value is 0 unless the first argument is a number, so new Counter() and new
// Counter('x') both start at 0. The object is bound to the script object and entered in
// ScriptOwnedNativeMap. CollectionFinalizesExactlyTheDroppedInstances checks that map's count
// against the live instances.
bool js_test_Counter_constructor(se::State& s)
{
    double start = 0;
    if (!s.arguments().empty() && s.arguments()[0].isNumber())
        start = s.arguments()[0].asNumber();
    auto* cobj = new (std::nothrow) Counter(start);
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    return true;
}
SE_CONSTRUCTOR(js_test_Counter_constructor, __jsb_Counter_class)

bool js_test_Counter_finalize(se::State& s)
{
    // Deletes through a Counter pointer, which is what js_test_Counter_constructor and
    // js_test_Counter_ctor bind.
    se::deleteIfScriptOwned<Counter>(s.nativeThis());
    return true;
}
SE_FINALIZER(js_test_Counter_finalize)

bool js_test_Counter_add(se::State& s)
{
    // SE_CHECK_NATIVE guards the body. The tests show a silent undefined when this is the bare
    // prototype, and an "Invalid Native Object" report when this is an object of another kind.
    auto* cobj = static_cast<Counter*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    // Exactly three numbers are accepted, and the new value is returned. For example, new
    // Counter(10).add(1, 2, 3) gives 10 + 6 = 16.
    if (args.size() == 3) {
        bool ok = args[0].isNumber() && args[1].isNumber() && args[2].isNumber();
        SE_CHECK_ARGS(ok);
        cobj->value += args[0].asNumber() + args[1].asNumber() + args[2].asNumber();
        s.result().assignNumber(cobj->value);
        return true;
    }
    // Returning false here is what makes the "Failed to invoke" line follow the argument-count
    // line in ErrorLinesOfFailingBindings.
    SE_REPORT_WRONG_ARGC(args.size(), 3);
    return false;
}
SE_FUNCTION(js_test_Counter_add)

bool js_test_Counter_get_value(se::State& s)
{
    auto* cobj = static_cast<Counter*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    s.result().assignNumber(cobj->value);
    return true;
}
SE_GETTER(js_test_Counter_get_value)

bool js_test_Counter_set_value(se::State& s)
{
    auto* cobj = static_cast<Counter*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const se::Value& v = s.arguments()[0];
    // A non-number is refused before anything is stored. ErrorLinesOfFailingBindings relies on
    // this when it reads 0 back from c1.value after assigning 'x'.
    SE_CHECK_NEW_VALUE(v.isNumber());
    cobj->value = v.asNumber();
    return true;
}
SE_SETTER(js_test_Counter_set_value)

bool js_test_Counter_alive(se::State& s)
{
    // Reports how many Counter objects have not yet been destroyed, across all tests.
    s.result().assignInt32(Counter::alive);
    return true;
}
SE_FUNCTION(js_test_Counter_alive)

bool js_register_test_Counter(se::Object* ns)
{
    // The class has no parent prototype. Its accessor, method, static method and finalizer must
    // all be added before publish. The registry entry is keyed by typeid(Counter).name(), which
    // RegistryAndInstanceChecks looks up.
    se::Class* cls = se::Class::make("Counter", ns, nullptr, SE_ENTRY(js_test_Counter_constructor));
    cls->addAccessor("value", SE_ENTRY(js_test_Counter_get_value), SE_ENTRY(js_test_Counter_set_value));
    cls->addMethod("add", SE_ENTRY(js_test_Counter_add));
    cls->addStaticMethod("alive", SE_ENTRY(js_test_Counter_alive));
    cls->setFinalizer(SE_ENTRY(js_test_Counter_finalize));
    cls->publish();
    jsb_class_registry_insert(typeid(Counter).name(), cls);
    __jsb_Counter_proto = cls->prototypeObject();
    __jsb_Counter_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// Each test gets Counter registered anew on the global object. Base and Derived are built only by
// the tests that use them.
class BindingTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // Resetting deleted makes the 40 in CollectionFinalizesExactlyTheDroppedInstances count
        // only that test's deletions.
        Counter::deleted = 0;
        ASSERT_TRUE(js_register_test_Counter(global()));
    }
};

TEST_F(BindingTest, ConstructMethodAccessorStatic)
{
    EXPECT_EQ(evalText("var c = new Counter(10); c.add(1, 2, 3);"), "16");
    EXPECT_EQ(evalText("c.value"), "16");
    EXPECT_EQ(evalText("c.value = 4; c.value"), "4");
    EXPECT_EQ(evalText("Counter.alive()"), "1");
    EXPECT_EQ(evalText("c instanceof Counter"), "true");
}


// A derived class whose finalizer and its parent's are both installed: the
// engine runs the whole chain, derived first.
struct Base {
    // The virtual destructor makes Base polymorphic. That lets a Derived be deleted through Base*
    // by both finalizers, and lets js_test_Base_isDerived use dynamic_cast.
    virtual ~Base() { ++deletions; }
    static int deletions;
};
int Base::deletions = 0;
struct Derived : Base {};

// Shared by two tests, which each assign them when they make the classes.
se::Class* __jsb_Base_class = nullptr;
se::Class* __jsb_Derived_class = nullptr;
// Count how often each finalizer body runs. The counters for entries into the wrapped finalizers
// are kept separately.
int baseFinalizerCalls = 0;
int derivedFinalizerCalls = 0;

bool js_test_Base_constructor(se::State& s)
{
    auto* cobj = new Base();
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    return true;
}
SE_CONSTRUCTOR(js_test_Base_constructor, __jsb_Base_class)

bool js_test_Derived_constructor(se::State& s)
{
    // Stored as Base* so that the finalizers, which delete through Base, and isDerived, which
    // casts to Base*, see the same pointer type as for a plain Base.
    Base* cobj = new Derived();
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    return true;
}
SE_CONSTRUCTOR(js_test_Derived_constructor, __jsb_Derived_class)

bool js_test_Base_finalize(se::State& s)
{
    ++baseFinalizerCalls;
    se::deleteIfScriptOwned<Base>(s.nativeThis());
    return true;
}
bool js_test_Derived_finalize(se::State& s)
{
    ++derivedFinalizerCalls;
    se::deleteIfScriptOwned<Base>(s.nativeThis());
    return true;
}
SE_FINALIZER(js_test_Base_finalize)
SE_FINALIZER(js_test_Derived_finalize)

// Counts every finalizer entry, whether or not the body ran.
int baseEntries = 0;
int derivedEntries = 0;
// Used as raw finalizers in DerivedAndParentFinalizersEachRunOnce. Each wrapper counts its entry
// before handing the object to the bound finalizer. That way a call that finds nothing to finalize
// still shows in baseEntries.
void countingBaseFinalizer(JSObjectRef o)
{
    ++baseEntries;
    SE_ENTRY(js_test_Base_finalize)(o);
}
void countingDerivedFinalizer(JSObjectRef o)
{
    ++derivedEntries;
    SE_ENTRY(js_test_Derived_finalize)(o);
}

bool js_test_Base_name(se::State& s)
{
    // Derived inherits this method through its prototype, so d.name() also returns "base".
    s.result().assignString("base");
    return true;
}
SE_FUNCTION(js_test_Base_name)

TEST_F(BindingTest, PrototypeCallIsSilentAndPlainThisIsInvalidNativeObject)
{
    testing::internal::CaptureStderr();
    // The prototype itself carries no native object. Here the binding returns undefined and writes
    // nothing to stderr.
    EXPECT_EQ(evalText("Counter.prototype.add(1, 2, 3)"), "undefined");
    EXPECT_EQ(evalText("String(Counter.prototype.value)"), "undefined");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ(evalText("var c0 = new Counter(1); c0.add.call({}, 1, 2, 3)"), "undefined");
    std::string err = testing::internal::GetCapturedStderr();
    // The reason line has no newline of its own, so the pattern joins "Invalid Native Object"
    // directly to the following "[ERROR]".
    std::regex expected(
        "^jsb: ERROR: File tests/native/script/BindingTest\\.cpp: Line: [0-9]+, Function: js_test_Counter_add\n"
        "js_test_Counter_add : Invalid Native Object"
        "\\[ERROR\\] Failed to invoke js_test_Counter_add, location: tests/native/script/BindingTest\\.cpp:[0-9]+\n$");
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}

TEST_F(BindingTest, ErrorLinesOfFailingBindings)
{
    struct Case {
        const char* source;
        const char* pattern;
    };
    // The dot is escaped because the text is spliced into regular expressions.
    const char* file = "tests/native/script/BindingTest\\.cpp";
    const Case cases[] = {
        {"new Counter(0).add(1, 2)",
         "^\\[ERROR\\] \\(FILE, [0-9]+\\): wrong number of arguments: 2, was expecting 3\n"
         "\\[ERROR\\] Failed to invoke js_test_Counter_add, location: FILE:[0-9]+\n$"},
        {"new Counter(0).add(1, 'x', 3)",
         "^jsb: ERROR: File FILE: Line: [0-9]+, Function: js_test_Counter_add\n"
         "js_test_Counter_add : Error processing arguments"
         "\\[ERROR\\] Failed to invoke js_test_Counter_add, location: FILE:[0-9]+\n$"},
        {"var c1 = new Counter(0); c1.value = 'x'; c1.value",
         "^jsb: ERROR: File FILE: Line: [0-9]+, Function: js_test_Counter_set_value\n"
         "js_test_Counter_set_value : Error processing new value"
         "\\[ERROR\\] Failed to invoke js_test_Counter_set_value, location: FILE:[0-9]+\n$"},
    };
    for (const Case& c : cases) {
        // Every FILE placeholder in the pattern is replaced, so one pattern serves any source
        // path.
        std::string pattern = std::regex_replace(c.pattern, std::regex("FILE"), file);
        testing::internal::CaptureStderr();
        se::Value v;
        // eval still reports success. The binding's failure is visible only in the captured
        // stderr.
        EXPECT_TRUE(eval(c.source, &v));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_match(err, std::regex(pattern))) << c.source << "\n" << err;
    }
    // c1 comes from the third case's source, which assigned 'x' and was refused.
    EXPECT_EQ(evalText("c1.value"), "0"); // the failing setter stored nothing

    // Every argument is converted: 65539 is not taken as 3.
    testing::internal::CaptureStderr();
    // 65539 is 65536 + 3, so a count cut to 16 bits would read 3 and let the call pass.
    eval("c1.add.apply(c1, new Array(65539))");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("wrong number of arguments: 65539, was expecting 3"), std::string::npos) << err;
}

TEST_F(BindingTest, CollectionFinalizesExactlyTheDroppedInstances)
{
    ASSERT_EQ(Counter::alive, 0);
    // Counters 0, 5, …, 45 are kept (10 of them). The other 40 become unreachable once the
    // function returns.
    eval("var keep = []; (function() { for (var i = 0; i < 50; ++i) { var c = new Counter(i);"
         " if (i % 5 == 0) keep.push(c); } })();");
    EXPECT_EQ(Counter::alive, 50);
    EXPECT_EQ(se::ScriptOwnedNativeMap::count(), 50u);
    engine->collectGarbage();
    EXPECT_EQ(Counter::deleted, 40);
    EXPECT_EQ(Counter::alive, 10);
    EXPECT_EQ(se::ScriptOwnedNativeMap::count(), 10u);
    // keep[3] is the Counter made with i = 15, so adding zeros returns 15.
    EXPECT_EQ(evalText("keep[3].add(0, 0, 0)"), "15"); // survivors still work
    eval("keep = null;");
    engine->collectGarbage();
    EXPECT_EQ(Counter::alive, 0);
    // After the last collection no native pointer is still mapped to a script object.
    EXPECT_EQ(se::NativePtrToSeObjectMap::count(), 0u);
}

TEST_F(BindingTest, DerivedAndParentFinalizersEachRunOnce)
{
    // Derived's parent prototype is Base's, which makes instanceof Base true and gives Derived the
    // name method. The counting wrappers stand in for the plain finalizer entries.
    __jsb_Base_class = se::Class::make("Base", global(), nullptr, SE_ENTRY(js_test_Base_constructor));
    __jsb_Base_class->addMethod("name", SE_ENTRY(js_test_Base_name));
    __jsb_Base_class->setFinalizer(countingBaseFinalizer);
    __jsb_Base_class->publish();
    __jsb_Derived_class = se::Class::make("Derived", global(), __jsb_Base_class->prototypeObject(),
                                          SE_ENTRY(js_test_Derived_constructor));
    __jsb_Derived_class->setFinalizer(countingDerivedFinalizer);
    __jsb_Derived_class->publish();

    // These globals persist between tests, so they are zeroed before the one collection being
    // measured.
    baseEntries = derivedEntries = baseFinalizerCalls = derivedFinalizerCalls = Base::deletions = 0;
    EXPECT_EQ(evalText("(function() { var d = new Derived(); return (d instanceof Base) + ':' + d.name(); })()"),
              "true:base");
    engine->collectGarbage();
    EXPECT_EQ(derivedEntries, 1);
    EXPECT_EQ(baseEntries, 1);
    EXPECT_EQ(derivedFinalizerCalls, 1); // the body ran in the derived finalizer
    EXPECT_EQ(baseFinalizerCalls, 0);    // the parent found the slot cleared
    EXPECT_EQ(Base::deletions, 1);
    EXPECT_TRUE(__jsb_Derived_class->isSubclassOf(__jsb_Base_class));
}

TEST_F(BindingTest, CtorRunsOnceAndMethodsSeeTheInstance)
{
    // The test shows that constructing a Counter calls the prototype's _ctor once, with the
    // constructor's arguments, and that value still comes from the native constructor (3).
    eval("var ctorCalls = 0; Counter.prototype._ctor = function(a) { ctorCalls++; this.seen = a; };");
    EXPECT_EQ(evalText("var c2 = new Counter(3); ctorCalls + ':' + c2.seen + ':' + c2.value"), "1:3:3");
}

// A script-made object bound through "ctor": its native pointer lives in a
// hidden holder whose collection runs the class finalizer.
bool js_test_Counter_ctor(se::State& s)
{
    // Builds a Counter starting at 7 for a script-made object. In
    // ScriptMadeInstanceThroughHolderIsFinalized, o.add(1, 1, 1) then yields 10.
    auto* cobj = new Counter(7);
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    return true;
}
SE_CTOR_FUNCTION(js_test_Counter_ctor, __jsb_Counter_class)

TEST_F(BindingTest, ScriptMadeInstanceThroughHolderIsFinalized)
{
    __jsb_Counter_proto->addFunction("ctor", SE_ENTRY(js_test_Counter_ctor));
    // The expected "0:10:0" shows three things. The object has no enumerable own keys. add works
    // on the bound Counter. The holder property is the first own property name.
    EXPECT_EQ(evalText("(function() { var o = Object.create(Counter.prototype); o.ctor();"
                       " return Object.keys(o).length + ':' + o.add(1, 1, 1) + ':' +"
                       " Object.getOwnPropertyNames(o).indexOf('__engine_private_data'); })()"),
              "0:10:0");
    EXPECT_EQ(Counter::alive, 1);
    engine->collectGarbage();
    EXPECT_EQ(Counter::alive, 0);
    EXPECT_EQ(se::NativePtrToSeObjectMap::count(), 0u);
}

// Reads its native object as a Base: only instances of Base and Derived may
// reach it.
bool js_test_Base_isDerived(se::State& s)
{
    auto* cobj = static_cast<Base*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    s.result().assignBoolean(dynamic_cast<Derived*>(cobj) != nullptr);
    return true;
}
SE_FUNCTION(js_test_Base_isDerived)

TEST_F(BindingTest, AThisOfAnotherClassNeverReachesTheBody)
{
    // Base and Derived are made again here, this time with the plain finalizer entries rather than
    // the counting wrappers.
    __jsb_Base_class = se::Class::make("Base", global(), nullptr, SE_ENTRY(js_test_Base_constructor));
    __jsb_Base_class->setFinalizer(SE_ENTRY(js_test_Base_finalize));
    __jsb_Base_class->publish();
    // Added to the prototype after publication, as hand-written bindings do.
    __jsb_Base_class->prototypeObject()->addFunction("isDerived", SE_ENTRY(js_test_Base_isDerived));
    __jsb_Derived_class = se::Class::make("Derived", global(), __jsb_Base_class->prototypeObject(),
                                          SE_ENTRY(js_test_Derived_constructor));
    __jsb_Derived_class->setFinalizer(SE_ENTRY(js_test_Derived_finalize));
    __jsb_Derived_class->publish();
    // A getter-only accessor added after publication. It must refuse a foreign this just as the
    // published accessor does.
    __jsb_Counter_proto->defineAccessor("late", SE_ENTRY(js_test_Counter_get_value), nullptr);
    __jsb_Counter_proto->addFunction("ctor", SE_ENTRY(js_test_Counter_ctor));

    // Instances of the class and of classes derived from it are served; a
    // script-made instance carries its pointer in a holder.
    EXPECT_EQ(evalText("var b = new Base(), d = new Derived(), c = new Counter(2);"
                       "var o = Object.create(Counter.prototype); o.ctor();"
                       "[b.isDerived(), d.isDerived(), c.late, o.add(0, 0, 1)].join()"),
              "false,true,2,8");

    struct Case {
        const char* call;
        const char* binding;
    };
    // Each call hands a binding a this it must not serve: an instance of another class, a number,
    // or, for ctor, an object already bound. Each must yield undefined and print both error lines.
    const Case cases[] = {
        {"Counter.prototype.add.call(b, 1, 2, 3)", "js_test_Counter_add"},
        {"Object.getOwnPropertyDescriptor(Counter.prototype, 'value').get.call(d)", "js_test_Counter_get_value"},
        {"Object.getOwnPropertyDescriptor(Counter.prototype, 'value').set.call(b, 9)", "js_test_Counter_set_value"},
        {"Object.getOwnPropertyDescriptor(Counter.prototype, 'late').get.call(b)", "js_test_Counter_get_value"},
        {"Base.prototype.isDerived.call(c)", "js_test_Base_isDerived"},
        {"Base.prototype.isDerived.call(o)", "js_test_Base_isDerived"},
        {"Base.prototype.isDerived.call(5)", "js_test_Base_isDerived"},
        // "ctor" binds only to objects that carry no native object and have
        // no private slot of another class.
        {"Counter.prototype.ctor.call(b)", "js_test_Counter_ctor"},
        {"o.ctor()", "js_test_Counter_ctor"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(evalText(c.call), "undefined") << c.call;
        std::string err = testing::internal::GetCapturedStderr();
        std::string reason = std::string(c.binding) + " : Invalid Native Object";
        EXPECT_NE(err.find(reason), std::string::npos) << c.call << "\n" << err;
        EXPECT_NE(err.find(std::string("Failed to invoke ") + c.binding), std::string::npos) << c.call << "\n" << err;
    }
    // Only c (value 2) and o (value 7 + 1 = 8) are Counters. A ctor that accepted b or o would
    // have made a third.
    EXPECT_EQ(Counter::alive, 2) << "a refused ctor made a native object";
    // The refused set.call(b, 9) left c at 2.
    EXPECT_EQ(evalText("[b.isDerived(), c.value, o.value].join()"), "false,2,8");
}

TEST_F(BindingTest, CleanupTaskRunsAtTheNextDrainAlsoWhenMadeDuringADrain)
{
    engine::DeferredReleasePool* pool = engine::DeferredReleaseRegistry::shared()->currentPool();
    ASSERT_NE(pool, nullptr);
    // Emptying the pool first ensures that later drains run only the tasks queued below.
    pool->drain();
    std::vector<std::string> ran;
    // The task queued while "first" runs waits for the following drain. Two drains are needed to
    // see both names.
    CleanupTask::runWhenPoolClears([&] {
        ran.push_back("first");
        CleanupTask::runWhenPoolClears([&] { ran.push_back("second"); });
    });
    CleanupTask::runWhenPoolClears(nullptr); // empty work does nothing
    EXPECT_TRUE(ran.empty());
    pool->drain();
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    pool->drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

// Object arguments: alive through the call (the call frame holds them, also
// across a collection inside the call), collectable after it, and protected
// past it only by a copy that the binding keeps.
se::Value gKeptArgument;
// Starts at -1 so that a test can tell whether the binding ran at all.
int aliveDuringCall = -1;

bool js_test_keepArgument(se::State& s)
{
    const auto& args = s.arguments();
    // The call is refused unless there are exactly two arguments and the first is an auto-rooted
    // object.
    if (args.size() != 2 || !args[0].isObject() || !args[0].isAutoRooted())
        return false;
    if (args[1].isBoolean() && args[1].asBoolean())
        gKeptArgument = args[0];
    // Collecting inside the call checks that the argument survives while the call frame still
    // holds it. aliveDuringCall records this, and the test expects 1.
    se::ScriptEngine::shared()->collectGarbage();
    aliveDuringCall = Counter::alive;
    s.result().assignNumber(args[0].asObject()->isInstanceOf(__jsb_Counter_class) ? 1 : 0);
    return true;
}
SE_FUNCTION(js_test_keepArgument)

TEST_F(BindingTest, ObjectArgumentsLiveThroughTheCallAndKeptCopiesStayProtected)
{
    global()->addFunction("keepArgument", SE_ENTRY(js_test_keepArgument));
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        ASSERT_EQ(Counter::alive, 0);
        std::string call = std::string("(function() { return keepArgument(new Counter(4), ") +
                           (keep ? "true" : "false") + "); })()";
        EXPECT_EQ(evalText(call), "1");
        EXPECT_EQ(aliveDuringCall, 1);
        engine->collectGarbage();
        // Without a kept copy the Counter goes at the next collection. With one, the rooted global
        // copy holds it until it is set to undefined.
        EXPECT_EQ(Counter::alive, keep ? 1 : 0);
        if (keep) {
            ASSERT_TRUE(gKeptArgument.isObject());
            EXPECT_TRUE(gKeptArgument.asObject()->isRooted());
            gKeptArgument.assignUndefined();
            engine->collectGarbage();
            EXPECT_EQ(Counter::alive, 0);
        }
    }
    // A plain object argument (a fresh wrapper per call) the same way.
    eval("keepArgument({}, true)");
    ASSERT_TRUE(gKeptArgument.isObject());
    // After the call ends, the global copy is the only root and the only reference left on the
    // plain object.
    EXPECT_EQ(gKeptArgument.asObject()->rootCount(), 1u);
    EXPECT_EQ(gKeptArgument.asObject()->getRefCount(), 1);
    gKeptArgument.assignUndefined();
}

// Describes its arguments: "t" for a text over the limit (left undefined),
// else the type and, for texts, the text.
bool js_test_describeLimited(se::State& s)
{
    std::string out;
    for (size_t i = 0; i < s.arguments().size(); ++i) {
        const se::Value& v = s.arguments()[i];
        // A text over the limit is expected to arrive undefined and is marked "t". "?" marks one
        // that arrived converted anyway.
        if (s.textOverLimit(i))
            out += v.isUndefined() ? "t" : "?";
        else
            out += v.isString() ? "s:" + v.asString() : v.isNumber() ? "n" : "o";
        out += ' ';
    }
    s.result().assignString(out);
    return true;
}
// The limit is 4 UTF-16 units per text argument.
SE_FUNCTION_TEXT_LIMIT(js_test_describeLimited, 4)

TEST_F(BindingTest, TextsOverAFunctionsLimitReachItUnconverted)
{
    global()->addFunction("limited", SE_ENTRY(js_test_describeLimited));
    // The limit counts UTF-16 units: four of them pass whatever their UTF-8
    // length, five do not; other arguments convert as usual.
    EXPECT_EQ(evalText("limited('abcd', 'abcde', 7, '\\u65e5\\u65e5\\u65e5\\u65e5', 'x'.repeat(5), {})"),
              "s:abcd t n s:\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5 t o ");
    // Texts built by concatenation count the same.
    EXPECT_EQ(evalText("var a = 'ab', b = 'cde'; limited(a + b, a + 'cd', new String('abcde'))"), "t s:abcd o ");
    // Past the first 32 arguments every text converts.
    EXPECT_EQ(evalText("limited.apply(null, new Array(32).fill(1).concat(['abcdef'])).slice(-9)"), "s:abcdef ");
}

TEST_F(BindingTest, RegistryAndInstanceChecks)
{
    EXPECT_EQ(jsb_class_registry_lookup(typeid(Counter).name()), __jsb_Counter_class);
    // The second insert under the same key reports success but leaves the first class in place.
    EXPECT_TRUE(jsb_class_registry_insert(typeid(Counter).name(), nullptr));
    EXPECT_EQ(jsb_class_registry_lookup(typeid(Counter).name()), __jsb_Counter_class); // first entry stays
    se::Value c;
    eval("new Counter(1)", &c);
    EXPECT_TRUE(c.asObject()->isInstanceOf(__jsb_Counter_class));
    se::Value plain;
    eval("({})", &plain);
    EXPECT_FALSE(plain.asObject()->isInstanceOf(__jsb_Counter_class));
    // Destroying and re-creating leaves the registry empty. The next SetUp registers Counter
    // again.
    jsb_class_registry_destroy();
    EXPECT_TRUE(jsb_class_registry_init());
    EXPECT_TRUE(jsb_class_registry->empty());
}

} // namespace

// The global script functions and "jsb": what registration sets up, the
// do-nothing functions, argument checks and their lines, the application
// and text-input calls, performance.now, the native-map dump,
// jsb_copy_class_extend, and a restart (clean-up and launch) and close().
#include <cmath>
#include <cstdlib>

#include "JsbTestSupport.h"
#include "base/ThreadPool.h"
#include "scripting/js-bindings/manual/jsb_text_input.h"

namespace {

// Substring test, used so expected log fragments can sit anywhere in captured output with other
// text around them.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Source path that the bindings' error lines name; ArgumentChecks looks for it in the location
// prefix and after "location: ".
const std::string kFile = "scripting/js-bindings/manual/jsb_global.cpp";

// Collects what the stub application and text-input callbacks receive, so each test can check that
// a binding reached native code with the right values. fps starts at -1, so a call that passes 0
// can still be told apart from no call.
struct Recorder {
    int relaunches = 0;
    int quits = 0;
    std::string url;
    int fps = -1;
    // Returned by the stubbed languageKind call; ApplicationCalls changes it between evaluations
    // to walk the language mapping.
    int languageKind = 0;
    int opened = 0;
    int closed = 0;
    // Options of the most recent open; each open overwrites them, so tests check them right after
    // the call.
    TextInputOptions options;
};
// The lambdas installed in SetUp capture nothing and reach this test's recorder through this
// pointer.
Recorder* gRecorder = nullptr;

class GlobalTest : public JsbTest {
protected:
    void SetUp() override
    {
        // Point the global at the recorder before installing callbacks that use it. The stubs
        // report platform kind 5, OS version "17.2" and tag "nl-NL", and
        // EnvironmentAfterRegistration expects exactly these back.
        gRecorder = &recorder;
        JsbApplicationCalls calls;
        calls.relaunch = [] { ++gRecorder->relaunches; };
        calls.openExternalUrl = [](const std::string& url) { gRecorder->url = url; };
        calls.setFrameRateTarget = [](int fps) { gRecorder->fps = fps; };
        calls.platformKind = [] { return 5; };
        calls.osVersion = [] { return std::string("17.2"); };
        calls.languageTag = [] { return std::string("nl-NL"); };
        calls.languageKind = [] { return gRecorder->languageKind; };
        jsb_set_application_calls(calls);
        jsb_set_text_input_box(
            [](const TextInputOptions& options) {
                ++gRecorder->opened;
                gRecorder->options = options;
            },
            [] { ++gRecorder->closed; });
        // The base SetUp launches the engine, so it runs only after all stubs are in place.
        JsbTest::SetUp();
    }
    void TearDown() override
    {
        // The base first cleans up the engine and resets the application calls. Then the input-box
        // callbacks are removed, and only after that is the pointer cleared, so no installed
        // callback still uses it once it is null.
        JsbTest::TearDown();
        jsb_set_text_input_box(nullptr, nullptr);
        gRecorder = nullptr;
    }
    // Script answer and standard error of one evaluation.
    std::pair<std::string, std::string> run(const std::string& source)
    {
        // Captures standard error around the evaluation. evalText still expects the evaluation
        // itself to succeed, so the failures checked with this helper log an error and return a
        // value rather than throwing.
        testing::internal::CaptureStderr();
        std::string answer = evalText(source);
        return {answer, testing::internal::GetCapturedStderr()};
    }

    Recorder recorder;
};

TEST_F(GlobalTest, EnvironmentAfterRegistration)
{
    EXPECT_EQ(evalText("typeof require + typeof requireModule"), "functionfunction");
    EXPECT_EQ(evalText("typeof jsb === 'object' && jsb === window.jsb"), "true");
    EXPECT_EQ(evalText("__gl instanceof WebGLRenderingContext"), "true");
    EXPECT_EQ(evalText("['garbageCollect', 'dumpNativePtrToSeObjectMap', 'setDebugViewText', 'openDebugView', "
                       "'disableBatchGLCommandsToNative', 'openURL', 'setPreferredFramesPerSecond', "
                       "'showInputBox', 'hideInputBox'].every(function(n) { return typeof jsb[n] === 'function'; })"),
              "true");
    // The OS name comes from the binding itself; the version and the platform kind echo the stubs
    // from SetUp.
    EXPECT_EQ(evalText("__getOS() + ' ' + __getOSVersion() + ' ' + __getPlatform()"), "iOS 17.2 5");
    EXPECT_EQ(evalText("__getCurrentLanguageCode()"), "nl-NL");
    EXPECT_EQ(evalText("typeof performance.now()"), "number");
    ASSERT_NE(jsbObject, nullptr);
    ASSERT_NE(jsb_gl_context_object(), nullptr);
    EXPECT_NE(imageThreadPool, nullptr);
    // Collect first, so the rooting checks show that the jsb object and the GL context survive a
    // full collection.
    engine->collectGarbage();
    EXPECT_TRUE(jsbObject->isRooted());
    EXPECT_TRUE(jsb_gl_context_object()->isRooted());
    EXPECT_EQ(evalText("jsb.garbageCollect()"), "undefined");
}

TEST_F(GlobalTest, ExistingJsbObjectIsKept)
{
    // The registrar is added before launch adds the global registration, so jsb already exists
    // when that registration runs. The check expects the registration to extend the existing
    // object rather than replace it.
    engine->cleanup();
    extraRegistrars.clear();
    engine->addBindingRegistrar(
        [](se::Object*) { return se::ScriptEngine::shared()->evalString("var jsb = {early: 1};"); });
    launch();
    EXPECT_EQ(evalText("jsb.early + typeof jsb.openURL"), "1function");
}

TEST_F(GlobalTest, FunctionsThatDoNothing)
{
    // Each call must return undefined and log nothing, even when it gets extra or unusual
    // arguments.
    auto [answer, err] = run("[__getVersion(), __getVersion(1, 2), __cleanScript('x'), jsb.openDebugView(), "
                             "jsb.disableBatchGLCommandsToNative(1), jsb.setDebugViewText(1, 'text')]"
                             ".every(function(v) { return v === undefined; })");
    EXPECT_EQ(answer, "true");
    EXPECT_EQ(err, "");
}

TEST_F(GlobalTest, ArgumentChecks)
{
    // One failing script, plus log fragments that must each appear somewhere in its standard
    // error.
    struct Case {
        const char* script;
        std::vector<std::string> lines;
    };
    // The fragments fix which check fired. For example, setDebugViewText('a', 'b') passes the
    // count check but fails to convert its first argument, and showInputBox('text') has the right
    // count but a non-object argument.
    const Case cases[] = {
        {"jsb.setDebugViewText(1)",
         {"): wrong number of arguments: 1, was expecting 2\n", "Failed to invoke js_setDebugViewText, location: " + kFile}},
        {"jsb.setDebugViewText('a', 'b')",
         {"Function: js_setDebugViewText\nConvert arg0 index failed![ERROR] Failed to invoke js_setDebugViewText"}},
        {"__isObjectValid()",
         {"): Invalid number of arguments: 0. Expecting: 1\n", "Failed to invoke JSB_isObjectValid, location: "}},
        {"__isObjectValid(1, 2)", {"Invalid number of arguments: 2. Expecting: 1\n"}},
        {"jsb.openURL()", {"wrong number of arguments: 0, was expecting 1\n", "Failed to invoke JSB_openURL"}},
        {"jsb.setPreferredFramesPerSecond()",
         {"wrong number of arguments: 0, was expecting 1\n", "Failed to invoke JSB_setPreferredFramesPerSecond"}},
        {"jsb.setPreferredFramesPerSecond('x')",
         {"Function: JSB_setPreferredFramesPerSecond\nfps is invalid![ERROR] Failed to invoke"}},
        {"jsb.showInputBox()", {"wrong number of arguments: 0, was expecting 1\n", "Failed to invoke JSB_showInputBox"}},
        {"jsb.showInputBox('text')", {"Failed to invoke JSB_showInputBox"}},
    };
    for (const Case& c : cases) {
        // Wrapping the call in String gives a text answer, so a returned undefined shows as
        // "undefined".
        auto [answer, err] = run(std::string("String(") + c.script + ")");
        EXPECT_EQ(answer, "undefined") << c.script;
        // The location can appear in either of the two prefix forms, but it must name kFile.
        EXPECT_TRUE(contains(err, "[ERROR] (" + kFile + ", ") || contains(err, "jsb: ERROR: File " + kFile))
            << c.script << "\n" << err;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(err, line)) << c.script << " lacks " << line << "\n" << err;
    }
    // No rejected showInputBox call may reach the open callback.
    EXPECT_EQ(recorder.opened, 0);
}

TEST_F(GlobalTest, ApplicationCalls)
{
    // Only the first argument reaches openExternalUrl; the extra one is ignored and the call
    // returns undefined.
    EXPECT_EQ(evalText("String(jsb.openURL('https://example.com/a?b=1', 'extra'))"), "undefined");
    EXPECT_EQ(recorder.url, "https://example.com/a?b=1");
    evalText("jsb.setPreferredFramesPerSecond(30)");
    EXPECT_EQ(recorder.fps, 30);
    // A boolean converts to a number, so true gives 1 fps. A string such as 'x' is rejected in
    // ArgumentChecks instead.
    evalText("jsb.setPreferredFramesPerSecond(true)");
    EXPECT_EQ(recorder.fps, 1);
    // __restartVM only calls the relaunch stub here; RestartGivesAFreshEnvironment does the
    // cleanup and relaunch itself.
    evalText("__restartVM()");
    EXPECT_EQ(recorder.relaunches, 1);

    // Pairs of a stubbed language kind and the code the binding should map it to. Kinds 19 and -1
    // both give "en", as kind 0 does.
    const std::pair<int, const char*> languages[] = {{0, "en"}, {1, "zh"}, {6, "du"},  {13, "no"},
                                                     {18, "bg"}, {19, "en"}, {-1, "en"}};
    for (const auto& language : languages) {
        recorder.languageKind = language.first;
        EXPECT_EQ(evalText("__getCurrentLanguage()"), language.second) << language.first;
    }
}

TEST_F(GlobalTest, DefaultsWithoutApplication)
{
    // With every application call left empty, the bindings fall back to platform kind 4, an empty
    // OS version and "en". Restart and openURL then simply return undefined.
    jsb_set_application_calls(JsbApplicationCalls());
    EXPECT_EQ(evalText("__getPlatform() + ':' + __getOSVersion() + ':' + __getCurrentLanguage()"), "4::en");
    EXPECT_EQ(evalText("String(__restartVM()) + String(jsb.openURL('x'))"), "undefinedundefined");
}

TEST_F(GlobalTest, ShowInputBoxOptions)
{
    // defaultValue, maxLength and multiple are required. Leaving out the optional fields gives
    // zero origin and size, confirmHold false and an empty confirmType.
    auto [answer, err] = run("String(jsb.showInputBox({defaultValue: '', maxLength: 10, multiple: false}))");
    EXPECT_EQ(answer, "undefined");
    EXPECT_EQ(err, "");
    ASSERT_EQ(recorder.opened, 1);
    EXPECT_EQ(recorder.options.maxLength, 10);
    EXPECT_EQ(recorder.options.originX + recorder.options.originY + recorder.options.width + recorder.options.height, 0);
    EXPECT_FALSE(recorder.options.confirmHold);
    EXPECT_TRUE(recorder.options.confirmType.empty());

    // maxLength 1e12 is clamped to 2147483647 and originX 1.9 becomes 1, so numeric fields are
    // converted to int rather than rejected.
    evalText("jsb.showInputBox({defaultValue: 'hi', maxLength: 1e12, multiple: true, confirmHold: true, "
             "confirmType: 'done', inputType: 'password', originX: 1.9, originY: -2, width: 300, height: 40})");
    ASSERT_EQ(recorder.opened, 2);
    const TextInputOptions& o = recorder.options;
    EXPECT_EQ(o.defaultValue, "hi");
    EXPECT_EQ(o.maxLength, 2147483647);
    EXPECT_TRUE(o.multiple && o.confirmHold);
    EXPECT_EQ(o.confirmType + "/" + o.inputType, "done/password");
    EXPECT_EQ(o.originX, 1);
    EXPECT_EQ(o.originY, -2);
    EXPECT_EQ(o.width, 300);
    EXPECT_EQ(o.height, 40);

    // Each case breaks exactly one field. A required field may be missing or of the wrong type, or
    // an optional one may be wrongly typed. A null confirmType is not treated as absent, and a
    // getter that throws is reported as an invalid field.
    const std::pair<const char*, const char*> failures[] = {
        {"{maxLength: 10, multiple: false}", "defaultValue is invalid!"},
        {"{defaultValue: 5, maxLength: 10, multiple: false}", "defaultValue is invalid!"},
        {"{defaultValue: '', maxLength: '10', multiple: false}", "maxLength is invalid!"},
        {"{defaultValue: '', maxLength: 10}", "multiple is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: 0}", "multiple is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: false, confirmHold: 1}", "confirmHold is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: false, confirmType: null}", "confirmType is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: false, inputType: 3}", "inputType is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: false, get inputType() { throw 1; }}", "inputType is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: false, originX: '1'}", "originX is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: false, originY: true}", "originY is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: false, width: {}}", "width is invalid!"},
        {"{defaultValue: '', maxLength: 10, multiple: false, height: 'x'}", "height is invalid!"},
    };
    for (const auto& f : failures) {
        auto [answer, err] = run(std::string("String(jsb.showInputBox(") + f.first + "))");
        EXPECT_EQ(answer, "undefined");
        EXPECT_TRUE(contains(err, "Function: JSB_showInputBox\n" + std::string(f.second) +
                                      "[ERROR] Failed to invoke JSB_showInputBox"))
            << f.first << "\n" << err;
    }
    EXPECT_EQ(recorder.opened, 2) << "no failed call opens the box";

    // hideInputBox ignores its arguments and calls the close callback once.
    evalText("jsb.hideInputBox(1, 2)");
    EXPECT_EQ(recorder.closed, 1);
}

TEST_F(GlobalTest, PerformanceNowCountsWholeMicroseconds)
{
    se::Value first, second;
    ASSERT_TRUE(eval("performance.now()", &first));
    ASSERT_TRUE(eval("performance.now()", &second));
    // Two readings taken in order must never go backwards.
    EXPECT_LE(first.asNumber(), second.asNumber());
    for (double t : {first.asNumber(), second.asNumber()}) {
        // Milliseconds times 1000 must be a whole number of microseconds; for example, 12.345 ms
        // gives 12345. The 1e-6 tolerance absorbs rounding error from the multiplication.
        double micro = t * 1000;
        EXPECT_NEAR(micro, std::round(micro), 1e-6) << t;
    }
}

// Empty types used only so their typeid names key the class registry and their instances'
// addresses can be wrapped.
struct Alpha {};
struct BetaType {};
struct Zeta {};

// Publishes three classes whose registration order and letter case differ from the sorted order.
// Each is recorded under its type's typeid name so that wrapping an object of that type can find
// its class.
bool registerDumpClasses(se::Object* global)
{
    const std::pair<const char*, const std::type_info*> classes[] = {
        {"Zeta", &typeid(Zeta)}, {"alpha", &typeid(Alpha)}, {"Beta", &typeid(BetaType)}};
    for (const auto& c : classes) {
        se::Class* cls = se::Class::make(c.first, global, nullptr, nullptr);
        cls->publish();
        jsb_class_registry_insert(c.second->name(), cls);
    }
    return true;
}

TEST_F(GlobalTest, DumpSortsByClassNameIgnoringCase)
{
    // Relaunch with the extra registrar so the class registry, set up by the pre-init hook, holds
    // the three classes.
    engine->cleanup();
    extraRegistrars = {registerDumpClasses};
    launch();
    Zeta zeta;
    Alpha alpha;
    BetaType beta;
    se::Value a, b, c;
    ASSERT_TRUE(jsb_wrap_native(&zeta, &a));
    ASSERT_TRUE(jsb_wrap_native(&alpha, &b));
    ASSERT_TRUE(jsb_wrap_native(&beta, &c));
    testing::internal::CaptureStdout();
    evalText("jsb.dumpNativePtrToSeObjectMap()");
    std::string out = testing::internal::GetCapturedStdout();
    // Exactly the three wrapped objects are counted, and none of them in the non-ref map.
    EXPECT_TRUE(contains(out, ">>> total: 3, Dump (native -> jsobj) map begin\n")) << out;
    EXPECT_TRUE(contains(out, ">>> total: 3, nonRefMap: 0, Dump (native -> jsobj) map end\n")) << out;
    // The names print as registered, and the order alpha, Beta, Zeta shows that the sort ignores
    // case. A case-sensitive sort would put the lowercase "alpha" after "Zeta".
    size_t pa = out.find("alpha: "), pb = out.find("Beta: "), pz = out.find("Zeta: ");
    ASSERT_NE(pa, std::string::npos);
    EXPECT_LT(pa, pb);
    EXPECT_LT(pb, pz);
    EXPECT_NE(pz, std::string::npos);
}

TEST_F(GlobalTest, IsObjectValid)
{
    engine->cleanup();
    extraRegistrars = {registerDumpClasses};
    launch();
    Alpha alpha;
    se::Value wrapped;
    ASSERT_TRUE(jsb_wrap_native(&alpha, &wrapped));
    global()->writeProperty("wrapped", wrapped);
    // Only an object bound to a native pointer counts; a number, a string, null and a plain object
    // all give false.
    EXPECT_EQ(evalText("[__isObjectValid(3), __isObjectValid('x'), __isObjectValid(null), __isObjectValid({}), "
                       "__isObjectValid(wrapped)].join()"),
              "false,false,false,false,true");
    // Unbinding the native pointer makes the same script object invalid.
    wrapped.asObject()->unbindNative(false);
    EXPECT_EQ(evalText("__isObjectValid(wrapped)"), "false");
}

TEST_F(GlobalTest, CopyClassExtend)
{
    // Fails while the namespace object does not exist at all.
    EXPECT_FALSE(jsb_copy_class_extend("spine", "SpineAnimation"));
    eval("var spine = {SpineAnimation: function() {}};");
    EXPECT_FALSE(jsb_copy_class_extend("spine", "SpineAnimation")) << "engine.Class not defined yet";
    eval("var engine = {Class: {extend: 5}};");
    EXPECT_FALSE(jsb_copy_class_extend("spine", "SpineAnimation")) << "extend not callable";
    // A failed copy leaves the target class without an extend property.
    EXPECT_EQ(evalText("typeof spine.SpineAnimation.extend"), "undefined");
    eval("engine.Class.extend = function() { return 'extended'; };");
    // An unknown class name fails even once engine.Class.extend is callable.
    EXPECT_FALSE(jsb_copy_class_extend("spine", "Missing"));
    EXPECT_TRUE(jsb_copy_class_extend("spine", "SpineAnimation"));
    // The class gets the very same function object, not a wrapper around it.
    EXPECT_EQ(evalText("spine.SpineAnimation.extend === engine.Class.extend"), "true");
}

TEST_F(GlobalTest, RestartGivesAFreshEnvironment)
{
    // The module counts its own evaluations in a global, which shows whether it ran again after
    // the restart.
    write("counter.js", "globalThis.loads = (globalThis.loads || 0) + 1; exports.n = loads;");
    evalText("jsb.marker = 1; __gl.marker = 2; requireModule('counter');");
    ASSERT_EQ(moduleCache.size(), 1u);
    evalText("__restartVM()");
    ASSERT_EQ(recorder.relaunches, 1);

    // What the application's relaunch does at its next turn: clean up, launch.
    engine->cleanup();
    // Cleanup drops the jsb object, the GL context, the image thread pool and the module cache, so
    // the next launch has to build each of them anew.
    EXPECT_EQ(jsbObject, nullptr);
    EXPECT_EQ(jsb_gl_context_object(), nullptr);
    EXPECT_EQ(imageThreadPool, nullptr);
    EXPECT_TRUE(moduleCache.empty());
    launch();
    // The markers are gone, so jsb and __gl are new objects rather than survivors of the old
    // context.
    EXPECT_EQ(evalText("typeof jsb.marker + ':' + typeof __gl.marker"), "undefined:undefined");
    EXPECT_EQ(evalText("__gl instanceof WebGLRenderingContext"), "true");
    // With the cache emptied, counter.js is evaluated again. loads restarts at 1 because the old
    // global object and its count are gone.
    EXPECT_EQ(evalText("requireModule('counter').n + ':' + loads"), "1:1") << "evaluated again";
    EXPECT_NE(imageThreadPool, nullptr);
}

TEST_F(GlobalTest, ImagePoolRunsTasksUntilCleanup)
{
    ASSERT_NE(imageThreadPool, nullptr);
    std::atomic<int> ran{0};
    // Six tasks are queued. Cleanup joins the workers, so exactly six must have run by the time it
    // returns.
    for (int i = 0; i < 6; ++i)
        imageThreadPool->pushTask([&ran](int) { ++ran; });
    engine->cleanup(); // joins the workers
    EXPECT_EQ(ran.load(), 6);
    // Relaunch so that TearDown's cleanup finds a launched engine, as in the other tests.
    launch();
}

using GlobalDeathTest = GlobalTest;

TEST_F(GlobalDeathTest, CloseExitsWithStatusZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process ends with the script context alive, as the application's
    // quit does; the leak checker of sanitizer builds must not count that.
    // The child is a fresh execution, so it reads this setting.
    const char* saved = getenv("LSAN_OPTIONS");
    // setenv changes the environment for the rest of the process, so the old value is saved and
    // restored at the end.
    std::string savedOptions = saved ? saved : "";
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    // A cached module is still held when the process ends.
    write("kept.js", "exports.kept = {};");
    // The child ends without TearDown: it removes its own scratch folder.
    static std::string childScratch;
    // std::atexit takes a plain function. The clean-up is a captureless lambda, so the path must
    // be in static storage for it to reach.
    childScratch = scratch;
    const auto removeScratch = [] { std::filesystem::remove_all(childScratch); };
    // The comma expression registers the clean-up, then evaluates. With no quit callback, close()
    // must end the process with status 0; if it returned, the death test would fail. No output is
    // required.
    EXPECT_EXIT((std::atexit(removeScratch), eval("requireModule('kept'); close(); globalThis.after = 1;")),
                testing::ExitedWithCode(0), "");
    JsbApplicationCalls calls;
    // A quit callback that prints and exits lets the second check prove that close() went through
    // it, since the expected stderr must contain "quit called".
    calls.quit = [] {
        fprintf(stderr, "quit called\n");
        exit(0);
    };
    jsb_set_application_calls(calls);
    EXPECT_EXIT((std::atexit(removeScratch), eval("close()")), testing::ExitedWithCode(0), "quit called");
    // Put LSAN_OPTIONS back exactly as it was, including unset, so later tests see the original
    // environment.
    if (saved)
        setenv("LSAN_OPTIONS", savedOptions.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
}

} // namespace

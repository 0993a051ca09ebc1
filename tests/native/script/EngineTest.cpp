// se::ScriptEngine: hooks and registrars, evaluation, exception reports,
// console output, restart and the VM-id guard.
#include <regex>

#include "ScriptTestSupport.h"

namespace {

using EngineTest = ScriptTest;

// Runs the whole source (length -1) as a script named console.js and returns everything written to
// stdout during that run. The script's result value is discarded.
std::string consoleOutput(ScriptTest* t, se::ScriptEngine* engine, const std::string& source)
{
    testing::internal::CaptureStdout();
    engine->evalString(source.c_str(), -1, nullptr, "console.js");
    return testing::internal::GetCapturedStdout();
}

// Each case runs on its own, and its captured stdout is searched for the expected text. The table
// expects the following. Extra arguments are appended after a space, so 'a %s b', 1, 2 prints 'a 1
// b 2'. '%%' stays doubled. A '%d' brought in by '%s' is then filled by 7. 0.1 prints with 17
// significant digits. A true or truthy assert prints nothing.
TEST_F(EngineTest, ConsoleFormatting)
{
    struct Case {
        const char* source;
        const char* printed;
    };
    // An empty expectation means no 'JS: ' line may appear at all. The plain log() call is
    // expected to print only its first argument.
    const Case cases[] = {
        {"console.log('a %s b', 1, 2)", "JS: a 1 b 2\n"},
        {"console.log()", ""},
        {"console.log('x')", "JS: x\n"},
        {"console.log('%d%%', 5)", "JS: 5%%\n"},
        {"console.log('%s', '%d', 7)", "JS: 7\n"},
        {"console.log(0.1, true, null, undefined)", "JS: 0.10000000000000001 true null undefined\n"},
        {"console.debug('d')", "JS: [DEBUG]: d\n"},
        {"console.info('i')", "JS: [INFO]: i\n"},
        {"console.warn('w')", "JS: [WARN]: w\n"},
        {"console.error('e')", "JS: [ERROR]: e\n"},
        {"console.assert(true, 'm')", ""},
        {"console.assert(1, 'm')", ""},
        {"console.assert(false, 'm')", "JS: [ASSERT]: m\n"},
        {"console.log({})", "JS: [object Object]\n"},
        {"console.log([1,2])", "JS: 1,2\n"},
        {"log('plain', 2)", "JS: plain\n"},
    };
    for (const Case& c : cases) {
        std::string out = consoleOutput(this, engine, c.source);
        // The built-in console of JavaScriptCore may also write; only our line counts.
        if (c.printed[0] == '\0')
            EXPECT_EQ(out.find("JS: "), std::string::npos) << c.source << " printed " << out;
        else
            EXPECT_NE(out.find(c.printed), std::string::npos) << c.source << " printed " << out;
    }
}

TEST_F(EngineTest, GlobalsAfterSetUp)
{
    // window must be the global object itself.
    EXPECT_EQ(evalText("window === this"), "true");
    EXPECT_EQ(evalText("scriptEngineType"), "JavaScriptCore");
    EXPECT_EQ(evalText("log = 1; typeof log"), "function"); // read-only
    EXPECT_EQ(evalText("typeof forceGC"), "function");
    // Constructing __PrivateData from script must fail. stderr is captured only to keep that error
    // report out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(eval("new __PrivateData()"));
    testing::internal::GetCapturedStderr();
}

TEST_F(EngineTest, ThrownErrorIsReportedWithLocationStackAndHandlers)
{
    std::vector<std::string> heard;
    // The listener stores location and message joined by '|'. The stack argument is ignored.
    engine->setExceptionListener([&](const char* location, const char* message, const char* stack) {
        heard.push_back(std::string(location) + "|" + message);
    });
    eval("var handled = []; function __errorHandler(f, l, m, s) { handled.push(f + ':' + l + ':' + m); }");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(eval("\n\nfunction f() { throw new Error('bad thing'); }\nf();", nullptr, "game/main.js"));
    std::string err = testing::internal::GetCapturedStderr();
    std::regex line(R"(ERROR: Error: bad thing, location: game/main\.js:3:\d+\nSTACK:\n.*f@game/main\.js:3)");
    EXPECT_TRUE(std::regex_search(err, line)) << err;
    EXPECT_NE(err.find("ScriptEngine::evalString script game/main.js, failed!\n"), std::string::npos);
    ASSERT_EQ(heard.size(), 1u);
    // rfind starting at 0 can only match at position 0, which makes this a prefix test.
    EXPECT_EQ(heard[0].rfind("game/main.js:3:", 0), 0u) << heard[0];
    EXPECT_NE(heard[0].find("|Error: bad thing"), std::string::npos);
    EXPECT_EQ(evalText("handled.join()"), "game/main.js:3:Error: bad thing");
    // The listener holds the local heard by reference, so it is removed before heard goes out of
    // scope.
    engine->setExceptionListener(nullptr);
}

TEST_F(EngineTest, ThrownPrimitiveAndHandlerThatThrows)
{
    testing::internal::CaptureStderr();
    eval("throw 'plain'");
    std::string err = testing::internal::GetCapturedStderr();
    // A thrown string carries no location, so the report ends right after 'location: '.
    EXPECT_NE(err.find("ERROR: plain, location: \n"), std::string::npos) << err;

    // This handler throws. The outer error, the handler's own error and a note are all printed.
    // calls stays at 1, so the handler is not run again for its own exception.
    eval("var calls = 0; function __errorHandler() { calls++; throw new Error('inner'); }");
    testing::internal::CaptureStderr();
    eval("throw new Error('outer')");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: Error: outer"), std::string::npos);
    EXPECT_NE(err.find("ERROR: Error: inner"), std::string::npos);
    EXPECT_NE(err.find("ERROR: __errorHandler has exception\n"), std::string::npos);
    EXPECT_EQ(evalText("calls"), "1");
}

TEST_F(EngineTest, SyntaxErrorAndQuickScriptsSourceUrl)
{
    testing::internal::CaptureStderr();
    // A parse failure is reported as a SyntaxError, followed by the failure line naming the file.
    EXPECT_FALSE(eval("var = ;", nullptr, "bad.js"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: SyntaxError"), std::string::npos) << err;
    EXPECT_NE(err.find("ScriptEngine::evalString script bad.js, failed!"), std::string::npos);

    testing::internal::CaptureStderr();
    // The error location keeps only the part after quick-scripts/, giving x/y.js. The failure line
    // still shows the full path.
    EXPECT_FALSE(eval("throw new Error('q')", nullptr, "/proj/temp/quick-scripts/x/y.js"));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("location: x/y.js:1:"), std::string::npos) << err;
    EXPECT_NE(err.find("script /proj/temp/quick-scripts/x/y.js, failed!"), std::string::npos);

    se::Value v;
    // A length of 3 evaluates only '6*7', so the trailing garbage is never parsed and the result
    // is 42. A null file name is accepted.
    EXPECT_TRUE(engine->evalString("6*7;garbage", 3, &v, nullptr));
    EXPECT_EQ(v.asNumber(), 42);
}

TEST_F(EngineTest, RunScriptReadsThroughHooks)
{
    se::ScriptEngine::ScriptFileHooks hooks;
    // Only a.js yields source. Any other path gives an empty string, which runScript rejects.
    hooks.onGetStringFromFile = [](const std::string& path) { return path == "a.js" ? "20 + 1" : ""; };
    engine->setScriptFileHooks(hooks);
    se::Value v;
    EXPECT_TRUE(engine->runScript("a.js", &v));
    EXPECT_EQ(v.asNumber(), 21);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->runScript("none.js"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ScriptEngine::runScript script none.js, buffer is empty!\n"),
              std::string::npos);
}

TEST(EngineLifecycle, HooksRunOnceInOrderAndRegistrars)
{
    // Uses the shared engine without the fixture, so this test drives launch and cleanup itself.
    auto* engine = se::ScriptEngine::shared();
    std::vector<std::string> order;
    engine->addPreInitHook([&] { order.push_back("preInit"); });
    engine->addPostInitHook([&] { order.push_back("postInit"); });
    engine->addPreCleanupHook([&] { order.push_back("preCleanup"); });
    engine->addPostCleanupHook([&] {
        order.push_back("postCleanup");
        // The wrapper and class hooks were added during this clean-up and
        // run after this one; the maps still exist until the very end.
        EXPECT_TRUE(se::NativePtrToSeObjectMap::exists());
    });
    // Receives the global object and succeeds only if it is the engine's own one.
    engine->addBindingRegistrar([&](se::Object* g) {
        order.push_back("registrar1");
        return g == se::ScriptEngine::shared()->globalObject();
    });
    engine->addBindingRegistrar([&](se::Object*) {
        order.push_back("registrar2");
        return false;
    });
    engine->addBindingRegistrar([&](se::Object*) {
        order.push_back("registrar3");
        return true;
    });
    // registrar3 never runs because registrar2 returned false first.
    EXPECT_FALSE(engine->launch()); // the second registrar fails
    EXPECT_TRUE(engine->isValid());
    uint32_t firstVm = engine->vmId();
    engine->cleanup();
    // Cleanup removes the native-pointer map and every registered class.
    EXPECT_FALSE(se::NativePtrToSeObjectMap::exists());
    EXPECT_TRUE(se::Class::allClasses().empty());
    EXPECT_FALSE(engine->launch()); // no registrar left: false after a good set-up
    EXPECT_TRUE(engine->isValid());
    // Each launch raises vmId by exactly one.
    EXPECT_EQ(engine->vmId(), firstVm + 1);
    // Relaunching builds the map anew, and it starts empty.
    EXPECT_TRUE(se::NativePtrToSeObjectMap::exists());
    EXPECT_EQ(se::NativePtrToSeObjectMap::count(), 0u);
    engine->cleanup();
    // Each hook appears once even though the engine launched and cleaned up twice. The registrars
    // run after postInit, in the order they were added.
    EXPECT_EQ(order, (std::vector<std::string>{"preInit", "postInit", "registrar1", "registrar2", "preCleanup",
                                               "postCleanup"}));
}

// A wrapper rooted in one VM and released after a restart must not touch the new VM. unroot, and
// the clean-up reached through releaseRef, each print a notice naming the old and new ids and skip
// their work.
TEST(EngineLifecycle, WrapperKeptAcrossRestartReportsStaleVm)
{
    auto* engine = se::ScriptEngine::shared();
    ASSERT_TRUE(engine->setUp());
    se::Object* kept = se::Object::makePlainObject();
    kept->takeRoot();
    uint32_t oldVm = engine->vmId();
    engine->cleanup();
    ASSERT_TRUE(engine->setUp());
    // The notices go to stdout, not stderr.
    testing::internal::CaptureStdout();
    kept->unroot();
    kept->releaseRef();
    std::string out = testing::internal::GetCapturedStdout();
    // Either formatted message needs at most about 117 bytes, even with two ten-digit ids.
    char expected[200];
    snprintf(expected, sizeof(expected),
             "Object::unroot, ScriptEngine was initialized again, ignore cleanup work, oldVMId: %u, newVMId: %u\n",
             oldVm, oldVm + 1);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    snprintf(expected, sizeof(expected),
             "Object::_cleanup, ScriptEngine was initialized again, ignore cleanup work, oldVMId: %u, newVMId: %u\n",
             oldVm, oldVm + 1);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    engine->cleanup();
}

} // namespace

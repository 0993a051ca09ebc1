// Shared fixture of the application tests (see AppTestSupport.h).
#include "AppTestSupport.h"

#include "scripting/js-bindings/event/EventDispatcher.h"

#include <cstdlib>
#include <unistd.h>

namespace apptest {

void prepareEnvironment() {
    // The last argument 0 keeps any value already in the environment.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
}

// Checks `done` before each turn, runs one queued item without blocking, and sleeps 200
// microseconds when none ran; false once the deadline has passed after the first turn.
bool pumpUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(static_cast<int64_t>(timeoutSeconds * 1e6));
    // At least one turn: what is queued now runs even when this thread was
    // held up past the deadline before its first look (a loaded machine).
    for (bool turned = false; !done(); turned = true) {
        if (turned && std::chrono::steady_clock::now() > deadline) return false;
        if (!RunLoop::main().runOnce(false)) usleep(200);
    }
    return true;
}

bool TestApplication::applicationDidFinishLaunching() {
    ++launches;
    // A test's onLaunch replaces the script launch; the count lets tests wait for the launch.
    return onLaunch ? onLaunch() : launchScripts();
}

bool TestApplication::launchScripts() {
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    // Records the window size "WxH" as it stands when bindings are registered, before the first
    // module runs.
    engine->addBindingRegistrar([this](se::Object* global) {
        se::Value w, h;
        global->readProperty("innerWidth", &w);
        global->readProperty("innerHeight", &h);
        windowSizeSeenByFirstModule.push_back(w.asDisplayString() + "x" + h.asDisplayString());
        return true;
    });
    if (!engine->launch()) return false;
    if (afterEngineLaunch) afterEngineLaunch(engine->globalObject());
    // The script's result and any failure are not checked here.
    if (!script.empty()) engine->evalString(script.c_str(), -1, nullptr, "test.js");
    return true;
}

void TestApplication::enteredBackground() { engine::EventDispatcher::forwardBackground(); }

void TestApplication::returningToForeground() { engine::EventDispatcher::forwardForeground(); }

TestApplication* AppTest::start(const std::string& script, bool pumpToStart, int width, int height) {
    app = new TestApplication(width, height);
    app->script = script;
    app->beginRunning();
    if (pumpToStart) {
        // Waits for applicationDidFinishLaunching to have run at least once.
        EXPECT_TRUE(pumpUntil([this] { return app->launches > 0; }));
    }
    return app;
}

std::string AppTest::evalText(const std::string& source) {
    se::Value v;
    EXPECT_TRUE(se::ScriptEngine::shared()->evalString(source.c_str(), -1, &v, "check.js")) << source;
    return v.asDisplayString();
}

void AppTest::TearDown() {
    // Deleting the application ends it after each test, so the next test starts a fresh one.
    delete app;
    app = nullptr;
}

}  // namespace apptest

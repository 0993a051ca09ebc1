// Shared fixture of the application tests: the headless driver's environment,
// an application double whose launch hook boots a small script (or answers
// what the test says), and a way to turn the run loop until something holds.
#pragma once

#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/linux/MainLoop.h"
#include "platform/linux/RunLoop.h"
#include "scripting/script-engine/SeApi.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace apptest {

// Sets EGL_PLATFORM and LP_NUM_THREADS before the first EGL call.
void prepareEnvironment();

// How long a test waits for an event it needs: far beyond what the slowest
// machine under the heaviest load takes, so only a missing event fails it.
// Shorter deadlines are for events that must not come.
constexpr double kEventDeadlineSeconds = 240.0;

// Turns the run loop until done() holds or the time runs out; answers done().
bool pumpUntil(const std::function<bool()>& done, double timeoutSeconds = kEventDeadlineSeconds);

class TestApplication : public engine::Application {
public:
    // A small view: the scripts' window size comes from the screen, not from it.
    TestApplication(int width = 32, int height = 32) : Application("test", width, height) {}

    // What the launch hook does; by default it starts the engine and runs
    // `script`.
    std::function<bool()> onLaunch;
    std::string script;
    // Runs after the engine launched and before the script (a test's natives).
    std::function<void(se::Object* global)> afterEngineLaunch;
    int launches = 0;
    // Text of window.innerWidth/innerHeight as the first module registrar saw it.
    std::vector<std::string> windowSizeSeenByFirstModule;

    bool applicationDidFinishLaunching() override;
    // The default launch: starts the engine and runs `script`.
    bool launchScripts();
    void enteredBackground() override;
    void returningToForeground() override;
};

class AppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepareEnvironment(); }
    void TearDown() override;

    // Makes the application (its view `width` x `height` points) and runs
    // its start sequence to completion.
    TestApplication* start(const std::string& script, bool pumpToStart = true, int width = 32, int height = 32);
    std::string evalText(const std::string& source);

    TestApplication* app = nullptr;
};

}  // namespace apptest

// Shared pieces of the shell tests: a launched script engine with the
// bridge class, and a recorder of the shell's system-log lines.
#pragma once

#include <gtest/gtest.h>

#include "platform/linux/NSLog.h"
#include "platform/linux/RunLoop.h"
#include "scripting/js-bindings/manual/jsb_objc_bridge.h"
#include "scripting/script-engine/SeApi.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shelltest {

class LogRecorder {
public:
    LogRecorder()
    {
        NSLogSetObserver([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back(line);
        });
    }
    ~LogRecorder() { NSLogSetObserver(nullptr); }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }
    bool contains(const std::string& line)
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool containsPrefix(const std::string& prefix)
    {
        for (const auto& line : lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.clear();
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

// How long a test waits for an event: far beyond any load. A service's own
// time-out that would end an exchange the test waits for is raised to it.
constexpr long kEventDeadlineSeconds = 240;

// Turns the main run loop until done() holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, double seconds = kEventDeadlineSeconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // At least one turn, as apptest::pumpUntil.
    for (bool turned = false; !done(); turned = true) {
        if (turned && std::chrono::steady_clock::now() > deadline)
            return false;
        if (!RunLoop::main().runOnce(false))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs what the main queue holds now.
inline void drainMainQueue()
{
    for (int i = 0; i < 20; ++i)
        RunLoop::main().runOnce(false);
}

} // namespace shelltest

class ScriptedShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = se::ScriptEngine::shared();
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        engine->addBindingRegistrar(register_objc_bridge_script_class);
        ASSERT_TRUE(engine->launch());
        engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    }
    void TearDown() override { engine->cleanup(); }

    std::string evalText(const std::string& source)
    {
        se::Value v;
        EXPECT_TRUE(engine->evalString(source.c_str(), static_cast<ssize_t>(source.size()), &v, "test.js"))
            << source;
        return v.asDisplayString();
    }

    se::ScriptEngine* engine = nullptr;
};

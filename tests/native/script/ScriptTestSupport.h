// Shared fixture of the script-engine tests: a fresh engine context per test
// (later contexts cost about 1.5 ms), with helpers to evaluate and capture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "scripting/script-engine/SeApi.h"

extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = se::ScriptEngine::shared();
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        ASSERT_TRUE(engine->setUp());
        engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    }
    void TearDown() override { engine->cleanup(); }

    bool eval(const std::string& source, se::Value* out = nullptr, const char* file = "test.js")
    {
        return engine->evalString(source.c_str(), static_cast<ssize_t>(source.size()), out, file);
    }
    // Evaluates and answers the result as display text.
    std::string evalText(const std::string& source)
    {
        se::Value v;
        EXPECT_TRUE(eval(source, &v)) << source;
        return v.asDisplayString();
    }
    se::Object* global() { return engine->globalObject(); }

    se::ScriptEngine* engine = nullptr;
};

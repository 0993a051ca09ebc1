// Shared fixture of the engine-binding tests: the script engine launched
// with the whole module list, the file service's writable path on a scratch
// folder (so sys.localStorage opens <scratch>/jsb.sqlite), and helpers to
// evaluate script text and capture what the bindings print.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"

class EngineBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/jsb_engine_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        writable = pattern;
        engine::FileUtils::getInstance()->setWritablePath(writable);
        launch();
    }

    void TearDown() override
    {
        engine->cleanup();
        std::filesystem::remove_all(writable);
    }

    void launch()
    {
        engine = se::ScriptEngine::shared();
        for (auto& registrar : earlyRegistrars)
            engine->addBindingRegistrar(registrar);
        jsb_register_all_modules();
        ASSERT_TRUE(engine->launch());
    }

    void restart()
    {
        engine->cleanup();
        launch();
    }

    bool eval(const std::string& source, se::Value* out = nullptr)
    {
        return engine->evalString(source.c_str(), static_cast<ssize_t>(source.size()), out, "test.js");
    }
    // The script's value as display text.
    std::string js(const std::string& source)
    {
        se::Value v;
        EXPECT_TRUE(eval(source, &v)) << source;
        return v.asDisplayString();
    }
    // The script's value and everything written to standard error meanwhile.
    std::string jsErr(const std::string& source, std::string* err)
    {
        ::testing::internal::CaptureStderr();
        std::string out = js(source);
        *err = ::testing::internal::GetCapturedStderr();
        return out;
    }

    std::vector<se::ScriptEngine::RegistrarFunc> earlyRegistrars;
    se::ScriptEngine* engine = nullptr;
    std::string writable;
};

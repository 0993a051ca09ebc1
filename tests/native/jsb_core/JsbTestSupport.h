// Shared fixture of the core-binding tests: a launched engine whose first
// registrar is jsb_register_global_variables, the script-file hooks
// installed, "__gl" made by the WebGL module, and a scratch folder that leads the file service's search
// paths (the enciphered fixtures come second).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"
#include "scripting/script-engine/SeApi.h"

namespace jsbtest {

// The key the enciphered fixtures were made with. ScriptFileTest swaps in other keys and sets this
// one back.
constexpr const char* kFixtureKey = "fixture-key-2024";

inline std::string fixturesDir() { return std::string(ENGINE_FIXTURES_DIR) + "/jsb_core"; }

inline void writeFile(const std::string& path, const std::string& contents)
{
    // Missing parent folders are created, so tests can write nested paths such as
    // "src/lib/util.js". Binary mode keeps bytes exactly as given, which matters for the short
    // .jsc files.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

} // namespace jsbtest

class JsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the new folder's path
        // afterwards.
        char pattern[] = "/tmp/jsb_core_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        files = engine::FileUtils::getInstance();
        // The scratch folder comes first, so a file a test writes shadows a fixture of the same
        // name. The purge drops lookups cached under the previous test's folder.
        files->setSearchPaths({scratch + "/", jsbtest::fixturesDir() + "/"});
        files->purgeCachedEntries();
        jsb_set_script_cipher_key(jsbtest::kFixtureKey);
        jsb_init_file_operation_delegate();
        jsb_set_gl_context_maker(jsb_make_gl_context_object);
        launch();
    }

    void TearDown() override
    {
        engine->cleanup();
        // Reset to an empty set of calls, so stubs installed by one test never reach the next.
        jsb_set_application_calls(JsbApplicationCalls());
        std::filesystem::remove_all(scratch);
    }

    // A fresh context with the global functions registered.
    void launch()
    {
        engine = se::ScriptEngine::shared();
        // Every launch adds the hooks and registrars again. The class registry is built before the
        // context starts and destroyed after cleanup, and the global registrar is added ahead of
        // any extraRegistrars.
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        engine->addBindingRegistrar(jsb_register_global_variables);
        for (auto& registrar : extraRegistrars)
            engine->addBindingRegistrar(registrar);
        ASSERT_TRUE(engine->launch());
        engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    }

    bool eval(const std::string& source, se::Value* out = nullptr, const char* file = "test.js")
    {
        return engine->evalString(source.c_str(), static_cast<ssize_t>(source.size()), out, file);
    }
    std::string evalText(const std::string& source)
    {
        se::Value v;
        // A failed evaluation is recorded as a test failure, but the display text of the value is
        // still returned.
        EXPECT_TRUE(eval(source, &v)) << source;
        return v.asDisplayString();
    }
    se::Object* global() { return engine->globalObject(); }
    void write(const std::string& relative, const std::string& contents)
    {
        jsbtest::writeFile(scratch + "/" + relative, contents);
        // Purge so the file service does not answer from a lookup cached before this file existed;
        // MissingModuleIsNotCached relies on this.
        files->purgeCachedEntries();
    }

    std::vector<se::ScriptEngine::RegistrarFunc> extraRegistrars;
    se::ScriptEngine* engine = nullptr;
    engine::FileUtils* files = nullptr;
    std::string scratch;
};

// The module list: the class registry exists while the registrars run and
// is gone after the engine's clean-up; the modules come back, in a new
// registry, after a restart; the registrars run in their fixed order.
#include <gtest/gtest.h>

#include <string>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"

namespace {

std::string evalText(const char* source)
{
    se::Value out;
    EXPECT_TRUE(se::ScriptEngine::shared()->evalString(source, -1, &out, "test.js")) << source;
    return out.asDisplayString();
}

} // namespace

TEST(ModuleRegister, RegistryLivesWithTheEngineAndModulesComeBackAfterARestart)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    for (int round = 0; round < 2; ++round) {
        bool registryDuringRegistration = false;
        bool ranBeforeTheList = false;
        // A registrar added before the list runs first (as the main loop's
        // window-size registrar does) and already sees the registry.
        engine->addBindingRegistrar([&](se::Object*) {
            registryDuringRegistration = jsb_class_registry != nullptr && jsb_class_registry->empty();
            ranBeforeTheList = true;
            return true;
        });
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine->launch());
        EXPECT_TRUE(ranBeforeTheList);
        EXPECT_TRUE(registryDuringRegistration) << "round " << round;
        ASSERT_NE(jsb_class_registry, nullptr);
        EXPECT_NE(jsb_class_registry_lookup("N6engine9FileUtilsE"), nullptr);

        // Module 1 made "jsb" and "__gl"; module 2 filled "__gl"; module 3
        // put the engine classes into the same "jsb"; module 4 added to them.
        EXPECT_EQ(evalText("typeof __gl"), "object");
        EXPECT_EQ(evalText("typeof __gl.clear"), "function");
        EXPECT_EQ(evalText("typeof jsb.FileUtils.getInstance"), "function");
        EXPECT_EQ(evalText("typeof jsb.PlistParser.getInstance"), "function");
        EXPECT_EQ(evalText("typeof sys.localStorage.getItem"), "function");
        EXPECT_EQ(evalText("typeof jsb.loadFont"), "function");
        EXPECT_EQ(evalText("typeof JavaScriptObjCBridge"), "object");
        EXPECT_EQ(evalText("jsb.FileUtils.getInstance() === jsb.FileUtils.getInstance()"), "true");

        engine->cleanup();
        EXPECT_EQ(jsb_class_registry, nullptr);
    }
}

// The FileUtils script object never owns the file service: once collected,
// the service lives on and the next getInstance makes a new, working object.
TEST(ModuleRegister, CollectingTheFileUtilsObjectLeavesTheServiceAlive)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    ASSERT_TRUE(jsb_register_all_modules());
    ASSERT_TRUE(engine->launch());
    engine::FileUtils* service = engine::FileUtils::getInstance();

    EXPECT_EQ(evalText("(function () { return jsb.FileUtils.getInstance().isAbsolutePath('/x'); })()"), "true");
    se::Object* wrapper = se::Object::findByNative(service);
    ASSERT_NE(wrapper, nullptr);
    wrapper->releaseRef();
    engine->collectGarbage();
    wrapper = se::Object::findByNative(service);
    if (wrapper)
        wrapper->releaseRef();
    EXPECT_EQ(wrapper, nullptr) << "the unreferenced script object was not finalized";

    EXPECT_EQ(engine::FileUtils::getInstance(), service);
    EXPECT_EQ(evalText("jsb.FileUtils.getInstance().isAbsolutePath('/x')"), "true");
    engine->cleanup();
}

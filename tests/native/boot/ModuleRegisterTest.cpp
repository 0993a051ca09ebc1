// The module list: the class registry exists while the registrars run and
// is gone after the engine's clean-up; the modules come back, in a new
// registry, after a restart; the registrars run in their fixed order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

// What each of the twenty modules adds to the global object, to "jsb" and
// to "__gl", in the fixed order: every name below appears with its own
// module, not before.
TEST(ModuleRegister, TwentyModulesInTheirOrderEachAddingItsNames)
{
    struct Expected {
        const char* module;
        std::vector<std::string> globals;
        std::vector<std::string> jsbNames;
        std::vector<std::string> glNames = {};
    };
    const std::vector<Expected> expected = {
        {"globals", {"jsb", "__gl", "require", "requireModule", "__restartVM", "close", "performance",
                     "WebGLRenderingContext"},
         {"loadImage", "saveImageData", "showInputBox", "hideInputBox"}},
        {"WebGL", {}, {}, {"clear", "texImage2D", "_flushCommands"}},
        {"engine", {}, {"FileUtils", "Device", "CanvasRenderingContext2D", "PlistParser"}},
        {"engine, hand-written", {"sys"}, {}},
        {"fonts", {}, {"loadFont"}},
        {"middleware", {"middleware"}, {}},
        {"Objective-C bridge", {"JavaScriptObjCBridge"}, {}},
        {"audio", {}, {"AudioEngine", "AudioProfile"}},
        {"Spine, generated", {"spine"}, {}},
        {"Spine, hand-written", {}, {}},
        {"DragonBones, generated", {"dragonBones"}, {}},
        {"DragonBones, hand-written", {}, {}},
        {"downloader", {}, {"Downloader"}},
        {"downloader, hand-written", {}, {}},
        {"XMLHttpRequest", {"XMLHttpRequest"}, {}},
        {"WebSocket", {"WebSocket"}, {}},
        {"Socket.IO", {"SocketIO"}, {}},
        {"hot update", {}, {"AssetsManager", "EventAssetsManager", "Manifest"}},
        {"video", {}, {"VideoPlayer"}},
        {"web view", {}, {"WebView"}},
    };
    size_t count = 0;
    const JsbModule* list = jsb_module_list(&count);
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < count; ++i)
        EXPECT_STREQ(list[i].name, expected[i].module) << "place " << i + 1;

    auto names = [](se::Object* object) {
        std::vector<std::string> keys;
        if (object)
            object->listKeys(&keys);
        return std::set<std::string>(keys.begin(), keys.end());
    };
    // The names of a member object; the value holds the object while they
    // are read.
    auto memberNames = [&names](se::Object* global, const char* name) {
        se::Value value;
        return names(global->readProperty(name, &value) && value.isObject() ? value.asObject() : nullptr);
    };
    std::vector<std::string> order;
    std::vector<std::set<std::string>> globalsAfter, jsbAfter, glAfter;
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    ASSERT_TRUE(jsb_register_all_modules([&](const JsbModule& module, se::Object* global) {
        order.push_back(module.name);
        globalsAfter.push_back(names(global));
        jsbAfter.push_back(memberNames(global, "jsb"));
        glAfter.push_back(memberNames(global, "__gl"));
    }));
    ASSERT_TRUE(engine->launch());
    ASSERT_EQ(order.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].module);
        EXPECT_EQ(order[i], expected[i].module);
        for (const std::string& name : expected[i].globals) {
            EXPECT_TRUE(globalsAfter[i].count(name)) << name << " missing after its module";
            if (i > 0) {
                EXPECT_FALSE(globalsAfter[i - 1].count(name)) << name << " present before its module";
            }
        }
        for (const std::string& name : expected[i].jsbNames) {
            EXPECT_TRUE(jsbAfter[i].count(name)) << "jsb." << name << " missing after its module";
            if (i > 0) {
                EXPECT_FALSE(jsbAfter[i - 1].count(name)) << "jsb." << name << " present before its module";
            }
        }
        for (const std::string& name : expected[i].glNames) {
            EXPECT_TRUE(glAfter[i].count(name)) << "__gl." << name << " missing after its module";
            if (i > 0) {
                EXPECT_FALSE(glAfter[i - 1].count(name)) << "__gl." << name << " present before its module";
            }
        }
    }
    engine->cleanup();
}

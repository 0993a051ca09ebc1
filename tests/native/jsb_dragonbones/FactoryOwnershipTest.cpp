// What scripts may free: data and atlases that a factory files or an armature
// uses stay alive whatever the script hands back, clears or limits, and go
// back to the pool once the last holder lets go; and a bounded run of random
// factory calls (factory_calls.js) under the same rule.
#include <gtest/gtest.h>

#include <string>

#include "base/Ref.h"
#include "editor-support/dragonbones/EngineFactory.h"
#include "scripting/js-bindings/auto/jsb_engine_dragonbones_auto.h"
#include "tests/native/dragonbones/KitTestSupport.h"
#include "tests/native/jsb_dragonbones/FactoryCallDriver.h"
#include "tests/native/jsb_engine/EngineBindingTestSupport.h"

namespace {

using dragonBones::BaseObject;
using dragonBones::EngineFactory;

class FactoryOwnershipTest : public EngineBindingTest {
protected:
    void SetUp() override
    {
        EngineBindingTest::SetUp();
        setString("skeText", dbtest::readFixture("hero_ske.json"));
        setString("atlasText", dbtest::readFixture("hero_tex.json"));
        ASSERT_EQ(js("var f = dragonBones.EngineFactory.getInstance(); var page = new middleware.Texture2D();"
                     "var d = f.parseDragonBonesData(skeText, 'W'); var a = f.parseTextureAtlasData(atlasText, page, 'W');"
                     "d.getArmatureNames().join()"),
                  "hero,hat");
    }

    void setString(const char* name, const std::string& text)
    {
        se::Value value;
        value.assignString(text);
        engine->globalObject()->writeProperty(name, value);
    }

    std::string err(const std::string& source)
    {
        std::string text;
        jsErr(source, &text);
        return text;
    }

    template <class T>
    T* native(const char* name)
    {
        se::Value value;
        engine->globalObject()->readProperty(name, &value);
        return value.isObject() ? static_cast<T*>(value.asObject()->nativePointer()) : nullptr;
    }
};

// Data unfiled without disposing, filed again under another name and then
// handed back by the script is still filed: it stays out of the pool, and an
// armature is built from it after the pools are cleared.
TEST_F(FactoryOwnershipTest, DataFiledAgainSurvivesReturnToPoolAndClearPool)
{
    auto* data = native<dragonBones::DragonBonesData>("d");
    const std::string e = err("f.removeDragonBonesData('W', false); f.addDragonBonesData(d, 'W2'); d.returnToPool();"
                              "dragonBones.BaseObject.clearPool(0)");
    EXPECT_EQ(js("var w = f.buildArmatureDisplay('hero', 'W2'); w.armature().getName()"), "hero");
    EXPECT_NE(e.find("returnToPool deferred"), std::string::npos) << e;
    EXPECT_FALSE(data->isInPool());
    // The deferred release happens when the last holder lets go.
    EXPECT_EQ(js("f.removeDragonBonesData('W2', false); d.getArmatureNames().join()"), "hero,hat");
    EXPECT_EQ(js("w.dispose(); f.update(0); String(d.getArmatureNames())"), "undefined");
    EXPECT_TRUE(data->isInPool());
}

// The same with an atlas: filed again under another name, handed back, the
// pools cleared; its textures are still there to build with.
TEST_F(FactoryOwnershipTest, AtlasFiledAgainSurvivesReturnToPoolAndClearPool)
{
    auto* atlas = native<dragonBones::TextureAtlasData>("a");
    err("f.removeTextureAtlasData('W', false); f.addTextureAtlasData(a, 'W2'); a.returnToPool();"
        "dragonBones.BaseObject.clearPool(0)");
    EXPECT_EQ(js("var w = f.buildArmatureDisplay('hero', 'W', '', 'W2');"
                 "w.armature().getSlot('arm').getTexture() === page"),
              "true");
    EXPECT_FALSE(atlas->isInPool());
    EXPECT_EQ(js("a.getTexture('arm_a') !== null"), "true");
}

// A texture record belongs to the atlas that files it, whatever a script set
// its parent to: handing it back is refused, and slots still show it.
TEST_F(FactoryOwnershipTest, AFiledTextureStaysWithItsAtlas)
{
    const std::string e = err("var t = a.getTexture('arm_a'); t.setParent(null); t.returnToPool();"
                              "dragonBones.BaseObject.clearPool(0)");
    EXPECT_NE(e.find("returnToPool ignored"), std::string::npos) << e;
    EXPECT_EQ(js("var w = f.buildArmatureDisplay('hero', 'W', '', 'W');"
                 "[a.getTexture('arm_a') === t, w.armature().getSlot('arm').getTexture() === page].join()"),
              "true,true");
}

// Bounded run of the random calls over a few fixed seeds (the long run is
// the dragonbones_factory_soak program).
TEST(FactoryCallsTest, RandomCallsNeverFreeWhatIsHeld)
{
    dbcalls::Driver driver(ENGINE_SOURCE_DIR);
    ASSERT_TRUE(driver.ready());
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        dbcalls::SeedResult result = driver.run(seed, 1500);
        EXPECT_EQ(result.failure, "") << "seed " << seed << ", calls " << result.counts;
    }
}

} // namespace

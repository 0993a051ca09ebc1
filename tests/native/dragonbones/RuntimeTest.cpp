// The update pipeline: building, the slot hook order, events and clock.
#include <gtest/gtest.h>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

std::vector<std::string> hooksOf(const std::string& slot) {
    std::vector<std::string> out;
    for (const std::string& line : hookLog()) {
        if (line.compare(0, slot.size() + 1, slot + ":") == 0) out.push_back(line.substr(slot.size() + 1));
    }
    return out;
}

TEST(RuntimeTest, SlotHooksRunInUpdateOrder) {
    TestFactory factory;
    ASSERT_NE(loadHero(factory), nullptr);
    hookLog().clear();
    Armature* armature = factory.buildArmature("hero");
    ASSERT_NE(armature, nullptr);
    // Build: the slot is initialised (one shared raw/mesh display), its
    // display list set, then the first update shows the frame and applies
    // visibility, blend mode, colour and transform.
    EXPECT_EQ(hooksOf("body"), (std::vector<std::string>{
        "initDisplay", "onUpdateDisplay", "addDisplay", "updateFrame", "updateVisible",
        "updateBlendMode", "updateColor", "updateTransform"}));
    // A weighted mesh gets its mesh hook instead of a transform.
    const auto cape = hooksOf("cape");
    EXPECT_NE(std::find(cape.begin(), cape.end(), "updateMesh"), cape.end());
    EXPECT_EQ(std::find(cape.begin(), cape.end(), "updateTransform"), cape.end());
    // A child armature replaces the raw display.
    const auto hat = hooksOf("hat");
    EXPECT_NE(std::find(hat.begin(), hat.end(), "replaceDisplay"), hat.end());

    Slot* arm = armature->getSlot("arm");
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->getTextureData()->name, "arm_a");
    EXPECT_EQ(armature->getSlot("hat")->getChildArmature()->getName(), "hat");
    EXPECT_EQ(armature->getSlot("hat")->getChildArmature()->getParent(), armature->getSlot("hat"));

    hookLog().clear();
    armature->advanceTime(0.0f);  // nothing changed: no hook
    EXPECT_TRUE(hooksOf("body").empty());
    hookLog().clear();
    arm->setDisplayIndex(1);
    EXPECT_EQ(hooksOf("arm"), (std::vector<std::string>{
        "updateFrame", "updateVisible", "updateBlendMode", "updateColor", "updateTransform"}));
    EXPECT_EQ(arm->getTextureData()->name, "arm_b");
    // The trimmed image's pivot (0, 0.5) sits in its original frame.
    EXPECT_FLOAT_EQ(arm->_pivotX, -2.0f);
    EXPECT_FLOAT_EQ(arm->_pivotY, 3.0f);

    armature->dispose();
    TestProxy* proxy = factory.proxyOf(armature);
    factory.instance()->advanceTime(0.0f);
    EXPECT_EQ(proxy->clears, 1);
    hookLog().clear();
}

}  // namespace
}  // namespace dbtest

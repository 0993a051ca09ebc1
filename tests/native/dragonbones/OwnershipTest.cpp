// Who keeps what alive: factories hold the data and atlases they file,
// armatures the data behind every record they read, owners the records they
// file (replaced ones included), and a slot the child armatures it lists.
// Nothing held goes back to the pool, however it is asked to, so the pools'
// trimming never frees it.
#include <gtest/gtest.h>

#include <string>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

DragonBonesData* parseNamed(TestFactory& factory, const std::string& name) {
    const std::string text = readFixture("hero_ske.json");
    return factory.parseDragonBonesData(text.data(), text.size(), name);
}

TEST(OwnershipTest, DataAndAtlasesStayWhileAnyFactoryFilesThem) {
    TestFactory first;
    TestFactory second;
    DragonBonesData* data = loadHero(first);
    TextureAtlasData* atlas = (*first.getTextureAtlasData("hero"))[0];
    second.addDragonBonesData(data, "other");
    second.addTextureAtlasData(atlas, "other");
    // Disposed by the first factory, asked back again and the pools cleared:
    // the second still files both.
    first.removeDragonBonesData("hero");
    first.removeTextureAtlasData("hero");
    data->returnToPool();
    atlas->returnToPool();
    BaseObject::clearPool();
    ASSERT_FALSE(data->isInPool());
    ASSERT_FALSE(atlas->isInPool());
    Armature* armature = second.buildArmature("hero", "other", "", "other");
    ASSERT_NE(armature, nullptr);
    EXPECT_EQ(armature->getSlot("head")->getTextureData()->parent, atlas);

    // Unfiled without disposing, they stay for the armature; once it goes,
    // the release asked for earlier happens.
    second.removeDragonBonesData("other", false);
    second.removeTextureAtlasData("other", false);
    EXPECT_FALSE(data->isInPool());
    armature->dispose();
    second.instance()->advanceTime(0.0f);
    EXPECT_TRUE(data->isInPool());
    EXPECT_TRUE(atlas->isInPool());

    // Filing data again withdraws a release asked for while it was in use.
    DragonBonesData* again = parseNamed(first, "again");
    Armature* user = first.buildArmature("hero", "again");
    first.removeDragonBonesData("again");
    first.addDragonBonesData(again, "kept");
    user->dispose();
    first.instance()->advanceTime(0.0f);
    EXPECT_FALSE(again->isInPool());
    EXPECT_EQ(first.getDragonBonesData("kept"), again);
}

TEST(OwnershipTest, ReplacedRecordsStayUntilTheirOwnerGoes) {
    TestFactory factory;
    DragonBonesData* data = loadHero(factory);
    DragonBonesData* other = parseNamed(factory, "other");
    Armature* armature = factory.buildArmature("hero");
    TextureData* shown = armature->getSlot("head")->getTextureData();
    TextureAtlasData* atlas = shown->parent;
    ArmatureData* built = data->getArmature("hero");

    // A texture and armature data of the same names take their places.
    TextureData* texture = atlas->createTexture();
    texture->name = shown->name;
    atlas->addTexture(texture);
    ArmatureData* replacement = BaseObject::borrowObject<ArmatureData>();
    replacement->name = "hero";
    data->addArmature(replacement);
    EXPECT_EQ(atlas->getTexture(shown->name), texture);
    EXPECT_EQ(data->getArmature("hero"), replacement);
    // Records that other data or another atlas owns are not filed again.
    data->addArmature(other->getArmature("hat"));
    EXPECT_EQ(data->getArmature("hat")->parent, data);
    TestFactory elsewhere;
    loadHero(elsewhere);
    (*elsewhere.getTextureAtlasData("hero"))[0]->addTexture(shown);
    EXPECT_EQ(shown->parent, atlas);

    BaseObject::clearPool();
    EXPECT_FALSE(shown->isInPool());
    EXPECT_FALSE(built->isInPool());
    armature->getAnimation()->play("walk");
    factory.getClock()->add(armature);
    factory.instance()->advanceTime(0.1f);
    armature->dispose();
    factory.removeDragonBonesData("hero");
    factory.removeTextureAtlasData("hero");
    factory.instance()->advanceTime(0.0f);
    EXPECT_TRUE(shown->isInPool());
    EXPECT_TRUE(built->isInPool());
}

// The parent fields are the scripts' to set; what an armature holds and
// where its timelines read follow the records' owners.
TEST(OwnershipTest, ArmaturesHoldTheOwnersOfWhatTheyReadNotTheParentFields) {
    TestFactory factory;
    loadHero(factory);
    DragonBonesData* real = parseNamed(factory, "real");
    DragonBonesData* decoy = parseNamed(factory, "decoy");
    ArmatureData* heroData = real->getArmature("hero");
    heroData->parent = decoy;
    heroData->getAnimation("walk")->parent = decoy->getArmature("hat");
    Armature* armature = factory.buildArmature("hero", "real");
    ASSERT_NE(armature, nullptr);
    factory.getClock()->add(armature);

    // Skins and displays swapped in from other data hold that data too (the
    // hat slot is left out: it would build a child armature of its own).
    DragonBonesData* swapped = parseNamed(factory, "swapped");
    const std::vector<std::string> hat = {"hat"};
    EXPECT_TRUE(factory.changeSkin(armature, swapped->getArmature("hero")->defaultSkin, &hat));
    EXPECT_TRUE(factory.replaceSlotDisplay("swapped", "hero", "arm", "arm_b", armature->getSlot("arm")));

    for (const char* name : {"real", "decoy", "swapped"}) factory.removeDragonBonesData(name);
    EXPECT_TRUE(decoy->isInPool());
    BaseObject::clearPool();
    EXPECT_FALSE(real->isInPool());
    EXPECT_FALSE(swapped->isInPool());
    ASSERT_NE(armature->getAnimation()->play("walk"), nullptr);
    for (int i = 0; i < 5; ++i) factory.instance()->advanceTime(0.1f);
    EXPECT_NE(armature->getBone("body")->global.x, 0.0f);
    armature->dispose();
    factory.instance()->advanceTime(0.0f);
    EXPECT_TRUE(real->isInPool());
    EXPECT_TRUE(swapped->isInPool());
}

// A default skin a script pointed at other data's skin: a slot keeps that
// skin's display list even where the list shows nothing.
TEST(OwnershipTest, ASkinOfOtherDataKeepsItsDataWhileSlotsListIt) {
    TestFactory factory;
    loadHero(factory);
    const std::string bare = R"({"name": "bare", "version": "5.5", "armature": [{"name": "bare",
        "bone": [{"name": "root"}], "slot": [{"name": "body", "parent": "root"}],
        "skin": [{"slot": [{"name": "body", "display": [null]}]}]}]})";
    DragonBonesData* bareData = factory.parseDragonBonesData(bare.data(), bare.size(), "bare");
    ASSERT_NE(bareData, nullptr);
    ArmatureData* hero = factory.getArmatureData("hero");
    SkinData* own = hero->defaultSkin;
    hero->defaultSkin = bareData->getArmature("bare")->defaultSkin;
    Armature* armature = factory.buildArmature("hero");
    hero->defaultSkin = own;
    factory.removeDragonBonesData("bare");
    BaseObject::clearPool();
    ASSERT_FALSE(bareData->isInPool());
    EXPECT_EQ(armature->getSlot("body")->getRawDisplayDatas()->size(), 1u);
    armature->dispose();
    factory.instance()->advanceTime(0.0f);
    EXPECT_TRUE(bareData->isInPool());
}

TEST(OwnershipTest, AChildArmatureLeavesTheSlotThatListsItWhenItGoes) {
    TestFactory factory;
    loadHero(factory);
    Armature* armature = factory.buildArmature("hero");
    Slot* hatSlot = armature->getSlot("hat");
    Armature* hat = hatSlot->getChildArmature();
    ASSERT_NE(hat, nullptr);
    // Another slot cannot list it too.
    armature->getSlot("head")->setChildArmature(hat);
    EXPECT_EQ(armature->getSlot("head")->getChildArmature(), nullptr);

    // Listed but not shown, then disposed by hand and released.
    hatSlot->setDisplayIndex(-1);
    EXPECT_EQ(hatSlot->getChildArmature(), nullptr);
    hat->dispose();
    factory.instance()->advanceTime(0.0f);
    EXPECT_TRUE(hat->isInPool());
    for (const auto& entry : hatSlot->getDisplayList()) EXPECT_EQ(entry.first, nullptr);
    hatSlot->setDisplayIndex(0);
    EXPECT_EQ(hatSlot->getChildArmature(), nullptr);
    armature->dispose();
    factory.instance()->advanceTime(0.0f);
}

}  // namespace
}  // namespace dbtest

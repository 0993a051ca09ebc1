// Factory operations on live armatures, shared data kept while armatures use
// it, clocks, and event delivery when armatures and events are recycled.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

TEST(FactoryTest, ReplacesDisplaysAnimationsAndSkins) {
    TestFactory factory;
    DragonBonesData* data = loadHero(factory);
    ASSERT_NE(data, nullptr);
    Armature* armature = factory.buildArmature("hero");
    Slot* head = armature->getSlot("head");
    EXPECT_TRUE(factory.replaceSlotDisplay("hero", "hero", "arm", "arm_b", head));
    EXPECT_EQ(head->getTextureData()->name, "arm_b");
    EXPECT_FALSE(factory.replaceSlotDisplay("hero", "hero", "arm", "missing", head));

    AnimationData* heroWalk = data->getArmature("hero")->getAnimation("walk");
    AnimationData* hatWalk = data->getArmature("hat")->getAnimation("walk");
    EXPECT_TRUE(factory.replaceAnimation(armature, data->getArmature("hat"), false));
    EXPECT_EQ(armature->getAnimation()->getAnimations().at("walk"), hatWalk);
    EXPECT_TRUE(armature->getAnimation()->hasAnimation("jump"));
    EXPECT_TRUE(factory.replaceAnimation(armature, data->getArmature("hero")));
    EXPECT_EQ(armature->getAnimation()->getAnimations().at("walk"), heroWalk);

    const std::vector<std::string> exclude = {"head"};
    EXPECT_TRUE(factory.changeSkin(armature, data->getArmature("hero")->defaultSkin, &exclude));
    EXPECT_EQ(head->getTextureData()->name, "arm_b");  // excluded: kept
    EXPECT_EQ(armature->getSlot("body")->getTextureData()->name, "body_tex");

    EXPECT_EQ(factory.buildArmature("nobody"), nullptr);
    EXPECT_EQ(factory.getArmatureData("hat")->name, "hat");
    armature->dispose();
}

// The hero's default action plays "walk", which its child armature (the hat,
// inheriting animation) also has: the child plays it from the build on.
TEST(FactoryTest, TheDefaultAnimationReachesInheritingChildArmatures) {
    TestFactory factory;
    ASSERT_NE(loadHero(factory), nullptr);
    Armature* armature = factory.buildArmature("hero");
    ASSERT_NE(armature, nullptr);
    EXPECT_EQ(armature->getAnimation()->getLastAnimationName(), "walk");
    Armature* hat = armature->getSlot("hat")->getChildArmature();
    ASSERT_NE(hat, nullptr);
    AnimationState* state = hat->getAnimation()->getState("walk");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->isPlaying());
    armature->dispose();
}

TEST(FactoryTest, RemovedDataStaysUntilTheLastArmatureIsReleased) {
    TestFactory factory;
    DragonBonesData* data = loadHero(factory);
    TextureAtlasData* atlas = (*factory.getTextureAtlasData("hero"))[0];
    Armature* armature = factory.buildArmature("hero");
    factory.getClock()->add(armature);
    armature->getAnimation()->play("walk");

    factory.removeDragonBonesData("hero");
    factory.removeTextureAtlasData("hero");
    EXPECT_EQ(factory.getDragonBonesData("hero"), nullptr);
    EXPECT_FALSE(data->isInPool());
    EXPECT_FALSE(atlas->isInPool());
    for (int i = 0; i < 5; ++i) factory.instance()->advanceTime(0.1f);  // still animates on live data
    EXPECT_EQ(armature->getSlot("body")->getTextureData()->parent, atlas);

    armature->dispose();
    factory.instance()->advanceTime(0.0f);
    EXPECT_TRUE(data->isInPool());
    EXPECT_TRUE(atlas->isInPool());
}

TEST(FactoryTest, ClocksNestScaleAndRefuseCycles) {
    TestFactory factory;
    loadHero(factory);
    WorldClock outer;
    WorldClock inner;
    inner.timeScale = 2.0f;
    outer.add(&inner);
    EXPECT_TRUE(outer.contains(&inner));
    inner.add(&outer);  // would run itself
    EXPECT_EQ(outer.getClock(), nullptr);
    outer.add(&outer);
    EXPECT_FALSE(outer.contains(&outer));

    Armature* armature = factory.buildArmature("hero");
    inner.add(armature);
    EXPECT_EQ(armature->getClock(), &inner);
    AnimationState* state = armature->getAnimation()->play("walk");
    outer.advanceTime(0.125f);
    EXPECT_FLOAT_EQ(state->getCurrentTime(), 0.25f);
    armature->setClock(nullptr);
    EXPECT_FALSE(inner.contains(armature));
    outer.advanceTime(0.125f);
    EXPECT_FLOAT_EQ(state->getCurrentTime(), 0.25f);
    armature->dispose();
    factory.instance()->advanceTime(0.0f);
}

TEST(FactoryTest, RecycledArmaturesAndEventsAreNeverDelivered) {
    TestFactory factory;
    loadHero(factory);
    std::vector<std::pair<BaseObject*, int>> recycled;
    BaseObject::setObjectRecycleOrDestroyCallback(
        [&recycled](BaseObject* object, int kind) { recycled.emplace_back(object, kind); });

    // Events queued for an armature that is released first are dropped.
    Armature* armature = factory.buildArmature("hero");
    factory.getClock()->add(armature);
    factory.instance()->advanceTime(0.0f);
    factory.events.clear();
    armature->getAnimation()->play("walk");
    factory.instance()->advanceTime(0.1f);  // queues fade and start events
    armature->dispose();
    factory.instance()->advanceTime(0.1f);
    factory.instance()->advanceTime(0.1f);
    EXPECT_TRUE(factory.events.empty());
    EXPECT_NE(std::find(recycled.begin(), recycled.end(), std::make_pair(static_cast<BaseObject*>(armature), 0)),
              recycled.end());

    // A listener that recycles the event it is given does not break delivery.
    Armature* second = factory.buildArmature("hero");
    factory.getClock()->add(second);
    factory.instance()->advanceTime(0.0f);
    factory.proxyOf(second)->onEvent = [](EventObject* event) { event->returnToPool(); };
    factory.events.clear();
    second->getAnimation()->play("walk");
    for (int i = 0; i < 4; ++i) factory.instance()->advanceTime(0.1f);
    EXPECT_FALSE(factory.events.empty());
    // A listener that disposes its armature mid-delivery: the armature stops
    // advancing and is released at the next advance, with its later events.
    factory.proxyOf(second)->onEvent = [second](EventObject*) { second->dispose(); };
    second->getAnimation()->fadeIn("jump", 0.0f);
    for (int i = 0; i < 3; ++i) factory.instance()->advanceTime(0.1f);
    EXPECT_TRUE(second->isInPool());
    BaseObject::setObjectRecycleOrDestroyCallback(nullptr);
}

TEST(FactoryTest, EmbeddedAtlasesAreRegisteredWithTheData) {
    TestFactory factory;
    const std::string text =
        "{\"name\": \"box\", \"armature\": [{\"name\": \"box\", \"bone\": [{\"name\": \"root\"}],"
        " \"slot\": [{\"name\": \"s\", \"parent\": \"root\"}],"
        " \"skin\": [{\"slot\": [{\"name\": \"s\", \"display\": [{\"name\": \"tile\"}]}]}]}],"
        " \"textureAtlas\": [{\"name\": \"box\", \"imagePath\": \"box.png\","
        " \"SubTexture\": [{\"name\": \"tile\", \"x\": 1, \"y\": 2, \"width\": 3, \"height\": 4}]}]}";
    ASSERT_NE(factory.parseDragonBonesData(text.data(), text.size(), "box"), nullptr);
    ASSERT_NE(factory.getTextureAtlasData("box"), nullptr);
    Armature* armature = factory.buildArmature("box");
    ASSERT_NE(armature, nullptr);
    EXPECT_EQ(armature->getSlot("s")->getTextureData()->region.height, 4.0f);
    armature->dispose();
    // Data parsed at a scale: the armature data carries it, the embedded
    // atlas keeps its own.
    ASSERT_NE(factory.parseDragonBonesData(text.data(), text.size(), "half", 0.5f), nullptr);
    ASSERT_NE(factory.getTextureAtlasData("half"), nullptr);
    EXPECT_EQ((*factory.getTextureAtlasData("half"))[0]->scale, 1.0f);
    EXPECT_EQ(factory.getDragonBonesData("half")->getArmature("box")->scale, 0.5f);
}

}  // namespace
}  // namespace dbtest

namespace dbtest {
namespace {

TEST(HostileDataTest, SelfContainingAndFanningArmaturesStayBounded) {
    // "loop" shows itself; "fan" shows "mid" twice, "mid" shows "leaf" twice
    // and so on: without bounds a build would never end or explode.
    std::string text = "{\"name\": \"h\", \"armature\": [";
    auto armature = [](const std::string& name, const std::string& child, int slots) {
        std::string a = "{\"name\": \"" + name + "\", \"bone\": [{\"name\": \"r\"}], \"slot\": [";
        std::string skin = "\"skin\": [{\"slot\": [";
        for (int i = 0; i < slots; ++i) {
            const std::string s = "s" + std::to_string(i);
            a += std::string(i ? "," : "") + "{\"name\": \"" + s + "\", \"parent\": \"r\"}";
            skin += std::string(i ? "," : "") + "{\"name\": \"" + s + "\", \"display\": [{\"type\": \"armature\", \"name\": \"" + child + "\"}]}";
        }
        return a + "], " + skin + "]}]}";
    };
    text += armature("loop", "loop", 2);
    for (int level = 0; level < 20; ++level) {
        text += "," + armature("a" + std::to_string(level), "a" + std::to_string(level + 1), 4);
    }
    text += "]}";
    TestFactory factory;
    ASSERT_NE(factory.parseDragonBonesData(text.data(), text.size()), nullptr);
    Armature* loop = factory.buildArmature("loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->getSlot("s0")->getChildArmature(), nullptr);
    const std::size_t before = BaseObject::getAllObjects().size();
    Armature* fan = factory.buildArmature("a0");
    ASSERT_NE(fan, nullptr);
    EXPECT_LT(BaseObject::getAllObjects().size() - before, 1024u * 16u);
    loop->dispose();
    fan->dispose();
    factory.instance()->advanceTime(0.0f);
}

TEST(HostileDataTest, SelfAsChildAndExtremeSpeedsAreHarmless) {
    TestFactory factory;
    loadHero(factory);
    Armature* armature = factory.buildArmature("hero");
    Slot* slot = armature->getSlot("hat");
    Armature* hat = slot->getChildArmature();
    hat->getSlot("hat")->setChildArmature(armature);  // would make a cycle
    EXPECT_EQ(hat->getSlot("hat")->getChildArmature(), nullptr);
    slot->setChildArmature(armature);
    EXPECT_EQ(slot->getChildArmature(), nullptr);

    factory.getClock()->add(armature);
    AnimationState* state = armature->getAnimation()->play("walk");
    state->timeScale = 3.0e38f;
    for (int i = 0; i < 3; ++i) factory.instance()->advanceTime(1.0f);
    state->timeScale = 1.0f;
    for (int i = 0; i < 2000; ++i) factory.instance()->advanceTime(0.7f);  // many loops
    EXPECT_GE(state->getCurrentPlayTimes(), 1000u);
    // The play head still moves by what an advance passes.
    const double duration = state->getTotalTime(), before = state->getCurrentTime();
    factory.instance()->advanceTime(0.25f);
    EXPECT_NEAR(std::fmod(state->getCurrentTime() - before + duration, duration), std::fmod(0.25, duration), 1e-4);
    armature->getAnimation()->timeScale = -std::numeric_limits<float>::infinity();
    factory.instance()->advanceTime(1.0f);
    armature->dispose();
    factory.instance()->advanceTime(0.0f);
}

// Input over 256 MB is refused before it is read (skeleton JSON, DBDT and
// atlas JSON alike), with the reason. Nesting costs no stack: event data
// nested a million levels deep parses, and an embedded atlas nested deeper
// than an atlas can be is refused.
TEST(HostileDataTest, InputSizeAndNestingAreBounded) {
    TestFactory factory;
    {
        std::string huge(DataParser::MAX_INPUT_LENGTH + 1, ' ');
        huge.front() = '{';
        huge.back() = '}';
        EXPECT_EQ(factory.parseDragonBonesData(huge.data(), huge.size(), "huge"), nullptr);
        EXPECT_EQ(BaseFactory::_jsonParser.lastError(), "data larger than 256 MB (268435457 bytes)");
        EXPECT_EQ(factory.parseTextureAtlasData(huge.data(), huge.size(), nullptr, "huge"), nullptr);
        huge.replace(0, 4, "DBDT");
        EXPECT_EQ(factory.parseDragonBonesData(huge.data(), huge.size(), "huge"), nullptr);
        EXPECT_EQ(BaseFactory::_binaryParser.lastError(), "data larger than 256 MB (268435457 bytes)");
    }
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    const std::string events = R"({"name": "d", "armature": [{"name": "a", "bone": [{"name": "root"}],
      "animation": [{"name": "go", "duration": 2, "frame": [{"duration": 1, "events": [{"name": "e", "ints": )" +
                               deep + "}]}]}]}]}";
    DragonBonesData* data = factory.parseDragonBonesData(events.data(), events.size(), "deepEvents");
    ASSERT_NE(data, nullptr) << BaseFactory::_jsonParser.lastError();
    ASSERT_EQ(data->getArmature("a")->actions.size(), 1u);
    EXPECT_EQ(data->getArmature("a")->actions[0]->name, "e");
    const std::string atlas = R"({"name": "t", "textureAtlas": [{"name": "t", "SubTexture": )" + deep + "}]}";
    EXPECT_EQ(factory.parseDragonBonesData(atlas.data(), atlas.size(), "deepAtlas"), nullptr);
    EXPECT_EQ(BaseFactory::_jsonParser.lastError(), "texture atlas nested more than 64 levels");
}

// A bone or slot belongs to the armature it was built for: another armature
// refuses it (listed by two, it would go back to the pool twice).
TEST(HostileDataTest, AnotherArmaturesBoneOrSlotIsRefused) {
    TestFactory factory;
    loadHero(factory);
    Armature* hero = factory.buildArmature("hero");
    Armature* other = factory.buildArmature("hat");
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(other, nullptr);
    Slot* cape = hero->getSlot("cape");
    Bone* head = hero->getBone("head");
    other->_addSlot(cape);
    other->_addBone(head);
    EXPECT_EQ(other->getSlot("cape"), nullptr);
    EXPECT_EQ(other->getBone("head"), nullptr);
    EXPECT_EQ(other->getSlots().size(), 1u);
    EXPECT_EQ(other->getBones().size(), 1u);
    EXPECT_EQ(cape->getArmature(), hero);
    EXPECT_EQ(hero->getSlot("cape"), cape);
    // Its own again changes nothing.
    hero->_addSlot(cape);
    hero->_addBone(head);
    EXPECT_EQ(hero->getSlots().size(), 5u);
    EXPECT_EQ(hero->getBones().size(), 6u);
    factory.getClock()->add(other);
    factory.instance()->advanceTime(0.1f);
    // Released bones and slots are deleted, not pooled: one listed by both
    // armatures would be touched after its deletion.
    const bool limited = BaseObject::isPoolLimitEnabled();
    BaseObject::setPoolLimitEnabled(true);
    BaseObject::setMaxCount(Bone::getTypeIndex(), 0);
    BaseObject::setMaxCount(RecordingSlot::getTypeIndex(), 0);
    hero->dispose();
    other->dispose();
    factory.instance()->advanceTime(0.0f);
    BaseObject::setMaxCount(Bone::getTypeIndex(), 0xffffffffu);
    BaseObject::setMaxCount(RecordingSlot::getTypeIndex(), 0xffffffffu);
    BaseObject::setPoolLimitEnabled(limited);
}

}  // namespace
}  // namespace dbtest

namespace dbtest {
namespace {

// Runs the work on a thread of its own; a run that has not ended after a
// minute is a hang, and the whole test program stops with a message (a hung
// thread cannot be abandoned).
void endsOrStops(const char* what, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end\n", what);
        std::_Exit(1);
    }
    done.get();
}

// Bones whose parents form a ring, with an IK constraint whose target sits
// on the ring: refused (JSON and DBDT), and nothing walks the ring.
TEST(HostileDataTest, BoneParentCyclesAreRefused) {
    const std::string header =
        "{\"name\": \"ring\", \"armature\": [{\"name\": \"a\", \"bone\": ["
        "{\"name\": \"root\"}, {\"name\": \"x\", \"parent\": \"z\"}, {\"name\": \"y\", \"parent\": \"x\"},"
        " {\"name\": \"z\", \"parent\": \"y\"}, {\"name\": \"end\", \"parent\": \"root\"}],"
        " \"ik\": [{\"name\": \"k\", \"bone\": \"end\", \"target\": \"y\"}]}]}";
    const std::string binary = dbdtWithoutArrays(header);
    endsOrStops("parsing a bone ring", [&] {
        TestFactory factory;
        EXPECT_EQ(factory.parseDragonBonesData(header.data(), header.size(), "ring"), nullptr);
        EXPECT_EQ(BaseFactory::_jsonParser.lastError(), "bone hierarchy has a cycle");
        EXPECT_EQ(factory.parseDragonBonesData(binary.data(), binary.size(), "ring"), nullptr);
        EXPECT_EQ(BaseFactory::_binaryParser.lastError(), "bone hierarchy has a cycle");
        EXPECT_EQ(factory.getDragonBonesData("ring"), nullptr);
    });

    // Scripts can point bone data at each other after parsing; an armature
    // built from such data answers "contains" without walking for ever.
    endsOrStops("asking a bone ring", [] {
        TestFactory factory;
        DragonBonesData* data = loadHero(factory);
        ASSERT_NE(data, nullptr);
        ArmatureData* hero = data->getArmature("hero");
        hero->getBone("root")->parent = hero->getBone("head");
        Armature* armature = factory.buildArmature("hero");
        ASSERT_NE(armature, nullptr);
        EXPECT_TRUE(armature->getBone("body")->contains(armature->getBone("head")));
        EXPECT_FALSE(armature->getBone("target")->contains(armature->getBone("head")));
        armature->dispose();
        factory.instance()->advanceTime(0.0f);
        hero->getBone("root")->parent = nullptr;
    });
}

}  // namespace
}  // namespace dbtest


// When the animations that keys start on child armatures begin, move, show
// their display keys and blend in, as the official runtime times them, each
// on a small skeleton written by hand for these tests (kTiming below: three
// armatures in the 4.5 form, no images, no third-party material). The
// armatures are stepped as a game steps them: one advance of no time after
// building, then steps of 1/60 s (or 0.03 s), each followed by another
// advance of no time, as a game that reads poses between frames makes.
#include <gtest/gtest.h>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

// "Pulser" plays "beat" (its first animation, looped, 30 frames, fading in
// over 0.2 s when an action starts it): the bone "dot" moves from x = -4 to
// 0 and the slot's alpha from 1 to 0 over frames 0 to 5. "Gun" shows frame
// 0, 1, 2 of its slot "flash" over the three frames of "fire" (played once);
// its first animation "idle" touches nothing. "Mech" shows a Pulser on the
// bone "pod" and a Gun on the bone "arm": "wake" (100 frames, played once)
// has a key at frame 0 on "pod" that plays "beat" there; "attack" (3 frames,
// five times) has a key at frame 2 on "arm" that plays "fire" there.
const char* const kTiming = R"({"name": "t", "version": "4.5", "frameRate": 24, "armature": [
 {"name": "Pulser", "bone": [{"name": "root"}, {"name": "dot", "parent": "root"}],
  "slot": [{"name": "dot", "parent": "dot"}],
  "skin": [{"name": "", "slot": [{"name": "dot", "display": [{"name": "dot"}]}]}],
  "animation": [
   {"name": "beat", "duration": 30, "playTimes": 0, "fadeInTime": 0.2,
    "bone": [{"name": "dot", "frame": [{"duration": 5, "tweenEasing": 0, "transform": {"x": -4}},
                                       {"duration": 25, "transform": {}}]}],
    "slot": [{"name": "dot", "frame": [{"duration": 5, "tweenEasing": 0}, {"duration": 25, "color": {"aM": 0}}]}]}]},
 {"name": "Gun", "bone": [{"name": "root"}],
  "slot": [{"name": "flash", "parent": "root"}],
  "skin": [{"name": "", "slot": [{"name": "flash", "display": [{"name": "f0"}, {"name": "f1"}, {"name": "f2"}]}]}],
  "animation": [
   {"name": "idle", "duration": 1},
   {"name": "fire", "duration": 3,
    "slot": [{"name": "flash", "frame": [{"duration": 1}, {"duration": 1, "displayIndex": 1},
                                         {"duration": 1, "displayIndex": 2}]}]}]},
 {"name": "Mech", "bone": [{"name": "root"}, {"name": "pod", "parent": "root"}, {"name": "arm", "parent": "root"}],
  "slot": [{"name": "pod", "parent": "pod"}, {"name": "arm", "parent": "arm"}],
  "skin": [{"name": "", "slot": [{"name": "pod", "display": [{"name": "Pulser", "type": "armature"}]},
                                 {"name": "arm", "display": [{"name": "Gun", "type": "armature"}]}]}],
  "animation": [
   {"name": "wake", "duration": 100,
    "bone": [{"name": "pod", "frame": [{"duration": 100, "transform": {}, "action": "beat"}]}]},
   {"name": "attack", "duration": 3, "playTimes": 5,
    "bone": [{"name": "arm", "frame": [{"duration": 2, "transform": {}},
                                       {"duration": 1, "transform": {}, "action": "fire"}]}]}]}]})";

struct Rig {
    TestFactory factory;
    Armature* mech = nullptr;

    bool build(const char* animation) {
        const std::string text = kTiming;
        if (factory.parseDragonBonesData(text.data(), text.size(), "t") == nullptr) return false;
        mech = factory.buildArmature("Mech", "t");
        if (mech == nullptr) return false;
        factory.getClock()->add(mech);
        mech->getAnimation()->play(animation);
        factory.instance()->advanceTime(0.0f);
        return true;
    }
    // One step, then an advance of no time (a game reading the pose).
    void step(float dt) {
        factory.instance()->advanceTime(dt);
        factory.instance()->advanceTime(0.0f);
    }
    Armature* child(const char* slot) const { return mech->getSlot(slot)->getChildArmature(); }
    ~Rig() {
        if (mech != nullptr) mech->dispose();
        factory.instance()->advanceTime(0.0f);
    }
};

// A state starts (its first key's actions run) in the first advance that
// moves its play head, not in the advance of no time after building. The
// child's own default animation moves in that same advance, before the
// action reaches it; the action's animation then fades in over its 0.2 s,
// its play head held until the advance after the one that completes the
// fade, while the default's play head is held as it fades out. Bones blend
// by the fade's weights; the slot colour moves towards the new animation's
// by the fade's progress to the fourth power in each advance that takes the
// fade on (advances of no time leave it).
TEST(KeyActionTimingTest, AFirstKeyActionFadesInFromTheFirstAdvanceThatMoves) {
    Rig rig;
    ASSERT_TRUE(rig.build("wake")) << BaseFactory::_jsonParser.lastError();
    const float dt = 1.0f / 60;
    Armature* pulser = rig.child("pod");
    ASSERT_NE(pulser, nullptr);
    Bone* dot = pulser->getBone("dot");
    const Slot* dotSlot = pulser->getSlot("dot");
    EXPECT_EQ(pulser->getAnimation()->getStates().size(), 1u);  // no action yet
    EXPECT_NEAR(dot->globalTransformMatrix.tx, -4.0f, 1e-5);
    EXPECT_NEAR(dotSlot->getColorTransform().alphaMultiplier, 1.0f, 1e-6);

    rig.step(dt);  // the key at frame 0 runs now
    const auto& states = pulser->getAnimation()->getStates();
    ASSERT_EQ(states.size(), 2u);
    AnimationState* faded = states[0];
    AnimationState* beat = states[1];
    EXPECT_TRUE(faded->isFadeOut());
    EXPECT_TRUE(beat->isFadeIn());
    EXPECT_EQ(beat->getCurrentTime(), 0.0f);
    EXPECT_NEAR(faded->getCurrentTime(), dt, 1e-7);
    // The default's pose at 0.4 frames, untouched by the fade yet.
    EXPECT_NEAR(dot->globalTransformMatrix.tx, -3.68f, 1e-4);
    EXPECT_NEAR(dotSlot->getColorTransform().alphaMultiplier, 0.92f, 1e-5);

    for (int i = 0; i < 4; ++i) rig.step(dt);
    // A third of the way: both play heads held; by hand, x = 2/3 (-3.68) +
    // 1/3 (-4), alpha = 0.92 moved towards 1 by (k/12)^4, k = 1 ... 4.
    EXPECT_EQ(beat->getCurrentTime(), 0.0f);
    EXPECT_NEAR(faded->getCurrentTime(), dt, 1e-7);
    EXPECT_NEAR(dot->globalTransformMatrix.tx, -3.786667f, 1e-4);
    EXPECT_NEAR(dotSlot->getColorTransform().alphaMultiplier, 0.9213608f, 2e-6);

    for (int i = 0; i < 7; ++i) rig.step(dt);
    EXPECT_TRUE(beat->isFadeIn());
    EXPECT_NEAR(dotSlot->getColorTransform().alphaMultiplier, 0.994722f, 2e-6);  // k = 1 ... 11
    rig.step(dt);
    EXPECT_TRUE(beat->isFadeComplete());  // twelve advances of 1/60 s
    EXPECT_EQ(beat->getCurrentTime(), 0.0f);
    EXPECT_NEAR(dot->globalTransformMatrix.tx, -4.0f, 1e-4);
    EXPECT_EQ(dotSlot->getColorTransform().alphaMultiplier, 1.0f);
    rig.step(dt);
    EXPECT_EQ(pulser->getAnimation()->getStates().size(), 1u);
    EXPECT_NEAR(beat->getCurrentTime(), dt, 1e-7);
}

// A key's play action starts its animation on the child at the end of the
// parent's advance; the child moves it from its next advance. An advance of
// no time in between shows nothing of it yet: the display the child showed
// stays. An animation a script plays shows its first key's display at once.
TEST(KeyActionTimingTest, AKeyStartedAnimationShowsItsDisplayKeysOnceItMoves) {
    Rig rig;
    ASSERT_TRUE(rig.build("attack")) << BaseFactory::_jsonParser.lastError();
    const float dt = 0.03f;  // 0.72 frames: the key at frame 2 is passed at 0.09 s and 0.21 s
    Armature* gun = rig.child("arm");
    ASSERT_NE(gun, nullptr);
    const Slot* flash = gun->getSlot("flash");
    for (int i = 0; i < 3; ++i) rig.step(dt);
    EXPECT_EQ(gun->getAnimation()->getLastAnimationName(), "fire");
    EXPECT_EQ(gun->getAnimation()->getLastAnimationState()->getCurrentTime(), 0.0f);
    for (int i = 0; i < 3; ++i) rig.step(dt);
    EXPECT_EQ(flash->getDisplayIndex(), 2);  // 0.09 s into "fire": frame 2.16
    rig.step(dt);  // the key again, in the second loop
    const AnimationState* again = gun->getAnimation()->getLastAnimationState();
    EXPECT_EQ(again->getCurrentTime(), 0.0f);
    EXPECT_EQ(flash->getDisplayIndex(), 2);
    rig.step(dt);
    EXPECT_NEAR(again->getCurrentTime(), dt, 1e-7);
    EXPECT_EQ(flash->getDisplayIndex(), 0);

    rig.step(dt);
    EXPECT_EQ(flash->getDisplayIndex(), 1);
    gun->getAnimation()->play("fire");
    rig.factory.instance()->advanceTime(0.0f);
    EXPECT_EQ(flash->getDisplayIndex(), 0);
}

// Play actions on the keys of a slot's key list, as the 5.0 editor writes
// them (a "gotoAndPlay" at the first key, another at the last of an
// animation played once), reach no armature: the child armature the slot
// shows plays its own default animation on, from the first advance that
// moves it.
TEST(KeyActionTimingTest, PlayActionsOnSlotKeysReachNoChildArmature) {
    const std::string text = R"({"name": "s", "version": "5.0", "frameRate": 24, "armature": [
 {"name": "Pulser", "bone": [{"name": "root"}, {"name": "dot", "parent": "root"}],
  "animation": [
   {"name": "beat", "duration": 30, "playTimes": 0,
    "bone": [{"name": "dot", "frame": [{"duration": 30, "tweenEasing": 0, "transform": {}},
                                       {"duration": 0, "transform": {"x": 30}}]}]},
   {"name": "hide", "duration": 0, "playTimes": 0,
    "bone": [{"name": "dot", "frame": [{"duration": 0, "transform": {"y": 50}}]}]}]},
 {"name": "Bar", "bone": [{"name": "root"}],
  "slot": [{"name": "pod", "parent": "root"}],
  "skin": [{"name": "", "slot": [{"name": "pod", "display": [{"name": "Pulser", "type": "armature"}]}]}],
  "animation": [{"name": "run", "duration": 12,
   "slot": [{"name": "pod", "frame": [{"duration": 12, "actions": [{"gotoAndPlay": "beat"}]},
                                      {"duration": 0, "actions": [{"gotoAndPlay": "hide"}]}]}]}]}]})";
    TestFactory factory;
    ASSERT_NE(factory.parseDragonBonesData(text.data(), text.size(), "s"), nullptr)
        << BaseFactory::_jsonParser.lastError();
    Armature* bar = factory.buildArmature("Bar", "s");
    ASSERT_NE(bar, nullptr);
    factory.getClock()->add(bar);
    bar->getAnimation()->play("run");
    factory.instance()->advanceTime(0.0f);
    Armature* pulser = bar->getSlot("pod")->getChildArmature();
    ASSERT_NE(pulser, nullptr);
    const AnimationState* beat = pulser->getAnimation()->getLastAnimationState();
    ASSERT_NE(beat, nullptr);
    const float frame = 1.0f / 24;
    for (int i = 0; i < 20; ++i) factory.instance()->advanceTime(frame);  // past the end of "run"
    EXPECT_TRUE(bar->getAnimation()->isCompleted());
    EXPECT_EQ(pulser->getAnimation()->getStates().size(), 1u);
    EXPECT_EQ(pulser->getAnimation()->getLastAnimationState(), beat);
    EXPECT_NEAR(pulser->getBone("dot")->globalTransformMatrix.tx, 20.0f, 1e-3);
    EXPECT_NEAR(pulser->getBone("dot")->globalTransformMatrix.ty, 0.0f, 1e-5);
    bar->dispose();
    factory.instance()->advanceTime(0.0f);
}

}  // namespace
}  // namespace dbtest

// The update pipeline: building, the slot hook order, events and clock.
#include <gtest/gtest.h>

#include <cmath>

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

namespace dbtest {
namespace {

// The transcript below was worked out by hand from the animation rules:
// events raised during an advance are delivered at the start of the next;
// within a state, fade events come before play events; play events are
// START, then frame events in time order with LOOP_COMPLETE at each loop
// boundary, and COMPLETE at the end; a state starts in the first advance
// that moves its play head; a state that fades in (or out) with the default
// pausing does not move its play head meanwhile, nor in the advance that
// completes its fade in.
TEST(RuntimeTest, EventTranscriptOfAFadeBetweenTwoAnimations) {
    TestFactory factory;
    ASSERT_NE(loadHero(factory), nullptr);
    Armature* armature = factory.buildArmature("hero");
    ASSERT_NE(armature, nullptr);
    factory.getClock()->add(armature);
    factory.instance()->advanceTime(0.0f);  // deliver what the build raised
    factory.events.clear();

    armature->getAnimation()->play("walk");
    for (int i = 0; i < 8; ++i) factory.instance()->advanceTime(0.125f);  // one loop
    AnimationState* jump = armature->getAnimation()->fadeIn("jump", 0.25f);
    ASSERT_NE(jump, nullptr);
    for (int i = 0; i < 6; ++i) factory.instance()->advanceTime(0.125f);
    factory.instance()->advanceTime(0.0f);

    const std::vector<std::string> expected = {
        // first advance of walk: the build's walk state fades out at once,
        // the new one fades in at once and starts; the child armature keeps
        // the walk it inherited at the build, which starts now, in the first
        // advance that moves it (the build's advance took no time).
        "hero>fadeOut@walk", "hero>fadeOutComplete@walk", "hero>fadeIn@walk",
        "hero>fadeInComplete@walk", "hero>start@walk", "hero>frameEvent:step@walk", "hat>start@walk",
        // 0.3 s: the sound event reaches the armature and the sound manager.
        "hero>soundEvent:footstep@walk", "hero>soundEvent:footstep@walk",
        // 1.0 s: the loop ends and frame 0 fires again.
        "hero>loopComplete@walk", "hero>frameEvent:step@walk", "hat>loopComplete@walk",
        // fade of 0.25 s over two advances; jump then starts.
        "hero>fadeOut@walk", "hero>fadeIn@jump",
        "hero>fadeOutComplete@walk", "hero>fadeInComplete@jump", "hero>start@jump",
        // jump's event at 0.2 s, its end at 0.5 s.
        "hero>frameEvent:jumpEvent@jump", "hero>complete@jump"};
    EXPECT_EQ(factory.events, expected);
    EXPECT_TRUE(jump->isCompleted());
    EXPECT_EQ(armature->getAnimation()->getStates().size(), 1u);  // walk left after its fade
    // jump moved cape behind the others (setup index 0 to draw position 3).
    EXPECT_EQ(armature->getSlots()[3]->getName(), "cape");
}

}  // namespace
}  // namespace dbtest

namespace dbtest {
namespace {

// A looping state keeps its whole play time in a float, as the official
// runtime does, so that a step lands on the same side of a loop's end as
// there. "Flame" (written by hand after a flame effect of a DragonBones 5.5
// demo) loops a 2-frame animation at 24 frames a second, 1/12 s, in which
// the bone "b2" shrinks from scale 1 to 0.5. Stepped by 1/60 s as a game
// steps it, the float sum of 5 steps is the loop's duration (the first pose
// again); that of 90 steps, 1.4999993 s, falls just short of the 18th
// loop's end (the last pose), that of 400 steps 32 µs past the 80th (the
// first pose, nearly). Long play still moves by every step.
TEST(RuntimeTest, ALoopingPlayHeadRoundsItsWholePlayTimeAsTheOfficialRuntime) {
    const std::string text = R"({"name": "f", "version": "5.5", "frameRate": 24, "armature": [
     {"name": "Flame", "type": "Armature", "frameRate": 24,
      "bone": [{"name": "root"}, {"name": "b2", "parent": "root", "inheritScale": false}],
      "slot": [{"name": "b2", "parent": "b2"}],
      "skin": [{"name": "", "slot": [{"name": "b2", "display": [{"name": "bbb"}]}]}],
      "animation": [{"name": "idle", "duration": 2, "playTimes": 0,
       "bone": [{"name": "b2", "scaleFrame": [{"duration": 2, "tweenEasing": 0},
                                              {"duration": 0, "x": 0.5, "y": 0.5}]}]}]}]})";
    TestFactory factory;
    ASSERT_NE(factory.parseDragonBonesData(text.data(), text.size(), "f"), nullptr)
        << BaseFactory::_jsonParser.lastError();
    Armature* flame = factory.buildArmature("Flame", "f");
    ASSERT_NE(flame, nullptr);
    factory.getClock()->add(flame);
    AnimationState* state = flame->getAnimation()->play("idle");
    ASSERT_NE(state, nullptr);
    factory.instance()->advanceTime(0.0f);
    const Bone* b2 = flame->getBone("b2");

    const struct {
        int steps;
        float scale;
        float tolerance;
    } samples[] = {{5, 1.0f, 1e-6f}, {90, 0.5000046f, 1e-6f}, {400, 0.9998076f, 1e-6f}};
    int done = 0;
    for (const auto& sample : samples) {
        for (; done < sample.steps; ++done) {
            factory.instance()->advanceTime(1.0f / 60);
            factory.instance()->advanceTime(0.0f);
        }
        EXPECT_NEAR(b2->global.scaleX, sample.scale, sample.tolerance) << "after " << sample.steps << " steps";
    }

    // About eleven days of play, then one more step: it moves the play head
    // by that step (a float holding the whole time would step by 62.5 ms
    // there, or not at all).
    for (int i = 0; i < 1000; ++i) factory.instance()->advanceTime(997.0f);
    const double duration = state->getTotalTime();
    const double before = state->getCurrentTime();
    factory.instance()->advanceTime(1.0f / 60);
    EXPECT_NEAR(std::fmod(state->getCurrentTime() - before + duration, duration), 1.0 / 60, 1e-4);
    EXPECT_GE(state->getCurrentPlayTimes(), 11000000u);

    flame->dispose();
    factory.instance()->advanceTime(0.0f);
}

}  // namespace
}  // namespace dbtest

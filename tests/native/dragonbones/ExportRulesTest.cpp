// Rules that real editor exports rely on, each on a small hand-made
// skeleton: flags the 5.x editors write as strings, the 4.5 timeline
// "scale" (a duration factor), play actions on bone keys (meant for the
// child armatures there) and on slot keys (which play nothing), and child
// armatures starting their own default animation when their slot shows them.
#include <gtest/gtest.h>

#include <cmath>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

std::string withValue(std::string text, const std::string& value) {
    for (std::size_t at = text.find("%V%"); at != std::string::npos;
         at = text.find("%V%", at + value.size())) {
        text.replace(at, 3, value);
    }
    return text;
}

// Every flag of the data, in the JSON form and in the header of the binary
// form: bone inheritance, an IK constraint's bend and an IK key's bend.
TEST(ExportRulesTest, FlagsWrittenAsStringsAreReadAsTheEditorsMeantThem) {
    const std::string bones = R"("bone": [{"name": "root"},
      {"name": "b", "parent": "root", "length": 10, "inheritTranslation": %V%, "inheritRotation": %V%,
       "inheritScale": %V%, "inheritReflection": %V%},
      {"name": "c", "parent": "b", "length": 10, "transform": {"x": 10}}, {"name": "t", "parent": "root"}],
     "ik": [{"name": "k", "bone": "c", "target": "t", "bendPositive": %V%}])";
    const std::string json =
        R"({"name": "f", "version": "5.0", "frameRate": 24, "armature": [{"name": "a", )" + bones +
        R"(, "animation": [{"name": "go", "duration": 2, "playTimes": 0,
       "ik": [{"name": "k", "frame": [{"duration": 2, "bendPositive": %V%}]}]}]}]})";
    const std::string binaryHeader =
        R"({"name": "f", "version": "5.5", "frameRate": 24, "armature": [{"name": "a", )" + bones + "}]}";
    const struct {
        const char* value;
        bool expected;
    } cases[] = {
        {R"("false")", false}, {R"("0")", false},     {R"("")", false},      {R"("NaN")", false},
        {R"("null")", false},  {R"("undefined")", false}, {R"("true")", true}, {R"("False")", true},
        {R"("no")", true},     {R"(" ")", true},       {R"("1")", true},      {"false", false},
        {"true", true},        {"0", false},           {"2", true},           {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(binary ? "binary" : "json");
            const std::string text = binary ? dbdtWithoutArrays(withValue(binaryHeader, c.value))
                                            : withValue(json, c.value);
            TestFactory factory;
            DragonBonesData* data = factory.parseDragonBonesData(text.data(), text.size(), "f");
            ASSERT_NE(data, nullptr)
                << BaseFactory::_jsonParser.lastError() << BaseFactory::_binaryParser.lastError();
            const BoneData* bone = data->getArmature("a")->getBone("b");
            EXPECT_EQ(bone->inheritTranslation, c.expected);
            EXPECT_EQ(bone->inheritRotation, c.expected);
            EXPECT_EQ(bone->inheritScale, c.expected);
            EXPECT_EQ(bone->inheritReflection, c.expected);
            auto* ik = dynamic_cast<IKConstraintData*>(data->getArmature("a")->getConstraint("k"));
            ASSERT_NE(ik, nullptr);
            EXPECT_EQ(ik->bendPositive, c.expected);
            if (binary) continue;
            // The key's bend reaches the running constraint.
            Armature* armature = factory.buildArmature("a", "f");
            ASSERT_NE(armature, nullptr);
            factory.getClock()->add(armature);
            auto* constraint = dynamic_cast<IKConstraint*>(armature->_constraints.at(0));
            ASSERT_NE(constraint, nullptr);
            constraint->_bendPositive = !c.expected;
            armature->getAnimation()->play("go");
            factory.instance()->advanceTime(0.01f);
            EXPECT_EQ(constraint->_bendPositive, c.expected);
            armature->dispose();
            factory.instance()->advanceTime(0.0f);
        }
    }
}

// Four bones with the same keys (x from 0 to 96 over a one-second loop),
// their timelines scaled by 0.5, 2 and none, and one moved by a quarter of
// the animation. A timeline runs on the state's whole play time divided by
// its scale, plus its offset, wrapped into the duration: "double" plays the
// first half of its keys in even loops and the second half in odd ones.
TEST(ExportRulesTest, ATimelineScaleIsADurationFactorOverTheWholePlayTime) {
    const std::string keys =
        R"("frame": [{"duration": 24, "tweenEasing": 0, "transform": {}}, {"duration": 0, "transform": {"x": 96}}])";
    auto timeline = [&](const char* bone, const char* extra) {
        return std::string(R"({"name": ")") + bone + "\"" + extra + ", " + keys + "}";
    };
    const std::string timelines = "[" + timeline("half", R"(, "scale": 0.5)") + ", " +
                                  timeline("double", R"(, "scale": 2)") + ", " + timeline("plain", "") + ", " +
                                  timeline("late", R"(, "offset": 0.25)") + "]";
    const std::string text = R"({"name": "s", "version": "4.5", "frameRate": 24, "armature": [{"name": "a",
      "bone": [{"name": "root"}, {"name": "half", "parent": "root"}, {"name": "double", "parent": "root"},
               {"name": "plain", "parent": "root"}, {"name": "late", "parent": "root"}],
      "animation": [{"name": "loop", "duration": 24, "playTimes": 0, "bone": )" +
                             timelines + R"(},
                    {"name": "once", "duration": 24, "playTimes": 1, "bone": )" +
                             timelines + "}]}]}";
    TestFactory factory;
    ASSERT_NE(factory.parseDragonBonesData(text.data(), text.size(), "s"), nullptr)
        << BaseFactory::_jsonParser.lastError();
    Armature* armature = factory.buildArmature("a", "s");
    ASSERT_NE(armature, nullptr);
    factory.getClock()->add(armature);
    auto x = [&](const char* bone) { return armature->getBone(bone)->globalTransformMatrix.tx; };
    auto along = [](double ownTime) { return static_cast<float>(96.0 * (ownTime - std::floor(ownTime))); };

    armature->getAnimation()->play("loop");
    factory.instance()->advanceTime(0.0f);
    double played = 0.0;
    for (const double at : {0.125, 0.5, 0.625, 1.375, 1.5, 2.625, 3.5}) {
        factory.instance()->advanceTime(static_cast<float>(at - played));
        played = at;
        SCOPED_TRACE("at " + std::to_string(at) + " s");
        EXPECT_NEAR(x("plain"), along(at), 1e-3);
        EXPECT_NEAR(x("half"), along(at / 0.5), 1e-3);
        EXPECT_NEAR(x("double"), along(at / 2.0), 1e-3);
        EXPECT_NEAR(x("late"), along(at + 0.25), 1e-3);
    }

    // Played once, a timeline that outruns the state holds its last key; one
    // that lags stops where the state ends.
    armature->getAnimation()->play("once");
    factory.instance()->advanceTime(0.0f);
    factory.instance()->advanceTime(0.75f);
    EXPECT_NEAR(x("half"), 96.0f, 1e-3);
    EXPECT_NEAR(x("double"), along(0.375), 1e-3);
    factory.instance()->advanceTime(1.0f);
    EXPECT_TRUE(armature->getAnimation()->isCompleted());
    EXPECT_NEAR(x("half"), 96.0f, 1e-3);
    EXPECT_NEAR(x("double"), 48.0f, 1e-3);
    EXPECT_NEAR(x("plain"), 96.0f, 1e-3);
    armature->dispose();
    factory.instance()->advanceTime(0.0f);
}

// "Blinker" has two animations: "rest" (its default, looped) and "wink"
// (played once). "Holder" shows a Blinker in six slots: a and b on the bone
// "pod", whose key at frame 6 of "poke" carries the action "wink"; c, whose
// own (slot) key at frame 12 carries it too; d, shown only from frame 12 to 18 of each
// loop; e, whose display says to play "wink"; f, which does not follow its
// parent's animation. Slot g shows an image; its key at frame 3 names
// "poke", which is no child's to play. Slot h is hidden in the setup pose
// and shown by "poke"'s only key, which names no display (as the 4.5 editor
// writes a key that shows display 0). Nothing in Holder is named "rest".
const char* const kChildren = R"({"name": "k", "version": "4.5", "frameRate": 24, "armature": [
 {"name": "Blinker", "bone": [{"name": "root"}, {"name": "lid", "parent": "root"}],
  "animation": [
   {"name": "rest", "duration": 12, "playTimes": 0,
    "bone": [{"name": "lid", "frame": [{"duration": 12, "tweenEasing": 0, "transform": {}}, {"duration": 0, "transform": {"x": 12}}]}]},
   {"name": "wink", "duration": 6, "playTimes": 1,
    "bone": [{"name": "lid", "frame": [{"duration": 6, "tweenEasing": 0, "transform": {}}, {"duration": 0, "transform": {"y": 6}}]}]}]},
 {"name": "Holder",
  "bone": [{"name": "root"}, {"name": "pod", "parent": "root"}, {"name": "other", "parent": "root"}],
  "slot": [{"name": "a", "parent": "pod"}, {"name": "b", "parent": "pod"}, {"name": "c", "parent": "other"},
           {"name": "d", "parent": "other", "displayIndex": -1}, {"name": "e", "parent": "other"},
           {"name": "f", "parent": "other"}, {"name": "g", "parent": "other"},
           {"name": "h", "parent": "other", "displayIndex": -1}],
  "skin": [{"name": "", "slot": [
   {"name": "a", "display": [{"name": "Blinker", "type": "armature"}]},
   {"name": "b", "display": [{"name": "Blinker", "type": "armature"}]},
   {"name": "c", "display": [{"name": "Blinker", "type": "armature"}]},
   {"name": "d", "display": [{"name": "Blinker", "type": "armature"}]},
   {"name": "e", "display": [{"name": "Blinker", "type": "armature", "actions": [["gotoAndPlay", "wink"]]}]},
   {"name": "f", "display": [{"name": "Blinker", "type": "armature", "inheritAnimation": false}]},
   {"name": "g", "display": [{"name": "image"}]},
   {"name": "h", "display": [{"name": "Blinker", "type": "armature"}]}]}],
  "animation": [{"name": "poke", "duration": 24, "playTimes": 0,
   "bone": [{"name": "pod", "frame": [{"duration": 6, "transform": {}}, {"duration": 18, "transform": {}, "action": "wink"}]}],
   "slot": [{"name": "c", "frame": [{"duration": 12}, {"duration": 12, "action": "wink"}]},
            {"name": "g", "frame": [{"duration": 3}, {"duration": 21, "action": "poke"}]},
            {"name": "h", "frame": [{"duration": 24}]},
            {"name": "d", "frame": [{"duration": 12, "displayIndex": -1}, {"duration": 6, "displayIndex": 0},
                                    {"duration": 6, "displayIndex": -1}]}]}]}]})";

Armature* childOf(Armature* holder, const char* slot) {
    // Listed whether shown or not.
    return static_cast<Armature*>(holder->getSlot(slot)->getDisplayList().at(0).first);
}

std::string playing(Armature* child) { return child->getAnimation()->getLastAnimationName(); }

float timeOf(Armature* child) {
    const AnimationState* state = child->getAnimation()->getLastAnimationState();
    return state != nullptr ? state->getCurrentTime() : -1.0f;
}

Armature* buildHolder(TestFactory& factory) {
    const std::string text = kChildren;
    if (factory.parseDragonBonesData(text.data(), text.size(), "k") == nullptr) return nullptr;
    Armature* holder = factory.buildArmature("Holder", "k");
    if (holder == nullptr) return nullptr;
    factory.getClock()->add(holder);
    holder->getAnimation()->play("poke");
    factory.instance()->advanceTime(0.0f);
    return holder;
}

// A key's play action on a bone plays on the child armatures of every slot
// on that bone; one on a slot's key plays nothing, as the official runtime
// reads these key lists; the parent plays on. The child advances before its
// parent's actions of the same advance reach it, so the animation they start
// moves from the next advance.
TEST(ExportRulesTest, PlayActionsOnBoneKeysReachTheChildArmaturesThereAndOnSlotKeysNothing) {
    TestFactory factory;
    Armature* holder = buildHolder(factory);
    ASSERT_NE(holder, nullptr) << BaseFactory::_jsonParser.lastError();
    const float frame = 1.0f / 24;
    for (const char* slot : {"a", "b", "c"}) EXPECT_EQ(playing(childOf(holder, slot)), "rest") << slot;

    factory.instance()->advanceTime(6.5f * frame);  // past the bone's key
    for (const char* slot : {"a", "b"}) {
        EXPECT_EQ(playing(childOf(holder, slot)), "wink") << slot;
        EXPECT_EQ(timeOf(childOf(holder, slot)), 0.0f) << slot;
    }
    EXPECT_EQ(playing(childOf(holder, "c")), "rest");
    EXPECT_EQ(playing(holder), "poke");
    EXPECT_NEAR(timeOf(holder), 6.5f * frame, 1e-6);
    factory.instance()->advanceTime(frame);
    EXPECT_NEAR(timeOf(childOf(holder, "a")), frame, 1e-6);

    factory.instance()->advanceTime(5.0f * frame);  // past the slot's key
    EXPECT_EQ(playing(childOf(holder, "c")), "rest");
    EXPECT_NEAR(timeOf(childOf(holder, "c")), 0.5f * frame, 1e-5);  // 12.5 frames into its 12-frame loop
    EXPECT_EQ(playing(holder), "poke");

    // Every loop plays them again.
    factory.instance()->advanceTime(12.0f * frame);  // 0.5 frames into the next loop
    EXPECT_EQ(playing(childOf(holder, "a")), "wink");
    EXPECT_TRUE(childOf(holder, "a")->getAnimation()->isCompleted());
    factory.instance()->advanceTime(6.0f * frame);
    EXPECT_EQ(timeOf(childOf(holder, "a")), 0.0f);
    EXPECT_FALSE(childOf(holder, "a")->getAnimation()->isCompleted());
    holder->dispose();
    factory.instance()->advanceTime(0.0f);
}

// A slot that shows a child armature starts it: with its display's actions
// when it has some, else with the child's default animation (whatever the
// parent plays) when the child follows its parent's animation. A child shown
// during an advance moves from the next one; hidden, it forgets what it
// played and starts afresh when shown again.
TEST(ExportRulesTest, AChildArmatureStartsItsDefaultAnimationWhenItsSlotShowsIt) {
    TestFactory factory;
    Armature* holder = buildHolder(factory);
    ASSERT_NE(holder, nullptr) << BaseFactory::_jsonParser.lastError();
    const float frame = 1.0f / 24;
    Armature* a = childOf(holder, "a");
    Armature* d = childOf(holder, "d");
    EXPECT_EQ(playing(a), "rest");
    EXPECT_TRUE(a->getAnimation()->isPlaying());
    EXPECT_EQ(playing(childOf(holder, "e")), "wink");
    EXPECT_EQ(playing(childOf(holder, "f")), "");
    EXPECT_EQ(holder->getSlot("d")->getChildArmature(), nullptr);
    EXPECT_EQ(playing(d), "");
    // Shown by the first key, in the first advance (of no time): in step
    // with the children shown from the start.
    ASSERT_EQ(holder->getSlot("h")->getChildArmature(), childOf(holder, "h"));
    EXPECT_EQ(playing(childOf(holder, "h")), "rest");
    EXPECT_EQ(timeOf(childOf(holder, "h")), 0.0f);

    factory.instance()->advanceTime(3.0f * frame);
    for (const char* slot : {"a", "h"}) {
        Armature* child = childOf(holder, slot);
        EXPECT_NEAR(timeOf(child), 3.0f * frame, 1e-6) << slot;
        EXPECT_NEAR(child->getBone("lid")->globalTransformMatrix.tx, 3.0f, 1e-4) << slot;  // 3 of rest's 12 frames
    }

    for (int loop = 0; loop < 2; ++loop) {
        SCOPED_TRACE("loop " + std::to_string(loop));
        factory.instance()->advanceTime((loop == 0 ? 9.5f : 18.0f) * frame);  // frame 12.5: shown
        ASSERT_EQ(holder->getSlot("d")->getChildArmature(), d);
        EXPECT_EQ(playing(d), "rest");
        EXPECT_EQ(timeOf(d), 0.0f);
        factory.instance()->advanceTime(frame);
        EXPECT_NEAR(timeOf(d), frame, 1e-6);
        factory.instance()->advanceTime(5.0f * frame);  // frame 18.5: hidden
        EXPECT_EQ(holder->getSlot("d")->getChildArmature(), nullptr);
        EXPECT_EQ(playing(d), "");
    }
    EXPECT_EQ(playing(childOf(holder, "f")), "");
    holder->dispose();
    factory.instance()->advanceTime(0.0f);
}

}  // namespace
}  // namespace dbtest

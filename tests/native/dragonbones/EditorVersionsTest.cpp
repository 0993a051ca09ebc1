// One animation as the editors wrote it before and after channels were split
// per bone and slot: 4.5 and 5.0 data keep a bone's translation, rotation
// and scale (under "transform") and a slot's display index and colour in one
// "frame" list per bone or slot, with "tweenRotate" for extra turns and
// actions on the keys; 5.5 data has a list per channel, "clockwise", and the
// actions in the animation's own list. Both must pose alike at every time,
// and as worked out by hand below.
#include <gtest/gtest.h>

#include <cmath>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

// 24 frames at 24 per second. "body" moves to (12, -6) and doubles its
// width over the first 12 frames (linearly, through a curve that is a
// straight line), then stays; "arm" turns 90 degrees over the whole
// animation; "wheel" turns once round (from 0 to 0, asked to go round once
// more than the shortest way). Slot "arm" shows display 0, then 1 from
// frame 12, its alpha going from 100% to 50% (frame 12) to 0%; the plain
// mesh "cape" moves its second vertex by (4, 8) over the animation. An
// event "step" on "body" at frame 12.
const char* const kSkeletonHead = R"({"name": "v", "version": "%VERSION%", "frameRate": 24,
 "armature": [{"name": "a", "frameRate": 24,
  "bone": [{"name": "root"}, {"name": "body", "parent": "root"}, {"name": "arm", "parent": "root"},
           {"name": "wheel", "parent": "root", "transform": {"x": 100}}],
  "slot": [{"name": "arm", "parent": "arm"}, {"name": "cape", "parent": "root"}],
  "skin": [{"name": "default", "slot": [
    {"name": "arm", "display": [{"name": "arm_a"}, {"name": "arm_b"}]},
    {"name": "cape", "display": [{"type": "mesh", "name": "cape", "vertices": [0, 0, 10, 0, 0, 10],
                                  "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2]}]}]}],
  "animation": [{"name": "go", "duration": 24, "playTimes": 0,
)";

const char* const kSplit = R"(
   "frame": [{"duration": 12}, {"duration": 12, "event": "step", "bone": "body"}],
   "bone": [
    {"name": "body",
     "translateFrame": [{"duration": 12, "curve": [0.25, 0.25, 0.75, 0.75], "x": 0, "y": 0}, {"duration": 12, "x": 12, "y": -6}],
     "scaleFrame": [{"duration": 12, "curve": [0.25, 0.25, 0.75, 0.75], "x": 1}, {"duration": 12, "x": 2}]},
    {"name": "arm", "rotateFrame": [{"duration": 24, "tweenEasing": 0, "rotate": 0}, {"duration": 0, "rotate": 90}]},
    {"name": "wheel", "rotateFrame": [{"duration": 24, "tweenEasing": 0, "rotate": 0, "clockwise": 2}, {"duration": 0, "rotate": 0}]}],
   "slot": [
    {"name": "arm",
     "displayFrame": [{"duration": 12, "value": 0}, {"duration": 12, "value": 1}, {"duration": 0, "value": 1}],
     "colorFrame": [{"duration": 12, "tweenEasing": 0, "value": {"aM": 100}}, {"duration": 12, "tweenEasing": 0, "value": {"aM": 50}},
                    {"duration": 0, "value": {"aM": 0}}]}],
   "ffd": [{"name": "cape", "slot": "cape", "frame": [{"duration": 24, "tweenEasing": 0}, {"duration": 0, "offset": 2, "vertices": [4, 8]}]}]
  }]}]})";

const char* const kWhole = R"(
   "bone": [
    {"name": "body", "frame": [
      {"duration": 12, "curve": [0.25, 0.25, 0.75, 0.75], "transform": {}},
      {"duration": 12, "event": "step", "transform": {"x": 12, "y": -6, "scX": 2}}]},
    {"name": "arm", "frame": [{"duration": 24, "tweenEasing": 0, "transform": {}}, {"duration": 0, "transform": {"skX": 90, "skY": 90}}]},
    {"name": "wheel", "frame": [{"duration": 24, "tweenEasing": 0, "tweenRotate": 2, "transform": {}}, {"duration": 0, "transform": {}}]}],
   "slot": [
    {"name": "arm", "frame": [
      {"duration": 12, "tweenEasing": 0, "displayIndex": 0},
      {"duration": 12, "tweenEasing": 0, "displayIndex": 1, "color": {"aM": 50}},
      {"duration": 0, "displayIndex": 1, "color": {"aM": 0}}]}],
   "ffd": [{"name": "cape", "skin": "", "slot": "cape", "frame": [{"duration": 24, "tweenEasing": 0}, {"duration": 0, "offset": 2, "vertices": [4, 8]}]}]
  }]}]})";

std::string skeleton(const char* version, const char* animation) {
    std::string text = kSkeletonHead;
    text.replace(text.find("%VERSION%"), 9, version);
    return text + animation;
}

struct Pose {
    float body[6], arm[6], wheel[6];
    int display;
    float alpha;
    float cape[6];
};

Pose poseOf(Armature* armature) {
    Pose pose{};
    auto copy = [](const Matrix& m, float* out) {
        const float values[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
        std::copy(values, values + 6, out);
    };
    copy(armature->getBone("body")->globalTransformMatrix, pose.body);
    copy(armature->getBone("arm")->globalTransformMatrix, pose.arm);
    copy(armature->getBone("wheel")->globalTransformMatrix, pose.wheel);
    Slot* arm = armature->getSlot("arm");
    pose.display = arm->getDisplayIndex();
    pose.alpha = arm->getColorTransform().alphaMultiplier;
    const auto& cape = static_cast<RecordingSlot*>(armature->getSlot("cape"))->meshVertices;
    for (std::size_t i = 0; i < 6 && i < cape.size(); ++i) pose.cape[i] = cape[i];
    return pose;
}

void expectNear(const float* actual, const std::vector<float>& expected, const std::string& what) {
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << what << " [" << i << "]";
}

TEST(EditorVersionsTest, WholeFrameListsPoseAsTheSplitChannels) {
    TestFactory split;
    const std::string splitText = skeleton("5.5", kSplit);
    ASSERT_NE(split.parseDragonBonesData(splitText.data(), splitText.size(), "v"), nullptr)
        << BaseFactory::_jsonParser.lastError();
    Armature* reference = split.buildArmature("a", "v");
    ASSERT_NE(reference, nullptr);
    split.getClock()->add(reference);
    reference->getAnimation()->play("go");

    for (const char* version : {"5.0", "4.5"}) {
        SCOPED_TRACE(version);
        TestFactory whole;
        std::string text = skeleton(version, kWhole);
        if (std::string(version) == "4.5") {
            // 4.5 deform timelines name the slot only.
            const std::string named = R"("name": "cape", "skin": "", "slot": "cape")";
            text.replace(text.find(named), named.size(), R"("name": "cape")");
        }
        ASSERT_NE(whole.parseDragonBonesData(text.data(), text.size(), "v"), nullptr)
            << BaseFactory::_jsonParser.lastError();
        Armature* armature = whole.buildArmature("a", "v");
        ASSERT_NE(armature, nullptr);
        whole.getClock()->add(armature);
        armature->getAnimation()->play("go");
        reference->getAnimation()->play("go");
        split.events.clear();

        // Every eighth of a frame over one loop: the same pose.
        for (int step = 1; step <= 8 * 24; ++step) {
            whole.instance()->advanceTime(1.0f / 192);
            split.instance()->advanceTime(1.0f / 192);
            const Pose a = poseOf(armature);
            const Pose b = poseOf(reference);
            const std::string at = "frame " + std::to_string(step / 8.0);
            expectNear(a.body, std::vector<float>(b.body, b.body + 6), at + " body");
            expectNear(a.arm, std::vector<float>(b.arm, b.arm + 6), at + " arm");
            expectNear(a.wheel, std::vector<float>(b.wheel, b.wheel + 6), at + " wheel");
            expectNear(a.cape, std::vector<float>(b.cape, b.cape + 6), at + " cape");
            EXPECT_EQ(a.display, b.display) << at;
            EXPECT_NEAR(a.alpha, b.alpha, 1e-4) << at;
            if (step == 8 * 6 || step == 8 * 18) {
                // By hand, frame 6 and frame 18 (a quarter and three
                // quarters of the way).
                const bool first = step == 8 * 6;
                const float turn = first ? 22.5f : 67.5f;
                const float c = std::cos(turn * DEG_RAD), s = std::sin(turn * DEG_RAD);
                expectNear(a.arm, {c, s, -s, c, 0, 0}, at + " arm by hand");
                expectNear(a.body, first ? std::vector<float>{1.5f, 0, 0, 1, 6, -3} : std::vector<float>{2, 0, 0, 1, 12, -6},
                           at + " body by hand");
                expectNear(a.wheel, first ? std::vector<float>{0, 1, -1, 0, 100, 0} : std::vector<float>{0, -1, 1, 0, 100, 0},
                           at + " wheel by hand");
                EXPECT_EQ(a.display, first ? 0 : 1) << at;
                EXPECT_NEAR(a.alpha, first ? 0.75f : 0.25f, 1e-4) << at;
                expectNear(a.cape, first ? std::vector<float>{0, 0, 11, 2, 0, 10} : std::vector<float>{0, 0, 13, 6, 0, 10},
                           at + " cape by hand");
            }
        }
        // The event on the body's key reaches the armature at frame 12, as
        // the one in the animation's own list does.
        std::vector<std::string> fromWhole, fromSplit;
        for (const std::string& line : whole.events) {
            if (line.find("frameEvent") != std::string::npos) fromWhole.push_back(line);
        }
        for (const std::string& line : split.events) {
            if (line.find("frameEvent") != std::string::npos) fromSplit.push_back(line);
        }
        EXPECT_EQ(fromWhole, (std::vector<std::string>{"a>frameEvent:step@go"}));
        EXPECT_EQ(fromWhole, fromSplit);
        const ArmatureData* data = armature->getArmatureData();
        ASSERT_EQ(data->actions.size(), 1u);
        ASSERT_NE(data->actions[0]->bone, nullptr);
        EXPECT_EQ(data->actions[0]->bone->name, "body");
        armature->dispose();
        whole.instance()->advanceTime(0.0f);
    }
    reference->dispose();
}

// A bone list that only carries actions adds no pose channel; a slot list
// always shows its display and colour (their defaults when a key says
// nothing).
TEST(EditorVersionsTest, WholeFrameListsMakeOnlyTheChannelsTheyUse) {
    const std::string text = skeleton("5.0", R"(
   "bone": [{"name": "body", "frame": [{"duration": 24, "sound": "tick"}]},
            {"name": "arm", "frame": [{"duration": 24, "transform": {"x": 3}}]}],
   "slot": [{"name": "arm", "frame": [{"duration": 24}]}]
  }]}]})");
    TestFactory factory;
    DragonBonesData* data = factory.parseDragonBonesData(text.data(), text.size(), "v");
    ASSERT_NE(data, nullptr) << BaseFactory::_jsonParser.lastError();
    const AnimationData* animation = data->getArmature("a")->getAnimation("go");
    EXPECT_EQ(animation->boneTimelines.count("body"), 0u);
    ASSERT_EQ(animation->boneTimelines.at("arm").size(), 1u);
    EXPECT_EQ(animation->boneTimelines.at("arm")[0]->type, TimelineType::BoneTranslate);
    ASSERT_EQ(animation->slotTimelines.at("arm").size(), 2u);
    ASSERT_NE(animation->actionTimeline, nullptr);
    EXPECT_EQ(data->getArmature("a")->actions.at(0)->type, ActionType::Sound);
}

// A skeleton as the 4.5 editor wrote it (actions as [verb, animation] lists
// in the default actions and on a slot, a bone key's action for the child
// armature on that bone; a deform timeline
// named after its slot, for each mesh the slot shows) against the same
// skeleton in the 5.5 form (tests/fixtures/dragonbones/editor45_*): each
// starts its default animation when built and both pose alike, the child
// armature's animations included.
TEST(EditorVersionsTest, A45SkeletonPlaysAndDeformsAsIts55Form) {
    TestFactory oldForm, newForm;
    Armature* armatures[2] = {};
    TestFactory* factories[2] = {&oldForm, &newForm};
    const char* files[2] = {"editor45_ske.json", "editor45_as55_ske.json"};
    for (int i = 0; i < 2; ++i) {
        const std::string text = readFixture(files[i]);
        ASSERT_NE(factories[i]->parseDragonBonesData(text.data(), text.size(), "e"), nullptr)
            << files[i] << ": " << BaseFactory::_jsonParser.lastError();
        armatures[i] = factories[i]->buildArmature("hero", "e");
        ASSERT_NE(armatures[i], nullptr) << files[i];
        factories[i]->getClock()->add(armatures[i]);
        EXPECT_EQ(armatures[i]->getAnimation()->getLastAnimationName(), "walk") << files[i];
        Armature* hat = armatures[i]->getSlot("hat")->getChildArmature();
        ASSERT_NE(hat, nullptr) << files[i];
        EXPECT_EQ(hat->getAnimation()->getLastAnimationName(), "spin") << files[i];
    }
    auto meshOf = [](Armature* armature) { return static_cast<RecordingSlot*>(armature->getSlot("cape"))->meshVertices; };
    auto matrixOf = [](Bone* bone) {
        const Matrix& m = bone->globalTransformMatrix;
        return std::vector<float>{m.a, m.b, m.c, m.d, m.tx, m.ty};
    };
    // Quarter frames over one and a half loops.
    for (int step = 1; step <= 4 * 36; ++step) {
        for (TestFactory* factory : factories) factory->instance()->advanceTime(1.0f / 96);
        const std::string at = "frame " + std::to_string(step / 4.0);
        Armature* hats[2] = {armatures[0]->getSlot("hat")->getChildArmature(),
                             armatures[1]->getSlot("hat")->getChildArmature()};
        const std::vector<float> body = matrixOf(armatures[1]->getBone("body"));
        expectNear(matrixOf(armatures[0]->getBone("body")).data(), body, at + " body");
        EXPECT_EQ(armatures[0]->getSlot("cape")->getDisplayIndex(), armatures[1]->getSlot("cape")->getDisplayIndex()) << at;
        const std::vector<float> cape = meshOf(armatures[1]);
        ASSERT_EQ(meshOf(armatures[0]).size(), cape.size()) << at;
        expectNear(meshOf(armatures[0]).data(), cape, at + " cape");
        EXPECT_EQ(hats[0]->getAnimation()->getLastAnimationName(), hats[1]->getAnimation()->getLastAnimationName()) << at;
        expectNear(matrixOf(hats[0]->getBone("top")).data(), matrixOf(hats[1]->getBone("top")), at + " hat");
        if (step == 4 * 6) {
            // By hand: a quarter of the way, the first mesh's second vertex
            // has moved by (1, 2); the hat has turned 22.5 degrees.
            expectNear(cape.data(), {0, 0, 11, 2, 0, 10}, at + " cape by hand");
            const float c = std::cos(22.5f * DEG_RAD), s = std::sin(22.5f * DEG_RAD);
            expectNear(matrixOf(hats[1]->getBone("top")).data(), {c, s, -s, c, 0, 0}, at + " hat by hand");
        }
        if (step == 4 * 18) {
            // Three quarters: the second mesh, its second vertex moved by
            // (3, 6); the hat rests since the key at frame 12.
            expectNear(cape.data(), {0, 0, 23, 6, 20, 20, 0, 20}, at + " cape by hand");
            EXPECT_EQ(hats[1]->getAnimation()->getLastAnimationName(), "rest") << at;
        }
    }
    for (Armature* armature : armatures) armature->dispose();
    for (TestFactory* factory : factories) factory->instance()->advanceTime(0.0f);
}

// Actions in the 4.5 list form, as read into action data and as run: the
// play verbs start the animation; "gotoAndStop" shows its first pose and
// holds it; an unknown verb is left out.
TEST(EditorVersionsTest, ActionListsOfThe45Form) {
    const struct {
        const char* actions;
        std::size_t count;
        const char* name;
        bool stopAtStart, playing;
    } cases[] = {
        {R"([["gotoAndPlay", "walk"]])", 1, "walk", false, true},
        {R"([["play", "walk"]])", 1, "walk", false, true},
        {R"([["fadeIn", "walk"]])", 1, "walk", false, true},
        {R"([["gotoAndStop", "walk"]])", 1, "walk", true, false},
        {R"([["gotoAndPlay", "idle"], ["gotoAndStop", "walk"]])", 2, "walk", true, false},
        {R"([{"gotoAndPlay": "walk"}])", 1, "walk", false, true},
        {R"([["jump", "walk"]])", 0, "", false, false},
        {R"([[], [7, "walk"]])", 0, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actions);
        std::string text = readFixture("editor45_ske.json");
        const std::string from = R"([["gotoAndPlay", "walk"]])";
        text.replace(text.find(from), from.size(), c.actions);
        TestFactory factory;
        DragonBonesData* data = factory.parseDragonBonesData(text.data(), text.size(), "e");
        ASSERT_NE(data, nullptr) << BaseFactory::_jsonParser.lastError();
        const auto& actions = data->getArmature("hero")->defaultActions;
        ASSERT_EQ(actions.size(), c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(actions.back()->type, ActionType::Play);
        EXPECT_EQ(actions.back()->name, c.name);
        EXPECT_EQ(actions.back()->stopAtStart, c.stopAtStart);
        Armature* armature = factory.buildArmature("hero", "e");
        ASSERT_NE(armature, nullptr);
        factory.getClock()->add(armature);
        factory.instance()->advanceTime(0.25f);
        EXPECT_EQ(armature->getAnimation()->getLastAnimationName(), c.name);
        EXPECT_EQ(armature->getAnimation()->isPlaying(), c.playing);
        // Held at the first pose, or a quarter second into the walk.
        EXPECT_NEAR(armature->getBone("body")->globalTransformMatrix.tx, c.playing ? 6.0f : 0.0f, 1e-4);
        armature->dispose();
        factory.instance()->advanceTime(0.0f);
    }
}

// A rig as the 4.5 editor writes it ("isGlobal": 0, slots with "z", typed
// image displays, whole-frame keys), every bone keeping its own scale, under
// a root turned round with "scX": -1 (as characters made to face the other
// way are): each bone and slot then lies exactly where the mirror image of
// the same rig with a plain root has it, at every time. Bones whose parent
// reflects mirror their own rotation; adding the parent's rotation alone
// would turn the limbs instead (the body at 200 degrees, not 160).
TEST(EditorVersionsTest, A45RigUnderAMirroredRootIsItsMirrorImage) {
    const std::string rig = R"({"name": "boy", "version": "4.5", "isGlobal": 0, "frameRate": 24,
 "armature": [{"name": "a", "type": "Armature", "frameRate": 24,
  "aabb": {"x": -50, "y": -100, "width": 100, "height": 100},
  "defaultActions": [{"gotoAndPlay": "walk"}],
  "bone": [
   {"name": "root", "transform": {"scX": %ROOT%}},
   {"name": "body", "parent": "root", "inheritScale": false, "length": 40, "transform": {"x": 10, "skX": 20, "skY": 20}},
   {"name": "arm", "parent": "body", "inheritScale": false, "length": 30, "transform": {"x": 50, "y": 4, "skX": 30, "skY": 30, "scX": 1.5}},
   {"name": "hand", "parent": "arm", "inheritScale": false, "transform": {"x": 30, "skX": -60, "skY": -60, "scX": -1}},
   {"name": "hat", "parent": "body", "length": 10, "transform": {"x": 40, "y": -5, "skX": 10, "skY": 10}}],
  "slot": [{"name": "body", "parent": "body", "z": 0, "displayIndex": 0, "color": {}},
           {"name": "arm", "parent": "arm", "z": 1, "displayIndex": 0, "color": {}}],
  "skin": [{"name": "", "slot": [
   {"name": "body", "display": [{"name": "parts/body", "type": "image", "transform": {"x": 20, "y": 2, "skX": -90, "skY": -90}}]},
   {"name": "arm", "display": [{"name": "parts/arm", "type": "image", "transform": {"x": 14, "skX": 110, "skY": 110}}]}]}],
  "animation": [{"name": "walk", "duration": 24, "playTimes": 0, "fadeInTime": 0,
   "bone": [{"name": "body", "frame": [{"duration": 12, "tweenEasing": 0, "transform": {}},
                                      {"duration": 12, "tweenEasing": 0, "transform": {"x": 4, "y": -3, "skX": -25, "skY": -25}}]},
            {"name": "hand", "frame": [{"duration": 24, "tweenEasing": 0, "transform": {"skX": 40, "skY": 40, "scX": 1.2}},
                                      {"duration": 0, "transform": {}}]}],
   "slot": [], "ffd": []}]}]})";
    TestFactory plainFactory, mirroredFactory;
    Armature* armatures[2] = {};
    TestFactory* factories[2] = {&plainFactory, &mirroredFactory};
    for (int i = 0; i < 2; ++i) {
        std::string text = rig;
        text.replace(text.find("%ROOT%"), 6, i == 0 ? "1" : "-1");
        ASSERT_NE(factories[i]->parseDragonBonesData(text.data(), text.size(), "boy"), nullptr)
            << BaseFactory::_jsonParser.lastError();
        armatures[i] = factories[i]->buildArmature("a", "boy");
        ASSERT_NE(armatures[i], nullptr);
        factories[i]->getClock()->add(armatures[i]);
    }
    auto matrixOf = [](const TransformObject* object) {
        const Matrix& m = object->globalTransformMatrix;
        return std::vector<float>{m.a, m.b, m.c, m.d, m.tx, m.ty};
    };
    for (int step = 0; step <= 30; ++step) {
        for (TestFactory* factory : factories) factory->instance()->advanceTime(step == 0 ? 0.0f : 1.0f / 30);
        const std::string at = "step " + std::to_string(step);
        if (step == 0) {
            const float c = std::cos(20.0f * DEG_RAD), s = std::sin(20.0f * DEG_RAD);
            expectNear(matrixOf(armatures[1]->getBone("body")).data(), {-c, s, s, c, -10, 0}, at + " body by hand");
        }
        std::vector<const TransformObject*> plain, mirrored;
        for (const char* name : {"body", "arm", "hand", "hat"}) {
            plain.push_back(armatures[0]->getBone(name));
            mirrored.push_back(armatures[1]->getBone(name));
        }
        for (const char* name : {"body", "arm"}) {
            plain.push_back(armatures[0]->getSlot(name));
            mirrored.push_back(armatures[1]->getSlot(name));
        }
        for (std::size_t k = 0; k < plain.size(); ++k) {
            std::vector<float> m = matrixOf(plain[k]);
            m[0] = -m[0];  // reflected across the y axis: x components negated
            m[2] = -m[2];
            m[4] = -m[4];
            expectNear(matrixOf(mirrored[k]).data(), m, at + " object " + std::to_string(k));
        }
    }
    for (Armature* armature : armatures) armature->dispose();
    for (TestFactory* factory : factories) factory->instance()->advanceTime(0.0f);
}

}  // namespace
}  // namespace dbtest

// Parsing of the hand-made hero fixture (JSON), the texture atlas JSON, and
// refusal of malformed data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

TEST(ParseTest, JsonFixtureBuildsTheDataModel) {
    TestFactory factory;
    DragonBonesData* data = loadHero(factory);
    ASSERT_NE(data, nullptr) << BaseFactory::_jsonParser.lastError();
    EXPECT_EQ(factory.getDragonBonesData("hero"), data);
    EXPECT_EQ(data->armatureNames, (std::vector<std::string>{"hero", "hat"}));
    ArmatureData* hero = data->getArmature("hero");
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->frameRate, 10u);
    EXPECT_EQ(hero->aabb.width, 50.0f);
    // Update order: parents first, the IK bones after their target.
    std::vector<std::string> order;
    for (BoneData* bone : hero->sortedBones) order.push_back(bone->name);
    const auto at = [&order](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(at("target"), at("upper"));
    EXPECT_LT(at("upper"), at("lower"));
    EXPECT_LT(at("body"), at("head"));

    SlotData* arm = hero->getSlot("arm");
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->blendMode, BlendMode::Add);
    EXPECT_FLOAT_EQ(arm->color->alphaMultiplier, 0.5f);
    EXPECT_EQ(hero->getSlot("cape")->color, &SlotData::DEFAULT_COLOR);

    auto* ik = dynamic_cast<IKConstraintData*>(hero->getConstraint("armIK"));
    ASSERT_NE(ik, nullptr);
    EXPECT_EQ(ik->root, hero->getBone("upper"));
    EXPECT_FALSE(ik->bendPositive);

    // The weighted mesh as the arrays hold it.
    MeshDisplayData* cape = hero->getMesh("", "cape", "cape");
    ASSERT_NE(cape, nullptr);
    const std::int16_t* ints = data->intArray + cape->vertices.offset;
    EXPECT_EQ(ints[BinaryOffset::MeshVertexCount], 4);
    EXPECT_EQ(ints[BinaryOffset::MeshTriangleCount], 2);
    const std::vector<std::int16_t> triangles(ints + 4, ints + 10);
    EXPECT_EQ(triangles, (std::vector<std::int16_t>{0, 1, 2, 0, 2, 3}));
    ASSERT_NE(cape->vertices.weight, nullptr);
    EXPECT_EQ(cape->vertices.weight->count, 5u);
    ASSERT_EQ(cape->vertices.weight->bones.size(), 2u);
    EXPECT_EQ(cape->vertices.weight->bones[0]->name, "body");  // first used
    const unsigned f = static_cast<std::uint16_t>(ints[BinaryOffset::MeshFloatOffset]);
    EXPECT_FLOAT_EQ(data->floatArray[f + 8 + 4], 1.0f);  // u of vertex 2
    // Vertex 0 on body: bind pose (0,-10) puts (-10,0) at (-10,10) in body space.
    const unsigned w = cape->vertices.weight->offset;
    const unsigned wf = static_cast<std::uint16_t>(data->intArray[w + 1]);
    EXPECT_FLOAT_EQ(data->floatArray[wf], 1.0f);
    EXPECT_FLOAT_EQ(data->floatArray[wf + 1], -10.0f);
    EXPECT_FLOAT_EQ(data->floatArray[wf + 2], 10.0f);

    AnimationData* walk = hero->getAnimation("walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->frameCount, 10u);
    EXPECT_EQ(walk->playTimes, 0u);
    EXPECT_FLOAT_EQ(walk->duration, 1.0f);
    EXPECT_EQ(walk->getBoneTimelines("body")->size(), 3u);
    EXPECT_EQ(walk->getSlotTimelines("arm")->size(), 2u);
    EXPECT_EQ(walk->getSlotTimelines("cape")->size(), 1u);
    EXPECT_EQ(walk->getConstraintTimelines("armIK")->size(), 1u);
    ASSERT_NE(walk->actionTimeline, nullptr);
    EXPECT_EQ(hero->actions.size(), 3u);  // step, footstep, jumpEvent
    EXPECT_EQ(hero->defaultActions.size(), 1u);
    EXPECT_EQ(hero->animationNames, (std::vector<std::string>{"walk", "jump"}));

    auto* hatDisplay = static_cast<ArmatureDisplayData*>(hero->defaultSkin->getDisplay("hat", "hat"));
    ASSERT_NE(hatDisplay, nullptr);
    EXPECT_EQ(hatDisplay->armature, data->getArmature("hat"));
}

TEST(ParseTest, AtlasKeepsRegionsAsGivenAndFramesOfTrimmedImages) {
    TestFactory factory;
    const std::string text = readFixture("hero_tex.json");
    int page = 0;
    TextureAtlasData* atlas = factory.parseTextureAtlasData(text.data(), text.size(), &page);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(static_cast<TestAtlas*>(atlas)->page, &page);
    EXPECT_EQ(atlas->name, "hero");
    EXPECT_EQ(atlas->imagePath, "hero_tex.png");
    EXPECT_EQ(atlas->textures.size(), 6u);
    TextureData* body = atlas->getTexture("body_tex");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->rotated);
    EXPECT_EQ(body->region.width, 20.0f);
    EXPECT_EQ(body->region.height, 30.0f);
    EXPECT_EQ(body->parent, atlas);
    EXPECT_EQ(body->frame, nullptr);
    TextureData* arm = atlas->getTexture("arm_b");
    ASSERT_NE(arm->frame, nullptr);
    EXPECT_EQ(arm->frame->x, -2.0f);
    EXPECT_EQ(arm->frame->width, 16.0f);
    EXPECT_EQ((*factory.getTextureAtlasData("hero"))[0], atlas);
    EXPECT_EQ(atlas->scale, 1.0f);
    // The atlas's own scale: regions of a half-size page stand for twice
    // their pixels; a scale the caller gives wins, with the same meaning;
    // nonsense counts as 1.
    const struct {
        const char* text;
        float given, expected;
    } scales[] = {{R"({"scale": 0.5})", 1.0f, 2.0f}, {R"({})", 0.5f, 2.0f}, {R"({"scale": 0.5})", 4.0f, 0.25f},
                  {R"({"scale": 0})", 1.0f, 1.0f}, {R"({"scale": -2})", 1.0f, 1.0f}, {R"({})", -2.0f, 1.0f},
                  {R"({"scale": 1e-40})", 1.0f, 1.0f}, {R"({"scale": "2"})", 1.0f, 1.0f}};
    for (const auto& c : scales) {
        TextureAtlasData* scaled = factory.parseTextureAtlasData(c.text, std::strlen(c.text), nullptr, "s", c.given);
        ASSERT_NE(scaled, nullptr) << c.text;
        EXPECT_EQ(scaled->scale, c.expected) << c.text << " given " << c.given;
    }
}

TEST(ParseTest, MalformedJsonIsRefused) {
    TestFactory factory;
    const char* cases[] = {
        "",
        "[]",
        "{\"armature\": [{\"name\": \"a\", \"bone\": [{\"name\": \"b\", \"parent\": \"missing\"}]}]}",
        "{\"armature\": [{\"name\": \"a\", \"bone\": [{\"name\": \"b\", \"parent\": \"c\"}, {\"name\": \"c\", \"parent\": \"b\"}]}]}",
        "{\"armature\": [{\"name\": \"a\", \"bone\": [{\"name\": \"b\"}, {\"name\": \"b\"}]}]}",
        "{\"armature\": [{\"name\": \"a\", \"skin\": [{\"slot\": [{\"name\": \"s\", \"display\": [{\"type\": \"mesh\", "
        "\"vertices\": [0,0,1,0,1,1], \"uvs\": [0,0,1,0,1,1], \"triangles\": [0,1,7]}]}]}]}]}",
        "{\"armature\": [{\"name\": \"a\", \"animation\": [{\"name\": \"x\", \"duration\": 100000}]}]}",
        "{\"armature\": [{\"name\": \"a\", \"slot\": [{\"name\": \"s\"}], \"animation\": [{\"duration\": 2, "
        "\"zOrder\": {\"frame\": [{\"zOrder\": [0, 5]}]}}]}]}",
        "{\"armature\": [{\"name\": \"a\"}, {\"name\": \"a\"}]}",
    };
    for (const char* text : cases) {
        EXPECT_EQ(factory.parseDragonBonesData(text, std::strlen(text), "bad"), nullptr) << text;
    }
    // Deep nesting is refused without using the native stack.
    std::string deep(200000, '[');
    EXPECT_EQ(factory.parseDragonBonesData(deep.data(), deep.size()), nullptr);
    EXPECT_EQ(factory.getDragonBonesData("bad"), nullptr);
}

}  // namespace
}  // namespace dbtest

#include "DataDump.h"

namespace dbtest {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BinaryParseTest, DbdtFormOfTheFixtureLoadsToTheSameData) {
    TestFactory jsonFactory;
    TestFactory binaryFactory;
    DragonBonesData* fromJson = loadHero(jsonFactory);
    ASSERT_NE(fromJson, nullptr);
    const std::string bytes = readFile(ENGINE_DRAGONBONES_DBDT);
    ASSERT_GT(bytes.size(), 12u);
    DragonBonesData* fromBinary = binaryFactory.parseDragonBonesData(bytes.data(), bytes.size());
    ASSERT_NE(fromBinary, nullptr) << BaseFactory::_binaryParser.lastError();
    EXPECT_EQ(dumpData(*fromBinary), dumpData(*fromJson));
}

// Parsed at a scale, both forms pose alike: the binary arrays cannot be
// scaled when read, so translations (like mesh vertices) take the scale as
// they play.
TEST(BinaryParseTest, BothFormsPoseAlikeAtAScale) {
    TestFactory jsonFactory;
    TestFactory binaryFactory;
    const std::string text = readFixture("hero_ske.json");
    const std::string bytes = readFile(ENGINE_DRAGONBONES_DBDT);
    ASSERT_NE(jsonFactory.parseDragonBonesData(text.data(), text.size(), "hero", 0.5f), nullptr);
    ASSERT_NE(binaryFactory.parseDragonBonesData(bytes.data(), bytes.size(), "hero", 0.5f), nullptr);
    Armature* a = jsonFactory.buildArmature("hero");
    Armature* b = binaryFactory.buildArmature("hero");
    ASSERT_TRUE(a != nullptr && b != nullptr);
    float bodyX = 0.0f;
    for (int step = 1; step <= 8; ++step) {
        a->advanceTime(0.13f);
        b->advanceTime(0.13f);
        for (Bone* bone : a->getBones()) {
            const Matrix& m = bone->globalTransformMatrix;
            const Matrix& n = b->getBone(bone->getName())->globalTransformMatrix;
            const float pairs[6][2] = {{m.a, n.a}, {m.b, n.b}, {m.c, n.c}, {m.d, n.d}, {m.tx, n.tx}, {m.ty, n.ty}};
            for (const auto& pair : pairs) EXPECT_NEAR(pair[0], pair[1], 1e-4) << bone->getName() << " step " << step;
        }
        if (step == 2) bodyX = a->getBone("body")->animationPose.x;
    }
    // 0.26 s into the walk the body has gone 2.6 of its 10 frames: 5.2 units
    // at full size, 2.6 at half.
    EXPECT_NEAR(bodyX, 2.6f, 1e-4);
    a->dispose();
    b->dispose();
}

// The 5.0 binary form keeps each bone's animation in one timeline (type 10:
// x, y, rotation, skew, scaleX, scaleY per key). It poses as the same
// skeleton in 5.0 JSON at every time and scale: translations take the
// armature's scale as they play, rotations tween as stored (unwound, the
// last key back to the first the short way), and slot and deform timelines
// run beside them.
TEST(BinaryParseTest, The50FormPosesAsItsJsonTwin) {
    const std::string text = readFixture("editor50_ske.json");
    const std::string bytes = readFile(ENGINE_DRAGONBONES_DBDT50);
    for (const float scale : {1.0f, 0.5f}) {
        SCOPED_TRACE(scale);
        TestFactory jsonFactory;
        TestFactory binaryFactory;
        ASSERT_NE(jsonFactory.parseDragonBonesData(text.data(), text.size(), "e", scale), nullptr)
            << BaseFactory::_jsonParser.lastError();
        DragonBonesData* binary = binaryFactory.parseDragonBonesData(bytes.data(), bytes.size(), "e", scale);
        ASSERT_NE(binary, nullptr) << BaseFactory::_binaryParser.lastError();
        const AnimationData* go = binary->getArmature("a")->getAnimation("go");
        ASSERT_NE(go, nullptr);
        for (const char* bone : {"body", "arm", "wheel"}) {
            ASSERT_EQ(go->boneTimelines.at(bone).size(), 1u) << bone;
            EXPECT_EQ(go->boneTimelines.at(bone)[0]->type, TimelineType::BoneAll) << bone;
        }
        Armature* a = jsonFactory.buildArmature("a", "e");
        Armature* b = binaryFactory.buildArmature("a", "e");
        ASSERT_TRUE(a != nullptr && b != nullptr);
        jsonFactory.getClock()->add(a);
        binaryFactory.getClock()->add(b);
        a->getAnimation()->play("go");
        b->getAnimation()->play("go");
        // Two loops in steps of 1/50 s (never on a key).
        for (int step = 1; step <= 100; ++step) {
            jsonFactory.instance()->advanceTime(0.02f);
            binaryFactory.instance()->advanceTime(0.02f);
            const std::string at = "step " + std::to_string(step);
            for (Bone* bone : a->getBones()) {
                const Matrix& m = bone->globalTransformMatrix;
                const Matrix& n = b->getBone(bone->getName())->globalTransformMatrix;
                const float pairs[6][2] = {{m.a, n.a}, {m.b, n.b}, {m.c, n.c}, {m.d, n.d}, {m.tx, n.tx}, {m.ty, n.ty}};
                for (const auto& pair : pairs) EXPECT_NEAR(pair[0], pair[1], 1e-4) << bone->getName() << " " << at;
            }
            EXPECT_EQ(a->getSlot("arm")->getDisplayIndex(), b->getSlot("arm")->getDisplayIndex()) << at;
            EXPECT_NEAR(a->getSlot("arm")->getColorTransform().alphaMultiplier,
                        b->getSlot("arm")->getColorTransform().alphaMultiplier, 1e-4) << at;
            const auto& capeA = static_cast<RecordingSlot*>(a->getSlot("cape"))->meshVertices;
            const auto& capeB = static_cast<RecordingSlot*>(b->getSlot("cape"))->meshVertices;
            ASSERT_EQ(capeA.size(), capeB.size()) << at;
            for (std::size_t i = 0; i < capeA.size(); ++i) EXPECT_NEAR(capeA[i], capeB[i], 1e-4) << at;
            if (step == 90) {
                // 1.8 s: frame 19.2 of the second loop, 60% of the way from
                // the body's second key (x 12) back to its first (x 0), in
                // the armature's units.
                EXPECT_NEAR(b->getBone("body")->animationPose.x, 4.8f * scale, 1e-3);
            }
        }
        a->dispose();
        b->dispose();
        jsonFactory.instance()->advanceTime(0.0f);
        binaryFactory.instance()->advanceTime(0.0f);
    }
}

}  // namespace
}  // namespace dbtest

namespace dbtest {
namespace {

// A few bytes per frame must not ask for megabytes of array: sparse deform
// frames that touch the first and the last vertex of a large mesh.
TEST(ParseTest, SmallJsonCannotExpandIntoHugeArrays) {
    const int vertices = 16000;
    std::string mesh = "\"vertices\": [";
    std::string uvs = "\"uvs\": [";
    for (int i = 0; i < vertices * 2; ++i) {
        mesh += i ? ",0" : "0";
        uvs += i ? ",0" : "0";
    }
    std::string frames;
    for (int k = 0; k < 400; ++k) {
        frames += std::string(k ? "," : "") + "{\"duration\": 0, \"offset\": " +
                  std::to_string(k % 2 ? vertices * 2 - 1 : 0) + ", \"vertices\": [1]}";
    }
    const std::string text =
        "{\"armature\": [{\"name\": \"m\", \"bone\": [{\"name\": \"r\"}], \"slot\": [{\"name\": \"s\", \"parent\": \"r\"}],"
        " \"skin\": [{\"slot\": [{\"name\": \"s\", \"display\": [{\"type\": \"mesh\", \"name\": \"m\", " +
        mesh + "], " + uvs + "], \"triangles\": [0, 1, 2]}]}]}],"
        " \"animation\": [{\"name\": \"a\", \"duration\": 10, \"ffd\": [{\"name\": \"m\", \"slot\": \"s\", \"frame\": [" +
        frames + "]}]}]}]}";
    TestFactory factory;
    EXPECT_EQ(factory.parseDragonBonesData(text.data(), text.size()), nullptr);
    EXPECT_EQ(BaseFactory::_jsonParser.lastError(), "data too large");

    // A curved key over a long tween keeps at most 256 samples: a hundred
    // bytes of JSON would otherwise ask for 32,768 of them, and a file of
    // such keys for seconds of sampling.
    const std::string curved =
        "{\"armature\": [{\"name\": \"c\", \"bone\": [{\"name\": \"b\"}], \"animation\": [{\"name\": \"a\","
        " \"duration\": 32767, \"bone\": [{\"name\": \"b\", \"rotateFrame\": [{\"duration\": 32767,"
        " \"curve\": [0.5, 0, 0.5, 1], \"rotate\": 0}, {\"duration\": 0, \"rotate\": 90}]}]}]}]}";
    DragonBonesData* data = factory.parseDragonBonesData(curved.data(), curved.size(), "curved");
    ASSERT_NE(data, nullptr);
    const AnimationData* animation = data->getArmature("c")->getAnimation("a");
    const TimelineData* rotate = animation->boneTimelines.at("b")[0];
    const std::int16_t* key = data->frameArray + animation->frameOffset +
                              data->timelineArray[rotate->offset + BinaryOffset::TimelineFrameOffset];
    EXPECT_EQ(key[BinaryOffset::FrameTweenType], static_cast<int>(TweenType::Curve));
    EXPECT_EQ(key[BinaryOffset::FrameTweenEasingOrCurveSampleCount], 256);
}

}  // namespace
}  // namespace dbtest

namespace dbtest {
namespace {

// Work grows with the data, not with its square: a 20,000-bone chain
// declared child first parses, builds and advances quickly.
TEST(ParseTest, LongBoneChainsDeclaredBackwardsStayLinear) {
    const int count = 20000;
    std::string bones;
    for (int i = count - 1; i >= 0; --i) {
        bones += std::string(i == count - 1 ? "" : ",") + "{\"name\": \"b" + std::to_string(i) + "\"" +
                 (i > 0 ? ", \"parent\": \"b" + std::to_string(i - 1) + "\"" : std::string()) +
                 ", \"transform\": {\"x\": 1}}";
    }
    const std::string text = "{\"armature\": [{\"name\": \"chain\", \"bone\": [" + bones + "]}]}";
    TestFactory factory;
    ASSERT_NE(factory.parseDragonBonesData(text.data(), text.size(), "chain"), nullptr);
    Armature* armature = factory.buildArmature("chain");
    ASSERT_NE(armature, nullptr);
    armature->advanceTime(0.1f);
    EXPECT_FLOAT_EQ(armature->getBone("b19999")->globalTransformMatrix.tx, 20000.0f);
    armature->dispose();
}

}  // namespace
}  // namespace dbtest

namespace dbtest {
namespace {

// The bytes an annotated listing describes: two hex digits a byte, text
// between backticks as ASCII, "#" to the end of the line a comment.
std::string listingBytes(const std::string& listing) {
    std::string out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        for (std::size_t i = 0; i < line.size();) {
            const char c = line[i];
            if (c == '#') break;
            if (c == '`') {
                const std::size_t end = line.find('`', i + 1);
                out += line.substr(i + 1, end - i - 1);
                i = end + 1;
            } else if (std::isxdigit(static_cast<unsigned char>(c))) {
                out += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                i += 2;
            } else {
                ++i;
            }
        }
    }
    return out;
}

// The hand-written DBDT file plays as its listing says, checked against
// values worked out by hand at frames 1, 2 and 3 (0.1 s apart).
TEST(BinaryParseTest, HandWrittenFilePlaysAsItsListingSays) {
    const std::string bytes = readFixture("tiny.dbbin");
    ASSERT_EQ(bytes, listingBytes(readFixture("tiny.dbbin.txt")));
    ASSERT_EQ(bytes.size(), 828u);
    TestFactory factory;
    DragonBonesData* data = factory.parseDragonBonesData(bytes.data(), bytes.size(), "tiny");
    ASSERT_NE(data, nullptr) << BaseFactory::_binaryParser.lastError();
    Armature* armature = factory.buildArmature("a", "tiny");
    ASSERT_NE(armature, nullptr);
    factory.getClock()->add(armature);
    armature->getAnimation()->play("go");
    Bone* root = armature->getBone("root");
    Bone* tip = armature->getBone("tip");
    Slot* slot = armature->getSlot("s");
    auto* mesh = static_cast<RecordingSlot*>(slot);

    struct Frame {
        float turn;     // degrees: the curve's eased value times 90
        float x, y;     // root's translation
        float scaleX;   // root's x scale
        int display;
        float alpha;
        float lift;     // the third vertex's y offset
    };
    const Frame frames[] = {
        // x = 1/4 lies halfway between the samples at 1/6 and 2/6: (0.1 +
        // 0.2) / 2 = 0.15 -> 13.5 degrees. Halfway through the quad
        // ease-out: 0.5 + (0.75 - 0.5) x 50% = 0.625.
        {13.5f, 5, -2, 1.625f, 0, 0.5f, 1},
        // x = 1/2 is the sample at 3/6: 0.4 -> 36 degrees. The linear
        // tweens and the scale have reached their last keys.
        {36.0f, 10, -4, 2, 0, 0, 2},
        // x = 3/4 lies halfway between 4/6 and 5/6: 0.8 -> 72 degrees. The
        // slot shows nothing from frame 3.
        {72.0f, 10, -4, 2, -1, 0, 3},
    };
    for (const Frame& f : frames) {
        factory.instance()->advanceTime(0.1f);
        const float c = std::cos(f.turn * DEG_RAD), s = std::sin(f.turn * DEG_RAD);
        const Matrix& m = root->globalTransformMatrix;
        const float expected[6] = {c * f.scaleX, s * f.scaleX, -s, c, f.x, f.y};
        const float actual[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << f.turn << " root " << i;
        // tip sits 10 along root's x axis.
        EXPECT_NEAR(tip->globalTransformMatrix.tx, 10 * c * f.scaleX + f.x, 1e-3) << f.turn;
        EXPECT_NEAR(tip->global.y, 10 * s * f.scaleX + f.y, 1e-3) << f.turn;
        EXPECT_EQ(slot->getDisplayIndex(), f.display) << f.turn;
        EXPECT_NEAR(slot->getColorTransform().alphaMultiplier, f.alpha, 1e-4) << f.turn;
        if (f.display == 0) {
            ASSERT_EQ(mesh->meshVertices.size(), 6u);
            EXPECT_NEAR(mesh->meshVertices[5], 8 + f.lift, 1e-4) << f.turn;
            EXPECT_NEAR(mesh->meshVertices[2], 8, 1e-4) << f.turn;
        }
    }
    armature->dispose();
}

}  // namespace
}  // namespace dbtest


// Skeleton poses against values computed independently by
// tests/fixtures/spine/reference.py, and the pose operations the renderer
// and scripts use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "SpineTestSupport.h"

using namespace spinetest;

namespace {

constexpr float kTolerance = 2e-3f;

void expectNear(const rapidjson::Value& expected, const float* actual, int count, const std::string& what) {
    ASSERT_EQ(static_cast<int>(expected.Size()), count) << what;
    for (int i = 0; i < count; ++i) {
        double e = expected[static_cast<unsigned>(i)].GetDouble();
        EXPECT_NEAR(actual[i], e, kTolerance * std::max(1.0, std::fabs(e))) << what << " [" << i << "]";
    }
}

// Poses the skeleton as the reference does: setup pose, the animation at
// time from the setup pose, world transforms.
void pose(spSkeleton* skeleton, const char* animation, float time) {
    spSkeleton_setToSetupPose(skeleton);
    spAnimation_apply(spSkeletonData_findAnimation(skeleton->data, animation), skeleton, -1, time, 0, nullptr,
                      nullptr, 0, 1, 1, 0);
    spSkeleton_updateWorldTransform(skeleton);
}

// packed: the data and skeleton are made with the kit's packing on, as the
// renderers make theirs, and outlive it.
void checkAgainstReference(bool binary, bool packed = false) {
    Loaded hero;
    if (packed) spBeginPacking();
    loadHero(hero, binary);
    rapidjson::Document reference;
    std::string text = readFile(generated("hero-reference.json"));
    reference.Parse(text.c_str());
    ASSERT_TRUE(reference.IsObject());
    spSkeleton* skeleton = spSkeleton_create(hero.data);
    if (packed) spEndPacking();
    for (const auto& sample : reference["samples"].GetArray()) {
        std::string what = std::string(sample["animation"].GetString()) + " at " +
                           std::to_string(sample["time"].GetDouble()) + (sample["flipX"].GetBool() ? " flipped" : "");
        skeleton->flipX = sample["flipX"].GetBool();
        skeleton->x = static_cast<float>(sample["x"].GetDouble());
        skeleton->y = static_cast<float>(sample["y"].GetDouble());
        pose(skeleton, sample["animation"].GetString(), static_cast<float>(sample["time"].GetDouble()));
        for (const auto& bone : sample["bones"].GetObject()) {
            spBone* b = spSkeleton_findBone(skeleton, bone.name.GetString());
            ASSERT_NE(b, nullptr);
            const float actual[6] = {b->m00, b->m01, b->m10, b->m11, b->worldX, b->worldY};
            expectNear(bone.value, actual, 6, what + " bone " + bone.name.GetString());
        }
        float vertices[8];
        spSlot* body = spSkeleton_findSlot(skeleton, "body");
        spRegionAttachment_computeWorldVertices(reinterpret_cast<spRegionAttachment*>(body->attachment), body->bone,
                                                vertices, 0, 2);
        expectNear(sample["body"], vertices, 8, what + " body corners");
        spSlot* head = spSkeleton_findSlot(skeleton, "head");
        if (head->attachment) {  // hidden from 0.5 to 0.75 in walk
            spRegionAttachment_computeWorldVertices(reinterpret_cast<spRegionAttachment*>(head->attachment), head->bone,
                                                    vertices, 0, 2);
            expectNear(sample["head"], vertices, 8, what + " head corners");
        }
        expectNear(sample["headColor"], &head->color.r, 4, what + " head colour");
        spSlot* cape = spSkeleton_findSlot(skeleton, "cape");
        auto* mesh = reinterpret_cast<spVertexAttachment*>(cape->attachment);
        spVertexAttachment_computeWorldVertices(mesh, cape, 0, mesh->worldVerticesLength, vertices, 0, 2);
        expectNear(sample["cape"], vertices, 8, what + " cape vertices");
        spSlot* marker = spSkeleton_findSlot(skeleton, "marker");
        float point[3];
        auto* p = reinterpret_cast<spPointAttachment*>(marker->attachment);
        spPointAttachment_computeWorldPosition(p, marker->bone, &point[0], &point[1]);
        point[2] = spPointAttachment_computeWorldRotation(p, marker->bone);
        expectNear(sample["marker"], point, 3, what + " marker");
    }
    spSkeleton_dispose(skeleton);
}

}  // namespace

TEST(SpinePose, MatchesReferenceFromJson) { checkAgainstReference(false); }
TEST(SpinePose, MatchesReferenceFromBinary) { checkAgainstReference(true); }
TEST(SpinePose, MatchesReferenceWhenPacked) {
    checkAgainstReference(false, true);
    checkAgainstReference(true, true);
}

// With IK mix 1 and the target in reach, the chain's tip sits on the target:
// a check that needs no reference at all.
TEST(SpinePose, IkChainTipReachesTarget) {
    Loaded hero;
    loadHero(hero, false);
    spSkeleton* skeleton = spSkeleton_create(hero.data);
    for (int bend : {1, -1}) {
        spSkeleton_setToSetupPose(skeleton);
        spIkConstraint* ik = spSkeleton_findIkConstraint(skeleton, "reach");
        ik->mix = 1;
        ik->bendDirection = bend;
        spSkeleton_updateWorldTransform(skeleton);
        spBone* lower = spSkeleton_findBone(skeleton, "lower");
        spBone* target = spSkeleton_findBone(skeleton, "target");
        EXPECT_NEAR(lower->worldX + lower->data->length * lower->m00, target->worldX, 1e-3);
        EXPECT_NEAR(lower->worldY + lower->data->length * lower->m10, target->worldY, 1e-3);
    }
    spSkeleton_dispose(skeleton);
}

// The same with the parent bone scaled unevenly: the child's reach is an
// ellipse, solved apart from the circle.
TEST(SpinePose, IkWithUnevenParentScaleReachesTarget) {
    Loaded hero;
    loadHero(hero, false);
    spSkeletonData_findBone(hero.data, "upper")->scaleY = 2;
    spSkeleton* skeleton = spSkeleton_create(hero.data);
    spIkConstraint* ik = spSkeleton_findIkConstraint(skeleton, "reach");
    ik->mix = 1;
    spBone* lower = spSkeleton_findBone(skeleton, "lower");
    spBone* target = spSkeleton_findBone(skeleton, "target");
    for (float x : {20.0f, 40.0f, 0.0f}) {
        target->x = x;
        spSkeleton_updateWorldTransform(skeleton);
        EXPECT_NEAR(lower->worldX + lower->data->length * lower->m00, target->worldX, 1e-2) << x;
        EXPECT_NEAR(lower->worldY + lower->data->length * lower->m10, target->worldY, 1e-2) << x;
    }
    spSkeleton_dispose(skeleton);
}

// Local values recovered from a world transform are the ones it was made of
// (for bones without shear: the recovered form folds shear x into rotation).
TEST(SpinePose, AppliedTransformRoundTrip) {
    Loaded hero;
    loadHero(hero, false);
    spSkeleton* skeleton = spSkeleton_create(hero.data);
    pose(skeleton, "walk", 0.3f);
    for (const char* name : {"hip", "upper", "lower", "target"}) {
        spBone* bone = spSkeleton_findBone(skeleton, name);
        const float before[5] = {bone->ax, bone->ay, bone->arotation, bone->ascaleX, bone->ascaleY};
        spBone_updateAppliedTransform(bone);
        const float after[5] = {bone->ax, bone->ay, bone->arotation, bone->ascaleX, bone->ascaleY};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(after[i], before[i], 1e-3) << name << " " << i;
    }
    spSkeleton_dispose(skeleton);
}

TEST(SpinePose, DrawOrderKeys) {
    Loaded hero;
    loadHero(hero, true);
    spSkeleton* skeleton = spSkeleton_create(hero.data);
    auto names = [&] {
        std::string out;
        for (int i = 0; i < skeleton->slotsCount; ++i) out += std::string(skeleton->drawOrder[i]->data->name) + " ";
        return out;
    };
    EXPECT_EQ(names(), "body head cape box marker ");
    pose(skeleton, "walk", 0.6f);
    EXPECT_EQ(names(), "cape body head box marker ");
    pose(skeleton, "walk", 0.95f);
    EXPECT_EQ(names(), "body head cape box marker ");
    spSkeleton_dispose(skeleton);
}

TEST(SpinePose, SkinsAndAttachments) {
    Loaded hero;
    loadHero(hero, false);
    spSkeleton* skeleton = spSkeleton_create(hero.data);
    spSlot* head = spSkeleton_findSlot(skeleton, "head");
    spSlot* cape = spSkeleton_findSlot(skeleton, "cape");
    EXPECT_STREQ(head->attachment->name, "head");

    EXPECT_FALSE(spSkeleton_setSkinByName(skeleton, "nope"));
    EXPECT_FALSE(spSkeleton_setSkinByName(skeleton, ""));
    // Switching skins swaps the attachments shown from the old skin; without
    // an old skin, the setup attachments the new skin has.
    EXPECT_TRUE(spSkeleton_setSkinByName(skeleton, "alt"));
    EXPECT_STREQ(head->attachment->name, "helmet");
    EXPECT_NE(reinterpret_cast<spMeshAttachment*>(cape->attachment)->parentMesh, nullptr);
    EXPECT_TRUE(spSkeleton_setSkinByName(skeleton, nullptr));
    EXPECT_EQ(skeleton->skin, nullptr);
    EXPECT_STREQ(head->attachment->name, "helmet");  // removing a skin changes no slot
    spSkeleton_setSlotsToSetupPose(skeleton);
    EXPECT_STREQ(head->attachment->name, "head");   // the default skin's

    EXPECT_TRUE(spSkeleton_setAttachment(skeleton, "head", nullptr));
    EXPECT_EQ(head->attachment, nullptr);
    EXPECT_FALSE(spSkeleton_setAttachment(skeleton, "head", "cape"));  // not in this slot
    EXPECT_FALSE(spSkeleton_setAttachment(skeleton, "nope", "head"));
    EXPECT_EQ(head->attachment, nullptr);
    EXPECT_TRUE(spSkeleton_setAttachment(skeleton, "head", "head"));
    EXPECT_NE(spSkeleton_getAttachmentForSlotName(skeleton, "cape", "cape"), nullptr);
    EXPECT_EQ(spSkeleton_getAttachmentForSlotName(skeleton, "cape", "head"), nullptr);
    EXPECT_EQ(spSkeleton_findBone(skeleton, "nope"), nullptr);
    EXPECT_EQ(spSkeleton_findSlot(skeleton, nullptr), nullptr);
    EXPECT_STREQ(spSkin_getAttachmentName(hero.data->defaultSkin, 2, 0), "cape");
    EXPECT_EQ(spSkin_getAttachmentName(hero.data->defaultSkin, 2, 1), nullptr);

    // A new attachment resets the slot's deform.
    pose(skeleton, "walk", 1);
    EXPECT_EQ(cape->attachmentVerticesCount, 12);
    spSkeleton_setSkinByName(skeleton, "alt");
    spSkeleton_setAttachment(skeleton, "cape", "cape");
    EXPECT_EQ(cape->attachmentVerticesCount, 0);
    // The linked mesh takes its parent's deform keys.
    pose(skeleton, "walk", 1);
    EXPECT_NE(reinterpret_cast<spMeshAttachment*>(cape->attachment)->parentMesh, nullptr);
    EXPECT_EQ(cape->attachmentVerticesCount, 12);
    spSkeleton_dispose(skeleton);
}

// Bezier keys ease as the editor draws them: linearly in x along the
// polyline of (0, 0), the curve's points at t = 0.1 .. 0.9 and (1, 1). The
// figures are read off that polyline by hand; the exact curve differs (for
// (0, 1)-(0, 1) at 0.1 it gives 0.8461, for the repro below 5.308).
TEST(SpinePose, CurveKinds) {
    struct Case {
        float cx1, cy1, cx2, cy2, percent, eased;
    };
    const Case cases[] = {
        {0.25f, 0, 0.75f, 1, 0.5f, 0.5f},          // symmetric
        {0.25f, 0, 0.75f, 1, 1 / 30.0f, 0.011382f}, // first chord: (0, 0) to (0.082, 0.028)
        {0.25f, 0, 0.75f, 1, 0.95f, 0.982927f},     // last chord: (0.918, 0.972) to (1, 1)
        {0, 1, 0, 1, 0.1f, 0.837705f},              // between t = 0.4 (0.064, 0.784) and 0.5 (0.125, 0.875)
        {0, 1, 0, 1, 0, 0},
        {0, 1, 0, 1, 1, 1},
    };
    spTimeline* t = spTimeline_create(SP_TIMELINE_ROTATE, 2);
    for (const Case& c : cases) {
        spTimeline_setCurve(t, 0, c.cx1, c.cy1, c.cx2, c.cy2);
        EXPECT_NEAR(spTimeline_getCurvePercent(t, 0, c.percent), c.eased, 1e-6)
            << c.cx1 << " " << c.cy1 << " " << c.cx2 << " " << c.cy2 << " at " << c.percent;
    }
    spTimeline_setStepped(t, 0);
    EXPECT_EQ(spTimeline_getCurvePercent(t, 0, 0.99f), 0);
    spTimeline_setLinear(t, 0);
    EXPECT_EQ(spTimeline_getCurvePercent(t, 0, 0.3f), 0.3f);
    spTimeline_dispose(t);
}

// One bone keyed from x 0 to 1000 over a second with the curve
// (0.25, 0)-(0.75, 1), played by an animation state: two steps of 1/60 s
// in, x is 1000 x 0.028 x (1/30) / 0.082 = 11.382, in JSON and binary data
// of both versions.
TEST(SpinePose, BezierKeysThroughEveryReader) {
    spAttachmentLoader* loader = makePlainLoader();
    for (const char* version : {"3.5.51", "3.6.53"}) {
        const std::string json = std::string(R"({"skeleton": {"spine": ")") + version + R"("},
          "bones": [{"name": "root"}, {"name": "mover", "parent": "root"}],
          "animations": {"slide": {"bones": {"mover": {"translate": [
            {"time": 0, "x": 0, "curve": [0.25, 0, 0.75, 1]}, {"time": 1, "x": 1000}]}}}}})";
        const std::string path = generated("curve-") + version + ".json";
        {
            std::ofstream out(path);
            out << json;
        }
        const std::string command = std::string(SPINE_PYTHON) + " " + ENGINE_FIXTURES_DIR +
                                    "/spine/write_skel.py " + path + " " + path + ".skel";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string bytes = readFile(path + ".skel");

        spSkeletonJson* jsonReader = spSkeletonJson_create(loader);
        spSkeletonBinary* binaryReader = spSkeletonBinary_create(loader);
        spSkeletonData* forms[2] = {
            spSkeletonJson_readSkeletonData(jsonReader, json.data(), static_cast<int>(json.size())),
            spSkeletonBinary_readSkeletonData(binaryReader, reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<int>(bytes.size()))};
        for (spSkeletonData* data : forms) {
            ASSERT_NE(data, nullptr) << version;
            spSkeleton* skeleton = spSkeleton_create(data);
            spAnimationStateData* stateData = spAnimationStateData_create(data);
            spAnimationState* state = spAnimationState_create(stateData);
            spAnimationState_setAnimationByName(state, 0, "slide", 1);
            for (float dt : {0.0f, 1 / 60.0f, 1 / 60.0f}) {
                spAnimationState_update(state, dt);
                spAnimationState_apply(state, skeleton);
            }
            spSkeleton_updateWorldTransform(skeleton);
            EXPECT_NEAR(spSkeleton_findBone(skeleton, "mover")->worldX, 11.382f, 1e-3) << version;
            spAnimationState_dispose(state);
            spAnimationStateData_dispose(stateData);
            spSkeleton_dispose(skeleton);
            spSkeletonData_dispose(data);
        }
        spSkeletonJson_dispose(jsonReader);
        spSkeletonBinary_dispose(binaryReader);
    }
    spAttachmentLoader_dispose(loader);
}

// Transform and path constraints on small skeletons whose answers are known
// by hand.
TEST(SpinePose, TransformAndPathConstraints) {
    const std::string json = R"({
      "skeleton": {"spine": "3.5.51"},
      "bones": [{"name": "root"},
                {"name": "target", "parent": "root", "x": 30, "y": 40, "rotation": 90},
                {"name": "follower", "parent": "root", "x": -10, "rotation": 0},
                {"name": "half", "parent": "root", "x": -10},
                {"name": "p0", "parent": "root", "length": 10},
                {"name": "p1", "parent": "p0", "length": 10},
                {"name": "p2", "parent": "p1", "length": 10},
                {"name": "copy", "parent": "root"},
                {"name": "nudged", "parent": "root", "x": -10, "rotation": 5}],
      "slots": [{"name": "rail", "bone": "root", "attachment": "rail"}],
      "transform": [{"name": "follow", "order": 0, "bones": ["follower"], "target": "target", "x": 5},
                    {"name": "halfway", "order": 1, "bones": ["half"], "target": "target",
                     "rotateMix": 0.5, "translateMix": 0.5, "scaleMix": 0, "shearMix": 0},
                    {"name": "local", "order": 3, "bones": ["copy"], "target": "target", "local": true,
                     "rotation": 10, "x": 2},
                    {"name": "relative", "order": 4, "bones": ["nudged"], "target": "target", "local": true,
                     "relative": true}],
      "path": [{"name": "along", "order": 2, "bones": ["p0", "p1", "p2"], "target": "rail",
                "positionMode": "fixed", "spacingMode": "fixed", "rotateMode": "tangent", "position": 5, "spacing": 20}],
      "skins": {"default": {"rail": {"rail": {"type": "path", "vertexCount": 6, "closed": false, "constantSpeed": true,
                 "vertices": [-33.3333333,0, 0,0, 33.3333333,0, 66.6666667,0, 100,0, 133.3333333,0], "lengths": [0, 100]}}}}
    })";
    spAttachmentLoader* loader = makePlainLoader();
    spSkeletonJson* reader = spSkeletonJson_create(loader);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.data(), static_cast<int>(json.size()));
    ASSERT_NE(data, nullptr) << reader->error;
    spSkeleton* skeleton = spSkeleton_create(data);

    // Full mixes: the target's frame, offset 5 along its x axis (which
    // points up): (30, 45), turned 90 degrees.
    spBone* follower = spSkeleton_findBone(skeleton, "follower");
    EXPECT_NEAR(follower->worldX, 30, 1e-4);
    EXPECT_NEAR(follower->worldY, 45, 1e-4);
    EXPECT_NEAR(spBone_getWorldRotationX(follower), 90, 1e-3);
    spBone* half = spSkeleton_findBone(skeleton, "half");
    EXPECT_NEAR(half->worldX, 10, 1e-4);  // halfway from (-10, 0) to (30, 40)
    EXPECT_NEAR(half->worldY, 20, 1e-4);
    EXPECT_NEAR(spBone_getWorldRotationX(half), 45, 1e-3);

    // Local: the target's local values plus the offsets; relative local:
    // added to the bone's own.
    spBone* copy = spSkeleton_findBone(skeleton, "copy");
    EXPECT_NEAR(copy->worldX, 32, 1e-4);
    EXPECT_NEAR(copy->worldY, 40, 1e-4);
    EXPECT_NEAR(spBone_getWorldRotationX(copy), 100, 1e-3);
    spBone* nudged = spSkeleton_findBone(skeleton, "nudged");
    EXPECT_NEAR(nudged->worldX, 20, 1e-4);
    EXPECT_NEAR(nudged->worldY, 40, 1e-4);
    EXPECT_NEAR(spBone_getWorldRotationX(nudged), 95, 1e-3);

    // A straight rail from (0,0) to (100,0): bones 20 apart from x = 5,
    // facing along it.
    const float expectedX[3] = {5, 25, 45};
    for (int i = 0; i < 3; ++i) {
        spBone* bone = skeleton->bones[4 + i];
        EXPECT_NEAR(bone->worldX, expectedX[i], 1e-2) << i;
        EXPECT_NEAR(bone->worldY, 0, 1e-3) << i;
        EXPECT_NEAR(spBone_getWorldRotationX(bone), 0, 1e-2) << i;
    }
    // Past the end the rail continues straight.
    spSkeleton_findPathConstraint(skeleton, "along")->position = 90;
    spSkeleton_updateWorldTransform(skeleton);
    EXPECT_NEAR(skeleton->bones[6]->worldX, 130, 1e-2);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(reader);
    spAttachmentLoader_dispose(loader);
}

// Constant speed on a bent path of curves of unequal length, as the editor
// measures it: each curve's length is its polyline through t = 0, 0.25,
// 0.5, 0.75 and 1, which places the position on a curve; within it the
// polyline through t = 0, 0.1, .., 1 gives the chord and the fraction along
// it, and t = (chord + fraction) / 10. The bone faces along the curve there.
// Ten steps for both measures put the open case at (205.205, 99.505) facing
// -10.31 degrees.
TEST(SpinePose, ConstantSpeedPathMeasuresAsTheEditor) {
    struct Case {
        bool closed;
        float position, x, y, rotation;
    };
    const Case cases[] = {
        {false, 0.5f, 203.98925f, 99.70345f, -8.17402f},
        {true, 0.5f, 375.65753f, -10.20381f, -0.21280f},
        {true, 0.9f, 85.98019f, 10.53822f, -174.99533f},  // on the closing curve
        {true, 1.25f, 191.41211f, 99.14437f, 10.56815f},  // round once, then a quarter
    };
    spAttachmentLoader* loader = makePlainLoader();
    for (const Case& c : cases) {
        const std::string json = std::string(R"({"skeleton": {"spine": "3.6.53"},
          "bones": [{"name": "root"}, {"name": "rider", "parent": "root"}],
          "slots": [{"name": "rail", "bone": "root", "attachment": "rail"}],
          "path": [{"name": "ride", "bones": ["rider"], "target": "rail", "positionMode": "percent",
                    "rotateMode": "tangent", "position": )") + std::to_string(c.position) + R"(}],
          "skins": {"default": {"rail": {"rail": {"type": "path", "vertexCount": 9, "constantSpeed": true,
            "closed": )" + (c.closed ? "true" : "false") + R"(, "lengths": [1, 1, 1],
            "vertices": [-50,0, 0,0, 50,0,  150,100, 200,100, 250,100,  350,-50, 400,0, 450,50]}}}}})";
        spSkeletonJson* reader = spSkeletonJson_create(loader);
        spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.data(), static_cast<int>(json.size()));
        ASSERT_NE(data, nullptr) << reader->error;
        spSkeleton* skeleton = spSkeleton_create(data);
        spSkeleton_updateWorldTransform(skeleton);
        spBone* rider = spSkeleton_findBone(skeleton, "rider");
        EXPECT_NEAR(rider->worldX, c.x, 2e-3) << c.closed << " " << c.position;
        EXPECT_NEAR(rider->worldY, c.y, 2e-3) << c.closed << " " << c.position;
        EXPECT_NEAR(spBone_getWorldRotationX(rider), c.rotation, 2e-3) << c.closed << " " << c.position;
        spSkeleton_dispose(skeleton);
        spSkeletonData_dispose(data);
        spSkeletonJson_dispose(reader);
    }
    spAttachmentLoader_dispose(loader);
}

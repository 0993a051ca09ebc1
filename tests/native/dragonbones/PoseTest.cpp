// Poses of the hero's walk at sample times against values computed by
// tests/fixtures/dragonbones/reference.py from the JSON data alone: bone
// matrices (curve, quad and linear tweens, short-way rotation, two-bone IK
// with an animated weight), the weighted and deformed cape mesh, the arm's
// display and colour, the child armature's inherited animation, and the
// decomposed global transform of every bone and slot.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

TEST(PoseTest, WalkMatchesTheIndependentReference) {
    std::ifstream in(ENGINE_DRAGONBONES_POSES);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document expected;
    expected.Parse(text.str().c_str());
    ASSERT_TRUE(expected.IsObject());

    TestFactory factory;
    ASSERT_NE(loadHero(factory), nullptr);
    Armature* armature = factory.buildArmature("hero");
    ASSERT_NE(armature, nullptr);
    factory.getClock()->add(armature);
    armature->getAnimation()->play("walk");
    auto* cape = static_cast<RecordingSlot*>(armature->getSlot("cape"));
    Slot* arm = armature->getSlot("arm");
    Armature* hat = armature->getSlot("hat")->getChildArmature();
    ASSERT_NE(hat, nullptr);

    const float dt = static_cast<float>(expected["dt"].GetDouble());
    for (const auto& sample : expected["samples"].GetArray()) {
        factory.instance()->advanceTime(dt);
        const double t = sample["t"].GetDouble();
        for (auto it = sample["bones"].MemberBegin(); it != sample["bones"].MemberEnd(); ++it) {
            Bone* bone = armature->getBone(it->name.GetString());
            ASSERT_NE(bone, nullptr);
            const Matrix& m = bone->globalTransformMatrix;
            const float actual[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
            for (int i = 0; i < 6; ++i) {
                EXPECT_NEAR(actual[i], it->value[i].GetDouble(), 2e-3)
                    << "t=" << t << " bone " << it->name.GetString() << " element " << i;
            }
        }
        const auto& vertices = sample["cape"];
        ASSERT_EQ(cape->meshVertices.size(), vertices.Size());
        for (rapidjson::SizeType i = 0; i < vertices.Size(); ++i) {
            EXPECT_NEAR(cape->meshVertices[i], vertices[i].GetDouble(), 2e-3) << "t=" << t << " cape " << i;
        }
        EXPECT_EQ(arm->getDisplayIndex(), sample["armDisplay"].GetInt()) << "t=" << t;
        EXPECT_NEAR(arm->getColorTransform().alphaMultiplier, sample["armAlpha"].GetDouble(), 1e-4) << "t=" << t;
        // `global` is current after every advance, without being asked.
        Bone* hatRoot = hat->getBone("root");
        EXPECT_NEAR(hatRoot->global.rotation, sample["hatRotation"].GetDouble(), 1e-4) << "t=" << t;
        for (Armature* owner : {armature, hat}) {
            std::vector<TransformObject*> objects(owner->getBones().begin(), owner->getBones().end());
            objects.insert(objects.end(), owner->getSlots().begin(), owner->getSlots().end());
            for (TransformObject* object : objects) {
                Matrix fromGlobal;
                object->global.toMatrix(fromGlobal);
                const Matrix& m = object->globalTransformMatrix;
                const float pairs[6][2] = {{fromGlobal.a, m.a}, {fromGlobal.b, m.b}, {fromGlobal.c, m.c},
                                           {fromGlobal.d, m.d}, {fromGlobal.tx, m.tx}, {fromGlobal.ty, m.ty}};
                for (const auto& pair : pairs) EXPECT_NEAR(pair[0], pair[1], 1e-4) << "t=" << t;
            }
        }
    }
}

}  // namespace
}  // namespace dbtest

// Bones that keep their own scale ("inheritScale": false, as every bone of
// the 5.x editors' demos has): they take their parent's place and rotation,
// but none of its skew; under a parent whose x axis is scaled negatively
// they turn half round, and under a reflecting parent they mirror their own
// rotation (and turn their skew half round when they keep the reflection, or
// when the armature is flipped on one axis only). Figures worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

std::vector<float> matrixOf(const Bone* bone) {
    const Matrix& m = bone->globalTransformMatrix;
    return {m.a, m.b, m.c, m.d, m.tx, m.ty};
}

void expectMatrix(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << what << " [" << i << "]";
}

// Builds armature "a" of the text, adds it to the clock and poses it.
Armature* build(TestFactory& factory, const std::string& text) {
    if (factory.parseDragonBonesData(text.data(), text.size(), "d") == nullptr) {
        ADD_FAILURE() << BaseFactory::_jsonParser.lastError();
        return nullptr;
    }
    Armature* armature = factory.buildArmature("a", "d");
    if (armature == nullptr) return nullptr;
    factory.getClock()->add(armature);
    return armature;
}

TEST(InheritTest, BonesKeepingTheirScaleTakeTheParentsRotationOnly) {
    const float c30 = std::cos(30.0f * DEG_RAD), s30 = 0.5f;
    const float c10 = std::cos(10.0f * DEG_RAD), s10 = std::sin(10.0f * DEG_RAD);
    const struct {
        const char* name;
        const char* parent;  // the parent bone's transform
        const char* child;   // the child bone's flags and transform
        bool flipX, flipY;
        std::vector<float> expected;
    } cases[] = {
        {"skewed parent", R"({"skX": 0, "skY": 10})", R"("inheritScale": false, "transform": {"x": 100})", false, false,
         {c10, s10, -s10, c10, 100 * c10, 100 * s10}},
        {"mirrored parent", R"({"scX": -1})", R"("inheritScale": false, "transform": {"x": 100, "skX": 30, "skY": 30})", false, false,
         {-c30, s30, s30, c30, -100, 0}},
        {"mirrored parent, reflection not inherited", R"({"scX": -1})",
         R"("inheritScale": false, "inheritReflection": false, "transform": {"x": 100, "skX": 30, "skY": 30})", false, false,
         {-c30, s30, -s30, -c30, -100, 0}},
        {"armature flipped on x", R"({})",
         R"("inheritScale": false, "inheritReflection": false, "transform": {"x": 100, "skX": 30, "skY": 30})", true, false,
         {-c30, s30, s30, c30, -100, 0}},
        {"armature flipped on both axes", R"({})",
         R"("inheritScale": false, "inheritReflection": false, "transform": {"x": 100, "skX": 30, "skY": 30})", true, true,
         {-c30, -s30, s30, -c30, -100, 0}},
        // A bone that inherits everything takes the whole parent matrix.
        {"inheriting scale", R"({"skX": 0, "skY": 10})", R"("inheritScale": true, "transform": {"x": 100})", false,
         false, {c10, s10, 0, 1, 100 * c10, 100 * s10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string(R"({"name": "d", "version": "5.5", "armature": [{"name": "a", "bone": [
            {"name": "parent", "inheritScale": false, "transform": )") +
                                 c.parent + R"(},
            {"name": "child", "parent": "parent", )" +
                                 c.child + "}]}]}";
        TestFactory factory;
        Armature* armature = build(factory, text);
        ASSERT_NE(armature, nullptr);
        armature->setFlipX(c.flipX);
        armature->setFlipY(c.flipY);
        factory.instance()->advanceTime(0.0f);
        expectMatrix(matrixOf(armature->getBone("child")), c.expected, c.name);
        armature->dispose();
        factory.instance()->advanceTime(0.0f);
    }
}

}  // namespace
}  // namespace dbtest

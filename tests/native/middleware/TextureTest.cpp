// The middleware texture's parameter callback and the sprite frame's hold on
// its texture.
#include <gtest/gtest.h>

#include <vector>

#include "base/Ref.h"
#include "editor-support/SpriteFrame.h"
#include "editor-support/Texture2D.h"

using namespace engine::middleware;

namespace {

// setTexParameters should pass the texture's real index and its four parameters to the callback
// only while one is set. It should also cope with a callback that installs another while it runs.
TEST(Texture2DTest, ParameterCallbackGetsTheCurrentIndex)
{
    auto* texture = new Texture2D();
    TextureParameters parameters{GL_LINEAR, GL_NEAREST, GL_REPEAT, GL_CLAMP_TO_EDGE};
    texture->setTexParameters(parameters); // no callback yet: nothing

    std::vector<std::vector<unsigned int>> calls;
    texture->setTexParamCallback([&](int index, unsigned a, unsigned b, unsigned c, unsigned d) {
        calls.push_back({static_cast<unsigned>(index), a, b, c, d});
    });
    // The callback reports the index given here.
    texture->setRealTextureIndex(12);
    texture->setTexParameters(parameters);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<unsigned>{12, GL_LINEAR, GL_NEAREST, GL_REPEAT, GL_CLAMP_TO_EDGE}));

    texture->setTexParamCallback(nullptr);
    texture->setTexParameters(parameters);
    EXPECT_EQ(calls.size(), 1u);

    // A callback that replaces itself while it runs.
    int replaced = 0;
    texture->setTexParamCallback([&](int, unsigned, unsigned, unsigned, unsigned) {
        texture->setTexParamCallback([&](int, unsigned, unsigned, unsigned, unsigned) { ++replaced; });
    });
    // The first call runs the original callback, which installs the counter. Only the second call
    // reaches the counter, so replaced ends at 1.
    texture->setTexParameters(parameters);
    texture->setTexParameters(parameters);
    EXPECT_EQ(replaced, 1);
    texture->dropRef();
}

// A sprite frame adds one reference to its texture and gives it up when set up with another
// texture. A frame with no texture releases nothing.
TEST(SpriteFrameTest, HoldsItsTextureOnce)
{
    auto* texture = new Texture2D();
    {
        SpriteFrame* frame = SpriteFrame::makeForTexture(texture, {1, 2, 3, 4}, true, {5, 6}, {7, 8});
        frame->holdRef();
        EXPECT_EQ(texture->refCount(), 2);
        EXPECT_EQ(frame->texture(), texture);
        EXPECT_TRUE(frame->isRotated());
        EXPECT_EQ(frame->rect().width, 3);
        EXPECT_EQ(frame->originalSize().y, 8);
        // Draining the current deferred-release pool drops one reference from the frame, leaving
        // only the holdRef.
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        EXPECT_EQ(frame->refCount(), 1);
        // Set up again: the earlier texture is let go.
        auto* other = new Texture2D();
        frame->setUpWithTexture(other, {}, false, {}, {});
        EXPECT_EQ(texture->refCount(), 1);
        EXPECT_EQ(other->refCount(), 2);
        other->dropRef();
        frame->dropRef();
    }
    auto* empty = new SpriteFrame();
    EXPECT_EQ(empty->texture(), nullptr);
    empty->dropRef(); // releases nothing
    // Only the texture's first reference remains; dropping it ends the test with nothing held.
    EXPECT_EQ(texture->refCount(), 1);
    texture->dropRef();
}

} // namespace

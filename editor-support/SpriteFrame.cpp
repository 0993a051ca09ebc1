// The middleware sprite frame.
#include "editor-support/SpriteFrame.h"

#include "editor-support/Texture2D.h"

namespace engine {
namespace middleware {

SpriteFrame* SpriteFrame::makeForTexture(Texture2D* texture, const FloatRect& rect, bool rotated,
                                         const Float2& offset, const Float2& originalSize)
{
    // The frame is fully set up before it is handed to the autorelease pool, so a caller that
    // never takes a reference still gets a complete frame until the pool drains.
    auto* frame = new SpriteFrame();
    frame->setUpWithTexture(texture, rect, rotated, offset, originalSize);
    frame->dropRefLater();
    return frame;
}

SpriteFrame::~SpriteFrame()
{
    // Gives back the one reference that setUpWithTexture took.
    if (_texture)
        _texture->dropRef();
}

bool SpriteFrame::setUpWithTexture(Texture2D* texture, const FloatRect& rect, bool rotated, const Float2& offset,
                                   const Float2& originalSize)
{
    // The new reference is taken before the old one is dropped, so setting the same texture again
    // on this frame cannot free it between the two calls.
    if (texture)
        texture->holdRef();
    if (_texture)
        _texture->dropRef();
    _texture = texture;
    _rect = rect;
    _offset = offset;
    _originalSize = originalSize;
    _rotated = rotated;
    return true;
}

} // namespace middleware
} // namespace engine

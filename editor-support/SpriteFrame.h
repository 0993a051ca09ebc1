// engine::middleware::SpriteFrame: a rectangle of a middleware texture (in
// texture pixels, possibly rotated, with its offset and original size), as
// the DragonBones texture data uses it. Holds one reference on its texture.
// Reference-counted; main thread only.
#pragma once

#include "base/Ref.h"
#include "base/Types.h"

namespace engine {
namespace middleware {

class Texture2D;

class SpriteFrame : public Ref {
public:
    // A new frame, autoreleased (the caller holds it past the frame with holdRef).
    static SpriteFrame* makeForTexture(Texture2D* texture, const FloatRect& rect, bool rotated, const Float2& offset,
                                       const Float2& originalSize);

    SpriteFrame() = default;
    ~SpriteFrame() override;

    // Stores the texture (taking a reference when not null) and the geometry.
    // A texture set earlier is let go.
    bool setUpWithTexture(Texture2D* texture, const FloatRect& rect, bool rotated, const Float2& offset,
                          const Float2& originalSize);

    // No reference taken.
    Texture2D* texture() const { return _texture; }
    const FloatRect& rect() const { return _rect; }
    bool isRotated() const { return _rotated; }
    const Float2& offset() const { return _offset; }
    const Float2& originalSize() const { return _originalSize; }

private:
    FloatRect _rect;
    bool _rotated = false;
    Float2 _offset;
    Float2 _originalSize;
    Texture2D* _texture = nullptr;
};

} // namespace middleware
} // namespace engine

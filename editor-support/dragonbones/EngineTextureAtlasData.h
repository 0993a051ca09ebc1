// The DragonBones texture atlas of the integration: the atlas holds the
// middleware texture of its page (the script renderer's texture, named by its
// real texture index), and each region holds a sprite frame cut from it, which
// the slots read when they build their vertices. Both classes are pooled
// runtime objects: they come from BaseObject::borrowObject and go back with
// returnToPool, whose clear hook gives up the references they hold.
// Main thread only.
#pragma once

#include "kits/dragonbones/TextureAtlasData.h"

namespace engine {
namespace middleware {
class SpriteFrame;
class Texture2D;
} // namespace middleware
} // namespace engine

namespace dragonBones {

class EngineTextureData : public TextureData {
    BIND_CLASS_TYPE_B(EngineTextureData);

public:
    // Cut from the atlas's render texture; null until the atlas has one.
    // The texture data holds one reference on it.
    engine::middleware::SpriteFrame* spriteFrame = nullptr;

    // The record as the integration's type; null for null and for a record
    // of any other type.
    static EngineTextureData* from(TextureData* texture)
    {
        return texture && texture->getClassTypeIndex() == getTypeIndex() ? static_cast<EngineTextureData*>(texture)
                                                                         : nullptr;
    }

    ~EngineTextureData() override;
    void _onClear() override;

protected:
    EngineTextureData() = default;
};

class EngineTextureAtlasData : public TextureAtlasData {
    BIND_CLASS_TYPE_B(EngineTextureAtlasData);

public:
    ~EngineTextureAtlasData() override;
    void _onClear() override;
    TextureData* createTexture() const override;

    // Sets the page texture. A new non-null texture gives a sprite frame to
    // every region that has none yet (regions keep frames cut from an
    // earlier texture); null takes every region's frame away.
    void setRenderTexture(engine::middleware::Texture2D* value);
    engine::middleware::Texture2D* getRenderTexture() const { return renderTexture; }

protected:
    EngineTextureAtlasData() = default;

private:
    // The atlas holds one reference on it.
    engine::middleware::Texture2D* renderTexture = nullptr;
};

} // namespace dragonBones

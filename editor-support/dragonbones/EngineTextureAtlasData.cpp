// The integration's atlas and region records.
#include "editor-support/dragonbones/EngineTextureAtlasData.h"

#include "editor-support/SpriteFrame.h"
#include "editor-support/Texture2D.h"

namespace dragonBones {

namespace {

// Gives up the reference held through the pointer and forgets it.
template <class T>
void dropHeld(T*& held)
{
    if (held)
        held->dropRef();
    held = nullptr;
}

} // namespace

// Runs this class's clear hook on destruction too, so a record deleted without going back to the
// pool still gives up its sprite frame.
EngineTextureData::~EngineTextureData() { EngineTextureData::_onClear(); }

void EngineTextureData::_onClear()
{
    TextureData::_onClear();
    dropHeld(spriteFrame);
}

EngineTextureAtlasData::~EngineTextureAtlasData() { EngineTextureAtlasData::_onClear(); }

void EngineTextureAtlasData::_onClear()
{
    TextureAtlasData::_onClear();
    dropHeld(renderTexture);
}

TextureData* EngineTextureAtlasData::createTexture() const
{
    return BaseObject::borrowObject<EngineTextureData>();
}

void EngineTextureAtlasData::setRenderTexture(engine::middleware::Texture2D* value)
{
    // Setting the texture already held does nothing, so regions without a frame get none from a
    // repeated call.
    if (value == renderTexture)
        return;
    // Take the new reference before giving up the old one.
    if (value)
        value->holdRef();
    if (renderTexture)
        renderTexture->dropRef();
    renderTexture = value;

    for (auto& entry : textures) {
        EngineTextureData* texture = EngineTextureData::from(entry.second);
        if (!texture)
            continue;
        // Clearing the page takes every region's frame, so getTexture on its slots then gives
        // null.
        if (!value) {
            dropHeld(texture->spriteFrame);
            continue;
        }
        // A region that already has a frame keeps it, even one cut from an earlier texture.
        if (texture->spriteFrame)
            continue;
        const Rectangle& region = texture->region;
        // A rotated region swaps its sides: one 30 wide and 50 high gives a rect 50 wide and 30
        // high.
        engine::FloatRect rect(region.x, region.y, texture->rotated ? region.height : region.width,
                               texture->rotated ? region.width : region.height);
        engine::Float2 size(rect.width, rect.height);
        texture->spriteFrame = engine::middleware::SpriteFrame::makeForTexture(value, rect, texture->rotated,
                                                                                engine::Float2(), size);
        // This is the region's one reference, given up by its clear hook.
        texture->spriteFrame->holdRef();
    }
}

} // namespace dragonBones

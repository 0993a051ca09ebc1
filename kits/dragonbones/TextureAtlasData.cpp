// DragonBones runtime kit: atlas and region records: regions filed by name,
// and copies.
#include "TextureAtlasData.h"

#include <cstdio>

namespace dragonBones {

// Every filed texture and every replaced one goes back to the pool here, null map entries are
// skipped, and the fields return to their defaults.
void TextureAtlasData::_onClear() {
    for (auto& pair : textures) {
        if (pair.second != nullptr) pair.second->returnToPool();
    }
    textures.clear();
    // Replaced records stay alive until this point, so a slot still showing one never holds a
    // pooled record.
    for (TextureData* replaced : _replaced) replaced->returnToPool();
    _replaced.clear();
    autoSearch = false;
    width = 0;
    height = 0;
    scale = 1.0f;
    format.clear();
    name.clear();
    imagePath.clear();
}

void TextureAtlasData::addTexture(TextureData* value) {
    // A record already in the pool is ignored, as is null.
    if (value == nullptr || value->isInPool()) return;
    auto it = textures.find(value->name);
    // Filing the same record again under its own name does nothing, so it is never put into
    // _replaced as its own predecessor.
    if (it != textures.end() && it->second == value) return;
    // Filed twice, it would be returned to the pool twice.
    if (value->_owner != nullptr) {
        std::fprintf(stderr, "[dragonBones] Texture %s already belongs to an atlas: not added\n",
                     value->name.c_str());
        return;
    }
    if (it != textures.end()) {
        // The displaced record is kept in _replaced rather than pooled; _onClear returns it later.
        if (it->second != nullptr) _replaced.push_back(it->second);
        it->second = value;
    } else {
        textures[value->name] = value;
    }
    value->parent = this;
    value->_owner = this;
}

TextureData* TextureAtlasData::getTexture(const std::string& textureName) const {
    auto it = textures.find(textureName);
    return it != textures.end() ? it->second : nullptr;
}

void TextureAtlasData::copyFrom(const TextureAtlasData& value) {
    autoSearch = value.autoSearch;
    format = value.format;
    width = value.width;
    height = value.height;
    scale = value.scale;
    name = value.name;
    imagePath = value.imagePath;
    // Current textures move to _replaced instead of the pool, so pointers to them stay valid until
    // _onClear.
    for (auto& pair : textures) {
        if (pair.second != nullptr) _replaced.push_back(pair.second);
    }
    textures.clear();
    for (const auto& pair : value.textures) {
        if (pair.second == nullptr) continue;
        // Each copy is a fresh record of the host's type from createTexture; a null result skips
        // that texture, and addTexture replaces the parent copied from the source with this atlas.
        TextureData* texture = createTexture();
        if (texture == nullptr) continue;
        texture->copyFrom(*pair.second);
        addTexture(texture);
    }
}

TextureData::~TextureData() { delete frame; }

void TextureData::_onClear() {
    // Nulled after the delete so the destructor does not free the same rectangle again.
    delete frame;
    frame = nullptr;
    rotated = false;
    name.clear();
    region.clear();
    parent = nullptr;
}

void TextureData::setFrame(Rectangle* value) {
    // The binding hands script-made rectangles; keep an owned copy so that
    // the record never points at memory it does not control.
    if (value == frame) return;
    delete frame;
    frame = value != nullptr ? new Rectangle(*value) : nullptr;
}

void TextureData::copyFrom(const TextureData& value) {
    rotated = value.rotated;
    name = value.name;
    region = value.region;
    parent = value.parent;
    delete frame;
    // A deep copy: source and copy never share a frame, since each deletes its own.
    frame = value.frame != nullptr ? new Rectangle(*value.frame) : nullptr;
}

}  // namespace dragonBones

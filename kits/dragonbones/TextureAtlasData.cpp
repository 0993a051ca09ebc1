#include "TextureAtlasData.h"

namespace dragonBones {

void TextureAtlasData::_onClear() {
    for (auto& pair : textures) {
        if (pair.second != nullptr) pair.second->returnToPool();
    }
    textures.clear();
    autoSearch = false;
    width = 0;
    height = 0;
    scale = 1.0f;
    format.clear();
    name.clear();
    imagePath.clear();
}

void TextureAtlasData::addTexture(TextureData* value) {
    if (value == nullptr) return;
    auto it = textures.find(value->name);
    if (it != textures.end()) {
        if (it->second == value) return;
        if (it->second != nullptr) it->second->returnToPool();
        it->second = value;
    } else {
        textures[value->name] = value;
    }
    value->parent = this;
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
    for (auto& pair : textures) {
        if (pair.second != nullptr) pair.second->returnToPool();
    }
    textures.clear();
    for (const auto& pair : value.textures) {
        if (pair.second == nullptr) continue;
        TextureData* texture = createTexture();
        if (texture == nullptr) continue;
        texture->copyFrom(*pair.second);
        addTexture(texture);
    }
}

TextureData::~TextureData() { delete frame; }

void TextureData::_onClear() {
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
    frame = value.frame != nullptr ? new Rectangle(*value.frame) : nullptr;
}

}  // namespace dragonBones

// A texture atlas: one page image and its named regions. The host derives
// both classes to attach its own texture objects; the atlas makes its texture
// records through createTexture() so that they are of the host's type.
#pragma once

#include <map>
#include <string>

#include "BaseObject.h"
#include "Geometry.h"

namespace dragonBones {

class TextureData;

class TextureAtlasData : public BaseObject {
public:
    bool autoSearch = false;
    unsigned width = 0;
    unsigned height = 0;
    float scale = 1.0f;
    std::string format;
    std::string name;
    std::string imagePath;
    std::map<std::string, TextureData*> textures;  // owned

    ~TextureAtlasData() override = default;
    void _onClear() override;
    virtual TextureData* createTexture() const = 0;
    // Files the texture under its name, makes this atlas its parent and its
    // owner. A null texture, and one another atlas owns, is ignored (the
    // latter with a log line); a texture of the same name that it replaces
    // stays alive until this atlas goes, as slots may still show it.
    virtual void addTexture(TextureData* value);

    TextureData* getTexture(const std::string& textureName) const;
    void copyFrom(const TextureAtlasData& value);
    const std::map<std::string, TextureData*>& getTextures() const { return textures; }

protected:
    TextureAtlasData() = default;

private:
    std::vector<TextureData*> _replaced;  // owned
};

class TextureData : public BaseObject {
public:
    // A new rectangle owned by the caller.
    static Rectangle* createRectangle() { return new Rectangle(); }

    bool rotated = false;
    std::string name;
    Rectangle region;
    TextureAtlasData* parent = nullptr;
    Rectangle* frame = nullptr;  // owned when set through the parser

    ~TextureData() override;
    void _onClear() override;
    void copyFrom(const TextureData& value);

    Rectangle* getRegion() { return &region; }
    const Rectangle* getFrame() const { return frame; }
    void setFrame(Rectangle* value);
    const TextureAtlasData* getParent() const { return parent; }
    void setParent(TextureAtlasData* value) { parent = value; }

protected:
    TextureData() = default;
};

}  // namespace dragonBones

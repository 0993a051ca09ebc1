// Base of the skeleton-data parsers. Both parsers take (bytes, length), never
// read past them, and check every count, offset and index of the result
// before handing it out: skeleton data can come from outside (hot update).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "DragonBonesEnums.h"

namespace dragonBones {

class DragonBonesData;
class TextureAtlasData;

class DataParser {
public:
    // Largest skeleton or atlas input accepted, in bytes (the Spine readers'
    // limit): larger data would hold the main thread for many seconds.
    static constexpr std::size_t MAX_INPUT_LENGTH = std::size_t(256) * 1024 * 1024;

    virtual ~DataParser() = default;
    // The parsed data, or null (with the reason in lastError(), which is also
    // logged).
    DragonBonesData* parseDragonBonesData(const char* rawData, std::size_t length, float scale = 1.0f);
    // Fills the atlas from atlas JSON text. With no bytes (null), takes the
    // next atlas embedded in the last parsed skeleton data and answers
    // whether there was one.
    virtual bool parseTextureAtlasData(const char* rawData, std::size_t length,
                                       TextureAtlasData* textureAtlasData, float scale = 1.0f);

    const std::string& lastError() const { return _error; }

    static BlendMode blendModeFromName(const std::string& value);
    static ActionType actionTypeFromName(const std::string& value);
    static DisplayType displayTypeFromName(const std::string& value);
    static BoundingBoxType boundingBoxTypeFromName(const std::string& value);
    static ArmatureType armatureTypeFromName(const std::string& value);

protected:
    std::string _error;
    // Atlas JSON texts embedded in the last parsed skeleton data.
    std::vector<std::string> _rawTextureAtlases;
    std::size_t _rawTextureAtlasIndex = 0;

    virtual DragonBonesData* _parseDragonBonesData(const char* rawData, std::size_t length,
                                                   float scale) = 0;
    bool _fail(const std::string& reason);
    // Checks every reference from the data's objects into its arrays.
    bool _validate(const DragonBonesData& data);
};

}  // namespace dragonBones

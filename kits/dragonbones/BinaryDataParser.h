// Parser of the "DBDT" binary skeleton form: the signature and a version
// word, a 32-bit little-endian header length, the header as JSON text, then
// the six arrays (int16 ints, float32 floats, int16 frame ints, float32
// frame floats, int16 frames, uint16 timelines) that the header's "offset"
// list places by byte offset and byte length after the header.
#pragma once

#include "JSONDataParser.h"

namespace dragonBones {

class BinaryDataParser : public JSONDataParser {

protected:
    DragonBonesData* _parseDragonBonesData(const char* rawData, std::size_t length, float scale) override;
    bool _readArrays(const rapidjson::Value& root) override;
    bool _parseMesh(const rapidjson::Value& raw, MeshDisplayData* mesh) override;
    // The binary form has one block per geometry: a linked mesh shares its
    // source's, and with it the source's deform timelines.
    bool _linkMesh(MeshDisplayData* linked, const MeshDisplayData* source) override;
    bool _parseAnimationTimelines(const rapidjson::Value& raw, AnimationData* animation) override;

private:
    const char* _binary = nullptr;
    std::size_t _binaryLength = 0;
    std::size_t _binaryOffset = 0;
};

}  // namespace dragonBones

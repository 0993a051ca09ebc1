// Parser of DragonBones 5.x JSON skeleton data and texture atlas JSON. It
// builds the same arrays as the binary form carries, so that one runtime
// reads both.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "DataParser.h"
#include "Geometry.h"

namespace dragonBones {

class ActionData;
class AnimationData;
class ArmatureData;
class BoneData;
class DisplayData;
class DragonBonesData;
class MeshDisplayData;
class SkinData;
class TimelineData;
class UserData;

class JSONDataParser : public DataParser {
public:
    bool parseTextureAtlasData(const char* rawData, std::size_t length,
                               TextureAtlasData* textureAtlasData, float scale = 1.0f) override;

protected:
    DragonBonesData* _parseDragonBonesData(const char* rawData, std::size_t length, float scale) override;

    // What the deform timelines of a JSON mesh need to know about it.
    struct MeshInfo {
        unsigned vertexCount = 0;
        unsigned pairCount = 0;
        Matrix slotPose;
        // Per vertex: the bone-vertex pairs, each with the inverse of its
        // bone's bind pose.
        std::vector<std::vector<std::pair<unsigned, Matrix>>> pairs;
    };

    float _scale = 1.0f;
    DragonBonesData* _data = nullptr;
    ArmatureData* _armature = nullptr;
    AnimationData* _animation = nullptr;
    std::vector<BoneData*> _bones;  // declaration order of the current armature
    std::map<const MeshDisplayData*, MeshInfo> _meshes;
    std::vector<std::pair<DisplayData*, std::string>> _childArmatures;
    std::vector<std::int16_t> _intArray;
    std::vector<float> _floatArray;
    std::vector<std::int16_t> _frameIntArray;
    std::vector<float> _frameFloatArray;
    std::vector<std::int16_t> _frameArray;
    std::vector<std::uint16_t> _timelineArray;

    DragonBonesData* _parseRoot(const rapidjson::Value& root, float scale);
    // Hooks of the binary form.
    virtual bool _readArrays(const rapidjson::Value& root);
    virtual bool _parseMesh(const rapidjson::Value& raw, MeshDisplayData* mesh);
    virtual bool _parseAnimationTimelines(const rapidjson::Value& raw, AnimationData* animation);

    bool _parseArmature(const rapidjson::Value& raw);
    bool _parseBone(const rapidjson::Value& raw);
    bool _parseSlot(const rapidjson::Value& raw, int zOrder);
    bool _parseConstraint(const rapidjson::Value& raw, int order);
    bool _parseSkin(const rapidjson::Value& raw);
    DisplayData* _parseDisplay(const rapidjson::Value& raw);
    bool _parseAnimation(const rapidjson::Value& raw);
    ActionData* _parseAction(const rapidjson::Value& raw, ActionType defaultType);
    UserData* _parseUserData(const rapidjson::Value& raw);
    void _parseTransform(const rapidjson::Value& raw, Transform& transform, float scale);

    // JSON timelines into the arrays.
    TimelineData* _beginTimeline(TimelineType type, const rapidjson::Value* owner,
                                 unsigned keyFrameCount, std::size_t valueOffset);
    bool _setFrameOffset(TimelineData* timeline, unsigned key);
    bool _writeTween(const rapidjson::Value& frame);
    bool _parseTweenTimeline(const rapidjson::Value& owner, const char* framesKey,
                             TimelineType type, std::vector<TimelineData*>& out);
    bool _parseActionTimeline(const rapidjson::Value& frames);
    bool _parseZOrderTimeline(const rapidjson::Value& raw);
    bool _parseDeformTimeline(const rapidjson::Value& raw);
    bool _parseIKTimeline(const rapidjson::Value& raw);
    bool _pushInt(std::vector<std::int16_t>& array, double value);

    static void _writeCurve(std::vector<std::int16_t>& out, float x1, float y1, float x2, float y2);
};

}  // namespace dragonBones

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
class SlotData;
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
    std::map<int, std::vector<ActionData*>> _frameActions;
    // Meshes that take their geometry from another mesh ("share"), waiting
    // for the armature's skins to be read; once linked, the linked ones, each
    // after its source, with their sources.
    struct LinkedMesh {
        MeshDisplayData* mesh = nullptr;
        SkinData* skin = nullptr;  // the skin it is in
        std::string slot;          // the slot it is in
        std::string source;        // the shared mesh's name
        std::string sourceSkin;    // where that mesh is ("" for this skin, then "default")
        bool inheritDeform = true;
        const MeshDisplayData* linkedTo = nullptr;
    };
    std::vector<LinkedMesh> _linkedMeshes;
    std::string _skinSlot;  // the slot whose displays are being read
    // Actions given on the armature's slots (4.5, 5.0), for their child armatures.
    std::map<std::string, const rapidjson::Value*> _slotActions;
    bool _unknownActionLogged = false;
    // Deform timelines of the animation being read, by mesh.
    std::map<const MeshDisplayData*, TimelineData*> _deformTimelines;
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
    // Gives the linked mesh the source's geometry.
    virtual bool _linkMesh(MeshDisplayData* linked, const MeshDisplayData* source);
    void _linkMeshes();
    void _forgetSkin(const SkinData* skin);
    // Deform timelines for linked meshes that follow their source's and have
    // none of their own in the animation.
    bool _inheritDeformTimelines();

    bool _parseArmature(const rapidjson::Value& raw);
    bool _parseBone(const rapidjson::Value& raw);
    bool _parseSlot(const rapidjson::Value& raw, int zOrder);
    bool _parseConstraint(const rapidjson::Value& raw, int order);
    bool _parseSkin(const rapidjson::Value& raw);
    DisplayData* _parseDisplay(const rapidjson::Value& raw);
    bool _parseAnimation(const rapidjson::Value& raw);
    // An action in the object form, or the 4.5 array form.
    ActionData* _parseAction(const rapidjson::Value& raw, ActionType defaultType);
    ActionData* _parseActionArray(const rapidjson::Value& raw);
    // The "userData" of the object, or the user data fields of the object itself.
    UserData* _parseUserData(const rapidjson::Value& raw);
    UserData* _readUserData(const rapidjson::Value& fields);
    void _parseTransform(const rapidjson::Value& raw, Transform& transform, float scale);

    // JSON timelines into the arrays.
    TimelineData* _beginTimeline(TimelineType type, const rapidjson::Value* owner,
                                 unsigned keyFrameCount, std::size_t valueOffset);
    bool _setFrameOffset(TimelineData* timeline, unsigned key);
    void _writeTween(const rapidjson::Value& frame, int span);
    bool _parseChannelTimelines(const rapidjson::Value& raw, AnimationData* animation);
    // One channel of a bone or slot from a key frame list; `whole` for the
    // lists that hold every channel in each key (4.5 and 5.0 data).
    bool _parseTweenTimeline(const rapidjson::Value& owner, const rapidjson::Value& frames,
                             TimelineType type, bool whole, std::vector<TimelineData*>& out);
    // Actions of key frames, gathered by frame position for the one action
    // timeline (a bone's or slot's keys default to that bone or slot).
    void _collectFrameActions(const rapidjson::Value& frame, int position, BoneData* bone, SlotData* slot,
                              bool plays = true);
    void _collectListActions(const rapidjson::Value& frames, BoneData* bone, SlotData* slot, bool plays = true);
    bool _parseActionTimeline();
    bool _parseZOrderTimeline(const rapidjson::Value& raw);
    bool _parseDeformTimeline(const rapidjson::Value& raw);
    // The deform timeline of one mesh from the key frame list.
    bool _parseMeshDeform(const rapidjson::Value& raw, const rapidjson::Value& frames,
                          const std::string& slotName, MeshDisplayData* mesh);
    bool _parseIKTimeline(const rapidjson::Value& raw);
    bool _pushInt(std::vector<std::int16_t>& array, double value);

    // `count` samples of the curve at x = (i + 1) / (count + 1).
    static void _writeCurve(std::vector<std::int16_t>& out, const rapidjson::Value& curve, unsigned count);
};

}  // namespace dragonBones

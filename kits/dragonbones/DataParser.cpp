// DragonBones runtime kit: what both skeleton parsers share: the input limit,
// failure reports, the name-to-enumeration tables and the check of the parsed
// data before it is handed out.
#include "DataParser.h"

#include <cstdio>
#include <initializer_list>

#include "AnimationData.h"
#include "ArmatureData.h"
#include "DisplayData.h"
#include "DragonBonesData.h"
#include "JSONDataParser.h"
#include "TextureAtlasData.h"

namespace dragonBones {

// Always reports failure at this level; nothing is read.
bool DataParser::parseTextureAtlasData(const char*, std::size_t, TextureAtlasData*, float) {
    return false;
}

// Input over MAX_INPUT_LENGTH is refused before any parsing, and the queued raw texture atlases
// are dropped with their index rewound. Any null result, whether refused or failed, is reported on
// stderr with the first recorded reason.
DragonBonesData* DataParser::parseDragonBonesData(const char* rawData, std::size_t length, float scale) {
    DragonBonesData* data = nullptr;
    if (length > MAX_INPUT_LENGTH) {
        _error = "data larger than 256 MB (" + std::to_string(length) + " bytes)";
        _rawTextureAtlases.clear();
        _rawTextureAtlasIndex = 0;
    } else {
        data = _parseDragonBonesData(rawData, length, scale);
    }
    if (data == nullptr) std::fprintf(stderr, "[dragonBones] Skeleton data refused: %s\n", _error.c_str());
    return data;
}

// Keeps only the first reason, so later failures that follow from it do not hide it. Returning
// false lets callers write return _fail(...).
bool DataParser::_fail(const std::string& reason) {
    if (_error.empty()) _error = reason;
    return false;
}

// Matching ignores ASCII case, so "HardLight" and "hardlight" both give HardLight; an unknown name
// gives Normal.
BlendMode DataParser::blendModeFromName(const std::string& v) {
    static const struct { const char* name; BlendMode mode; } table[] = {
        {"normal", BlendMode::Normal}, {"add", BlendMode::Add}, {"alpha", BlendMode::Alpha},
        {"darken", BlendMode::Darken}, {"difference", BlendMode::Difference},
        {"erase", BlendMode::Erase}, {"hardlight", BlendMode::HardLight},
        {"invert", BlendMode::Invert}, {"layer", BlendMode::Layer},
        {"lighten", BlendMode::Lighten}, {"multiply", BlendMode::Multiply},
        {"overlay", BlendMode::Overlay}, {"screen", BlendMode::Screen},
        {"subtract", BlendMode::Subtract}};
    std::string lower;
    for (char c : v) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& entry : table) {
        if (lower == entry.name) return entry.mode;
    }
    return BlendMode::Normal;
}

// Matches are exact and case-sensitive; any other name falls to Frame.
ActionType DataParser::actionTypeFromName(const std::string& v) {
    if (v == "play") return ActionType::Play;
    if (v == "sound") return ActionType::Sound;
    return ActionType::Frame;
}

DisplayType DataParser::displayTypeFromName(const std::string& v) {
    if (v == "armature") return DisplayType::Armature;
    if (v == "mesh") return DisplayType::Mesh;
    // Two casings are accepted here; any other name gives Image.
    if (v == "boundingBox" || v == "boundingbox") return DisplayType::BoundingBox;
    return DisplayType::Image;
}

BoundingBoxType DataParser::boundingBoxTypeFromName(const std::string& v) {
    if (v == "ellipse") return BoundingBoxType::Ellipse;
    if (v == "polygon") return BoundingBoxType::Polygon;
    return BoundingBoxType::Rectangle;
}

ArmatureType DataParser::armatureTypeFromName(const std::string& v) {
    // Only the two casings listed are accepted; any other name gives a plain armature.
    if (v == "MovieClip" || v == "movieclip") return ArmatureType::MovieClip;
    if (v == "Stage" || v == "stage") return ArmatureType::Stage;
    return ArmatureType::Armature;
}

namespace {

// Bounds-checked reads of the data's arrays during validation.
struct Arrays {
    // Holds a reference, so it must not outlive the data being checked.
    const DragonBonesData& d;
    // Checking begin first, and then comparing count with length minus begin, avoids the overflow
    // of begin + count. Example with length 10: begin 8 and count 2 passes, begin 8 and count 3
    // fails, and begin 11 fails before any subtraction.
    bool inInts(std::size_t begin, std::size_t count) const {
        return begin <= d.intArrayLength && count <= d.intArrayLength - begin;
    }
    bool inFloats(std::size_t begin, std::size_t count) const {
        return begin <= d.floatArrayLength && count <= d.floatArrayLength - begin;
    }
    bool inFrameInts(std::size_t begin, std::size_t count) const {
        return begin <= d.frameIntArrayLength && count <= d.frameIntArrayLength - begin;
    }
    bool inFrameFloats(std::size_t begin, std::size_t count) const {
        return begin <= d.frameFloatArrayLength && count <= d.frameFloatArrayLength - begin;
    }
    bool inFrames(std::size_t begin, std::size_t count) const {
        return begin <= d.frameArrayLength && count <= d.frameArrayLength - begin;
    }
    bool inTimelines(std::size_t begin, std::size_t count) const {
        return begin <= d.timelineArrayLength && count <= d.timelineArrayLength - begin;
    }
    // Reads an int16 slot as its unsigned 16-bit value, so -1 reads as 65535.
    unsigned u16(const std::int16_t* a, std::size_t i) const {
        return static_cast<std::uint16_t>(a[i]);
    }
};

// Counts, vertex indices and offsets are unsigned 16-bit values; the float
// offsets are the vertices data's own (see VerticesData).
bool validMesh(const Arrays& a, const VerticesData& v) {
    // The header must fit before its counts are read. Each triangle index must be below the vertex
    // count, and the float block needs four floats per vertex.
    const std::size_t o = v.offset;
    if (!a.inInts(o, BinaryOffset::MeshVertexIndices)) return false;
    const unsigned n = a.u16(a.d.intArray, o + BinaryOffset::MeshVertexCount);
    // Example: 2 triangles give 6 indices, each checked against the vertex count.
    const std::size_t indexCount = std::size_t(a.u16(a.d.intArray, o + BinaryOffset::MeshTriangleCount)) * 3;
    const std::size_t f = v.floatOffset;
    if (!a.inInts(o + BinaryOffset::MeshVertexIndices, indexCount)) return false;
    for (std::size_t i = 0; i < indexCount; ++i) {
        if (a.u16(a.d.intArray, o + BinaryOffset::MeshVertexIndices + i) >= n) return false;
    }
    if (!a.inFloats(f, static_cast<std::size_t>(n) * 4)) return false;
    if (v.weight == nullptr) return true;
    // The weight block: bone count, float offset, bone indices, then per
    // vertex a count and that many indices into the block's bones.
    const std::size_t wo = v.weight->offset;
    // The bone count is read signed, unlike the vertex counts, and must equal the number of bones
    // the weight data holds.
    if (!a.inInts(wo, BinaryOffset::WeightBoneIndices)) return false;
    const int boneCount = a.d.intArray[wo + BinaryOffset::WeightBoneCount];
    const std::size_t wf = v.weight->floatOffset;
    if (boneCount < 0 || static_cast<std::size_t>(boneCount) != v.weight->bones.size()) return false;
    if (!a.inInts(wo + BinaryOffset::WeightBoneIndices, static_cast<std::size_t>(boneCount))) return false;
    // p walks the per-vertex records; their lengths vary, so each count is bounds-checked before
    // its indices are read.
    std::size_t p = wo + BinaryOffset::WeightBoneIndices + static_cast<std::size_t>(boneCount);
    std::size_t pairs = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (!a.inInts(p, 1)) return false;
        const int count = a.d.intArray[p++];
        if (count < 0 || !a.inInts(p, static_cast<std::size_t>(count))) return false;
        for (int k = 0; k < count; ++k) {
            const int local = a.d.intArray[p++];
            if (local < 0 || local >= boneCount) return false;
        }
        pairs += static_cast<std::size_t>(count);
    }
    // Example: 2 vertices bound to 1 and 2 bones give 3 pairs, which must equal the weight's count
    // and need 9 floats, three per pair.
    if (pairs != v.weight->count) return false;
    return a.inFloats(wf, pairs * 3);
}

// Lists the timeline types whose key frames carry a tween type after their position.
bool tweened(TimelineType type) {
    switch (type) {
        case TimelineType::BoneAll:
        case TimelineType::BoneTranslate:
        case TimelineType::BoneRotate:
        case TimelineType::BoneScale:
        case TimelineType::SlotColor:
        case TimelineType::SlotDeform:
        case TimelineType::IKConstraint:
            return true;
        default:
            return false;
    }
}

// Checks the timeline header and key offsets, then each key frame's position and its tween or
// index data, then the value block its type needs. Frame offsets are relative to the animation's
// frameOffset, and value offsets to its frameIntOffset or frameFloatOffset.
bool validTimeline(const Arrays& a, const AnimationData& animation, const TimelineData& timeline,
                   std::size_t slotCount, std::size_t actionCount) {
    const std::size_t t = timeline.offset;
    if (!a.inTimelines(t, BinaryOffset::TimelineFrameOffset)) return false;
    const unsigned keys = a.d.timelineArray[t + BinaryOffset::TimelineKeyFrameCount];
    const unsigned valueOffset = a.d.timelineArray[t + BinaryOffset::TimelineFrameValueOffset];
    if (!a.inTimelines(t + BinaryOffset::TimelineFrameOffset, keys)) return false;
    const TimelineType type = timeline.type;
    int previous = 0;
    for (unsigned k = 0; k < keys; ++k) {
        const std::size_t f = static_cast<std::size_t>(animation.frameOffset) +
                              a.d.timelineArray[t + BinaryOffset::TimelineFrameOffset + k];
        if (!a.inFrames(f, 2)) return false;
        const int position = a.d.frameArray[f + BinaryOffset::FramePosition];
        // Positions must not decrease and may equal the frame count: with 10 frames, 0, 4, 4, 10
        // pass, while 0, 4, 2 or a position of 11 fail. A negative first position fails against
        // the starting previous of 0.
        if (position < previous || static_cast<unsigned>(position) > animation.frameCount) return false;
        previous = position;
        if (tweened(type)) {
            // Position and tween type; a quad easing adds its amount, a
            // curve its sample count and samples; no tween and a linear one
            // add nothing.
            const int tween = a.d.frameArray[f + BinaryOffset::FrameTweenType];
            // The tween type must lie between None and QuadInOut. Any type other than None and
            // Line needs the frame to have room up to where the curve samples begin.
            if (tween < 0 || tween > static_cast<int>(TweenType::QuadInOut)) return false;
            if (tween != static_cast<int>(TweenType::None) && tween != static_cast<int>(TweenType::Line) &&
                !a.inFrames(f, BinaryOffset::FrameCurveSamples)) {
                return false;
            }
            if (tween == static_cast<int>(TweenType::Curve)) {
                const int samples = a.d.frameArray[f + BinaryOffset::FrameTweenEasingOrCurveSampleCount];
                if (samples < 0 || !a.inFrames(f + BinaryOffset::FrameCurveSamples, samples)) return false;
            }
        } else if (type == TimelineType::ZOrder || type == TimelineType::Action) {
            // Z-order and action frames hold a count and that many indices: below the slot count
            // for z-order, below the action count for actions. A z-order frame lists either no
            // slots or every slot.
            const int count = a.d.frameArray[f + 1];
            if (count < 0 || !a.inFrames(f + 2, static_cast<std::size_t>(count))) return false;
            for (int i = 0; i < count; ++i) {
                const int index = a.d.frameArray[f + 2 + i];
                const std::size_t limit = type == TimelineType::ZOrder ? slotCount : actionCount;
                if (index < 0 || static_cast<std::size_t>(index) >= limit) return false;
            }
            if (type == TimelineType::ZOrder && count != 0 && static_cast<std::size_t>(count) != slotCount) {
                return false;
            }
        }
    }
    // One value offset serves both value arrays; the type decides which one is used.
    const std::size_t fi = static_cast<std::size_t>(animation.frameIntOffset) + valueOffset;
    const std::size_t ff = static_cast<std::size_t>(animation.frameFloatOffset) + valueOffset;
    switch (type) {
        case TimelineType::BoneAll:
            // A full bone frame needs six floats per key, a single channel two floats, and IK two
            // ints per key.
            return a.inFrameFloats(ff, static_cast<std::size_t>(keys) * 6);
        case TimelineType::BoneTranslate:
        case TimelineType::BoneRotate:
        case TimelineType::BoneScale:
            return a.inFrameFloats(ff, static_cast<std::size_t>(keys) * 2);
        case TimelineType::IKConstraint:
            return a.inFrameInts(fi, static_cast<std::size_t>(keys) * 2);
        case TimelineType::SlotColor:
            // Each colour key holds an unsigned offset into the int array, where eight colour
            // values must fit.
            if (!a.inFrameInts(fi, keys)) return false;
            for (unsigned k = 0; k < keys; ++k) {
                if (!a.inInts(a.u16(a.d.frameIntArray, fi + k), 8)) return false;
            }
            return true;
        case TimelineType::SlotDeform: {
            // The deform header's five ints give the deformed span. first + valueCount above
            // deformCount is refused, e.g. first 2 with 3 values against a count of 4. Each key
            // then needs valueCount floats.
            if (!a.inFrameInts(fi, 5)) return false;
            const unsigned deformCount = a.u16(a.d.frameIntArray, fi + BinaryOffset::DeformCount);
            const unsigned valueCount = a.u16(a.d.frameIntArray, fi + BinaryOffset::DeformValueCount);
            const unsigned first = a.u16(a.d.frameIntArray, fi + BinaryOffset::DeformValueOffset);
            const unsigned floats = a.u16(a.d.frameIntArray, fi + BinaryOffset::DeformFloatOffset);
            if (first + valueCount > deformCount) return false;
            return a.inFrameFloats(static_cast<std::size_t>(animation.frameFloatOffset) + floats,
                                   static_cast<std::size_t>(keys) * valueCount);
        }
        default:
            return true;
    }
}

}  // namespace

// Walks the armatures: mesh displays must index this data's own arrays within range, and each
// animation timeline must have a type its list allows and pass validTimeline. The first failure
// returns false with its reason.
bool DataParser::_validate(const DragonBonesData& data) {
    const Arrays a{data};
    for (const auto& armaturePair : data.armatures) {
        const ArmatureData& armature = *armaturePair.second;
        // An armature whose frame rate is 0 is refused outright.
        if (armature.frameRate == 0) return _fail("armature without frame rate");
        for (const auto& skinPair : armature.skins) {
            for (const auto& slotPair : skinPair.second->displays) {
                for (const DisplayData* display : slotPair.second) {
                    if (display == nullptr || display->type != DisplayType::Mesh) continue;
                    const auto* mesh = static_cast<const MeshDisplayData*>(display);
                    // A mesh whose vertices point at another data set is refused, since its
                    // offsets would be checked against the wrong arrays.
                    if (mesh->vertices.data != &data || !validMesh(a, mesh->vertices)) {
                        return _fail("mesh out of range: " + display->name);
                    }
                }
            }
        }
        const std::size_t slotCount = armature.sortedSlots.size();
        const std::size_t actionCount = armature.actions.size();
        for (const auto& animationPair : armature.animations) {
            const AnimationData& animation = *animationPair.second;
            // An absent timeline counts as valid; a present one must have one of the allowed
            // types.
            auto check = [&](const TimelineData* timeline, std::initializer_list<TimelineType> allowed) {
                if (timeline == nullptr) return true;
                bool typeOk = false;
                for (TimelineType type : allowed) typeOk = typeOk || timeline->type == type;
                return typeOk && validTimeline(a, animation, *timeline, slotCount, actionCount);
            };
            // Once ok is false, the && skips every further check while the loops run to their end.
            bool ok = check(animation.actionTimeline, {TimelineType::Action}) &&
                      check(animation.zOrderTimeline, {TimelineType::ZOrder});
            for (const auto& pair : animation.boneTimelines) {
                for (const TimelineData* timeline : pair.second) {
                    ok = ok && check(timeline, {TimelineType::BoneAll, TimelineType::BoneTranslate,
                                                TimelineType::BoneRotate, TimelineType::BoneScale});
                }
            }
            for (const auto& pair : animation.slotTimelines) {
                for (const TimelineData* timeline : pair.second) {
                    ok = ok && check(timeline, {TimelineType::SlotDisplay, TimelineType::SlotColor,
                                                TimelineType::SlotDeform});
                }
            }
            for (const auto& pair : animation.constraintTimelines) {
                for (const TimelineData* timeline : pair.second) {
                    ok = ok && check(timeline, {TimelineType::IKConstraint});
                }
            }
            // Reports the first failing animation by name.
            if (!ok) return _fail("animation timeline out of range: " + animation.name);
        }
    }
    return true;
}

}  // namespace dragonBones

// DragonBones runtime kit: the "DBDT" binary form: its header, its six arrays,
// and the meshes and timelines that point into them.
#include "BinaryDataParser.h"

#include <cmath>
#include <cstring>

#include "AnimationData.h"
#include "ArmatureData.h"
#include "DisplayData.h"
#include "DragonBonesData.h"
#include "JSONValues.h"

namespace dragonBones {

using json::member;
using rapidjson::Value;

namespace {

// The data opens with the four bytes "DBDT"; bytes 8 to 11 hold the header's length, and the JSON
// header starts here at byte 12. The six arrays follow it, so a 100-byte header puts them at byte
// 112.
constexpr std::size_t HEADER_START = 12;

// A non-negative integer that fits the given bound, or false.
bool wholeNumber(const Value* v, double bound, std::size_t& out) {
    if (v == nullptr || !v->IsNumber()) return false;
    const double d = v->GetDouble();
    // The negated range test also rejects NaN, since every comparison with NaN is false; the floor
    // test rejects fractions such as 3.5.
    if (!(d >= 0.0 && d <= bound) || std::floor(d) != d) return false;
    out = static_cast<std::size_t>(d);
    return true;
}

template <typename T>
bool copyArray(const char* base, std::size_t available, std::size_t offset, std::size_t bytes,
               std::vector<T>& out) {
    // The test is written as bytes > available - offset, after offset <= available, so that offset
    // + bytes is never computed and cannot overflow. With 100 bytes available, offset 96 and 8
    // bytes, 8 > 4 fails.
    if (bytes % sizeof(T) != 0 || offset > available || bytes > available - offset) return false;
    out.resize(bytes / sizeof(T));
    // The bytes are copied rather than read in place, so the buffer's alignment does not matter.
    // An empty array skips memcpy, whose pointer may then be null.
    if (bytes > 0) std::memcpy(out.data(), base + offset, bytes);
    return true;
}

TimelineData* makeTimeline(double type, double offset) {
    // The offset must be a whole number that fits 32 bits. A fractional type passes and is
    // truncated by the int cast, so 10.7 becomes 10.
    if (!(offset >= 0.0 && offset <= 4294967295.0) || std::floor(offset) != offset) return nullptr;
    if (!(type >= 0.0 && type <= 64.0)) return nullptr;
    TimelineData* timeline = BaseObject::borrowObject<TimelineData>();
    if (timeline == nullptr) return nullptr;
    timeline->type = static_cast<TimelineType>(static_cast<int>(type));
    timeline->offset = static_cast<unsigned>(offset);
    return timeline;
}

}  // namespace

DragonBonesData* BinaryDataParser::_parseDragonBonesData(const char* rawData, std::size_t length,
                                                        float scale) {
    // Per-parse state is reset, so an earlier parse's error and embedded atlases do not carry
    // over.
    _error.clear();
    _rawTextureAtlases.clear();
    _rawTextureAtlasIndex = 0;
    // A length of at least 12 keeps the reads of bytes 8 to 11 inside the buffer.
    if (rawData == nullptr || length < HEADER_START || std::memcmp(rawData, "DBDT", 4) != 0) {
        _fail("not DBDT data");
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(rawData);
    // The length is little-endian and assembled byte by byte, so it reads the same on any host
    // byte order.
    const std::size_t headerLength = static_cast<std::size_t>(bytes[8]) |
                                     (static_cast<std::size_t>(bytes[9]) << 8) |
                                     (static_cast<std::size_t>(bytes[10]) << 16) |
                                     (static_cast<std::size_t>(bytes[11]) << 24);
    // This compares against length - 12 (no underflow after the check above) instead of adding 12,
    // which avoids overflow. A header that fills the rest leaves zero bytes for the arrays.
    if (headerLength == 0 || headerLength > length - HEADER_START) {
        _fail("header length out of range");
        return nullptr;
    }
    rapidjson::Document header;
    // The iterative flag makes rapidjson parse without recursion, so deep nesting cannot exhaust
    // the stack. The explicit length means no terminating null is needed.
    header.Parse<rapidjson::kParseIterativeFlag>(rawData + HEADER_START, headerLength);
    if (header.HasParseError() || !header.IsObject()) {
        _fail("header is not a JSON object");
        return nullptr;
    }
    // The buffer is visible only while _parseRoot runs, which reaches _readArrays and _parseMesh.
    // It is forgotten afterwards because the bytes stay the caller's.
    _binary = rawData;
    _binaryLength = length;
    _binaryOffset = HEADER_START + headerLength;
    DragonBonesData* data = _parseRoot(header, scale);
    _binary = nullptr;
    _binaryLength = 0;
    _binaryOffset = 0;
    return data;
}

bool BinaryDataParser::_readArrays(const Value& root) {
    const Value* offsets = member(root, "offset");
    // The header lists six pairs of (byte offset, byte length), relative to the end of the header:
    // ints, floats, frame ints, frame floats, frames, timelines.
    if (offsets == nullptr || !offsets->IsArray() || offsets->Size() < 12) return _fail("no array offsets");
    std::size_t v[12];
    for (rapidjson::SizeType i = 0; i < 12; ++i) {
        if (!wholeNumber(&(*offsets)[i], 4294967295.0, v[i])) return _fail("bad array offset");
    }
    const char* base = _binary + _binaryOffset;
    // This cannot underflow, because the header check keeps _binaryOffset at or below length.
    const std::size_t available = _binaryLength - _binaryOffset;
    std::vector<std::int16_t> ints, frameInts, frames;
    std::vector<float> floats, frameFloats;
    std::vector<std::uint16_t> timelines;
    // Each array has its own element width: int16 for ints, frame ints and frames, float for the
    // float arrays, uint16 for timelines. A 6-byte int array gives three values; 7 bytes fails.
    if (!copyArray(base, available, v[0], v[1], ints) || !copyArray(base, available, v[2], v[3], floats) ||
        !copyArray(base, available, v[4], v[5], frameInts) ||
        !copyArray(base, available, v[6], v[7], frameFloats) ||
        !copyArray(base, available, v[8], v[9], frames) ||
        !copyArray(base, available, v[10], v[11], timelines)) {
        return _fail("array out of range");
    }
    _data->setArrays(std::move(ints), std::move(floats), std::move(frameInts), std::move(frameFloats),
                     std::move(frames), std::move(timelines));
    return true;
}

bool BinaryDataParser::_parseMesh(const Value& raw, MeshDisplayData* mesh) {
    std::size_t offset = 0;
    if (!wholeNumber(member(raw, "offset"), 4294967295.0, offset)) return false;
    const DragonBonesData& d = *_data;
    // Enough entries must follow the offset for the fixed mesh fields read next to stay in range.
    if (offset > d.intArrayLength || d.intArrayLength - offset < BinaryOffset::MeshVertexIndices) return false;
    mesh->vertices.offset = static_cast<unsigned>(offset);
    mesh->vertices.floatOffset = static_cast<std::uint16_t>(d.intArray[offset + BinaryOffset::MeshFloatOffset]);
    mesh->vertices.data = _data;
    const int weightOffset = d.intArray[offset + BinaryOffset::MeshWeightOffset];
    // A weight offset of -1 marks a mesh without weights, which needs nothing more.
    if (weightOffset == -1) return true;

    // These fields are read as uint16, so a stored -2 becomes 65534. Unless the array is that
    // long, the range check that follows rejects it.
    const std::size_t n = static_cast<std::uint16_t>(d.intArray[offset + BinaryOffset::MeshVertexCount]);
    const std::size_t w = static_cast<std::uint16_t>(weightOffset);
    if (w > d.intArrayLength || d.intArrayLength - w < BinaryOffset::WeightBoneIndices) return false;
    const int boneCount = d.intArray[w + BinaryOffset::WeightBoneCount];
    // The weight header and its boneCount bone indices must all lie inside intArray.
    if (boneCount < 0 || d.intArrayLength - w - BinaryOffset::WeightBoneIndices < static_cast<std::size_t>(boneCount)) {
        return false;
    }
    WeightData* weight = BaseObject::borrowObject<WeightData>();
    if (weight == nullptr) return false;
    mesh->vertices.weight = weight;
    weight->offset = static_cast<unsigned>(w);
    weight->floatOffset = static_cast<std::uint16_t>(d.intArray[w + BinaryOffset::WeightFloatOffset]);
    for (int i = 0; i < boneCount; ++i) {
        const int index = d.intArray[w + BinaryOffset::WeightBoneIndices + i];
        // Each index must name a bone already parsed into _bones.
        if (index < 0 || static_cast<std::size_t>(index) >= _bones.size()) return false;
        weight->addBone(_bones[static_cast<std::size_t>(index)]);
    }
    // After the bone indices, each of the n vertices has a count followed by that many entries.
    // With counts 1 and 2, p advances 5 entries and weight->count becomes 3.
    std::size_t p = w + BinaryOffset::WeightBoneIndices + static_cast<std::size_t>(boneCount);
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (p >= d.intArrayLength) return false;
        const int count = d.intArray[p++];
        if (count < 0 || d.intArrayLength - p < static_cast<std::size_t>(count)) return false;
        p += static_cast<std::size_t>(count);
        pairs += static_cast<std::size_t>(count);
    }
    weight->count = static_cast<unsigned>(pairs);
    return true;
}

bool BinaryDataParser::_linkMesh(MeshDisplayData* linked, const MeshDisplayData* source) {
    // The linked mesh reuses the source's vertex data instead of reading its own.
    linked->vertices.shareFrom(source->vertices);
    return true;
}

bool BinaryDataParser::_parseAnimationTimelines(const Value& raw, AnimationData* animation) {
    const Value* offsets = member(raw, "offset");
    if (offsets == nullptr || !offsets->IsArray() || offsets->Size() < 3) return _fail("animation offsets");
    std::size_t v[3];
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
        if (!wholeNumber(&(*offsets)[i], 4294967295.0, v[i])) return _fail("animation offsets");
    }
    const DragonBonesData& d = *_data;
    // These are the animation's start positions in the frame-int, frame-float and frame arrays. An
    // offset equal to the length is accepted.
    if (v[0] > d.frameIntArrayLength || v[1] > d.frameFloatArrayLength || v[2] > d.frameArrayLength) {
        return _fail("animation offsets out of range");
    }
    animation->frameIntOffset = static_cast<unsigned>(v[0]);
    animation->frameFloatOffset = static_cast<unsigned>(v[1]);
    animation->frameOffset = static_cast<unsigned>(v[2]);

    if (const Value* action = member(raw, "action")) {
        if (!action->IsNumber()) return _fail("action timeline");
        // The action timeline is made with type 0, and the z-order timeline below with type 1.
        TimelineData* timeline = makeTimeline(0.0, action->GetDouble());
        if (timeline == nullptr) return _fail("action timeline");
        animation->setActionTimeline(timeline);
    }
    if (const Value* zOrder = member(raw, "zOrder")) {
        if (!zOrder->IsNumber()) return _fail("z-order timeline");
        TimelineData* timeline = makeTimeline(1.0, zOrder->GetDouble());
        if (timeline == nullptr) return _fail("z-order timeline");
        animation->setZOrderTimeline(timeline);
    }
    // {name: [type, offset, type, offset, ...]} per bone, slot and constraint.
    auto readGroup = [&](const char* key, int kind) -> bool {
        const Value* group = member(raw, key);
        if (group == nullptr) return true;
        if (!group->IsObject()) return _fail(std::string("bad ") + key + " timelines");
        for (auto it = group->MemberBegin(); it != group->MemberEnd(); ++it) {
            const std::string name(it->name.GetString(), it->name.GetStringLength());
            const Value& list = it->value;
            if (!list.IsArray() || list.Size() % 2 != 0) return _fail(std::string("bad ") + key + " timelines");
            // The constraint is looked up once per name. A constraint timeline whose name matches
            // no constraint of the armature is returned to the pool rather than added.
            ConstraintData* constraint = kind == 2 ? _armature->getConstraint(name) : nullptr;
            // Entries come as (type, offset) pairs; the even-size check above ensures none is left
            // over.
            for (rapidjson::SizeType i = 0; i + 1 < list.Size(); i += 2) {
                if (!list[i].IsNumber() || !list[i + 1].IsNumber()) return _fail("bad timeline entry");
                TimelineData* timeline = makeTimeline(list[i].GetDouble(), list[i + 1].GetDouble());
                if (timeline == nullptr) return _fail("bad timeline entry");
                if (kind == 0) {
                    animation->addBoneTimeline(name, timeline);
                } else if (kind == 1) {
                    animation->addSlotTimeline(name, timeline);
                } else if (constraint != nullptr) {
                    animation->addConstraintTimeline(constraint, timeline);
                } else {
                    timeline->returnToPool();
                }
            }
        }
        return true;
    };
    // The groups are read in order and the first failure stops the rest. Timelines added before a
    // failure stay in the animation.
    return readGroup("bone", 0) && readGroup("slot", 1) && readGroup("constraint", 2);
}

}  // namespace dragonBones

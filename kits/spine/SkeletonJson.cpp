// Spine runtime kit: skeleton data from Spine JSON (editor versions 3.5 and
// 3.6). RapidJSON parses iteratively, so nesting depth costs no stack.
#include <memory>
#include <unordered_map>

#include <rapidjson/document.h>

#include "kits/spine/ReaderSupport.h"

namespace {

using rapidjson::Value;
using spkit::fail;

// Returns null both when the key is absent and when `object` is not an object at all. The getters
// below build on it, so a frame that is a bare number or string yields their fallbacks instead of
// failing.
const Value* member(const Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Narrows a JSON double to float, clamping values beyond float range to ±FLT_MAX. For example,
// 1e300 becomes FLT_MAX, not infinity.
float toFloat(double value) {
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

// Only an absent key gives the fallback. A key present with any non-number value, including JSON
// null, fails the read.
float getFloat(const Value& object, const char* key, float fallback) {
    const Value* v = member(object, key);
    if (!v) return fallback;
    if (!v->IsNumber()) fail(std::string("Not a number: ") + key);
    return toFloat(v->GetDouble());
}

// The range test is written negated so that any value not provably inside int32 fails. The cast
// truncates toward zero: 2.7 gives 2 and -2.7 gives -2.
int toInt(const Value& v, const char* what) {
    if (!v.IsNumber()) fail(std::string("Not a number: ") + what);
    double d = v.GetDouble();
    if (!(d >= INT32_MIN && d <= INT32_MAX)) fail(std::string("Number out of range: ") + what);
    return static_cast<int>(d);
}

// An absent key gives the fallback. A present key goes through toInt's number and range checks.
int getInt(const Value& object, const char* key, int fallback) {
    const Value* v = member(object, key);
    return v ? toInt(*v, key) : fallback;
}

// Accepts JSON true/false only. Numbers such as 0 or 1 fail rather than being coerced.
bool getBool(const Value& object, const char* key, bool fallback) {
    const Value* v = member(object, key);
    if (!v) return fallback;
    if (!v->IsBool()) fail(std::string("Not a boolean: ") + key);
    return v->GetBool();
}

// JSON null counts as absent here, unlike getFloat and getBool. The returned pointer belongs to
// the RapidJSON document local to read(), which is why every value kept in the skeleton data goes
// through spkit::copyString.
const char* getString(const Value& object, const char* key, const char* fallback) {
    const Value* v = member(object, key);
    if (!v || v->IsNull()) return fallback;
    if (!v->IsString()) fail(std::string("Not a string: ") + key);
    return v->GetString();
}

// A missing key and a non-array value both fail, with the same message.
const Value& requireArray(const Value& object, const char* key) {
    const Value* v = member(object, key);
    if (!v || !v->IsArray()) fail(std::string("Missing array: ") + key);
    return *v;
}

// Absent gives null. A present non-object, including JSON null, fails rather than being treated as
// absent.
const Value* optionalObject(const Value& object, const char* key) {
    const Value* v = member(object, key);
    if (!v) return nullptr;
    if (!v->IsObject()) fail(std::string("Not an object: ") + key);
    return v;
}

// Same rule as optionalObject: absent gives null, while null or any other non-array value fails.
const Value* optionalArray(const Value& object, const char* key) {
    const Value* v = member(object, key);
    if (!v) return nullptr;
    if (!v->IsArray()) fail(std::string("Not an array: ") + key);
    return v;
}

// Returns -1 for any character that is not a hex digit. parseColor checks for that.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "RRGGBBAA" (or "RRGGBB", alpha 1).
spColor parseColor(const char* text) {
    // Only 6 or 8 digits are accepted. With 6 digits the loop never writes channels[3], so alpha
    // stays at the initial 1.
    size_t length = std::strlen(text);
    if (length != 8 && length != 6) fail(std::string("Bad colour: ") + text);
    float channels[4] = {1, 1, 1, 1};
    // The length is even, so text[i + 1] is always within the string. Each pair of digits fills
    // one channel in r, g, b, a order.
    for (size_t i = 0; i < length; i += 2) {
        int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) fail(std::string("Bad colour: ") + text);
        // Maps 00..ff onto 0..1. For example, "ff800080" gives r 1, g 128/255 ≈ 0.502, b 0 and a ≈
        // 0.502.
        channels[i / 2] = (high * 16 + low) / 255.0f;
    }
    return spColor{channels[0], channels[1], channels[2], channels[3]};
}

// A missing or null colour key gives the fallback. Any other string must parse as a colour or the
// read fails.
spColor getColor(const Value& object, const char* key, spColor fallback) {
    const char* text = getString(object, key, nullptr);
    return text ? parseColor(text) : fallback;
}

// Fails when the key is absent or null. getString already fails on a non-string value.
const char* requireString(const Value& object, const char* key) {
    const char* text = getString(object, key, nullptr);
    if (!text) fail(std::string("Missing ") + key);
    return text;
}

// The result is the position of the matching name, so each name table handed in must list its
// names in the order of its enum's declaration. The match is exact and case-sensitive. A name not
// in the table fails the read.
int enumByName(const char* text, const char* const* names, int count, const char* what) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(text, names[i]) == 0) return i;
    }
    fail(std::string("Unknown ") + what + ": " + text);
}

// Name lookups built once per read (files can have thousands of names).
template <typename T>
class NameIndex {
public:
    // emplace leaves an existing entry untouched. With duplicate names, lookups therefore resolve
    // to the first item added under that name.
    void add(const char* name, T* item) { map_.emplace(name, item); }
    // Returns null when the name is unknown. Each lookup builds a std::string key from the C
    // string.
    T* find(const char* name) const {
        auto it = map_.find(name);
        return it == map_.end() ? nullptr : it->second;
    }
    // Fails the read with a message naming both the kind of item and the missing name.
    T* require(const char* name, const char* what) const {
        T* item = find(name);
        if (!item) fail(std::string(what) + " not found: " + name);
        return item;
    }

private:
    // Keys are owned std::string copies. Values are non-owning pointers into the skeleton data, or
    // encoded indexes for the constraint indexes.
    std::unordered_map<std::string, T*> map_;
};

// Single-use reader: it holds the name indexes and pending linked meshes for one document.
// spSkeletonJson_readSkeletonData makes a new one per call.
class JsonReader {
public:
    // The frame budget is seeded from the input length. readDeform and readDrawOrder draw from it
    // before each per-frame array they allocate.
    JsonReader(spAttachmentLoader* loader, float scale, int length)
        : loader_(loader), scale_(scale), budget_(static_cast<size_t>(length)) {}

    // The phases run in dependency order. Bones come before slots, which resolve them. Constraints
    // follow, since path targets are slots. Skins follow slots, and linked meshes are resolved
    // only after every skin exists, because a parent may sit in a later skin. Events precede
    // animations, whose event timelines look them up. Animations come last, as deform timelines
    // need skins and constraint timelines need constraint indexes.
    spSkeletonData* read(const char* json, int length) {
        rapidjson::Document document;
        // The length-taking Parse overload bounds parsing by `length`. kParseStopWhenDoneFlag ends
        // parsing after the root value, so trailing bytes after it are not treated as an error.
        document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(json,
                                                                                       static_cast<size_t>(length));
        if (document.HasParseError()) fail("Invalid JSON at offset " + std::to_string(document.GetErrorOffset()));
        if (!document.IsObject()) fail("Not a skeleton: the root is not an object");

        // The guard keeps hold of the partly built data until release() at the end of the read.
        // Every record is linked into data_ as soon as it is created.
        spkit::DataGuard guard{spSkeletonData_create()};
        data_ = guard.data;
        readHeader(document);
        readBones(document);
        readSlots(document);
        readIk(document);
        readTransforms(document);
        readPaths(document);
        readSkins(document);
        // linkedMeshes_ holds the linked meshes collected by readAttachment across all skins,
        // together with their parent names. This is the only point where they are resolved, while
        // the document those names came from still exists.
        spkit::resolveLinkedMeshes(data_, loader_, linkedMeshes_);
        readEvents(document);
        readAnimations(document);
        // Runs after every phase, so it sees the finished data just before ownership passes to the
        // caller.
        spkit::checkSkeletonData(data_);
        return guard.release();
    }

private:
    // The "skeleton" object itself is optional, but without it the version is null. The header
    // fields are read only after the version check has passed.
    void readHeader(const Value& root) {
        const Value* skeleton = optionalObject(root, "skeleton");
        const char* version = skeleton ? getString(*skeleton, "spine", nullptr) : nullptr;
        if (!spkit::acceptedMinorVersion(version)) {
            fail(std::string("Unsupported skeleton data version: ") + (version ? version : "(none)") +
                 " (this runtime reads 3.5 and 3.6)");
        }
        data_->version = spkit::copyString(version);
        data_->hash = spkit::copyString(getString(*skeleton, "hash", nullptr));
        data_->width = getFloat(*skeleton, "width", 0);
        data_->height = getFloat(*skeleton, "height", 0);
        // An absent fps stays 0, matching the header's note for this nonessential field.
        data_->fps = getFloat(*skeleton, "fps", 0);
        data_->imagesPath = spkit::copyString(getString(*skeleton, "images", nullptr));
    }

    // Caps the count at spkit::kMaxRecords before narrowing to int. The result sizes arrays that
    // are filled one entry per member.
    int memberCount(const Value& object) {
        if (object.MemberCount() > static_cast<unsigned>(spkit::kMaxRecords)) fail("Too many records");
        return static_cast<int>(object.MemberCount());
    }

    // Same cap as memberCount, applied to array lengths. Arrays sized from it never receive more
    // entries than they were allocated.
    int arraySize(const Value& array) {
        if (array.Size() > static_cast<unsigned>(spkit::kMaxRecords)) fail("Too many records");
        return static_cast<int>(array.Size());
    }

    // The array is sized from the JSON array, and each iteration appends exactly one bone, so
    // bonesCount never passes that size. A bone's index is its position in the file.
    void readBones(const Value& root) {
        const Value* bones = optionalArray(root, "bones");
        if (!bones) return;
        data_->bones = spkit::newArray<spBoneData*>(arraySize(*bones));
        static const char* const modes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                            "noScaleOrReflection"};
        for (const Value& map : bones->GetArray()) {
            const char* name = requireString(map, "name");
            spBoneData* parent = nullptr;
            if (const char* parentName = getString(map, "parent", nullptr)) {
                // bones_ holds only the bones read so far. A child listed before its parent, or a
                // bone naming itself as parent, therefore fails, which is what keeps parents
                // before children.
                parent = bones_.require(parentName, "Parent bone");
            }
            auto* bone = spkit::newRecord<spBoneData>();
            bone->index = data_->bonesCount;
            bone->name = spkit::copyString(name);
            bone->parent = parent;
            // The bone is linked into the data before its remaining fields are read, so a failure
            // below leaves it with the data rather than loose.
            data_->bones[data_->bonesCount++] = bone;
            // Only length and position are multiplied by the reader scale. Rotation, scale and
            // shear are unitless and are kept as read.
            bone->length = getFloat(map, "length", 0) * scale_;
            bone->x = getFloat(map, "x", 0) * scale_;
            bone->y = getFloat(map, "y", 0) * scale_;
            bone->rotation = getFloat(map, "rotation", 0);
            bone->scaleX = getFloat(map, "scaleX", 1);
            bone->scaleY = getFloat(map, "scaleY", 1);
            bone->shearX = getFloat(map, "shearX", 0);
            bone->shearY = getFloat(map, "shearY", 0);
            if (const char* mode = getString(map, "transform", nullptr)) {
                // Five names matching the five spTransformMode values in order. An absent
                // "transform" leaves the field as newRecord set it.
                bone->transformMode = static_cast<spTransformMode>(enumByName(mode, modes, 5, "transform mode"));
            }
            // Bones without a colour get a grey editor colour of 0.61 on each RGB channel with
            // alpha 1.
            bone->color = getColor(map, "color", spColor{0.61f, 0.61f, 0.61f, 1});
            bones_.add(bone->name, bone);
        }
    }

    // Slot index equals file position, which is the setup draw order. A slot's "bone" is required
    // and must name a bone already read.
    void readSlots(const Value& root) {
        const Value* slots = optionalArray(root, "slots");
        if (!slots) return;
        data_->slots = spkit::newArray<spSlotData*>(arraySize(*slots));
        static const char* const blends[] = {"normal", "additive", "multiply", "screen"};
        for (const Value& map : slots->GetArray()) {
            const char* name = requireString(map, "name");
            spBoneData* bone = bones_.require(requireString(map, "bone"), "Slot bone");
            auto* slot = spkit::newRecord<spSlotData>();
            slot->index = data_->slotsCount;
            slot->name = spkit::copyString(name);
            slot->boneData = bone;
            data_->slots[data_->slotsCount++] = slot;
            slot->color = getColor(map, "color", spColor{1, 1, 1, 1});
            if (const char* dark = getString(map, "dark", nullptr)) {
                // darkColor is allocated only when "dark" is given, and stays null otherwise. Any
                // alpha in the dark string is overwritten with 1.
                slot->darkColor = spkit::newRecord<spColor>();
                *slot->darkColor = parseColor(dark);
                slot->darkColor->a = 1;
            }
            slot->attachmentName = spkit::copyString(getString(map, "attachment", nullptr));
            if (const char* blend = getString(map, "blend", nullptr)) {
                slot->blendMode = static_cast<spBlendMode>(enumByName(blend, blends, 4, "blend mode"));
            }
            slots_.add(slot->name, slot);
        }
    }

    // Shared by the IK, transform and path readers, whose records all have bones and bonesCount.
    // Each entry must be a string naming a known bone. An empty array yields zero bones.
    template <typename T>
    void readConstraintBones(const Value& map, T* c) {
        const Value& bones = requireArray(map, "bones");
        c->bones = spkit::newArray<spBoneData*>(arraySize(bones));
        for (const Value& name : bones.GetArray()) {
            if (!name.IsString()) fail("Constraint bone is not a name");
            c->bones[c->bonesCount++] = bones_.require(name.GetString(), "Constraint bone");
        }
    }

    void readIk(const Value& root) {
        const Value* list = optionalArray(root, "ik");
        if (!list) return;
        data_->ikConstraints = spkit::newArray<spIkConstraintData*>(arraySize(*list));
        for (const Value& map : list->GetArray()) {
            auto* c = spkit::newRecord<spIkConstraintData>();
            // The record is linked into the data before its fields are read, so it stays owned if
            // a later lookup fails.
            data_->ikConstraints[data_->ikConstraintsCount++] = c;
            c->name = spkit::copyString(requireString(map, "name"));
            c->order = getInt(map, "order", 0);
            readConstraintBones(map, c);
            c->target = bones_.require(requireString(map, "target"), "IK target bone");
            // A missing bendPositive means true. The flag becomes a bend direction of 1 or -1.
            c->bendDirection = getBool(map, "bendPositive", true) ? 1 : -1;
            c->mix = getFloat(map, "mix", 1);
            // Stores index + 1 as a fake pointer, because NameIndex::find uses null for "not
            // found" and index 0 would look missing. constraintIndex undoes the shift: the first
            // constraint is stored as 1 and looked up as 0.
            ik_.add(c->name, reinterpret_cast<void*>(static_cast<intptr_t>(data_->ikConstraintsCount)));
        }
    }

    void readTransforms(const Value& root) {
        const Value* list = optionalArray(root, "transform");
        if (!list) return;
        data_->transformConstraints = spkit::newArray<spTransformConstraintData*>(arraySize(*list));
        for (const Value& map : list->GetArray()) {
            auto* c = spkit::newRecord<spTransformConstraintData>();
            data_->transformConstraints[data_->transformConstraintsCount++] = c;
            c->name = spkit::copyString(requireString(map, "name"));
            c->order = getInt(map, "order", 0);
            readConstraintBones(map, c);
            c->target = bones_.require(requireString(map, "target"), "Transform target bone");
            // Absent local and relative flags default to false, stored as 0 in the int fields.
            c->local = getBool(map, "local", false);
            c->relative = getBool(map, "relative", false);
            c->offsetRotation = getFloat(map, "rotation", 0);
            // Only the translation offsets are scaled. The scale offsets default to 0, while all
            // four mixes default to 1.
            c->offsetX = getFloat(map, "x", 0) * scale_;
            c->offsetY = getFloat(map, "y", 0) * scale_;
            c->offsetScaleX = getFloat(map, "scaleX", 0);
            c->offsetScaleY = getFloat(map, "scaleY", 0);
            c->offsetShearY = getFloat(map, "shearY", 0);
            c->rotateMix = getFloat(map, "rotateMix", 1);
            c->translateMix = getFloat(map, "translateMix", 1);
            c->scaleMix = getFloat(map, "scaleMix", 1);
            c->shearMix = getFloat(map, "shearMix", 1);
            // Same index + 1 encoding as ik_, read back through constraintIndex.
            transforms_.add(c->name, reinterpret_cast<void*>(static_cast<intptr_t>(data_->transformConstraintsCount)));
        }
    }

    void readPaths(const Value& root) {
        const Value* list = optionalArray(root, "path");
        if (!list) return;
        data_->pathConstraints = spkit::newArray<spPathConstraintData*>(arraySize(*list));
        // Each table follows the order of its enum in SkeletonData.h, as enumByName requires.
        static const char* const positionModes[] = {"fixed", "percent"};
        static const char* const spacingModes[] = {"length", "fixed", "percent"};
        static const char* const rotateModes[] = {"tangent", "chain", "chainScale"};
        for (const Value& map : list->GetArray()) {
            auto* c = spkit::newRecord<spPathConstraintData>();
            data_->pathConstraints[data_->pathConstraintsCount++] = c;
            c->name = spkit::copyString(requireString(map, "name"));
            c->order = getInt(map, "order", 0);
            readConstraintBones(map, c);
            c->target = slots_.require(requireString(map, "target"), "Path target slot");
            // Absent or null mode keys fall back to percent, length and tangent. Those defaults
            // are then looked up like any named value.
            c->positionMode = static_cast<spPositionMode>(
                enumByName(getString(map, "positionMode", "percent"), positionModes, 2, "position mode"));
            c->spacingMode = static_cast<spSpacingMode>(
                enumByName(getString(map, "spacingMode", "length"), spacingModes, 3, "spacing mode"));
            c->rotateMode = static_cast<spRotateMode>(
                enumByName(getString(map, "rotateMode", "tangent"), rotateModes, 3, "rotate mode"));
            c->offsetRotation = getFloat(map, "rotation", 0);
            c->position = getFloat(map, "position", 0);
            // A fixed position is a distance and is scaled, while a percent is not. With scale
            // 0.5, a fixed position of 100 becomes 50, whereas a percent of 0.3 stays 0.3.
            if (c->positionMode == SP_POSITION_MODE_FIXED) c->position *= scale_;
            c->spacing = getFloat(map, "spacing", 0);
            // Spacing is scaled in length and fixed modes and left as read in percent mode. Path
            // animation timelines apply the same rule to keyed values.
            if (c->spacingMode == SP_SPACING_MODE_LENGTH || c->spacingMode == SP_SPACING_MODE_FIXED) {
                c->spacing *= scale_;
            }
            c->rotateMix = getFloat(map, "rotateMix", 1);
            c->translateMix = getFloat(map, "translateMix", 1);
            paths_.add(c->name, reinterpret_cast<void*>(static_cast<intptr_t>(data_->pathConstraintsCount)));
        }
    }

    // Skins are keyed by name in a JSON object. Each skin is added to the data before its
    // attachments are read.
    void readSkins(const Value& root) {
        const Value* skins = optionalObject(root, "skins");
        if (!skins) return;
        for (const auto& skinMember : skins->GetObject()) {
            const char* skinName = skinMember.name.GetString();
            if (!skinMember.value.IsObject()) fail(std::string("Skin is not an object: ") + skinName);
            spSkin* skin = spSkin_create(skinName);
            spkit::skeletonDataAddSkin(data_, skin);
            // If the object repeats the key "default", each occurrence makes its own skin, and
            // defaultSkin ends up as the last of them.
            if (std::strcmp(skinName, "default") == 0) data_->defaultSkin = skin;
            // The filler is fed each (slot index, key) pair through checkNew before the loader is
            // asked for an attachment, and through add once one exists.
            spkit::SkinFiller filler(skin);
            for (const auto& slotMember : skinMember.value.GetObject()) {
                // Slot keys must name slots already read. The attachments under a slot are keyed
                // by attachment name.
                spSlotData* slot = slots_.require(slotMember.name.GetString(), "Skin slot");
                if (!slotMember.value.IsObject()) fail("Skin slot is not an object");
                for (const auto& entry : slotMember.value.GetObject()) {
                    readAttachment(entry.value, filler, skin, slot->index, entry.name.GetString());
                }
            }
        }
        // The default skin goes first among the skins.
        for (int i = 1; i < data_->skinsCount; ++i) {
            // At most one entry equals defaultSkin, so this swaps at most once and moves the old
            // first skin into its place. For example, [a, b, default] becomes [default, b, a].
            if (data_->skins[i] == data_->defaultSkin) std::swap(data_->skins[0], data_->skins[i]);
        }
    }

    // The array's size alone picks the format. Exactly verticesLength numbers are plain
    // coordinates, multiplied by the scale. Any other size is parsed as weighted data, filling
    // result.bones with counts and indexes and result.vertices with x, y and weight.
    spkit::VertexData readVertices(const Value& map, int verticesLength) {
        const Value& array = requireArray(map, "vertices");
        spkit::VertexData result;
        int size = arraySize(array);
        auto number = [&](int i) {
            const Value& v = array[static_cast<unsigned>(i)];
            if (!v.IsNumber()) fail("Vertex value is not a number");
            return toFloat(v.GetDouble());
        };
        if (size == verticesLength) {
            result.vertices.resize(static_cast<size_t>(size));
            for (int i = 0; i < size; ++i) result.vertices[static_cast<size_t>(i)] = number(i) * scale_;
            return result;
        }
        // Weighted: per vertex a bone count, then per bone its index, x, y
        // and weight.
        int i = 0;
        // Weighted example with verticesLength 4 (two vertices): [1,0,10,20,1, 1,3,30,40,1] gives
        // bones [1,0,1,3] and vertices [10s,20s,1,30s,40s,1], where s is the scale. At the end i
        // equals size, which is 10.
        for (int vertex = 0; vertex < verticesLength / 2; ++vertex) {
            if (i >= size) fail("Weighted vertices end early");
            int boneCount = toInt(array[static_cast<unsigned>(i++)], "bone count");
            // Each bone takes four numbers (index, x, y, weight). Bounding the count by the values
            // left keeps every read below within the array.
            if (boneCount < 0 || boneCount > (size - i) / 4) fail("Bad weighted vertex bone count");
            result.bones.push_back(boneCount);
            for (int b = 0; b < boneCount; ++b) {
                int bone = toInt(array[static_cast<unsigned>(i++)], "bone index");
                // Bone indexes are checked against the bones read from this file.
                if (bone < 0 || bone >= data_->bonesCount) fail("Weighted vertex bone out of range");
                result.bones.push_back(bone);
                result.vertices.push_back(number(i++) * scale_);
                result.vertices.push_back(number(i++) * scale_);
                // The weight is not scaled, unlike the bone-local x and y.
                result.vertices.push_back(number(i++));
            }
        }
        // Rejects leftover numbers, so a weighted array must hold exactly the declared vertices.
        if (i != size) fail("Weighted vertices do not match the vertex count");
        return result;
    }

    // An absent vertexCount gives 0. Callers double the result into a float count for
    // readVertices.
    int vertexCount(const Value& map) {
        int count = getInt(map, "vertexCount", 0);
        if (count < 0 || count > spkit::kMaxRecords) fail("Bad vertex count");
        return count;
    }

    // `key` is the skin's map key. The attachment name defaults to it, and the atlas path defaults
    // to the name. An absent type means region.
    spAttachment* readAttachment(const Value& map, spkit::SkinFiller& filler, spSkin* skin, int slotIndex,
                                 const char* key) {
        if (!map.IsObject()) fail(std::string("Attachment is not an object: ") + key);
        // Called before the loader runs, so the filler sees the key before any attachment exists
        // for it.
        filler.checkNew(slotIndex, key);
        const char* name = getString(map, "name", key);
        const char* path = getString(map, "path", name);
        static const char* const types[] = {"region", "boundingbox", "mesh", "linkedmesh", "path", "point", "clipping"};
        auto type = static_cast<spAttachmentType>(enumByName(getString(map, "type", "region"), types, 7,
                                                             "attachment type"));
        spAttachment* attachment = spkit::createAttachment(loader_, skin, type, name, path);
        // When the loader yields no attachment, the entry is skipped: nothing is added to the skin
        // and no fields are read.
        if (!attachment) return nullptr;
        // Owned by the skin from here on, so a failure below frees it.
        filler.add(slotIndex, key, attachment);
        switch (type) {
        case SP_ATTACHMENT_REGION: {
            auto* r = reinterpret_cast<spRegionAttachment*>(attachment);
            // Region and mesh attachments store their own copy of the path.
            r->path = spkit::copyString(path);
            r->x = getFloat(map, "x", 0) * scale_;
            r->y = getFloat(map, "y", 0) * scale_;
            r->scaleX = getFloat(map, "scaleX", 1);
            r->scaleY = getFloat(map, "scaleY", 1);
            r->rotation = getFloat(map, "rotation", 0);
            // Width and height default to 32 before scaling. The colour fallback keeps whatever
            // colour the attachment was created with.
            r->width = getFloat(map, "width", 32) * scale_;
            r->height = getFloat(map, "height", 32) * scale_;
            r->color = getColor(map, "color", r->color);
            // Recomputes the region's offsets from the fields just set, so it must stay after
            // them.
            spRegionAttachment_updateOffset(r);
            break;
        }
        case SP_ATTACHMENT_BOUNDING_BOX: {
            auto* box = reinterpret_cast<spBoundingBoxAttachment*>(attachment);
            int count = vertexCount(map);
            // Bounding boxes, paths and clipping attachments share the same vertex reading. The
            // float length is twice the vertex count.
            spkit::VertexData vertices = readVertices(map, count * 2);
            spkit::setVertexData(&box->super, vertices, count * 2);
            box->color = getColor(map, "color", box->color);
            break;
        }
        case SP_ATTACHMENT_MESH:
        case SP_ATTACHMENT_LINKED_MESH: {
            auto* mesh = reinterpret_cast<spMeshAttachment*>(attachment);
            mesh->path = spkit::copyString(path);
            mesh->color = getColor(map, "color", mesh->color);
            mesh->width = getFloat(map, "width", 32) * scale_;
            mesh->height = getFloat(map, "height", 32) * scale_;
            // A linked mesh keeps only its path, colour and size here. It also records its skin
            // (or none), parent name and deform flag (default true) for resolveLinkedMeshes.
            if (type == SP_ATTACHMENT_LINKED_MESH) {
                const char* skinName = getString(map, "skin", nullptr);
                linkedMeshes_.push_back(spkit::LinkedMesh{mesh, skinName != nullptr, skinName ? skinName : "",
                                                          slotIndex, requireString(map, "parent"),
                                                          getBool(map, "deform", true) ? 1 : 0});
                // Configured once its parent is known.
                return attachment;
            }
            readMesh(map, mesh);
            break;
        }
        case SP_ATTACHMENT_PATH: {
            auto* p = reinterpret_cast<spPathAttachment*>(attachment);
            p->closed = getBool(map, "closed", false);
            p->constantSpeed = getBool(map, "constantSpeed", true);
            int count = vertexCount(map);
            spkit::VertexData vertices = readVertices(map, count * 2);
            spkit::setVertexData(&p->super, vertices, count * 2);
            const Value& lengths = requireArray(map, "lengths");
            // One length is required per three vertices, rounded down. For example, a vertexCount
            // of 6 needs exactly 2 lengths.
            if (static_cast<int>(lengths.Size()) != count / 3) fail("Path lengths do not match its vertices");
            p->lengthsLength = count / 3;
            p->lengths = spkit::newArray<float>(p->lengthsLength);
            for (int i = 0; i < p->lengthsLength; ++i) {
                const Value& v = lengths[static_cast<unsigned>(i)];
                if (!v.IsNumber()) fail("Path length is not a number");
                p->lengths[i] = toFloat(v.GetDouble()) * scale_;
            }
            p->color = getColor(map, "color", p->color);
            break;
        }
        case SP_ATTACHMENT_POINT: {
            auto* point = reinterpret_cast<spPointAttachment*>(attachment);
            point->x = getFloat(map, "x", 0) * scale_;
            point->y = getFloat(map, "y", 0) * scale_;
            point->rotation = getFloat(map, "rotation", 0);
            point->color = getColor(map, "color", point->color);
            break;
        }
        case SP_ATTACHMENT_CLIPPING: {
            auto* clip = reinterpret_cast<spClippingAttachment*>(attachment);
            // The end slot is optional. When given, it must name a slot already read.
            if (const char* end = getString(map, "end", nullptr)) clip->endSlot = slots_.require(end, "Clipping end slot");
            int count = vertexCount(map);
            spkit::VertexData vertices = readVertices(map, count * 2);
            spkit::setVertexData(&clip->super, vertices, count * 2);
            clip->color = getColor(map, "color", clip->color);
            break;
        }
        }
        // Runs for every type except linked meshes, which return before this point.
        spAttachmentLoader_configureAttachment(loader_, attachment);
        return attachment;
    }

    // uvs fix the vertex count at two floats per vertex. The same count bounds triangle indexes,
    // the hull and the expected vertex array length.
    void readMesh(const Value& map, spMeshAttachment* mesh) {
        const Value& uvs = requireArray(map, "uvs");
        int uvCount = arraySize(uvs);
        if (uvCount % 2 != 0) fail("Odd mesh uv count");
        int vertexCount = uvCount / 2;
        // The cap of 65536 keeps every valid index within 0..65535, so the unsigned short triangle
        // entries cannot wrap.
        if (vertexCount > 65536) fail("Mesh has too many vertices");
        mesh->regionUVs = spkit::newArray<float>(uvCount);
        for (int i = 0; i < uvCount; ++i) {
            const Value& v = uvs[static_cast<unsigned>(i)];
            if (!v.IsNumber()) fail("Mesh uv is not a number");
            mesh->regionUVs[i] = toFloat(v.GetDouble());
        }
        const Value& triangles = requireArray(map, "triangles");
        int triangleCount = arraySize(triangles);
        // For example, 8 uvs give 4 vertices. Triangles [0,1,2,2,3,0] then pass, and a hull of 4
        // gives a hullLength of 8.
        if (triangleCount % 3 != 0) fail("Mesh triangle count is not a multiple of 3");
        mesh->triangles = spkit::newArray<unsigned short>(triangleCount);
        mesh->trianglesCount = triangleCount;
        for (int i = 0; i < triangleCount; ++i) {
            int index = toInt(triangles[static_cast<unsigned>(i)], "triangle index");
            if (index < 0 || index >= vertexCount) fail("Mesh triangle index out of range");
            mesh->triangles[i] = static_cast<unsigned short>(index);
        }
        // The expected plain length is uvCount, two coordinates per vertex. A weighted array is
        // recognised by its different size.
        spkit::VertexData vertices = readVertices(map, uvCount);
        spkit::setVertexData(&mesh->super, vertices, uvCount);
        int hull = getInt(map, "hull", 0);
        if (hull < 0 || hull > vertexCount) fail("Bad mesh hull");
        mesh->hullLength = hull * 2;
        if (const Value* edges = optionalArray(map, "edges")) {
            mesh->edgesCount = arraySize(*edges);
            mesh->edges = spkit::newArray<int>(mesh->edgesCount);
            for (int i = 0; i < mesh->edgesCount; ++i) {
                int index = toInt((*edges)[static_cast<unsigned>(i)], "edge index");
                // Edge values are checked against uvCount, the float count, not against
                // vertexCount.
                if (index < 0 || index >= uvCount) fail("Mesh edge out of range");
                mesh->edges[i] = index;
            }
        }
        // Runs after regionUVs has been filled, since it is derived from them.
        spMeshAttachment_updateUVs(mesh);
    }

    void readEvents(const Value& root) {
        const Value* events = optionalObject(root, "events");
        if (!events) return;
        // Events are keyed by name in an object. Each event is linked into the data before its
        // value is type-checked.
        data_->events = spkit::newArray<spEventData*>(memberCount(*events));
        for (const auto& m : events->GetObject()) {
            auto* event = spkit::newRecord<spEventData>();
            data_->events[data_->eventsCount++] = event;
            event->name = spkit::copyString(m.name.GetString());
            if (!m.value.IsObject()) fail(std::string("Event is not an object: ") + event->name);
            // Unset defaults are 0, 0 and a null string. Per-frame event keys in animations
            // override them.
            event->intValue = getInt(m.value, "int", 0);
            event->floatValue = getFloat(m.value, "float", 0);
            event->stringValue = spkit::copyString(getString(m.value, "string", nullptr));
            events_.add(event->name, event);
        }
    }

    // The last frame's curve is ignored, since no segment follows it. With 3 frames, curves are
    // read for frames 0 and 1 only.
    void readCurve(const Value& frame, spTimeline* timeline, int frameIndex) {
        const Value* curve = member(frame, "curve");
        // An absent curve and the string "linear" both leave the timeline's default curve for that
        // frame.
        if (!curve || frameIndex >= timeline->framesCount - 1) return;
        if (curve->IsString()) {
            if (std::strcmp(curve->GetString(), "stepped") == 0) spTimeline_setStepped(timeline, frameIndex);
            else if (std::strcmp(curve->GetString(), "linear") != 0) fail("Unknown curve");
            return;
        }
        // Any non-string curve must be an array of exactly four numbers, which is passed to
        // spTimeline_setCurve as its four control values.
        if (!curve->IsArray() || curve->Size() != 4) fail("Bad curve");
        float c[4];
        for (unsigned i = 0; i < 4; ++i) {
            if (!(*curve)[i].IsNumber()) fail("Bad curve");
            c[i] = toFloat((*curve)[i].GetDouble());
        }
        spTimeline_setCurve(timeline, frameIndex, c[0], c[1], c[2], c[3]);
    }

    // A timeline keyed by numbers: per frame its time and the values read
    // from keys (with defaults and a scale).
    struct Key {
        const char* name;
        float fallback;
        // The multiplier is applied after the fallback has been chosen, so fallbacks are scaled as
        // well.
        float scale;
    };
    // Frame layout is [time, then one value per key in list order]. For example, translate gives
    // [time, x*scale, y*scale]. The stride comes from the timeline that list.add makes for `type`.
    void readNumberTimeline(spkit::TimelineList& list, const Value& frames, spTimelineType type, int index,
                            std::initializer_list<Key> keys) {
        if (!frames.IsArray()) fail("Timeline is not an array");
        spTimeline* timeline = list.add(type, index, arraySize(frames));
        int f = 0;
        for (const Value& frame : frames.GetArray()) {
            float* values = timeline->frames + f * timeline->frameStride;
            values[0] = getFloat(frame, "time", 0);
            int v = 1;
            for (const Key& key : keys) values[v++] = getFloat(frame, key.name, key.fallback) * key.scale;
            readCurve(frame, timeline, f);
            ++f;
        }
    }

    // Frame layout is [time, r, g, b, a], followed by dark r, g, b for two-colour timelines. Dark
    // has no alpha. The light colour is read from "light" in two-colour frames and from "color"
    // otherwise.
    void readColorTimeline(spkit::TimelineList& list, const Value& frames, int slotIndex, bool twoColor) {
        if (!frames.IsArray()) fail("Timeline is not an array");
        spTimeline* timeline =
            list.add(twoColor ? SP_TIMELINE_TWOCOLOR : SP_TIMELINE_COLOR, slotIndex, arraySize(frames));
        int f = 0;
        for (const Value& frame : frames.GetArray()) {
            float* values = timeline->frames + f * timeline->frameStride;
            values[0] = getFloat(frame, "time", 0);
            spColor light = parseColor(requireString(frame, twoColor ? "light" : "color"));
            values[1] = light.r;
            values[2] = light.g;
            values[3] = light.b;
            values[4] = light.a;
            if (twoColor) {
                spColor dark = parseColor(requireString(frame, "dark"));
                values[5] = dark.r;
                values[6] = dark.g;
                values[7] = dark.b;
            }
            readCurve(frame, timeline, f);
            ++f;
        }
    }

    // Reverses the index + 1 encoding. A stored 1 gives index 0.
    static int constraintIndex(const NameIndex<void>& index, const char* name, const char* what) {
        return static_cast<int>(reinterpret_cast<intptr_t>(index.require(name, what))) - 1;
    }

    // Groups are read in a fixed order (slots, bones, ik, transform, paths, deform, draw order,
    // events). That order is the order in which timelines are added to the list. Unknown timeline
    // kinds fail the read rather than being skipped.
    void readAnimation(const char* name, const Value& map) {
        if (!map.IsObject()) fail(std::string("Animation is not an object: ") + name);
        spkit::TimelineList list;
        if (const Value* slots = optionalObject(map, "slots")) {
            for (const auto& s : slots->GetObject()) {
                int slotIndex = slots_.require(s.name.GetString(), "Animation slot")->index;
                if (!s.value.IsObject()) fail("Slot timelines are not an object");
                for (const auto& t : s.value.GetObject()) {
                    const char* type = t.name.GetString();
                    if (std::strcmp(type, "attachment") == 0) {
                        if (!t.value.IsArray()) fail("Timeline is not an array");
                        spTimeline* timeline = list.add(SP_TIMELINE_ATTACHMENT, slotIndex, arraySize(t.value));
                        int f = 0;
                        for (const Value& frame : t.value.GetArray()) {
                            // Attachment frames hold only a time in frames. The name goes in a
                            // parallel array and may be null.
                            timeline->frames[f] = getFloat(frame, "time", 0);
                            timeline->attachmentNames[f] = spkit::copyString(getString(frame, "name", nullptr));
                            ++f;
                        }
                    } else if (std::strcmp(type, "color") == 0) {
                        readColorTimeline(list, t.value, slotIndex, false);
                    } else if (std::strcmp(type, "twoColor") == 0) {
                        readColorTimeline(list, t.value, slotIndex, true);
                    } else {
                        fail(std::string("Unknown slot timeline: ") + type);
                    }
                }
            }
        }
        if (const Value* bones = optionalObject(map, "bones")) {
            for (const auto& b : bones->GetObject()) {
                int boneIndex = bones_.require(b.name.GetString(), "Animation bone")->index;
                if (!b.value.IsObject()) fail("Bone timelines are not an object");
                for (const auto& t : b.value.GetObject()) {
                    const char* type = t.name.GetString();
                    if (std::strcmp(type, "rotate") == 0) {
                        // Rotation angles are unscaled. Translation is scaled, and scale timelines
                        // default both axes to 1.
                        readNumberTimeline(list, t.value, SP_TIMELINE_ROTATE, boneIndex, {{"angle", 0, 1}});
                    } else if (std::strcmp(type, "translate") == 0) {
                        readNumberTimeline(list, t.value, SP_TIMELINE_TRANSLATE, boneIndex,
                                           {{"x", 0, scale_}, {"y", 0, scale_}});
                    } else if (std::strcmp(type, "scale") == 0) {
                        readNumberTimeline(list, t.value, SP_TIMELINE_SCALE, boneIndex, {{"x", 1, 1}, {"y", 1, 1}});
                    } else if (std::strcmp(type, "shear") == 0) {
                        readNumberTimeline(list, t.value, SP_TIMELINE_SHEAR, boneIndex, {{"x", 0, 1}, {"y", 0, 1}});
                    } else {
                        fail(std::string("Unknown bone timeline: ") + type);
                    }
                }
            }
        }
        if (const Value* ik = optionalObject(map, "ik")) {
            for (const auto& c : ik->GetObject()) {
                int index = constraintIndex(ik_, c.name.GetString(), "IK constraint");
                if (!c.value.IsArray()) fail("Timeline is not an array");
                spTimeline* timeline = list.add(SP_TIMELINE_IKCONSTRAINT, index, arraySize(c.value));
                int f = 0;
                for (const Value& frame : c.value.GetArray()) {
                    // The IK layout is hard-coded as three floats per frame: time, mix (default 1)
                    // and a bend direction of ±1.
                    float* values = timeline->frames + f * 3;
                    values[0] = getFloat(frame, "time", 0);
                    values[1] = getFloat(frame, "mix", 1);
                    values[2] = getBool(frame, "bendPositive", true) ? 1 : -1;
                    readCurve(frame, timeline, f);
                    ++f;
                }
            }
        }
        if (const Value* transforms = optionalObject(map, "transform")) {
            for (const auto& c : transforms->GetObject()) {
                int index = constraintIndex(transforms_, c.name.GetString(), "Transform constraint");
                readNumberTimeline(list, c.value, SP_TIMELINE_TRANSFORMCONSTRAINT, index,
                                   {{"rotateMix", 1, 1}, {"translateMix", 1, 1}, {"scaleMix", 1, 1}, {"shearMix", 1, 1}});
            }
        }
        if (const Value* paths = optionalObject(map, "paths")) {
            for (const auto& c : paths->GetObject()) {
                int index = constraintIndex(paths_, c.name.GetString(), "Path constraint");
                const spPathConstraintData* data = data_->pathConstraints[index];
                if (!c.value.IsObject()) fail("Path timelines are not an object");
                for (const auto& t : c.value.GetObject()) {
                    const char* type = t.name.GetString();
                    if (std::strcmp(type, "position") == 0) {
                        // Matches readPaths: keyed positions are scaled only for fixed-position
                        // constraints, and spacing for every mode but percent.
                        float s = data->positionMode == SP_POSITION_MODE_FIXED ? scale_ : 1;
                        readNumberTimeline(list, t.value, SP_TIMELINE_PATHCONSTRAINTPOSITION, index,
                                           {{"position", 0, s}});
                    } else if (std::strcmp(type, "spacing") == 0) {
                        float s = data->spacingMode != SP_SPACING_MODE_PERCENT ? scale_ : 1;
                        readNumberTimeline(list, t.value, SP_TIMELINE_PATHCONSTRAINTSPACING, index,
                                           {{"spacing", 0, s}});
                    } else if (std::strcmp(type, "mix") == 0) {
                        readNumberTimeline(list, t.value, SP_TIMELINE_PATHCONSTRAINTMIX, index,
                                           {{"rotateMix", 1, 1}, {"translateMix", 1, 1}});
                    } else {
                        fail(std::string("Unknown path timeline: ") + type);
                    }
                }
            }
        }
        if (const Value* deform = optionalObject(map, "deform")) readDeform(list, *deform);
        const Value* drawOrder = optionalArray(map, "drawOrder");
        // The lowercase spelling is consulted only when "drawOrder" is absent.
        if (!drawOrder) drawOrder = optionalArray(map, "draworder");
        if (drawOrder) readDrawOrder(list, *drawOrder);
        if (const Value* events = optionalArray(map, "events")) readEventTimeline(list, *events);

        spAnimation* animation = spkit::makeAnimation(name, list);
        // The animations array was sized from the member count in readAnimations, so this append
        // stays within it.
        data_->animations[data_->animationsCount++] = animation;
    }

    void readDeform(spkit::TimelineList& list, const Value& deform) {
        for (const auto& s : deform.GetObject()) {
            // Skins are found through the data by name, not through a NameIndex. All skins exist
            // by now, because readSkins ran first.
            spSkin* skin = spSkeletonData_findSkin(data_, s.name.GetString());
            if (!skin) fail(std::string("Deform skin not found: ") + s.name.GetString());
            if (!s.value.IsObject()) fail("Deform skin is not an object");
            for (const auto& slot : s.value.GetObject()) {
                int slotIndex = slots_.require(slot.name.GetString(), "Deform slot")->index;
                if (!slot.value.IsObject()) fail("Deform slot is not an object");
                for (const auto& a : slot.value.GetObject()) {
                    spAttachment* attachment = spSkin_getAttachment(skin, slotIndex, a.name.GetString());
                    // Every attachment type except region and point is read here as vertex data. A
                    // key naming neither an existing attachment nor one of those types fails the
                    // same way.
                    if (!attachment || attachment->type == SP_ATTACHMENT_REGION || attachment->type == SP_ATTACHMENT_POINT) {
                        fail(std::string("Deform attachment not found: ") + a.name.GetString());
                    }
                    auto* vertex = reinterpret_cast<spVertexAttachment*>(attachment);
                    if (!a.value.IsArray()) fail("Timeline is not an array");
                    spTimeline* timeline = list.add(SP_TIMELINE_DEFORM, slotIndex, arraySize(a.value));
                    timeline->attachment = vertex;
                    // Linked meshes already have their vertices by now, since resolveLinkedMeshes
                    // ran before animations.
                    int length = spkit::deformLength(vertex);
                    timeline->frameVerticesCount = length;
                    int f = 0;
                    for (const Value& frame : a.value.GetArray()) {
                        timeline->frames[f] = getFloat(frame, "time", 0);
                        // Each frame charges the budget its full vertex length before its array is
                        // allocated, even when the frame gives no vertices.
                        budget_.take(static_cast<size_t>(length));
                        float* values = spkit::newArray<float>(length);
                        timeline->frameVertices[f] = values;
                        if (const Value* vertices = optionalArray(frame, "vertices")) {
                            int start = getInt(frame, "offset", 0);
                            int count = arraySize(*vertices);
                            // `offset` and the vertex count must fit inside the frame. With length
                            // 8 and offset 6, two values fit and three fail.
                            if (start < 0 || count > length - start) fail("Deform vertices out of range");
                            for (int i = 0; i < count; ++i) {
                                const Value& v = (*vertices)[static_cast<unsigned>(i)];
                                if (!v.IsNumber()) fail("Deform vertex is not a number");
                                values[start + i] = toFloat(v.GetDouble()) * scale_;
                            }
                        }
                        // Unweighted frames hold positions: offsets from the
                        // setup positions.
                        if (!vertex->bones) {
                            // With scale 1, a setup coordinate of 10 and a keyed value of 2 stores
                            // 12. Weighted attachments keep the keyed values unchanged.
                            for (int i = 0; i < length; ++i) values[i] += vertex->vertices[i];
                        }
                        readCurve(frame, timeline, f);
                        ++f;
                    }
                }
            }
        }
    }

    void readDrawOrder(spkit::TimelineList& list, const Value& frames) {
        // Frames come from an array already checked by optionalArray. Each frame's draw order
        // covers every slot.
        spTimeline* timeline = list.add(SP_TIMELINE_DRAWORDER, 0, arraySize(frames));
        timeline->drawOrderSlotsCount = data_->slotsCount;
        int f = 0;
        for (const Value& frame : frames.GetArray()) {
            timeline->frames[f] = getFloat(frame, "time", 0);
            // Only frames with offsets get a draw order array from this loop. Each offset names a
            // slot, and its "offset" defaults to 0.
            if (const Value* offsets = optionalArray(frame, "offsets")) {
                std::vector<std::pair<int, int>> pairs;
                for (const Value& offset : offsets->GetArray()) {
                    int slotIndex = slots_.require(requireString(offset, "slot"), "Draw order slot")->index;
                    pairs.emplace_back(slotIndex, getInt(offset, "offset", 0));
                }
                // Charged once per frame with offsets, at one unit per slot.
                budget_.take(static_cast<size_t>(data_->slotsCount));
                timeline->drawOrders[f] = spkit::drawOrderFromOffsets(data_->slotsCount, pairs);
            }
            ++f;
        }
    }

    // Each frame must name an event already read by readEvents, which is why events are read
    // before animations.
    void readEventTimeline(spkit::TimelineList& list, const Value& frames) {
        spTimeline* timeline = list.add(SP_TIMELINE_EVENT, 0, arraySize(frames));
        int f = 0;
        for (const Value& frame : frames.GetArray()) {
            spEventData* eventData = events_.require(requireString(frame, "name"), "Event");
            float time = getFloat(frame, "time", 0);
            spEvent* event = spEvent_create(time, eventData);
            timeline->events[f] = event;
            timeline->frames[f] = time;
            // Per-frame int and float values default to the event's own values. A given string
            // replaces the event's string, freeing the old one first.
            event->intValue = getInt(frame, "int", eventData->intValue);
            event->floatValue = getFloat(frame, "float", eventData->floatValue);
            if (const char* text = getString(frame, "string", nullptr)) {
                spkit::freeString(event->stringValue);
                event->stringValue = spkit::copyString(text);
            }
            ++f;
        }
    }

    void readAnimations(const Value& root) {
        const Value* animations = optionalObject(root, "animations");
        if (!animations) return;
        // The array gets one slot per animation member, and readAnimation appends to it.
        data_->animations = spkit::newArray<spAnimation*>(memberCount(*animations));
        for (const auto& m : animations->GetObject()) readAnimation(m.name.GetString(), m.value);
    }

    spAttachmentLoader* loader_;
    float scale_;
    // Points at the data held by read()'s guard. The reader never frees it.
    spSkeletonData* data_ = nullptr;
    NameIndex<spBoneData> bones_;
    NameIndex<spSlotData> slots_;
    NameIndex<spEventData> events_;
    // The values are encoded indexes, not real pointers, and are never dereferenced.
    NameIndex<void> ik_, transforms_, paths_; // index + 1
    // Filled by readAttachment in every skin and consumed once by resolveLinkedMeshes.
    std::vector<spkit::LinkedMesh> linkedMeshes_;
    // Seeded from the input length in the constructor, and drawn from for deform and draw-order
    // frames.
    spkit::FrameBudget budget_;
};

}  // namespace

extern "C" {

spSkeletonJson* spSkeletonJson_create(spAttachmentLoader* attachmentLoader) {
    // The reader is made around the caller's loader. ownsLoader is not set here.
    return spkit::createReader<spSkeletonJson>(attachmentLoader);
}

spSkeletonJson* spSkeletonJson_createWithAtlas(spAtlas* atlas) {
    // The atlas loader is created here rather than passed in, so the reader is flagged as its
    // owner.
    spSkeletonJson* self = spSkeletonJson_create(&spAtlasAttachmentLoader_create(atlas)->super);
    self->ownsLoader = 1;
    return self;
}

// Disposal is left entirely to spkit::disposeReader.
void spSkeletonJson_dispose(spSkeletonJson* self) { spkit::disposeReader(self); }

spSkeletonData* spSkeletonJson_readSkeletonData(spSkeletonJson* self, const char* json, int length) {
    // A fresh JsonReader per call means the name indexes, pending linked meshes and budget start
    // empty. The scale is taken from `self` at call time.
    return spkit::runReader(self, json, length, [&] {
        JsonReader reader(self->attachmentLoader, self->scale, length);
        return reader.read(json, length);
    });
}

spSkeletonData* spSkeletonJson_readSkeletonDataFile(spSkeletonJson* self, const char* path) {
    // The file's bytes and length go straight to spSkeletonJson_readSkeletonData, so file reads
    // and memory reads follow the same path.
    return spkit::readFileWith(self, path, [&](const char* bytes, int length) {
        return spSkeletonJson_readSkeletonData(self, bytes, length);
    });
}

}  // extern "C"

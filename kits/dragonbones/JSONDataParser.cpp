// DragonBones runtime kit: the JSON skeleton data (the root, armatures, bones,
// slots, constraints, skins and displays, meshes and the meshes linked to
// them, actions and user data) and texture atlas JSON. Animations and their
// timelines are read in JSONDataParserAnimations.cpp.
#include "JSONDataParser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "AnimationData.h"
#include "ArmatureData.h"
#include "DisplayData.h"
#include "DragonBonesData.h"
#include "JSONValues.h"
#include "TextureAtlasData.h"
#include "UserData.h"

namespace dragonBones {

using namespace json;

namespace {

// Used when the root gives no "frameRate".
constexpr int DEFAULT_FRAME_RATE = 24;

// Levels an embedded atlas may nest: an atlas has three (page, region
// list, region); it is written back out as text, which recurses per level.
constexpr std::size_t MAX_ATLAS_NESTING = 64;

// Whether the value's arrays and objects nest at most `limit` levels, found
// without recursion (the depth of parsed JSON is bounded only by its size).
bool nestedAtMost(const Value& value, std::size_t limit) {
    // An explicit stack of (value, level) pairs. The value passed in counts as level 1. Scalars
    // are never measured. Example: {"a":[1]} has its object at level 1 and its array at level 2,
    // so a limit of 1 fails at the array.
    std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->IsArray() && !v->IsObject()) continue;
        // Only containers are compared with the limit. Children are pushed without a check and
        // fail when popped.
        if (depth > limit) return false;
        if (v->IsArray()) {
            for (const Value& child : v->GetArray()) pending.emplace_back(&child, depth + 1);
        } else {
            for (const auto& child : v->GetObject()) pending.emplace_back(&child.value, depth + 1);
        }
    }
    return true;
}

// Whether following the parent links from some bone comes back to it. Each
// bone is walked once: a walk stops at a bone already known to reach the
// root.
bool hasParentCycle(const std::vector<BoneData*>& bones) {
    // Three-state marking. A pointer missing from the map ends a walk in the same way as a Done
    // bone.
    enum : unsigned char { Unseen, OnPath, Done };
    std::unordered_map<const BoneData*, unsigned char> state;
    state.reserve(bones.size());
    for (const BoneData* bone : bones) state.emplace(bone, Unseen);
    std::vector<const BoneData*> path;
    for (const BoneData* start : bones) {
        path.clear();
        const BoneData* p = start;
        while (p != nullptr) {
            auto it = state.find(p);
            if (it == state.end() || it->second == Done) break;
            // Meeting a bone already on the current walk means the parent chain loops back on
            // itself.
            if (it->second == OnPath) return true;
            it->second = OnPath;
            path.push_back(p);
            p = p->parent;
        }
        // Example: with A under B under root C, the walk from A marks all three Done. The walks
        // from B and C then stop at once, so each bone is followed once.
        for (const BoneData* walked : path) state[walked] = Done;
    }
    return false;
}

}  // namespace

DragonBonesData* JSONDataParser::_parseDragonBonesData(const char* rawData, std::size_t length,
                                                      float scale) {
    // The embedded atlas list and its read index are reset, so later parseTextureAtlasData calls
    // with no raw data read atlases of this data only.
    _error.clear();
    _rawTextureAtlases.clear();
    _rawTextureAtlasIndex = 0;
    if (rawData == nullptr || length == 0) {
        _fail("no data");
        return nullptr;
    }
    rapidjson::Document document;
    // Iterative parsing: nesting depth costs no native stack.
    document.Parse<rapidjson::kParseIterativeFlag>(rawData, length);
    // A parse error or a root that is not an object (an array, for one) is refused before any data
    // is borrowed.
    if (document.HasParseError() || !document.IsObject()) {
        _fail("not a JSON object");
        return nullptr;
    }
    return _parseRoot(document, scale);
}

DragonBonesData* JSONDataParser::_parseRoot(const Value& root, float scale) {
    // A non-positive or non-finite scale falls back to 1.
    _scale = scale > 0.0f && std::isfinite(scale) ? scale : 1.0f;
    // The scratch arrays and maps are shared with the per-armature and animation readers, so they
    // are emptied before each parse.
    _intArray.clear();
    _floatArray.clear();
    _frameIntArray.clear();
    _frameFloatArray.clear();
    _frameArray.clear();
    _timelineArray.clear();
    _meshes.clear();
    _childArmatures.clear();
    _armature = nullptr;
    _animation = nullptr;
    _unknownActionLogged = false;

    _data = BaseObject::borrowObject<DragonBonesData>();
    if (_data == nullptr) {
        _fail("out of memory");
        return nullptr;
    }
    DragonBonesData* data = _data;
    data->name = text(root, "name");
    data->version = text(root, "version");
    // Read through integer with bounds 1 and 1000. The default is 24 when the key is absent.
    data->frameRate = static_cast<unsigned>(integer(number(root, "frameRate", DEFAULT_FRAME_RATE), 1, 1000));

    // Here _readArrays succeeds without reading anything. The armatures are parsed in file order,
    // and the first failure stops the loop.
    bool ok = _readArrays(root);
    if (ok) {
        if (const Value* armatures = arrayOf(root, "armature")) {
            for (rapidjson::SizeType i = 0; ok && i < armatures->Size(); ++i) {
                ok = _parseArmature((*armatures)[i]);
            }
        }
    }
    if (ok) {
        // Child armature displays are resolved only now that every armature exists, because a
        // display may name an armature declared after its own.
        for (auto& pair : _childArmatures) {
            static_cast<ArmatureDisplayData*>(pair.first)->armature = data->getArmature(pair.second);
        }
        // Each object entry is written back out as JSON text and kept in order. Later
        // parseTextureAtlasData calls with no raw data parse them one by one. Entries that are not
        // objects are skipped.
        if (const Value* atlases = arrayOf(root, "textureAtlas")) {
            for (rapidjson::SizeType i = 0; i < atlases->Size(); ++i) {
                if (!(*atlases)[i].IsObject()) continue;
                // Writing the atlas out recurses once per level.
                if (!nestedAtMost((*atlases)[i], MAX_ATLAS_NESTING)) {
                    ok = _fail("texture atlas nested more than " + std::to_string(MAX_ATLAS_NESTING) + " levels");
                    break;
                }
                rapidjson::StringBuffer buffer;
                rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                (*atlases)[i].Accept(writer);
                _rawTextureAtlases.emplace_back(buffer.GetString(), buffer.GetSize());
            }
        }
        // The arrays built during parsing are moved into the data only while the data holds none
        // of its own.
        if (data->intArray == nullptr && data->floatArray == nullptr && data->frameArray == nullptr &&
            data->timelineArray == nullptr && data->frameIntArray == nullptr &&
            data->frameFloatArray == nullptr) {
            data->setArrays(std::move(_intArray), std::move(_floatArray), std::move(_frameIntArray),
                            std::move(_frameFloatArray), std::move(_frameArray),
                            std::move(_timelineArray));
        }
        // _validate sees the data with its arrays attached. It runs only if nothing has failed so
        // far.
        ok = ok && _validate(*data);
    }
    // The scratch state is cleared on success and on failure alike, so no entry still refers to
    // data that goes back to the pool.
    _meshes.clear();
    _childArmatures.clear();
    _linkedMeshes.clear();
    _slotActions.clear();
    _deformTimelines.clear();
    _bones.clear();
    _armature = nullptr;
    _animation = nullptr;
    _data = nullptr;
    // On any failure the embedded atlases are dropped with the data, and the caller gets null.
    if (!ok) {
        _fail("invalid data");
        _rawTextureAtlases.clear();
        data->returnToPool();
        return nullptr;
    }
    return data;
}

bool JSONDataParser::_readArrays(const Value&) { return true; }

// Rotation comes from skY and skew from skX minus skY, both read in degrees. Example: skX=30,
// skY=10 give a rotation of 10° and a skew of 20°, in radians. Only the translation is multiplied
// by scale.
void JSONDataParser::_parseTransform(const Value& raw, Transform& transform, float scale) {
    transform.x = static_cast<float>(number(raw, "x", 0.0)) * scale;
    transform.y = static_cast<float>(number(raw, "y", 0.0)) * scale;
    const float skewX = static_cast<float>(number(raw, "skX", 0.0)) * DEG_RAD;
    const float skewY = static_cast<float>(number(raw, "skY", 0.0)) * DEG_RAD;
    transform.rotation = Transform::normalizeRadian(skewY);
    transform.skew = Transform::normalizeRadian(skewX - skewY);
    transform.scaleX = static_cast<float>(number(raw, "scX", 1.0));
    transform.scaleY = static_cast<float>(number(raw, "scY", 1.0));
}

// Only an object under "userData" counts. Anything else gives null.
UserData* JSONDataParser::_parseUserData(const Value& raw) {
    const Value* source = objectOf(raw, "userData");
    return source != nullptr ? _readUserData(*source) : nullptr;
}

UserData* JSONDataParser::_readUserData(const Value& fields) {
    const Value* source = &fields;
    UserData* userData = BaseObject::borrowObject<UserData>();
    if (userData == nullptr) return nullptr;
    // Ints are rounded within the int range. A non-string entry in "strings" becomes an empty
    // string, so later entries keep their positions.
    if (const Value* ints = arrayOf(*source, "ints")) {
        for (rapidjson::SizeType i = 0; i < ints->Size(); ++i) {
            userData->addInt(rounded(element(*ints, i), std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max()));
        }
    }
    if (const Value* floats = arrayOf(*source, "floats")) {
        for (rapidjson::SizeType i = 0; i < floats->Size(); ++i) {
            userData->addFloat(static_cast<float>(element(*floats, i)));
        }
    }
    if (const Value* strings = arrayOf(*source, "strings")) {
        for (rapidjson::SizeType i = 0; i < strings->Size(); ++i) {
            const Value& s = (*strings)[i];
            userData->addString(s.IsString() ? std::string(s.GetString(), s.GetStringLength()) : "");
        }
    }
    return userData;
}

ActionData* JSONDataParser::_parseAction(const Value& raw, ActionType defaultType) {
    // The older array form has its own reader. A value that is neither an array nor an object
    // gives null, which callers skip.
    if (raw.IsArray()) return _parseActionArray(raw);
    if (!raw.IsObject()) return nullptr;
    ActionData* action = BaseObject::borrowObject<ActionData>();
    if (action == nullptr) return nullptr;
    action->type = defaultType;
    if (const Value* type = member(raw, "type")) {
        if (type->IsString()) {
            action->type = actionTypeFromName(std::string(type->GetString(), type->GetStringLength()));
        } else if (type->IsNumber()) {
            // A numeric type maps 0 to Play, 11 to Sound and every other value to Frame. Example:
            // 5 becomes Frame.
            const int value = integer(type->GetDouble(), 0, 11);
            action->type = value == 0 ? ActionType::Play : value == 11 ? ActionType::Sound : ActionType::Frame;
        }
    }
    // A "gotoAndPlay" key overrides the type. Its value is the animation to play.
    if (member(raw, "gotoAndPlay") != nullptr) {
        action->type = ActionType::Play;
        action->name = text(raw, "gotoAndPlay");
    } else {
        action->name = text(raw, "name");
    }
    // Bone and slot names are looked up in the current armature. Callers parse actions only after
    // its bones and slots are in.
    if (_armature != nullptr) {
        action->bone = _armature->getBone(text(raw, "bone"));
        action->slot = _armature->getSlot(text(raw, "slot"));
    }
    // Event data sits either on the event itself or under "userData".
    if (member(raw, "ints") != nullptr || member(raw, "floats") != nullptr ||
        member(raw, "strings") != nullptr) {
        action->data = _readUserData(raw);
    } else {
        action->data = _parseUserData(raw);
    }
    return action;
}

// The 4.5 editor wrote an action as [verb, animation name]: the play verbs
// and "gotoAndStop" (the animation's first pose, held).
ActionData* JSONDataParser::_parseActionArray(const Value& raw) {
    // A missing or non-string verb becomes empty and is refused below.
    const std::string verb =
        raw.Size() > 0 && raw[0].IsString() ? std::string(raw[0].GetString(), raw[0].GetStringLength()) : "";
    const bool stop = verb == "gotoAndStop";
    // All four accepted verbs become Play actions. Only gotoAndStop also sets stopAtStart.
    if (!stop && verb != "gotoAndPlay" && verb != "play" && verb != "fadeIn") {
        // Once per data: a file may hold any number of them.
        if (!_unknownActionLogged) {
            // The flag is reset per parse in _parseRoot, so each file logs at most one unknown
            // verb.
            _unknownActionLogged = true;
            std::fprintf(stderr, "[dragonBones] Action \"%s\" not understood: left out\n", verb.c_str());
        }
        return nullptr;
    }
    ActionData* action = BaseObject::borrowObject<ActionData>();
    if (action == nullptr) return nullptr;
    action->type = ActionType::Play;
    action->stopAtStart = stop;
    if (raw.Size() > 1 && raw[1].IsString()) action->name.assign(raw[1].GetString(), raw[1].GetStringLength());
    return action;
}

// The order of the steps below matters. Parents need every bone, the cycle check needs the
// parents, slots and constraints need the bones, and sorting needs the constraints. Mesh linking
// needs every skin, and animations need the linked meshes.
bool JSONDataParser::_parseArmature(const Value& raw) {
    if (!raw.IsObject()) return _fail("armature is not an object");
    ArmatureData* armature = BaseObject::borrowObject<ArmatureData>();
    if (armature == nullptr) return _fail("out of memory");
    armature->name = text(raw, "name");
    // A duplicate name sends the new armature back to the pool before it is added anywhere.
    if (_data->getArmature(armature->name) != nullptr) {
        armature->returnToPool();
        return _fail("duplicate armature name");
    }
    // The armature is added and made current first, so the readers below find their bones and
    // slots through _armature.
    _data->addArmature(armature);
    _armature = armature;
    // These are per-armature scratch lists, emptied for each armature.
    _bones.clear();
    _linkedMeshes.clear();
    _slotActions.clear();
    if (const Value* type = member(raw, "type")) {
        if (type->IsString()) {
            armature->type = armatureTypeFromName(std::string(type->GetString(), type->GetStringLength()));
        } else if (type->IsNumber()) {
            // A numeric type is bounded to 0..2, the range of ArmatureType.
            armature->type = static_cast<ArmatureType>(integer(type->GetDouble(), 0, 2));
        }
    }
    // Defaults to the file's frame rate and is bounded to 1..1000 like it.
    armature->frameRate = static_cast<unsigned>(
        integer(number(raw, "frameRate", static_cast<double>(_data->frameRate)), 1, 1000));
    armature->scale = _scale;
    if (const Value* aabb = objectOf(raw, "aabb")) {
        armature->aabb.x = static_cast<float>(number(*aabb, "x", 0.0)) * _scale;
        armature->aabb.y = static_cast<float>(number(*aabb, "y", 0.0)) * _scale;
        armature->aabb.width = static_cast<float>(number(*aabb, "width", 0.0)) * _scale;
        armature->aabb.height = static_cast<float>(number(*aabb, "height", 0.0)) * _scale;
    }

    if (const Value* bones = arrayOf(raw, "bone")) {
        for (rapidjson::SizeType i = 0; i < bones->Size(); ++i) {
            // The first pass creates every bone, so a parent declared later can still be found.
            // _bones keeps declaration order, so _bones[i] is the i-th JSON bone.
            if (!_parseBone((*bones)[i])) return false;
        }
        // Parents may be declared after their children.
        for (rapidjson::SizeType i = 0; i < bones->Size(); ++i) {
            const std::string parentName = text((*bones)[i], "parent");
            if (parentName.empty()) continue;
            BoneData* parent = armature->getBone(parentName);
            // A parent name that matches no bone fails the whole parse.
            if (parent == nullptr) return _fail("unknown parent bone: " + parentName);
            _bones[i]->parent = parent;
        }
        // Before anything walks up the parent links (constraints do).
        if (hasParentCycle(_bones)) return _fail("bone hierarchy has a cycle");
    }
    if (const Value* slots = arrayOf(raw, "slot")) {
        for (rapidjson::SizeType i = 0; i < slots->Size(); ++i) {
            // A slot's z order is its position in the slot list.
            if (!_parseSlot((*slots)[i], static_cast<int>(i))) return false;
        }
    }
    if (const Value* constraints = arrayOf(raw, "ik")) {
        for (rapidjson::SizeType i = 0; i < constraints->Size(); ++i) {
            if (!_parseConstraint((*constraints)[i], static_cast<int>(i))) return false;
        }
    }
    armature->sortBones();
    {
        // Sorted, every parent comes first unless constraints make bones
        // wait for each other in a ring.
        std::map<const BoneData*, std::size_t> position;
        for (std::size_t i = 0; i < armature->sortedBones.size(); ++i) position[armature->sortedBones[i]] = i;
        for (const BoneData* bone : armature->sortedBones) {
            // If a bone sorts before its own parent, no update order exists, so the armature is
            // refused.
            if (bone->parent != nullptr && position[bone->parent] > position[bone]) {
                return _fail("constraints make bones depend on each other");
            }
        }
    }
    // Actions that action frames refer to by index (the binary form lists
    // them here; JSON frames add theirs after these).
    if (const Value* actions = arrayOf(raw, "actions")) {
        for (rapidjson::SizeType i = 0; i < actions->Size(); ++i) {
            if (ActionData* action = _parseAction((*actions)[i], ActionType::Frame)) {
                armature->addAction(action, false);
            }
        }
    }
    if (const Value* skins = arrayOf(raw, "skin")) {
        for (rapidjson::SizeType i = 0; i < skins->Size(); ++i) {
            if (!_parseSkin((*skins)[i])) return false;
        }
        // A skin named "default" becomes the default skin.
        if (SkinData* named = armature->getSkin("default")) armature->defaultSkin = named;
    }
    // Linking runs after every skin is in and before animations, whose deform timelines name
    // meshes by their blocks.
    _linkMeshes();
    if (const Value* animations = arrayOf(raw, "animation")) {
        for (rapidjson::SizeType i = 0; i < animations->Size(); ++i) {
            if (!_parseAnimation((*animations)[i])) return false;
        }
    }
    // Default actions default to the Play type and are added with the default flag.
    if (const Value* actions = arrayOf(raw, "defaultActions")) {
        for (rapidjson::SizeType i = 0; i < actions->Size(); ++i) {
            if (ActionData* action = _parseAction((*actions)[i], ActionType::Play)) {
                armature->addAction(action, true);
            }
        }
    }
    armature->userData = _parseUserData(raw);
    return true;
}

bool JSONDataParser::_parseBone(const Value& raw) {
    if (!raw.IsObject()) return _fail("bone is not an object");
    const std::string name = text(raw, "name");
    // The name is checked before anything is borrowed, so this failure has nothing to return to
    // the pool.
    if (_armature->getBone(name) != nullptr) return _fail("duplicate bone name: " + name);
    BoneData* bone = BaseObject::borrowObject<BoneData>();
    if (bone == nullptr) return _fail("out of memory");
    bone->name = name;
    bone->inheritTranslation = flag(raw, "inheritTranslation", true);
    bone->inheritRotation = flag(raw, "inheritRotation", true);
    bone->inheritScale = flag(raw, "inheritScale", true);
    bone->inheritReflection = flag(raw, "inheritReflection", true);
    // Length and translation are multiplied by the parse scale. The inherit flags default to true.
    bone->length = static_cast<float>(number(raw, "length", 0.0)) * _scale;
    if (const Value* transform = objectOf(raw, "transform")) _parseTransform(*transform, bone->transform, _scale);
    bone->userData = _parseUserData(raw);
    _armature->addBone(bone);
    // Kept in declaration order, because mesh weights and bone poses refer to bones by this index.
    _bones.push_back(bone);
    return true;
}

bool JSONDataParser::_parseSlot(const Value& raw, int zOrder) {
    if (!raw.IsObject()) return _fail("slot is not an object");
    const std::string name = text(raw, "name");
    if (_armature->getSlot(name) != nullptr) return _fail("duplicate slot name: " + name);
    SlotData* slot = BaseObject::borrowObject<SlotData>();
    if (slot == nullptr) return _fail("out of memory");
    slot->name = name;
    slot->parent = _armature->getBone(text(raw, "parent"));
    // Bounded to -1..MAX_FRAMES.
    slot->displayIndex = integer(number(raw, "displayIndex", 0.0), -1, MAX_FRAMES);
    slot->zOrder = zOrder;
    if (const Value* blend = member(raw, "blendMode")) {
        if (blend->IsString()) {
            slot->blendMode = blendModeFromName(std::string(blend->GetString(), blend->GetStringLength()));
        } else if (blend->IsNumber()) {
            // A numeric blend mode is bounded to 0..13, the range of BlendMode.
            slot->blendMode = static_cast<BlendMode>(integer(blend->GetDouble(), 0, 13));
        }
    }
    if (const Value* color = objectOf(raw, "color")) {
        ColorTransform value;
        // Multipliers are written in percent, so aM 50 becomes 0.5. Offsets are rounded into
        // -255..255.
        value.alphaMultiplier = static_cast<float>(number(*color, "aM", 100.0)) * 0.01f;
        value.redMultiplier = static_cast<float>(number(*color, "rM", 100.0)) * 0.01f;
        value.greenMultiplier = static_cast<float>(number(*color, "gM", 100.0)) * 0.01f;
        value.blueMultiplier = static_cast<float>(number(*color, "bM", 100.0)) * 0.01f;
        value.alphaOffset = rounded(number(*color, "aO", 0.0), -255, 255);
        value.redOffset = rounded(number(*color, "rO", 0.0), -255, 255);
        value.greenOffset = rounded(number(*color, "gO", 0.0), -255, 255);
        value.blueOffset = rounded(number(*color, "bO", 0.0), -255, 255);
        // Only a colour that differs from the default is stored on the slot.
        if (value != SlotData::DEFAULT_COLOR) slot->setColor(&value);
    }
    // 4.5 and 5.0 data give a child armature's actions on its slot.
    if (const Value* actions = arrayOf(raw, "actions")) _slotActions[name] = actions;
    slot->userData = _parseUserData(raw);
    _armature->addSlot(slot);
    return true;
}

bool JSONDataParser::_parseConstraint(const Value& raw, int order) {
    // Unlike bones and slots, a constraint that is not an object, names an unknown bone, has a bad
    // target or repeats a name is skipped, and the parse goes on.
    if (!raw.IsObject()) return true;
    BoneData* bone = _armature->getBone(text(raw, "bone"));
    BoneData* target = _armature->getBone(text(raw, "target"));
    if (bone == nullptr || target == nullptr) return true;
    // Bounded to 0..1. A chain of 1 roots the constraint at the bone's parent, and a bone without
    // one is skipped. A chain of 0 uses the bone alone.
    const int chain = integer(number(raw, "chain", 0.0), 0, 1);
    BoneData* root = chain > 0 ? bone->parent : bone;
    if (root == nullptr) return true;
    // A target below the constrained bones would depend on itself. The
    // hierarchy has no cycle by now; the walk is bounded all the same.
    std::size_t steps = 0;
    // The walk goes up from the target. Reaching the root or the bone means the target hangs under
    // the chain. The step bound is one more than the bone count.
    for (const BoneData* p = target; p != nullptr && steps <= _bones.size(); p = p->parent, ++steps) {
        if (p == root || p == bone) return true;
    }
    IKConstraintData* constraint = BaseObject::borrowObject<IKConstraintData>();
    if (constraint == nullptr) return _fail("out of memory");
    constraint->name = text(raw, "name", bone->name);
    // The first constraint with a given name wins. A later one goes back to the pool.
    if (_armature->getConstraint(constraint->name) != nullptr) {
        constraint->returnToPool();
        return true;
    }
    constraint->order = order;
    constraint->bone = bone;
    constraint->target = target;
    constraint->root = root;
    constraint->bendPositive = flag(raw, "bendPositive", true);
    constraint->scaleEnabled = flag(raw, "scale", false);
    float weight = static_cast<float>(number(raw, "weight", 1.0));
    // Weight is kept in 0..1. Example: 1.5 becomes 1.
    constraint->weight = weight < 0.0f ? 0.0f : weight > 1.0f ? 1.0f : weight;
    _armature->addConstraint(constraint);
    return true;
}

bool JSONDataParser::_parseSkin(const Value& raw) {
    if (!raw.IsObject()) return _fail("skin is not an object");
    SkinData* skin = BaseObject::borrowObject<SkinData>();
    if (skin == nullptr) return _fail("out of memory");
    // An unnamed skin is named "default".
    skin->name = text(raw, "name", "default");
    auto replaced = _armature->skins.find(skin->name);
    // A skin whose name is already taken has the parser's references to its displays dropped
    // before the new skin is added under that name.
    if (replaced != _armature->skins.end()) _forgetSkin(replaced->second);
    _armature->addSkin(skin);
    if (const Value* slots = arrayOf(raw, "slot")) {
        for (rapidjson::SizeType i = 0; i < slots->Size(); ++i) {
            const Value& slot = (*slots)[i];
            const std::string slotName = text(slot, "name");
            const Value* displays = arrayOf(slot, "display");
            // Slots without a display list are skipped.
            if (displays == nullptr) continue;
            // _parseDisplay reads this slot name for legacy slot actions and for the slot of a
            // linked mesh.
            _skinSlot = slotName;
            for (rapidjson::SizeType k = 0; k < displays->Size(); ++k) {
                DisplayData* display = _parseDisplay((*displays)[k]);
                // _parseDisplay returns null without an error for a non-object display. Only a set
                // error stops the skin. Null displays are still added, so display indexes keep
                // their positions.
                if (!_error.empty()) return false;
                skin->addDisplay(slotName, display);
                // A linked mesh recorded by that call gets its skin here, because _parseDisplay
                // does not know the skin.
                if (!_linkedMeshes.empty() && _linkedMeshes.back().mesh == display) _linkedMeshes.back().skin = skin;
            }
        }
    }
    return true;
}

DisplayData* JSONDataParser::_parseDisplay(const Value& raw) {
    if (!raw.IsObject()) return nullptr;
    DisplayType type = DisplayType::Image;
    if (const Value* t = member(raw, "type")) {
        if (t->IsString()) {
            type = displayTypeFromName(std::string(t->GetString(), t->GetStringLength()));
        } else if (t->IsNumber()) {
            // A numeric type is bounded to 0..3, the range of DisplayType.
            type = static_cast<DisplayType>(integer(t->GetDouble(), 0, 3));
        }
    }
    DisplayData* display = nullptr;
    switch (type) {
        case DisplayType::Image: {
            auto* image = BaseObject::borrowObject<ImageDisplayData>();
            if (image == nullptr) break;
            // The pivot defaults to the image centre. A pivot object with a missing axis still
            // gives 0.5 on that axis.
            image->pivot.x = 0.5f;
            image->pivot.y = 0.5f;
            if (const Value* pivot = objectOf(raw, "pivot")) {
                image->pivot.x = static_cast<float>(number(*pivot, "x", 0.5));
                image->pivot.y = static_cast<float>(number(*pivot, "y", 0.5));
            }
            display = image;
            break;
        }
        case DisplayType::Armature: {
            auto* child = BaseObject::borrowObject<ArmatureDisplayData>();
            if (child == nullptr) break;
            child->inheritAnimation = flag(raw, "inheritAnimation", true);
            const Value* actions = arrayOf(raw, "actions");
            // The display's own actions come first. Otherwise the legacy actions of the slot being
            // read are used.
            if (actions == nullptr) {
                auto slotActions = _slotActions.find(_skinSlot);
                if (slotActions != _slotActions.end()) actions = slotActions->second;
            }
            if (actions != nullptr) {
                for (rapidjson::SizeType i = 0; i < actions->Size(); ++i) {
                    if (ActionData* action = _parseAction((*actions)[i], ActionType::Play)) child->addAction(action);
                }
            }
            display = child;
            break;
        }
        case DisplayType::Mesh: {
            auto* mesh = BaseObject::borrowObject<MeshDisplayData>();
            if (mesh == nullptr) break;
            display = mesh;
            break;
        }
        case DisplayType::BoundingBox: {
            auto* box = BaseObject::borrowObject<BoundingBoxDisplayData>();
            if (box == nullptr) break;
            const std::string subType = text(raw, "subType", "rectangle");
            const BoundingBoxType boxType = boundingBoxTypeFromName(subType);
            BoundingBoxData* shape = nullptr;
            // Any subtype other than ellipse or polygon becomes a rectangle.
            if (boxType == BoundingBoxType::Ellipse) {
                shape = BaseObject::borrowObject<EllipseBoundingBoxData>();
            } else if (boxType == BoundingBoxType::Polygon) {
                auto* polygon = BaseObject::borrowObject<PolygonBoundingBoxData>();
                if (polygon != nullptr) {
                    if (const Value* vertices = arrayOf(raw, "vertices")) {
                        // Values are read in x, y pairs, and an odd trailing value is dropped.
                        // Example: five values give two points.
                        for (rapidjson::SizeType i = 0; i + 1 < vertices->Size(); i += 2) {
                            polygon->vertices.push_back(static_cast<float>(element(*vertices, i)) * _scale);
                            polygon->vertices.push_back(static_cast<float>(element(*vertices, i + 1)) * _scale);
                        }
                    }
                }
                shape = polygon;
            } else {
                shape = BaseObject::borrowObject<RectangleBoundingBoxData>();
            }
            if (shape != nullptr) {
                shape->width = static_cast<float>(number(raw, "width", 0.0)) * _scale;
                shape->height = static_cast<float>(number(raw, "height", 0.0)) * _scale;
                // The colour is bounded to 0..0x7fffffff.
                shape->color = static_cast<std::uint32_t>(integer(number(raw, "color", 0.0), 0, 0x7fffffff));
            }
            box->boundingBox = shape;
            display = box;
            break;
        }
    }
    // Only a failed borrow leaves this null.
    if (display == nullptr) {
        _fail("out of memory");
        return nullptr;
    }
    display->name = text(raw, "name");
    display->path = text(raw, "path");
    if (const Value* transform = objectOf(raw, "transform")) _parseTransform(*transform, display->transform, _scale);
    if (type == DisplayType::Armature) {
        // The child armature is named by path, or by name when path is empty. It is resolved in
        // _parseRoot after every armature is parsed.
        _childArmatures.emplace_back(display, display->path.empty() ? display->name : display->path);
    }
    // A linked mesh returns before _parseMesh. It gets geometry only in _linkMeshes.
    if (type == DisplayType::Mesh && !text(raw, "share").empty()) {
        // A linked mesh: geometry from the named mesh, once every skin is in.
        LinkedMesh link;
        link.mesh = static_cast<MeshDisplayData*>(display);
        link.slot = _skinSlot;
        link.source = text(raw, "share");
        link.sourceSkin = text(raw, "skin");
        link.inheritDeform = flag(raw, "inheritDeform", flag(raw, "inheritFFD", true));
        _linkedMeshes.push_back(link);
        return display;
    }
    // A bad mesh returns the display to the pool and fails the parse through the error set here.
    if (type == DisplayType::Mesh && !_parseMesh(raw, static_cast<MeshDisplayData*>(display))) {
        display->returnToPool();
        _fail("invalid mesh: " + text(raw, "name"));
        return nullptr;
    }
    return display;
}

bool JSONDataParser::_pushInt(std::vector<std::int16_t>& array, double value) {
    // Written as a negated range test, so a NaN fails too. Example: 40000 is refused.
    if (!(value >= -32768.0 && value <= 32767.0)) return false;
    array.push_back(static_cast<std::int16_t>(value));
    return true;
}

// The int block holds vertex count, triangle count, float offset and weight offset (-1 while
// unweighted), then the triangle indices. The float array gets the positions, then the uvs.
// Example: a quad with 2 triangles adds 4, 2, offset, -1 and 6 indices, plus 8 position and 8 uv
// values.
bool JSONDataParser::_parseMesh(const Value& raw, MeshDisplayData* mesh) {
    const Value* vertices = arrayOf(raw, "vertices");
    const Value* uvs = arrayOf(raw, "uvs");
    const Value* triangles = arrayOf(raw, "triangles");
    if (vertices == nullptr || uvs == nullptr || triangles == nullptr) return false;
    const std::size_t n = vertices->Size() / 2;
    const std::size_t t = triangles->Size() / 3;
    // Positions must come in pairs, uvs must match them one for one, and triangles must come in
    // threes.
    if (vertices->Size() % 2 != 0 || uvs->Size() != vertices->Size() || triangles->Size() % 3 != 0) return false;
    // The block's counts and indices are unsigned 16-bit values (and drawn
    // indices are 16-bit); its offsets are kept in the vertices data, so the
    // arrays before it may be of any length.
    if (n > 65535 || t > 65535) return false;
    const std::size_t intOffset = _intArray.size();
    const std::size_t floatOffset = _floatArray.size();
    // Blocks whose offsets would lie beyond MAX_ARRAY are refused.
    if (intOffset > MAX_ARRAY || floatOffset > MAX_ARRAY) return false;

    // Counts are stored through uint16, so up to 65535 read back unsigned. Example: 40000 is
    // stored as the int16 -25536.
    _intArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(n)));
    _intArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(t)));
    _intArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(floatOffset)));
    _intArray.push_back(-1);
    for (rapidjson::SizeType i = 0; i < triangles->Size(); ++i) {
        const double index = element(*triangles, i, -1.0);
        // Each index must name an existing vertex. A missing entry reads as -1 and fails.
        if (!(index >= 0.0 && index < static_cast<double>(n))) return false;
        _intArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(index)));
    }
    for (rapidjson::SizeType i = 0; i < vertices->Size(); ++i) {
        _floatArray.push_back(static_cast<float>(element(*vertices, i)));
    }
    for (rapidjson::SizeType i = 0; i < uvs->Size(); ++i) {
        _floatArray.push_back(static_cast<float>(element(*uvs, i)));
    }
    mesh->vertices.offset = static_cast<unsigned>(intOffset);
    mesh->vertices.floatOffset = static_cast<unsigned>(floatOffset);
    mesh->vertices.data = _data;

    // Vertex count, slot pose and the per-vertex pairs are kept in _meshes for the rest of the
    // parse.
    MeshInfo info;
    info.vertexCount = static_cast<unsigned>(n);
    const Value* weights = arrayOf(raw, "weights");
    // Unweighted meshes are recorded with their vertex count alone.
    if (weights == nullptr || weights->Empty()) {
        _meshes[mesh] = std::move(info);
        return true;
    }

    // Weighted: positions move to the bones' bind-pose spaces.
    if (const Value* pose = arrayOf(raw, "slotPose")) {
        // The slot pose is six values a, b, c, d, tx, ty. Missing a and d default to 1.
        info.slotPose = Matrix(static_cast<float>(element(*pose, 0, 1.0)), static_cast<float>(element(*pose, 1)),
                               static_cast<float>(element(*pose, 2)), static_cast<float>(element(*pose, 3, 1.0)),
                               static_cast<float>(element(*pose, 4)), static_cast<float>(element(*pose, 5)));
    }
    std::map<unsigned, Matrix> inverseBonePoses;
    if (const Value* poses = arrayOf(raw, "bonePose")) {
        // Records of seven values: a bone index, then that bone's a, b, c, d, tx, ty. A trailing
        // partial record is ignored. Each pose is inverted to carry points into that bone's space.
        for (rapidjson::SizeType i = 0; i + 6 < poses->Size(); i += 7) {
            const double index = element(*poses, i, -1.0);
            if (!(index >= 0.0 && index < static_cast<double>(_bones.size()))) return false;
            Matrix m(static_cast<float>(element(*poses, i + 1, 1.0)), static_cast<float>(element(*poses, i + 2)),
                     static_cast<float>(element(*poses, i + 3)), static_cast<float>(element(*poses, i + 4, 1.0)),
                     static_cast<float>(element(*poses, i + 5)), static_cast<float>(element(*poses, i + 6)));
            m.invert();
            inverseBonePoses[static_cast<unsigned>(index)] = m;
        }
    }
    // Bones in order of first use; each vertex lists (bone, weight) pairs.
    std::vector<unsigned> boneOrder;
    std::map<unsigned, std::size_t> localIndex;  // bone index -> place in boneOrder
    std::vector<std::vector<std::pair<unsigned, float>>> vertexBones(n);
    rapidjson::SizeType cursor = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double count = element(*weights, cursor++, -1.0);
        // A vertex cannot list more bones than the armature has.
        if (!(count >= 0.0 && count <= static_cast<double>(_bones.size()))) return false;
        for (int k = 0; k < static_cast<int>(count); ++k) {
            const double boneIndex = element(*weights, cursor++, -1.0);
            const double weight = element(*weights, cursor++, 0.0);
            if (!(boneIndex >= 0.0 && boneIndex < static_cast<double>(_bones.size()))) return false;
            const auto index = static_cast<unsigned>(boneIndex);
            // A bone is added to boneOrder only on first use. localIndex gives its place there.
            if (localIndex.emplace(index, boneOrder.size()).second) boneOrder.push_back(index);
            vertexBones[i].emplace_back(index, static_cast<float>(weight));
        }
    }
    // Reads past the end fall back to defaults, so a cursor beyond the array marks the weights as
    // too short. Trailing extra values are allowed.
    if (cursor > weights->Size()) return false;

    // The weight block holds bone count, float offset and the bones' armature indices, then per
    // vertex its pair count and local bone indices. The floats are weight, x, y for each pair. The
    // mesh block's weight slot is filled in afterwards.
    const std::size_t weightOffset = _intArray.size();
    const std::size_t weightFloatOffset = _floatArray.size();
    // The bone count must fit a signed 16-bit value.
    if (boneOrder.size() > 32767) return false;
    _intArray[intOffset + BinaryOffset::MeshWeightOffset] =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(weightOffset));
    _intArray.push_back(static_cast<std::int16_t>(boneOrder.size()));
    _intArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(weightFloatOffset)));
    WeightData* weight = BaseObject::borrowObject<WeightData>();
    if (weight == nullptr) return false;
    mesh->vertices.weight = weight;
    weight->offset = static_cast<unsigned>(weightOffset);
    weight->floatOffset = static_cast<unsigned>(weightFloatOffset);
    for (unsigned index : boneOrder) {
        _intArray.push_back(static_cast<std::int16_t>(index));
        weight->addBone(_bones[index]);
    }
    info.pairs.resize(n);
    unsigned pairCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        _intArray.push_back(static_cast<std::int16_t>(vertexBones[i].size()));
        // A vertex goes through the slot pose, then through each bone's inverse pose. Example:
        // identity slot pose, bone pose with tx=10 and vertex (12, 0) give bone-local (2, 0).
        Point meshPoint;
        info.slotPose.transformPoint(static_cast<float>(element(*vertices, static_cast<rapidjson::SizeType>(i * 2))),
                                     static_cast<float>(element(*vertices, static_cast<rapidjson::SizeType>(i * 2 + 1))),
                                     meshPoint);
        for (const auto& pair : vertexBones[i]) {
            const std::size_t local = localIndex[pair.first];
            _intArray.push_back(static_cast<std::int16_t>(local));
            auto poseIt = inverseBonePoses.find(pair.first);
            // A bone without a pose uses the identity, so its local point is the slot-pose point.
            const Matrix inverse = poseIt != inverseBonePoses.end() ? poseIt->second : Matrix();
            Point boneLocal;
            inverse.transformPoint(meshPoint.x, meshPoint.y, boneLocal);
            _floatArray.push_back(pair.second);
            _floatArray.push_back(boneLocal.x);
            _floatArray.push_back(boneLocal.y);
            // Pairs are numbered across the whole mesh in vertex order.
            info.pairs[i].emplace_back(pairCount++, inverse);
        }
    }
    weight->count = pairCount;
    info.pairCount = pairCount;
    _meshes[mesh] = std::move(info);
    return true;
}

// Linked meshes are dropped by their skin pointer. Mesh info and child armature entries are
// dropped by display.
void JSONDataParser::_forgetSkin(const SkinData* skin) {
    // A later skin of the same name replaces it, and its displays go back to
    // the pool: nothing may still point at them.
    std::set<const DisplayData*> gone;
    for (const auto& pair : skin->displays) gone.insert(pair.second.begin(), pair.second.end());
    for (auto it = _meshes.begin(); it != _meshes.end();) {
        it = gone.count(it->first) > 0 ? _meshes.erase(it) : std::next(it);
    }
    _childArmatures.erase(std::remove_if(_childArmatures.begin(), _childArmatures.end(),
                                         [&](const std::pair<DisplayData*, std::string>& entry) {
                                             return gone.count(entry.first) > 0;
                                         }),
                          _childArmatures.end());
    _linkedMeshes.erase(std::remove_if(_linkedMeshes.begin(), _linkedMeshes.end(),
                                       [&](const LinkedMesh& link) { return link.skin == skin; }),
                        _linkedMeshes.end());
}

void JSONDataParser::_linkMeshes() {
    if (_linkedMeshes.empty()) return;
    // Every mesh of the armature by (skin, slot, name) and by (skin, name),
    // the first one written winning, so that each link is found in one step.
    std::map<std::tuple<const SkinData*, std::string, std::string>, MeshDisplayData*> bySlot;
    std::map<std::pair<const SkinData*, std::string>, MeshDisplayData*> byName;
    for (const auto& skinPair : _armature->skins) {
        for (const auto& slotPair : skinPair.second->displays) {
            for (DisplayData* display : slotPair.second) {
                if (display == nullptr || display->type != DisplayType::Mesh) continue;
                auto* mesh = static_cast<MeshDisplayData*>(display);
                // emplace keeps the first mesh written under each key.
                bySlot.emplace(std::make_tuple(skinPair.second, slotPair.first, display->name), mesh);
                byName.emplace(std::make_pair(skinPair.second, display->name), mesh);
            }
        }
    }
    std::map<const MeshDisplayData*, std::size_t> pending;
    for (std::size_t i = 0; i < _linkedMeshes.size(); ++i) pending.emplace(_linkedMeshes[i].mesh, i);
    // With an explicit source skin, only that skin is searched. Otherwise the link's own skin is
    // searched, then "default". Example: a link in skin "red" sharing "body" tries red's same
    // slot, any red slot, default's same slot, then any default slot.
    auto sourceOf = [&](const LinkedMesh& link) -> MeshDisplayData* {
        std::vector<SkinData*> skins;
        if (!link.sourceSkin.empty()) {
            skins.push_back(_armature->getSkin(link.sourceSkin));
        } else {
            skins = {link.skin, _armature->getSkin("default")};
        }
        for (SkinData* skin : skins) {
            if (skin == nullptr) continue;
            // The same slot first, then any slot of that skin.
            auto same = bySlot.find(std::make_tuple(skin, link.slot, link.source));
            if (same != bySlot.end()) return same->second;
            auto any = byName.find(std::make_pair(skin, link.source));
            if (any != byName.end()) return any->second;
        }
        return nullptr;
    };
    // A mesh may share one that is itself linked: each chain is followed to
    // a mesh with geometry and linked back from there; a chain that runs in
    // a ring or to nothing links none of its meshes. Each link is looked at
    // a bounded number of times.
    std::vector<unsigned char> state(_linkedMeshes.size(), 0);  // 0 new, 1 on the path, 2 done
    std::vector<std::size_t> path;
    std::vector<std::size_t> order;  // linked ones, each after its source
    for (std::size_t start = 0; start < _linkedMeshes.size(); ++start) {
        if (state[start] != 0) continue;
        path.clear();
        std::size_t current = start;
        const MeshDisplayData* root = nullptr;
        for (;;) {
            state[current] = 1;
            path.push_back(current);
            MeshDisplayData* source = sourceOf(_linkedMeshes[current]);
            // No source, or a mesh sharing itself, ends the chain with nothing to link to.
            if (source == nullptr || source == _linkedMeshes[current].mesh) break;
            auto link = pending.find(source);
            if (link == pending.end()) {
                // A source that is not itself a link is usable only if _parseMesh gave it
                // geometry.
                if (source->vertices.data != nullptr) root = source;
                break;
            }
            // The source is already on this walk, so the chain runs in a ring.
            if (state[link->second] == 1) break;  // a ring
            if (state[link->second] == 2) {
                // A finished link can serve as a source only if its own linking succeeded.
                root = _linkedMeshes[link->second].linkedTo != nullptr ? source : nullptr;
                break;
            }
            current = link->second;
        }
        // From the end of the chain back to its start.
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            LinkedMesh& link = _linkedMeshes[*it];
            state[*it] = 2;
            if (root != nullptr && _linkMesh(link.mesh, root)) {
                link.linkedTo = root;
                root = link.mesh;
                order.push_back(*it);
            } else {
                root = nullptr;
            }
        }
    }
    // A mesh left unlinked is replaced by null in its skin's slot and sent back to the pool.
    for (LinkedMesh& link : _linkedMeshes) {
        if (link.linkedTo != nullptr) continue;
        // Shown as nothing, like an image without a texture; the rest of the
        // file stays usable.
        std::fprintf(stderr, "[dragonBones] Linked mesh %s has no mesh %s to share\n", link.mesh->name.c_str(),
                     link.source.c_str());
        if (link.skin != nullptr) {
            if (std::vector<DisplayData*>* displays = link.skin->getDisplays(link.slot)) {
                std::replace(displays->begin(), displays->end(), static_cast<DisplayData*>(link.mesh),
                             static_cast<DisplayData*>(nullptr));
            }
        }
        link.mesh->returnToPool();
        link.mesh = nullptr;
    }
    // Only the linked meshes remain, each after its source.
    std::vector<LinkedMesh> linked;
    linked.reserve(order.size());
    for (std::size_t i : order) linked.push_back(_linkedMeshes[i]);
    _linkedMeshes.swap(linked);
}

bool JSONDataParser::_linkMesh(MeshDisplayData* linked, const MeshDisplayData* source) {
    // Its own copy of the source's mesh block (counts, offsets, triangles),
    // so that deform timelines, which name a mesh by its block, tell the two
    // apart; vertices, uvs and weights stay the source's.
    auto infoIt = _meshes.find(source);
    if (infoIt == _meshes.end()) return false;
    // The source block must lie within the int array.
    const std::size_t from = source->vertices.offset;
    if (from + BinaryOffset::MeshVertexIndices > _intArray.size()) return false;
    const std::size_t triangles = static_cast<std::uint16_t>(_intArray[from + BinaryOffset::MeshTriangleCount]);
    // Example: a source with 2 triangles has a block of 4 + 6 = 10 values.
    const std::size_t length = BinaryOffset::MeshVertexIndices + triangles * 3;
    const std::size_t offset = _intArray.size();
    // The copy must also fit below MAX_ARRAY.
    if (from + length > _intArray.size() || length > MAX_ARRAY - std::min(MAX_ARRAY, offset)) {
        return false;
    }
    // Copied out first, because inserting a vector's own range into it can be invalidated when it
    // reallocates.
    const std::vector<std::int16_t> block(_intArray.begin() + static_cast<std::ptrdiff_t>(from),
                                          _intArray.begin() + static_cast<std::ptrdiff_t>(from + length));
    _intArray.insert(_intArray.end(), block.begin(), block.end());
    linked->vertices.shareFrom(source->vertices);
    // The shared vertices are then pointed at the new block.
    linked->vertices.offset = static_cast<unsigned>(offset);
    // The linked mesh gets the source's vertex count and pairs, so lookups by this mesh find them.
    const MeshInfo info = infoIt->second;
    _meshes[linked] = info;
    return true;
}

bool JSONDataParser::parseTextureAtlasData(const char* rawData, std::size_t length,
                                           TextureAtlasData* atlas, float scale) {
    if (atlas == nullptr) return false;
    rapidjson::Document document;
    // With no raw data, the next embedded atlas of the last skeleton parse is taken. The index
    // advances even if that text fails to parse.
    if (rawData == nullptr) {
        if (_rawTextureAtlasIndex >= _rawTextureAtlases.size()) return false;
        const std::string& embedded = _rawTextureAtlases[_rawTextureAtlasIndex++];
        document.Parse<rapidjson::kParseIterativeFlag>(embedded.data(), embedded.size());
    } else {
        if (length == 0) return false;
        // Input larger than MAX_INPUT_LENGTH is refused with a message.
        if (length > MAX_INPUT_LENGTH) {
            std::fprintf(stderr, "[dragonBones] Texture atlas refused: data larger than 256 MB (%zu bytes)\n", length);
            return false;
        }
        document.Parse<rapidjson::kParseIterativeFlag>(rawData, length);
    }
    if (document.HasParseError() || !document.IsObject()) return false;
    atlas->format = text(document, "format");
    atlas->width = static_cast<unsigned>(integer(number(document, "width", 0.0), 0, 0x7fffffff));
    atlas->height = static_cast<unsigned>(integer(number(document, "height", 0.0), 0, 0x7fffffff));
    // The atlas's "scale" is the size its page was exported at against the
    // art (0.5: a half-size page); its regions then stand for 1/scale times
    // their pixels. A scale the caller gives other than 1 takes its place,
    // with the same meaning.
    const double exported = scale > 0.0f && std::isfinite(scale) && scale != 1.0f
                                ? static_cast<double>(scale)
                                : number(document, "scale", 1.0);
    const double inverse = exported > 0.0 ? 1.0 / exported : 0.0;
    // A zero, negative or infinite exported scale, or an inverse outside the float range, falls
    // back to 1.
    atlas->scale = inverse >= std::numeric_limits<float>::min() && inverse <= std::numeric_limits<float>::max()
                       ? static_cast<float>(inverse)
                       : 1.0f;
    atlas->name = text(document, "name");
    atlas->imagePath = text(document, "imagePath");
    if (const Value* textures = arrayOf(document, "SubTexture")) {
        for (rapidjson::SizeType i = 0; i < textures->Size(); ++i) {
            const Value& raw = (*textures)[i];
            if (!raw.IsObject()) continue;
            TextureData* texture = atlas->createTexture();
            // A texture that cannot be created is skipped.
            if (texture == nullptr) continue;
            texture->name = text(raw, "name");
            texture->rotated = flag(raw, "rotated", false);
            texture->region.x = static_cast<float>(number(raw, "x", 0.0));
            texture->region.y = static_cast<float>(number(raw, "y", 0.0));
            // Negative sizes become 0. Positions are taken as written.
            texture->region.width = std::max(0.0f, static_cast<float>(number(raw, "width", 0.0)));
            texture->region.height = std::max(0.0f, static_cast<float>(number(raw, "height", 0.0)));
            // A frame is set only when one of its sizes is given. Missing frame values read as 0.
            if (member(raw, "frameWidth") != nullptr || member(raw, "frameHeight") != nullptr) {
                Rectangle frame(static_cast<float>(number(raw, "frameX", 0.0)),
                                static_cast<float>(number(raw, "frameY", 0.0)),
                                static_cast<float>(number(raw, "frameWidth", 0.0)),
                                static_cast<float>(number(raw, "frameHeight", 0.0)));
                texture->setFrame(&frame);
            }
            atlas->addTexture(texture);
        }
    }
    return true;
}

}  // namespace dragonBones

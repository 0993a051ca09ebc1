// DragonBones runtime kit: the factory: filing skeleton data and atlases by
// name, and building armatures (bones, slots with their displays, constraints,
// child armatures) from them.
#include "BaseFactory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Animation.h"
#include "Armature.h"
#include "ArmatureData.h"
#include "BinaryDataParser.h"
#include "Bone.h"
#include "Constraint.h"
#include "DisplayData.h"
#include "DragonBones.h"
#include "DragonBonesData.h"
#include "JSONDataParser.h"
#include "Slot.h"
#include "TextureAtlasData.h"
#include "UserData.h"

namespace dragonBones {

// These parser instances are shared by every factory. The JSON one is the fallback when the
// constructor receives null, and the binary one handles data that starts with "DBDT".
JSONDataParser BaseFactory::_jsonParser;
BinaryDataParser BaseFactory::_binaryParser;

namespace {
// Child armatures nest at most this deep, and one build makes at most this
// many armatures: data may name an armature inside itself, or fan out.
constexpr unsigned MAX_BUILD_DEPTH = 16;
constexpr unsigned MAX_BUILD_ARMATURES = 1024;

// Raises the counter on construction and lowers it on destruction, so every return path of
// buildArmature restores _buildDepth.
struct DepthGuard {
    unsigned& depth;
    explicit DepthGuard(unsigned& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};
}  // namespace

BaseFactory::BaseFactory(DataParser* dataParser)
    : _dataParser(dataParser != nullptr ? dataParser : &_jsonParser) {}

// Unfiles everything without disposing it, so data held elsewhere stays alive.
BaseFactory::~BaseFactory() { _unfileAll(false); }

bool BaseFactory::_isSupportMesh() const { return true; }

// The atlases filed under textureAtlasName are searched first, in the order they were added. A
// wider pass follows when factory autoSearch is on or the name is not filed. In that pass an atlas
// is searched if its own autoSearch flag is set, the factory's is set, or the name was unknown.
// For example, with the name filed and factory autoSearch off, only atlases flagged autoSearch are
// searched again.
TextureData* BaseFactory::_getTextureData(const std::string& textureAtlasName,
                                          const std::string& textureName) const {
    auto it = _textureAtlasDataMap.find(textureAtlasName);
    if (it != _textureAtlasDataMap.end()) {
        for (TextureAtlasData* atlas : it->second) {
            if (TextureData* texture = atlas->getTexture(textureName)) return texture;
        }
    }
    if (autoSearch || it == _textureAtlasDataMap.end()) {
        for (const auto& pair : _textureAtlasDataMap) {
            for (TextureAtlasData* atlas : pair.second) {
                if (atlas->autoSearch || autoSearch || it == _textureAtlasDataMap.end()) {
                    if (TextureData* texture = atlas->getTexture(textureName)) return texture;
                }
            }
        }
    }
    return nullptr;
}

// The named data is tried first. If it is missing or lacks the armature, and the name is empty or
// autoSearch is on, all data is scanned in key order and the first match wins. dataName then
// becomes the key where the match was found. The package is written only on success. The skin
// falls back to the default when the name is empty or unknown.
bool BaseFactory::_fillBuildArmaturePackage(BuildArmaturePackage& dataPackage,
                                            const std::string& dragonBonesName,
                                            const std::string& armatureName,
                                            const std::string& skinName,
                                            const std::string& textureAtlasName) const {
    DragonBonesData* data = nullptr;
    ArmatureData* armatureData = nullptr;
    std::string dataName = dragonBonesName;
    if (!dataName.empty()) {
        auto it = _dragonBonesDataMap.find(dataName);
        if (it != _dragonBonesDataMap.end()) {
            data = it->second;
            armatureData = data->getArmature(armatureName);
        }
    }
    if (armatureData == nullptr && (dataName.empty() || autoSearch)) {
        for (const auto& pair : _dragonBonesDataMap) {
            // Null entries in the map are skipped.
            if (pair.second == nullptr) continue;
            if (ArmatureData* found = pair.second->getArmature(armatureName)) {
                data = pair.second;
                armatureData = found;
                dataName = pair.first;
                break;
            }
        }
    }
    if (armatureData == nullptr) return false;
    dataPackage.dataName = dataName;
    dataPackage.textureAtlasName = textureAtlasName;
    dataPackage.data = data;
    dataPackage.armature = armatureData;
    dataPackage.skin = nullptr;
    if (!skinName.empty()) dataPackage.skin = armatureData->getSkin(skinName);
    if (dataPackage.skin == nullptr) dataPackage.skin = armatureData->defaultSkin;
    return true;
}

void BaseFactory::_buildBones(const BuildArmaturePackage& dataPackage, Armature* armature) const {
    // Bones are initialised in sortedBones order so that parents come before children. A failed
    // borrow is skipped.
    for (BoneData* boneData : dataPackage.armature->sortedBones) {
        Bone* bone = BaseObject::borrowObject<Bone>();
        if (bone != nullptr) bone->init(boneData, armature);
    }
}

// Gives the display object and its type for one display record. The atlas name comes from the
// package; if that is empty it falls back to the data name, which without a package comes from the
// armature's parent data. The texture name is path, or name when path is empty. Image and Mesh use
// the slot's own display objects, with Mesh falling back to the raw display when meshes are
// unsupported. Armature builds a child armature. Any other type gives a null object with that
// type.
std::pair<void*, DisplayType> BaseFactory::_getSlotDisplay(const BuildArmaturePackage* dataPackage,
                                                           DisplayData* displayData, Slot* slot,
                                                           TextureData** texture) const {
    *texture = nullptr;
    // A null record gives an empty Image entry, so the slot's lists keep one entry per position.
    if (displayData == nullptr) return {nullptr, DisplayType::Image};
    // The slot reads the display data (a skin of other data, after a swap).
    if (slot->_armature != nullptr) slot->_armature->_holdData(displayData);
    std::string dataName;
    std::string atlasName;
    if (dataPackage != nullptr) {
        dataName = dataPackage->dataName;
        atlasName = dataPackage->textureAtlasName;
    } else if (slot->_armature != nullptr && slot->_armature->_armatureData != nullptr &&
               slot->_armature->_armatureData->parent != nullptr) {
        dataName = slot->_armature->_armatureData->parent->name;
    }
    if (atlasName.empty()) atlasName = dataName;
    const std::string& textureName = displayData->path.empty() ? displayData->name : displayData->path;

    switch (displayData->type) {
        case DisplayType::Image:
        case DisplayType::Mesh: {
            *texture = _getTextureData(atlasName, textureName);
            if (*texture != nullptr && slot->_armature != nullptr) {
                slot->_armature->_holdData(*texture);
            }
            if (displayData->type == DisplayType::Mesh && _isSupportMesh()) {
                return {slot->_meshDisplay, DisplayType::Mesh};
            }
            return {slot->_rawDisplay, DisplayType::Image};
        }
        case DisplayType::Armature: {
            Armature* child = _buildChildArmature(dataPackage, slot, displayData);
            return {child, DisplayType::Armature};
        }
        default:
            return {nullptr, displayData->type};
    }
}

void BaseFactory::_setSlotDisplays(const BuildArmaturePackage* dataPackage, Slot* slot,
                                   const std::vector<DisplayData*>* displayDatas) const {
    // The display list and texture list get one entry per record, nulls included, so their indices
    // match the record list. _displayDatas is reset to as many nulls, and a null record list
    // leaves all three empty.
    std::vector<std::pair<void*, DisplayType>> list;
    std::vector<TextureData*> textures;
    if (displayDatas != nullptr) {
        for (DisplayData* displayData : *displayDatas) {
            TextureData* texture = nullptr;
            list.push_back(_getSlotDisplay(dataPackage, displayData, slot, &texture));
            textures.push_back(texture);
        }
    }
    slot->_displayDatas.assign(list.size(), nullptr);
    slot->_textureDatas = textures;
    slot->_setDisplayList(list);
}

// For each slot the chosen skin's list is used, and the default skin's list is used when the
// chosen skin has none for that slot name. A slot that onBuildSlot fails to make is skipped. The
// display index is applied only after the displays are set.
void BaseFactory::_buildSlots(const BuildArmaturePackage& dataPackage, Armature* armature) const {
    SkinData* skin = dataPackage.skin;
    SkinData* defaultSkin = dataPackage.armature->defaultSkin;
    // The slots keep the skins' display lists (a default skin a script set
    // may belong to other data).
    armature->_holdData(skin);
    armature->_holdData(defaultSkin);
    for (SlotData* slotData : dataPackage.armature->sortedSlots) {
        std::vector<DisplayData*>* displayDatas = skin != nullptr ? skin->getDisplays(slotData->name) : nullptr;
        if (displayDatas == nullptr && defaultSkin != nullptr && defaultSkin != skin) {
            displayDatas = defaultSkin->getDisplays(slotData->name);
        }
        Slot* slot = onBuildSlot(dataPackage, slotData, armature);
        if (slot == nullptr) continue;
        slot->_rawDisplayDatas = displayDatas;
        _setSlotDisplays(&dataPackage, slot, displayDatas);
        slot->_setDisplayIndex(slotData->displayIndex, true);
    }
}

void BaseFactory::_buildConstraints(const BuildArmaturePackage& dataPackage,
                                    Armature* armature) const {
    // Constraints are copied out of the name-keyed map and stable-sorted by order, so equal orders
    // keep name order. Records that are not IKConstraintData build nothing.
    std::vector<ConstraintData*> constraints;
    for (const auto& pair : dataPackage.armature->constraints) constraints.push_back(pair.second);
    std::stable_sort(constraints.begin(), constraints.end(),
                     [](const ConstraintData* a, const ConstraintData* b) { return a->order < b->order; });
    for (ConstraintData* data : constraints) {
        if (dynamic_cast<IKConstraintData*>(data) == nullptr) continue;
        IKConstraint* constraint = BaseObject::borrowObject<IKConstraint>();
        if (constraint != nullptr) constraint->init(data, armature);
    }
}

Armature* BaseFactory::_buildChildArmature(const BuildArmaturePackage* dataPackage, Slot* slot,
                                           DisplayData* displayData) const {
    auto* armatureDisplay = static_cast<ArmatureDisplayData*>(displayData);
    // The name comes from the linked armature data when there is one, otherwise from path or name.
    const std::string& name = armatureDisplay->armature != nullptr
                                  ? armatureDisplay->armature->name
                                  : (displayData->path.empty() ? displayData->name : displayData->path);
    // An empty data name makes the package search all filed data.
    const std::string dataName = dataPackage != nullptr ? dataPackage->dataName : "";
    const std::string atlasName = dataPackage != nullptr ? dataPackage->textureAtlasName : "";
    // Going through buildArmature applies the depth, count and self-containment limits to children
    // too. An empty skin name means the child's default skin.
    Armature* child = buildArmature(name, dataName, "", atlasName);
    if (child == nullptr) return nullptr;
    // What it plays is settled when its slot shows it (Slot::_startChildArmature).
    child->inheritAnimation = armatureDisplay->inheritAnimation;
    (void)slot;
    return child;
}

DragonBonesData* BaseFactory::parseDragonBonesData(const char* rawData, std::size_t length,
                                                   const std::string& name, float scale) {
    // Null or empty input is rejected. Only a four-byte "DBDT" prefix picks the binary parser;
    // anything else goes to the configured one.
    if (rawData == nullptr || length == 0) return nullptr;
    const bool binary = length >= 4 && std::memcmp(rawData, "DBDT", 4) == 0;
    DataParser* parser = binary ? static_cast<DataParser*>(&_binaryParser) : _dataParser;
    DragonBonesData* data = parser->parseDragonBonesData(rawData, length, scale);
    if (data == nullptr) return nullptr;
    // Embedded atlases keep their own "scale": the skeleton's scale already
    // sizes the images through the armature data.
    for (;;) {
        TextureAtlasData* atlas = onBuildTextureAtlasData(nullptr, nullptr);
        if (atlas == nullptr) break;
        if (parser->parseTextureAtlasData(nullptr, 0, atlas, 1.0f)) {
            addTextureAtlasData(atlas, name);
        } else {
            atlas->returnToPool();
            break;
        }
    }
    // The data is filed after its atlases, under the given name or, when that is empty, under its
    // own.
    addDragonBonesData(data, name);
    return data;
}

TextureAtlasData* BaseFactory::parseTextureAtlasData(const char* rawData, std::size_t length,
                                                     void* textureAtlas, const std::string& name,
                                                     float scale) {
    // onBuildTextureAtlasData is called twice: first with nulls to create the record, then with
    // the parsed record and the caller's texture object. A failed parse returns the record to the
    // pool.
    TextureAtlasData* atlas = onBuildTextureAtlasData(nullptr, nullptr);
    if (atlas == nullptr) return nullptr;
    if (!_dataParser->parseTextureAtlasData(rawData, length, atlas, scale)) {
        atlas->returnToPool();
        return nullptr;
    }
    onBuildTextureAtlasData(atlas, textureAtlas);
    addTextureAtlasData(atlas, name);
    return atlas;
}

// Each filing holds the object once (see BaseObject): however a script
// hands it back or trims the pools, it stays until every factory unfiles it.
void BaseFactory::addDragonBonesData(DragonBonesData* data, const std::string& name) {
    // Records that are in the pool are refused. The key is the name or, when that is empty, the
    // record's own name. Another record under a taken key is refused with a message, and filing
    // the same record again does nothing, so each key holds its record once.
    if (data == nullptr || data->isInPool()) return;
    const std::string& key = name.empty() ? data->name : name;
    auto it = _dragonBonesDataMap.find(key);
    if (it != _dragonBonesDataMap.end()) {
        if (it->second != data) {
            std::fprintf(stderr, "[dragonBones] Can not add same name data: %s\n", key.c_str());
        }
        return;
    }
    _dragonBonesDataMap[key] = data;
    data->_holdUse();
    data->_keepInUse();
}

void BaseFactory::removeDragonBonesData(const std::string& name, bool disposeData) {
    auto it = _dragonBonesDataMap.find(name);
    if (it == _dragonBonesDataMap.end()) return;
    DragonBonesData* data = it->second;
    // The entry is erased before the hold is dropped.
    _dragonBonesDataMap.erase(it);
    // Disposed data goes back to the pool once no other filing and no live
    // armature holds it.
    data->_dropUse(disposeData);
}

// Several atlases may share a key, but the same atlas is held only once per key. Filing it under
// another key holds it again.
void BaseFactory::addTextureAtlasData(TextureAtlasData* data, const std::string& name) {
    if (data == nullptr || data->isInPool()) return;
    const std::string& key = name.empty() ? data->name : name;
    auto& list = _textureAtlasDataMap[key];
    if (std::find(list.begin(), list.end(), data) != list.end()) return;
    list.push_back(data);
    data->_holdUse();
    data->_keepInUse();
}

void BaseFactory::removeTextureAtlasData(const std::string& name, bool disposeData) {
    auto it = _textureAtlasDataMap.find(name);
    if (it == _textureAtlasDataMap.end()) return;
    // The list is moved out and the key erased before any hold is dropped, so the map never refers
    // to a dropped atlas.
    std::vector<TextureAtlasData*> list;
    list.swap(it->second);
    _textureAtlasDataMap.erase(it);
    for (TextureAtlasData* atlas : list) atlas->_dropUse(disposeData);
}

ArmatureData* BaseFactory::getArmatureData(const std::string& name,
                                           const std::string& dragonBonesName) const {
    BuildArmaturePackage dataPackage;
    // Reuses the build lookup, including autoSearch, with no skin or atlas name.
    if (!_fillBuildArmaturePackage(dataPackage, dragonBonesName, name, "", "")) return nullptr;
    return dataPackage.armature;
}

void BaseFactory::clear(bool disposeData) { _unfileAll(disposeData); }

void BaseFactory::_unfileAll(bool release) {
    // Both maps are swapped into locals first, so the members are already empty while the holds
    // are dropped.
    std::map<std::string, DragonBonesData*> data;
    std::map<std::string, std::vector<TextureAtlasData*>> atlases;
    data.swap(_dragonBonesDataMap);
    atlases.swap(_textureAtlasDataMap);
    for (const auto& pair : data) pair.second->_dropUse(release);
    for (const auto& pair : atlases) {
        for (TextureAtlasData* atlas : pair.second) atlas->_dropUse(release);
    }
}

Armature* BaseFactory::buildArmature(const std::string& armatureName,
                                     const std::string& dragonBonesName,
                                     const std::string& skinName,
                                     const std::string& textureAtlasName) const {
    // The count restarts only at an outermost call, so the 1024 cap covers a top-level build and
    // all its nested children. For example, an armature with three child armatures counts 4.
    if (_buildDepth == 0) _buildCount = 0;
    if (_buildDepth >= MAX_BUILD_DEPTH || _buildCount >= MAX_BUILD_ARMATURES) return nullptr;
    BuildArmaturePackage dataPackage;
    if (!_fillBuildArmaturePackage(dataPackage, dragonBonesName, armatureName, skinName,
                                   textureAtlasName)) {
        return nullptr;
    }
    // An armature never contains itself, however deep.
    if (std::find(_buildStack.begin(), _buildStack.end(), dataPackage.armature) != _buildStack.end()) {
        return nullptr;
    }
    DepthGuard guard(_buildDepth);
    ++_buildCount;
    _buildStack.push_back(dataPackage.armature);
    struct StackPop {
        std::vector<const ArmatureData*>& stack;
        ~StackPop() { stack.pop_back(); }
    } pop{_buildStack};
    Armature* armature = onBuildArmature(dataPackage);
    // A failed onBuildArmature returns null; the guards still unwind depth and stack.
    if (armature == nullptr) return nullptr;
    _buildBones(dataPackage, armature);
    _buildSlots(dataPackage, armature);
    _buildConstraints(dataPackage, armature);
    // Bones, slots and constraints must exist before the update is invalidated and the displays
    // come in.
    armature->invalidUpdate("", true);
    // A slot takes its child armature in at its first update: the displays
    // come in now, so that the default animation reaches the child armatures
    // that inherit it.
    for (Slot* slot : armature->_slots) {
        if (slot->_displayDirty) {
            slot->_displayDirty = false;
            slot->_updateDisplay();
        }
    }
    // Default actions run only after the displays are in, so they reach the child armatures.
    if (armature->_animation != nullptr) {
        for (ActionData* action : dataPackage.armature->defaultActions) {
            armature->_animation->_runAction(action, false);
        }
    }
    // A zero step applies the first pose without moving time forward.
    armature->advanceTime(0.0f);
    return armature;
}

void BaseFactory::replaceDisplay(Slot* slot, DisplayData* displayData, int displayIndex) const {
    if (slot == nullptr) return;
    // A negative index means the slot's current index, or 0 when it has none. Indices of 1024 and
    // above are refused.
    if (displayIndex < 0) displayIndex = slot->_displayIndex < 0 ? 0 : slot->_displayIndex;
    if (displayIndex >= 1024) return;
    const auto index = static_cast<std::size_t>(displayIndex);
    slot->replaceDisplayData(displayData, displayIndex);
    TextureData* texture = nullptr;
    auto entry = _getSlotDisplay(nullptr, displayData, slot, &texture);
    // A copy of the display list is padded with empty Image entries up to the index and applied
    // through setDisplayList. The texture list is padded with nulls. For example, with a list of
    // size 2 and index 4, the list grows to 5 and entries 2 and 3 are empty.
    auto list = slot->_displayList;
    if (list.size() <= index) list.resize(index + 1, {nullptr, DisplayType::Image});
    list[index] = entry;
    if (slot->_textureDatas.size() <= index) slot->_textureDatas.resize(index + 1, nullptr);
    slot->_textureDatas[index] = texture;
    slot->setDisplayList(list);
}

bool BaseFactory::replaceSlotDisplay(const std::string& dragonBonesName,
                                     const std::string& armatureName, const std::string& slotName,
                                     const std::string& displayName, Slot* slot,
                                     int displayIndex) const {
    ArmatureData* armatureData = getArmatureData(armatureName, dragonBonesName);
    // Only the default skin of the armature data found is searched.
    if (armatureData == nullptr || armatureData->defaultSkin == nullptr || slot == nullptr) return false;
    DisplayData* displayData = armatureData->defaultSkin->getDisplay(slotName, displayName);
    if (displayData == nullptr) return false;
    replaceDisplay(slot, displayData, displayIndex);
    return true;
}

bool BaseFactory::replaceSlotDisplayList(const std::string& dragonBonesName,
                                         const std::string& armatureName,
                                         const std::string& slotName, Slot* slot) const {
    ArmatureData* armatureData = getArmatureData(armatureName, dragonBonesName);
    if (armatureData == nullptr || armatureData->defaultSkin == nullptr || slot == nullptr) return false;
    std::vector<DisplayData*>* displays = armatureData->defaultSkin->getDisplays(slotName);
    if (displays == nullptr) return false;
    int index = 0;
    // Each display goes to its own index from 0. Entries past the end of the new list are left as
    // they were.
    for (DisplayData* displayData : *displays) replaceDisplay(slot, displayData, index++);
    return true;
}

bool BaseFactory::replaceSkin(Armature* armature, SkinData* skin, bool isOverride,
                              const std::vector<std::string>* exclude) const {
    if (armature == nullptr || skin == nullptr || armature->_armatureData == nullptr) return false;
    // The slots keep the skins' display lists.
    armature->_holdData(skin);
    SkinData* defaultSkin = armature->_armatureData->defaultSkin;
    armature->_holdData(defaultSkin);
    bool success = false;
    // Slots whose name is in exclude are skipped. Each other slot uses the skin's list, then the
    // default skin's. A slot with neither is cleared to an empty list only when isOverride is set.
    // The result is true only if at least one slot received a list.
    for (Slot* slot : armature->_slots) {
        if (exclude != nullptr &&
            std::find(exclude->begin(), exclude->end(), slot->getName()) != exclude->end()) {
            continue;
        }
        std::vector<DisplayData*>* displays = skin->getDisplays(slot->getName());
        if (displays == nullptr && defaultSkin != nullptr && skin != defaultSkin) {
            displays = defaultSkin->getDisplays(slot->getName());
        }
        if (displays == nullptr) {
            if (isOverride) {
                slot->_rawDisplayDatas = nullptr;
                _setSlotDisplays(nullptr, slot, nullptr);
                slot->update(-1);
            }
            continue;
        }
        slot->_rawDisplayDatas = displays;
        _setSlotDisplays(nullptr, slot, displays);
        slot->update(-1);
        success = true;
    }
    return success;
}

bool BaseFactory::replaceAnimation(Armature* armature, ArmatureData* armatureData,
                                   bool isReplaceAll) const {
    if (armature == nullptr || armatureData == nullptr || armature->_animation == nullptr) return false;
    // Replacing all takes armatureData's animations as they stand. Otherwise they are merged into
    // the current set, and same-named ones from armatureData win.
    if (isReplaceAll) {
        armature->_animation->setAnimations(armatureData->animations);
    } else {
        std::map<std::string, AnimationData*> merged = armature->_animation->getAnimations();
        for (const auto& pair : armatureData->animations) merged[pair.first] = pair.second;
        armature->_animation->setAnimations(merged);
    }
    // The armature holds armatureData, since its animations now come from there.
    armature->_holdData(armatureData);
    return true;
}

DragonBonesData* BaseFactory::getDragonBonesData(const std::string& name) const {
    auto it = _dragonBonesDataMap.find(name);
    return it != _dragonBonesDataMap.end() ? it->second : nullptr;
}

std::vector<TextureAtlasData*>* BaseFactory::getTextureAtlasData(const std::string& name) {
    auto it = _textureAtlasDataMap.find(name);
    // The pointer refers into the map and stays valid until that name is removed or everything is
    // cleared.
    return it != _textureAtlasDataMap.end() ? &it->second : nullptr;
}

WorldClock* BaseFactory::getClock() const {
    // Gives null when no DragonBones instance is attached.
    return _dragonBones != nullptr ? _dragonBones->getClock() : nullptr;
}

}  // namespace dragonBones

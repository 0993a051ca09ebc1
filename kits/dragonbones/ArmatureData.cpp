// DragonBones runtime kit: armature, bone, slot, skin and constraint records:
// filing them by name and putting the bones parents first.
#include "ArmatureData.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>

#include "AnimationData.h"
#include "DisplayData.h"
#include "UserData.h"

namespace dragonBones {

// Every SlotData's color starts out pointing at this one shared object. SlotData::_onClear and
// setColor compare addresses with it and delete only colours that are not it, so it is never freed
// through a slot.
ColorTransform SlotData::DEFAULT_COLOR;

// Owned records go back to the pool before the containers are cleared, because the maps and
// vectors hold the only pointers to them. defaultSkin and defaultAnimation point into skins and
// animations, and parent is not owned, so those are only nulled.
void ArmatureData::_onClear() {
    for (ActionData* action : defaultActions) action->returnToPool();
    for (ActionData* action : actions) action->returnToPool();
    // Bones and slots are returned through their maps only. sortedBones and sortedSlots hold the
    // same pointers, so walking them as well would return each record twice.
    for (auto& pair : bones) pair.second->returnToPool();
    for (auto& pair : slots) pair.second->returnToPool();
    for (auto& pair : constraints) pair.second->returnToPool();
    for (auto& pair : skins) pair.second->returnToPool();
    for (auto& pair : animations) pair.second->returnToPool();
    if (userData != nullptr) userData->returnToPool();
    type = ArmatureType::Armature;
    frameRate = 0;
    cacheFrameRate = 0;
    scale = 1.0f;
    name.clear();
    aabb.clear();
    animationNames.clear();
    sortedBones.clear();
    sortedSlots.clear();
    defaultActions.clear();
    actions.clear();
    bones.clear();
    slots.clear();
    constraints.clear();
    skins.clear();
    animations.clear();
    defaultSkin = nullptr;
    defaultAnimation = nullptr;
    userData = nullptr;
    parent = nullptr;
}

// Example: with bones declared as [A, B, C] and C the parent of A, the only edge is C -> A. A
// waits on one edge while B and C start ready. The heap yields B (index 1), then C, which frees A,
// and the result is [B, C, A].
void ArmatureData::sortBones() {
    // Kahn's order over the edges parent -> child and constraint target ->
    // constrained bones; among ready bones the declared order wins.
    const std::size_t total = sortedBones.size();
    if (total == 0) return;
    std::unordered_map<const BoneData*, std::size_t> index;
    for (std::size_t i = 0; i < total; ++i) index.emplace(sortedBones[i], i);
    std::vector<std::vector<std::size_t>> after(total);
    std::vector<std::size_t> waiting(total, 0);
    auto edge = [&](const BoneData* from, const BoneData* to) {
        auto f = index.find(from);
        auto t = index.find(to);
        // Null parents, bones outside sortedBones and self-edges are dropped. A self-edge would
        // leave its bone waiting forever and push it into the unplaced tail.
        if (f == index.end() || t == index.end() || f->second == t->second) return;
        after[f->second].push_back(t->second);
        ++waiting[t->second];
    };
    for (BoneData* bone : sortedBones) edge(bone->parent, bone);
    for (const auto& pair : constraints) {
        edge(pair.second->target, pair.second->root);
        // When root and bone are the same bone, the second edge is skipped so the pair is not
        // counted twice.
        if (pair.second->bone != pair.second->root) edge(pair.second->target, pair.second->bone);
    }
    // std::greater makes this a min-heap of declared indices, so the earliest declared ready bone
    // comes out first.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<std::size_t>> ready;
    for (std::size_t i = 0; i < total; ++i) {
        if (waiting[i] == 0) ready.push(i);
    }
    std::vector<BoneData*> sorted;
    std::vector<bool> placed(total, false);
    sorted.reserve(total);
    while (!ready.empty()) {
        const std::size_t i = ready.top();
        ready.pop();
        placed[i] = true;
        sorted.push_back(sortedBones[i]);
        for (std::size_t next : after[i]) {
            if (--waiting[next] == 0) ready.push(next);
        }
    }
    // Bones whose waiting count never reaches zero, because they are in a cycle or after one, are
    // appended in declared order. The result therefore still holds all total entries.
    for (std::size_t i = 0; i < total; ++i) {
        if (!placed[i]) sorted.push_back(sortedBones[i]);
    }
    sortedBones.swap(sorted);
}

void ArmatureData::cacheFrames(unsigned value) { cacheFrameRate = value; }

// A bone with an existing name replaces the old record. The old one leaves sortedBones and goes
// back to the pool, and the new one goes to the end of sortedBones, so sortBones must run again
// before that order is relied on.
void ArmatureData::addBone(BoneData* value) {
    auto it = bones.find(value->name);
    if (it != bones.end()) {
        sortedBones.erase(std::remove(sortedBones.begin(), sortedBones.end(), it->second),
                          sortedBones.end());
        it->second->returnToPool();
    }
    bones[value->name] = value;
    sortedBones.push_back(value);
}

// Same replacement rule as addBone. The new slot lands at the end of sortedSlots, the setup draw
// order.
void ArmatureData::addSlot(SlotData* value) {
    auto it = slots.find(value->name);
    if (it != slots.end()) {
        sortedSlots.erase(std::remove(sortedSlots.begin(), sortedSlots.end(), it->second),
                          sortedSlots.end());
        it->second->returnToPool();
    }
    slots[value->name] = value;
    sortedSlots.push_back(value);
}

// Constraints keep no separate order list. The map is walked in name order, and the factory sorts
// the constraints by each record's order field.
void ArmatureData::addConstraint(ConstraintData* value) {
    auto it = constraints.find(value->name);
    if (it != constraints.end()) it->second->returnToPool();
    constraints[value->name] = value;
}

// The first skin added becomes defaultSkin. Replacing the default under the same name nulls
// defaultSkin first, so the replacement takes its place. For example, adding "a" then "b" makes
// "a" the default, and adding a new "a" makes that new record the default.
void ArmatureData::addSkin(SkinData* value) {
    auto it = skins.find(value->name);
    if (it != skins.end()) {
        if (defaultSkin == it->second) defaultSkin = nullptr;
        it->second->returnToPool();
    }
    skins[value->name] = value;
    value->_owner = this;
    if (defaultSkin == nullptr) defaultSkin = value;
}

// animationNames gets a name only when it is new, so a replaced animation keeps its place in that
// list. defaultAnimation follows the same first-added rule as defaultSkin.
void ArmatureData::addAnimation(AnimationData* value) {
    auto it = animations.find(value->name);
    if (it != animations.end()) {
        if (defaultAnimation == it->second) defaultAnimation = nullptr;
        it->second->returnToPool();
    } else {
        animationNames.push_back(value->name);
    }
    animations[value->name] = value;
    value->parent = this;
    value->_owner = this;
    if (defaultAnimation == nullptr) defaultAnimation = value;
}

// Null actions are dropped and duplicates are not checked. _onClear returns both lists to the
// pool.
void ArmatureData::addAction(ActionData* value, bool isDefault) {
    if (value == nullptr) return;
    if (isDefault) {
        defaultActions.push_back(value);
    } else {
        actions.push_back(value);
    }
}

BoneData* ArmatureData::getBone(const std::string& boneName) const {
    auto it = bones.find(boneName);
    return it != bones.end() ? it->second : nullptr;
}

SlotData* ArmatureData::getSlot(const std::string& slotName) const {
    auto it = slots.find(slotName);
    return it != slots.end() ? it->second : nullptr;
}

ConstraintData* ArmatureData::getConstraint(const std::string& constraintName) const {
    auto it = constraints.find(constraintName);
    return it != constraints.end() ? it->second : nullptr;
}

SkinData* ArmatureData::getSkin(const std::string& skinName) const {
    // An empty name means the default skin, which may itself be null.
    if (skinName.empty()) return defaultSkin;
    auto it = skins.find(skinName);
    return it != skins.end() ? it->second : nullptr;
}

MeshDisplayData* ArmatureData::getMesh(const std::string& skinName, const std::string& slotName,
                                       const std::string& meshName) const {
    SkinData* skin = getSkin(skinName);
    if (skin == nullptr) return nullptr;
    DisplayData* display = skin->getDisplay(slotName, meshName);
    // The type is checked before the static_cast, so a non-mesh display with that name gives null.
    if (display == nullptr || display->type != DisplayType::Mesh) return nullptr;
    return static_cast<MeshDisplayData*>(display);
}

AnimationData* ArmatureData::getAnimation(const std::string& animationName) const {
    auto it = animations.find(animationName);
    return it != animations.end() ? it->second : nullptr;
}

void BoneData::_onClear() {
    if (userData != nullptr) userData->returnToPool();
    inheritTranslation = true;
    inheritRotation = true;
    inheritScale = true;
    inheritReflection = true;
    length = 0.0f;
    name.clear();
    transform.identity();
    userData = nullptr;
    parent = nullptr;
}

void SlotData::_onClear() {
    if (userData != nullptr) userData->returnToPool();
    // Only a colour the slot allocated in setColor is deleted; the shared default is kept.
    if (color != &DEFAULT_COLOR) delete color;
    blendMode = BlendMode::Normal;
    displayIndex = 0;
    zOrder = 0;
    name.clear();
    color = &DEFAULT_COLOR;
    userData = nullptr;
    parent = nullptr;
}

// The slot allocates its own ColorTransform for the first non-default value and copies into it,
// and later calls copy into that same allocation. Passing the slot's current colour returns early.
// Passing null or the default frees the slot's copy and points back at the shared default.
void SlotData::setColor(ColorTransform* value) {
    if (value == color) return;
    if (value == nullptr || value == &DEFAULT_COLOR) {
        if (color != &DEFAULT_COLOR) delete color;
        color = &DEFAULT_COLOR;
        return;
    }
    if (color == &DEFAULT_COLOR) color = new ColorTransform();
    *color = *value;
}

void SkinData::_onClear() {
    // Display lists may hold null entries, so these are skipped when displays are returned to the
    // pool.
    for (auto& pair : displays) {
        for (DisplayData* display : pair.second) {
            if (display != nullptr) display->returnToPool();
        }
    }
    name.clear();
    displays.clear();
}

void SkinData::addDisplay(const std::string& slotName, DisplayData* value) {
    if (value != nullptr) {
        value->parent = this;
        value->_owner = this;
    }
    // Null values are still pushed, so the slot's later displays keep their positions in the list.
    displays[slotName].push_back(value);
}

DisplayData* SkinData::getDisplay(const std::string& slotName,
                                  const std::string& displayName) const {
    auto it = displays.find(slotName);
    if (it == displays.end()) return nullptr;
    // The first display with the given name wins, and null entries are skipped.
    for (DisplayData* display : it->second) {
        if (display != nullptr && display->name == displayName) return display;
    }
    return nullptr;
}

std::vector<DisplayData*>* SkinData::getDisplays(const std::string& slotName) {
    auto it = displays.find(slotName);
    // The pointer refers into the map and stays valid while that slot's entry is not erased, since
    // std::map nodes do not move.
    return it != displays.end() ? &it->second : nullptr;
}

void ConstraintData::_onClear() {
    // The three bones are not owned here and are only nulled.
    order = 0;
    name.clear();
    target = nullptr;
    root = nullptr;
    bone = nullptr;
}

void IKConstraintData::_onClear() {
    // The base fields are reset first, then the IK-only fields.
    ConstraintData::_onClear();
    scaleEnabled = false;
    bendPositive = true;
    weight = 1.0f;
}

}  // namespace dragonBones

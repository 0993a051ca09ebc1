// DragonBones runtime kit: animation and timeline records: the timelines by
// bone, slot and constraint, and the action and z-order timelines.
#include "AnimationData.h"

#include "ArmatureData.h"

namespace dragonBones {

// frameIndicesOffset returns to -1 on each clear.
void TimelineData::_onClear() {
    type = TimelineType::BoneAll;
    offset = 0;
    frameIndicesOffset = -1;
}

// Returns each owned timeline in the three maps, then the action and z-order timelines, to the
// pool before resetting fields. parent is only cleared, since it is not owned. playTimes resets to
// 1, so a cleared animation plays once.
void AnimationData::_onClear() {
    for (auto* map : {&boneTimelines, &slotTimelines, &constraintTimelines}) {
        for (auto& pair : *map) {
            for (TimelineData* timeline : pair.second) timeline->returnToPool();
        }
        map->clear();
    }
    if (actionTimeline != nullptr) actionTimeline->returnToPool();
    if (zOrderTimeline != nullptr) zOrderTimeline->returnToPool();
    frameIntOffset = 0;
    frameFloatOffset = 0;
    frameOffset = 0;
    frameCount = 0;
    playTimes = 1;
    duration = 0.0f;
    scale = 1.0f;
    fadeInTime = 0.0f;
    cacheFrameRate = 0.0f;
    name.clear();
    cachedFrames.clear();
    boneCachedFrameIndices.clear();
    slotCachedFrameIndices.clear();
    actionTimeline = nullptr;
    zOrderTimeline = nullptr;
    parent = nullptr;
}

void AnimationData::cacheFrames(float frameRate) {
    // Poses are always computed; the rate is kept for callers that read it.
    cacheFrameRate = frameRate;
}

void AnimationData::addBoneTimeline(const std::string& boneName, TimelineData* value) {
    // Null timelines are ignored. A bone can have several timelines, kept in add order, which is
    // the order AnimationState builds them in.
    if (value != nullptr) boneTimelines[boneName].push_back(value);
}

void AnimationData::addSlotTimeline(const std::string& slotName, TimelineData* value) {
    if (value != nullptr) slotTimelines[slotName].push_back(value);
}

void AnimationData::addConstraintTimeline(ConstraintData* constraint, TimelineData* value) {
    if (constraint == nullptr || value == nullptr) return;
    // Stored under the constraint's name, which is the key AnimationState passes to
    // getConstraintTimelines.
    constraintTimelines[constraint->name].push_back(value);
}

namespace {
// Returns a pointer to the mapped vector, or null for a missing key. The pointer stays valid until
// that key is erased or the map is cleared, since std::map does not move elements on insert.
template <typename Map>
auto* findIn(Map& map, const std::string& key) {
    auto it = map.find(key);
    return it != map.end() ? &it->second : nullptr;
}
}  // namespace

std::vector<TimelineData*>* AnimationData::getBoneTimelines(const std::string& boneName) {
    return findIn(boneTimelines, boneName);
}

std::vector<TimelineData*>* AnimationData::getSlotTimelines(const std::string& slotName) {
    return findIn(slotTimelines, slotName);
}

std::vector<TimelineData*>* AnimationData::getConstraintTimelines(const std::string& name) {
    return findIn(constraintTimelines, name);
}

std::vector<int>* AnimationData::getBoneCachedFrameIndices(const std::string& boneName) {
    return findIn(boneCachedFrameIndices, boneName);
}

std::vector<int>* AnimationData::getSlotCachedFrameIndices(const std::string& slotName) {
    return findIn(slotCachedFrameIndices, slotName);
}

// The data takes ownership: _onClear returns whatever this holds to the pool.
void AnimationData::setActionTimeline(TimelineData* value) { actionTimeline = value; }

void AnimationData::setZOrderTimeline(TimelineData* value) { zOrderTimeline = value; }

}  // namespace dragonBones

// One animation of an armature: its length, play count, fade-in time and the
// timelines that animate bones, slots and constraints. Timeline contents live
// in the arrays of the owning DragonBonesData (see BinaryOffset).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "BaseObject.h"
#include "DragonBonesEnums.h"

namespace dragonBones {

class ArmatureData;
class ConstraintData;

// One timeline's record: its kind and where its data begins in the shared timeline array.
// Instances come from the BaseObject pool.
class TimelineData : public BaseObject {
    BIND_CLASS_TYPE_B(TimelineData);

public:
    TimelineType type = TimelineType::BoneAll;
    unsigned offset = 0;  // of the timeline header in the timeline array
    int frameIndicesOffset = -1;

    void _onClear() override;

protected:
    TimelineData() = default;
};

// The animation owns every TimelineData in its maps and its two single timelines, and returns them
// to the pool on clear. Each bone, slot or constraint name maps to a list of timelines.
class AnimationData : public BaseObject {
    BIND_CLASS_TYPE_B(AnimationData);

public:
    unsigned frameIntOffset = 0;
    unsigned frameFloatOffset = 0;
    unsigned frameOffset = 0;
    // gotoAndPlayByFrame divides by this; when it is 0, frame requests start at time 0.
    unsigned frameCount = 0;
    // A config playTimes of -1 takes this value.
    unsigned playTimes = 1;  // 0 loops forever
    float duration = 0.0f;   // seconds
    // When no timeScale is given, AnimationState::init plays at 1/scale: scale 2 runs at half
    // speed.
    float scale = 1.0f;
    // Used when a config's fadeInTime is negative.
    float fadeInTime = 0.0f;
    float cacheFrameRate = 0.0f;
    std::string name;
    std::vector<bool> cachedFrames;
    std::map<std::string, std::vector<TimelineData*>> boneTimelines;        // owned
    std::map<std::string, std::vector<TimelineData*>> slotTimelines;        // owned
    std::map<std::string, std::vector<TimelineData*>> constraintTimelines;  // owned
    std::map<std::string, std::vector<int>> boneCachedFrameIndices;
    std::map<std::string, std::vector<int>> slotCachedFrameIndices;
    TimelineData* actionTimeline = nullptr;  // owned
    TimelineData* zOrderTimeline = nullptr;  // owned
    // Not owned; clearing only drops the pointer.
    ArmatureData* parent = nullptr;

    void _onClear() override;
    void cacheFrames(float frameRate);
    void addBoneTimeline(const std::string& boneName, TimelineData* value);
    void addSlotTimeline(const std::string& slotName, TimelineData* value);
    void addConstraintTimeline(ConstraintData* constraint, TimelineData* value);
    std::vector<TimelineData*>* getBoneTimelines(const std::string& boneName);
    std::vector<TimelineData*>* getSlotTimelines(const std::string& slotName);
    std::vector<TimelineData*>* getConstraintTimelines(const std::string& constraintName);
    std::vector<int>* getBoneCachedFrameIndices(const std::string& boneName);
    std::vector<int>* getSlotCachedFrameIndices(const std::string& slotName);

    TimelineData* getActionTimeline() const { return actionTimeline; }
    void setActionTimeline(TimelineData* value);
    TimelineData* getZOrderTimeline() const { return zOrderTimeline; }
    void setZOrderTimeline(TimelineData* value);
    ArmatureData* getParent() const { return parent; }
    void setParent(ArmatureData* value) { parent = value; }

protected:
    // Instances are created through BaseObject::borrowObject and go back with returnToPool.
    AnimationData() = default;
};

}  // namespace dragonBones

// Timeline states: one per timeline of a playing animation state. Each reads
// its key frames from the skeleton data's arrays and applies the value at the
// play head to a bone, slot, constraint or the armature.
#pragma once

#include <cstdint>

#include "BaseObject.h"
#include "DragonBonesEnums.h"

namespace dragonBones {

class AnimationData;
class AnimationState;
class Armature;
class Bone;
class DragonBonesData;
class IKConstraint;
class Slot;
class TimelineData;

class TimelineState : public BaseObject {
public:
    Armature* _armature = nullptr;
    AnimationState* _animationState = nullptr;
    const AnimationData* _animationData = nullptr;
    const DragonBonesData* _data = nullptr;
    const TimelineData* _timelineData = nullptr;
    unsigned _keyFrameCount = 0;
    unsigned _frameValueOffset = 0;
    float _frameRate = 0.0f;
    float _valueScale = 1.0f;  // the armature data's scale, for translations
    float _frameCount = 0.0f;  // animation length in frames
    float _timeScale = 1.0f;   // the play time is multiplied by it (1 / the timeline's scale)
    float _timeOffset = 0.0f;  // seconds
    int _lastFrameIndex = -1;

    void _onClear() override;
    virtual void init(Armature* armature, AnimationState* animationState,
                      const TimelineData* timelineData);
    // Applies the timeline at `time` seconds into the current loop. The last
    // key frame tweens towards the first one except in the final loop.
    virtual void update(float time, bool finalLoop, float weight) = 0;

protected:
    TimelineState() = default;
    // Offset of a key frame's record in the frame array.
    unsigned _frameOffset(unsigned keyIndex) const;
    int _framePosition(unsigned keyIndex) const;
    // The key frame at the play head, the next one to tween to (-1: none)
    // and the eased progress between them.
    bool _sample(float time, bool finalLoop, bool tweened, int& frame, int& next,
                 float& progress) const;
    bool _hasOwnTime() const;
    void _ownTime(float& time, bool& finalLoop) const;
};

class BoneTimelineState : public TimelineState {
    BIND_CLASS_TYPE_B(BoneTimelineState);

public:
    Bone* bone = nullptr;
    void _onClear() override;
    void update(float time, bool finalLoop, float weight) override;

protected:
    BoneTimelineState() = default;
};

class SlotDisplayTimelineState : public TimelineState {
    BIND_CLASS_TYPE_B(SlotDisplayTimelineState);

public:
    Slot* slot = nullptr;
    void _onClear() override;
    void update(float time, bool finalLoop, float weight) override;

protected:
    SlotDisplayTimelineState() = default;
};

class SlotColorTimelineState : public TimelineState {
    BIND_CLASS_TYPE_B(SlotColorTimelineState);

public:
    Slot* slot = nullptr;
    void _onClear() override;
    void update(float time, bool finalLoop, float weight) override;

protected:
    SlotColorTimelineState() = default;
};

class DeformTimelineState : public TimelineState {
    BIND_CLASS_TYPE_B(DeformTimelineState);

public:
    Slot* slot = nullptr;
    unsigned vertexOffset = 0;
    unsigned deformCount = 0;
    unsigned valueCount = 0;
    unsigned valueOffset = 0;
    unsigned floatOffset = 0;
    void _onClear() override;
    void init(Armature* armature, AnimationState* animationState,
              const TimelineData* timelineData) override;
    void update(float time, bool finalLoop, float weight) override;

protected:
    DeformTimelineState() = default;
};

class IKConstraintTimelineState : public TimelineState {
    BIND_CLASS_TYPE_B(IKConstraintTimelineState);

public:
    IKConstraint* constraint = nullptr;
    void _onClear() override;
    void update(float time, bool finalLoop, float weight) override;

protected:
    IKConstraintTimelineState() = default;
};

class ZOrderTimelineState : public TimelineState {
    BIND_CLASS_TYPE_B(ZOrderTimelineState);

public:
    void update(float time, bool finalLoop, float weight) override;

protected:
    ZOrderTimelineState() = default;
};

// Raises the frame and sound events and queues the play actions of the key
// frames the play head passes.
class ActionTimelineState : public TimelineState {
    BIND_CLASS_TYPE_B(ActionTimelineState);

public:
    void update(float time, bool finalLoop, float weight) override;
    // Fires the key frames whose position lies in (from, to] seconds of one
    // loop, or [from, to] when includeStart is set.
    void fire(float from, float to, bool includeStart);

protected:
    ActionTimelineState() = default;
};

}  // namespace dragonBones

// One playing instance of an animation on an armature: its play head, play
// count, fade in or out, weight, bone mask and the timeline states that apply
// the animation to bones, slots and constraints.
#pragma once

#include <string>
#include <vector>

#include "BaseObject.h"

namespace dragonBones {

class ActionTimelineState;
class AnimationConfig;
class AnimationData;
class Armature;
class BoneTimelineState;
class TimelineState;
class ZOrderTimelineState;

class AnimationState : public BaseObject {
    BIND_CLASS_TYPE_B(AnimationState);

public:
    bool actionEnabled = true;
    bool additiveBlending = false;
    bool displayControl = true;
    bool resetToPose = true;
    unsigned playTimes = 1;
    int layer = 0;
    float timeScale = 1.0f;
    float weight = 1.0f;
    float autoFadeOutTime = -1.0f;
    float fadeTotalTime = 0.0f;
    std::string name;
    std::string group;

    // Internal state.
    bool _playing = false;     // the play head runs (not stopped)
    bool _started = false;     // the play head has moved at least once
    bool _fromKey = false;     // begun by a key's play action
    bool _fadeMoved = false;   // the fade advanced in the last advance
    bool _pauseFadeIn = true;
    bool _pauseFadeOut = true;
    bool _completeDispatched = false;
    bool _timelineDirty = false;
    bool _poseApplied = false;
    int _fadeState = -1;       // -1 fading in, 0 faded in, 1 fading out
    int _subFadeState = -1;    // -1 not begun, 0 running, 1 done
    unsigned _currentPlayTimes = 0;
    unsigned _loopBase = 0;    // loops dropped from _time by a long-looping state
    float _position = 0.0f;
    float _duration = 0.0f;
    float _time = 0.0f;        // play head, seconds since the start of play
    float _currentTime = 0.0f; // position within the current loop
    float _fadeTime = 0.0f;
    float _fadeOutStart = 1.0f;
    float _fadeProgress = 0.0f;
    float _weightResult = 0.0f;
    std::vector<std::string> _boneMask;
    // Owned timeline states; bone timelines of one bone are adjacent.
    std::vector<BoneTimelineState*> _boneTimelines;
    std::vector<TimelineState*> _slotTimelines;
    std::vector<TimelineState*> _constraintTimelines;
    ZOrderTimelineState* _zOrderTimeline = nullptr;
    ActionTimelineState* _actionTimeline = nullptr;
    const AnimationData* _animationData = nullptr;
    Armature* _armature = nullptr;

    void _onClear() override;
    void init(Armature* armature, const AnimationData* animationData,
              const AnimationConfig* animationConfig);
    void advanceTime(float passedTime, float cacheFrameRate);
    void play();
    void stop();
    void fadeOut(float fadeOutTime, bool pausePlayhead = true);
    bool containsBoneMask(const std::string& boneName) const;
    void addBoneMask(const std::string& boneName, bool recursive = true);
    void removeBoneMask(const std::string& boneName, bool recursive = true);
    void removeAllBoneMask();

    bool isFadeIn() const { return _fadeState < 0; }
    bool isFadeOut() const { return _fadeState > 0; }
    bool isFadeComplete() const { return _fadeState == 0; }
    bool isPlaying() const;
    bool isCompleted() const;
    unsigned getCurrentPlayTimes() const { return _currentPlayTimes; }
    float getTotalTime() const { return _duration; }
    float getCurrentTime() const { return _currentTime; }
    void setCurrentTime(float value);
    const std::string& getName() const { return name; }
    const AnimationData* getAnimationData() const { return _animationData; }

    // Queues a state event when the armature's proxy listens for it.
    void _dispatchStateEvent(const char* type);

protected:
    AnimationState() = default;

private:
    void _buildTimelines();
    void _clearTimelines();
    void _advanceFade(float passedTime);
    void _fireActions(float previousTime, bool includeStart);
    void _applyPoseReset();
};

}  // namespace dragonBones

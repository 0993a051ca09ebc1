// The animation player of an armature: starts, fades and stops animation
// states and advances them once per armature advance, highest layer first.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "BaseObject.h"
#include "DragonBonesEnums.h"

namespace dragonBones {

class ActionData;
class AnimationConfig;
class AnimationData;
class AnimationState;
class Armature;

class Animation : public BaseObject {
    BIND_CLASS_TYPE_B(Animation);

public:
    float timeScale = 1.0f;

    // Internal state.
    unsigned _passCount = 0;
    std::vector<std::string> _animationNames;
    std::vector<AnimationState*> _animationStates;  // owned; highest layer first
    std::map<std::string, AnimationData*> _animations;
    Armature* _armature = nullptr;
    AnimationConfig* _animationConfig = nullptr;  // owned
    AnimationState* _lastAnimationState = nullptr;

    void _onClear() override;
    void init(Armature* armature);
    void advanceTime(float passedTime);
    // Returns every state to the pool.
    void reset();
    // Stops the named state (empty: every state).
    void stop(const std::string& animationName);
    AnimationState* playConfig(AnimationConfig* animationConfig);
    AnimationState* play(const std::string& animationName = "", int playTimes = -1);
    AnimationState* fadeIn(const std::string& animationName, float fadeInTime = -1.0f,
                           int playTimes = -1, int layer = 0, const std::string& group = "",
                           AnimationFadeOutMode fadeOutMode = AnimationFadeOutMode::SameLayerAndGroup);
    AnimationState* gotoAndPlayByTime(const std::string& animationName, float time = 0.0f,
                                      int playTimes = -1);
    AnimationState* gotoAndPlayByFrame(const std::string& animationName, unsigned frame = 0,
                                       int playTimes = -1);
    AnimationState* gotoAndPlayByProgress(const std::string& animationName,
                                          float progress = 0.0f, int playTimes = -1);
    AnimationState* gotoAndStopByTime(const std::string& animationName, float time = 0.0f);
    AnimationState* gotoAndStopByFrame(const std::string& animationName, unsigned frame = 0);
    AnimationState* gotoAndStopByProgress(const std::string& animationName,
                                          float progress = 0.0f);
    // Runs a play action of the data: the named animation plays (faded in or
    // at once), or shows its first pose and holds it.
    AnimationState* _runAction(const ActionData* action, bool fade);
    AnimationState* getState(const std::string& animationName) const;
    bool hasAnimation(const std::string& animationName) const;
    const std::vector<AnimationState*>& getStates() const { return _animationStates; }
    bool isPlaying() const;
    bool isCompleted() const;
    const std::string& getLastAnimationName() const;
    const std::vector<std::string>& getAnimationNames() const { return _animationNames; }
    const std::map<std::string, AnimationData*>& getAnimations() const { return _animations; }
    void setAnimations(const std::map<std::string, AnimationData*>& value);
    // The player's own configuration, reset for the caller to fill.
    AnimationConfig* getAnimationConfig();
    AnimationState* getLastAnimationState() const { return _lastAnimationState; }

protected:
    Animation() = default;

private:
    void _fadeOut(const AnimationConfig& config, float fadeOutTime);
    void _insertState(AnimationState* state);
};

}  // namespace dragonBones

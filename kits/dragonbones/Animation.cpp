// DragonBones runtime kit: the animation player: playing, fading and stopping
// states by name, time, frame or progress, and advancing them.
#include "Animation.h"

#include <algorithm>
#include <cmath>

#include "AnimationConfig.h"
#include "AnimationData.h"
#include "AnimationState.h"
#include "Armature.h"
#include "ArmatureData.h"
#include "Bone.h"
#include "DeformVertices.h"
#include "Slot.h"
#include "UserData.h"

namespace dragonBones {

// Every owned state and the player's own config go back to their pools before the pointers are
// dropped. The state list is walked before it is cleared, so a pooled Animation comes back with no
// states, no animations and no armature.
void Animation::_onClear() {
    for (AnimationState* state : _animationStates) state->returnToPool();
    if (_animationConfig != nullptr) _animationConfig->returnToPool();
    timeScale = 1.0f;
    _passCount = 0;
    _animationNames.clear();
    _animationStates.clear();
    _animations.clear();
    _armature = nullptr;
    _animationConfig = nullptr;
    _lastAnimationState = nullptr;
}

// Binds only once: a second call, or a null armature, leaves the player as it is. The reusable
// config borrowed here is the one that play, fadeIn and the gotoAnd methods clear and refill on
// each call.
void Animation::init(Armature* armature) {
    if (_armature != nullptr || armature == nullptr) return;
    _armature = armature;
    _animationConfig = BaseObject::borrowObject<AnimationConfig>();
}

void Animation::setAnimations(const std::map<std::string, AnimationData*>& value) {
    // Passing the player's own map back would clear it before reading it, so that case returns
    // early. Null entries are skipped, so _animationNames and _animations hold only animations
    // with data. The names come in map order, which is sorted by key.
    if (&value == &_animations) return;
    _animationNames.clear();
    _animations.clear();
    for (const auto& pair : value) {
        if (pair.second == nullptr) continue;
        _animationNames.push_back(pair.first);
        _animations[pair.first] = pair.second;
    }
}

// One armature tick. It drops states whose fade-out ended last tick and clears the bone poses and
// deform write flags. Every state then blends into them, and the pass after that marks bones whose
// pose changed and zeroes deform vertices no state wrote. Auto fade-outs start last.
void Animation::advanceTime(float passedTime) {
    if (_armature == nullptr) return;
    // NaN becomes 0 and a negative time becomes its absolute value, so this player never runs time
    // backward: -0.016 advances by 0.016.
    if (std::isnan(passedTime)) passedTime = 0.0f;
    if (passedTime < 0.0f) passedTime = -passedTime;
    // A child armature that inherits animation also runs at its parent player's speed. For
    // example, a parent timeScale of 2 and an own timeScale of 0.5 leave passedTime unchanged.
    if (_armature->inheritAnimation && _armature->_parent != nullptr &&
        _armature->_parent->_armature != nullptr &&
        _armature->_parent->_armature->_animation != nullptr) {
        passedTime *= _armature->_parent->_armature->_animation->timeScale;
    }
    if (timeScale != 1.0f) passedTime *= timeScale;
    // A huge scale can overflow the product to infinity; such a step becomes 0 instead of reaching
    // the states.
    if (!std::isfinite(passedTime)) passedTime = 0.0f;
    ++_passCount;

    // States whose fade-out finished in the previous advance leave now, after
    // their last events were delivered.
    for (std::size_t i = 0; i < _animationStates.size();) {
        AnimationState* state = _animationStates[i];
        // fadeState > 0 together with subFadeState > 0 is the finished-fade-out condition that
        // AnimationState::_advanceFade sets. The index advances only when nothing was erased, so
        // the element that slides into slot i is not skipped.
        if (state->_fadeState > 0 && state->_subFadeState > 0) {
            _animationStates.erase(_animationStates.begin() + static_cast<std::ptrdiff_t>(i));
            // The last-state pointer is cleared before the state returns to the pool, so play()
            // and getLastAnimationName never read a pooled state.
            if (_lastAnimationState == state) _lastAnimationState = nullptr;
            state->returnToPool();
        } else {
            ++i;
        }
    }

    // Poses restart from identity each tick and the states write their weighted values into them.
    // _blendDirty is reset here, before any state blends.
    for (Bone* bone : _armature->_bones) {
        bone->animationPose.identity();
        bone->_blendDirty = false;
    }
    // Clearing _written first lets the pass after the states find slots whose deform no state
    // wrote this tick.
    for (Slot* slot : _armature->_slots) {
        if (slot->_deformVertices != nullptr) slot->_deformVertices->_written = false;
    }

    // The loop runs in list order, which _insertState keeps highest layer first, so higher layers
    // blend into bones before lower ones.
    for (std::size_t i = 0; i < _animationStates.size(); ++i) {
        _animationStates[i]->advanceTime(passedTime, 0.0f);
    }

    // Only a pose that differs exactly (float equality) from the last one applied sets
    // _transformDirty, so bones whose animated pose did not change are not marked each tick.
    for (Bone* bone : _armature->_bones) {
        const Transform& p = bone->animationPose;
        Transform& last = bone->_lastPose;
        if (p.x != last.x || p.y != last.y || p.rotation != last.rotation || p.skew != last.skew ||
            p.scaleX != last.scaleX || p.scaleY != last.scaleY) {
            last = p;
            bone->_transformDirty = true;
        }
    }
    for (Slot* slot : _armature->_slots) {
        DeformVertices* deform = slot->_deformVertices;
        // A slot whose deform still holds values, but which no state wrote this tick, is zeroed
        // once. Clearing _hasValues keeps this from repeating on every later tick.
        if (deform != nullptr && !deform->_written && deform->_hasValues) {
            std::fill(deform->vertices.begin(), deform->vertices.end(), 0.0f);
            deform->_hasValues = false;
            deform->verticesDirty = true;
        }
    }

    // Completed, non-fading states with autoFadeOutTime >= 0 begin fading out here. They are
    // removed at the top of a later advance, once the fade-out has completed.
    for (AnimationState* state : _animationStates) {
        if (state->autoFadeOutTime >= 0.0f && state->_fadeState == 0 && state->isCompleted()) {
            state->fadeOut(state->autoFadeOutTime);
        }
    }
}

// Unlike stop or a fade-out, this discards the states at once; none of them gets a further advance
// or state event.
void Animation::reset() {
    for (AnimationState* state : _animationStates) state->returnToPool();
    _animationStates.clear();
    _lastAnimationState = nullptr;
}

// An empty name stops every state. A name stops only the state that getState finds, the one
// nearest the end of the list. An unknown name does nothing, and a stopped state keeps its time.
void Animation::stop(const std::string& animationName) {
    if (!animationName.empty()) {
        if (AnimationState* state = getState(animationName)) state->stop();
        return;
    }
    for (AnimationState* state : _animationStates) state->stop();
}

// Runs before a new state is added. Single discards every state at once with no fade. The other
// modes fade out the matching states that are not already fading out, and pauseFadeOut decides
// whether their play heads freeze.
void Animation::_fadeOut(const AnimationConfig& config, float fadeOutTime) {
    if (config.fadeOutMode == AnimationFadeOutMode::Single) {
        reset();
        return;
    }
    for (AnimationState* state : _animationStates) {
        bool match = false;
        switch (config.fadeOutMode) {
            case AnimationFadeOutMode::SameLayer: match = state->layer == config.layer; break;
            case AnimationFadeOutMode::SameGroup: match = state->group == config.group; break;
            case AnimationFadeOutMode::SameLayerAndGroup:
                match = state->layer == config.layer && state->group == config.group;
                break;
            case AnimationFadeOutMode::All: match = true; break;
            // Any other mode matches nothing, so no state fades.
            default: break;
        }
        if (match && !state->isFadeOut()) state->fadeOut(fadeOutTime, config.pauseFadeOut);
    }
}

// Keeps the list sorted by descending layer. A new state goes after every state of equal or higher
// layer: layers [2,1,1,0] plus a new layer-1 state give [2,1,1,new,0].
void Animation::_insertState(AnimationState* state) {
    auto it = _animationStates.begin();
    while (it != _animationStates.end() && (*it)->layer >= state->layer) ++it;
    _animationStates.insert(it, state);
}

// Every start path ends here. With no config, no armature or an unknown or null animation, this
// returns null before anything fades.
AnimationState* Animation::playConfig(AnimationConfig* animationConfig) {
    if (animationConfig == nullptr || _armature == nullptr) return nullptr;
    auto it = _animations.find(animationConfig->animation);
    if (it == _animations.end() || it->second == nullptr) return nullptr;
    const AnimationData* data = it->second;

    // A negative or NaN fade-in falls back to the animation's own. A negative or NaN fade-out
    // falls back to the resolved fade-in: fadeInTime -1 with data 0.3 and fadeOutTime -1 give 0.3
    // for both.
    float fadeInTime = animationConfig->fadeInTime;
    if (!(fadeInTime >= 0.0f)) fadeInTime = data->fadeInTime;
    float fadeOutTime = animationConfig->fadeOutTime;
    if (!(fadeOutTime >= 0.0f)) fadeOutTime = fadeInTime;
    _fadeOut(*animationConfig, fadeOutTime);

    // If the pool yields nothing, the fade-out above has already been applied.
    AnimationState* state = BaseObject::borrowObject<AnimationState>();
    if (state == nullptr) return nullptr;
    state->init(_armature, data, animationConfig);
    _insertState(state);
    _lastAnimationState = state;

    // Child armatures that inherit animation play the same-named one.
    const std::string name = animationConfig->animation;
    // A child already holding a state of that name is left alone. Any other inheriting child fades
    // the animation in through its own fadeIn, with its defaults for layer, group and mode, and
    // the parent's resolved fade-in time.
    for (Slot* slot : _armature->_slots) {
        Armature* child = slot->_childArmature;
        if (child != nullptr && child->inheritAnimation && child->_animation != nullptr &&
            child->_animation->hasAnimation(name) && child->_animation->getState(name) == nullptr) {
            child->_animation->fadeIn(name, fadeInTime);
        }
    }
    return state;
}

AnimationState* Animation::_runAction(const ActionData* action, bool fade) {
    // Only Play actions are run. stopAtStart shows the animation at time 0 and holds it there. Any
    // other action type yields null.
    if (action == nullptr || action->type != ActionType::Play) return nullptr;
    if (action->stopAtStart) return gotoAndStopByTime(action->name, 0.0f);
    return fade ? fadeIn(action->name) : play(action->name);
}

// Plays at once with no fade. With an empty name, three cases apply. With no last state, the
// armature's default animation plays, if it has one. A last state that is paused and not completed
// resumes in place. Otherwise the last animation restarts by name. The return value is
// _lastAnimationState, which stays the earlier state if playConfig fails.
AnimationState* Animation::play(const std::string& animationName, int playTimes) {
    if (_animationConfig == nullptr || _armature == nullptr) return nullptr;
    _animationConfig->clear();
    _animationConfig->resetToPose = true;
    _animationConfig->playTimes = playTimes;
    _animationConfig->fadeInTime = 0.0f;
    _animationConfig->animation = animationName;
    if (!animationName.empty()) {
        playConfig(_animationConfig);
    } else if (_lastAnimationState == nullptr) {
        const ArmatureData* data = _armature->_armatureData;
        if (data != nullptr && data->defaultAnimation != nullptr) {
            _animationConfig->animation = data->defaultAnimation->name;
            playConfig(_animationConfig);
        }
    } else if (!_lastAnimationState->isPlaying() && !_lastAnimationState->isCompleted()) {
        _lastAnimationState->play();
    } else {
        _animationConfig->animation = _lastAnimationState->name;
        playConfig(_animationConfig);
    }
    return _lastAnimationState;
}

// fadeInTime -1 means the animation's own fade-in time. With the default SameLayerAndGroup mode,
// only states of the same layer and group fade out.
AnimationState* Animation::fadeIn(const std::string& animationName, float fadeInTime, int playTimes,
                                  int layer, const std::string& group,
                                  AnimationFadeOutMode fadeOutMode) {
    if (_animationConfig == nullptr) return nullptr;
    _animationConfig->clear();
    _animationConfig->fadeOutMode = fadeOutMode;
    _animationConfig->playTimes = playTimes;
    _animationConfig->layer = layer;
    _animationConfig->fadeInTime = fadeInTime;
    _animationConfig->animation = animationName;
    _animationConfig->group = group;
    return playConfig(_animationConfig);
}

AnimationState* Animation::gotoAndPlayByTime(const std::string& animationName, float time,
                                             int playTimes) {
    if (_animationConfig == nullptr) return nullptr;
    _animationConfig->clear();
    _animationConfig->resetToPose = true;
    _animationConfig->playTimes = playTimes;
    // An infinite or NaN time starts at 0; AnimationState::init later clamps the position into [0,
    // duration].
    _animationConfig->position = std::isfinite(time) ? time : 0.0f;
    _animationConfig->fadeInTime = 0.0f;
    _animationConfig->animation = animationName;
    return playConfig(_animationConfig);
}

AnimationState* Animation::gotoAndPlayByFrame(const std::string& animationName, unsigned frame,
                                              int playTimes) {
    auto it = _animations.find(animationName);
    if (it == _animations.end() || it->second == nullptr) return nullptr;
    const AnimationData* data = it->second;
    float time = 0.0f;
    // Frames map to time in proportion, and frames past frameCount clamp to the end. With duration
    // 2 s and 48 frames, frame 12 gives 0.5 s and frame 100 gives 2 s. A frameCount of 0 starts at
    // time 0.
    if (data->frameCount > 0) {
        time = data->duration * static_cast<float>(std::min(frame, data->frameCount)) /
               static_cast<float>(data->frameCount);
    }
    return gotoAndPlayByTime(animationName, time, playTimes);
}

AnimationState* Animation::gotoAndPlayByProgress(const std::string& animationName, float progress,
                                                 int playTimes) {
    auto it = _animations.find(animationName);
    if (it == _animations.end() || it->second == nullptr) return nullptr;
    // NaN and values at or below 0 become 0, and values above 1 become 1. A progress of 0.25 on a
    // 4 s animation starts at 1 s.
    if (!(progress > 0.0f)) progress = 0.0f;
    if (progress > 1.0f) progress = 1.0f;
    return gotoAndPlayByTime(animationName, it->second->duration * progress, playTimes);
}

AnimationState* Animation::gotoAndStopByTime(const std::string& animationName, float time) {
    // Plays once (playTimes 1) and stops right away, so the state holds the pose at that time from
    // the next advance on.
    AnimationState* state = gotoAndPlayByTime(animationName, time, 1);
    if (state != nullptr) state->stop();
    return state;
}

AnimationState* Animation::gotoAndStopByFrame(const std::string& animationName, unsigned frame) {
    AnimationState* state = gotoAndPlayByFrame(animationName, frame, 1);
    if (state != nullptr) state->stop();
    return state;
}

AnimationState* Animation::gotoAndStopByProgress(const std::string& animationName, float progress) {
    AnimationState* state = gotoAndPlayByProgress(animationName, progress, 1);
    if (state != nullptr) state->stop();
    return state;
}

// Searches from the back. When several states share a name, the one found has the lowest layer
// and, among equal layers, was inserted last.
AnimationState* Animation::getState(const std::string& animationName) const {
    for (auto it = _animationStates.rbegin(); it != _animationStates.rend(); ++it) {
        if ((*it)->name == animationName) return *it;
    }
    return nullptr;
}

bool Animation::hasAnimation(const std::string& animationName) const {
    // Tests only whether the key is present; setAnimations never stores a null entry.
    return _animations.count(animationName) > 0;
}

bool Animation::isPlaying() const {
    // True if any state is neither stopped nor completed.
    for (const AnimationState* state : _animationStates) {
        if (state->isPlaying()) return true;
    }
    return false;
}

bool Animation::isCompleted() const {
    // An empty player counts as not completed. A looping state (playTimes 0) never completes, so
    // any looping state makes this false.
    if (_animationStates.empty()) return false;
    for (const AnimationState* state : _animationStates) {
        if (!state->isCompleted()) return false;
    }
    return true;
}

const std::string& Animation::getLastAnimationName() const {
    // The function-local static gives a reference that stays valid when there is no last state.
    static const std::string empty;
    return _lastAnimationState != nullptr ? _lastAnimationState->name : empty;
}

AnimationConfig* Animation::getAnimationConfig() {
    // Resets the config to its _onClear defaults. The same object is cleared again by play, fadeIn
    // and the gotoAnd methods, so a caller should pass it to playConfig before calling any of
    // them.
    if (_animationConfig != nullptr) _animationConfig->clear();
    return _animationConfig;
}

}  // namespace dragonBones

// DragonBones runtime kit: one playing animation: its timeline states, play
// head, loops, fades, state events and key-frame actions.
#include "AnimationState.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "AnimationConfig.h"
#include "AnimationData.h"
#include "Armature.h"
#include "ArmatureData.h"
#include "Bone.h"
#include "Constraint.h"
#include "DragonBones.h"
#include "EventObject.h"
#include "IEventDispatcher.h"
#include "Slot.h"
#include "TimelineState.h"

namespace dragonBones {
namespace {
// Play time from which a looping state drops its whole loops: a float's step
// there is 0.12 ms, under 1% of a 60 Hz frame.
constexpr float kLoopRebaseTime = 1024.0f;

// Whole loops of length d in time, saturated (hostile speeds give huge times).
unsigned loopsIn(float time, float d) {
    // The division runs in double. NaN, zero and negative times count 0 loops, and very large
    // counts saturate at 4000000000. With time 2.5 and d 1, this gives 2.
    const double loops = std::floor(static_cast<double>(time) / d);
    if (!(loops > 0.0)) return 0;
    return loops >= 4.0e9 ? 4000000000u : static_cast<unsigned>(loops);
}
}  // namespace

void AnimationState::_onClear() {
    // Asks the DragonBones instance, only while it is alive, to discard events queued for this
    // state, before the state is cleared and pooled.
    if (_armature != nullptr && DragonBones::isAlive(_armature->_dragonBones)) {
        _armature->_dragonBones->discardEventsFor(this);
    }
    _clearTimelines();
    actionEnabled = true;
    additiveBlending = false;
    displayControl = true;
    resetToPose = true;
    playTimes = 1;
    layer = 0;
    timeScale = 1.0f;
    weight = 1.0f;
    autoFadeOutTime = -1.0f;
    fadeTotalTime = 0.0f;
    name.clear();
    group.clear();
    _playing = false;
    _started = false;
    _fromKey = false;
    _fadeMoved = false;
    _pauseFadeIn = true;
    _pauseFadeOut = true;
    _completeDispatched = false;
    _timelineDirty = false;
    _poseApplied = false;
    // -1 for both means a fade-in that has not begun; the first advance turns it into a running
    // fade.
    _fadeState = -1;
    _subFadeState = -1;
    _currentPlayTimes = 0;
    _loopBase = 0;
    _position = 0.0f;
    _duration = 0.0f;
    _time = 0.0f;
    _currentTime = 0.0f;
    _fadeTime = 0.0f;
    // A fade-out started before any fade progress is known begins from full weight.
    _fadeOutStart = 1.0f;
    _fadeProgress = 0.0f;
    _weightResult = 0.0f;
    _boneMask.clear();
    _animationData = nullptr;
    _armature = nullptr;
}

// Returns each timeline to the pool and nulls the pointers, so a second call finds nothing to
// return.
void AnimationState::_clearTimelines() {
    for (TimelineState* timeline : _boneTimelines) timeline->returnToPool();
    for (TimelineState* timeline : _slotTimelines) timeline->returnToPool();
    for (TimelineState* timeline : _constraintTimelines) timeline->returnToPool();
    if (_zOrderTimeline != nullptr) _zOrderTimeline->returnToPool();
    if (_actionTimeline != nullptr) _actionTimeline->returnToPool();
    _boneTimelines.clear();
    _slotTimelines.clear();
    _constraintTimelines.clear();
    _zOrderTimeline = nullptr;
    _actionTimeline = nullptr;
}

void AnimationState::init(Armature* armature, const AnimationData* animationData,
                          const AnimationConfig* config) {
    // Initialises only once and ignores null inputs.
    if (_animationData != nullptr || armature == nullptr || animationData == nullptr ||
        config == nullptr) {
        return;
    }
    _armature = armature;
    _animationData = animationData;
    // An animation of other data (replaceAnimation, a default animation set
    // by a script) keeps that data alive while the armature lives.
    armature->_holdData(animationData);
    actionEnabled = config->actionEnabled;
    additiveBlending = config->additiveBlending;
    displayControl = config->displayControl;
    resetToPose = config->resetToPose;
    // A negative config playTimes takes the animation's count.
    playTimes = config->playTimes < 0 ? animationData->playTimes
                                      : static_cast<unsigned>(config->playTimes);
    layer = config->layer;
    weight = std::isfinite(config->weight) ? config->weight : 1.0f;
    // -100 or less, or a non-finite value, means 1/scale from the data: scale 0.5 gives timeScale
    // 2. A scale of 0 or less gives 1.
    if (config->timeScale <= -100.0f || !std::isfinite(config->timeScale)) {
        timeScale = animationData->scale > 0.0f ? 1.0f / animationData->scale : 1.0f;
    } else {
        timeScale = config->timeScale;
    }
    fadeTotalTime = config->fadeInTime >= 0.0f ? config->fadeInTime : animationData->fadeInTime;
    // A negative data fade-in, NaN or infinity becomes 0, which means no fade.
    if (!(fadeTotalTime >= 0.0f) || !std::isfinite(fadeTotalTime)) fadeTotalTime = 0.0f;
    autoFadeOutTime = config->autoFadeOutTime;
    // An explicit state name wins over the animation name; getState and stop search by this name.
    name = config->name.empty() ? config->animation : config->name;
    group = config->group;
    _pauseFadeIn = config->pauseFadeIn;
    _pauseFadeOut = config->pauseFadeOut;
    _duration = animationData->duration > 0.0f ? animationData->duration : 0.0f;
    _position = std::isfinite(config->position) ? config->position : 0.0f;
    if (_position < 0.0f) _position = 0.0f;
    // The start position is clamped into [0, duration]: position 5 on a 2 s animation starts at 2.
    if (_position > _duration) _position = _duration;
    _time = _position;
    _currentTime = _position;
    _playing = true;
    _fadeState = -1;
    _subFadeState = -1;
    _fadeTime = 0.0f;
    _fadeProgress = 0.0f;
    _boneMask = config->boneMask;
    // Built last because the bone mask and the armature decide which timelines exist.
    _buildTimelines();
}

// Rebuilds from scratch, at init and again after a bone mask change sets _timelineDirty.
void AnimationState::_buildTimelines() {
    _clearTimelines();
    const AnimationData* data = _animationData;
    // Timelines read the arrays of the skeleton data that files the
    // animation (through its armature data).
    if (data == nullptr || _armature == nullptr || data->_owner == nullptr ||
        data->_owner->_owner == nullptr) {
        return;
    }
    // The getters are non-const; this pointer is used only for lookups.
    auto* self = const_cast<AnimationData*>(data);
    if (data->actionTimeline != nullptr) {
        _actionTimeline = BaseObject::borrowObject<ActionTimelineState>();
        if (_actionTimeline != nullptr) _actionTimeline->init(_armature, this, data->actionTimeline);
    }
    if (data->zOrderTimeline != nullptr) {
        _zOrderTimeline = BaseObject::borrowObject<ZOrderTimelineState>();
        if (_zOrderTimeline != nullptr) _zOrderTimeline->init(_armature, this, data->zOrderTimeline);
    }
    // Bone timelines are built in armature bone order, so the timelines of one bone are adjacent.
    // advanceTime relies on this to compute one blend weight per bone.
    for (Bone* bone : _armature->_bones) {
        if (!containsBoneMask(bone->getName())) continue;
        std::vector<TimelineData*>* timelines = self->getBoneTimelines(bone->getName());
        if (timelines == nullptr) continue;
        for (TimelineData* timelineData : *timelines) {
            // Only the four bone kinds are built; any other type filed under a bone name is
            // skipped.
            if (timelineData->type != TimelineType::BoneAll &&
                timelineData->type != TimelineType::BoneTranslate &&
                timelineData->type != TimelineType::BoneRotate &&
                timelineData->type != TimelineType::BoneScale) {
                continue;
            }
            auto* timeline = BaseObject::borrowObject<BoneTimelineState>();
            if (timeline == nullptr) continue;
            timeline->bone = bone;
            timeline->init(_armature, this, timelineData);
            _boneTimelines.push_back(timeline);
        }
    }
    for (Slot* slot : _armature->_setupSlots) {
        // Slots whose parent bone is masked out are skipped; slots with no parent bone are always
        // included.
        if (slot->_parent != nullptr && !containsBoneMask(slot->_parent->getName())) continue;
        std::vector<TimelineData*>* timelines = self->getSlotTimelines(slot->getName());
        if (timelines == nullptr) continue;
        for (TimelineData* timelineData : *timelines) {
            TimelineState* timeline = nullptr;
            switch (timelineData->type) {
                case TimelineType::SlotDisplay: {
                    auto* t = BaseObject::borrowObject<SlotDisplayTimelineState>();
                    if (t != nullptr) t->slot = slot;
                    timeline = t;
                    break;
                }
                case TimelineType::SlotColor: {
                    auto* t = BaseObject::borrowObject<SlotColorTimelineState>();
                    if (t != nullptr) t->slot = slot;
                    timeline = t;
                    break;
                }
                case TimelineType::SlotDeform: {
                    auto* t = BaseObject::borrowObject<DeformTimelineState>();
                    if (t != nullptr) t->slot = slot;
                    timeline = t;
                    break;
                }
                // Slot timeline types other than display, colour and deform get no state.
                default:
                    break;
            }
            if (timeline == nullptr) continue;
            timeline->init(_armature, this, timelineData);
            _slotTimelines.push_back(timeline);
        }
    }
    for (Constraint* constraint : _armature->_constraints) {
        auto* ik = dynamic_cast<IKConstraint*>(constraint);
        // Only IK constraints with data get timelines, and only from IKConstraint records.
        if (ik == nullptr || constraint->_constraintData == nullptr) continue;
        std::vector<TimelineData*>* timelines =
            self->getConstraintTimelines(constraint->_constraintData->name);
        if (timelines == nullptr) continue;
        for (TimelineData* timelineData : *timelines) {
            if (timelineData->type != TimelineType::IKConstraint) continue;
            auto* timeline = BaseObject::borrowObject<IKConstraintTimelineState>();
            if (timeline == nullptr) continue;
            timeline->constraint = ik;
            timeline->init(_armature, this, timelineData);
            _constraintTimelines.push_back(timeline);
        }
    }
}

void AnimationState::_dispatchStateEvent(const char* type) {
    if (_armature == nullptr || _armature->_proxy == nullptr) return;
    // An event is made only when a listener for that type exists. It is buffered on the armature,
    // not sent now, and is stamped with the in-loop time.
    if (!_armature->_proxy->hasDBEventListener(type)) return;
    EventObject* event = BaseObject::borrowObject<EventObject>();
    if (event == nullptr) return;
    event->type = type;
    event->armature = _armature;
    event->animationState = this;
    event->time = _currentTime;
    _armature->_bufferEvent(event);
}

// _fadeState is -1 for a pending or running fade-in, 0 for none and 1 for a fade-out.
// _subFadeState is -1 before start, 0 while running and 1 when done. Fade-in progress rises 0 to
// 1; fade-out falls from _fadeOutStart to 0. From 0.8 over 0.2 s, 0.1 s in gives 0.4.
void AnimationState::_advanceFade(float passedTime) {
    if (_fadeState > 0 && _subFadeState > 0) return;  // faded out; waits for removal
    const bool fadingOut = _fadeState > 0;
    if (_subFadeState < 0) {
        _subFadeState = 0;
        _dispatchStateEvent(fadingOut ? EventObject::FADE_OUT : EventObject::FADE_IN);
    }
    _fadeMoved = passedTime != 0.0f;
    // Uses the absolute time, so reversed steps still advance a fade. A zero fadeTotalTime
    // completes on the first call, even with passedTime 0.
    _fadeTime += std::fabs(passedTime);
    if (_fadeTime >= fadeTotalTime) {
        _subFadeState = 1;
        _fadeProgress = fadingOut ? 0.0f : 1.0f;
    } else {
        const float ratio = _fadeTime / fadeTotalTime;
        _fadeProgress = fadingOut ? _fadeOutStart * (1.0f - ratio) : ratio;
    }
    if (_subFadeState > 0) {
        if (fadingOut) {
            _dispatchStateEvent(EventObject::FADE_OUT_COMPLETE);
        } else {
            // A finished fade-in clears both states, so advanceTime stops calling this.
            _fadeState = 0;
            _subFadeState = 0;
            _dispatchStateEvent(EventObject::FADE_IN_COMPLETE);
        }
    }
}

// Runs only on advances that move a started play head.
void AnimationState::_fireActions(float previousTime, bool includeStart) {
    // Frame events between the previous and the current play head, loop by
    // loop; many loops passed in one advance count as one loop boundary.
    const float d = _duration;
    // Completion is judged on the whole play time, not the in-loop time.
    const bool completed = playTimes > 0 && _time >= d * static_cast<float>(playTimes);
    const bool fire = _actionTimeline != nullptr && actionEnabled;
    // A zero-length animation fires its instant at 0 on every advance and sends COMPLETE once.
    if (d <= 0.0f) {
        if (fire) _actionTimeline->fire(0.0f, 0.0f, includeStart);
        if (completed && !_completeDispatched) {
            _completeDispatched = true;
            _dispatchStateEvent(EventObject::COMPLETE);
        }
        return;
    }
    const auto loopFrom = loopsIn(previousTime, d);
    // With d 1, previous 0.8 and _time 1.3, not completed, loopFrom is 0 and loopTo is 1. Frames
    // fire over 0.8 to 1, then LOOP_COMPLETE, then frames over 0 to 0.3.
    unsigned loopTo = completed ? playTimes : loopsIn(_time, d);
    if (loopTo < loopFrom) loopTo = loopFrom;
    const float localFrom = previousTime - static_cast<float>(loopFrom) * d;
    if (loopTo == loopFrom) {
        if (fire) _actionTimeline->fire(localFrom, _time - static_cast<float>(loopFrom) * d, includeStart);
        return;
    }
    if (fire) _actionTimeline->fire(localFrom, d, includeStart);
    const bool finalBoundaryIsCompletion = completed;
    // If one boundary was passed and it is the completion, only COMPLETE is sent. Otherwise
    // LOOP_COMPLETE goes out once: with playTimes 2, d 1 and 0.9 to 2.0, both LOOP_COMPLETE and
    // COMPLETE are sent.
    if (loopTo - loopFrom > 1 || !finalBoundaryIsCompletion) {
        _dispatchStateEvent(EventObject::LOOP_COMPLETE);
    }
    if (finalBoundaryIsCompletion) {
        if (!_completeDispatched) {
            _completeDispatched = true;
            _dispatchStateEvent(EventObject::COMPLETE);
        }
        return;
    }
    // The rest of the new loop fires with its start instant included.
    if (fire) _actionTimeline->fire(0.0f, _time - static_cast<float>(loopTo) * d, true);
}

void AnimationState::_applyPoseReset() {
    // On its first pass a state that controls the display puts slots and
    // draw order it does not animate back to the setup pose.
    if (_poseApplied) return;
    // Set before the early return, so a state that does not reset runs the check only once.
    _poseApplied = true;
    if (!resetToPose || !displayControl || _armature == nullptr) return;
    // The slots this state's own timelines set, sorted for lookup; most
    // states animate bones alone, and then nothing is allocated here.
    std::vector<const Slot*> displayed;
    std::vector<const Slot*> coloured;
    for (TimelineState* timeline : _slotTimelines) {
        const TimelineType type = timeline->_timelineData->type;
        if (type == TimelineType::SlotDisplay) {
            displayed.push_back(static_cast<SlotDisplayTimelineState*>(timeline)->slot);
        } else if (type == TimelineType::SlotColor) {
            coloured.push_back(static_cast<SlotColorTimelineState*>(timeline)->slot);
        }
    }
    std::sort(displayed.begin(), displayed.end());
    std::sort(coloured.begin(), coloured.end());
    for (Slot* slot : _armature->_setupSlots) {
        const SlotData* data = slot->_slotData;
        if (data == nullptr) continue;
        // Slots with their own display timeline keep their index; other slots are reset only when
        // they differ from setup.
        if (slot->_displayIndex != data->displayIndex &&
            !std::binary_search(displayed.begin(), displayed.end(), slot)) {
            slot->_setDisplayIndex(data->displayIndex, true);
        }
        // Each slot's colour goes back to its setup colour unless this state has a colour timeline
        // for it.
        if (!std::binary_search(coloured.begin(), coloured.end(), slot)) slot->_setColor(*data->color);
    }
    // Draw order is sent to _sortZOrder only when this state has no z-order timeline of its own.
    if (_zOrderTimeline == nullptr) _armature->_sortZOrder(nullptr, 0);
}

void AnimationState::advanceTime(float passedTime, float cacheFrameRate) {
    (void)cacheFrameRate;
    if (_animationData == nullptr || _armature == nullptr) return;
    // Bone mask edits rebuild the timelines lazily, at the next advance.
    if (_timelineDirty) {
        _timelineDirty = false;
        _buildTimelines();
    }
    if (!std::isfinite(passedTime)) passedTime = 0.0f;

    // A play head held while its state fades in moves from the advance after
    // the one that completes the fade; a state without a fade moves at once.
    bool runs = _playing;
    if (_fadeState < 0 && _pauseFadeIn && fadeTotalTime > 0.0f) runs = false;
    // A state fading out with a paused play head keeps its time, so its pose stays fixed while its
    // weight falls.
    if (_fadeState > 0 && _pauseFadeOut) runs = false;

    if (_fadeState != 0 || _subFadeState != 0) _advanceFade(passedTime);

    // A state starts (its start event, the actions and display keys at its
    // first instant) in the first advance that moves its play head; until
    // then it poses bones and colours at its time and changes no display.
    const float previousTime = _time;
    bool first = false;
    if (runs) {
        float step = passedTime * timeScale;
        if (!std::isfinite(step)) step = 0.0f;
        if (step != 0.0f && !_started) {
            _started = true;
            first = true;
        }
        // A negative timeScale plays backward, and time clamps at 0.
        _time += step;
        if (_time < 0.0f) _time = 0.0f;
    }
    // A zero step never starts a state, so an unstarted state fires no events or actions.
    runs = runs && _started;

    const float total = _duration * static_cast<float>(playTimes);
    bool finalLoop = false;
    // With duration 1, playTimes 3 and _time 3.2, time clamps to 3, the play count to 3 and the
    // in-loop time to 1.
    if (playTimes > 0 && _time >= total) {
        _time = total;
        _currentPlayTimes = playTimes;
        _currentTime = _duration;
        finalLoop = true;
    } else if (_duration > 0.0f) {
        // The loop count includes loops dropped by rebasing and saturates at the maximum on
        // overflow. With duration 0.5 and _time 1.2, this gives 2 loops and an in-loop time of
        // 0.2.
        const unsigned loops = loopsIn(_time, _duration);
        const unsigned total = _loopBase + loops;
        _currentPlayTimes = total < _loopBase ? 0xffffffffu : total;
        _currentTime = _time - static_cast<float>(loops) * _duration;
        if (_currentTime < 0.0f) _currentTime = 0.0f;
        if (_currentTime > _duration) _currentTime = _duration;
        // With playTimes 3, finalLoop becomes true once two whole passes have finished.
        finalLoop = playTimes > 0 && _currentPlayTimes + 1 >= playTimes;
    } else {
        _currentPlayTimes = 0;
        _currentTime = 0.0f;
    }

    if (runs) {
        if (first) _dispatchStateEvent(EventObject::START);
        _fireActions(previousTime, first);
    }
    // A looping play head keeps its whole play time in a float, as the
    // official runtime does: which side of a loop's end a step lands on
    // depends on that float's rounding (90 steps of 1/60 s add up to just
    // short of 1.5 s, the end of a 1/12 s loop's 18th pass). Only after long
    // play are whole loops dropped from it, so that it never loses more
    // precision however long it plays.
    if (playTimes == 0 && _duration > 0.0f && _time >= kLoopRebaseTime) {
        _loopBase = _currentPlayTimes;
        _time = _currentTime;
    }

    // With weight 0.5 halfway through a fade-in, the result is 0.25.
    _weightResult = weight * _fadeProgress;
    if (!std::isfinite(_weightResult)) _weightResult = 0.0f;

    // Bones: one weight per bone and state, from the layer blending.
    Bone* lastBone = nullptr;
    float boneWeight = 0.0f;
    for (BoneTimelineState* timeline : _boneTimelines) {
        // Because a bone's timelines are adjacent, _blendWeight is asked once per bone per state.
        // Additive states skip layer blending and use their full weight.
        if (timeline->bone != lastBone) {
            lastBone = timeline->bone;
            boneWeight = additiveBlending ? _weightResult
                                          : lastBone->_blendWeight(layer, _weightResult);
        }
        // A bone the higher layers have fully claimed (weight 0) is not updated by this state.
        if (boneWeight > 0.0f) timeline->update(_currentTime, finalLoop, boneWeight);
    }
    for (TimelineState* timeline : _constraintTimelines) {
        timeline->update(_currentTime, finalLoop, _weightResult);
    }

    // A state begun by a key's play action shows its display keys and draw
    // order once its play head has moved; any other from its first advance.
    const bool controlsDisplay = displayControl && _fadeState <= 0;
    const bool showsDisplay = controlsDisplay && (_started || !_fromKey);
    if (showsDisplay) _applyPoseReset();
    for (TimelineState* timeline : _slotTimelines) {
        const TimelineType type = timeline->_timelineData->type;
        if (type == TimelineType::SlotDeform) {
            if (_weightResult > 0.0f) timeline->update(_currentTime, finalLoop, _weightResult);
        } else if (type == TimelineType::SlotDisplay ? showsDisplay : controlsDisplay) {
            timeline->update(_currentTime, finalLoop, _weightResult);
        }
    }
    if (_zOrderTimeline != nullptr && showsDisplay) {
        _zOrderTimeline->update(_currentTime, finalLoop, _weightResult);
    }
}

// Only the flag changes; the time and fade stay as they are.
void AnimationState::play() { _playing = true; }

void AnimationState::stop() { _playing = false; }

void AnimationState::fadeOut(float fadeOutTime, bool pausePlayhead) {
    // An invalid or negative time becomes 0, which ends the fade on the next advance. A fade-out
    // started during a fade-in begins from the current progress.
    if (!(fadeOutTime >= 0.0f) || !std::isfinite(fadeOutTime)) fadeOutTime = 0.0f;
    _pauseFadeOut = pausePlayhead;
    if (_fadeState > 0) {
        // Already fading out: only a quicker fade is taken.
        if (_subFadeState > 0 || fadeOutTime >= fadeTotalTime - _fadeTime) return;
        _fadeOutStart = _fadeProgress;
    } else {
        _fadeOutStart = _fadeProgress;
        _fadeState = 1;
    }
    // -1 makes the next advance send FADE_OUT and start the fade from zero elapsed time.
    _subFadeState = -1;
    fadeTotalTime = fadeOutTime;
    _fadeTime = 0.0f;
}

bool AnimationState::containsBoneMask(const std::string& boneName) const {
    // An empty mask includes every bone.
    return _boneMask.empty() || std::find(_boneMask.begin(), _boneMask.end(), boneName) != _boneMask.end();
}

// Only bones in the armature are added. Each change here sets _timelineDirty, so timelines rebuild
// at the next advance.
void AnimationState::addBoneMask(const std::string& boneName, bool recursive) {
    if (_armature == nullptr) return;
    Bone* root = _armature->getBone(boneName);
    if (root == nullptr) return;
    if (std::find(_boneMask.begin(), _boneMask.end(), boneName) == _boneMask.end()) {
        _boneMask.push_back(boneName);
    }
    if (recursive) {
        for (Bone* bone : _armature->_bones) {
            if (root->contains(bone) &&
                std::find(_boneMask.begin(), _boneMask.end(), bone->getName()) == _boneMask.end()) {
                _boneMask.push_back(bone->getName());
            }
        }
    }
    _timelineDirty = true;
}

void AnimationState::removeBoneMask(const std::string& boneName, bool recursive) {
    // The name is removed even without an armature; only the recursive pass needs it.
    _boneMask.erase(std::remove(_boneMask.begin(), _boneMask.end(), boneName), _boneMask.end());
    if (recursive && _armature != nullptr) {
        if (Bone* root = _armature->getBone(boneName)) {
            for (Bone* bone : _armature->_bones) {
                if (root->contains(bone)) {
                    _boneMask.erase(std::remove(_boneMask.begin(), _boneMask.end(), bone->getName()),
                                    _boneMask.end());
                }
            }
        }
    }
    _timelineDirty = true;
}

void AnimationState::removeAllBoneMask() {
    _boneMask.clear();
    _timelineDirty = true;
}

// False when the state is stopped or completed; a looping state is never completed.
bool AnimationState::isPlaying() const { return _playing && !isCompleted(); }

bool AnimationState::isCompleted() const {
    // playTimes 0 never completes. A zero-length animation with playTimes above 0 completes at
    // once, since 0 >= 0.
    return playTimes > 0 && _time >= _duration * static_cast<float>(playTimes);
}

void AnimationState::setCurrentTime(float value) {
    // Sets the time within the current loop, clamped to [0, duration].
    if (!std::isfinite(value) || value < 0.0f) value = 0.0f;
    if (value > _duration) value = _duration;
    // A looping state folds its current loop count into _loopBase, so the count survives while
    // _time restarts at the given value.
    if (playTimes == 0) {
        _loopBase = _currentPlayTimes;
        _time = value;
        _currentTime = value;
        return;
    }
    // With duration 2, one finished pass and a value of 0.5, the time becomes 2.5, capped at the
    // total play time.
    _time = static_cast<float>(_currentPlayTimes) * _duration + value;
    const float total = _duration * static_cast<float>(playTimes);
    if (playTimes > 0 && _time > total) _time = total;
    // Moving back before the end allows COMPLETE to be sent again.
    if (playTimes == 0 || _time < total) _completeDispatched = false;
    _currentTime = value;
}

}  // namespace dragonBones

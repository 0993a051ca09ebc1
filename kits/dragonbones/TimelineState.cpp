// DragonBones runtime kit: timeline states: the key frame at the play head,
// easing between keys, and the bone, slot display, colour, deform, IK, z-order
// and action timelines.
#include "TimelineState.h"

#include <algorithm>
#include <cmath>

#include "AnimationData.h"
#include "AnimationState.h"
#include "Armature.h"
#include "ArmatureData.h"
#include "Bone.h"
#include "Constraint.h"
#include "DeformVertices.h"
#include "DisplayData.h"
#include "DragonBonesData.h"
#include "EventObject.h"
#include "IEventDispatcher.h"
#include "Slot.h"
#include "UserData.h"

namespace dragonBones {

// _lastFrameIndex at -1 means no key has been applied yet, so the display and z-order timelines
// apply whichever key they sample first.
void TimelineState::_onClear() {
    _armature = nullptr;
    _animationState = nullptr;
    _animationData = nullptr;
    _data = nullptr;
    _timelineData = nullptr;
    _keyFrameCount = 0;
    _frameValueOffset = 0;
    _frameRate = 0.0f;
    _valueScale = 1.0f;
    _frameCount = 0.0f;
    _timeScale = 1.0f;
    _timeOffset = 0.0f;
    _lastFrameIndex = -1;
}

void TimelineState::init(Armature* armature, AnimationState* animationState,
                         const TimelineData* timelineData) {
    _armature = armature;
    _animationState = animationState;
    _timelineData = timelineData;
    _animationData = animationState->_animationData;
    // The records that file the animation (see AnimationState), not the
    // parent fields, which scripts may point elsewhere.
    const auto* armatureData = static_cast<const ArmatureData*>(_animationData->_owner);
    _data = static_cast<const DragonBonesData*>(armatureData->_owner);
    // Converts seconds to frame positions, both in _sample and in fire.
    _frameRate = static_cast<float>(armatureData->frameRate);
    _valueScale = armatureData->scale;
    _frameCount = static_cast<float>(_animationData->frameCount);
    // Offsets were validated when the data was parsed.
    const std::uint16_t* header = _data->timelineArray + timelineData->offset;
    // A timeline's scale stretches its time: with scale 2 it takes twice the
    // animation's duration to play its keys once. A scale of 0 (which would
    // stop time) is read as none.
    const std::uint16_t scale = header[BinaryOffset::TimelineScale];
    // The stored scale is in hundredths: 200 gives 100 / 200 = 0.5, so the timeline's time runs at
    // half speed; 50 gives 2.
    _timeScale = scale != 0 ? 100.0f / static_cast<float>(scale) : 1.0f;
    // The offset is stored in hundredths of the animation's duration: 25 on a 2 s animation gives
    // 0.5 s.
    _timeOffset = header[BinaryOffset::TimelineOffset] * 0.01f * _animationData->duration;
    _keyFrameCount = header[BinaryOffset::TimelineKeyFrameCount];
    // Base index of this timeline's values inside the per-animation value arrays, used by the
    // derived update methods.
    _frameValueOffset = header[BinaryOffset::TimelineFrameValueOffset];
    _lastFrameIndex = -1;
}

unsigned TimelineState::_frameOffset(unsigned keyIndex) const {
    // The animation's base offset in the frame array plus the per-key entry that follows the
    // timeline's header in the timeline array.
    return _animationData->frameOffset +
           _data->timelineArray[_timelineData->offset + BinaryOffset::TimelineFrameOffset + keyIndex];
}

int TimelineState::_framePosition(unsigned keyIndex) const {
    // The key's position in frames, compared against the play head in frames.
    return _data->frameArray[_frameOffset(keyIndex) + BinaryOffset::FramePosition];
}

// A non-unit scale or a nonzero offset sends the sample through _ownTime; otherwise the state's
// time is used as given.
bool TimelineState::_hasOwnTime() const { return _timeScale != 1.0f || _timeOffset != 0.0f; }

// A timeline with its own scale or offset runs on the state's whole play
// time (every loop counted), stretched by the scale and moved by the offset,
// then wrapped into the animation's duration: its keys need not line up with
// the state's loops.
void TimelineState::_ownTime(float& time, bool& finalLoop) const {
    const AnimationState* state = _animationState;
    const double duration = state->_duration;
    // A zero, negative or NaN duration leaves time and finalLoop unchanged.
    if (!(duration > 0.0)) return;
    const double played =
        static_cast<double>(state->_loopBase) * duration + static_cast<double>(state->_time);
    // With _timeScale 0.5 and _timeOffset 0.5 that 6.5 s becomes 3.75 s of the timeline's own
    // time.
    const double own = played * _timeScale + _timeOffset;
    const unsigned playTimes = state->playTimes;
    // Past every loop it holds at the end: playTimes 2 on a 2 s animation stops at own time 4 s
    // with time 2 and finalLoop set.
    if (playTimes > 0 && own >= duration * playTimes) {
        time = static_cast<float>(duration);
        finalLoop = true;
        return;
    }
    // For own 3.75 s and duration 2 s: loops 1, local 1.75; with playTimes 2, loops + 1 reaches 2,
    // so this is the final loop. playTimes 0 never sets finalLoop.
    const double loops = std::floor(own / duration);
    double local = own - loops * duration;
    // These clamps keep rounding from leaving local outside [0, duration].
    if (local < 0.0) local = 0.0;
    time = static_cast<float>(local);
    if (time > state->_duration) time = state->_duration;
    finalLoop = playTimes > 0 && loops + 1.0 >= static_cast<double>(playTimes);
}

namespace {

// Maps linear progress x in [0, 1] to eased progress by the key's tween type; any type not handled
// yields 0.
float ease(TweenType type, float x, const std::int16_t* record) {
    switch (type) {
        case TweenType::Line:
            return x;
        case TweenType::Curve: {
            // n samples (x 10000) of the eased value at x = (i + 1) / (n + 1);
            // the curve's ends, 0 and 1, are not stored.
            const int count = record[BinaryOffset::FrameTweenEasingOrCurveSampleCount];
            // No samples stored: the curve is linear.
            if (count <= 0) return x;
            const std::int16_t* samples = record + BinaryOffset::FrameCurveSamples;
            // With count 3 the samples sit at x = 0.25, 0.5, 0.75; x = 0.6 gives at = 2.4, i = 2,
            // so 40% of the way from samples[1] to samples[2]. x = 1 gives at = 4, clamped to i =
            // 3, from samples[2] to the end value 1, result 1.
            const float at = x * static_cast<float>(count + 1);
            int i = static_cast<int>(at);
            if (i > count) i = count;
            if (i < 0) i = 0;
            const float from = i == 0 ? 0.0f : samples[i - 1] * 0.0001f;
            const float to = i == count ? 1.0f : samples[i] * 0.0001f;
            return from + (to - from) * (at - static_cast<float>(i));
        }
        case TweenType::QuadIn:
        case TweenType::QuadOut:
        case TweenType::QuadInOut: {
            // The easing strength, in hundredths, blends linear with the curve: QuadIn at x = 0.5
            // with easing 50 gives 0.5 + (0.25 - 0.5) * 0.5 = 0.375; 100 is the full curve, 0 is
            // linear.
            const float easing = record[BinaryOffset::FrameTweenEasingOrCurveSampleCount] * 0.01f;
            float curve;
            if (type == TweenType::QuadIn) {
                curve = x * x;
            } else if (type == TweenType::QuadOut) {
                curve = 1.0f - (1.0f - x) * (1.0f - x);
            } else {
                // The in-out case uses a cosine half-wave, which is 0.5 at x = 0.5.
                curve = 0.5f * (1.0f - std::cos(x * PI));
            }
            return x + (curve - x) * easing;
        }
        default:
            return 0.0f;
    }
}

}  // namespace

bool TimelineState::_sample(float time, bool finalLoop, bool tweened, int& frame, int& next,
                            float& progress) const {
    // Outputs are reset first so an early return leaves frame and next at -1 and progress at 0.
    frame = -1;
    next = -1;
    progress = 0.0f;
    // False only when the timeline has no keys; every caller then applies nothing.
    if (_keyFrameCount == 0) return false;
    if (_hasOwnTime()) _ownTime(time, finalLoop);
    // The play head in frames, the unit key positions are stored in.
    const float p = time * _frameRate;
    // Last key frame at or before the play head (the first one before it).
    unsigned lo = 0;
    unsigned hi = _keyFrameCount;
    // Binary search over keys taken in ascending position order; positions 0, 10, 20 with p = 15
    // give lo = 1. A play head before the first key still yields key 0.
    while (hi - lo > 1) {
        const unsigned mid = (lo + hi) / 2;
        if (static_cast<float>(_framePosition(mid)) <= p) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    frame = static_cast<int>(lo);
    // Display and z-order callers need only the key index, so easing is skipped.
    if (!tweened) return true;
    const std::int16_t* record = _data->frameArray + _frameOffset(lo);
    const auto type = static_cast<TweenType>(record[BinaryOffset::FrameTweenType]);
    // A key with no tween holds its own value: next stays -1.
    if (type == TweenType::None) return true;
    unsigned nextKey;
    float nextPosition;
    if (lo + 1 < _keyFrameCount) {
        nextKey = lo + 1;
        nextPosition = static_cast<float>(_framePosition(nextKey));
    } else {
        // The last key holds in the final loop or when it is the only key; otherwise it tweens
        // towards key 0, placed at the animation's end.
        if (finalLoop || _keyFrameCount == 1) return true;
        nextKey = 0;
        // With 30 frames, the last key at 20 and p = 25, x is 0.5 on the way back to key 0's
        // value.
        nextPosition = _frameCount;
    }
    const float position = static_cast<float>(_framePosition(lo));
    const float span = nextPosition - position;
    // A span of zero or less, such as a last key at or past the animation's end, holds the key.
    if (span <= 0.0f) return true;
    float x = (p - position) / span;
    // Keeps x in [0, 1] for ease even when p lies past the next key's position.
    if (x < 0.0f) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    next = static_cast<int>(nextKey);
    progress = ease(type, x, record);
    return true;
}

void BoneTimelineState::_onClear() {
    TimelineState::_onClear();
    bone = nullptr;
}

// The sampled values are added to the bone's animation pose scaled by weight, so several states
// can add their share into the same pose.
void BoneTimelineState::update(float time, bool finalLoop, float weight) {
    int frame, next;
    float progress;
    if (bone == nullptr || !_sample(time, finalLoop, true, frame, next, progress)) return;
    const TimelineType type = _timelineData->type;
    // One channel (two values) per key, or all three (x, y, rotation, skew,
    // scaleX, scaleY) in one timeline as the 5.0 binary form stores them.
    const int stride = type == TimelineType::BoneAll ? 6 : 2;
    // Each key holds stride floats, starting at the timeline's value offset within the animation's
    // float values.
    const float* values = _data->frameFloatArray + _animationData->frameFloatOffset + _frameValueOffset;
    float v[6];
    for (int i = 0; i < stride; ++i) {
        const float from = values[frame * stride + i];
        float delta = 0.0f;
        if (next >= 0) {
            delta = values[next * stride + i] - from;
            // Angles are both values of a rotate timeline (rotation and skew) or values 2 and 3 of
            // a combined one.
            const bool angle = type == TimelineType::BoneRotate || (stride == 6 && (i == 2 || i == 3));
            // Back to the first frame: the short way round.
            if (angle && next != frame + 1) delta = Transform::normalizeRadian(delta);
        }
        v[i] = from + delta * progress;
    }
    Transform& pose = bone->animationPose;
    const bool all = type == TimelineType::BoneAll;
    const float* translation = all || type == TimelineType::BoneTranslate ? v : nullptr;
    // The rotation pair is rotation then skew.
    const float* rotation = all ? v + 2 : type == TimelineType::BoneRotate ? v : nullptr;
    const float* scale = all ? v + 4 : type == TimelineType::BoneScale ? v : nullptr;
    if (translation != nullptr) {
        // Stored unscaled (the binary form cannot be scaled at parse time):
        // the armature data's scale applies here.
        pose.x += translation[0] * _valueScale * weight;
        pose.y += translation[1] * _valueScale * weight;
    }
    if (rotation != nullptr) {
        pose.rotation += rotation[0] * weight;
        pose.skew += rotation[1] * weight;
    }
    if (scale != nullptr) {
        // Scales are stored as absolute factors and added as their distance from 1: a key of 1.5
        // at weight 0.5 adds 0.25.
        pose.scaleX += (scale[0] - 1.0f) * weight;
        pose.scaleY += (scale[1] - 1.0f) * weight;
    }
}

void SlotDisplayTimelineState::_onClear() {
    TimelineState::_onClear();
    slot = nullptr;
}

// Weight is ignored: a display index is either set or not.
void SlotDisplayTimelineState::update(float time, bool finalLoop, float) {
    int frame, next;
    float progress;
    if (slot == nullptr || !_sample(time, finalLoop, false, frame, next, progress)) return;
    // The index is applied only when the sampled key differs from the last one applied, not on
    // every advance.
    if (frame == _lastFrameIndex) return;
    _lastFrameIndex = frame;
    // The display index is the field at index 1 of the key's record.
    const int index = _data->frameArray[_frameOffset(static_cast<unsigned>(frame)) + 1];
    slot->_setDisplayIndex(index, true);
}

void SlotColorTimelineState::_onClear() {
    TimelineState::_onClear();
    slot = nullptr;
}

void SlotColorTimelineState::update(float time, bool finalLoop, float) {
    int frame, next;
    float progress;
    if (slot == nullptr || !_sample(time, finalLoop, true, frame, next, progress)) return;
    // One entry per key: the offset of that key's eight colour values in the int array, four
    // multipliers in percent then four offsets.
    const std::int16_t* offsets = _data->frameIntArray + _animationData->frameIntOffset + _frameValueOffset;
    // Read as unsigned so offsets above 32767 stored in int16 still point forward.
    const std::int16_t* a = _data->intArray + static_cast<std::uint16_t>(offsets[frame]);
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = a[i];
    if (next >= 0) {
        const std::int16_t* b = _data->intArray + static_cast<std::uint16_t>(offsets[next]);
        for (int i = 0; i < 8; ++i) v[i] += (b[i] - a[i]) * progress;
    }
    ColorTransform color;
    // Percent to factor: 100 becomes 1.0.
    color.alphaMultiplier = v[0] * 0.01f;
    color.redMultiplier = v[1] * 0.01f;
    color.greenMultiplier = v[2] * 0.01f;
    color.blueMultiplier = v[3] * 0.01f;
    // Tweened offsets are rounded to the nearest integer.
    color.alphaOffset = static_cast<int>(std::lround(v[4]));
    color.redOffset = static_cast<int>(std::lround(v[5]));
    color.greenOffset = static_cast<int>(std::lround(v[6]));
    color.blueOffset = static_cast<int>(std::lround(v[7]));
    // While its state fades in, a timeline moves the slot's colour towards its
    // own by the fourth power of the fade's progress in each advance that
    // takes the fade on, starting from the colour the slot has.
    const AnimationState* state = _animationState;
    if (state != nullptr && state->_fadeState < 0) {
        // During a fade-in, an advance that did not move the fade changes nothing.
        if (!state->_fadeMoved) return;
        const ColorTransform& from = slot->_colorTransform;
        const float p = state->_fadeProgress;
        // At fade progress 0.5, f = 0.0625: the slot moves 6.25% of the way to the timeline's
        // colour in that advance.
        const float f = p * p * p * p;
        const auto towards = [f](float a, float b) { return a + (b - a) * f; };
        const auto towardsInt = [f](int a, int b) {
            return a + static_cast<int>(std::lround(static_cast<float>(b - a) * f));
        };
        color.alphaMultiplier = towards(from.alphaMultiplier, color.alphaMultiplier);
        color.redMultiplier = towards(from.redMultiplier, color.redMultiplier);
        color.greenMultiplier = towards(from.greenMultiplier, color.greenMultiplier);
        color.blueMultiplier = towards(from.blueMultiplier, color.blueMultiplier);
        color.alphaOffset = towardsInt(from.alphaOffset, color.alphaOffset);
        color.redOffset = towardsInt(from.redOffset, color.redOffset);
        color.greenOffset = towardsInt(from.greenOffset, color.greenOffset);
        color.blueOffset = towardsInt(from.blueOffset, color.blueOffset);
    }
    slot->_setColor(color);
}

void DeformTimelineState::_onClear() {
    TimelineState::_onClear();
    slot = nullptr;
    vertexOffset = 0;
    deformCount = 0;
    valueCount = 0;
    valueOffset = 0;
    floatOffset = 0;
}

void DeformTimelineState::init(Armature* armature, AnimationState* animationState,
                               const TimelineData* timelineData) {
    TimelineState::init(armature, animationState, timelineData);
    // The deform header sits in the int frame values at this timeline's value offset; each field
    // is read as unsigned.
    const std::int16_t* header = _data->frameIntArray + _animationData->frameIntOffset + _frameValueOffset;
    vertexOffset = static_cast<std::uint16_t>(header[BinaryOffset::DeformVertexOffset]);
    deformCount = static_cast<std::uint16_t>(header[BinaryOffset::DeformCount]);
    valueCount = static_cast<std::uint16_t>(header[BinaryOffset::DeformValueCount]);
    valueOffset = static_cast<std::uint16_t>(header[BinaryOffset::DeformValueOffset]);
    floatOffset = static_cast<std::uint16_t>(header[BinaryOffset::DeformFloatOffset]);
}

void DeformTimelineState::update(float time, bool finalLoop, float weight) {
    if (slot == nullptr) return;
    DeformVertices* deform = slot->_deformVertices;
    // Nothing is written unless the slot's deform buffer belongs to the same data and vertex
    // offset, has deformCount entries, and the written range fits inside it.
    if (deform == nullptr || deform->verticesData == nullptr ||
        deform->verticesData->data != _data || deform->verticesData->offset != vertexOffset ||
        deform->vertices.size() != deformCount || valueOffset + valueCount > deformCount) {
        return;
    }
    int frame, next;
    float progress;
    if (!_sample(time, finalLoop, true, frame, next, progress)) return;
    // The first write after _written is cleared zeroes the buffer, since each deform timeline then
    // adds its share into it.
    if (!deform->_written) {
        std::fill(deform->vertices.begin(), deform->vertices.end(), 0.0f);
        deform->_written = true;
    }
    // Scale comes from the armature's own data, 1 when it has none.
    const float scale = _armature->_armatureData != nullptr ? _armature->_armatureData->scale : 1.0f;
    const float* values = _data->frameFloatArray + _animationData->frameFloatOffset + floatOffset;
    // Each key holds valueCount floats, written from valueOffset on: valueOffset 4 and valueCount
    // 6 fill entries 4 to 9.
    const float* a = values + static_cast<std::size_t>(frame) * valueCount;
    // With no next key b equals a, so each value is key a's own.
    const float* b = next >= 0 ? values + static_cast<std::size_t>(next) * valueCount : a;
    for (unsigned j = 0; j < valueCount; ++j) {
        const float v = a[j] + (b[j] - a[j]) * progress;
        deform->vertices[valueOffset + j] += v * scale * weight;
    }
    deform->_hasValues = true;
    deform->verticesDirty = true;
}

void IKConstraintTimelineState::_onClear() {
    TimelineState::_onClear();
    constraint = nullptr;
}

void IKConstraintTimelineState::update(float time, bool finalLoop, float) {
    int frame, next;
    float progress;
    if (constraint == nullptr || !_sample(time, finalLoop, true, frame, next, progress)) return;
    const std::int16_t* values = _data->frameIntArray + _animationData->frameIntOffset + _frameValueOffset;
    // Two int16 per key: a bend flag, then the weight in percent.
    const bool bend = values[frame * 2] != 0;
    float w = values[frame * 2 + 1] * 0.01f;
    // Only the weight tweens, the bend comes from the current key: 100 to 50 at progress 0.4 gives
    // 0.8.
    if (next >= 0) w += (values[next * 2 + 1] * 0.01f - w) * progress;
    constraint->_bendPositive = bend;
    // The timeline's weight is not used; the constraint's values are overwritten, not blended.
    constraint->_weight = w;
}

void ZOrderTimelineState::update(float time, bool finalLoop, float) {
    int frame, next;
    float progress;
    if (!_sample(time, finalLoop, false, frame, next, progress)) return;
    if (frame == _lastFrameIndex) return;
    _lastFrameIndex = frame;
    const std::int16_t* record = _data->frameArray + _frameOffset(static_cast<unsigned>(frame));
    // Field 1 is the count of order entries that follow from field 2; a count of 0 passes null.
    const auto count = static_cast<unsigned>(record[1]);
    _armature->_sortZOrder(count > 0 ? record + 2 : nullptr, count);
}

// Actions are raised by fire for the span the play head crosses, not by sampling, so update does
// nothing.
void ActionTimelineState::update(float, bool, float) {}

void ActionTimelineState::fire(float from, float to, bool includeStart) {
    const auto* armatureData = static_cast<const ArmatureData*>(_animationData->_owner);
    if (armatureData == nullptr) return;
    // The window in frames: 0.5 to 1.0 s at 24 fps is frames 12 to 24, and a key at frame 12 fires
    // only with includeStart.
    const float fromFrames = from * _frameRate;
    const float toFrames = to * _frameRate;
    IArmatureProxy* proxy = _armature->_proxy;
    for (unsigned k = 0; k < _keyFrameCount; ++k) {
        const auto position = static_cast<float>(_framePosition(k));
        const bool inside = includeStart ? (position >= fromFrames && position <= toFrames)
                                         : (position > fromFrames && position <= toFrames);
        if (!inside) continue;
        const std::int16_t* record = _data->frameArray + _frameOffset(k);
        // Field 1 counts the action indices that follow; an index past the armature data's action
        // list is skipped.
        const int count = record[1];
        for (int i = 0; i < count; ++i) {
            const auto index = static_cast<std::size_t>(record[2 + i]);
            if (index >= armatureData->actions.size()) continue;
            const ActionData* action = armatureData->actions[index];
            // Play actions are queued on the armature whether or not anyone listens, and the loop
            // moves on to the next action.
            if (action->type == ActionType::Play) {
                EventObject* event = BaseObject::borrowObject<EventObject>();
                if (event == nullptr) continue;
                EventObject::actionDataToInstance(action, event, _armature);
                event->animationState = _animationState;
                // The event's time is the key's position in seconds within the loop, not the play
                // head's time.
                event->time = position / _frameRate;
                _armature->_bufferAction(event, true);
                continue;
            }
            const char* type =
                action->type == ActionType::Sound ? EventObject::SOUND_EVENT : EventObject::FRAME_EVENT;
            // Sound events also reach the runtime's event manager, so they
            // are raised whether or not the armature listens.
            if (action->type != ActionType::Sound &&
                (proxy == nullptr || !proxy->hasDBEventListener(type))) {
                continue;
            }
            EventObject* event = BaseObject::borrowObject<EventObject>();
            if (event == nullptr) continue;
            EventObject::actionDataToInstance(action, event, _armature);
            event->animationState = _animationState;
            event->time = position / _frameRate;
            _armature->_bufferEvent(event);
        }
    }
}

}  // namespace dragonBones

// DragonBones runtime kit: the animations of JSON skeleton data and their
// timelines (bone, slot, constraint, z-order and action timelines, the 4.5
// and 5.0 "frame" lists, curves and tweens), written into the same arrays as
// the binary form carries.
#include "JSONDataParser.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "AnimationData.h"
#include "ArmatureData.h"
#include "DisplayData.h"
#include "JSONValues.h"
#include "UserData.h"

namespace dragonBones {

using namespace json;

namespace {

// Samples of one curved key: the editors' d + 1 for a tween of d frames, up
// to this many (a few bytes of JSON must not cost seconds of sampling, and a
// finer table changes the pose by less than a sample's rounding).
constexpr int MAX_CURVE_SAMPLES = 256;

// Frame positions of a JSON frame list: each frame lasts "duration" frames
// (default 1); frames that start after the animation's end are dropped.
std::vector<int> positionsOf(const Value& frames, unsigned frameCount) {
    // Walks the list once, adding each key's floored duration to a running position. A key is kept
    // while it starts at or before frameCount, so a key exactly at the end survives. With
    // frameCount 4 and durations 2, 3, 1, positions 0 and 2 are kept; the running position then
    // reaches 5 and the third key is dropped.
    std::vector<int> positions;
    double position = 0.0;
    for (rapidjson::SizeType i = 0; i < frames.Size(); ++i) {
        // Positions never decrease, so the break also drops every later key.
        if (position > frameCount) break;
        positions.push_back(static_cast<int>(position));
        const double duration = number(frames[i], "duration", 1.0);
        // A zero, negative or NaN duration adds nothing, so the next key shares this position. A
        // duration of 2.7 counts as 2.
        position += duration > 0.0 ? std::floor(duration) : 0.0;
    }
    return positions;
}

// How many frames each key of a frame list tweens over: up to the next key,
// the last one up to the animation's end.
std::vector<int> spansOf(const std::vector<int>& positions, unsigned frameCount) {
    // Spans are never negative, and equal positions give 0. Positions 0 and 2 with frameCount 4
    // give spans 2 and 2. A last key sitting at frame 4 gets 0 and so writes no tween.
    std::vector<int> spans(positions.size(), 0);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const int next = k + 1 < positions.size() ? positions[k + 1] : static_cast<int>(frameCount);
        spans[k] = std::max(0, next - positions[k]);
    }
    return spans;
}

// The transform object of a 5.0-style key frame ("frame" lists of bones).
const Value& transformOf(const Value& frame) {
    // A shared empty object stands in for an absent "transform". Callers can then read every
    // channel's default through number() without a null check.
    static const Value empty(rapidjson::kObjectType);
    const Value* transform = objectOf(frame, "transform");
    return transform != nullptr ? *transform : empty;
}

// Whether a 5.0-style bone frame list moves the given channel anywhere: a
// channel at its rest value in every frame adds nothing to the pose.
bool wholeChannelUsed(const Value& frames, TimelineType type) {
    // Returns at the first frame that moves the channel. At rest, translation is 0, rotation and
    // skew are 0 with no "tweenRotate", and scale is 1.
    for (rapidjson::SizeType i = 0; i < frames.Size(); ++i) {
        const Value& t = transformOf(frames[i]);
        switch (type) {
            case TimelineType::BoneTranslate:
                if (number(t, "x", 0.0) != 0.0 || number(t, "y", 0.0) != 0.0) return true;
                break;
            case TimelineType::BoneRotate:
                if (number(t, "skX", 0.0) != 0.0 || number(t, "skY", 0.0) != 0.0 ||
                    number(frames[i], "tweenRotate", 0.0) != 0.0) {
                    return true;
                }
                break;
            case TimelineType::BoneScale:
                if (number(t, "scX", 1.0) != 1.0 || number(t, "scY", 1.0) != 1.0) return true;
                break;
            default:
                // Other types are not checked and always count as used.
                return true;
        }
    }
    return false;
}

}  // namespace

// For each linked mesh that inherits deform and has no timeline of its own, builds a SlotDeform
// timeline. It reuses the source mesh's frame records and float values, and changes only the
// vertex offset in a new five-entry header at the end of _frameIntArray. _deformTimelines must
// already hold this animation's ffd timelines.
bool JSONDataParser::_inheritDeformTimelines() {
    for (const LinkedMesh& link : _linkedMeshes) {
        // A mesh that already has its own deform timeline keeps it. A link whose source has none
        // in this animation is skipped.
        if (link.linkedTo == nullptr || !link.inheritDeform || _deformTimelines.count(link.mesh) > 0) continue;
        auto sourceIt = _deformTimelines.find(link.linkedTo);
        if (sourceIt == _deformTimelines.end()) continue;
        // The source's keys and values, under a deform header of its own
        // that names the linked mesh's block.
        const std::size_t t = sourceIt->second->offset;
        // A source whose header or value offset would read past the arrays is skipped rather than
        // failing the parse.
        if (t + BinaryOffset::TimelineFrameOffset > _timelineArray.size()) continue;
        const unsigned keys = _timelineArray[t + BinaryOffset::TimelineKeyFrameCount];
        const std::size_t header =
            _animation->frameIntOffset + _timelineArray[t + BinaryOffset::TimelineFrameValueOffset];
        if (header + 5 > _frameIntArray.size()) continue;
        // A deform header names its mesh's block in 16 bits.
        if (link.mesh->vertices.offset > 65535) return _fail("deform too large");
        if (_timelineArray.size() > MAX_ARRAY || _frameIntArray.size() > MAX_ARRAY) return _fail("data too large");
        // The new header starts where the next push lands, so valueOffset points at the entries
        // pushed below.
        const std::size_t valueOffset = _frameIntArray.size() - _animation->frameIntOffset;
        TimelineData* timeline = _beginTimeline(TimelineType::SlotDeform, nullptr, keys, valueOffset);
        if (timeline == nullptr) return false;
        // Overwrites what _beginTimeline wrote with the source's header and frame offsets, except
        // the value offset, which must name the new header. The copied frame offsets make both
        // timelines read the same frame records in _frameArray.
        for (unsigned i = 0; i < BinaryOffset::TimelineFrameOffset + keys; ++i) {
            if (i == BinaryOffset::TimelineFrameValueOffset) continue;
            _timelineArray[timeline->offset + i] = _timelineArray[t + i];
        }
        // The timeline is filed under the linked mesh's slot, not the source's.
        _animation->addSlotTimeline(link.slot, timeline);
        // The first header entry is the linked mesh's own vertex block, cast through uint16 so
        // values above 32767 keep their bits.
        _frameIntArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(link.mesh->vertices.offset)));
        // Entries 1 to 4 (deform count, value count, first value index, float offset) are copied
        // from the source. The key values in _frameFloatArray are therefore shared, not
        // duplicated.
        for (std::size_t i = 1; i < 5; ++i) {
            const std::int16_t value = _frameIntArray[header + i];
            _frameIntArray.push_back(value);
        }
        // A mesh linked to this one (listed after it) may follow it in turn.
        _deformTimelines[link.mesh] = timeline;
    }
    return true;
}

bool JSONDataParser::_parseAnimation(const Value& raw) {
    if (!raw.IsObject()) return _fail("animation is not an object");
    // Duration is counted in frames; an absent value means 1.
    const double frames = number(raw, "duration", 1.0);
    // The negated comparison also rejects NaN.
    if (!(frames >= 0.0) || frames > MAX_FRAMES) return _fail("animation too long");
    AnimationData* animation = BaseObject::borrowObject<AnimationData>();
    if (animation == nullptr) return _fail("out of memory");
    animation->name = text(raw, "name", "default");
    // A fractional duration is truncated, so 12.9 frames becomes 12.
    animation->frameCount = static_cast<unsigned>(frames);
    // playTimes is held within 0..0x7fffffff before the unsigned cast, so a negative value cannot
    // wrap.
    animation->playTimes = static_cast<unsigned>(integer(number(raw, "playTimes", 1.0), 0, 0x7fffffff));
    const double fadeIn = number(raw, "fadeInTime", 0.0);
    // A fade-in time that is zero, negative or NaN becomes 0. Likewise, a scale that is not
    // positive becomes 1.
    animation->fadeInTime = fadeIn > 0.0 ? static_cast<float>(fadeIn) : 0.0f;
    const double scale = number(raw, "scale", 1.0);
    animation->scale = scale > 0.0 ? static_cast<float>(scale) : 1.0f;
    // Converts frames to seconds: 60 frames at a frameRate of 24 give 2.5.
    animation->duration = static_cast<float>(animation->frameCount) / static_cast<float>(_armature->frameRate);
    _armature->addAnimation(animation);
    // The helpers read frameCount and the array bases from _animation. It is set only while this
    // animation's timelines parse, and cleared afterwards whether or not parsing succeeds.
    _animation = animation;
    const bool ok = _parseAnimationTimelines(raw, animation);
    _animation = nullptr;
    return ok;
}

bool JSONDataParser::_parseAnimationTimelines(const Value& raw, AnimationData* animation) {
    // Records where this animation's data begins in each frame array. Every value offset and frame
    // offset written below is relative to these bases.
    animation->frameIntOffset = static_cast<unsigned>(_frameIntArray.size());
    animation->frameFloatOffset = static_cast<unsigned>(_frameFloatArray.size());
    animation->frameOffset = static_cast<unsigned>(_frameArray.size());
    // Both maps hold per-animation state: actions gathered by key position, and each mesh's deform
    // timeline for linked meshes to inherit.
    _frameActions.clear();
    _deformTimelines.clear();
    // The order matters. Channel timelines fill both maps, deform inheritance needs
    // _deformTimelines, and the action timeline needs every action already gathered. The && stops
    // at the first failure.
    const bool ok = _parseChannelTimelines(raw, animation) && _inheritDeformTimelines() && _parseActionTimeline();
    _deformTimelines.clear();
    // Actions not filed with the armature are still ours.
    for (auto& pair : _frameActions) {
        for (ActionData* action : pair.second) action->returnToPool();
    }
    _frameActions.clear();
    return ok;
}

bool JSONDataParser::_parseChannelTimelines(const Value& raw, AnimationData* animation) {
    // The animation's own key list only carries actions here. Its keys are placed by the same
    // positionsOf rule as every timeline.
    if (const Value* frames = arrayOf(raw, "frame")) {
        const std::vector<int> positions = positionsOf(*frames, animation->frameCount);
        for (std::size_t k = 0; k < positions.size(); ++k) {
            // Every key of the animation's own list stays a key, with or
            // without actions.
            _frameActions[positions[k]];
            // Actions on the animation's own keys get no default bone or slot.
            _collectFrameActions((*frames)[static_cast<rapidjson::SizeType>(k)], positions[k], nullptr, nullptr);
        }
    }
    if (const Value* zOrder = objectOf(raw, "zOrder")) {
        if (!_parseZOrderTimeline(*zOrder)) return false;
    }
    // Bones and slots have their channels in lists of their own ("rotateFrame"
    // ... "colorFrame"), or, as written before that split (4.5 and 5.0), all
    // in one "frame" list whose keys also carry actions.
    if (const Value* bones = arrayOf(raw, "bone")) {
        for (rapidjson::SizeType i = 0; i < bones->Size(); ++i) {
            const Value& bone = (*bones)[i];
            const std::string name = text(bone, "name");
            std::vector<TimelineData*> timelines;
            bool ok = true;
            const Value* whole = arrayOf(bone, "frame");
            // The separate lists are read if any of them exists or if there is no "frame". In that
            // case a "frame" list beside them is ignored.
            if (arrayOf(bone, "translateFrame") != nullptr || arrayOf(bone, "rotateFrame") != nullptr ||
                arrayOf(bone, "scaleFrame") != nullptr || whole == nullptr) {
                for (const auto& channel : {std::make_pair("translateFrame", TimelineType::BoneTranslate),
                                            std::make_pair("rotateFrame", TimelineType::BoneRotate),
                                            std::make_pair("scaleFrame", TimelineType::BoneScale)}) {
                    const Value* frames = arrayOf(bone, channel.first);
                    // Once a channel fails, ok stays false and the remaining channels are skipped.
                    if (ok && frames != nullptr) {
                        ok = _parseTweenTimeline(bone, *frames, channel.second, false, timelines);
                    }
                }
            } else {
                for (TimelineType type :
                     {TimelineType::BoneTranslate, TimelineType::BoneRotate, TimelineType::BoneScale}) {
                    // Each channel becomes a timeline only if some key moves it. All of them read
                    // the same key list.
                    if (ok && wholeChannelUsed(*whole, type)) {
                        ok = _parseTweenTimeline(bone, *whole, type, true, timelines);
                    }
                }
                // Actions on bone keys join the animation's single action timeline, aimed at this
                // bone by default.
                if (ok) _collectListActions(*whole, _armature->getBone(name), nullptr);
            }
            if (!ok) {
                // Only this bone's timelines are returned to the pool. Those of earlier bones are
                // already filed with the animation.
                for (TimelineData* t : timelines) t->returnToPool();
                return false;
            }
            // Timelines are filed only after every channel of the bone has parsed.
            for (TimelineData* t : timelines) animation->addBoneTimeline(name, t);
        }
    }
    if (const Value* slots = arrayOf(raw, "slot")) {
        for (rapidjson::SizeType i = 0; i < slots->Size(); ++i) {
            const Value& slot = (*slots)[i];
            const std::string name = text(slot, "name");
            std::vector<TimelineData*> timelines;
            bool ok = true;
            const Value* whole = arrayOf(slot, "frame");
            // The same choice as for bones: the separate lists win if any exists or if there is no
            // "frame".
            if (arrayOf(slot, "displayFrame") != nullptr || arrayOf(slot, "colorFrame") != nullptr ||
                whole == nullptr) {
                for (const auto& channel : {std::make_pair("displayFrame", TimelineType::SlotDisplay),
                                            std::make_pair("colorFrame", TimelineType::SlotColor)}) {
                    const Value* frames = arrayOf(slot, channel.first);
                    if (ok && frames != nullptr) {
                        ok = _parseTweenTimeline(slot, *frames, channel.second, false, timelines);
                    }
                }
            } else {
                // A key without "displayIndex" or "color" shows display 0 in
                // the default colour, as those lists were written.
                ok = _parseTweenTimeline(slot, *whole, TimelineType::SlotDisplay, true, timelines) &&
                     _parseTweenTimeline(slot, *whole, TimelineType::SlotColor, true, timelines);
                // Play actions on these slot keys (the 5.0 editor writes
                // them) reach no armature: only their events are kept.
                if (ok) _collectListActions(*whole, nullptr, _armature->getSlot(name), false);
            }
            if (!ok) {
                // Only this slot's timelines go back to the pool. Earlier slots keep theirs.
                for (TimelineData* t : timelines) t->returnToPool();
                return false;
            }
            for (TimelineData* t : timelines) animation->addSlotTimeline(name, t);
        }
    }
    if (const Value* deforms = arrayOf(raw, "ffd")) {
        for (rapidjson::SizeType i = 0; i < deforms->Size(); ++i) {
            // Each "ffd" entry may produce one deform timeline per mesh, or none.
            if (!_parseDeformTimeline((*deforms)[i])) return false;
        }
    }
    if (const Value* iks = arrayOf(raw, "ik")) {
        for (rapidjson::SizeType i = 0; i < iks->Size(); ++i) {
            // IK entries whose constraint is unknown are skipped, not failed.
            if (!_parseIKTimeline((*iks)[i])) return false;
        }
    }
    return true;
}

TimelineData* JSONDataParser::_beginTimeline(TimelineType type, const Value* owner,
                                             unsigned keyFrameCount, std::size_t valueOffset) {
    // Both values go into 16-bit header fields.
    if (valueOffset > 65535 || keyFrameCount > 65535) {
        _fail("timeline too large");
        return nullptr;
    }
    TimelineData* timeline = BaseObject::borrowObject<TimelineData>();
    if (timeline == nullptr) {
        _fail("out of memory");
        return nullptr;
    }
    timeline->type = type;
    // The timeline's offset is the index of its header in _timelineArray.
    timeline->offset = static_cast<unsigned>(_timelineArray.size());
    const double scale = owner != nullptr ? number(*owner, "scale", 1.0) : 1.0;
    const double offset = owner != nullptr ? number(*owner, "offset", 0.0) : 0.0;
    // Scale and offset are stored x 100. Scale 1.5 becomes 150, offset 0.25 becomes 25, and any
    // offset of 1 or more is held at 99.
    _timelineArray.push_back(static_cast<std::uint16_t>(rounded(scale * 100.0, 0, 65535)));
    _timelineArray.push_back(static_cast<std::uint16_t>(rounded(offset * 100.0, 0, 99)));
    _timelineArray.push_back(static_cast<std::uint16_t>(keyFrameCount));
    // This field is always written as 0 here.
    _timelineArray.push_back(0);
    _timelineArray.push_back(static_cast<std::uint16_t>(valueOffset));
    // Reserves one zeroed slot per key frame, which _setFrameOffset fills as each key's record is
    // written.
    _timelineArray.insert(_timelineArray.end(), keyFrameCount, 0);
    return timeline;
}

bool JSONDataParser::_setFrameOffset(TimelineData* timeline, unsigned key) {
    // Must run before the key's record is pushed, so the stored value is where that record starts,
    // relative to the animation's base in _frameArray.
    const std::size_t relative = _frameArray.size() - _animation->frameOffset;
    if (relative > 65535) return _fail("too many frames");
    // Checked once per key frame, since every record grows some of these arrays. A failure stops
    // the parse before they grow further.
    if (_intArray.size() > MAX_ARRAY || _floatArray.size() > MAX_ARRAY || _frameIntArray.size() > MAX_ARRAY ||
        _frameFloatArray.size() > MAX_ARRAY || _frameArray.size() > MAX_ARRAY || _timelineArray.size() > MAX_ARRAY) {
        return _fail("data too large");
    }
    _timelineArray[timeline->offset + BinaryOffset::TimelineFrameOffset + key] =
        static_cast<std::uint16_t>(relative);
    return true;
}

// The published curve form: a cubic Bezier from (0, 0) to (1, 1) given by
// its two control points [x1, y1, x2, y2]; or several joined ones, with the
// points where they meet between their control points [x1, y1, x2, y2, x,
// y, x1, y1, ...]; or the same with both end points written out.
void JSONDataParser::_writeCurve(std::vector<std::int16_t>& out, const Value& curve, unsigned count) {
    struct Point2 {
        double x, y;
    };
    std::vector<Point2> points;  // anchor, control, control, anchor, control, ...
    const rapidjson::SizeType n = curve.Size();
    auto at = [&](rapidjson::SizeType i) { return Point2{element(curve, i), element(curve, i + 1)}; };
    // The form is picked by length. When n % 3 == 1 the ends are implied: 4 values give one
    // segment from (0, 0) to (1, 1), and 10 values give two segments that meet at the point in
    // values 4 and 5.
    if (n % 3 == 1) {
        points.push_back({0.0, 0.0});
        for (rapidjson::SizeType i = 0; i + 3 < n; i += 6) {
            points.push_back(at(i));
            points.push_back(at(i + 2));
            // If a group's anchor would run past the end of the list, that group ends at (1, 1).
            // Otherwise its end anchor comes from the list.
            points.push_back(i + 5 < n ? at(i + 4) : Point2{1.0, 1.0});
        }
    } else if (n >= 8 && (n - 2) % 6 == 0) {
        points.push_back(at(0));
        for (rapidjson::SizeType i = 2; i + 5 < n; i += 6) {
            points.push_back(at(i));
            points.push_back(at(i + 2));
            points.push_back(at(i + 4));
        }
    } else {
        // Any other length uses only its first four values, as one segment between the implied
        // ends.
        points = {{0.0, 0.0}, at(0), at(2), {1.0, 1.0}};
    }
    // Time runs forward: anchors keep within [0, 1] in order, and control
    // points within their segment, so that each segment's x only grows.
    double previous = 0.0;
    // Anchors are clamped to [0, 1] and made non-decreasing. The first anchor cannot fall below 0,
    // but the last one is not forced to 1.
    for (std::size_t i = 0; i < points.size(); i += 3) {
        points[i].x = std::min(1.0, std::max(previous, points[i].x));
        previous = points[i].x;
    }
    // Each control point's x is clamped between the x of its segment's two anchors.
    for (std::size_t i = 0; i + 3 < points.size(); i += 3) {
        for (std::size_t c = i + 1; c <= i + 2; ++c) {
            points[c].x = std::min(points[i + 3].x, std::max(points[i].x, points[c].x));
        }
    }
    auto bezier = [](double t, double p0, double p1, double p2, double p3) {
        const double u = 1.0 - t;
        return u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
    };
    // Samples sit at evenly spaced x values inside (0, 1), excluding both ends. With 3 samples
    // they fall at 0.25, 0.5 and 0.75.
    for (unsigned i = 0; i < count; ++i) {
        const double x = static_cast<double>(i + 1) / (count + 1);
        std::size_t segment = 0;
        while (segment + 6 < points.size() && points[segment + 3].x < x) segment += 3;
        const Point2* p = &points[segment];
        // With no full segment, the sample stays linear (y = x).
        double y = x;
        if (segment + 3 < points.size()) {
            double lo = 0.0, hi = 1.0;
            // Bisects on the parameter t. After 24 halvings, t is within 2^-24 of where the
            // segment's x reaches the sample's x, and y is then read at that t.
            for (int step = 0; step < 24; ++step) {
                const double mid = (lo + hi) * 0.5;
                if (bezier(mid, p[0].x, p[1].x, p[2].x, p[3].x) < x) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            y = bezier((lo + hi) * 0.5, p[0].y, p[1].y, p[2].y, p[3].y);
        }
        // Stored x 10000 as int16, so y = 0.5 becomes 5000. Overshooting curves are held to the
        // int16 range.
        out.push_back(static_cast<std::int16_t>(rounded(y * 10000.0, -32768, 32767)));
    }
}

// A key frame's tween, in the published record layout: after the position
// come the tween type, then for a quad easing its amount (x 100), for a curve
// its sample count and the samples (x 10000); no tween and a linear tween
// store nothing more. A curve over `span` frames is sampled span + 1 times,
// as the editors' binary export does (at most MAX_CURVE_SAMPLES); a key that
// spans no frames does not tween.
void JSONDataParser::_writeTween(const Value& frame, int span) {
    // A key that spans no frames writes only the None tween, for example a last key placed at the
    // animation's end.
    if (span <= 0) {
        _frameArray.push_back(static_cast<std::int16_t>(TweenType::None));
        return;
    }
    const Value* curve = arrayOf(frame, "curve");
    // A curve needs at least four values. A shorter one falls through to tweenEasing.
    if (curve != nullptr && curve->Size() >= 4) {
        // A key spanning 10 frames stores 11 samples. Spans of 255 frames or more store 256
        // samples.
        const unsigned count = static_cast<unsigned>(std::min(span + 1, MAX_CURVE_SAMPLES));
        _frameArray.push_back(static_cast<std::int16_t>(TweenType::Curve));
        _frameArray.push_back(static_cast<std::int16_t>(count));
        _writeCurve(_frameArray, *curve, count);
        return;
    }
    const Value* easing = member(frame, "tweenEasing");
    // A missing, non-numeric or non-finite tweenEasing means the key holds its value with no
    // tween.
    if (easing == nullptr || !easing->IsNumber() || !std::isfinite(easing->GetDouble())) {
        _frameArray.push_back(static_cast<std::int16_t>(TweenType::None));
        return;
    }
    const double e = easing->GetDouble();
    if (e == 0.0) {
        _frameArray.push_back(static_cast<std::int16_t>(TweenType::Line));
        return;
    }
    TweenType type;
    double amount;
    // The sign and size of the easing choose the quad type. For example, -0.5 gives QuadIn 50, 0.3
    // gives QuadOut 30 and 1.5 gives QuadInOut 50. Amounts beyond full strength are held at 100,
    // so -2 or 3 give 100.
    if (e < 0.0) {
        type = TweenType::QuadIn;
        amount = std::min(1.0, -e);
    } else if (e <= 1.0) {
        type = TweenType::QuadOut;
        amount = e;
    } else {
        type = TweenType::QuadInOut;
        amount = std::min(1.0, e - 1.0);
    }
    _frameArray.push_back(static_cast<std::int16_t>(type));
    _frameArray.push_back(static_cast<std::int16_t>(rounded(amount * 100.0, 0, 100)));
}

bool JSONDataParser::_parseTweenTimeline(const Value& owner, const Value& frames, TimelineType type, bool whole,
                                         std::vector<TimelineData*>& out) {
    // An empty list, or one with no key inside the animation, writes no timeline and is not an
    // error.
    if (frames.Empty()) return true;
    const std::vector<int> positions = positionsOf(frames, _animation->frameCount);
    if (positions.empty()) return true;
    const std::vector<int> spans = spansOf(positions, _animation->frameCount);
    const auto keys = static_cast<unsigned>(positions.size());
    std::size_t valueOffset = 0;
    // Values are stored by channel. Colour keys put one int per key in _frameIntArray, which is an
    // index into _intArray. Display keys keep their value in the frame record, and the bone
    // channels write floats. Each offset is relative to the animation's base.
    if (type == TimelineType::SlotColor) {
        valueOffset = _frameIntArray.size() - _animation->frameIntOffset;
    } else if (type != TimelineType::SlotDisplay) {
        valueOffset = _frameFloatArray.size() - _animation->frameFloatOffset;
    }
    TimelineData* timeline = _beginTimeline(type, &owner, keys, valueOffset);
    if (timeline == nullptr) return false;
    // The timeline is added to out immediately, so the caller can return it to the pool if a later
    // step fails.
    out.push_back(timeline);

    // These values carry from key to key, so each rotation is stored relative to the previous
    // key's stored value.
    float previousRotation = 0.0f;
    float previousSkew = 0.0f;
    int previousClockwise = 0;
    for (unsigned k = 0; k < keys; ++k) {
        const Value& frame = frames[k];
        // 5.0-style keys keep a bone's values in "transform"; 5.5 ones in
        // the key itself.
        const Value& values = whole ? transformOf(frame) : frame;
        // Sets this key's frame offset first, so the offset points at the start of the record
        // pushed next.
        if (!_setFrameOffset(timeline, k)) return false;
        _frameArray.push_back(static_cast<std::int16_t>(positions[k]));
        if (type == TimelineType::SlotDisplay) {
            // "value" takes priority over "displayIndex". The index is held to -1..32767.
            const double index = member(frame, "value") != nullptr ? number(frame, "value", 0.0)
                                                                   : number(frame, "displayIndex", 0.0);
            _frameArray.push_back(static_cast<std::int16_t>(integer(index, -1, 32767)));
            // Display keys store no tween: their record is only the position and the index.
            continue;
        }
        // Every other key's record is its position followed by its tween. Its values go to the
        // other arrays.
        _writeTween(frame, spans[k]);
        switch (type) {
            case TimelineType::BoneTranslate:
                // Unscaled, as in the binary form: the armature's scale is
                // applied as the timeline plays.
                _frameFloatArray.push_back(static_cast<float>(number(values, "x", 0.0)));
                _frameFloatArray.push_back(static_cast<float>(number(values, "y", 0.0)));
                break;
            case TimelineType::BoneRotate: {
                double degrees = number(values, "rotate", 0.0);
                double skewDegrees = number(values, "skew", 0.0);
                if (whole) {
                    // In 5.0 transforms, skY is the rotation and skew is skX minus skY. For
                    // example, skX 30 and skY 10 give a rotation of 10 and a skew of 20 degrees.
                    degrees = number(values, "skY", 0.0);
                    skewDegrees = number(values, "skX", 0.0) - degrees;
                }
                // fmod keeps the sign of its input, so degrees land in (-360, 360) before
                // conversion.
                float rotation = static_cast<float>(std::fmod(degrees, 360.0)) * DEG_RAD;
                float skew = static_cast<float>(std::fmod(skewDegrees, 360.0)) * DEG_RAD;
                // The first key is only normalized, because it has no previous value to follow.
                if (k == 0) {
                    rotation = Transform::normalizeRadian(rotation);
                    skew = Transform::normalizeRadian(skew);
                } else {
                    // Stored unwrapped: the tween from the previous frame takes
                    // the short way, or the turns its "clockwise" asks for.
                    float delta = Transform::normalizeRadian(rotation - previousRotation);
                    // A positive count forces a non-negative step and adds PI_D times (count - 1).
                    // A negative count mirrors this. Stored values therefore accumulate, and
                    // linear interpolation between neighbours follows the chosen direction.
                    if (previousClockwise > 0) {
                        if (delta < 0.0f) delta += PI_D;
                        delta += PI_D * static_cast<float>(previousClockwise - 1);
                    } else if (previousClockwise < 0) {
                        if (delta > 0.0f) delta -= PI_D;
                        delta -= PI_D * static_cast<float>(-previousClockwise - 1);
                    }
                    rotation = previousRotation + delta;
                    // Skew always takes the normalized step from the previous key's skew.
                    skew = previousSkew + Transform::normalizeRadian(skew - previousSkew);
                }
                previousRotation = rotation;
                previousSkew = skew;
                // The count read here steers the tween leaving this key and is applied when the
                // next key is stored. It is held to -100..100.
                previousClockwise = integer(number(frame, whole ? "tweenRotate" : "clockwise", 0.0), -100, 100);
                _frameFloatArray.push_back(rotation);
                _frameFloatArray.push_back(skew);
                break;
            }
            case TimelineType::BoneScale:
                // 5.0 transforms name the scale scX and scY, while 5.5 keys use x and y. Both
                // default to 1.
                _frameFloatArray.push_back(static_cast<float>(number(values, whole ? "scX" : "x", 1.0)));
                _frameFloatArray.push_back(static_cast<float>(number(values, whole ? "scY" : "y", 1.0)));
                break;
            case TimelineType::SlotColor: {
                const std::size_t colorOffset = _intArray.size();
                // Leaves room for all eight entries below index 65535, so the index stored in 16
                // bits still reaches them.
                if (colorOffset > 65535 - 8) return _fail("too many colours");
                // An absent colour object reads as the defaults: multipliers of 100 and offsets of
                // 0.
                const Value empty(rapidjson::kObjectType);
                const Value* value = objectOf(frame, "value");
                if (value == nullptr) value = objectOf(frame, "color");
                const Value& color = value != nullptr ? *value : empty;
                // The four multipliers come first, held to the int16 range, then the four offsets,
                // held to -255..255.
                _intArray.push_back(static_cast<std::int16_t>(rounded(number(color, "aM", 100.0), -32768, 32767)));
                _intArray.push_back(static_cast<std::int16_t>(rounded(number(color, "rM", 100.0), -32768, 32767)));
                _intArray.push_back(static_cast<std::int16_t>(rounded(number(color, "gM", 100.0), -32768, 32767)));
                _intArray.push_back(static_cast<std::int16_t>(rounded(number(color, "bM", 100.0), -32768, 32767)));
                _intArray.push_back(static_cast<std::int16_t>(rounded(number(color, "aO", 0.0), -255, 255)));
                _intArray.push_back(static_cast<std::int16_t>(rounded(number(color, "rO", 0.0), -255, 255)));
                _intArray.push_back(static_cast<std::int16_t>(rounded(number(color, "gO", 0.0), -255, 255)));
                _intArray.push_back(static_cast<std::int16_t>(rounded(number(color, "bO", 0.0), -255, 255)));
                // Cast through uint16 so that indexes above 32767 keep their bits in the int16
                // store.
                _frameIntArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(colorOffset)));
                break;
            }
            default:
                break;
        }
    }
    return true;
}

void JSONDataParser::_collectFrameActions(const Value& frame, int position, BoneData* bone, SlotData* slot,
                                          bool plays) {
    // Looking up the position creates its entry. A key whose action fields yield nothing therefore
    // still becomes an empty action key.
    std::vector<ActionData*>& actions = _frameActions[position];
    auto named = [&](const char* key) -> BoneData* {
        // A "bone" field picks the target bone by name. Without it, the caller's default bone is
        // used.
        return member(frame, key) != nullptr ? _armature->getBone(text(frame, key)) : bone;
    };
    auto simple = [&](const char* key, ActionType type) {
        const std::string name = text(frame, key);
        // An absent or empty name adds nothing, and a failed borrow drops the action silently.
        if (member(frame, key) == nullptr || name.empty()) return;
        ActionData* action = BaseObject::borrowObject<ActionData>();
        if (action == nullptr) return;
        action->type = type;
        action->name = name;
        action->bone = named("bone");
        action->slot = member(frame, "slot") != nullptr ? _armature->getSlot(text(frame, "slot")) : slot;
        actions.push_back(action);
    };
    // The single "action" field is a Play action and is read only when plays is set. "event" and
    // "sound" are always read.
    if (plays) simple("action", ActionType::Play);
    simple("event", ActionType::Frame);
    simple("sound", ActionType::Sound);
    for (const auto& list :
         {std::make_pair("events", ActionType::Frame), std::make_pair("actions", ActionType::Play)}) {
        const Value* entries = arrayOf(frame, list.first);
        if (entries == nullptr) continue;
        for (rapidjson::SizeType i = 0; i < entries->Size(); ++i) {
            // Entries of "events" are parsed as Frame and entries of "actions" as Play. The check
            // below tests the type the parsed action ends up with.
            ActionData* action = _parseAction((*entries)[i], list.second);
            if (action == nullptr) continue;
            // When plays is off, Play actions go back to the pool, so only events and sounds from
            // these keys remain.
            if (!plays && action->type == ActionType::Play) {
                action->returnToPool();
                continue;
            }
            // Targets not named in the entry fall back to the caller's bone and slot.
            if (action->bone == nullptr) action->bone = bone;
            if (action->slot == nullptr) action->slot = slot;
            actions.push_back(action);
        }
    }
}

void JSONDataParser::_collectListActions(const Value& frames, BoneData* bone, SlotData* slot, bool plays) {
    // Uses the same positions as the list's timelines, so keys past the animation's end are
    // skipped here too.
    const std::vector<int> positions = positionsOf(frames, _animation->frameCount);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const Value& frame = frames[static_cast<rapidjson::SizeType>(k)];
        // Keys with no action field are skipped so that they create no empty action keys.
        if (member(frame, "action") == nullptr && member(frame, "event") == nullptr &&
            member(frame, "sound") == nullptr && member(frame, "events") == nullptr &&
            member(frame, "actions") == nullptr) {
            continue;
        }
        _collectFrameActions(frame, positions[k], bone, slot, plays);
    }
}

// One action timeline for the animation: the keys of its own "frame" list
// and those of bone and slot keys that carry actions, in time order.
bool JSONDataParser::_parseActionTimeline() {
    // With no collected key there is no action timeline.
    if (_frameActions.empty()) return true;
    // There is one key per distinct position collected in _frameActions.
    const auto keys = static_cast<unsigned>(_frameActions.size());
    TimelineData* timeline = _beginTimeline(TimelineType::Action, nullptr, keys, 0);
    if (timeline == nullptr) return false;
    _animation->setActionTimeline(timeline);
    unsigned k = 0;
    for (auto& pair : _frameActions) {
        if (!_setFrameOffset(timeline, k++)) return false;
        std::vector<ActionData*> actions;
        // Swapping empties the map's list, so the cleanup in _parseAnimationTimelines never
        // returns actions already handed to the armature.
        actions.swap(pair.second);
        // The record is the position, the action count, then each action's index in the armature's
        // actions.
        _frameArray.push_back(static_cast<std::int16_t>(pair.first));
        _frameArray.push_back(static_cast<std::int16_t>(std::min<std::size_t>(actions.size(), 32767)));
        for (std::size_t i = 0; i < actions.size(); ++i) {
            _armature->addAction(actions[i], false);
            // The action just added is taken to be the armature's last one.
            const std::size_t index = _armature->actions.size() - 1;
            if (index > 32767 || i >= 32767) {
                // Actions already added stay with the armature. Only those not yet added are
                // returned before failing.
                for (std::size_t j = i + 1; j < actions.size(); ++j) actions[j]->returnToPool();
                return _fail("too many actions");
            }
            _frameArray.push_back(static_cast<std::int16_t>(index));
        }
    }
    return true;
}

bool JSONDataParser::_parseZOrderTimeline(const Value& raw) {
    const Value* frames = arrayOf(raw, "frame");
    // A missing or empty key list writes no timeline.
    if (frames == nullptr || frames->Empty()) return true;
    const std::vector<int> positions = positionsOf(*frames, _animation->frameCount);
    if (positions.empty()) return true;
    const auto keys = static_cast<unsigned>(positions.size());
    TimelineData* timeline = _beginTimeline(TimelineType::ZOrder, &raw, keys, 0);
    if (timeline == nullptr) return false;
    _animation->setZOrderTimeline(timeline);
    // Each order covers every slot in the armature's sorted list.
    const int slotCount = static_cast<int>(_armature->sortedSlots.size());
    for (unsigned k = 0; k < keys; ++k) {
        const Value& frame = (*frames)[k];
        if (!_setFrameOffset(timeline, k)) return false;
        _frameArray.push_back(static_cast<std::int16_t>(positions[k]));
        const Value* pairs = arrayOf(frame, "zOrder");
        // A key with no full pair, or an armature with no slots, stores a count of 0 and no order.
        if (pairs == nullptr || pairs->Size() < 2 || slotCount == 0) {
            _frameArray.push_back(0);
            continue;
        }
        // Each pair moves one slot by an offset; the others keep their
        // relative order in the places left.
        std::vector<int> order(static_cast<std::size_t>(slotCount), -1);
        std::vector<bool> moved(static_cast<std::size_t>(slotCount), false);
        for (rapidjson::SizeType i = 0; i + 1 < pairs->Size(); i += 2) {
            const double slotIndex = element(*pairs, i, -1.0);
            const double offset = element(*pairs, i + 1, 0.0);
            // Anything outside 0..slotCount-1 fails, including NaN. Fractional indexes are
            // truncated by the cast below.
            if (!(slotIndex >= 0.0 && slotIndex < slotCount)) return _fail("bad z order");
            const int s = static_cast<int>(slotIndex);
            // Offsets are truncated toward zero, so 1.9 moves one place and -1.9 moves back one.
            const double target = s + std::trunc(offset);
            if (!(target >= 0.0 && target < slotCount)) return _fail("bad z order");
            const int to = static_cast<int>(target);
            // Two slots aimed at one place, or one slot moved twice, make the parse fail.
            if (order[to] != -1 || moved[s]) return _fail("bad z order");
            order[to] = s;
            moved[s] = true;
        }
        // Unmoved slots fill the free places in their original order. Each pair fills one place
        // and moves one slot, so free places and unmoved slots are equal in number and next stays
        // in range. With 4 slots and pair [0, 2], slot 0 takes place 2 and slots 1, 2, 3 fill
        // places 0, 1, 3, giving 1, 2, 0, 3.
        int next = 0;
        for (int position = 0; position < slotCount; ++position) {
            if (order[position] != -1) continue;
            while (moved[next]) ++next;
            order[position] = next++;
        }
        // The record is the position, the slot count, then the slot index for each place.
        _frameArray.push_back(static_cast<std::int16_t>(slotCount));
        for (int index : order) _frameArray.push_back(static_cast<std::int16_t>(index));
    }
    return true;
}

bool JSONDataParser::_parseDeformTimeline(const Value& raw) {
    const Value* frames = arrayOf(raw, "frame");
    if (frames == nullptr || frames->Empty()) return true;
    // Without "slot" or "skin" the entry is in the 4.5 form. With either field, the skin, slot and
    // display names pick one mesh.
    if (member(raw, "slot") == nullptr && member(raw, "skin") == nullptr) {
        // 4.5 data names the slot: its keys deform each mesh the slot shows
        // in the default skin.
        const std::string slotName = text(raw, "name");
        SkinData* skin = _armature->defaultSkin;
        std::vector<DisplayData*>* displays = skin != nullptr ? skin->getDisplays(slotName) : nullptr;
        // A missing default skin, or a slot absent from it, is skipped without error.
        if (displays == nullptr) return true;
        std::vector<MeshDisplayData*> meshes;
        // Null entries and displays that are not meshes are passed over.
        for (DisplayData* display : *displays) {
            if (display != nullptr && display->type == DisplayType::Mesh) {
                meshes.push_back(static_cast<MeshDisplayData*>(display));
            }
        }
        for (MeshDisplayData* mesh : meshes) {
            if (!_parseMeshDeform(raw, *frames, slotName, mesh)) return false;
        }
        return true;
    }
    SkinData* skin = _armature->getSkin(text(raw, "skin"));
    const std::string slotName = text(raw, "slot");
    // An unknown skin, an unknown display, or a display that is not a mesh is skipped, not failed.
    if (skin == nullptr) return true;
    DisplayData* display = skin->getDisplay(slotName, text(raw, "name"));
    if (display == nullptr || display->type != DisplayType::Mesh) return true;
    return _parseMeshDeform(raw, *frames, slotName, static_cast<MeshDisplayData*>(display));
}

bool JSONDataParser::_parseMeshDeform(const Value& raw, const Value& frameList, const std::string& slotName,
                                      MeshDisplayData* mesh) {
    const Value* frames = &frameList;
    auto infoIt = _meshes.find(mesh);
    // Only meshes with recorded info get a deform timeline. Others are skipped without error.
    if (infoIt == _meshes.end()) return true;
    const MeshInfo& info = infoIt->second;
    const bool weighted = mesh->vertices.weight != nullptr;
    // Weighted meshes store one x, y pair per bone binding of a vertex. Plain meshes store one
    // pair per vertex.
    const std::size_t deformCount = weighted ? std::size_t(info.pairCount) * 2 : std::size_t(info.vertexCount) * 2;
    // Both values go into 16-bit header entries.
    if (deformCount > 65535 || mesh->vertices.offset > 65535) return _fail("deform too large");

    const std::vector<int> positions = positionsOf(*frames, _animation->frameCount);
    if (positions.empty()) return true;
    const std::vector<int> spans = spansOf(positions, _animation->frameCount);
    const auto keys = static_cast<unsigned>(positions.size());
    // The full offset vector of one key frame (mesh space turned into each
    // bone's bind-pose space for weighted meshes), made again when needed
    // rather than kept for every frame.
    const std::size_t meshValues = std::size_t(info.vertexCount) * 2;
    std::vector<float> meshSpace(meshValues);
    std::vector<float> values(deformCount);
    // Rebuilds key k's values into the shared buffers. It clears them first, so any vertex the key
    // does not list reads as 0.
    auto frameValues = [&](unsigned k) {
        std::fill(meshSpace.begin(), meshSpace.end(), 0.0f);
        std::fill(values.begin(), values.end(), 0.0f);
        const Value& frame = (*frames)[k];
        const Value* vertices = arrayOf(frame, "vertices");
        const double start = number(frame, "offset", 0.0);
        // A key with no vertices, or with a negative or NaN "offset", stays all zero.
        if (vertices == nullptr || !(start >= 0.0)) return;
        for (rapidjson::SizeType j = 0; j < vertices->Size(); ++j) {
            // "offset" counts single values, not vertices. Offset 3 with two values writes the y
            // of vertex 1 and the x of vertex 2. Values past the mesh's end are dropped.
            const double at = start + j;
            if (at >= static_cast<double>(meshValues)) break;
            meshSpace[static_cast<std::size_t>(at)] = static_cast<float>(element(*vertices, j));
        }
        if (!weighted) {
            values = meshSpace;
            return;
        }
        for (std::size_t i = 0; i < info.vertexCount; ++i) {
            Point delta;
            // Each vertex's delta goes through slotPose, then through each of its bindings'
            // transforms, and lands at that binding's index in values.
            info.slotPose.transformPoint(meshSpace[i * 2], meshSpace[i * 2 + 1], delta, true);
            for (const auto& pair : info.pairs[i]) {
                Point local;
                pair.second.transformPoint(delta.x, delta.y, local, true);
                values[pair.first * 2] = local.x;
                values[pair.first * 2 + 1] = local.y;
            }
        }
    };
    // This first pass finds the smallest window [first, last) that holds every non-zero value of
    // any key, so each key stores only that window. For example, 8 values with non-zeros only at 2
    // and 5 give first 2 and last 6, which is 4 values per key.
    std::size_t first = deformCount;
    std::size_t last = 0;
    for (unsigned k = 0; k < keys; ++k) {
        frameValues(k);
        for (std::size_t j = 0; j < deformCount; ++j) {
            if (values[j] != 0.0f) {
                first = std::min(first, j);
                last = std::max(last, j + 1);
            }
        }
    }
    // If every key is all zero, the window is empty and the keys store no values.
    if (first >= last) {
        first = 0;
        last = 0;
    }
    const std::size_t valueCount = last - first;
    // The check subtracts from MAX_ARRAY so that the comparison itself cannot overflow.
    if (valueCount * keys > MAX_ARRAY - std::min(MAX_ARRAY, _frameFloatArray.size())) {
        return _fail("data too large");
    }
    // These are the relative indices of this timeline's header in _frameIntArray and of its first
    // value in _frameFloatArray.
    const std::size_t header = _frameIntArray.size() - _animation->frameIntOffset;
    const std::size_t floats = _frameFloatArray.size() - _animation->frameFloatOffset;
    if (floats > 65535) return _fail("deform too large");
    TimelineData* timeline = _beginTimeline(TimelineType::SlotDeform, &raw, keys, header);
    if (timeline == nullptr) return false;
    _animation->addSlotTimeline(slotName, timeline);
    // Recorded so that linked meshes can inherit this timeline in _inheritDeformTimelines.
    _deformTimelines[mesh] = timeline;
    // The five header entries are: vertex block, deform count, values per key, first value index
    // and float offset. Each is cast through uint16.
    _frameIntArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(mesh->vertices.offset)));
    _frameIntArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(deformCount)));
    _frameIntArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(valueCount)));
    _frameIntArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(first)));
    _frameIntArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(floats)));
    for (unsigned k = 0; k < keys; ++k) {
        if (!_setFrameOffset(timeline, k)) return false;
        _frameArray.push_back(static_cast<std::int16_t>(positions[k]));
        _writeTween((*frames)[k], spans[k]);
        // Values are rebuilt for each key rather than kept from the first pass.
        frameValues(k);
        // Only the window is stored: valueCount floats per key.
        _frameFloatArray.insert(_frameFloatArray.end(), values.begin() + static_cast<std::ptrdiff_t>(first),
                                values.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return true;
}

bool JSONDataParser::_parseIKTimeline(const Value& raw) {
    const Value* frames = arrayOf(raw, "frame");
    if (frames == nullptr || frames->Empty()) return true;
    ConstraintData* constraint = _armature->getConstraint(text(raw, "name"));
    // An unknown constraint name skips the timeline without error.
    if (constraint == nullptr) return true;
    const std::vector<int> positions = positionsOf(*frames, _animation->frameCount);
    if (positions.empty()) return true;
    const std::vector<int> spans = spansOf(positions, _animation->frameCount);
    const auto keys = static_cast<unsigned>(positions.size());
    // The values go to _frameIntArray, two ints per key.
    TimelineData* timeline =
        _beginTimeline(TimelineType::IKConstraint, &raw, keys, _frameIntArray.size() - _animation->frameIntOffset);
    if (timeline == nullptr) return false;
    _animation->addConstraintTimeline(constraint, timeline);
    for (unsigned k = 0; k < keys; ++k) {
        const Value& frame = (*frames)[k];
        if (!_setFrameOffset(timeline, k)) return false;
        _frameArray.push_back(static_cast<std::int16_t>(positions[k]));
        _writeTween(frame, spans[k]);
        // bendPositive defaults to true and is stored as 1 or 0.
        _frameIntArray.push_back(flag(frame, "bendPositive", true) ? 1 : 0);
        // Weight is stored x 100 within 0..100, so 0.75 becomes 75 and 1.2 becomes 100.
        _frameIntArray.push_back(static_cast<std::int16_t>(rounded(number(frame, "weight", 1.0) * 100.0, 0, 100)));
    }
    return true;
}

}  // namespace dragonBones

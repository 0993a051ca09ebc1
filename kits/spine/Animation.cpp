// Spine runtime kit: timelines and animations.
#include <cfloat>
#include <cmath>

#include "kits/spine/Internal.h"

using spkit::wrapDegrees;

namespace {

// Each curve record is a type code followed by the two control points (cx1, cy1, cx2, cy2); a
// timeline has one record per segment, so framesCount - 1 of them.
constexpr int kCurveStride = 5;

// Index of the first frame whose time is above time (framesCount when none),
// for a time at or after the first frame (callers test that first). Never 0,
// whatever the frame times hold: callers read the frame before the answer.
int searchFrame(const spTimeline* t, float time) {
    // Binary search over the time column, which is the first float of each frame record,
    // frameStride floats apart. With frame times 0, 1, 2 and time 1.5 it ends at 2; at time 1 it
    // also ends at 2, since equal times move low past the match.
    int low = 0, high = t->framesCount;
    while (low < high) {
        int mid = (low + high) / 2;
        if (t->frames[mid * t->frameStride] <= time) low = mid + 1;
        else high = mid;
    }
    // A time below frames[0] would end at 0; lifting it to 1 keeps frame - 1 a valid index for the
    // callers.
    return low < 1 ? 1 : low;
}

// Where time falls between two frames: frame is the later one (1 ..
// framesCount - 1) and the answer the eased percent from frame - 1.
float framePercent(const spTimeline* t, int frame, float time) {
    // The segment runs from the earlier frame's time t0 to the later one's t1.
    float t0 = t->frames[(frame - 1) * t->frameStride], t1 = t->frames[frame * t->frameStride];
    // A zero-length or reversed segment gives percent 0, so the earlier frame's values hold.
    float percent = t1 > t0 ? (time - t0) / (t1 - t0) : 0;
    if (percent < 0) percent = 0;
    else if (percent > 1) percent = 1;
    // The clamped linear percent is eased by the curve of the segment that starts at frame - 1.
    return spTimeline_getCurvePercent(t, frame - 1, percent);
}

// Values at time of a timeline keyed by numbers, into values[stride - 1].
// Answers false when time is before the first frame.
bool sampleValues(const spTimeline* t, float time, float* values) {
    // A frame record is its time followed by stride - 1 values, such as [time, x, y] for a
    // translate key with stride 3.
    int stride = t->frameStride;
    if (spkit::beforeFirstFrame(t, time)) return false;
    const float* frames = t->frames;
    // At or past the last key its values are copied as they stand, with no search and no easing.
    if (time >= frames[(t->framesCount - 1) * stride]) {
        std::memcpy(values, frames + (t->framesCount - 1) * stride + 1, sizeof(float) * (stride - 1));
        return true;
    }
    int frame = searchFrame(t, time);
    float percent = framePercent(t, frame, time);
    const float* prev = frames + (frame - 1) * stride + 1;
    const float* next = frames + frame * stride + 1;
    // Linear mix of each value from the earlier key to the later one by the eased percent; with
    // prev 10, next 20 and percent 0.25 this gives 12.5.
    for (int i = 0; i < stride - 1; ++i) values[i] = prev[i] + (next[i] - prev[i]) * percent;
    return true;
}

// Index of the frame in force at time, or -1 before the first one.
int frameAt(const spTimeline* t, float time) {
    // Past the last key searchFrame answers framesCount, so this gives framesCount - 1; since
    // searchFrame never answers 0, the result here is never below 0.
    if (spkit::beforeFirstFrame(t, time)) return -1;
    return searchFrame(t, time) - 1;
}

// One axis of a cubic Bézier from 0 to 1 with control values p1 and p2; with p1 = 0, p2 = 1 and t
// = 0.5 it gives 0.375 + 0.125 = 0.5.
float bezierAxis(float p1, float p2, float t) {
    float u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

void setSetupColor(spSlot* slot) { slot->color = slot->data->color; }

// Rotation keys are offsets from the bone's setup rotation, stride 2: [time, degrees].
void applyRotate(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose) {
    spBone* bone = skeleton->bones[t->index];
    const spBoneData* data = bone->data;
    if (spkit::beforeFirstFrame(t, time)) {
        if (setupPose) bone->rotation = data->rotation;
        return;
    }
    float r;
    // At or past the last key the last angle is used unchanged.
    if (time >= t->frames[(t->framesCount - 1) * 2]) {
        r = t->frames[(t->framesCount - 1) * 2 + 1];
    } else {
        int frame = searchFrame(t, time);
        float percent = framePercent(t, frame, time);
        float prev = t->frames[(frame - 1) * 2 + 1];
        // The key-to-key difference is passed through wrapDegrees before it is scaled by the eased
        // percent, and the earlier key's angle is added back.
        r = prev + wrapDegrees(t->frames[frame * 2 + 1] - prev) * percent;
    }
    if (setupPose) {
        bone->rotation = data->rotation + wrapDegrees(r) * alpha;
    } else {
        // Blending from the current pose: the target is setup plus key, and only the wrapped gap
        // from the current rotation is scaled by alpha.
        bone->rotation += wrapDegrees(data->rotation + r - bone->rotation) * alpha;
    }
}

// One routine serves translate and shear: both key two offsets added to the bone's setup values,
// so only the fields it writes differ.
void applyTranslateOrShear(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose) {
    spBone* bone = skeleton->bones[t->index];
    const spBoneData* data = bone->data;
    bool shear = t->type == SP_TIMELINE_SHEAR;
    float* px = shear ? &bone->shearX : &bone->x;
    float* py = shear ? &bone->shearY : &bone->y;
    float setupX = shear ? data->shearX : data->x, setupY = shear ? data->shearY : data->y;
    float v[2];
    // Before the first key the bone keeps its pose, unless the setup pose is being applied, in
    // which case the setup values are restored.
    if (!sampleValues(t, time, v)) {
        if (setupPose) {
            *px = setupX;
            *py = setupY;
        }
        return;
    }
    if (setupPose) {
        *px = setupX + v[0] * alpha;
        *py = setupY + v[1] * alpha;
    } else {
        *px += (setupX + v[0] - *px) * alpha;
        *py += (setupY + v[1] - *py) * alpha;
    }
}

// Scale keys are multipliers of the setup scale, stride 3: [time, sx, sy].
void applyScale(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose, int mixingOut) {
    spBone* bone = skeleton->bones[t->index];
    const spBoneData* data = bone->data;
    float v[2];
    if (!sampleValues(t, time, v)) {
        if (setupPose) {
            bone->scaleX = data->scaleX;
            bone->scaleY = data->scaleY;
        }
        return;
    }
    float x = v[0] * data->scaleX, y = v[1] * data->scaleY;
    // At full alpha the keyed scale replaces the bone's scale whatever setupPose and mixingOut
    // say.
    if (alpha == 1) {
        bone->scaleX = x;
        bone->scaleY = y;
        return;
    }
    // The blend starts from the setup scale when applying the setup pose, otherwise from the
    // bone's current scale.
    float bx = setupPose ? data->scaleX : bone->scaleX;
    float by = setupPose ? data->scaleY : bone->scaleY;
    // Blending across a sign change would pass through zero: blend the
    // magnitudes with the sign of the pose being left (mixing out) or of the
    // key (mixing in).
    if (mixingOut) {
        // Mixing out keeps the current pose's sign; for example, when mixing in, a current 2
        // toward a key of -1 becomes -2, and alpha 0.5 gives -1.5, never crossing zero.
        x = std::fabs(x) * spkit::signum(bx);
        y = std::fabs(y) * spkit::signum(by);
    } else {
        bx = std::fabs(bx) * spkit::signum(x);
        by = std::fabs(by) * spkit::signum(y);
    }
    // Plain linear blend once both ends share a sign.
    bone->scaleX = bx + (x - bx) * alpha;
    bone->scaleY = by + (y - by) * alpha;
}

// Color keys are absolute, not offsets: stride 5 holds [time, r, g, b, a], and two-color adds dark
// r, g, b for stride 8, which is why v has room for 7 values.
void applyColor(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose) {
    spSlot* slot = skeleton->slots[t->index];
    float v[7];
    bool twoColor = t->type == SP_TIMELINE_TWOCOLOR;
    if (!sampleValues(t, time, v)) {
        if (setupPose) {
            setSetupColor(slot);
            // The dark color is restored only when both the slot and its data carry one.
            if (slot->darkColor && slot->data->darkColor) *slot->darkColor = *slot->data->darkColor;
        }
        return;
    }
    spColor* color = &slot->color;
    if (alpha == 1) {
        *color = spColor{v[0], v[1], v[2], v[3]};
    } else {
        // When blending from the setup pose, the setup color is put in place first so the blend
        // below starts from it.
        if (setupPose) setSetupColor(slot);
        color->r += (v[0] - color->r) * alpha;
        color->g += (v[1] - color->g) * alpha;
        color->b += (v[2] - color->b) * alpha;
        color->a += (v[3] - color->a) * alpha;
    }
    // Only two-color timelines touch the dark color, and only on slots that have one; its alpha is
    // never keyed.
    if (!twoColor || !slot->darkColor) return;
    spColor* dark = slot->darkColor;
    if (alpha == 1) {
        dark->r = v[4];
        dark->g = v[5];
        dark->b = v[6];
    } else {
        if (setupPose && slot->data->darkColor) *dark = *slot->data->darkColor;
        dark->r += (v[4] - dark->r) * alpha;
        dark->g += (v[5] - dark->g) * alpha;
        dark->b += (v[6] - dark->b) * alpha;
    }
}

// A slot with no setup attachment name gets no attachment.
void setSetupAttachment(spSkeleton* skeleton, spSlot* slot, int slotIndex) {
    const char* name = slot->data->attachmentName;
    spSlot_setAttachment(slot, name ? spSkeleton_getAttachmentForSlotIndex(skeleton, slotIndex, name) : nullptr);
}

void applyAttachment(const spTimeline* t, spSkeleton* skeleton, float time, int setupPose, int mixingOut) {
    spSlot* slot = skeleton->slots[t->index];
    // Attachments are not blended: while mixing out with the setup pose, the setup attachment
    // comes back at once, and alpha plays no part here.
    if (mixingOut && setupPose) {
        setSetupAttachment(skeleton, slot, t->index);
        return;
    }
    int frame = frameAt(t, time);
    if (frame < 0) {
        if (setupPose) setSetupAttachment(skeleton, slot, t->index);
        return;
    }
    // The key in force names the attachment; a null name clears the slot.
    const char* name = t->attachmentNames[frame];
    spSlot_setAttachment(slot, name ? spSkeleton_getAttachmentForSlotIndex(skeleton, t->index, name) : nullptr);
}

// A deform applies to the timeline's own attachment, or to a mesh that inherits deforms from it as
// its parent mesh.
bool deformApplies(const spAttachment* slotAttachment, const spVertexAttachment* timelineAttachment) {
    if (!slotAttachment) return false;
    if (slotAttachment == &timelineAttachment->super) return true;
    if (slotAttachment->type != SP_ATTACHMENT_MESH) return false;
    // The cast is taken only after the type test confirms a mesh.
    auto* mesh = reinterpret_cast<const spMeshAttachment*>(slotAttachment);
    return mesh->inheritDeform && mesh->parentMesh && &mesh->parentMesh->super == timelineAttachment;
}

// Deform timelines have stride 1: times in frames, and one vertex array per key in frameVertices.
void applyDeform(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose) {
    spSlot* slot = skeleton->slots[t->index];
    if (!deformApplies(slot->attachment, t->attachment)) return;
    if (spkit::beforeFirstFrame(t, time)) {
        // Setting the count to 0 drops the slot's deform, which restores its setup shape.
        if (setupPose) slot->attachmentVerticesCount = 0;
        return;
    }
    int count = t->frameVerticesCount;
    // Offsets the slot does not have yet cannot be mixed from.
    if (slot->attachmentVerticesCount != count) alpha = 1;
    // If the slot's vertex buffer cannot be grown, the slot is left as it was.
    if (!spkit::ensureCapacity(&slot->attachmentVertices, &slot->attachmentVerticesCapacity, count)) return;
    slot->attachmentVerticesCount = count;
    float* vertices = slot->attachmentVertices;
    // Unweighted deforms are positions (blended from the setup positions);
    // weighted ones are offsets (blended from zero).
    const float* setup = t->attachment->bones ? nullptr : t->attachment->vertices;
    const float* prev;
    const float* next = nullptr;
    float percent = 0;
    // Past the last key its vertices are used alone: next stays null and no easing is done.
    if (time >= t->frames[t->framesCount - 1]) {
        prev = t->frameVertices[t->framesCount - 1];
    } else {
        int frame = searchFrame(t, time);
        percent = framePercent(t, frame, time);
        prev = t->frameVertices[frame - 1];
        next = t->frameVertices[frame];
    }
    for (int i = 0; i < count; ++i) {
        // Between keys each value is mixed linearly by the eased percent.
        float value = next ? prev[i] + (next[i] - prev[i]) * percent : prev[i];
        if (alpha == 1) {
            vertices[i] = value;
        } else if (setupPose) {
            // The setup pose's start is the attachment's setup vertices when unweighted, else
            // zero.
            float from = setup ? setup[i] : 0;
            vertices[i] = from + (value - from) * alpha;
        } else {
            vertices[i] += (value - vertices[i]) * alpha;
        }
    }
}

// Fires the events whose times lie in (lastTime, time]; those past eventsCapacity are dropped.
void applyEvents(const spTimeline* t, float lastTime, float time, spEvent** events, int* eventsCount,
                 int eventsCapacity) {
    if (!events || !eventsCount || t->framesCount == 0) return;
    const float* frames = t->frames;
    // For example, with keys at 0.5 and 1.0, lastTime 0.8 and time 0.6, the first pass fires 1.0,
    // and with lastTime -1 the pass below fires 0.5.
    if (lastTime > time) {
        // The animation looped: fire what is left up to its end first.
        applyEvents(t, lastTime, FLT_MAX, events, eventsCount, eventsCapacity);
        lastTime = -1;
    } else if (lastTime >= frames[t->framesCount - 1]) {
        // Nothing is left to fire once lastTime is at or past the last key.
        return;
    }
    if (time < frames[0]) return;
    // searchFrame skips keys at or before lastTime, since they fired on the earlier call.
    int frame = lastTime < frames[0] ? 0 : searchFrame(t, lastTime);
    for (; frame < t->framesCount && time >= frames[frame]; ++frame) {
        if (*eventsCount < eventsCapacity) events[(*eventsCount)++] = t->events[frame];
    }
}

// Resets the draw order to slot order.
void setSetupDrawOrder(spSkeleton* skeleton) {
    // A skeleton without slots has no draw-order array at all (null), and
    // memcpy must not be handed null even for zero bytes.
    if (skeleton->slotsCount <= 0) return;
    std::memcpy(skeleton->drawOrder, skeleton->slots, sizeof(spSlot*) * static_cast<size_t>(skeleton->slotsCount));
}

// Draw order is not blended: like attachments, it switches outright to the key in force or to the
// setup order.
void applyDrawOrder(const spTimeline* t, spSkeleton* skeleton, float time, int setupPose, int mixingOut) {
    if (mixingOut && setupPose) {
        setSetupDrawOrder(skeleton);
        return;
    }
    int frame = frameAt(t, time);
    if (frame < 0) {
        if (setupPose) setSetupDrawOrder(skeleton);
        return;
    }
    // Each key lists, for every draw position, the index of the slot drawn there.
    const int* order = t->drawOrders[frame];
    // A null order, or one written for a different slot count, falls back to setup order, which
    // keeps order[i] within the slot array.
    if (!order || t->drawOrderSlotsCount != skeleton->slotsCount) {
        setSetupDrawOrder(skeleton);
        return;
    }
    for (int i = 0; i < skeleton->slotsCount; ++i) skeleton->drawOrder[i] = skeleton->slots[order[i]];
}

// value = setup + (key - setup) * alpha from the setup pose, else current +
// (key - current) * alpha.
inline void mixValue(float* current, float setup, float key, float alpha, int setupPose) {
    if (setupPose) *current = setup + (key - setup) * alpha;
    else *current += (key - *current) * alpha;
}

// IK keys have stride 3: [time, mix, bend], where only the sign of bend is used.
void applyIk(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose, int mixingOut) {
    spIkConstraint* c = skeleton->ikConstraints[t->index];
    float v[2];
    if (!sampleValues(t, time, v)) {
        if (setupPose) {
            c->mix = c->data->mix;
            c->bendDirection = c->data->bendDirection;
        }
        return;
    }
    mixValue(&c->mix, c->data->mix, v[0], alpha, setupPose);
    // The bend direction is not blended: it is the earlier key's.
    int frame = frameAt(t, time);
    // The third float of the record in force gives the direction; with the before-first case
    // returned above, frame is at least 0.
    int bend = t->frames[frame * t->frameStride + 2] < 0 ? -1 : 1;
    // While mixing out, the bend is reset only for the setup pose, otherwise left as it is.
    if (setupPose && mixingOut) c->bendDirection = c->data->bendDirection;
    else if (!mixingOut) c->bendDirection = bend;
}

// Transform constraint keys have stride 5: [time, rotate, translate, scale, shear] mixes.
void applyTransformConstraint(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose) {
    spTransformConstraint* c = skeleton->transformConstraints[t->index];
    const spTransformConstraintData* d = c->data;
    float v[4];
    if (!sampleValues(t, time, v)) {
        if (setupPose) {
            c->rotateMix = d->rotateMix;
            c->translateMix = d->translateMix;
            c->scaleMix = d->scaleMix;
            c->shearMix = d->shearMix;
        }
        return;
    }
    mixValue(&c->rotateMix, d->rotateMix, v[0], alpha, setupPose);
    mixValue(&c->translateMix, d->translateMix, v[1], alpha, setupPose);
    mixValue(&c->scaleMix, d->scaleMix, v[2], alpha, setupPose);
    mixValue(&c->shearMix, d->shearMix, v[3], alpha, setupPose);
}

// Position and spacing timelines key one value (stride 2), while the mix timeline keys rotate and
// translate mixes (stride 3), so v is sized for two.
void applyPath(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose) {
    spPathConstraint* c = skeleton->pathConstraints[t->index];
    const spPathConstraintData* d = c->data;
    float v[2];
    bool keyed = sampleValues(t, time, v);
    switch (t->type) {
    case SP_TIMELINE_PATHCONSTRAINTPOSITION:
        if (keyed) mixValue(&c->position, d->position, v[0], alpha, setupPose);
        else if (setupPose) c->position = d->position;
        break;
    case SP_TIMELINE_PATHCONSTRAINTSPACING:
        if (keyed) mixValue(&c->spacing, d->spacing, v[0], alpha, setupPose);
        else if (setupPose) c->spacing = d->spacing;
        break;
    default:
        if (keyed) {
            mixValue(&c->rotateMix, d->rotateMix, v[0], alpha, setupPose);
            mixValue(&c->translateMix, d->translateMix, v[1], alpha, setupPose);
        } else if (setupPose) {
            c->rotateMix = d->rotateMix;
            c->translateMix = d->translateMix;
        }
        break;
    }
}

// How many of the things a timeline type keys the skeleton has.
int targetCount(spTimelineType type, const spSkeleton* skeleton) {
    // Used by spTimeline_apply to reject indexes this skeleton does not have.
    switch (type) {
    case SP_TIMELINE_ROTATE:
    case SP_TIMELINE_TRANSLATE:
    case SP_TIMELINE_SCALE:
    case SP_TIMELINE_SHEAR: return skeleton->bonesCount;
    case SP_TIMELINE_ATTACHMENT:
    case SP_TIMELINE_COLOR:
    case SP_TIMELINE_TWOCOLOR:
    case SP_TIMELINE_DEFORM: return skeleton->slotsCount;
    case SP_TIMELINE_IKCONSTRAINT: return skeleton->ikConstraintsCount;
    case SP_TIMELINE_TRANSFORMCONSTRAINT: return skeleton->transformConstraintsCount;
    case SP_TIMELINE_PATHCONSTRAINTPOSITION:
    case SP_TIMELINE_PATHCONSTRAINTSPACING:
    case SP_TIMELINE_PATHCONSTRAINTMIX: return skeleton->pathConstraintsCount;
    default: return 1;  // events and draw order key no single target
    }
}

}  // namespace

extern "C" {

// The event starts with its data's default values; the string is copied, so the event owns and
// frees its own copy.
spEvent* spEvent_create(float time, spEventData* data) {
    auto* self = spkit::newRecord<spEvent>();
    self->time = time;
    self->data = data;
    if (data) {
        self->intValue = data->intValue;
        self->floatValue = data->floatValue;
        self->stringValue = spkit::copyString(data->stringValue);
    }
    return self;
}

void spEvent_dispose(spEvent* self) {
    if (!self) return;
    spkit::freeString(self->stringValue);
    spFree(self);
}

// Floats per frame: the time plus the keyed values. Attachment, deform, event and draw-order
// timelines keep only times here, with their values held in side arrays.
int spTimeline_frameStride(spTimelineType type) {
    switch (type) {
    case SP_TIMELINE_ROTATE: return 2;
    case SP_TIMELINE_TRANSLATE:
    case SP_TIMELINE_SCALE:
    case SP_TIMELINE_SHEAR: return 3;
    case SP_TIMELINE_COLOR: return 5;
    case SP_TIMELINE_TWOCOLOR: return 8;
    case SP_TIMELINE_IKCONSTRAINT: return 3;
    case SP_TIMELINE_TRANSFORMCONSTRAINT: return 5;
    case SP_TIMELINE_PATHCONSTRAINTPOSITION:
    case SP_TIMELINE_PATHCONSTRAINTSPACING: return 2;
    case SP_TIMELINE_PATHCONSTRAINTMIX: return 3;
    default: return 1;
    }
}

spTimeline* spTimeline_create(spTimelineType type, int framesCount) {
    // A timeline needs at least one frame.
    if (framesCount <= 0) return nullptr;
    int stride = spTimeline_frameStride(type);
    // Keeps framesCount * stride * kCurveStride within int range, which also bounds the frame and
    // curve float counts below.
    if (framesCount > INT32_MAX / stride / kCurveStride) return nullptr;
    // The record, its keys and its curves in one block: applying a timeline
    // reads all three, and with many skeletons each block is a cache miss.
    const size_t frameFloats = static_cast<size_t>(framesCount) * static_cast<size_t>(stride);
    // One curve per segment: a one-frame timeline has none, and its curves pointer stays null.
    const size_t curveFloats = static_cast<size_t>(framesCount - 1) * kCurveStride;
    // The block is laid out as [spTimeline][frames: framesCount * stride][curves: (framesCount -
    // 1) * 5], and calloc zeroes every part.
    auto* block = static_cast<char*>(spCalloc(1, sizeof(spTimeline) + sizeof(float) * (frameFloats + curveFloats)));
    if (!block) return nullptr;
    auto* self = reinterpret_cast<spTimeline*>(block);
    self->type = type;
    self->framesCount = framesCount;
    self->frameStride = stride;
    self->frames = reinterpret_cast<float*>(block + sizeof(spTimeline));
    // Curves follow straight after the frame floats in the same block.
    self->curves = curveFloats ? self->frames + frameFloats : nullptr;
    // Only the side array matching the type is made; the others stay null, which
    // spTimeline_dispose relies on.
    switch (type) {
    case SP_TIMELINE_ATTACHMENT: self->attachmentNames = spkit::newArray<const char*>(framesCount); break;
    case SP_TIMELINE_DEFORM: self->frameVertices = spkit::newArray<float*>(framesCount); break;
    case SP_TIMELINE_EVENT: self->events = spkit::newArray<spEvent*>(framesCount); break;
    case SP_TIMELINE_DRAWORDER: self->drawOrders = spkit::newArray<int*>(framesCount); break;
    default: break;
    }
    return self;
}

void spTimeline_dispose(spTimeline* self) {
    if (!self) return;
    // The per-frame entries are freed only from whichever side array this type has.
    for (int i = 0; i < self->framesCount; ++i) {
        if (self->attachmentNames) spkit::freeString(self->attachmentNames[i]);
        if (self->frameVertices) spFree(self->frameVertices[i]);
        if (self->events) spEvent_dispose(self->events[i]);
        if (self->drawOrders) spFree(self->drawOrders[i]);
    }
    spFree(self->attachmentNames);
    spFree(self->frameVertices);
    spFree(self->events);
    spFree(self->drawOrders);
    spFree(self); /* keys and curves included */
}

// Out-of-range segment indexes are ignored, which covers every index on a one-frame timeline with
// null curves.
void spTimeline_setLinear(spTimeline* self, int frameIndex) {
    if (frameIndex < 0 || frameIndex >= self->framesCount - 1) return;
    self->curves[frameIndex * kCurveStride] = SP_CURVE_LINEAR;
}

void spTimeline_setStepped(spTimeline* self, int frameIndex) {
    if (frameIndex < 0 || frameIndex >= self->framesCount - 1) return;
    self->curves[frameIndex * kCurveStride] = SP_CURVE_STEPPED;
}

void spTimeline_setCurve(spTimeline* self, int frameIndex, float cx1, float cy1, float cx2, float cy2) {
    if (frameIndex < 0 || frameIndex >= self->framesCount - 1) return;
    float* curve = self->curves + frameIndex * kCurveStride;
    // Time must not run backwards inside a segment: keep the control points'
    // x within the segment.
    auto clampUnit = [](float v) { return std::isfinite(v) ? (v < 0 ? 0 : (v > 1 ? 1 : v)) : 0.0f; };
    curve[0] = SP_CURVE_BEZIER;
    curve[1] = clampUnit(cx1);
    // A non-finite cy1 becomes 0 and cy2 becomes 1, the y values of the curve's end points.
    curve[2] = std::isfinite(cy1) ? cy1 : 0;
    curve[3] = clampUnit(cx2);
    curve[4] = std::isfinite(cy2) ? cy2 : 1;
}

float spTimeline_getCurvePercent(const spTimeline* self, int frameIndex, float percent) {
    // An index with no curve record leaves the percent linear.
    if (frameIndex < 0 || frameIndex >= self->framesCount - 1) return percent;
    const float* curve = self->curves + frameIndex * kCurveStride;
    // Stepped segments hold the earlier key until the next one.
    if (curve[0] == SP_CURVE_STEPPED) return 0;
    // Any code other than stepped or Bézier reads as linear.
    if (curve[0] != SP_CURVE_BEZIER) return percent;
    if (percent <= 0) return 0;
    if (percent >= 1) return 1;
    // When x and y share the same control values, y equals x at every sample, so the answer equals
    // percent.
    float cx1 = curve[1], cy1 = curve[2], cx2 = curve[3], cy2 = curve[4];
    // The editor eases through the polyline of (0, 0), the curve's points at
    // t = 0.1 .. 0.9 and (1, 1), read off by linear interpolation in x, and
    // animations are tuned to what it shows. x never falls along the curve
    // (control x within [0, 1]), so the first point at or past percent
    // closes the piece that holds it.
    float x0 = 0, y0 = 0;
    for (int i = 1; i < 10; ++i) {
        float t = i * 0.1f;
        float x = bezierAxis(cx1, cx2, t);
        float y = bezierAxis(cy1, cy2, t);
        // Here x0 < percent <= x, so the divisor is positive.
        if (x >= percent) return y0 + (y - y0) * (percent - x0) / (x - x0);
        x0 = x;
        y0 = y;
    }
    // Past the t = 0.9 sample the last piece runs to (1, 1).
    return y0 + (1 - y0) * (percent - x0) / (1 - x0);
}

// The type sits in the high bits, above the target index.
int spTimeline_getPropertyId(const spTimeline* self) {
    switch (self->type) {
    case SP_TIMELINE_DEFORM:
        // Deform ids also add the attachment's id, so deforms of different attachments on one slot
        // differ.
        return (SP_TIMELINE_DEFORM << 24) + (self->attachment ? self->attachment->id : 0) + self->index;
    case SP_TIMELINE_EVENT:
    // Events and draw order have one id per type, with no index.
    case SP_TIMELINE_DRAWORDER: return self->type << 24;
    default: return (self->type << 24) + self->index;
    }
}

void spTimeline_apply(const spTimeline* self, spSkeleton* skeleton, float lastTime, float time, spEvent** events,
                      int* eventsCount, int eventsCapacity, float alpha, int setupPose, int mixingOut) {
    // A timeline of other skeleton data may name what this skeleton lacks.
    if (self->index < 0 || self->index >= targetCount(self->type, skeleton)) return;
    // A time that is no number (an infinite step wrapped by a loop) poses
    // nothing: no frame can be found for it.
    if (std::isnan(time)) return;
    // Attachment, draw-order and event timelines take no alpha; their switches are not blended.
    switch (self->type) {
    case SP_TIMELINE_ROTATE: applyRotate(self, skeleton, time, alpha, setupPose); break;
    case SP_TIMELINE_TRANSLATE:
    case SP_TIMELINE_SHEAR: applyTranslateOrShear(self, skeleton, time, alpha, setupPose); break;
    case SP_TIMELINE_SCALE: applyScale(self, skeleton, time, alpha, setupPose, mixingOut); break;
    case SP_TIMELINE_COLOR:
    case SP_TIMELINE_TWOCOLOR: applyColor(self, skeleton, time, alpha, setupPose); break;
    case SP_TIMELINE_ATTACHMENT: applyAttachment(self, skeleton, time, setupPose, mixingOut); break;
    case SP_TIMELINE_DEFORM: applyDeform(self, skeleton, time, alpha, setupPose); break;
    case SP_TIMELINE_EVENT: applyEvents(self, lastTime, time, events, eventsCount, eventsCapacity); break;
    case SP_TIMELINE_DRAWORDER: applyDrawOrder(self, skeleton, time, setupPose, mixingOut); break;
    case SP_TIMELINE_IKCONSTRAINT: applyIk(self, skeleton, time, alpha, setupPose, mixingOut); break;
    case SP_TIMELINE_TRANSFORMCONSTRAINT: applyTransformConstraint(self, skeleton, time, alpha, setupPose); break;
    case SP_TIMELINE_PATHCONSTRAINTPOSITION:
    case SP_TIMELINE_PATHCONSTRAINTSPACING:
    case SP_TIMELINE_PATHCONSTRAINTMIX: applyPath(self, skeleton, time, alpha, setupPose); break;
    }
}

spAnimation* spAnimation_create(const char* name, int timelinesCount) {
    auto* self = spkit::newRecord<spAnimation>();
    // A null name is stored as an empty string; a negative count is made 0.
    self->name = spkit::copyString(name ? name : "");
    self->timelinesCount = timelinesCount > 0 ? timelinesCount : 0;
    self->timelines = spkit::newArray<spTimeline*>(self->timelinesCount);
    return self;
}

void spAnimation_dispose(spAnimation* self) {
    if (!self) return;
    for (int i = 0; i < self->timelinesCount; ++i) spTimeline_dispose(self->timelines[i]);
    spFree(self->timelines);
    spkit::freeString(self->name);
    spFree(self);
}

// A single spAnimation_apply fires each event key at most once, so an array of this size holds
// every event it can produce.
int spAnimation_getEventFramesCount(const spAnimation* self) {
    int count = 0;
    for (int i = 0; i < self->timelinesCount; ++i) {
        if (self->timelines[i] && self->timelines[i]->type == SP_TIMELINE_EVENT) count += self->timelines[i]->framesCount;
    }
    return count;
}

void spAnimation_apply(const spAnimation* self, spSkeleton* skeleton, float lastTime, float time, int loop,
                       spEvent** events, int* eventsCount, int eventsCapacity, float alpha, int setupPose,
                       int mixingOut) {
    // Looping wraps both times into the duration; with duration 2, time 5 becomes 1 and lastTime
    // 3.8 becomes 1.8, which applyEvents reads as a loop.
    if (loop && self->duration > 0) {
        time = std::fmod(time, self->duration);
        // A lastTime of 0 or below is passed on unwrapped.
        if (lastTime > 0) lastTime = std::fmod(lastTime, self->duration);
    }
    // Timelines are applied in array order, so a later timeline on the same property overwrites an
    // earlier one.
    for (int i = 0; i < self->timelinesCount; ++i) {
        spTimeline_apply(self->timelines[i], skeleton, lastTime, time, events, eventsCount, eventsCapacity, alpha,
                         setupPose, mixingOut);
    }
}

}  // extern "C"

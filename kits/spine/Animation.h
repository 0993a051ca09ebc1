/* Spine runtime kit: animations, their timelines and events.
 *
 * A timeline keys one property over time. Its frames are stored flat: per
 * frame the time followed by the timeline's values (frameStride floats in
 * all). Between two frames the value follows the first frame's curve: linear,
 * stepped (holds the first value) or a cubic bezier from (0,0) to (1,1) with
 * control points (cx1,cy1) and (cx2,cy2), x being time. */
#ifndef SPINE_KIT_ANIMATION_H
#define SPINE_KIT_ANIMATION_H

#include "kits/spine/Skeleton.h"

#ifdef __cplusplus
extern "C" {
#endif

struct spEvent {
    spEventData* data;
    float time;
    int intValue;
    float floatValue;
    const char* stringValue; /* may be null */
};

spEvent* spEvent_create(float time, spEventData* data);
void spEvent_dispose(spEvent* self);

typedef enum spTimelineType {
    SP_TIMELINE_ROTATE,
    SP_TIMELINE_TRANSLATE,
    SP_TIMELINE_SCALE,
    SP_TIMELINE_SHEAR,
    SP_TIMELINE_ATTACHMENT,
    SP_TIMELINE_COLOR,
    SP_TIMELINE_DEFORM,
    SP_TIMELINE_EVENT,
    SP_TIMELINE_DRAWORDER,
    SP_TIMELINE_IKCONSTRAINT,
    SP_TIMELINE_TRANSFORMCONSTRAINT,
    SP_TIMELINE_PATHCONSTRAINTPOSITION,
    SP_TIMELINE_PATHCONSTRAINTSPACING,
    SP_TIMELINE_PATHCONSTRAINTMIX,
    SP_TIMELINE_TWOCOLOR
} spTimelineType;

typedef enum spCurveType { SP_CURVE_LINEAR, SP_CURVE_STEPPED, SP_CURVE_BEZIER } spCurveType;

/* Values per frame after the time:
 *   rotate 1 (degrees); translate, scale, shear 2 (x, y); colour 4 (r, g, b, a);
 *   two-colour 7 (r, g, b, a, r2, g2, b2); IK 2 (mix, bend direction);
 *   transform 4 (rotate, translate, scale, shear mixes); path position and
 *   spacing 1; path mix 2 (rotate, translate); attachment, deform, event and
 *   draw order 0 (their values are in the arrays below). */
struct spTimeline {
    spTimelineType type;
    int index; /* bone, slot or constraint index */
    int framesCount;
    int frameStride;
    float* frames;
    float* curves; /* framesCount - 1 curves of 5 floats: type, cx1, cy1, cx2, cy2 */

    const char** attachmentNames; /* attachment: per frame, may be null */
    spVertexAttachment* attachment; /* deform: the attachment deformed */
    int frameVerticesCount;         /* deform: floats per frame */
    float** frameVertices;          /* deform: per frame */
    spEvent** events;               /* event: per frame */
    int drawOrderSlotsCount;        /* draw order: slots per frame */
    int** drawOrders;               /* draw order: per frame, slot index per draw position, or null (setup) */
};

/* Makes a timeline of framesCount frames (frames and curves zeroed, curves
 * linear). */
spTimeline* spTimeline_create(spTimelineType type, int framesCount);
void spTimeline_dispose(spTimeline* self);
int spTimeline_frameStride(spTimelineType type);
void spTimeline_setLinear(spTimeline* self, int frameIndex);
void spTimeline_setStepped(spTimeline* self, int frameIndex);
void spTimeline_setCurve(spTimeline* self, int frameIndex, float cx1, float cy1, float cx2, float cy2);
/* Eased percent (0..1 in, usually 0..1 out) between frameIndex and the next. */
float spTimeline_getCurvePercent(const spTimeline* self, int frameIndex, float percent);
/* Identifies the property the timeline keys; two timelines with the same id
 * key the same property. */
int spTimeline_getPropertyId(const spTimeline* self);

/* Applies the timeline at time. setupPose: blend from the setup pose (else
 * from the current pose); mixingOut: the animation is being mixed out.
 * Event timelines append the events in (lastTime, time] to events (up to
 * eventsCapacity). */
void spTimeline_apply(const spTimeline* self, spSkeleton* skeleton, float lastTime, float time, spEvent** events,
                      int* eventsCount, int eventsCapacity, float alpha, int setupPose, int mixingOut);

struct spAnimation {
    const char* name;
    float duration;
    int timelinesCount;
    spTimeline** timelines;
};

spAnimation* spAnimation_create(const char* name, int timelinesCount);
void spAnimation_dispose(spAnimation* self);
/* Most events one apply can fire (the animation's event frames). */
int spAnimation_getEventFramesCount(const spAnimation* self);
/* Poses the skeleton at time; with loop, times wrap at the duration. */
void spAnimation_apply(const spAnimation* self, spSkeleton* skeleton, float lastTime, float time, int loop,
                       spEvent** events, int* eventsCount, int eventsCapacity, float alpha, int setupPose,
                       int mixingOut);

#ifdef __cplusplus
}
#endif

#endif

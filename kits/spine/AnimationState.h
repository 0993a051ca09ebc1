/* Spine runtime kit: animation state.
 *
 * Tracks play animations over each other (higher tracks on top). Each track
 * has a current entry, the entries it is still mixing out of (mixingFrom) and
 * entries queued after it (next). Notifications are queued while the state
 * works and delivered in order once it is done: first to the entry's own
 * listener, then to the state's. An entry that ends gets its end and then its
 * dispose notification; queued entries that never played get dispose only.
 * After its dispose notification the process-wide track-entry dispose
 * callback sees the entry, and then it is freed. */
#ifndef SPINE_KIT_ANIMATION_STATE_H
#define SPINE_KIT_ANIMATION_STATE_H

#include "kits/spine/Animation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum spEventType {
    SP_ANIMATION_START,
    SP_ANIMATION_INTERRUPT,
    SP_ANIMATION_END,
    SP_ANIMATION_COMPLETE,
    SP_ANIMATION_DISPOSE,
    SP_ANIMATION_EVENT
} spEventType;

/* event is set for SP_ANIMATION_EVENT only. */
typedef void (*spAnimationStateListener)(spAnimationState* state, spEventType type, spTrackEntry* entry,
                                         spEvent* event);

typedef struct spMixEntry {
    spAnimation* from;
    spAnimation* to;
    float duration;
} spMixEntry;

struct spAnimationStateData {
    spSkeletonData* skeletonData;
    float defaultMix;
    int mixesCount, mixesCapacity;
    spMixEntry* mixes;
};

spAnimationStateData* spAnimationStateData_create(spSkeletonData* skeletonData);
void spAnimationStateData_dispose(spAnimationStateData* self);
/* Answers 0 (and changes nothing) when either name is not an animation. */
int spAnimationStateData_setMixByName(spAnimationStateData* self, const char* fromName, const char* toName,
                                      float duration);
void spAnimationStateData_setMix(spAnimationStateData* self, spAnimation* from, spAnimation* to, float duration);
/* The mix set for the pair, else the default mix. */
float spAnimationStateData_getMix(const spAnimationStateData* self, const spAnimation* from, const spAnimation* to);

struct spTrackEntry {
    spAnimation* animation;
    spTrackEntry* next;
    spTrackEntry* mixingFrom;
    spAnimationStateListener listener;
    int trackIndex;
    int loop;
    float eventThreshold, attachmentThreshold, drawOrderThreshold;
    float animationStart, animationEnd, animationLast, nextAnimationLast;
    float delay, trackTime, trackLast, nextTrackLast, trackEnd, timeScale;
    float alpha, mixTime, mixDuration, mixAlpha;
    int* timelinesFirst; /* per timeline: this entry is the lowest to key its property */
    int timelinesFirstCount;
    int timelinesFirstCapacity;
    float* timelinesRotation; /* per rotate timeline: 2 floats of mixing direction */
    int timelinesRotationCount;
    int timelinesRotationCapacity;
    void* rendererObject;
    void* userData;
};

/* Animation time of the entry: track time wrapped by the loop, within
 * animationStart..animationEnd. */
float spTrackEntry_getAnimationTime(const spTrackEntry* self);

typedef void (*spTrackEntryDisposeCallback)(spTrackEntry* entry);
/* The process-wide callback called with every track entry just before the
 * kit frees it (also when a state is disposed with entries left). */
void spTrackEntry_setDisposeCallback(spTrackEntryDisposeCallback callback);

struct spAnimationState {
    spAnimationStateData* data;
    int tracksCount;
    spTrackEntry** tracks;
    spAnimationStateListener listener;
    float timeScale;
    void* rendererObject;
    void* userData;
};

/* The state does not own its data. */
spAnimationState* spAnimationState_create(spAnimationStateData* data);
/* Frees every entry left (the dispose callback sees each; no listener is
 * called). The state's data is not used, so it may be gone already. */
void spAnimationState_dispose(spAnimationState* self);

void spAnimationState_update(spAnimationState* self, float delta);
/* Poses the skeleton from every track; answers nothing. */
void spAnimationState_apply(spAnimationState* self, spSkeleton* skeleton);

void spAnimationState_clearTracks(spAnimationState* self);
void spAnimationState_clearTrack(spAnimationState* self, int trackIndex);

/* Track indexes from 0 to 999. Null (nothing changes) for a bad index or a
 * null animation. */
spTrackEntry* spAnimationState_setAnimation(spAnimationState* self, int trackIndex, spAnimation* animation,
                                            int loop);
spTrackEntry* spAnimationState_setAnimationByName(spAnimationState* self, int trackIndex,
                                                  const char* animationName, int loop);
/* Queues the animation after the track's last entry. delay <= 0: it starts
 * when the last entry completes its current loop (or its duration), less the
 * mix, plus delay. */
spTrackEntry* spAnimationState_addAnimation(spAnimationState* self, int trackIndex, spAnimation* animation, int loop,
                                            float delay);
spTrackEntry* spAnimationState_addAnimationByName(spAnimationState* self, int trackIndex,
                                                  const char* animationName, int loop, float delay);
/* Null when the track is empty or the index is out of range. */
spTrackEntry* spAnimationState_getCurrent(spAnimationState* self, int trackIndex);

#define SP_MAX_TRACKS 1000

#ifdef __cplusplus
}
#endif

#endif

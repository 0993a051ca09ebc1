// Spine runtime kit: animation state data and animation state.
#include <cfloat>
#include <new>
#include <unordered_set>
#include <vector>

#include "kits/spine/Internal.h"

using spkit::wrapDegrees;

namespace {

// Process-wide, shared by every state; freeEntry calls it for each entry just before the entry's
// memory is released, including from spAnimationState_dispose.
spTrackEntryDisposeCallback gDisposeCallback = nullptr;

// One pending notification; event is set only for SP_ANIMATION_EVENT items, and entry stays valid
// until drain delivers its end or dispose item.
struct QueuedEvent {
    spEventType type;
    spTrackEntry* entry;
    spEvent* event;
};

// Entries a public call hands back: when a listener frees one while the
// call drains its notifications, the call answers null instead.
struct Watch {
    spTrackEntry* entry;
    bool disposed;
};

struct StateImpl {
    spAnimationState super; // first: the public record
    // Collects the events timelines append during one entry's apply. animationsChanged grows it to
    // the most event frames any live animation has, and its size is the capacity passed to
    // spTimeline_apply.
    std::vector<spEvent*> events;
    // Number of filled slots in events; queueEvents and applyMixingFrom reset it to 0, so events
    // never carry over from one entry to the next.
    int eventsCount = 0;
    std::vector<QueuedEvent> queue;
    // Set while drain runs or while clearTracks works, so nested calls only queue and the outer
    // pass delivers everything in order.
    bool drainDisabled = false;
    bool animationsChanged = false;
    // Scratch set for animationsChanged; cleared on each run.
    std::unordered_set<int> propertyIds;
    std::vector<spTrackEntry*> chain; // scratch: a mixing-from chain
    // A stack: nested drainKeeping calls each push their own watch and pop it after draining.
    std::vector<Watch> watches;
};

// Valid only for states made by spAnimationState_create, where the public record is the first
// member of StateImpl.
StateImpl* impl(spAnimationState* state) { return reinterpret_cast<StateImpl*>(state); }

// Flags every watch on this entry so drainKeeping answers null, then runs the dispose callback
// while the entry's fields are still readable, then frees the two arrays the entry owns and the
// entry.
void freeEntry(StateImpl* s, spTrackEntry* entry) {
    for (Watch& watch : s->watches) {
        if (watch.entry == entry) watch.disposed = true;
    }
    if (gDisposeCallback) gDisposeCallback(entry);
    spFree(entry->timelinesFirst);
    spFree(entry->timelinesRotation);
    spFree(entry);
}

// Entries mixing into entry, deepest last: chain[0] is entry itself.
std::vector<spTrackEntry*>& mixingChain(StateImpl* s, spTrackEntry* entry) {
    s->chain.clear();
    for (spTrackEntry* e = entry; e; e = e->mixingFrom) s->chain.push_back(e);
    return s->chain;
}

// START and END change which entries exist, so they flag the timeline marks for recomputation at
// the end of the drain.
void push(StateImpl* s, spEventType type, spTrackEntry* entry, spEvent* event = nullptr) {
    s->queue.push_back(QueuedEvent{type, entry, event});
    if (type == SP_ANIMATION_START || type == SP_ANIMATION_END) s->animationsChanged = true;
}

void notify(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event) {
    if (entry->listener) entry->listener(state, type, entry, event);
    if (state->listener) state->listener(state, type, entry, event);
}

void animationsChanged(StateImpl* s);

// Delivers the queued notifications in order. Listeners may call back into
// the state; what they queue is delivered in the same pass. Tracks that
// changed get their timelines marked now rather than at the next apply (what
// is marked depends only on the tracks, and every change of them marks
// again), so a state set up while a scene loads makes its arrays then.
void drain(StateImpl* s) {
    // A nested call, such as one from a listener, returns here; its queued items are picked up by
    // the outer loop because that loop re-reads the queue size on every pass.
    if (s->drainDisabled) return;
    s->drainDisabled = true;
    spAnimationState* state = &s->super;
    for (size_t i = 0; i < s->queue.size(); ++i) {
        // Copied by value because a listener can push onto the queue and reallocate the vector,
        // which would leave a reference dangling.
        QueuedEvent item = s->queue[i];
        switch (item.type) {
        case SP_ANIMATION_END:
            notify(state, SP_ANIMATION_END, item.entry, nullptr);
            // An entry that ends is disposed right after.
            notify(state, SP_ANIMATION_DISPOSE, item.entry, nullptr);
            // After this call the entry is freed, so no later item may use it; each entry gets
            // exactly one END or DISPOSE item.
            freeEntry(s, item.entry);
            break;
        case SP_ANIMATION_DISPOSE:
            notify(state, SP_ANIMATION_DISPOSE, item.entry, nullptr);
            freeEntry(s, item.entry);
            break;
        default: notify(state, item.type, item.entry, item.event); break;
        }
    }
    s->queue.clear();
    s->drainDisabled = false;
    // Runs after drainDisabled is cleared, using the tracks as the listeners left them.
    if (s->animationsChanged) animationsChanged(s);
}

spTrackEntry* expandToIndex(spAnimationState* state, int index) {
    // May return null when the slot exists but is empty. Otherwise the array grows: with
    // tracksCount 2 and index 4 it becomes 5 long, with slots 2 to 4 null.
    if (index < state->tracksCount) return state->tracks[index];
    auto** tracks = static_cast<spTrackEntry**>(spRealloc(state->tracks, sizeof(spTrackEntry*) * (index + 1)));
    for (int i = state->tracksCount; i <= index; ++i) tracks[i] = nullptr;
    state->tracks = tracks;
    state->tracksCount = index + 1;
    return nullptr;
}

spTrackEntry* newEntry(spAnimationState* state, int trackIndex, spAnimation* animation, int loop,
                       spTrackEntry* last) {
    auto* entry = spkit::newRecord<spTrackEntry>();
    entry->trackIndex = trackIndex;
    entry->animation = animation;
    entry->loop = loop ? 1 : 0;
    entry->animationEnd = animation->duration;
    // -1 marks "never applied". setAnimation tests nextTrackLast against it, and queueEvents sees
    // a non-positive wrapped track time on the first apply.
    entry->animationLast = -1;
    entry->nextAnimationLast = -1;
    entry->trackLast = -1;
    entry->nextTrackLast = -1;
    // FLT_MAX means the entry never ends by time alone.
    entry->trackEnd = FLT_MAX;
    entry->timeScale = 1;
    entry->alpha = 1;
    entry->mixAlpha = 1;
    // The first entry on a track has nothing to mix from, so its mix duration is 0.
    entry->mixDuration = last ? spAnimationStateData_getMix(state->data, last->animation, animation) : 0;
    return entry;
}

void disposeNext(StateImpl* s, spTrackEntry* entry) {
    // Queued entries that never played get only a dispose notification, never an end.
    for (spTrackEntry* next = entry->next; next; next = next->next) push(s, SP_ANIMATION_DISPOSE, next);
    entry->next = nullptr;
}

void setCurrent(StateImpl* s, int index, spTrackEntry* current, bool interrupt) {
    spAnimationState* state = &s->super;
    spTrackEntry* from = expandToIndex(state, index);
    state->tracks[index] = current;
    if (from) {
        // setAnimation passes false when the old entry was already interrupted and ended.
        if (interrupt) push(s, SP_ANIMATION_INTERRUPT, from);
        current->mixingFrom = from;
        current->mixTime = 0;
        // Callers have already queued the old entry's successors for disposal, so the link is cut
        // here.
        from->next = nullptr;
        // The entry mixes out from scratch, whatever direction it mixed in.
        from->timelinesRotationCount = 0;
        // An entry interrupted while mixing in mixes out from where it got.
        if (from->mixingFrom && from->mixDuration > 0) {
            float mixed = from->mixTime / from->mixDuration;
            // For example, an entry 0.1 s into a 0.4 s mix gives mixed = 0.25, so the new entry's
            // mixAlpha becomes 0.25 and the interrupted entry fades out from a quarter weight.
            current->mixAlpha *= mixed < 1 ? mixed : 1;
        }
    }
    push(s, SP_ANIMATION_START, current);
}

// Marks, per timeline of every entry, whether it is the lowest entry (by
// track, then deepest mixing-from first) that keys its property: such
// timelines blend from the setup pose, the others from the current pose.
void animationsChanged(StateImpl* s) {
    spAnimationState* state = &s->super;
    s->animationsChanged = false;
    s->propertyIds.clear();
    int eventsNeeded = 0;
    for (int i = 0; i < state->tracksCount; ++i) {
        if (!state->tracks[i]) continue;
        std::vector<spTrackEntry*>& chain = mixingChain(s, state->tracks[i]);
        // Walks from the deepest mixing-from entry up to the current one, and the tracks from
        // lowest to highest. The first timeline to insert a property id therefore blends from the
        // setup pose.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            spTrackEntry* entry = *it;
            const spAnimation* animation = entry->animation;
            int count = animation->timelinesCount;
            // If allocation fails the entry keeps its old marks; apply treats any timeline beyond
            // timelinesFirstCount as setup pose.
            if (!spkit::ensureCapacity(&entry->timelinesFirst, &entry->timelinesFirstCapacity, count)) continue;
            entry->timelinesFirstCount = count;
            for (int t = 0; t < count; ++t) {
                // insert(...).second is true only when no earlier timeline, on this or a lower
                // entry or track, keyed the same property.
                entry->timelinesFirst[t] = s->propertyIds.insert(spTimeline_getPropertyId(animation->timelines[t])).second;
            }
            int frames = spAnimation_getEventFramesCount(animation);
            if (frames > eventsNeeded) eventsNeeded = frames;
        }
    }
    // The buffer only grows, never shrinks.
    if (static_cast<size_t>(eventsNeeded) > s->events.size()) s->events.resize(static_cast<size_t>(eventsNeeded));
}

void queueEvents(StateImpl* s, spTrackEntry* entry, float animationTime) {
    float start = entry->animationStart, end = entry->animationEnd;
    float duration = end - start;
    // On the first apply trackLast is -1, so the wrapped value is at or below 0, and events at
    // time 0 or later all stay in the first loop.
    float trackLastWrapped = duration != 0 ? std::fmod(entry->trackLast, duration) : 0;
    int i = 0, n = s->eventsCount;
    // Events before the loop's end come before its complete notification.
    for (; i < n; ++i) {
        spEvent* event = s->events[i];
        // The first event earlier than the last wrapped time belongs to the next loop; it and
        // everything after it wait until the complete notification has been queued.
        if (event->time < trackLastWrapped) break;
        if (event->time > end) continue;
        push(s, SP_ANIMATION_EVENT, entry, event);
    }
    // For example, a loop of duration 1 with trackLast 0.9 and trackTime 1.1 gives 0.9 > 0.1, so
    // the loop completed. Without looping, complete fires once: on the apply that first reaches
    // the end.
    bool complete = entry->loop ? duration != 0 && trackLastWrapped > std::fmod(entry->trackTime, duration)
                                : animationTime >= end && entry->animationLast < end;
    if (complete) push(s, SP_ANIMATION_COMPLETE, entry);
    for (; i < n; ++i) {
        spEvent* event = s->events[i];
        if (event->time < start) continue;
        push(s, SP_ANIMATION_EVENT, entry, event);
    }
    s->eventsCount = 0;
}

// Rotation while mixing: blends along the way the bone turned on the first
// mixed frame, and keeps turning that way when the difference crosses 180
// degrees, so a mix never flips to the other side.
void applyRotateTimeline(const spTimeline* t, spSkeleton* skeleton, float time, float alpha, int setupPose,
                         float* rotations, int i, bool firstFrame) {
    // The two slots per timeline hold the accumulated total turn and the last wrapped difference.
    if (firstFrame) rotations[i] = 0;
    if (alpha == 1) {
        // At full weight there is nothing to blend, so the timeline poses the bone directly with
        // no event buffer.
        spTimeline_apply(t, skeleton, 0, time, nullptr, nullptr, 0, 1, setupPose, 0);
        return;
    }
    if (t->index < 0 || t->index >= skeleton->bonesCount) return;
    spBone* bone = skeleton->bones[t->index];
    const float* frames = t->frames;
    if (spkit::beforeFirstFrame(t, time)) {
        if (setupPose) bone->rotation = bone->data->rotation;
        return;
    }
    float r2;
    int last = t->framesCount - 1;
    // Past the last frame, the bone holds the last keyed value as an offset from the setup
    // rotation.
    if (time >= frames[last * 2]) {
        r2 = bone->data->rotation + frames[last * 2 + 1];
    } else {
        int frame = 1;
        while (frame < last && frames[frame * 2] <= time) ++frame;
        float t0 = frames[(frame - 1) * 2], t1 = frames[frame * 2];
        // Two frames at the same time would divide by zero, so percent is 0 instead.
        float percent = t1 > t0 ? (time - t0) / (t1 - t0) : 0;
        percent = spTimeline_getCurvePercent(t, frame - 1, percent < 0 ? 0 : (percent > 1 ? 1 : percent));
        float prev = frames[(frame - 1) * 2 + 1];
        r2 = wrapDegrees(prev + wrapDegrees(frames[frame * 2 + 1] - prev) * percent + bone->data->rotation);
    }
    float r1 = setupPose ? bone->data->rotation : bone->rotation;
    float total, diff = r2 - r1;
    if (diff == 0) {
        total = rotations[i];
    } else {
        diff = wrapDegrees(diff);
        float lastTotal, lastDiff;
        if (firstFrame) {
            lastTotal = 0;
            lastDiff = diff;
        } else {
            lastTotal = rotations[i];
            lastDiff = rotations[i + 1];
        }
        bool current = diff > 0, dir = lastTotal >= 0;
        // A sign change near 0 (not near 180) is a real change of direction.
        if (spkit::signum(lastDiff) != spkit::signum(diff) && std::fabs(lastDiff) <= 90) {
            if (std::fabs(lastTotal) > 180) lastTotal += 360 * spkit::signum(lastTotal);
            dir = current;
        }
        // Keeps the whole turns already made and adds the new difference. For example, lastTotal
        // 370 and diff -10 give -10 + 370 - 10 = 350.
        total = diff + lastTotal - std::fmod(lastTotal, 360.0f);
        // For example, lastTotal 170 and lastDiff 175 followed by diff -175 keep dir true, so
        // total is -175 + 170 - 170 + 360 = 185. The bone keeps turning the same way instead of
        // snapping back.
        if (dir != current) total += 360 * spkit::signum(lastTotal);
        rotations[i] = total;
    }
    rotations[i + 1] = diff;
    bone->rotation = wrapDegrees(r1 + total * alpha);
}

bool prepareRotations(spTrackEntry* entry) {
    bool firstFrame = entry->timelinesRotationCount == 0;
    // Two floats are reserved for every timeline (indexed as timeline index times 2), not only for
    // rotate timelines.
    int needed = entry->animation->timelinesCount * 2;
    if (firstFrame) {
        if (!spkit::ensureCapacity(&entry->timelinesRotation, &entry->timelinesRotationCapacity, needed)) return false;
        entry->timelinesRotationCount = needed;
    }
    // A false result, for example after a failed allocation, makes callers apply rotate timelines
    // through spTimeline_apply without the direction memory.
    return entry->timelinesRotationCount >= needed;
}

// Applies from (mixing out of entry) and answers how far entry has mixed in.
float applyMixingFrom(StateImpl* s, spTrackEntry* entry, spTrackEntry* from, spSkeleton* skeleton) {
    // For example, mixTime 0.1 of mixDuration 0.4 gives mix 0.25, and with alphas of 1 the
    // outgoing entry is applied at alpha 0.75. A zero duration counts as fully mixed.
    float mix = entry->mixDuration == 0 ? 1 : entry->mixTime / entry->mixDuration;
    if (mix > 1) mix = 1;
    // Once the mix reaches a threshold, the outgoing entry stops firing events, and it also stops
    // setting attachments and draw order unless it is the lowest entry to key them.
    bool events = mix < from->eventThreshold;
    bool attachments = mix < from->attachmentThreshold, drawOrder = mix < from->drawOrderThreshold;
    float animationLast = from->animationLast, animationTime = spTrackEntry_getAnimationTime(from);
    float alpha = from->alpha * entry->mixAlpha * (1 - mix);
    bool firstFrame = from->timelinesRotationCount == 0;
    bool rotations = prepareRotations(from);
    const spAnimation* animation = from->animation;
    // With no buffer, nothing is collected for the outgoing entry once it has passed its event
    // threshold.
    spEvent** eventBuffer = events ? s->events.data() : nullptr;
    int capacity = static_cast<int>(s->events.size());
    for (int i = 0; i < animation->timelinesCount; ++i) {
        const spTimeline* timeline = animation->timelines[i];
        int setupPose = i < from->timelinesFirstCount ? from->timelinesFirst[i] : 1;
        if (timeline->type == SP_TIMELINE_ROTATE && rotations) {
            applyRotateTimeline(timeline, skeleton, animationTime, alpha, setupPose, from->timelinesRotation, i * 2,
                                firstFrame);
            continue;
        }
        if (!setupPose) {
            if (!attachments && timeline->type == SP_TIMELINE_ATTACHMENT) continue;
            if (!drawOrder && timeline->type == SP_TIMELINE_DRAWORDER) continue;
        }
        spTimeline_apply(timeline, skeleton, animationLast, animationTime, eventBuffer, &s->eventsCount, capacity,
                         alpha, setupPose, 1);
    }
    // With a zero mix duration the collected events are dropped, and the count reset below keeps
    // them from reaching the current entry.
    if (entry->mixDuration > 0) queueEvents(s, from, animationTime);
    s->eventsCount = 0;
    // These are promoted to animationLast and trackLast by the next updateMixingFrom.
    from->nextAnimationLast = animationTime;
    from->nextTrackLast = from->trackTime;
    return mix;
}

// Advances the entries entry mixes out of, deepest first; an entry whose mix
// is done ends.
void updateMixingFrom(StateImpl* s, spTrackEntry* current, float delta) {
    if (!current->mixingFrom) return;
    std::vector<spTrackEntry*>& chain = mixingChain(s, current);
    // Visits the pairs from the deepest upward: chain[j] mixes from chain[j + 1], and j starts at
    // size - 2.
    for (size_t j = chain.size() - 1; j-- > 0;) {
        spTrackEntry* entry = chain[j];
        spTrackEntry* from = chain[j + 1];
        if (entry->mixingFrom != from) continue;
        // Only the bottom of a chain can end, and only after its mix has run for some time. For
        // example, mixTime 0.25 of 0.2 ends it, and the END item later disposes it.
        if (entry->mixTime >= entry->mixDuration && !from->mixingFrom && entry->mixTime > 0) {
            entry->mixingFrom = nullptr;
            push(s, SP_ANIMATION_END, from);
            continue;
        }
        from->animationLast = from->nextAnimationLast;
        from->trackLast = from->nextTrackLast;
        // The outgoing entry keeps its own time scale, while the mix advances at the incoming
        // entry's scale.
        from->trackTime += delta * from->timeScale;
        entry->mixTime += delta * entry->timeScale;
    }
}

bool validTrack(int trackIndex) { return trackIndex >= 0 && trackIndex < SP_MAX_TRACKS; }

// Drains, then answers entry unless a listener disposed of it meanwhile.
spTrackEntry* drainKeeping(StateImpl* s, spTrackEntry* entry) {
    // The watch records whether a listener frees entry during this drain, through the flag
    // freeEntry sets.
    s->watches.push_back(Watch{entry, false});
    drain(s);
    bool disposed = s->watches.back().disposed;
    s->watches.pop_back();
    return disposed ? nullptr : entry;
}

void clearTrackQueued(StateImpl* s, int trackIndex) {
    spAnimationState* state = &s->super;
    if (trackIndex < 0 || trackIndex >= state->tracksCount) return;
    spTrackEntry* current = state->tracks[trackIndex];
    if (!current) return;
    // The current entry and every entry it mixes from get end, then dispose. Queued entries get
    // dispose only.
    push(s, SP_ANIMATION_END, current);
    disposeNext(s, current);
    for (spTrackEntry* entry = current; entry->mixingFrom;) {
        spTrackEntry* from = entry->mixingFrom;
        push(s, SP_ANIMATION_END, from);
        entry->mixingFrom = nullptr;
        entry = from;
    }
    state->tracks[trackIndex] = nullptr;
}

}  // namespace

extern "C" {

void spTrackEntry_setDisposeCallback(spTrackEntryDisposeCallback callback) { gDisposeCallback = callback; }

float spTrackEntry_getAnimationTime(const spTrackEntry* self) {
    // For example, animationStart 0.5, animationEnd 1.5 and trackTime 2.3 give fmod(2.3, 1) + 0.5
    // = 0.8 when looping. Without looping the result is 2.8, clamped to 1.5.
    if (self->loop) {
        float duration = self->animationEnd - self->animationStart;
        if (duration == 0) return self->animationStart;
        return std::fmod(self->trackTime, duration) + self->animationStart;
    }
    float time = self->trackTime + self->animationStart;
    return time < self->animationEnd ? time : self->animationEnd;
}

spAnimationStateData* spAnimationStateData_create(spSkeletonData* skeletonData) {
    auto* self = spkit::newRecord<spAnimationStateData>();
    self->skeletonData = skeletonData;
    return self;
}

void spAnimationStateData_dispose(spAnimationStateData* self) {
    if (!self) return;
    spFree(self->mixes);
    spFree(self);
}

int spAnimationStateData_setMixByName(spAnimationStateData* self, const char* fromName, const char* toName,
                                      float duration) {
    if (!self->skeletonData) return 0;
    spAnimation* from = spSkeletonData_findAnimation(self->skeletonData, fromName);
    spAnimation* to = spSkeletonData_findAnimation(self->skeletonData, toName);
    if (!from || !to) return 0;
    spAnimationStateData_setMix(self, from, to, duration);
    return 1;
}

// A null animation is ignored. An existing pair only has its duration replaced, and if the array
// cannot grow, the mix is left unset without notice.
void spAnimationStateData_setMix(spAnimationStateData* self, spAnimation* from, spAnimation* to, float duration) {
    if (!from || !to) return;
    for (int i = 0; i < self->mixesCount; ++i) {
        if (self->mixes[i].from == from && self->mixes[i].to == to) {
            self->mixes[i].duration = duration;
            return;
        }
    }
    if (!spkit::ensureCapacity(&self->mixes, &self->mixesCapacity, self->mixesCount + 1)) return;
    self->mixes[self->mixesCount++] = spMixEntry{from, to, duration};
}

// Linear search by animation pointer; the pair is directional, so from A to B and from B to A are
// separate entries.
float spAnimationStateData_getMix(const spAnimationStateData* self, const spAnimation* from, const spAnimation* to) {
    for (int i = 0; i < self->mixesCount; ++i) {
        if (self->mixes[i].from == from && self->mixes[i].to == to) return self->mixes[i].duration;
    }
    return self->defaultMix;
}

spAnimationState* spAnimationState_create(spAnimationStateData* data) {
    // Any allocation failure yields null instead of throwing.
    auto* s = new (std::nothrow) StateImpl();
    if (!s) return nullptr;
    s->super.data = data;
    s->super.timeScale = 1;
    return &s->super;
}

void spAnimationState_dispose(spAnimationState* self) {
    if (!self) return;
    StateImpl* s = impl(self);
    // For each track, frees the queued entries and then the mixing-from chain. Pending
    // notifications are not delivered.
    for (int i = 0; i < self->tracksCount; ++i) {
        spTrackEntry* current = self->tracks[i];
        if (!current) continue;
        for (spTrackEntry* next = current->next; next;) {
            spTrackEntry* after = next->next;
            freeEntry(s, next);
            next = after;
        }
        for (spTrackEntry* entry = current; entry;) {
            spTrackEntry* from = entry->mixingFrom;
            freeEntry(s, entry);
            entry = from;
        }
    }
    spFree(self->tracks);
    delete s;
}

void spAnimationState_update(spAnimationState* self, float delta) {
    StateImpl* s = impl(self);
    // The state's time scale applies to all tracks, and each entry's own scale multiplies it
    // again.
    delta *= self->timeScale;
    // An infinite or undefined step would make every track time NaN.
    if (!std::isfinite(delta)) return;
    for (int i = 0; i < self->tracksCount; ++i) {
        spTrackEntry* current = self->tracks[i];
        if (!current) continue;
        // Last times come from the previous apply, so events and completion are measured between
        // consecutive applies.
        current->animationLast = current->nextAnimationLast;
        current->trackLast = current->nextTrackLast;
        float currentDelta = delta * current->timeScale;
        if (current->delay > 0) {
            current->delay -= currentDelta;
            if (current->delay > 0) continue;
            // Only the part of the step left over after the delay moves the track. For example, a
            // delay of 0.1 against a step of 0.25 leaves 0.15.
            currentDelta = -current->delay;
            current->delay = 0;
        }
        spTrackEntry* next = current->next;
        if (next) {
            // The queued entry takes over once its delay has passed.
            float nextTime = current->trackLast - next->delay;
            if (nextTime >= 0) {
                next->delay = 0;
                next->trackTime = nextTime + delta * next->timeScale;
                current->trackTime += currentDelta;
                setCurrent(s, i, next, true);
                // The incoming entry and those below it count this step toward their mixes.
                for (spTrackEntry* e = next; e->mixingFrom; e = e->mixingFrom) e->mixTime += currentDelta;
                continue;
            }
        } else if (current->trackLast >= current->trackEnd && !current->mixingFrom) {
            // Nothing follows and the track's end is reached.
            self->tracks[i] = nullptr;
            push(s, SP_ANIMATION_END, current);
            disposeNext(s, current);
            continue;
        }
        // Receives the state-scaled step, not the current entry's scaled one, since each entry in
        // the chain applies its own scale.
        updateMixingFrom(s, current, delta);
        current->trackTime += currentDelta;
    }
    drain(s);
}

void spAnimationState_apply(spAnimationState* self, spSkeleton* skeleton) {
    StateImpl* s = impl(self);
    // Recomputes pending marks so every entry has timelinesFirst before any timeline is applied.
    if (s->animationsChanged) animationsChanged(s);
    int capacity = static_cast<int>(s->events.size());
    for (int i = 0; i < self->tracksCount; ++i) {
        spTrackEntry* current = self->tracks[i];
        // An entry still waiting on its delay poses nothing and fires no events.
        if (!current || current->delay > 0) continue;

        float mix = current->alpha;
        if (current->mixingFrom) {
            std::vector<spTrackEntry*>& chain = mixingChain(s, current);
            // Deepest first, so each entry blends over the ones below it.
            float top = 1;
            for (size_t j = chain.size() - 1; j-- > 0;) {
                float m = applyMixingFrom(s, chain[j], chain[j + 1], skeleton);
                // Only the top pair's progress scales the current entry; deeper mixes already
                // shaped what it blends over.
                if (j == 0) top = m;
            }
            mix *= top;
        } else if (current->trackTime >= current->trackEnd) {
            // Past trackEnd the entry is applied at zero weight, which still lets its events and
            // completion be queued.
            mix = 0;
        }

        float animationLast = current->animationLast, animationTime = spTrackEntry_getAnimationTime(current);
        const spAnimation* animation = current->animation;
        // At full weight every timeline poses from the setup pose, and the rotation memory is
        // neither used nor reset.
        if (mix == 1) {
            for (int t = 0; t < animation->timelinesCount; ++t) {
                spTimeline_apply(animation->timelines[t], skeleton, animationLast, animationTime, s->events.data(),
                                 &s->eventsCount, capacity, 1, 1, 0);
            }
        } else {
            bool firstFrame = current->timelinesRotationCount == 0;
            bool rotations = prepareRotations(current);
            for (int t = 0; t < animation->timelinesCount; ++t) {
                const spTimeline* timeline = animation->timelines[t];
                int setupPose = t < current->timelinesFirstCount ? current->timelinesFirst[t] : 1;
                if (timeline->type == SP_TIMELINE_ROTATE && rotations) {
                    applyRotateTimeline(timeline, skeleton, animationTime, mix, setupPose, current->timelinesRotation,
                                        t * 2, firstFrame);
                } else {
                    spTimeline_apply(timeline, skeleton, animationLast, animationTime, s->events.data(),
                                     &s->eventsCount, capacity, mix, setupPose, 0);
                }
            }
        }
        queueEvents(s, current, animationTime);
        current->nextAnimationLast = animationTime;
        current->nextTrackLast = current->trackTime;
    }
    drain(s);
}

void spAnimationState_clearTracks(spAnimationState* self) {
    StateImpl* s = impl(self);
    // Keeps drain a no-op across all tracks, so all end and dispose items go out in one pass.
    // Restoring the previous flag lets an outer drain deliver them when this is called from a
    // listener.
    bool wasDisabled = s->drainDisabled;
    s->drainDisabled = true;
    for (int i = 0; i < self->tracksCount; ++i) clearTrackQueued(s, i);
    self->tracksCount = 0;
    s->drainDisabled = wasDisabled;
    drain(s);
}

void spAnimationState_clearTrack(spAnimationState* self, int trackIndex) {
    StateImpl* s = impl(self);
    clearTrackQueued(s, trackIndex);
    drain(s);
}

spTrackEntry* spAnimationState_setAnimation(spAnimationState* self, int trackIndex, spAnimation* animation,
                                            int loop) {
    if (!animation || !validTrack(trackIndex)) return nullptr;
    StateImpl* s = impl(self);
    bool interrupt = true;
    spTrackEntry* current = expandToIndex(self, trackIndex);
    if (current) {
        // An entry set and then replaced before any apply is dropped: its own mixing-from entry
        // becomes the track's current again, and the new entry mixes from that one instead.
        if (current->nextTrackLast == -1) {
            // Never applied: nothing to mix from; drop it.
            self->tracks[trackIndex] = current->mixingFrom;
            push(s, SP_ANIMATION_INTERRUPT, current);
            push(s, SP_ANIMATION_END, current);
            disposeNext(s, current);
            current = current->mixingFrom;
            interrupt = false;
        } else {
            disposeNext(s, current);
        }
    }
    // current is the entry being mixed from, or null, which gives a mix duration of 0.
    spTrackEntry* entry = newEntry(self, trackIndex, animation, loop, current);
    setCurrent(s, trackIndex, entry, interrupt);
    return drainKeeping(s, entry);
}

spTrackEntry* spAnimationState_setAnimationByName(spAnimationState* self, int trackIndex,
                                                  const char* animationName, int loop) {
    spAnimation* animation = spSkeletonData_findAnimation(self->data->skeletonData, animationName);
    return spAnimationState_setAnimation(self, trackIndex, animation, loop);
}

spTrackEntry* spAnimationState_addAnimation(spAnimationState* self, int trackIndex, spAnimation* animation, int loop,
                                            float delay) {
    if (!animation || !validTrack(trackIndex)) return nullptr;
    StateImpl* s = impl(self);
    spTrackEntry* last = expandToIndex(self, trackIndex);
    if (last) {
        while (last->next) last = last->next;
    }
    spTrackEntry* entry = newEntry(self, trackIndex, animation, loop, last);
    if (!last) {
        setCurrent(s, trackIndex, entry, true);
        // Set after setCurrent, so update and apply wait out the delay before the entry plays.
        entry->delay = delay;
        return drainKeeping(s, entry);
    }
    last->next = entry;
    if (delay <= 0) {
        float duration = last->animationEnd - last->animationStart;
        if (duration != 0) {
            // For example, a 1 s animation at trackTime 2.4 with a 0.2 s mix gives a delay of 0 +
            // 1 × 3 - 0.2 = 2.8. update compares this against the last entry's trackLast.
            float loops = std::floor(last->trackTime / duration);
            if (!std::isfinite(loops) || loops < 0) loops = 0;
            delay += duration * (1 + loops) - spAnimationStateData_getMix(self->data, last->animation, animation);
        } else {
            delay = 0;
        }
    }
    entry->delay = delay;
    // Nothing was queued on this path, so no drain is needed before returning.
    return entry;
}

spTrackEntry* spAnimationState_addAnimationByName(spAnimationState* self, int trackIndex,
                                                  const char* animationName, int loop, float delay) {
    spAnimation* animation = spSkeletonData_findAnimation(self->data->skeletonData, animationName);
    return spAnimationState_addAnimation(self, trackIndex, animation, loop, delay);
}

spTrackEntry* spAnimationState_getCurrent(spAnimationState* self, int trackIndex) {
    if (trackIndex < 0 || trackIndex >= self->tracksCount) return nullptr;
    return self->tracks[trackIndex];
}

}  // extern "C"

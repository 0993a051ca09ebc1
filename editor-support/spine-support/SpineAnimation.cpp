// The Spine animation: the renderer plus an animation state and listeners.
#include "editor-support/spine-support/SpineAnimation.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "base/Log.h"
#include "editor-support/IOBuffer.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/MiddlewareRenderData.h"
#include "editor-support/RenderDataWriter.h"
#include "editor-support/spine-support/SpineRuntimeHooks.h"

namespace spine {

using engine::middleware::MiddlewareManager;

namespace {

// Each of the scratch frame's buffers starts at this size and grows as the
// pass's do.
constexpr size_t kScratchBufferBytes = 4096;

// Calls a copy: a listener that replaces itself (or another) while it runs
// must not destroy the function being called.
template <class Listener, class... A>
void callListener(const Listener& listener, A... args)
{
    if (!listener)
        return;
    Listener call = listener;
    call(args...);
}

// Maps each runtime event type to the matching member of any Listeners type with these six names.
// Other types are ignored, and only the event type passes the spEvent on.
template <class Listeners>
void dispatch(const Listeners& l, spTrackEntry* entry, int type, spEvent* event)
{
    switch (type) {
    case SP_ANIMATION_START:
        callListener(l.startListener, entry);
        break;
    case SP_ANIMATION_INTERRUPT:
        callListener(l.interruptListener, entry);
        break;
    case SP_ANIMATION_END:
        callListener(l.endListener, entry);
        break;
    case SP_ANIMATION_COMPLETE:
        callListener(l.completeListener, entry);
        break;
    case SP_ANIMATION_DISPOSE:
        callListener(l.disposeListener, entry);
        break;
    case SP_ANIMATION_EVENT:
        callListener(l.eventListener, entry, event);
        break;
    default:
        break;
    }
}

} // namespace

// Installed on each state that initialize makes. The state's renderer object is this animation, or
// null on warmPassCode's scratch state and after disposeState; relaying stops there.
void spineAnimationStateCallback(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event)
{
    auto* animation = static_cast<SpineAnimation*>(state->rendererObject);
    if (animation)
        animation->relayStateEvent(entry, type, event);
}

SpineAnimation* SpineAnimation::create()
{
    // nothrow new gives null on allocation failure, and that null is returned as it is.
    auto* animation = new (std::nothrow) SpineAnimation();
    if (animation)
        animation->dropRefLater();
    return animation;
}

SpineAnimation* SpineAnimation::createWithJsonFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                                                   float scale)
{
    return createFromFiles(false, skeletonDataFile, atlasFile, scale);
}

SpineAnimation* SpineAnimation::createWithBinaryFile(const std::string& skeletonDataFile,
                                                     const std::string& atlasFile, float scale)
{
    return createFromFiles(true, skeletonDataFile, atlasFile, scale);
}

SpineAnimation* SpineAnimation::createFromFiles(bool binary, const std::string& skeletonDataFile,
                                                const std::string& atlasFile, float scale)
{
    auto* animation = new (std::nothrow) SpineAnimation();
    if (!animation)
        return nullptr;
    // Picks the reader; the animation is returned whatever the init call did.
    if (binary)
        animation->initWithBinaryFile(skeletonDataFile, atlasFile, scale);
    else
        animation->initWithJsonFile(skeletonDataFile, atlasFile, scale);
    animation->dropRefLater();
    return animation;
}

SpineAnimation::SpineAnimation() = default;

SpineAnimation::SpineAnimation(const std::string& skeletonDataFile, const std::string& atlasFile, float scale)
    : SpineRenderer(skeletonDataFile, atlasFile, scale)
{
    // The state is set up before any lines are gathered, since noteStateLines reads it.
    initialize();
    gatherLinesAhead();
}

SpineAnimation::~SpineAnimation()
{
    // The state goes while the skeleton data it was made over still exists.
    disposeState();
}

void SpineAnimation::disposeState()
{
    spAnimationState* state = _state;
    // Only state data this animation created is disposed with the state; other data is left alone.
    spAnimationStateData* data = state && _ownsAnimationStateData ? state->data : nullptr;
    // Cleared before anything else, so a second call returns at once and the member never points
    // at a retired state.
    _state = nullptr;
    if (!state)
        return;
    // No notification reaches this object from a state it no longer holds.
    state->rendererObject = nullptr;
    // The closure holds copies of the two pointers only, so the disposal does not need this object
    // to exist whenever retire runs it.
    retire([state, data] {
        spAnimationState_dispose(state);
        if (data)
            spAnimationStateData_dispose(data);
    });
}

void SpineAnimation::initialize()
{
    // Busy for the whole re-initialisation, so an update reached from inside it returns at once.
    BusyScope busy(this);
    SpineRenderer::initialize();
    // The previous state goes after the base initialisation. With no skeleton the animation keeps
    // no state, and every state call below returns early.
    disposeState();
    _ownsAnimationStateData = true;
    if (!_skeleton)
        return;
    SpinePackingScope packing;
    spAnimationStateData* data = spAnimationStateData_create(_skeleton->data);
    spAnimationState* state = data ? spAnimationState_create(data) : nullptr;
    // On a failed create the data is freed here, since no state owns it yet.
    if (!state) {
        if (data)
            spAnimationStateData_dispose(data);
        return;
    }
    // Links the state to this animation so the callback relays its notifications to the listeners.
    state->rendererObject = this;
    state->listener = spineAnimationStateCallback;
    _state = state;
}

void SpineAnimation::update(float dt)
{
    // An update reached while this animation is busy is dropped. That covers calls from a listener
    // during update, setAnimation, addAnimation, initialize or a clear.
    if (isBusy())
        return;
    BusyScope busy(this);
    // The frame is drawn from the previous update's pose before the state advances; a paused
    // animation still draws but does not advance.
    const bool drew = drawFrame(dt);
    if (!_paused) {
        // Each step reads the state and skeleton again: a listener of the
        // step before may have replaced them.
        if (_state)
            spAnimationState_update(_state, scaledStep(dt));
        if (_state && _skeleton)
            spAnimationState_apply(_state, _skeleton);
        if (_skeleton)
            spSkeleton_updateWorldTransform(_skeleton);
    }
    // Lines are noted only after a frame that drew, once the step has run.
    if (drew) {
        noteStateLines();
        endFrameLines();
    }
}

void SpineAnimation::gatherLinesAhead()
{
    if (!noteLinesAhead())
        return;
    noteStateLines();
    endFrameLines();
}

void SpineAnimation::gatherLinesBeforeFirstPass()
{
    // Set up before its first pass (at scene load), the animation's lines
    // come with it. One that no pass will draw yet (not registered) leaves
    // them to its first pass, however often it is set up meanwhile.
    MiddlewareManager* manager = MiddlewareManager::existingInstance();
    if (!hasDrawn() && manager && manager->isRegistered(this)) {
        gatherLinesAhead();
        warmPassCode();
    }
}

void SpineAnimation::warmPassCode()
{
    // Requires a skeleton, a state and at least 8 entries in _worldVertices. takePassWarming is
    // true only for the set's first caller, so the rest runs once per shared set.
    if (!_skeleton || !_state || _worldVertices.size() < 8 || !takePassWarming())
        return;
    spSkeletonData* data = _skeleton->data;
    // A scratch skeleton and state are built over the same data, leaving the real ones as they
    // are. If any creation fails the work is skipped, and whatever was created is still disposed
    // below.
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* stateData = spAnimationStateData_create(data);
    spAnimationState* state = stateData ? spAnimationState_create(stateData) : nullptr;
    if (skeleton && state) {
        // Its notifications take the real relay's first steps and stop
        // there: the scratch state has no renderer object.
        state->listener = spineAnimationStateCallback;
        // Each track's current animation and loop flag are copied; entries being mixed from are
        // not.
        for (int t = 0; t < _state->tracksCount; ++t) {
            const spTrackEntry* entry = _state->tracks[t];
            if (entry && entry->animation)
                spAnimationState_setAnimation(state, t, entry->animation, entry->loop);
        }
        // One step of 1/60 s is used, for the draw and for the state update.
        constexpr float kStep = 1.0f / 60;
        // The real skeleton's colour is copied so the slot drawing sees the same colour.
        skeleton->color = _skeleton->color;
        spSkeleton_update(skeleton, kStep);
        std::vector<engine::middleware::MiddlewareVertex> scratch;
        // The writing into scratch buffers of the same kinds as the pass's.
        engine::middleware::IOBuffer vertices(kScratchBufferBytes), indices(kScratchBufferBytes),
            materials(kScratchBufferBytes);
        engine::middleware::RenderDataWriter writer;
        writer.beginScratch(&vertices, &indices, &materials);
        drawSlots(skeleton, &writer, &scratch);
        writer.end(nullptr);
        spAnimationState_update(state, kStep);
        spAnimationState_apply(state, skeleton);
        spSkeleton_updateWorldTransform(skeleton);
        // Last, the uploads' code, with bytes the GL buffers already hold.
        if (MiddlewareManager* manager = MiddlewareManager::existingInstance())
            manager->rehearseUploads();
    }
    // Disposed in reverse order of creation: the state, then its data, then the skeleton.
    if (state)
        spAnimationState_dispose(state);
    if (stateData)
        spAnimationStateData_dispose(stateData);
    if (skeleton)
        spSkeleton_dispose(skeleton);
}

void SpineAnimation::noteStateLines()
{
    // Long timelines are searched, not read whole: their first lines only.
    static constexpr size_t kArrayHead = 256;
    // Caps each array at its first 256 bytes, so 100 floats (400 bytes) are noted as 256.
    const auto noteArray = [this](const void* block, size_t count, size_t size) {
        noteLines(block, std::min(count * size, kArrayHead));
    };
    const auto noteDataArray = [this](const void* block, size_t count, size_t size) {
        noteDataLines(block, std::min(count * size, kArrayHead));
    };
    // Frames are signed with the state, each entry and its animation on every call, whether or not
    // lines are being gathered.
    signFrame(_state);
    if (_state)
        for (int t = 0; t < _state->tracksCount; ++t)
            for (const spTrackEntry* entry = _state->tracks[t]; entry; entry = entry->mixingFrom) {
                signFrame(entry);
                signFrame(entry->animation);
            }
    if (!gatheringLines())
        return;
    noteLines(&_state, sizeof _state);
    if (!_state)
        return;
    noteLines(_state, sizeof(spAnimationState));
    // Negative counts are clamped to 0 before the byte count is formed.
    noteArray(_state->tracks, static_cast<size_t>(std::max(_state->tracksCount, 0)), sizeof(spTrackEntry*));
    for (int t = 0; t < _state->tracksCount; ++t) {
        // The walk follows mixingFrom, so every entry in a mix chain is noted.
        for (const spTrackEntry* entry = _state->tracks[t]; entry; entry = entry->mixingFrom) {
            noteLines(entry, sizeof(spTrackEntry));
            noteArray(entry->timelinesFirst, static_cast<size_t>(std::max(entry->timelinesFirstCount, 0)),
                      sizeof(int));
            noteArray(entry->timelinesRotation, static_cast<size_t>(std::max(entry->timelinesRotationCount, 0)),
                      sizeof(float));
            const spAnimation* animation = entry->animation;
            if (!animation)
                continue;
            // Animations and timelines belong to the skeleton data and go through noteDataLines;
            // the state's own objects above go through noteLines.
            noteDataLines(animation, sizeof(spAnimation));
            noteDataLines(animation->timelines, sizeof(spTimeline*) * static_cast<size_t>(std::max(animation->timelinesCount, 0)));
            for (int k = 0; k < animation->timelinesCount; ++k) {
                const spTimeline* timeline = animation->timelines[k];
                noteDataLines(timeline, sizeof(spTimeline));
                const auto frames = static_cast<size_t>(std::max(timeline->framesCount, 0));
                // The size is frames times frameStride floats: 30 frames of stride 3 make 90
                // floats, 360 bytes, capped at 256.
                noteDataArray(timeline->frames, frames * static_cast<size_t>(std::max(timeline->frameStride, 0)),
                          sizeof(float));
                // Counted as five curve floats per frame: 30 frames make 150 floats, 600 bytes,
                // capped at 256.
                noteDataArray(timeline->curves, frames * 5, sizeof(float));
            }
        }
    }
}

void SpineAnimation::relayStateEvent(spTrackEntry* entry, int type, spEvent* event)
{
    // References to this animation's own listeners under the member names dispatch expects,
    // matching TrackEntryListeners. callListener copies each one only when it calls it.
    struct Own {
        const EntryListener& startListener;
        const EntryListener& interruptListener;
        const EntryListener& endListener;
        const EntryListener& disposeListener;
        const EntryListener& completeListener;
        const EventListener& eventListener;
    } own{_startListener, _interruptListener, _endListener, _disposeListener, _completeListener, _eventListener};
    dispatch(own, entry, type, event);
}

void SpineAnimation::relayEntryEvent(spTrackEntry* entry, int type, spEvent* event)
{
    // Per-entry listeners hang off the entry's renderer object; an entry without them is not
    // relayed.
    auto* listeners = entry ? static_cast<TrackEntryListeners*>(entry->rendererObject) : nullptr;
    if (listeners)
        dispatch(*listeners, entry, type, event);
}

// Like findAnimation, but logs a name that is not found.
spAnimation* SpineAnimation::lookUp(const std::string& name) const
{
    spAnimation* animation = findAnimation(name);
    if (!animation)
        engine::printLog("Spine: Animation not found: %s", name.c_str());
    return animation;
}

spAnimation* SpineAnimation::findAnimation(const std::string& name) const
{
    return _skeleton ? spSkeletonData_findAnimation(_skeleton->data, name.c_str()) : nullptr;
}

spTrackEntry* SpineAnimation::setAnimation(int trackIndex, const std::string& name, bool loop)
{
    // The name is looked up, and logged if unknown, before the state is checked. The state is kept
    // to detect a replacement.
    spAnimation* animation = lookUp(name);
    spAnimationState* state = _state;
    if (!animation || !state)
        return nullptr;
    spTrackEntry* entry;
    {
        BusyScope busy(this);
        // Setting an animation can notify listeners, for example with the replaced entry's
        // interrupt and end. Those listeners may re-initialise this animation and replace _state.
        entry = spAnimationState_setAnimation(state, trackIndex, animation, loop ? 1 : 0);
        if (_state == state)
            gatherLinesBeforeFirstPass();
    }
    // A listener that re-initialised this animation retired the state the
    // entry belongs to.
    return _state == state ? entry : nullptr;
}

spTrackEntry* SpineAnimation::addAnimation(int trackIndex, const std::string& name, bool loop, float delay)
{
    // NaN and infinite delays are rejected with a log before any lookup.
    if (!std::isfinite(delay)) {
        engine::printLog("SpineAnimation.addAnimation: the delay %g is not a finite number", delay);
        return nullptr;
    }
    spAnimation* animation = lookUp(name);
    spAnimationState* state = _state;
    if (!animation || !state)
        return nullptr;
    spTrackEntry* entry;
    {
        BusyScope busy(this);
        entry = spAnimationState_addAnimation(state, trackIndex, animation, loop ? 1 : 0, delay);
        if (_state == state)
            gatherLinesBeforeFirstPass();
    }
    return _state == state ? entry : nullptr;
}

void SpineAnimation::setMix(const std::string& fromAnimation, const std::string& toAnimation, float duration)
{
    if (!std::isfinite(duration)) {
        engine::printLog("SpineAnimation.setMix: the duration %g is not a finite number", duration);
        return;
    }
    // Without a state the mix is dropped; with one it is stored on the state's animation state
    // data, not on the skeleton data.
    if (_state)
        spAnimationStateData_setMixByName(_state->data, fromAnimation.c_str(), toAnimation.c_str(), duration);
}

spTrackEntry* SpineAnimation::getCurrent(int trackIndex)
{
    return _state ? spAnimationState_getCurrent(_state, trackIndex) : nullptr;
}

void SpineAnimation::clearTracks()
{
    if (!_state)
        return;
    // Clearing notifies listeners of the cleared entries, so it runs busy like setAnimation.
    BusyScope busy(this);
    spAnimationState_clearTracks(_state);
}

void SpineAnimation::clearTrack(int trackIndex)
{
    if (!_state)
        return;
    BusyScope busy(this);
    spAnimationState_clearTrack(_state, trackIndex);
}

} // namespace spine

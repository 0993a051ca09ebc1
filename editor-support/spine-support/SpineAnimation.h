// spine::SpineAnimation: a Spine renderer with an animation state. Scripts
// set, queue and mix animations by name on tracks and receive the state's
// notifications through six listeners. Each manager pass draws the current
// pose first and then advances and applies the state, so a pass shows the
// pose computed in the pass before.
//
// Listeners run inside the runtime's state calls (the manager's pass, or a
// set/add/clear call that ends an entry). They may call back into this
// animation: they may replace themselves, set or clear animations and even
// re-initialise it (the old state is disposed after the call); a re-entrant
// update is ignored. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "editor-support/spine-support/SpineRenderer.h"

namespace spine {

// Six listeners in the order start, interrupt, end, dispose, complete, event:
// the per-entry record relayEntryEvent reads from a track entry's renderer
// object.
struct TrackEntryListeners {
    std::function<void(spTrackEntry*)> startListener;
    std::function<void(spTrackEntry*)> interruptListener;
    std::function<void(spTrackEntry*)> endListener;
    std::function<void(spTrackEntry*)> disposeListener;
    std::function<void(spTrackEntry*)> completeListener;
    std::function<void(spTrackEntry*, spEvent*)> eventListener;
};

class SpineAnimation : public SpineRenderer {
public:
    using EntryListener = std::function<void(spTrackEntry*)>;
    using EventListener = std::function<void(spTrackEntry*, spEvent*)>;

    static SpineAnimation* create();
    static SpineAnimation* createWithJsonFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                                              float scale = 1);
    static SpineAnimation* createWithBinaryFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                                                float scale = 1);

    SpineAnimation();
    SpineAnimation(const std::string& skeletonDataFile, const std::string& atlasFile, float scale);
    ~SpineAnimation() override;

    // Draws (in the manager's pass), then, unless paused, advances the state
    // by dt times the time scale, applies it and poses the skeleton.
    void update(float dt) override;
    // The renderer's initialisation, then a new state over new state data
    // of the skeleton's data (none without a skeleton).
    void initialize() override;
    virtual void relayStateEvent(spTrackEntry* entry, int type, spEvent* event);
    virtual void relayEntryEvent(spTrackEntry* entry, int type, spEvent* event);

    // Null (and the line "Spine: Animation not found: <name>") for a name the
    // skeleton data does not have.
    spTrackEntry* setAnimation(int trackIndex, const std::string& name, bool loop);
    spTrackEntry* addAnimation(int trackIndex, const std::string& name, bool loop, float delay = 0);
    spAnimation* findAnimation(const std::string& name) const;
    void setMix(const std::string& fromAnimation, const std::string& toAnimation, float duration);
    spTrackEntry* getCurrent(int trackIndex = 0);
    void clearTracks();
    void clearTrack(int trackIndex = 0);
    spAnimationState* getState() const { return _state; }

    // Each replaces the listener of its kind; an empty function silences it.
    void setStartListener(const EntryListener& listener) { _startListener = listener; }
    void setInterruptListener(const EntryListener& listener) { _interruptListener = listener; }
    void setEndListener(const EntryListener& listener) { _endListener = listener; }
    void setDisposeListener(const EntryListener& listener) { _disposeListener = listener; }
    void setCompleteListener(const EntryListener& listener) { _completeListener = listener; }
    void setEventListener(const EventListener& listener) { _eventListener = listener; }

private:
    // Adds the track entries and timelines the next frame reads to the
    // renderer's prefetch list.
    void noteStateLines();
    void gatherLinesAhead() override;
    void gatherLinesBeforeFirstPass();
    // Runs a pass's code once (drawing and writing the frame, the state's
    // step and apply, the bones' world transforms) on a scratch skeleton and
    // state over the same data with the same tracks, writing into scratch
    // buffers, then has the manager rehearse its uploads
    // (MiddlewareManager::rehearseUploads): the first renderer of each
    // skeleton data does, when an animation is set before its first pass.
    // Nothing of this renderer, its skeleton, state, listeners or the shared
    // buffers is touched, and the GL buffers are sent bytes they already
    // hold: what the first pass then finds is code and data that ran lately
    // rather than code last run (or never run) before the scene's building.
    void warmPassCode();
    static SpineAnimation* createFromFiles(bool binary, const std::string& skeletonDataFile,
                                           const std::string& atlasFile, float scale);
    spAnimation* lookUp(const std::string& name) const;
    void disposeState();

    spAnimationState* _state = nullptr;
    bool _ownsAnimationStateData = false;
    EntryListener _startListener;
    EntryListener _interruptListener;
    EntryListener _endListener;
    EntryListener _disposeListener;
    EntryListener _completeListener;
    EventListener _eventListener;
};

// The state listener handed to the runtime: relays to the SpineAnimation held
// as the state's renderer object.
void spineAnimationStateCallback(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event);

} // namespace spine

// Animation state: the notification transcript of a set/add/mix sequence,
// replacing, clearing, delays, time scales and the track-entry dispose
// callback.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "SpineTestSupport.h"

using namespace spinetest;

namespace {

const char* const kTypes[] = {"start", "interrupt", "end", "complete", "dispose", "event"};

std::string gTranscript;
int gFreed = 0;
// Marks an entry the dispose callback has seen. An entry's address says
// nothing: a freed entry's memory is handed to the next one made.
char gDisposedMark;

void listener(spAnimationState*, spEventType type, spTrackEntry* entry, spEvent* event) {
    std::ostringstream line;
    line << kTypes[type] << " " << entry->trackIndex << " " << entry->animation->name;
    if (event) line << " " << event->data->name << " " << event->time << " " << event->intValue << " "
                    << (event->stringValue ? event->stringValue : "-");
    gTranscript += line.str() + "\n";
}

void disposeCallback(spTrackEntry* entry) {
    // Called once per entry, after its dispose notification (a second call
    // for the same entry would find the mark; under the sanitizers it reads
    // freed memory).
    EXPECT_NE(entry->userData, &gDisposedMark);
    entry->userData = &gDisposedMark;
    ++gFreed;
}

class SpineState : public ::testing::Test {
protected:
    void SetUp() override {
        loadHero(hero, false);
        skeleton = spSkeleton_create(hero.data);
        stateData = spAnimationStateData_create(hero.data);
        state = spAnimationState_create(stateData);
        state->listener = listener;
        gTranscript.clear();
        gFreed = 0;
        spTrackEntry_setDisposeCallback(disposeCallback);
    }
    void TearDown() override {
        spAnimationState_dispose(state);
        spAnimationStateData_dispose(stateData);
        spSkeleton_dispose(skeleton);
        spTrackEntry_setDisposeCallback(nullptr);
    }
    void step(float dt, int times = 1) {
        for (int i = 0; i < times; ++i) {
            spAnimationState_update(state, dt);
            spAnimationState_apply(state, skeleton);
        }
    }
    spAnimation* animation(const char* name) { return spSkeletonData_findAnimation(hero.data, name); }

    Loaded hero;
    spSkeleton* skeleton = nullptr;
    spAnimationStateData* stateData = nullptr;
    spAnimationState* state = nullptr;
};

}  // namespace

// walk loops (1 s, footsteps at 0.25 and 0.75); jump (0.5 s, a shout at
// 0.1) is queued after it with a 0.2 s mix, so it starts 0.8 s into walk's
// first loop, once walk's track time has passed that (the update that sees
// 1.0 s), and walk ends when the mix is done.
TEST_F(SpineState, SetAddMixTranscript) {
    EXPECT_EQ(spAnimationStateData_setMixByName(stateData, "walk", "jump", 0.2f), 1);
    EXPECT_EQ(spAnimationStateData_setMixByName(stateData, "walk", "nope", 0.2f), 0);
    spTrackEntry* walk = spAnimationState_setAnimationByName(state, 0, "walk", 1);
    ASSERT_NE(walk, nullptr);
    spTrackEntry* jump = spAnimationState_addAnimationByName(state, 0, "jump", 0, 0);
    ASSERT_NE(jump, nullptr);
    EXPECT_FLOAT_EQ(jump->delay, 0.8f);
    EXPECT_FLOAT_EQ(jump->mixDuration, 0.2f);
    EXPECT_EQ(walk->next, jump);
    step(0.25f, 4);
    EXPECT_EQ(spAnimationState_getCurrent(state, 0), walk);
    step(0.25f);
    EXPECT_EQ(spAnimationState_getCurrent(state, 0), jump);
    EXPECT_EQ(jump->mixingFrom, walk);
    step(0.25f, 3);
    EXPECT_EQ(jump->mixingFrom, nullptr);
    spAnimationState_clearTracks(state);
    EXPECT_EQ(spAnimationState_getCurrent(state, 0), nullptr);
    EXPECT_EQ(gTranscript,
              "start 0 walk\n"
              "event 0 walk footstep 0.25 3 left\n"
              "event 0 walk footstep 0.75 4 right\n"
              "complete 0 walk\n"
              "interrupt 0 walk\n"
              "start 0 jump\n"
              "event 0 jump shout 0.1 0 -\n"
              "end 0 walk\n"
              "dispose 0 walk\n"
              "complete 0 jump\n"
              "end 0 jump\n"
              "dispose 0 jump\n");
    EXPECT_EQ(gFreed, 2);
}

// Replacing an entry that was never applied drops it (no mix from it);
// replacing an applied one interrupts it and mixes; queued entries that never
// played are disposed without an end.
TEST_F(SpineState, ReplacingAndClearing) {
    spTrackEntry* first = spAnimationState_setAnimation(state, 1, animation("walk"), 0);
    spTrackEntry* second = spAnimationState_setAnimation(state, 1, animation("jump"), 0);
    EXPECT_EQ(second->mixingFrom, nullptr);
    EXPECT_EQ(gTranscript,
              "start 1 walk\n"
              "interrupt 1 walk\n"
              "end 1 walk\n"
              "dispose 1 walk\n"
              "start 1 jump\n");
    (void)first;
    gTranscript.clear();
    stateData->defaultMix = 0.5f;
    step(0.1f);
    spTrackEntry* third = spAnimationState_setAnimation(state, 1, animation("walk"), 1);
    EXPECT_EQ(third->mixingFrom, second);
    EXPECT_FLOAT_EQ(third->mixDuration, 0.5f);
    spAnimationState_addAnimation(state, 1, animation("jump"), 0, 5);
    spAnimationState_addAnimation(state, 1, animation("jump"), 0, 5);
    EXPECT_EQ(spAnimationState_getCurrent(state, 0), nullptr);  // other tracks stay empty
    EXPECT_EQ(spAnimationState_getCurrent(state, -1), nullptr);
    EXPECT_EQ(spAnimationState_getCurrent(state, 1000), nullptr);
    spAnimationState_clearTrack(state, 1);
    EXPECT_EQ(gTranscript,
              "event 1 jump shout 0.1 0 -\n"
              "interrupt 1 jump\n"
              "start 1 walk\n"
              "end 1 walk\n"
              "dispose 1 walk\n"
              "dispose 1 jump\n"
              "dispose 1 jump\n"
              "end 1 jump\n"
              "dispose 1 jump\n");
    EXPECT_EQ(gFreed, 5);
    // Bad tracks and missing animations change nothing.
    EXPECT_EQ(spAnimationState_setAnimation(state, -1, animation("walk"), 0), nullptr);
    EXPECT_EQ(spAnimationState_setAnimation(state, SP_MAX_TRACKS, animation("walk"), 0), nullptr);
    EXPECT_EQ(spAnimationState_setAnimationByName(state, 0, "nope", 0), nullptr);
    EXPECT_EQ(spAnimationState_addAnimationByName(state, 0, "nope", 0, 0), nullptr);
    spAnimationState_clearTrack(state, 77);
}

// The order of end and dispose within one drained batch: an entry ended by
// clearing gets end then dispose; a listener that clears the track while the
// start of setAnimation is delivered makes that call answer null rather than
// a freed entry.
TEST_F(SpineState, ListenerClearingDuringStart) {
    state->listener = [](spAnimationState* s, spEventType type, spTrackEntry* entry, spEvent* event) {
        listener(s, type, entry, event);
        if (type == SP_ANIMATION_START) spAnimationState_clearTrack(s, entry->trackIndex);
    };
    EXPECT_EQ(spAnimationState_setAnimation(state, 0, animation("walk"), 1), nullptr);
    EXPECT_EQ(gTranscript, "start 0 walk\nend 0 walk\ndispose 0 walk\n");
    EXPECT_EQ(gFreed, 1);
}

TEST_F(SpineState, DelaysTimeScalesAndTrackEnd) {
    spTrackEntry* walk = spAnimationState_addAnimation(state, 0, animation("walk"), 0, 0.5f);
    EXPECT_FLOAT_EQ(walk->delay, 0.5f);
    step(0.25f);
    EXPECT_FLOAT_EQ(walk->trackTime, 0);  // still waiting
    step(0.5f);
    EXPECT_FLOAT_EQ(walk->trackTime, 0.25f);  // the delay's remainder counts
    walk->timeScale = 2;
    state->timeScale = 0.5f;
    step(0.5f);
    EXPECT_FLOAT_EQ(walk->trackTime, 0.75f);
    EXPECT_FLOAT_EQ(spTrackEntry_getAnimationTime(walk), 0.75f);
    walk->trackEnd = 1;
    gTranscript.clear();
    step(0.5f, 3);
    // A non-looping entry holds its last pose past its end; past trackEnd the
    // track is cleared.
    EXPECT_EQ(spAnimationState_getCurrent(state, 0), nullptr);
    EXPECT_EQ(gTranscript, "complete 0 walk\nend 0 walk\ndispose 0 walk\n");
}

// The entry's own listener hears first, then the state's; a state disposed
// with entries left frees them through the callback without notifications.
TEST_F(SpineState, EntryListenerAndDisposeWithEntriesLeft) {
    spTrackEntry* walk = spAnimationState_setAnimation(state, 0, animation("walk"), 1);
    walk->listener = [](spAnimationState*, spEventType type, spTrackEntry*, spEvent*) {
        gTranscript += std::string("own ") + kTypes[type] + "\n";
    };
    spAnimationState_addAnimation(state, 0, animation("jump"), 0, 0);
    spAnimationState_setAnimation(state, 2, animation("jump"), 0);
    gTranscript.clear();
    step(0.3f);
    EXPECT_EQ(gTranscript, "own event\nevent 0 walk footstep 0.25 3 left\nevent 2 jump shout 0.1 0 -\n");
    gTranscript.clear();
    spAnimationState_dispose(state);
    state = spAnimationState_create(stateData);
    EXPECT_EQ(gTranscript, "");
    EXPECT_EQ(gFreed, 3);
}

// Mixing: the old animation keeps playing and fades out while the new one
// fades in; once the mix is done only the new pose is left.
TEST_F(SpineState, MixBlendsPoses) {
    spBone* hip = spSkeleton_findBone(skeleton, "hip");
    spAnimation_apply(animation("walk"), skeleton, -1, 0.75f, 1, nullptr, nullptr, 0, 1, 1, 0);
    float walkAt075 = hip->rotation;
    EXPECT_GT(walkAt075, 15 + 40 * 0.75f);  // the ease-in-out is ahead of linear there
    spSkeleton_setToSetupPose(skeleton);

    spAnimationStateData_setMixByName(stateData, "walk", "jump", 0.5f);
    spAnimationState_setAnimationByName(state, 0, "walk", 1);
    step(0.5f);
    spAnimationState_setAnimationByName(state, 0, "jump", 0);
    step(0.25f);
    // Half way into the mix, walk at 0.75 s counts half.
    EXPECT_NEAR(hip->rotation, 15 + (walkAt075 - 15) * 0.5f, 1e-3);
    step(0.25f, 2);
    EXPECT_NEAR(hip->rotation, 15, 1e-4);
    EXPECT_NEAR(hip->scaleX, 1.5f * 1.1f, 1e-4);
}

// An infinite step or time scale on a looping track wraps its time to NaN.
// No timeline may search its frames with that time (the search would find
// frame 0 and the interpolation read the frame before the array): the pose
// stays where it was, every value finite, and later ordinary steps play on.
TEST_F(SpineState, NonFiniteStepsAndScalesLeaveThePoseAlone) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float stateScale, entryScale, dt;
    } cases[] = {
        {"infinite step", 1, 1, inf},        {"NaN step", 1, 1, nan},
        {"infinite state scale", inf, 1, 0.1f}, {"NaN state scale", nan, 1, 0.1f},
        {"infinite entry scale", 1, inf, 0.1f}, {"NaN entry scale", 1, nan, 0.1f},
        {"huge finite product", 1e30f, 1e30f, 1e30f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spAnimationState_clearTracks(state);
        spSkeleton_setToSetupPose(skeleton);
        state->timeScale = 1;
        spTrackEntry* walk = spAnimationState_setAnimationByName(state, 0, "walk", 1);
        ASSERT_NE(walk, nullptr);
        spAnimationState_setAnimationByName(state, 1, "jump", 1);
        step(0.3f);
        state->timeScale = c.stateScale;
        walk->timeScale = c.entryScale;
        step(c.dt, 3);
        spSkeleton_updateWorldTransform(skeleton);
        for (int i = 0; i < skeleton->bonesCount; ++i) {
            const spBone* bone = skeleton->bones[i];
            for (float v : {bone->x, bone->y, bone->rotation, bone->scaleX, bone->scaleY, bone->worldX, bone->m00})
                EXPECT_TRUE(std::isfinite(v)) << bone->data->name;
        }
        // An infinitely fast track may have ended: the entry is not used again.
        state->timeScale = 1;
        spAnimationState_setAnimationByName(state, 0, "walk", 1);
        step(0.25f);
        EXPECT_TRUE(std::isfinite(spSkeleton_findBone(skeleton, "hip")->rotation));
    }
}

// Which timelines of each entry blend from the setup pose is settled when
// the tracks change (a set-up at scene load makes its arrays then), and
// settled again by every later change: a mix set up while a listener runs
// marks walk's shared timelines as not first for jump.
TEST_F(SpineState, TimelinesAreMarkedWhenTheTracksChange) {
    spTrackEntry* walk = spAnimationState_setAnimationByName(state, 0, "walk", 1);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->timelinesFirstCount, animation("walk")->timelinesCount) << "marked before any apply";
    for (int t = 0; t < walk->timelinesFirstCount; ++t) EXPECT_EQ(walk->timelinesFirst[t], 1) << t;

    spAnimationStateData_setMixByName(stateData, "walk", "jump", 0.5f);
    step(0.1f);
    spTrackEntry* jump = spAnimationState_setAnimationByName(state, 0, "jump", 0);
    ASSERT_NE(jump, nullptr);
    ASSERT_EQ(jump->mixingFrom, walk);
    ASSERT_EQ(jump->timelinesFirstCount, animation("jump")->timelinesCount);
    // Below jump, walk keys the hip's rotation first: jump's hip rotation
    // blends from the pose walk left.
    int shared = 0;
    for (int t = 0; t < jump->timelinesFirstCount; ++t)
        if (!jump->timelinesFirst[t]) ++shared;
    EXPECT_GT(shared, 0);
    // Applying changes nothing about the marks, and the pose is the mix's.
    std::vector<int> marks(jump->timelinesFirst, jump->timelinesFirst + jump->timelinesFirstCount);
    step(0);
    EXPECT_EQ(std::vector<int>(jump->timelinesFirst, jump->timelinesFirst + jump->timelinesFirstCount), marks);
}

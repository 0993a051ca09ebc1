// The audio session: its state table, and the back end following the
// application's notifications (background pauses what plays, foreground
// resumes it).
#include "AudioTestSupport.h"
#include "audio/AudioEngine.h"
#include "audio/AudioEngineImpl.h"
#include "audio/AudioSession.h"
#include "base/Scheduler.h"
#include "platform/linux/AudioEngineSessionHandler.h"
#include "platform/linux/NSNotificationCenter.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIApplication.h"

using namespace audiotest;
using engine::AudioEngine;
using engine::AudioSession;
using Action = engine::AudioSession::Action;

namespace {

// The comma expression calls useNullBackEnd during static initialisation, before any test here
// opens an OpenAL device, and gives the constant something to hold.
const bool kNullBackEnd = (useNullBackEnd(), true);

enum class Event { Began, Ended, OtherType, Resign, Active, Background, Foreground };

// Maps each test event to the one session call it stands for and returns that call's action; the
// trailing return covers a value outside the enum.
Action feed(AudioSession& session, Event event)
{
    switch (event) {
    case Event::Began:
        return session.interruption(AudioSession::kInterruptionBegan);
    case Event::Ended:
        return session.interruption(AudioSession::kInterruptionEnded);
    case Event::OtherType:
        // This is the "other type" case of the table below: the session must return no action and
        // print nothing for it.
        return session.interruption(7);
    case Event::Resign:
        return session.willResignActive();
    case Event::Active:
        return session.didBecomeActive();
    case Event::Background:
        return session.didEnterBackground();
    case Event::Foreground:
        return session.willEnterForeground();
    }
    return Action::None;
}

} // namespace

// Sequences of events, the action of the last one and its line.
TEST(AudioSessionTest, StateTable)
{
    // One row of the table: a name for the trace, the events fed in order to a fresh session, the
    // action the last event must return and a piece of its output.
    struct Case {
        const char* name;
        std::vector<Event> events;
        Action last;
        const char* line; // printed by the last event ("" for none)
    };
    const std::vector<Case> cases = {
        {"began while active", {Event::Began}, Action::None, "D/AudioEngine-inl (142): AVAudioSessionInterruptionTypeBegan, application == UIApplicationStateActive, pauseOnResignActive = true"},
        {"then resign detaches", {Event::Began, Event::Resign}, Action::DetachContext, "D/AudioEngine-inl (176): UIApplicationWillResignActiveNotification, alcMakeContextCurrent(nullptr)"},
        {"began while inactive", {Event::Resign, Event::Began}, Action::DetachContext, "D/AudioEngine-inl (137): AVAudioSessionInterruptionTypeBegan, application != UIApplicationStateActive, alcMakeContextCurrent(nullptr)"},
        {"ended while active", {Event::Began, Event::Ended}, Action::AttachContext, "D/AudioEngine-inl (159): AVAudioSessionInterruptionTypeEnded, director was paused, try to resume it."},
        {"ended while inactive", {Event::Resign, Event::Began, Event::Ended}, Action::None, "D/AudioEngine-inl (165): AVAudioSessionInterruptionTypeEnded, application != UIApplicationStateActive, resumeOnBecomingActive = true"},
        {"then active attaches", {Event::Resign, Event::Began, Event::Ended, Event::Active}, Action::AttachContext, "D/AudioEngine-inl (186): UIApplicationDidBecomeActiveNotification, alcMakeContextCurrent(s_ALContext)"},
        {"active while interrupted", {Event::Resign, Event::Began, Event::Active}, Action::None, "D/AudioEngine-inl (198): Audio session is still interrupted, pause director!"},
        {"plain resign", {Event::Resign}, Action::None, "D/AudioEngine-inl (172): UIApplicationWillResignActiveNotification"},
        {"other type", {Event::OtherType}, Action::None, ""},
        {"background pauses", {Event::Background}, Action::PauseDevice, "audio paused"},
        {"twice pauses once", {Event::Background, Event::Background}, Action::None, ""},
        {"foreground resumes", {Event::Background, Event::Foreground}, Action::ResumeDevice, "audio resumed"},
        {"foreground alone", {Event::Foreground}, Action::None, ""},
        {"inactive until active after the foreground", {Event::Resign, Event::Background, Event::Foreground, Event::Began}, Action::DetachContext, "D/AudioEngine-inl (137): AVAudioSessionInterruptionTypeBegan, application != UIApplicationStateActive"},
        {"active after the foreground", {Event::Resign, Event::Background, Event::Foreground, Event::Active, Event::Began}, Action::None, "pauseOnResignActive = true"},
    };
    // Each case gets its own AudioSession, so no state from an earlier row carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSession session;
        Action action = Action::None;
        std::string log;
        for (size_t i = 0; i < c.events.size(); ++i) {
            // Every event's output is captured so that nothing leaks into the test log, but only
            // the last event's output is kept, and action ends as the last event's result.
            std::string printed = captureStdout([&] { action = feed(session, c.events[i]); });
            if (i + 1 == c.events.size())
                log = printed;
        }
        EXPECT_EQ(action, c.last);
        // An empty expected line means the last event must print nothing at all. Otherwise the
        // line only has to appear somewhere in the output.
        if (*c.line)
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
    }
}

// Through the notification centre: a sound that plays stops where it is in
// the background and goes on in the foreground; its state stays "playing".
TEST(AudioSessionTest, BackgroundPausesWhatPlays)
{
    // The engine takes its scheduler from this source, so scheduled work runs only when the test
    // advances it in turn().
    auto scheduler = std::make_shared<engine::Scheduler>();
    engine::AudioEngineImpl::setSchedulerSource([scheduler] { return scheduler; });
    ScratchDir dir;
    const std::string sound = dir.path("long.wav");
    // Mono, 22050 Hz, 44100 frames: a two-second file, played looping below.
    ASSERT_TRUE(writeWav(sound, 1, 22050, 44100));
    const int id = AudioEngine::play2d(sound, true);
    // One pass of the main run loop delivers queued notifications. Advancing the scheduler by zero
    // then runs whatever is due without moving its time.
    auto turn = [&] {
        RunLoop::main().runOnce(false);
        scheduler->advance(0.0f);
    };
    // play2d only starts the sound; it reaches PLAYING after some turns of the loop and scheduler.
    ASSERT_TRUE(waitFor([&] {
        turn();
        return AudioEngine::getState(id) == static_cast<int>(AudioEngine::InstanceState::PLAYING);
    }));
    // The turn after posting lets handlers that defer work to the run loop or scheduler finish
    // before the checks.
    auto post = [&](const char* name) {
        NSNotification notification;
        notification.name = name;
        NSNotificationCenter::defaultCenter().postNotification(notification);
        turn();
    };
    post(UIApplicationDidEnterBackgroundNotification);
    // With the device paused nothing is mixed, so the position read 200 ms later must be exactly
    // the same.
    const float pausedAt = AudioEngine::getCurrentTime(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(AudioEngine::getCurrentTime(id), pausedAt);
    // The pause is of the device, not the instance, so the engine still reports the sound as
    // playing.
    EXPECT_EQ(AudioEngine::getState(id), static_cast<int>(AudioEngine::InstanceState::PLAYING));

    post(UIApplicationWillEnterForegroundNotification);
    // Progress of more than 0.1 s past the paused position shows that mixing has resumed.
    EXPECT_TRUE(waitFor([&] { return AudioEngine::getCurrentTime(id) > pausedAt + 0.1f; }));
    // Becoming active again makes the next interruption one that begins while active, whose table
    // line contains the text checked below.
    post(UIApplicationDidBecomeActiveNotification);

    // An interruption posted with its type goes through the same table.
    NSNotification began;
    began.name = AVAudioSessionInterruptionNotification;
    // The interruption type travels in userInfo, as a posted notification carries it, rather than
    // through a direct call.
    began.userInfo[AVAudioSessionInterruptionTypeKey] = engine::Value(1);
    std::string log = captureStdout([&] {
        NSNotificationCenter::defaultCenter().postNotification(began);
        turn();
    });
    EXPECT_NE(log.find("pauseOnResignActive = true"), std::string::npos) << log;

    // Ending the engine tears down the back end and its session handler, and the source is reset
    // so later tests do not share this scheduler.
    AudioEngine::end();
    engine::AudioEngineImpl::setSchedulerSource(nullptr);
    // The handler went with the back end.
    EXPECT_EQ(NSNotificationCenter::defaultCenter().observerCount(UIApplicationDidEnterBackgroundNotification), 0u);
}

// A back end first made while the application is in the background (a sound
// played from a script that runs on behind the scenes) starts with its device
// paused, and the foreground resumes it.
TEST(AudioSessionTest, BackEndMadeInTheBackgroundStartsPaused)
{
    auto scheduler = std::make_shared<engine::Scheduler>();
    engine::AudioEngineImpl::setSchedulerSource([scheduler] { return scheduler; });
    ScratchDir dir;
    const std::string sound = dir.path("long.wav");
    ASSERT_TRUE(writeWav(sound, 1, 22050, 44100));
    UIApplication& application = UIApplication::sharedApplication();
    // The shared application is put in the background before the first play2d, so the back end is
    // created while backgrounded.
    application.setApplicationState(UIApplicationState::Background);

    const int id = AudioEngine::play2d(sound, true);
    ASSERT_TRUE(waitFor([&] {
        scheduler->advance(0.0f);
        return AudioEngine::getState(id) == static_cast<int>(AudioEngine::InstanceState::PLAYING);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A device that starts paused mixes nothing, so the position stays at exactly zero although
    // the instance is PLAYING.
    EXPECT_EQ(AudioEngine::getCurrentTime(id), 0.0f);

    // The state passes through Inactive before the foreground notification, as it does between
    // background and active.
    application.setApplicationState(UIApplicationState::Inactive);
    NSNotification foreground;
    foreground.name = UIApplicationWillEnterForegroundNotification;
    NSNotificationCenter::defaultCenter().postNotification(foreground);
    RunLoop::main().runOnce(false);
    EXPECT_TRUE(waitFor([&] { return AudioEngine::getCurrentTime(id) > 0.1f; }));

    AudioEngine::end();
    // UIApplication is a process-wide singleton, so its state is set back to Active for the tests
    // that follow.
    application.setApplicationState(UIApplicationState::Active);
    engine::AudioEngineImpl::setSchedulerSource(nullptr);
}

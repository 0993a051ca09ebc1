// The audio session's state (see AudioSession.h).
#include "audio/AudioSession.h"

#include "base/Log.h"

namespace engine {

AudioSession::Action AudioSession::interruption(int type)
{
    // An interruption type other than began or ended changes no flag and answers None.
    if (type == kInterruptionBegan) {
        _sessionInterrupted = true;
        // While the application is inactive the context can go at once; while it is active the
        // detach waits for willResignActive, which reads _pauseOnResignActive.
        if (!_applicationActive) {
            printLog("D/AudioEngine-inl (137): AVAudioSessionInterruptionTypeBegan, application != "
                     "UIApplicationStateActive, alcMakeContextCurrent(nullptr)");
            return Action::DetachContext;
        }
        _pauseOnResignActive = true;
        printLog("D/AudioEngine-inl (142): AVAudioSessionInterruptionTypeBegan, application == "
                 "UIApplicationStateActive, pauseOnResignActive = true");
        return Action::None;
    }
    if (type == kInterruptionEnded) {
        _sessionInterrupted = false;
        // Ending while inactive only records the wish, and didBecomeActive answers AttachContext
        // later; e.g. began while active (None), resign (DetachContext), ended while inactive
        // (None), become active (AttachContext).
        if (!_applicationActive) {
            _resumeOnBecomingActive = true;
            printLog("D/AudioEngine-inl (165): AVAudioSessionInterruptionTypeEnded, application != "
                     "UIApplicationStateActive, resumeOnBecomingActive = true");
            return Action::None;
        }
        printLog("D/AudioEngine-inl (153): AVAudioSessionInterruptionTypeEnded, application == "
                 "UIApplicationStateActive, alcMakeContextCurrent(s_ALContext)");
        printLog("D/AudioEngine-inl (159): AVAudioSessionInterruptionTypeEnded, director was paused, try to "
                 "resume it.");
        return Action::AttachContext;
    }
    return Action::None;
}

AudioSession::Action AudioSession::willResignActive()
{
    _applicationActive = false;
    printLog("D/AudioEngine-inl (172): UIApplicationWillResignActiveNotification");
    // The flag is consumed, so a second resign without a new interruption answers None.
    if (!_pauseOnResignActive)
        return Action::None;
    _pauseOnResignActive = false;
    printLog("D/AudioEngine-inl (176): UIApplicationWillResignActiveNotification, alcMakeContextCurrent(nullptr)");
    return Action::DetachContext;
}

AudioSession::Action AudioSession::didBecomeActive()
{
    _applicationActive = true;
    printLog("D/AudioEngine-inl (182): UIApplicationDidBecomeActiveNotification");
    // A pending resume comes first; a session that is still interrupted is only logged and leaves
    // the context as it is.
    if (_resumeOnBecomingActive) {
        _resumeOnBecomingActive = false;
        printLog("D/AudioEngine-inl (186): UIApplicationDidBecomeActiveNotification, "
                 "alcMakeContextCurrent(s_ALContext)");
        return Action::AttachContext;
    }
    if (_sessionInterrupted)
        printLog("D/AudioEngine-inl (198): Audio session is still interrupted, pause director!");
    return Action::None;
}

AudioSession::Action AudioSession::didEnterBackground()
{
    // The background also counts as inactive, so an interruption that ends meanwhile defers its
    // AttachContext to the next activation.
    _applicationActive = false;
    // _devicePaused makes repeated background events answer PauseDevice only once, until
    // willEnterForeground clears it.
    if (_devicePaused)
        return Action::None;
    _devicePaused = true;
    printLog("D/AudioEngine-inl: UIApplicationDidEnterBackgroundNotification, audio paused");
    return Action::PauseDevice;
}

AudioSession::Action AudioSession::willEnterForeground()
{
    // The application is still inactive here; its become-active follows.
    if (!_devicePaused)
        return Action::None;
    // Cleared here so the next background pauses again; _applicationActive stays false until
    // didBecomeActive.
    _devicePaused = false;
    printLog("D/AudioEngine-inl: UIApplicationWillEnterForegroundNotification, audio resumed");
    return Action::ResumeDevice;
}

} // namespace engine

// The audio session's state, fed by the application's life-cycle events and
// the platform's interruptions; it decides what happens to the OpenAL context
// and device and prints the session's lines, but calls nothing itself (the
// back end applies the action it answers).
//
// - An interruption that begins while the application is active leaves the
//   context current until the application resigns active; one that ends
//   while it is inactive restores the context only at the next activation.
// - Going to the background pauses the device, so everything that was playing
//   stops where it is; coming back to the foreground resumes it.
//
// Main thread only.
#pragma once

namespace engine {

class AudioSession {
public:
    enum class Action {
        None,
        DetachContext, // make no context current
        AttachContext, // make the back end's context current again
        PauseDevice,
        ResumeDevice,
    };

    // The interruption types of the platform's notification.
    static constexpr int kInterruptionBegan = 1;
    static constexpr int kInterruptionEnded = 0;

    Action interruption(int type);
    Action willResignActive();
    Action didBecomeActive();
    Action didEnterBackground();
    Action willEnterForeground();

    bool sessionInterrupted() const { return _sessionInterrupted; }
    bool pauseOnResignActive() const { return _pauseOnResignActive; }
    bool resumeOnBecomingActive() const { return _resumeOnBecomingActive; }
    bool applicationActive() const { return _applicationActive; }
    bool devicePaused() const { return _devicePaused; }

private:
    bool _sessionInterrupted = false;
    bool _pauseOnResignActive = false;
    bool _resumeOnBecomingActive = false;
    bool _applicationActive = true;
    bool _devicePaused = false;
};

} // namespace engine

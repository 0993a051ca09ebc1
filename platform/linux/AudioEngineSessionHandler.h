// The audio back end's listener for the platform's session events: the
// application's life-cycle notifications and audio-session interruptions on
// the default notification centre. Each event goes through the session state
// (audio/AudioSession.h) and the action it answers is handed to the back end.
// Main thread only (notifications are delivered on the main queue).
#pragma once

#include <functional>

#include "audio/AudioSession.h"

struct NSNotification;

// Posted by whatever reports audio-session interruptions, with the type (1
// began, 0 ended) under the key below.
inline constexpr const char* AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";

class AudioEngineSessionHandler {
public:
    using ApplyAction = std::function<void(engine::AudioSession::Action)>;

    // Registers for the notifications.
    explicit AudioEngineSessionHandler(ApplyAction apply);
    // Removes the registrations.
    ~AudioEngineSessionHandler();
    AudioEngineSessionHandler(const AudioEngineSessionHandler&) = delete;
    AudioEngineSessionHandler& operator=(const AudioEngineSessionHandler&) = delete;

    void handleInterruption(const NSNotification& notification);
    // Brings a new session to where the application is: in the background
    // the device is paused (the foreground resumes it).
    void followApplication();
    const engine::AudioSession& session() const { return _session; }

private:
    engine::AudioSession _session;
    ApplyAction _apply;
};

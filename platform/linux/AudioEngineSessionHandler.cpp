// The audio back end's session listener (see AudioEngineSessionHandler.h).
#include "platform/linux/AudioEngineSessionHandler.h"

#include <string>

#include "platform/linux/NSNotificationCenter.h"
#include "platform/linux/UIApplication.h"

namespace {

// Every name the constructor registers for. All of them reach handleInterruption, which tells them
// apart by name, so a name added here also needs a branch there; otherwise it yields Action::None
// and nothing is applied.
const char* const kNames[] = {
    AVAudioSessionInterruptionNotification,       UIApplicationDidBecomeActiveNotification,
    UIApplicationWillResignActiveNotification,    UIApplicationDidEnterBackgroundNotification,
    UIApplicationWillEnterForegroundNotification,
};

} // namespace

// _apply may be empty. Both handleInterruption and followApplication check it before calling, so
// with an empty function the handler still moves the session state but reports no actions.
AudioEngineSessionHandler::AudioEngineSessionHandler(ApplyAction apply) : _apply(std::move(apply))
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // One registration per name, all with this as the observer, so the destructor's single
    // removeObserver(this) undoes every one of them before the captured this goes away.
    for (const char* name : kNames)
        center.addObserver(this, name, [this](const NSNotification& n) { handleInterruption(n); });
}

AudioEngineSessionHandler::~AudioEngineSessionHandler()
{
    NSNotificationCenter::defaultCenter().removeObserver(this);
}

// Handles all five registered notifications, not only interruptions. The name picks which session
// transition runs, and only an action other than None is passed to _apply.
void AudioEngineSessionHandler::handleInterruption(const NSNotification& notification)
{
    using Action = engine::AudioSession::Action;
    Action action = Action::None;
    const std::string& name = notification.name;
    if (name == AVAudioSessionInterruptionNotification) {
        // An absent or unknown type is neither began nor ended.
        auto type = notification.userInfo.find(AVAudioSessionInterruptionTypeKey);
        // The type value is handed to the session as an int. A notification without the key leaves
        // the action at None.
        if (type != notification.userInfo.end())
            action = _session.interruption(type->second.intValue());
    } else if (name == UIApplicationWillResignActiveNotification) {
        action = _session.willResignActive();
    } else if (name == UIApplicationDidBecomeActiveNotification) {
        action = _session.didBecomeActive();
    } else if (name == UIApplicationDidEnterBackgroundNotification) {
        action = _session.didEnterBackground();
    } else if (name == UIApplicationWillEnterForegroundNotification) {
        action = _session.willEnterForeground();
    }
    if (action != Action::None && _apply)
        _apply(action);
}

void AudioEngineSessionHandler::followApplication()
{
    // Only a Background state drives the session. In any other state nothing runs, and the session
    // stays as it was built.
    if (UIApplication::sharedApplication().applicationState() != UIApplicationState::Background)
        return;
    const engine::AudioSession::Action action = _session.didEnterBackground();
    if (action != engine::AudioSession::Action::None && _apply)
        _apply(action);
}

// Carries events from native code into the scripts: touch batches from the GL
// view to jsb.onTouchStart/Move/End/Cancel, the per-frame tick to the global
// "gameTick", and the moves to the background and back to jsb.onHide/onShow
// (offered first, as named custom events, to native listeners).
//
// Touches reuse one rooted script array and one rooted plain object per touch
// slot ever needed, so a handler that keeps them sees them change at the next
// event. Nothing is sent while the script engine is not valid. Main thread
// only.
#pragma once

#include "platform/TouchEvent.h"

#include <cstdint>
#include <functional>
#include <string>

namespace se {
class Object;
}

namespace engine {

class CustomEvent {
public:
    explicit CustomEvent(std::string name) : name(std::move(name)) {}
    virtual ~CustomEvent() = default;

    std::string name;
};

class EventDispatcher {
public:
    using Listener = std::function<void(const CustomEvent&)>;
    // Where the "jsb" object comes from (the global functions' kept object);
    // when unset, the global object's "jsb" property is read at each event.
    using JsbObjectSource = se::Object* (*)();

    // Adds the post-cleanup hook that shuts the dispatcher down. The hook is
    // one-shot, so this is called at every start of the scripts.
    static void init();
    // Drops the cached touch objects, the touches array and the cached tick
    // function. Harmless when repeated.
    static void shutdown();

    static void forwardTouches(const TouchBatch& batch);
    // Calls "gameTick" with the milliseconds since the script engine started;
    // frameDelta is not used.
    static void forwardTick(float frameDelta);
    static void forwardBackground();
    static void forwardForeground();
    // Calls, in the order added, every native listener of the event's name.
    static void forwardCustomEvent(const CustomEvent& event);
    // Calls jsb's property of that name with no arguments when it is callable.
    static void callJsbHook(const char* name);

    // Native listeners by event name. An empty listener is refused (0).
    // Answers an id for removeCustomEventListener.
    static uint32_t addCustomEventListener(const std::string& name, Listener listener);
    static void removeCustomEventListener(uint32_t id);

    static void setJsbObjectSource(JsbObjectSource source);

    // Names of the life-cycle custom events.
    static const char* const kEventComeToBackground;  // "event_come_to_background"
    static const char* const kEventComeToForeground;  // "event_come_to_foreground"
};

}  // namespace engine

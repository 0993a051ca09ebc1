// The runtime instance: its world clock, the events raised during an advance
// (delivered at the start of the next one) and the objects waiting to go back
// to the pool.
#pragma once

#include <vector>

#include "WorldClock.h"

namespace dragonBones {

class BaseObject;
class EventObject;
class IEventDispatcher;

class DragonBones {
public:
    static const char* const VERSION;

    explicit DragonBones(IEventDispatcher* eventManager);
    ~DragonBones();

    // Whether the instance still exists: armatures keep theirs by pointer
    // and may be cleared after it is gone (an armature left when its
    // factory went away, returned with everything else later).
    static bool isAlive(const DragonBones* instance);

    // Releases the buffered objects, delivers the queued events to their
    // armatures' proxies (sound events also to the event manager), then
    // advances the clock.
    void advanceTime(float passedTime);
    void bufferEvent(EventObject* value);
    void bufferObject(BaseObject* object);
    // Detaches queued events from an armature or animation state that is
    // being cleared, so that none is delivered with a stale pointer.
    void discardEventsFor(const void* owner);

    WorldClock* getClock() { return &_clock; }
    IEventDispatcher* getEventManager() const { return _eventManager; }

private:
    friend class DragonBonesQueues;
    WorldClock _clock;
    IEventDispatcher* _eventManager;
    std::vector<BaseObject*> _objects;
    std::vector<EventObject*> _events;
    std::vector<EventObject*> _dispatching;
    std::vector<BaseObject*> _releasing;

    DragonBones(const DragonBones&) = delete;
    DragonBones& operator=(const DragonBones&) = delete;
};

}  // namespace dragonBones

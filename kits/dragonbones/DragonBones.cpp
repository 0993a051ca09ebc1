// DragonBones runtime kit: the runtime instance: its advance (releases, event
// delivery, the world clock), buffered events and objects waiting to be
// released.
#include "DragonBones.h"

#include <algorithm>
#include <string>

#include "Armature.h"
#include "BaseObject.h"
#include "EventObject.h"
#include "IEventDispatcher.h"

namespace dragonBones {

const char* const DragonBones::VERSION = "5.6.300";

namespace {

std::vector<DragonBones*>& instances() {
    static auto* list = new std::vector<DragonBones*>();
    return *list;
}

void forgetEverywhere(BaseObject* object);

}  // namespace

// Objects returned to the pool by anyone must leave the queues: a queued
// pointer to a recycled object would later act on its next user.
class DragonBonesQueues {
public:
    static void forget(DragonBones& instance, BaseObject* object) {
        for (auto& entry : instance._objects) {
            if (entry == object) entry = nullptr;
        }
        for (auto& entry : instance._events) {
            if (entry == object) entry = nullptr;
        }
        for (auto& entry : instance._dispatching) {
            if (entry == object) entry = nullptr;
        }
        for (auto& entry : instance._releasing) {
            if (entry == object) entry = nullptr;
        }
    }
};

namespace {
void forgetEverywhere(BaseObject* object) {
    for (DragonBones* instance : instances()) DragonBonesQueues::forget(*instance, object);
}
}  // namespace

DragonBones::DragonBones(IEventDispatcher* eventManager) : _eventManager(eventManager) {
    instances().push_back(this);
    BaseObject::_setReturnObserver(forgetEverywhere);
}

DragonBones::~DragonBones() {
    // Queued objects belong to the pools; whoever tears the runtime down
    // returns or clears them. Nothing queued is touched here.
    auto& list = instances();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (list.empty()) BaseObject::_setReturnObserver(nullptr);
}

bool DragonBones::isAlive(const DragonBones* instance) {
    if (instance == nullptr) return false;
    const auto& list = instances();
    return std::find(list.begin(), list.end(), instance) != list.end();
}

void DragonBones::advanceTime(float passedTime) {
    // Releasing an armature can queue more (its child armatures).
    while (!_objects.empty()) {
        _releasing.swap(_objects);
        for (std::size_t i = 0; i < _releasing.size(); ++i) {
            BaseObject* object = _releasing[i];
            _releasing[i] = nullptr;
            if (object != nullptr) object->returnToPool();
        }
        _releasing.clear();
    }

    if (!_events.empty()) {
        _dispatching.swap(_events);
        for (std::size_t i = 0; i < _dispatching.size(); ++i) {
            EventObject* event = _dispatching[i];
            if (event == nullptr) continue;
            // A copy: a listener may recycle the event while it runs.
            const std::string type = event->type;
            Armature* armature = event->armature;
            if (armature != nullptr && armature->_armatureData != nullptr) {
                if (armature->_proxy != nullptr) armature->_proxy->dispatchDBEvent(type, event);
                event = _dispatching[i];
                if (event != nullptr && _eventManager != nullptr &&
                    type == EventObject::SOUND_EVENT) {
                    _eventManager->dispatchDBEvent(type, event);
                }
            }
            event = _dispatching[i];
            if (event != nullptr) {
                _dispatching[i] = nullptr;
                bufferObject(event);
            }
        }
        _dispatching.clear();
    }

    _clock.advanceTime(passedTime);
}

void DragonBones::bufferEvent(EventObject* value) {
    if (value == nullptr) return;
    if (std::find(_events.begin(), _events.end(), value) != _events.end()) return;
    _events.push_back(value);
}

void DragonBones::bufferObject(BaseObject* object) {
    if (object == nullptr || object->isInPool()) return;
    if (std::find(_objects.begin(), _objects.end(), object) != _objects.end()) return;
    _objects.push_back(object);
}

void DragonBones::discardEventsFor(const void* owner) {
    auto scrub = [owner](std::vector<EventObject*>& list) {
        for (EventObject* event : list) {
            if (event == nullptr) continue;
            if (event->armature == owner) {
                event->armature = nullptr;
                event->bone = nullptr;
                event->slot = nullptr;
                event->animationState = nullptr;
            } else if (event->animationState == owner) {
                event->animationState = nullptr;
            }
        }
    };
    scrub(_events);
    scrub(_dispatching);
}

}  // namespace dragonBones

// What the runtime asks of the host object that stands for an armature: event
// delivery (IEventDispatcher) and the armature's life cycle (IArmatureProxy).
#pragma once

#include <functional>
#include <string>

namespace dragonBones {

class Animation;
class Armature;
class EventObject;

class IEventDispatcher {
public:
    virtual ~IEventDispatcher() = default;
    virtual bool hasDBEventListener(const std::string& type) const = 0;
    virtual void dispatchDBEvent(const std::string& type, EventObject* value) = 0;
    virtual void addDBEventListener(const std::string& type,
                                    const std::function<void(EventObject*)>& listener) = 0;
    virtual void removeDBEventListener(const std::string& type,
                                       const std::function<void(EventObject*)>& listener) = 0;
};

class IArmatureProxy : public IEventDispatcher {
public:
    ~IArmatureProxy() override = default;
    virtual void dbInit(Armature* armature) = 0;
    virtual void dbClear() = 0;
    // Called at the end of every advance of the armature.
    virtual void dbUpdate() = 0;
    virtual void dispose(bool disposeProxy = true) = 0;
    virtual Armature* getArmature() const = 0;
    virtual Animation* getAnimation() const = 0;
};

}  // namespace dragonBones

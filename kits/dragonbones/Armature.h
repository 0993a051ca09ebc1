// A live armature: bones, slots and constraints built from an armature data,
// its animation player, the host proxy that displays it and receives its
// events, and the runtime instance that buffers its events and releases it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "BaseObject.h"
#include "Geometry.h"
#include "IAnimatable.h"

namespace dragonBones {

class ActionData;
class Animation;
class AnimationState;
class ArmatureData;
class Bone;
class Constraint;
class DragonBones;
class EventObject;
class IArmatureProxy;
class IEventDispatcher;
class Slot;
class TextureAtlasData;
class UserData;

class Armature : public BaseObject, public virtual IAnimatable {
    BIND_CLASS_TYPE_B(Armature);

public:
    bool inheritAnimation = true;
    UserData* userData = nullptr;

    // Internal state.
    bool _lockUpdate = false;
    bool _zOrderDirty = false;
    bool _flipX = false;
    bool _flipY = false;
    int _cacheFrameIndex = -1;
    std::vector<Bone*> _bones;            // update order
    std::vector<Slot*> _slots;            // draw order
    std::vector<Slot*> _setupSlots;       // setup order (z-order frames refer to it)
    std::vector<Constraint*> _constraints;
    std::vector<EventObject*> _actions;   // play actions waiting for the end of the advance
    std::vector<BaseObject*> _usedData;   // shared objects held while this armature lives
    std::unordered_map<std::string, Bone*> _boneMap;
    std::unordered_map<std::string, Slot*> _slotMap;
    const ArmatureData* _armatureData = nullptr;
    Animation* _animation = nullptr;
    IArmatureProxy* _proxy = nullptr;
    void* _display = nullptr;
    void* _replacedTexture = nullptr;
    TextureAtlasData* _replaceTextureAtlasData = nullptr;
    DragonBones* _dragonBones = nullptr;
    WorldClock* _clock = nullptr;
    Slot* _parent = nullptr;     // the slot showing this armature as its child
    // The slot whose display list holds this armature, shown or not: it
    // disposes the armature when it drops it, and the armature leaves it
    // when it goes back to the pool by other means. One slot at a time.
    Slot* _listedIn = nullptr;

    ~Armature() override;
    void _onClear() override;

    void init(const ArmatureData* armatureData, IArmatureProxy* proxy, void* display,
              DragonBones* dragonBones);
    // Queues the armature for release at the runtime's next advance.
    void dispose();
    void advanceTime(float passedTime) override;
    void invalidUpdate(const std::string& boneName = "", bool updateSlot = false);
    Slot* containsPoint(float x, float y) const;
    Slot* intersectsSegment(float xA, float yA, float xB, float yB,
                            Point* intersectionPointA = nullptr,
                            Point* intersectionPointB = nullptr,
                            Point* normalRadians = nullptr) const;

    Bone* getBone(const std::string& name) const;
    Bone* getBoneByDisplay(void* display) const;
    Slot* getSlot(const std::string& name) const;
    Slot* getSlotByDisplay(void* display) const;
    const std::vector<Bone*>& getBones() const { return _bones; }
    const std::vector<Slot*>& getSlots() const { return _slots; }

    void _addBone(Bone* value);
    void _addSlot(Slot* value);
    void _addConstraint(Constraint* value);
    void _bufferAction(EventObject* action, bool append);
    void _bufferEvent(EventObject* value);
    // Runs a play action on a child armature (none: nothing happens).
    void _runChildAction(Armature* child, const ActionData* action);
    static void _markFromKey(AnimationState* state, const ActionData* action);
    // Orders the slots by a z-order frame (null: the setup order).
    void _sortZOrder(const std::int16_t* slotIndices, unsigned count);
    // Holds, until this armature goes back to the pool, the shared object
    // that a record it reads belongs to (see BaseObject::_root).
    void _holdData(const BaseObject* value);

    bool getFlipX() const { return _flipX; }
    void setFlipX(bool value);
    bool getFlipY() const { return _flipY; }
    void setFlipY(bool value);
    unsigned getCacheFrameRate() const;
    void setCacheFrameRate(unsigned value);
    const std::string& getName() const;
    const ArmatureData* getArmatureData() const { return _armatureData; }
    Animation* getAnimation() const { return _animation; }
    IArmatureProxy* getProxy() const { return _proxy; }
    IEventDispatcher* getEventDispatcher() const;
    void* getDisplay() const { return _display; }
    void* getReplacedTexture() const { return _replacedTexture; }
    void setReplacedTexture(void* value);
    WorldClock* getClock() const override { return _clock; }
    void setClock(WorldClock* value) override;
    Slot* getParent() const { return _parent; }
    IAnimatable* getAnimatable() { return static_cast<IAnimatable*>(this); }

protected:
    Armature() = default;
};

}  // namespace dragonBones

// DragonBones runtime kit: the live armature: its set-up from the data, the
// advance of its bones, slots and constraints, lookups, hit tests, z order,
// and its buffered actions and events.
#include "Armature.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "Animation.h"
#include "AnimationState.h"
#include "ArmatureData.h"
#include "Bone.h"
#include "Constraint.h"
#include "DragonBones.h"
#include "DragonBonesData.h"
#include "EventObject.h"
#include "IEventDispatcher.h"
#include "Slot.h"
#include "TextureAtlasData.h"
#include "UserData.h"
#include "WorldClock.h"

namespace dragonBones {

Armature::~Armature() = default;

void Armature::_onClear() {
    // Disposed by a script while a slot still lists it: the slot lets go.
    if (_listedIn != nullptr) _listedIn->_forgetChildArmature(this);
    if (DragonBones::isAlive(_dragonBones)) _dragonBones->discardEventsFor(this);
    if (_clock != nullptr) setClock(nullptr);
    for (Bone* bone : _bones) bone->returnToPool();
    for (Slot* slot : _slots) slot->returnToPool();
    for (Constraint* constraint : _constraints) constraint->returnToPool();
    for (EventObject* action : _actions) action->returnToPool();
    if (_animation != nullptr) _animation->returnToPool();
    if (_proxy != nullptr) _proxy->dbClear();
    if (_replaceTextureAtlasData != nullptr) _replaceTextureAtlasData->returnToPool();

    std::vector<BaseObject*> used;
    used.swap(_usedData);
    inheritAnimation = true;
    userData = nullptr;
    _lockUpdate = false;
    _zOrderDirty = false;
    _flipX = false;
    _flipY = false;
    _cacheFrameIndex = -1;
    _bones.clear();
    _slots.clear();
    _setupSlots.clear();
    _boneMap.clear();
    _slotMap.clear();
    _constraints.clear();
    _actions.clear();
    _armatureData = nullptr;
    _animation = nullptr;
    _proxy = nullptr;
    _display = nullptr;
    _replacedTexture = nullptr;
    _replaceTextureAtlasData = nullptr;
    _dragonBones = nullptr;
    _clock = nullptr;
    _parent = nullptr;
    _listedIn = nullptr;
    // Last: letting go of the data may release it.
    for (BaseObject* object : used) object->_dropUse();
}

void Armature::init(const ArmatureData* armatureData, IArmatureProxy* proxy, void* display,
                    DragonBones* dragonBones) {
    if (_armatureData != nullptr || armatureData == nullptr) return;
    _armatureData = armatureData;
    _animation = BaseObject::borrowObject<Animation>();
    _proxy = proxy;
    _display = display;
    _dragonBones = dragonBones;
    _holdData(armatureData);
    if (_proxy != nullptr) _proxy->dbInit(this);
    if (_animation != nullptr) {
        _animation->init(this);
        _animation->setAnimations(armatureData->animations);
    }
}

void Armature::_holdData(const BaseObject* record) {
    if (record == nullptr) return;
    BaseObject* value = const_cast<BaseObject*>(record)->_root();
    if (std::find(_usedData.begin(), _usedData.end(), value) != _usedData.end()) return;
    _usedData.push_back(value);
    value->_holdUse();
}

void Armature::dispose() {
    if (_armatureData == nullptr || isInPool()) return;
    _lockUpdate = true;
    if (DragonBones::isAlive(_dragonBones)) {
        _dragonBones->bufferObject(this);
    } else {
        returnToPool();
    }
}

void Armature::advanceTime(float passedTime) {
    if (_lockUpdate || _armatureData == nullptr || _animation == nullptr) return;
    _lockUpdate = true;

    _animation->advanceTime(passedTime);

    if (_zOrderDirty) {
        _zOrderDirty = false;
        // In place (no allocation); equal z orders keep the setup order.
        std::sort(_slots.begin(), _slots.end(), [](const Slot* a, const Slot* b) {
            if (a->_zOrder != b->_zOrder) return a->_zOrder < b->_zOrder;
            const int sa = a->_slotData != nullptr ? a->_slotData->zOrder : 0;
            const int sb = b->_slotData != nullptr ? b->_slotData->zOrder : 0;
            return sa < sb;
        });
    }

    // Child armatures that no clock runs follow their parent. They advance
    // before this advance changes what they play: an animation that a key's
    // play action, or a slot beginning to show the child, starts on a child
    // moves from the parent's next advance on.
    for (Slot* slot : _slots) {
        Armature* child = slot->_childArmature;
        if (child != nullptr && child->_clock == nullptr) child->advanceTime(passedTime);
    }

    for (Bone* bone : _bones) bone->update(_cacheFrameIndex);
    for (Slot* slot : _slots) slot->update(_cacheFrameIndex);
    // Users read `global` to attach things to a bone or slot: it is brought
    // up to date wherever this advance changed the matrix.
    for (Bone* bone : _bones) bone->updateGlobalTransform();
    for (Slot* slot : _slots) slot->updateGlobalTransform();

    // Play actions of the keys passed: one naming a slot plays on the child
    // armature that slot shows, one naming a bone (a bone's key) on the child
    // armatures of every slot on that bone, any other on this armature.
    if (!_actions.empty()) {
        for (std::size_t i = 0; i < _actions.size(); ++i) {
            EventObject* action = _actions[i];
            const ActionData* data = action->actionData;
            if (data != nullptr && data->type == ActionType::Play) {
                if (action->slot != nullptr) {
                    _runChildAction(action->slot->_childArmature, data);
                } else if (action->bone != nullptr) {
                    for (Slot* slot : _slots) {
                        if (slot->_parent == action->bone) _runChildAction(slot->_childArmature, data);
                    }
                } else if (_animation != nullptr) {
                    _markFromKey(_animation->_runAction(data, true), data);
                }
            }
            action->returnToPool();
        }
        _actions.clear();
    }

    _lockUpdate = false;
    if (_proxy != nullptr) _proxy->dbUpdate();
}

// A state a key's action starts shows its display keys once it moves; one
// held at its first pose shows them at once.
void Armature::_markFromKey(AnimationState* state, const ActionData* action) {
    if (state != nullptr && !action->stopAtStart) state->_fromKey = true;
}

void Armature::_runChildAction(Armature* child, const ActionData* action) {
    if (child != nullptr && child != this && child->_animation != nullptr) {
        _markFromKey(child->_animation->_runAction(action, true), action);
    }
}

void Armature::invalidUpdate(const std::string& boneName, bool updateSlot) {
    if (boneName.empty()) {
        for (Bone* bone : _bones) bone->invalidUpdate();
        if (updateSlot) {
            for (Slot* slot : _slots) slot->invalidUpdate();
        }
        return;
    }
    Bone* bone = getBone(boneName);
    if (bone == nullptr) return;
    bone->invalidUpdate();
    if (updateSlot) {
        for (Slot* slot : _slots) {
            if (slot->_parent == bone) slot->invalidUpdate();
        }
    }
}

Slot* Armature::containsPoint(float x, float y) const {
    for (Slot* slot : _slots) {
        if (slot->containsPoint(x, y)) return slot;
    }
    return nullptr;
}

Slot* Armature::intersectsSegment(float xA, float yA, float xB, float yB, Point* pointA,
                                  Point* pointB, Point* normalRadians) const {
    Slot* best = nullptr;
    float bestDistance = std::numeric_limits<float>::max();
    Point a, b, n;
    for (Slot* slot : _slots) {
        const int count = slot->intersectsSegment(xA, yA, xB, yB, &a, &b, &n);
        if (count <= 0) continue;
        const float dx = a.x - xA;
        const float dy = a.y - yA;
        const float distance = dx * dx + dy * dy;
        if (best == nullptr || distance < bestDistance) {
            best = slot;
            bestDistance = distance;
            if (pointA != nullptr) *pointA = a;
            if (pointB != nullptr) *pointB = b;
            if (normalRadians != nullptr) *normalRadians = n;
        }
    }
    return best;
}

Bone* Armature::getBone(const std::string& name) const {
    auto it = _boneMap.find(name);
    return it != _boneMap.end() ? it->second : nullptr;
}

Bone* Armature::getBoneByDisplay(void* display) const {
    Slot* slot = getSlotByDisplay(display);
    return slot != nullptr ? slot->_parent : nullptr;
}

Slot* Armature::getSlot(const std::string& name) const {
    auto it = _slotMap.find(name);
    return it != _slotMap.end() ? it->second : nullptr;
}

Slot* Armature::getSlotByDisplay(void* display) const {
    if (display == nullptr) return nullptr;
    for (Slot* slot : _slots) {
        if (slot->_display == display) return slot;
    }
    return nullptr;
}

// Bones and slots go back to the pool with the armature that lists them:
// one listed by two armatures would be returned twice. Only the armature a
// bone or slot was made for (its init) may list it.
void Armature::_addBone(Bone* value) {
    if (value == nullptr) return;
    if (value->_armature != this) {
        std::fprintf(stderr, "[dragonBones] Bone %s belongs to another armature: not added\n",
                     value->getName().c_str());
        return;
    }
    auto inserted = _boneMap.emplace(value->getName(), value);
    if (!inserted.second) return;  // a bone of that name is already here
    _bones.push_back(value);
}

void Armature::_addSlot(Slot* value) {
    if (value == nullptr) return;
    if (value->_armature != this) {
        std::fprintf(stderr, "[dragonBones] Slot %s belongs to another armature: not added\n",
                     value->getName().c_str());
        return;
    }
    auto inserted = _slotMap.emplace(value->getName(), value);
    if (!inserted.second) return;  // a slot of that name is already here
    _slots.push_back(value);
    _setupSlots.push_back(value);
    _zOrderDirty = true;
}

void Armature::_addConstraint(Constraint* value) {
    if (value == nullptr) return;
    if (std::find(_constraints.begin(), _constraints.end(), value) == _constraints.end()) {
        _constraints.push_back(value);
    }
}

void Armature::_bufferAction(EventObject* action, bool append) {
    if (action == nullptr) return;
    if (std::find(_actions.begin(), _actions.end(), action) != _actions.end()) return;
    if (append) {
        _actions.push_back(action);
    } else {
        _actions.insert(_actions.begin(), action);
    }
}

void Armature::_bufferEvent(EventObject* value) {
    if (value == nullptr) return;
    if (DragonBones::isAlive(_dragonBones)) {
        _dragonBones->bufferEvent(value);
    } else {
        value->returnToPool();
    }
}

void Armature::_sortZOrder(const std::int16_t* slotIndices, unsigned count) {
    if (slotIndices == nullptr || count == 0) {
        for (std::size_t i = 0; i < _setupSlots.size(); ++i) {
            const SlotData* data = _setupSlots[i]->_slotData;
            _setupSlots[i]->_setZorder(data != nullptr ? data->zOrder : static_cast<int>(i));
        }
    } else {
        for (unsigned k = 0; k < count; ++k) {
            const int index = slotIndices[k];
            if (index >= 0 && static_cast<std::size_t>(index) < _setupSlots.size()) {
                _setupSlots[index]->_setZorder(static_cast<int>(k));
            }
        }
    }
    _zOrderDirty = true;
}

void Armature::setFlipX(bool value) {
    if (_flipX == value) return;
    _flipX = value;
    invalidUpdate();
}

void Armature::setFlipY(bool value) {
    if (_flipY == value) return;
    _flipY = value;
    invalidUpdate();
}

unsigned Armature::getCacheFrameRate() const {
    return _armatureData != nullptr ? _armatureData->cacheFrameRate : 0;
}

void Armature::setCacheFrameRate(unsigned value) {
    if (_armatureData != nullptr) const_cast<ArmatureData*>(_armatureData)->cacheFrames(value);
}

const std::string& Armature::getName() const {
    static const std::string empty;
    return _armatureData != nullptr ? _armatureData->name : empty;
}

IEventDispatcher* Armature::getEventDispatcher() const { return _proxy; }

void Armature::setReplacedTexture(void* value) {
    if (_replacedTexture == value) return;
    _replacedTexture = value;
    for (Slot* slot : _slots) {
        slot->invalidUpdate();
        slot->update(-1);
    }
}

void Armature::setClock(WorldClock* value) {
    if (_clock == value) return;
    if (_clock != nullptr) _clock->_removeEntry(this);
    _clock = value;
    if (_clock != nullptr) _clock->_addEntry(this);
}

}  // namespace dragonBones

// Pooled base of every DragonBones runtime object. Objects are made with
// borrowObject<T>() (a recycled one of that type, else a new one) and given
// back with returnToPool(), which runs the clear hook and keeps the object for
// reuse (or deletes it when the type's pool is full and the limit is on).
// Every live object, pooled or in use, is in one list so that a host can
// release everything at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace dragonBones {

class BaseObject {
public:
    // kind 0: the object was put into its pool; kind 1: it is being deleted.
    using RecycleCallback = std::function<void(BaseObject*, int)>;

    // Class type indices start at 1; 0 means "every class" for clearPool and
    // setMaxCount.
    template <typename T>
    static std::size_t typeIndexOf() {
        static const std::size_t index = _nextTypeIndex();
        return index;
    }

    template <typename T>
    static T* borrowObject() {
        const std::size_t index = typeIndexOf<T>();
        if (BaseObject* pooled = _takeFromPool(index)) {
            return static_cast<T*>(pooled);
        }
        T* object = new (std::nothrow) T();
        return object;
    }

    // Deletes the pooled objects of one class (0: of every class).
    static void clearPool(std::size_t classTypeIndex = 0);
    // Largest number of pooled objects kept per class (0 as index: every
    // class, now and for classes seen later). Applies only while the limit
    // is enabled.
    static void setMaxCount(std::size_t classTypeIndex, std::uint32_t maxCount);
    static void setPoolLimitEnabled(bool enabled);
    static bool isPoolLimitEnabled();
    static void setObjectRecycleOrDestroyCallback(RecycleCallback callback);
    // Every object that exists (in use or pooled).
    static const std::vector<BaseObject*>& getAllObjects();
    // Gives back to the pool every object that exists now and is not
    // pooled, in the order of that list (as returnToPool does: a held one is
    // only asked for). Returning one object may return or delete others
    // with it: an object deleted before its turn is skipped, and one made
    // meanwhile is left alone (even at a deleted one's address). Linear in
    // the number of objects.
    static void _returnAllToPool();
    // Empties that list without touching the objects: a host that released
    // everything it could at shutdown gives up what is left (such objects
    // are never freed, nor listed again).
    static void _forgetLiveObjects();
    // Told about every object just before it is cleared and pooled, so that
    // queues holding it can forget it.
    static void _setReturnObserver(void (*observer)(BaseObject*));

    const std::uint32_t hashCode;

    virtual ~BaseObject();
    // The clear hook: brings the object back to its just-made state.
    virtual void _onClear() = 0;
    virtual std::size_t getClassTypeIndex() const = 0;

    // Clears the object and pools it (or deletes it on a full pool). Does
    // nothing for an object that is already pooled. A held object (below)
    // is not touched: the call asks for its release, which the last holder
    // to let go carries out.
    void returnToPool();
    bool isInPool() const { return _isInPool; }

    // Holds keep shared objects (skeleton data, atlases) alive while others
    // rely on them: each factory that files one holds it once per filing,
    // and each live armature that reads it holds it once. Nothing held ever
    // goes back to the pool, so the pools' trimming (clearPool, setMaxCount,
    // a full pool), which frees pooled objects only, never frees it.
    void _holdUse() { ++_useCount; }
    // Lets go of one hold; with release, also asks for the object's release
    // (at once when that was the last hold).
    void _dropUse(bool release = false);
    // Withdraws an earlier request for release (the object was filed again).
    void _keepInUse() { _releasePending = false; }
    unsigned getUseCount() const { return _useCount; }
    bool isReleasePending() const { return _releasePending; }

    // The object that files this one and returns it to the pool with itself
    // (skeleton data its armature data, armature data its skins and
    // animations, a skin its displays, an atlas its textures); null for
    // shared and unfiled objects. Set by that object only: unlike the
    // `parent` fields, scripts cannot change it.
    BaseObject* _owner = nullptr;
    // The outermost owner: the shared object to hold while this one is read.
    BaseObject* _root() {
        BaseObject* object = this;
        while (object->_owner != nullptr) object = object->_owner;
        return object;
    }

protected:
    BaseObject();

private:
    static std::size_t _nextTypeIndex();
    static BaseObject* _takeFromPool(std::size_t classTypeIndex);

    bool _isInPool = false;
    bool _releasePending = false;
    unsigned _useCount = 0;
    std::size_t _liveIndex = 0;

    BaseObject(const BaseObject&) = delete;
    BaseObject& operator=(const BaseObject&) = delete;
};

}  // namespace dragonBones

// Declares the class type key of a concrete pooled class.
#define BIND_CLASS_TYPE_A(CLASS)                                                        \
public:                                                                                 \
    static std::size_t getTypeIndex() { return ::dragonBones::BaseObject::typeIndexOf<CLASS>(); } \
    std::size_t getClassTypeIndex() const override { return CLASS::getTypeIndex(); }

// As above, for classes whose constructor must stay reachable by the pool
// only (construction goes through borrowObject<T>()).
#define BIND_CLASS_TYPE_B(CLASS) \
    BIND_CLASS_TYPE_A(CLASS)     \
    friend class ::dragonBones::BaseObject;

// DragonBones runtime kit: the per-type object pools, the list of live objects
// and the holds on shared data.
#include "BaseObject.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

namespace dragonBones {
namespace {

struct PoolState {
    std::size_t nextTypeIndex = 1;
    std::uint32_t nextHashCode = 0;
    std::uint32_t defaultMaxCount = std::numeric_limits<std::uint32_t>::max();
    bool limitEnabled = true;
    std::vector<std::uint32_t> maxCounts;            // by type index
    std::vector<std::vector<BaseObject*>> pools;     // by type index
    std::vector<BaseObject*> live;
    BaseObject::RecycleCallback callback;
    void (*returnObserver)(BaseObject*) = nullptr;
    // While _returnAllToPool runs (a clear hook may run it again): the
    // addresses of the objects deleted since each run began.
    std::vector<std::unordered_set<BaseObject*>*> deletedDuringPass;
};

PoolState& state() {
    // Never destroyed: objects may be returned during static destruction.
    static PoolState* s = new PoolState();
    return *s;
}

void ensureType(PoolState& s, std::size_t index) {
    if (s.pools.size() <= index) {
        s.pools.resize(index + 1);
        s.maxCounts.resize(index + 1, s.defaultMaxCount);
    }
}

}  // namespace

std::size_t BaseObject::_nextTypeIndex() { return state().nextTypeIndex++; }

BaseObject* BaseObject::_takeFromPool(std::size_t index) {
    PoolState& s = state();
    ensureType(s, index);
    auto& pool = s.pools[index];
    if (pool.empty()) return nullptr;
    BaseObject* object = pool.back();
    pool.pop_back();
    object->_isInPool = false;
    return object;
}

BaseObject::BaseObject() : hashCode(state().nextHashCode++) {
    PoolState& s = state();
    _liveIndex = s.live.size();
    s.live.push_back(this);
}

BaseObject::~BaseObject() {
    PoolState& s = state();
    for (auto* deleted : s.deletedDuringPass) deleted->insert(this);
    // An object deleted while pooled (clearPool) leaves its pool first.
    if (_liveIndex < s.live.size() && s.live[_liveIndex] == this) {
        BaseObject* last = s.live.back();
        s.live[_liveIndex] = last;
        last->_liveIndex = _liveIndex;
        s.live.pop_back();
    }
}

void BaseObject::_dropUse(bool release) {
    if (release) _releasePending = true;
    if (_useCount > 0) --_useCount;
    if (_useCount == 0 && _releasePending) returnToPool();
}

void BaseObject::returnToPool() {
    if (_isInPool) return;
    if (_useCount > 0) {
        _releasePending = true;
        return;
    }
    _releasePending = false;
    PoolState& s = state();
    if (s.returnObserver != nullptr) s.returnObserver(this);
    _onClear();
    _owner = nullptr;
    const std::size_t index = getClassTypeIndex();
    ensureType(s, index);
    auto& pool = s.pools[index];
    if (s.limitEnabled && pool.size() >= s.maxCounts[index]) {
        if (s.callback) s.callback(this, 1);
        delete this;
        return;
    }
    _isInPool = true;
    pool.push_back(this);
    if (s.callback) s.callback(this, 0);
}

void BaseObject::clearPool(std::size_t classTypeIndex) {
    PoolState& s = state();
    auto clearOne = [&s](std::size_t index) {
        if (index >= s.pools.size()) return;
        std::vector<BaseObject*> objects;
        objects.swap(s.pools[index]);
        for (BaseObject* object : objects) {
            if (s.callback) s.callback(object, 1);
            delete object;
        }
    };
    if (classTypeIndex == 0) {
        for (std::size_t i = 0; i < s.pools.size(); ++i) clearOne(i);
    } else {
        clearOne(classTypeIndex);
    }
}

void BaseObject::setMaxCount(std::size_t classTypeIndex, std::uint32_t maxCount) {
    PoolState& s = state();
    auto trim = [&s](std::size_t index) {
        auto& pool = s.pools[index];
        while (pool.size() > s.maxCounts[index]) {
            BaseObject* object = pool.back();
            pool.pop_back();
            if (s.callback) s.callback(object, 1);
            delete object;
        }
    };
    if (classTypeIndex == 0) {
        s.defaultMaxCount = maxCount;
        for (std::size_t i = 0; i < s.pools.size(); ++i) {
            s.maxCounts[i] = maxCount;
            if (s.limitEnabled) trim(i);
        }
    } else {
        ensureType(s, classTypeIndex);
        s.maxCounts[classTypeIndex] = maxCount;
        if (s.limitEnabled) trim(classTypeIndex);
    }
}

void BaseObject::setPoolLimitEnabled(bool enabled) { state().limitEnabled = enabled; }

bool BaseObject::isPoolLimitEnabled() { return state().limitEnabled; }

void BaseObject::setObjectRecycleOrDestroyCallback(RecycleCallback callback) {
    state().callback = std::move(callback);
}

const std::vector<BaseObject*>& BaseObject::getAllObjects() { return state().live; }

void BaseObject::_returnAllToPool() {
    PoolState& s = state();
    // Visited in a copy of the list (returning an object may reorder it).
    // An object deleted meanwhile is known by its address without being
    // read, and so is one made later at that address: both are skipped.
    // Nothing is deleted while the pool limit is off, as at clean-up, so
    // the set stays empty and the pass allocates nothing per object.
    const std::vector<BaseObject*> objects = s.live;
    std::unordered_set<BaseObject*> deleted;
    s.deletedDuringPass.push_back(&deleted);
    for (BaseObject* object : objects) {
        if (!deleted.empty() && deleted.count(object) != 0) continue;
        if (!object->_isInPool) object->returnToPool();
    }
    s.deletedDuringPass.pop_back();
}

void BaseObject::_forgetLiveObjects() { state().live.clear(); }

void BaseObject::_setReturnObserver(void (*observer)(BaseObject*)) {
    state().returnObserver = observer;
}

}  // namespace dragonBones

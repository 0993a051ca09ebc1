// Reference counting, the deferred-release pool and its registry, RefArray.
#include "base/Ref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Log.h"

namespace engine {

namespace {
// Only the starting capacity of each pool's vector; push_back grows it past 150 when more claims
// are handed over.
constexpr size_t kPoolReserve = 150;
constexpr size_t kRegistryReserve = 10;
constexpr int64_t kRefArrayDefaultCapacity = 7;
const char* const kFirstPoolName = "autorelease pool";

// Null until shared() first runs; the pool destructor reads it directly, so destroying a pool
// never creates the registry.
DeferredReleaseRegistry* sharedRegistry = nullptr;
} // namespace

// --- Ref ------------------------------------------------------------------

Ref::Ref() : _refCount(1) {}

Ref::Ref(const Ref&) : _refCount(1) {}

// Assignment leaves both counts alone: claims belong to the object, not to the contents copied
// into it.
Ref& Ref::operator=(const Ref&) {
    return *this;
}

Ref::~Ref() {}

Ref* Ref::holdRef() {
    ++_refCount;
    return this;
}

// With a count of 2 this leaves 1; with 1 it deletes the object, so the caller must not touch it
// after the call.
void Ref::dropRef() {
    --_refCount;
    if (_refCount == 0)
        delete this;
}

// Without a pool the count is left as it is and nothing drops this claim later.
Ref* Ref::dropRefLater() {
    DeferredReleaseRegistry* registry = DeferredReleaseRegistry::shared();
    DeferredReleasePool* pool = registry != nullptr ? registry->currentPool() : nullptr;
    if (pool != nullptr)
        pool->add(this);
    else
        printLog("Ref::dropRefLater: no release pool, claim on %p kept", static_cast<void*>(this));
    return this;
}

// --- DeferredReleasePool --------------------------------------------------

DeferredReleasePool::DeferredReleasePool(const std::string& name) : _name(name) {
    _pendingObjects.reserve(kPoolReserve);
    DeferredReleaseRegistry* registry = DeferredReleaseRegistry::shared();
    if (registry != nullptr)
        registry->push(this);
}

// Leaving the stack before draining makes the pool below current, so claims handed over by
// destructors during the drain land there rather than in this dying pool.
DeferredReleasePool::~DeferredReleasePool() {
    if (sharedRegistry != nullptr)
        sharedRegistry->remove(this);
    drain();
}

void DeferredReleasePool::add(Ref* object) {
    _pendingObjects.push_back(object);
}

void DeferredReleasePool::drain() {
    // Taken out first: a destructor set off below may hand over new claims,
    // which land in the pool's fresh vector and wait for the next drain.
    std::vector<Ref*> taken;
    taken.swap(_pendingObjects);
    for (Ref* object : taken)
        object->dropRef();
}

// --- DeferredReleaseRegistry ----------------------------------------------

DeferredReleaseRegistry::DeferredReleaseRegistry() {
    _pools.reserve(kRegistryReserve);
}

// On first call the registry is published, then the first pool's constructor calls shared() again,
// gets the registry and pushes itself; the pool is reachable only through the stack.
DeferredReleaseRegistry* DeferredReleaseRegistry::shared() {
    if (sharedRegistry == nullptr) {
        // Published before the first pool is made: the pool's constructor
        // asks for the registry again to push itself.
        sharedRegistry = new (std::nothrow) DeferredReleaseRegistry();
        if (sharedRegistry != nullptr)
            new (std::nothrow) DeferredReleasePool(kFirstPoolName);
    }
    return sharedRegistry;
}

DeferredReleasePool* DeferredReleaseRegistry::currentPool() const {
    return _pools.empty() ? nullptr : _pools.back();
}

void DeferredReleaseRegistry::push(DeferredReleasePool* pool) {
    _pools.push_back(pool);
}

// Erases every occurrence at any depth, not just the top.
void DeferredReleaseRegistry::remove(DeferredReleasePool* pool) {
    _pools.erase(std::remove(_pools.begin(), _pools.end(), pool), _pools.end());
}

// --- RefArray -------------------------------------------------------------

RefArray* RefArray::create(int64_t capacity) {
    if (capacity <= 0)
        capacity = kRefArrayDefaultCapacity;
    // A raw malloc block with no constructor run: every field is set by hand here, and destroy
    // frees it with free, never delete.
    auto* array = static_cast<RefArray*>(std::malloc(sizeof(RefArray)));
    if (array == nullptr)
        return nullptr;
    array->slots = static_cast<Ref**>(std::calloc(static_cast<size_t>(capacity), sizeof(Ref*)));
    if (array->slots == nullptr) {
        std::free(array);
        return nullptr;
    }
    array->count = 0;
    array->capacity = capacity;
    return array;
}

void RefArray::destroy(RefArray** array) {
    if (array == nullptr || *array == nullptr)
        return;
    removeAll(*array);
    std::free((*array)->slots);
    std::free(*array);
    *array = nullptr;
}

// Each slot is cleared and count lowered before its claim is dropped, so a destructor that looks
// at the array sees it consistent; with count 3 slots 2, 1 and 0 are dropped in turn.
void RefArray::removeAll(RefArray* array) {
    while (array->count > 0) {
        Ref* object = array->slots[array->count - 1];
        array->slots[array->count - 1] = nullptr;
        --array->count;
        if (object != nullptr)
            object->dropRef();
    }
}

// From capacity 7, count 7 and extra 1, doubling gives 14. The maxCapacity check keeps capacity
// times 2 times the pointer size within int64.
bool RefArray::reserveMore(RefArray* array, int64_t extra) {
    if (extra <= 0 || array->capacity >= array->count + extra)
        return true;
    int64_t capacity = array->capacity > 0 ? array->capacity : 1;
    const int64_t maxCapacity = INT64_MAX / static_cast<int64_t>(2 * sizeof(Ref*));
    while (capacity < array->count + extra) {
        if (capacity > maxCapacity)
            return false;
        capacity *= 2;
    }
    auto* slots = static_cast<Ref**>(
        std::realloc(array->slots, static_cast<size_t>(capacity) * sizeof(Ref*)));
    if (slots == nullptr)
        return false;
    // Zero-fills the new tail so slots past count stay null as create made them; on realloc
    // failure the old slots are kept.
    std::memset(slots + array->capacity, 0,
                static_cast<size_t>(capacity - array->capacity) * sizeof(Ref*));
    array->slots = slots;
    array->capacity = capacity;
    return true;
}

bool RefArray::contains(const RefArray* array, const Ref* object) {
    for (int64_t i = 0; i < array->count; ++i) {
        if (array->slots[i] == object)
            return true;
    }
    return false;
}

// A full array logs and returns without taking a claim.
void RefArray::appendUnchecked(RefArray* array, Ref* object) {
    if (array->count >= array->capacity) {
        printLog("RefArray::appendUnchecked: array is full (%lld slots)",
                 static_cast<long long>(array->capacity));
        return;
    }
    if (object != nullptr)
        object->holdRef();
    array->slots[array->count] = object;
    ++array->count;
}

// An out-of-range index is ignored. With count 4 and index 1, count becomes 3, slots 2 and 3 move
// down to 1 and 2, and slot 3 is nulled. Without dropClaim the element's claim passes to the
// caller.
void RefArray::removeAt(RefArray* array, int64_t index, bool dropClaim) {
    if (index < 0 || index >= array->count)
        return;
    Ref* object = array->slots[index];
    --array->count;
    std::memmove(array->slots + index, array->slots + index + 1,
                 static_cast<size_t>(array->count - index) * sizeof(Ref*));
    array->slots[array->count] = nullptr;
    // Dropped last: a destructor may look at the array again.
    if (dropClaim && object != nullptr)
        object->dropRef();
}

} // namespace engine

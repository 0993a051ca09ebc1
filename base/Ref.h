// Intrusive reference counting for engine objects that scripts and other
// engine objects hold past the current call, the deferred-release pool that
// drops claims at the end of a frame, and RefArray, a small growable array
// that holds a claim on each element.
//
// Counts, pools and arrays belong to the main thread and are not locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class Ref {
public:
    Ref();
    // A copy is a new object with a claim of its own, not a share of the
    // original's claims.
    Ref(const Ref&);
    Ref& operator=(const Ref&);
    virtual ~Ref();

    // Takes a claim; returns this object.
    Ref* holdRef();
    // Gives up a claim; deletes the object when it was the last one.
    void dropRef();
    // Hands a claim to the current deferred-release pool, which gives it up at
    // its next drain. The count does not change now. Returns this object.
    Ref* dropRefLater();

    int32_t refCount() const { return _refCount; }

private:
    int32_t _refCount;
};

// Claims handed over with Ref::dropRefLater, given up together by drain().
// The pool takes no claim of its own: each entry is one handed-over claim, and
// an object handed over n times appears n times.
class DeferredReleasePool {
public:
    // Pushes the new pool onto the registry, where it becomes the current pool.
    explicit DeferredReleasePool(const std::string& name);
    // Gives up what is still pending and leaves the registry's stack.
    ~DeferredReleasePool();
    DeferredReleasePool(const DeferredReleasePool&) = delete;
    DeferredReleasePool& operator=(const DeferredReleasePool&) = delete;

    void add(Ref* object);
    // Drops every pending claim in the order handed over. Claims handed over
    // while the drain runs (from a destructor it set off) wait for the next.
    void drain();

    const std::string& name() const { return _name; }

private:
    std::vector<Ref*> _pendingObjects;
    std::string _name;
};

// The process-wide stack of pools. Its first pool, "autorelease pool", is
// created with it and stays the current pool for the life of the process.
class DeferredReleaseRegistry {
public:
    // Creates the registry and its first pool on first call; null only when
    // the registry could not be allocated.
    static DeferredReleaseRegistry* shared();

    // The last pool on the stack (null when there is none).
    DeferredReleasePool* currentPool() const;

    DeferredReleaseRegistry(const DeferredReleaseRegistry&) = delete;
    DeferredReleaseRegistry& operator=(const DeferredReleaseRegistry&) = delete;

private:
    friend class DeferredReleasePool;
    DeferredReleaseRegistry();
    void push(DeferredReleasePool* pool);
    void remove(DeferredReleasePool* pool);

    std::vector<DeferredReleasePool*> _pools;
};

// A growable array of Ref pointers, handled through a pointer, that holds one
// claim on every non-null element among the first `count` slots.
struct RefArray {
    int64_t count;
    int64_t capacity;
    Ref** slots;

    // New array with the given capacity (7 when 0 is asked for), zero-filled;
    // null when it cannot be allocated.
    static RefArray* create(int64_t capacity);
    // Drops every claim, frees the array and sets *array to null. Does nothing
    // for a null pointer.
    static void destroy(RefArray** array);
    // Drops every element's claim, last element first.
    static void removeAll(RefArray* array);
    // Doubles the capacity until count + extra elements fit. Returns false,
    // keeping the old slots, when the slots cannot be grown.
    static bool reserveMore(RefArray* array, int64_t extra);
    static bool contains(const RefArray* array, const Ref* object);
    // Takes a claim on object and stores it at the end. Does not grow the
    // array: call reserveMore(array, 1) first. A full array refuses the object.
    static void appendUnchecked(RefArray* array, Ref* object);
    // Removes the element at index, keeping the order of those after it, and
    // drops its claim when dropClaim is set and the slot is non-null.
    static void removeAt(RefArray* array, int64_t index, bool dropClaim);
};

} // namespace engine

// Intrusive reference count of the script layer's wrappers (se::Object).
// Separate from engine::Ref: wrappers are owned by the script layer, and a
// wrapper's life is independent of its script object's protection (roots).
// Main thread only; the count is a plain integer.
#pragma once

#include <cstdint>

namespace se {

class RefCounter {
public:
    void addRef() { ++_refCount; }
    // Drops one reference; deletes the object when it was the last.
    void releaseRef()
    {
        if (--_refCount == 0)
            delete this;
    }
    int32_t getRefCount() const { return _refCount; }

protected:
    RefCounter() = default;
    virtual ~RefCounter() = default;
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

private:
    int32_t _refCount = 1;
};

} // namespace se

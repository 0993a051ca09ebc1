// engine::middleware::TypedArrayPool: rooted script typed arrays kept for
// reuse, keyed by element type and byte size (rounded up to multiples of
// 1024 when taken), at most 50 per key. The pool empties itself at every
// script-engine clean-up and refuses arrays (releasing each one given back)
// until the engine is set up again: its two engine hooks register each
// other. Made on first use, never destroyed. Main thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace se {
class Object;
}

namespace engine {
namespace middleware {

class TypedArrayPool {
public:
    static constexpr size_t kMaxArraysPerBucket = 50;

    static TypedArrayPool* shared();

    // A rooted array of the type and at least byteSize bytes (a multiple of
    // 1024); the caller owns its root and reference. Null when no script
    // engine is running or the array cannot be made.
    se::Object* takeArray(int arrayType, size_t byteSize);
    // Takes back a rooted array of that type and byte size (as given, not
    // rounded again): kept for reuse while accepting and the bucket has room,
    // else unrooted and released. The same array twice is kept once.
    void giveBackArray(int arrayType, size_t byteSize, se::Object* array);
    // Unroots and releases every kept array; the pool is then empty.
    void dropAll();
    // The bucket of a type and size, made empty on first use.
    std::vector<se::Object*>& bucketFor(int arrayType, size_t byteSize);

    bool isAccepting() const { return accepting; }
    size_t bucketCount() const;

    void afterEngineCleanup();
    void afterEngineInit();

private:
    TypedArrayPool();

    std::map<int, std::map<size_t, std::unique_ptr<std::vector<se::Object*>>>> _buckets;
    bool accepting = true;
};

// A new zero-filled typed array, rooted once; null when no script engine is
// running or the type cannot be made.
se::Object* makeRootedTypedArray(int arrayType, size_t byteSize);
// Unroots and releases an array made rooted. Inside a collection (a renderer
// deleted by its script object's finalizer) both wait for the end of the
// frame: the collector forbids unprotecting there, and an array left
// protected would outlive its renderer for as long as the scripts run.
void dropRootedTypedArray(se::Object* array);

} // namespace middleware
} // namespace engine

// The typed-array pool and the two helpers that make and drop rooted arrays.
#include "editor-support/TypedArrayPool.h"

#include <algorithm>

#include "scripting/script-engine/CleanupTask.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"

namespace engine {
namespace middleware {

se::Object* makeRootedTypedArray(int arrayType, size_t byteSize)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    // Refused while the engine is invalid or cleaning up, so no array is made then.
    if (!engine->isValid() || engine->isInCleanup())
        return nullptr;
    se::ScriptScope scope;
    se::Object* array =
        se::Object::createTypedArray(static_cast<se::Object::TypedArrayType>(arrayType), nullptr, byteSize);
    // Rooted only when made; a failed creation returns null without rooting anything.
    if (array)
        array->takeRoot();
    return array;
}

void dropRootedTypedArray(se::Object* array)
{
    if (!array)
        return;
    if (se::ScriptEngine::shared()->isCollectingGarbage()) {
        // The deferred call goes through this function again, so it is deferred once more if a
        // collection is still running at that point.
        CleanupTask::runWhenPoolClears([array] { dropRootedTypedArray(array); });
        return;
    }
    array->unroot();
    array->releaseRef();
}

TypedArrayPool* TypedArrayPool::shared()
{
    static TypedArrayPool* instance = new TypedArrayPool();
    return instance;
}

TypedArrayPool::TypedArrayPool()
{
    // Registers the first post-cleanup hook. Each later one is registered by afterEngineInit, and
    // each post-init hook by afterEngineCleanup.
    se::ScriptEngine::shared()->addPostCleanupHook([this] { afterEngineCleanup(); });
}

void TypedArrayPool::afterEngineCleanup()
{
    // Closed before the drop, so any array given back from here until afterEngineInit is released
    // instead of kept.
    accepting = false;
    dropAll();
    se::ScriptEngine::shared()->addPostInitHook([this] { afterEngineInit(); });
}

void TypedArrayPool::afterEngineInit()
{
    accepting = true;
    se::ScriptEngine::shared()->addPostCleanupHook([this] { afterEngineCleanup(); });
}

std::vector<se::Object*>& TypedArrayPool::bucketFor(int arrayType, size_t byteSize)
{
    // operator[] inserts missing keys, so asking for a bucket creates its type and size entries,
    // and bucketCount counts that bucket even while it is empty.
    auto& bucket = _buckets[arrayType][byteSize];
    if (!bucket)
        bucket = std::make_unique<std::vector<se::Object*>>();
    return *bucket;
}

se::Object* TypedArrayPool::takeArray(int arrayType, size_t byteSize)
{
    // Rounded up to the next multiple of 1024: 1500 becomes 2048, 1024 stays 1024, and 0 stays 0.
    // Sizes within 1023 of SIZE_MAX are used unrounded so the sum cannot wrap.
    size_t size = byteSize > SIZE_MAX - 1023 ? byteSize : (byteSize + 1023) / 1024 * 1024;
    std::vector<se::Object*>& bucket = bucketFor(arrayType, size);
    if (bucket.empty())
        return makeRootedTypedArray(arrayType, size);
    se::Object* array = bucket.back();
    bucket.pop_back();
    return array;
}

void TypedArrayPool::giveBackArray(int arrayType, size_t byteSize, se::Object* array)
{
    if (!array)
        return;
    if (accepting) {
        std::vector<se::Object*>& bucket = bucketFor(arrayType, byteSize);
        // An array already in the bucket is not added again, so the same array is never handed out
        // twice.
        if (std::find(bucket.begin(), bucket.end(), array) != bucket.end())
            return;
        // A full bucket (50 arrays) or a closed pool falls through to the drop below.
        if (bucket.size() < kMaxArraysPerBucket) {
            bucket.push_back(array);
            return;
        }
    }
    dropRootedTypedArray(array);
}

void TypedArrayPool::dropAll()
{
    // The map is moved out and then cleared, because a moved-from map is only valid, not surely
    // empty. This way the pool is empty before the first array is dropped.
    auto buckets = std::move(_buckets);
    _buckets.clear();
    for (auto& byType : buckets) {
        for (auto& bySize : byType.second) {
            for (se::Object* array : *bySize.second)
                dropRootedTypedArray(array);
        }
    }
}

size_t TypedArrayPool::bucketCount() const
{
    size_t count = 0;
    for (const auto& byType : _buckets)
        count += byType.second.size();
    return count;
}

} // namespace middleware
} // namespace engine

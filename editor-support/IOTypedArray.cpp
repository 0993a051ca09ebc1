// The typed-array-backed middleware buffer.
#include "editor-support/IOTypedArray.h"

#include <cstring>

#include "editor-support/TypedArrayPool.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"

namespace engine {
namespace middleware {

IOTypedArray::IOTypedArray(int arrayType, size_t byteSize, bool fromPool)
    : _arrayType(arrayType), _fromPool(fromPool)
{
    // A null array from takeArray leaves the buffer with no storage and a capacity of 0.
    adopt(takeArray(byteSize));
}

IOTypedArray::~IOTypedArray()
{
    // The array goes back the way it came, under the byte length that adopt recorded.
    releaseArray(_scriptArray, _capacity);
    _scriptArray = nullptr;
    _storage = nullptr; // the array's bytes: never freed here
    _capacity = 0;
}

se::Object* IOTypedArray::takeArray(size_t byteSize) const
{
    if (_fromPool)
        return TypedArrayPool::shared()->takeArray(_arrayType, byteSize);
    return makeRootedTypedArray(_arrayType, byteSize);
}

void IOTypedArray::releaseArray(se::Object* array, size_t byteSize) const
{
    if (_fromPool)
        TypedArrayPool::shared()->giveBackArray(_arrayType, byteSize, array);
    else
        dropRootedTypedArray(array);
}

void IOTypedArray::adopt(se::Object* array)
{
    _scriptArray = array;
    _storage = nullptr;
    _capacity = 0;
    if (!array)
        return;
    se::ScriptScope scope;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    // If the bytes cannot be read, storage stays null and capacity 0.
    if (array->typedArrayBytes(&bytes, &length)) {
        _storage = bytes;
        _capacity = length;
    }
}

void IOTypedArray::growTo(size_t newCapacity, bool keepContents)
{
    // Never shrinks: a large enough capacity keeps the array and leaves the flag as it is.
    if (_capacity >= newCapacity)
        return;
    se::Object* grown = takeArray(newCapacity);
    if (!grown)
        return;
    // adopt overwrites all three fields, so the old ones are saved first.
    se::Object* old = _scriptArray;
    uint8_t* oldBytes = _storage;
    size_t oldCapacity = _capacity;
    adopt(grown);
    if (!_storage || _capacity < newCapacity) {
        // Not usable: keep the old array.
        releaseArray(grown, _capacity);
        _scriptArray = old;
        _storage = oldBytes;
        _capacity = oldCapacity;
        return;
    }
    // Copies the whole old capacity, not just the written part. The old array is released only
    // afterwards, because its bytes are the source.
    if (keepContents && oldBytes && oldCapacity)
        memcpy(_storage, oldBytes, oldCapacity);
    releaseArray(old, oldCapacity);
    // Only a successful grow clears the flag; every refused path returns with it still set.
    _outOfRange = false;
}

} // namespace middleware
} // namespace engine

// engine::middleware::IOTypedArray: an IOBuffer whose storage is the data of
// a script typed array, kept rooted while held, so that what native code
// writes the script reads without a copy. The array comes from the
// typed-array pool or is made for this buffer alone, and goes back the same
// way. Its capacity is the array's byte length (pool sizes are rounded up).
// After growTo the script must fetch scriptArray() again. Without a running
// script engine the buffer has no storage and every write sets the flag.
// Main thread only.
#pragma once

#include "editor-support/IOBuffer.h"

namespace se {
class Object;
}

namespace engine {
namespace middleware {

class IOTypedArray : public IOBuffer {
public:
    // arrayType is a se::Object::TypedArrayType value (7 Uint32, 8 Float32).
    IOTypedArray(int arrayType, size_t byteSize, bool fromPool);
    ~IOTypedArray() override;

    se::Object* scriptArray() const { return _scriptArray; }
    int arrayType() const { return _arrayType; }

    void growTo(size_t newCapacity, bool keepContents) override;

private:
    se::Object* takeArray(size_t byteSize) const;
    void releaseArray(se::Object* array, size_t byteSize) const;
    // Points the storage at the array's bytes (none when it has none).
    void adopt(se::Object* array);

    int _arrayType;
    se::Object* _scriptArray = nullptr;
    bool _fromPool;
};

} // namespace middleware
} // namespace engine

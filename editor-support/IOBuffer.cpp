// Growth of the middleware byte buffer.
#include "editor-support/IOBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/LargeBlock.h"

namespace engine {
namespace middleware {

namespace {

size_t roundUpToKiB(size_t n) { return (n + 1023) / 1024 * 1024; }

// Buffers from this size on live in large blocks.
constexpr size_t kLargeFrom = 512 * 1024;

} // namespace

// Large buffers (the manager's shared ones) live in large blocks: growth
// moves their pages rather than their bytes, and their fresh memory comes in
// large pages, which is most of what a crowd's first frame spent on them.
// Small ones come from malloc and grow by realloc.
IOBuffer::IOBuffer(size_t capacity)
{
    if (capacity >= kLargeFrom) {
        _storage = static_cast<uint8_t*>(allocateLargeBlock(capacity));
        _largeBlock = _storage != nullptr;
    }
    if (!_storage)
        _storage = static_cast<uint8_t*>(std::malloc(capacity > 0 ? capacity : 1));
    _capacity = _storage ? capacity : 0;
}

IOBuffer::~IOBuffer()
{
    if (_largeBlock)
        freeLargeBlock(_storage, _capacity);
    else
        std::free(_storage);
}

void IOBuffer::ensureRoomFor(size_t n)
{
    if (_capacity >= _writePosition && _capacity - _writePosition >= n)
        return;
    // Sizes near the top of size_t cannot be had: the append that follows
    // reports them through the flag.
    if (n > SIZE_MAX / 2 - _writePosition)
        return;
    const size_t wanted = roundUpToKiB(_writePosition + n);
    // Growing by half the capacity at least keeps a buffer filled piece by
    // piece from copying itself once per piece: every byte is copied a few
    // times at most, however many pieces there are.
    const size_t geometric = _capacity < SIZE_MAX / 4 ? roundUpToKiB(_capacity + _capacity / 2) : 0;
    if (geometric > wanted)
        growTo(geometric, true);
    if (_capacity < wanted) // the larger block could not be had
        growTo(wanted, true);
}

void IOBuffer::reserveBeyondWritten(size_t n)
{
    ensureRoomFor(n);
    if (_capacity < _writePosition || _capacity - _writePosition < n)
        return; // the room could not be had
    const size_t from = std::max(_writePosition, _zeroedUpTo);
    const size_t to = _writePosition + n;
    if (to > from)
        memset(_storage + from, 0, to - from);
    _zeroedUpTo = std::max(_zeroedUpTo, to);
}

void IOBuffer::growTo(size_t newCapacity, bool keepContents)
{
    if (_capacity >= newCapacity)
        return;
    uint8_t* grown = nullptr;
    if (_largeBlock) {
        // Its bytes are kept whatever keepContents says: they are not copied.
        grown = static_cast<uint8_t*>(growLargeBlock(_storage, _capacity, newCapacity));
        if (!grown)
            return; // the old block stays as it was
    } else if (newCapacity >= kLargeFrom && (grown = static_cast<uint8_t*>(allocateLargeBlock(newCapacity)))) {
        if (keepContents && _storage && _capacity)
            memcpy(grown, _storage, _capacity);
        std::free(_storage);
        _largeBlock = true;
    } else if (keepContents && _storage) {
        grown = static_cast<uint8_t*>(std::realloc(_storage, newCapacity));
        if (!grown)
            return; // the old block stays as it was
    } else {
        grown = static_cast<uint8_t*>(std::malloc(newCapacity));
        if (!grown)
            return;
        std::free(_storage);
    }
    _storage = grown;
    _capacity = newCapacity;
    _outOfRange = false;
}

} // namespace middleware
} // namespace engine

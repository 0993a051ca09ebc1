// Growth of the middleware byte buffer.
#include "editor-support/IOBuffer.h"

#include <cstdint>
#include <new>

namespace engine {
namespace middleware {

namespace {

size_t roundUpToKiB(size_t n) { return (n + 1023) / 1024 * 1024; }

} // namespace

IOBuffer::IOBuffer(size_t capacity)
{
    _storage = new (std::nothrow) uint8_t[capacity > 0 ? capacity : 1];
    _capacity = _storage ? capacity : 0;
}

IOBuffer::~IOBuffer() { delete[] _storage; }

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

void IOBuffer::growTo(size_t newCapacity, bool keepContents)
{
    if (_capacity >= newCapacity)
        return;
    auto* grown = new (std::nothrow) uint8_t[newCapacity];
    if (!grown)
        return;
    if (keepContents && _storage && _capacity)
        memcpy(grown, _storage, _capacity);
    delete[] _storage;
    _storage = grown;
    _capacity = newCapacity;
    _outOfRange = false;
}

} // namespace middleware
} // namespace engine

// Growth of the middleware byte buffer.
#include "editor-support/IOBuffer.h"

#include <cstdint>
#include <new>

namespace engine {
namespace middleware {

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
    if (n > SIZE_MAX - _writePosition - 1024)
        return;
    size_t wanted = _writePosition + n;
    growTo((wanted + 1023) / 1024 * 1024, true);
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

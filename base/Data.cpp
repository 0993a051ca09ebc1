// Owned byte buffer on the C allocator.
#include "base/Data.h"

#include <cstdlib>
#include <cstring>

namespace engine {

Data::~Data() {
    reset();
}

Data::Data(Data&& other) noexcept : _bytes(other._bytes), _size(other._size) {
    other._bytes = nullptr;
    other._size = 0;
}

Data& Data::operator=(Data&& other) noexcept {
    if (this != &other) {
        std::free(_bytes);
        _bytes = other._bytes;
        _size = other._size;
        other._bytes = nullptr;
        other._size = 0;
    }
    return *this;
}

void Data::copyBytes(const unsigned char* bytes, int64_t size) {
    // The new block is filled before the old one is freed, so copying from a
    // part of this buffer's own block works.
    unsigned char* copy = nullptr;
    if (size > 0 && bytes != nullptr && static_cast<uint64_t>(size) <= SIZE_MAX) {
        copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
        if (copy != nullptr)
            std::memcpy(copy, bytes, static_cast<size_t>(size));
    }
    std::free(_bytes);
    _bytes = copy;
    _size = copy != nullptr ? size : 0;
}

void Data::adoptBuffer(unsigned char* bytes, int64_t size) {
    // Adopting the block already held only changes the size: freeing it first
    // would leave the buffer pointing at freed memory.
    if (bytes != _bytes)
        std::free(_bytes);
    _bytes = bytes;
    _size = size > 0 ? size : 0;
}

unsigned char* Data::releaseBuffer(int64_t* outSize) {
    unsigned char* bytes = _bytes;
    if (outSize != nullptr)
        *outSize = _size;
    _bytes = nullptr;
    _size = 0;
    return bytes;
}

void Data::reset() {
    std::free(_bytes);
    _bytes = nullptr;
    _size = 0;
}

} // namespace engine

// Owned byte buffer on the C allocator (or on a releaser of its own).
#include "base/Data.h"

#include <cstdlib>
#include <cstring>

namespace engine {

namespace {

// A copy of the bytes from malloc; null for no bytes or no memory.
unsigned char* mallocCopy(const unsigned char* bytes, int64_t size) {
    if (size <= 0 || bytes == nullptr || static_cast<uint64_t>(size) > SIZE_MAX)
        return nullptr;
    auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (copy != nullptr)
        std::memcpy(copy, bytes, static_cast<size_t>(size));
    return copy;
}

} // namespace

Data::~Data() {
    reset();
}

Data::Data(Data&& other) noexcept
    : _bytes(other._bytes), _size(other._size), _release(other._release), _releaseSize(other._releaseSize) {
    other._bytes = nullptr;
    other._size = 0;
    other._release = nullptr;
}

Data& Data::operator=(Data&& other) noexcept {
    if (this != &other) {
        dropBlock();
        _bytes = other._bytes;
        _size = other._size;
        _release = other._release;
        _releaseSize = other._releaseSize;
        other._bytes = nullptr;
        other._size = 0;
        other._release = nullptr;
    }
    return *this;
}

void Data::dropBlock() {
    if (_release != nullptr) {
        if (_bytes != nullptr)
            _release(_bytes, _releaseSize);
        _release = nullptr;
    } else {
        std::free(_bytes);
    }
}

void Data::copyBytes(const unsigned char* bytes, int64_t size) {
    // The new block is filled before the old one is let go, so copying from
    // a part of this buffer's own block works.
    unsigned char* copy = mallocCopy(bytes, size);
    dropBlock();
    _bytes = copy;
    _size = copy != nullptr ? size : 0;
}

void Data::adoptBuffer(unsigned char* bytes, int64_t size) {
    // Adopting the block already held only changes the size: letting it go
    // first would leave the buffer pointing at freed memory.
    if (bytes != _bytes) {
        dropBlock();
        _bytes = bytes;
    }
    _size = size > 0 ? size : 0;
}

void Data::adoptBuffer(unsigned char* bytes, int64_t size, Releaser release) {
    if (bytes != _bytes)
        dropBlock();
    _bytes = bytes;
    _size = size > 0 ? size : 0;
    _release = release;
    _releaseSize = _size;
}

unsigned char* Data::releaseBuffer(int64_t* outSize) {
    unsigned char* bytes = _bytes;
    int64_t size = _size;
    if (_release != nullptr) {
        // The new owner frees what it gets with free: a copy, then.
        unsigned char* copy = mallocCopy(bytes, size);
        dropBlock();
        bytes = copy;
        size = copy != nullptr ? size : 0;
    }
    if (outSize != nullptr)
        *outSize = size;
    _bytes = nullptr;
    _size = 0;
    return bytes;
}

void Data::reset() {
    dropBlock();
    _bytes = nullptr;
    _size = 0;
}

} // namespace engine

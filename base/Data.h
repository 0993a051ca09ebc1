// engine::Data, the engine's owned byte buffer: one block from the C
// allocator and its length. File contents, encoded images, script typed-array
// copies and canvas bitmaps travel in it. A value type: movable, never copied
// implicitly (copyBytes makes an explicit copy).
//
// A block that did not come from malloc (a large network body kept in a
// mapped memory file, bytes a script lends for one call) is adopted with the
// function that lets it go, which the buffer then calls instead of free.
#pragma once

#include <cstdint>

namespace engine {

class Data {
public:
    Data() = default;
    ~Data();
    Data(Data&& other) noexcept;
    // Frees the own block and takes the other's, leaving the other empty.
    Data& operator=(Data&& other) noexcept;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    // Replaces the contents with a copy of size bytes; a size of 0 or less (or
    // a failed allocation) leaves the buffer empty.
    void copyBytes(const unsigned char* bytes, int64_t size);
    // Lets a block go that was not allocated with malloc.
    using Releaser = void (*)(unsigned char* bytes, int64_t size);

    // Frees the old block and takes ownership of the given one (which must
    // come from malloc/realloc) without copying.
    void adoptBuffer(unsigned char* bytes, int64_t size);
    // The same for a block that `release` lets go (called once, with the
    // block and the size given here, when the buffer drops it).
    void adoptBuffer(unsigned char* bytes, int64_t size, Releaser release);
    // Hands the block (to be freed with free) and its size to the caller and
    // leaves the buffer empty. A block adopted with a releaser is handed out
    // as a copy from malloc (null and size 0 when there is no memory for it)
    // and the block itself is let go.
    unsigned char* releaseBuffer(int64_t* outSize = nullptr);
    void reset();

    bool hasNoBytes() const { return _bytes == nullptr || _size == 0; }
    unsigned char* bytes() const { return _bytes; }
    int64_t byteCount() const { return _size; }

private:
    void dropBlock();

    unsigned char* _bytes = nullptr;
    int64_t _size = 0;
    // Null: the block came from malloc.
    Releaser _release = nullptr;
    // The size the releaser is called with (adoptBuffer may shrink _size
    // of the block it holds).
    int64_t _releaseSize = 0;
};

} // namespace engine

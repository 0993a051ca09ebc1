// engine::middleware::IOBuffer: a growable byte buffer with a write position
// and an out-of-range flag, into which the skeletal renderers write their
// vertices, indices and material lists. A write that does not fit sets the
// flag and writes nothing; the owner reads the flag once per frame.
// Values are stored in native byte order (little endian here). Main thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine {
namespace middleware {

class IOBuffer {
public:
    explicit IOBuffer(size_t capacity);
    virtual ~IOBuffer();
    IOBuffer(const IOBuffer&) = delete;
    IOBuffer& operator=(const IOBuffer&) = delete;

    // Write and read positions to 0; capacity, bytes and flag unchanged.
    void reset()
    {
        _writePosition = 0;
        _readPosition = 0;
    }

    size_t writePosition() const { return _writePosition; }
    size_t capacity() const { return _capacity; }
    uint8_t* bytes() const { return _storage; }
    bool isOutOfRange() const { return _outOfRange; }
    // The renderers clear the flag of their own material list at the start
    // of each frame, so one overflowing frame does not blank every later one.
    void clearOutOfRange() { _outOfRange = false; }

    void appendFloat32(float value) { append(&value, sizeof value); }
    void appendUint32(uint32_t value) { append(&value, sizeof value); }
    void appendUint16(uint16_t value) { append(&value, sizeof value); }
    // All n bytes, or nothing (flag set) when they do not fit.
    void appendBytes(const void* bytes, size_t n) { append(bytes, n); }

    // Hands out the next n bytes for the caller to fill and moves the write
    // position past them; null (flag set, nothing moved) when they do not fit.
    uint8_t* claimBytes(size_t n)
    {
        if (_capacity < _writePosition || _capacity - _writePosition < n) {
            _outOfRange = true;
            return nullptr;
        }
        uint8_t* at = _storage + _writePosition;
        _writePosition += n;
        return at;
    }

    // Overwrite 4 bytes at an earlier position; the write position stays.
    void storeUint32At(size_t position, uint32_t value) { store(position, &value); }
    void storeFloat32At(size_t position, float value) { store(position, &value); }

    // When n more bytes do not fit, grows (through growTo) to the larger of
    // the write position + n and 1.5 times the capacity, rounded up to a
    // multiple of 1024. Appends nothing.
    void ensureRoomFor(size_t n);

    // Makes room for n bytes past the write position as ensureRoomFor does
    // and writes zeros over those of them that no earlier call has zeroed,
    // so that their memory is taken now rather than at the first write
    // there (bytes only a pass wrote may be zeroed again).
    void reserveBeyondWritten(size_t n);

    // Grows to newCapacity bytes (never shrinks; a smaller or equal capacity
    // changes nothing, not even the flag). With keepContents the whole old
    // capacity is copied. Success clears the flag; when the memory cannot be
    // had, the old storage stays and the flag is left as it was.
    virtual void growTo(size_t newCapacity, bool keepContents);

protected:
    // For subclasses that bring their own storage.
    IOBuffer() = default;

    uint8_t* _storage = nullptr;
    size_t _capacity = 0;
    size_t _writePosition = 0;
    size_t _readPosition = 0;
    bool _outOfRange = false;
    // The storage is a large block (platform/LargeBlock.h), else malloc's.
    bool _largeBlock = false;
    // Bytes from the start that reserveBeyondWritten has zeroed.
    size_t _zeroedUpTo = 0;

private:
    void append(const void* bytes, size_t n)
    {
        if (_capacity < _writePosition || _capacity - _writePosition < n) {
            _outOfRange = true;
            return;
        }
        if (n)
            memcpy(_storage + _writePosition, bytes, n);
        _writePosition += n;
    }
    void store(size_t position, const void* fourBytes)
    {
        if (position > _capacity || _capacity - position < 4) {
            _outOfRange = true;
            return;
        }
        memcpy(_storage + position, fourBytes, 4);
    }
};

} // namespace middleware
} // namespace engine

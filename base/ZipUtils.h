// Unwrapping of compressed buffers before they are used: zlib/gzip streams of
// unknown inflated size, and the engine's "EGZ" container with its keyed
// "EGZp" variant. zlib does the inflation; every output block comes from
// malloc and belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

class Unpacker {
public:
    // Inflates a zlib or gzip stream (header detected automatically) into a
    // block that starts at `sizeHint` bytes and doubles while it fills.
    // Returns the inflated length, or 0 with *out null on failure (bad data,
    // truncated stream, allocation failure, output over maxInflatedBytes).
    static int64_t inflateBufferWithHint(const unsigned char* in, uint32_t inLength, unsigned char** out,
                                         size_t sizeHint);
    // inflateBufferWithHint with a 256 KiB starting block.
    static int64_t inflateBuffer(const unsigned char* in, uint32_t inLength, unsigned char** out);

    static bool isGzip(const unsigned char* data, size_t length);
    static bool isEgz(const unsigned char* data, size_t length);

    // Inflates an "EGZ!" or "EGZp" container. A keyed container is unmasked
    // in place first, so the caller's buffer changes. Returns the
    // uncompressed size, or -1 with *out null on failure.
    static int64_t inflateEgz(unsigned char* data, size_t length, unsigned char** out);

    // XORs `wordCount` little-endian 32-bit words at `words` with the keyed
    // keystream (first 512 words, then every 64th word).
    static void unmaskEgzp(uint32_t* words, size_t wordCount);

    // The most bytes any inflation may produce (a gzip-wrapped script or
    // image, an EGZ container): larger output fails with a log line rather
    // than taking the machine's memory. 256 MiB unless the settings file
    // asks for another figure; 0 restores the default.
    static constexpr size_t kDefaultMaxInflatedBytes = size_t(256) << 20;
    static void setMaxInflatedBytes(size_t bytes);
    static size_t maxInflatedBytes();

    // The 128-bit key of the keyed variant. It is never built into the
    // program: start-up reads it from the settings file. Setting it drops
    // any keystream made under the previous key.
    static void setEgzpKey(const uint32_t key[4]);
};

} // namespace engine

// zlib inflation of gzip/zlib streams and of "EGZ" containers.
#include "base/ZipUtils.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Log.h"

namespace engine {

namespace {

constexpr size_t kDefaultHint = 262144;
constexpr size_t kEgzHeaderSize = 16;
constexpr size_t kKeystreamWords = 1024;
constexpr size_t kDenseWords = 512;
constexpr size_t kSparseStride = 64;
// deflate cannot expand data by more than about 1032:1; a header that
// promises more than this is lying, and is refused before any allocation.
constexpr uint64_t kMaxDeflateRatio = 1032;

std::atomic<size_t> gMaxInflatedBytes{Unpacker::kDefaultMaxInflatedBytes};

uint32_t readBigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t readBigEndian16(const unsigned char* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

// Keystream state for the keyed container. Decoding runs on worker threads
// (image loading), so making the keystream and changing the key are locked.
struct EgzpKeystream {
    std::mutex lock;
    std::array<uint32_t, 4> key{};
    std::array<uint32_t, kKeystreamWords> words{};
    bool made = false;
};

EgzpKeystream& keystreamState() {
    static EgzpKeystream state;
    return state;
}

// The fixed block the keystream is enciphered from.
void fillFixedBlock(std::array<uint32_t, kKeystreamWords>& block) {
    uint32_t x = 0x6A09E667u;
    for (size_t i = 0; i < block.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = x + uint32_t(i) * 0x9E3779B9u;
    }
}

// Corrected block TEA (XXTEA) encipherment in place.
void xxteaEncipher(uint32_t* v, size_t n, const std::array<uint32_t, 4>& key) {
    constexpr uint32_t kDelta = 0x9E3779B9u;
    uint32_t rounds = uint32_t(6 + 52 / n);
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    while (rounds-- > 0) {
        sum += kDelta;
        uint32_t e = (sum >> 2) & 3;
        for (size_t p = 0; p < n; ++p) {
            uint32_t y = v[(p + 1) % n];
            uint32_t mx = (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                          ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
            v[p] += mx;
            z = v[p];
        }
    }
}

void xorWord(uint32_t* words, size_t index, uint32_t mask) {
    // The words may sit at any byte offset of the caller's buffer.
    unsigned char* p = reinterpret_cast<unsigned char*>(words) + index * 4;
    uint32_t w = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    w ^= mask;
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

} // namespace

void Unpacker::setMaxInflatedBytes(size_t bytes) {
    gMaxInflatedBytes.store(bytes > 0 ? bytes : kDefaultMaxInflatedBytes);
}

size_t Unpacker::maxInflatedBytes() {
    return gMaxInflatedBytes.load();
}

int64_t Unpacker::inflateBufferWithHint(const unsigned char* in, uint32_t inLength, unsigned char** out,
                                        size_t sizeHint) {
    *out = nullptr;
    if (in == nullptr || inLength == 0) {
        return 0;
    }
    const size_t limit = maxInflatedBytes();
    size_t capacity = sizeHint > 0 ? std::min(sizeHint, limit) : 1;
    unsigned char* block = static_cast<unsigned char*>(malloc(capacity));
    if (block == nullptr) {
        return 0;
    }

    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    // 15-bit window, +32: detect a zlib or gzip header by itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) {
        free(block);
        return 0;
    }
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = inLength;
    size_t produced = 0;
    bool ok = false;

    for (;;) {
        size_t room = capacity - produced;
        // avail_out is 32-bit: feed large blocks in slices.
        uInt slice = room > 0x40000000u ? 0x40000000u : uInt(room);
        stream.next_out = block + produced;
        stream.avail_out = slice;
        int rc = inflate(&stream, Z_NO_FLUSH);
        produced += slice - stream.avail_out;
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (rc != Z_OK) {
            // Z_BUF_ERROR here means no progress was possible: the input ended
            // before the stream did. Data, memory and dictionary errors fail too.
            break;
        }
        if (stream.avail_in == 0 && stream.avail_out > 0) {
            break; // truncated: all input used, stream not finished
        }
        if (produced == capacity) {
            if (capacity >= limit) {
                printLog("Unpacker: inflated data passes the limit of %zu bytes", limit);
                break;
            }
            const size_t grownCapacity = capacity > limit / 2 ? limit : capacity * 2;
            unsigned char* grown = static_cast<unsigned char*>(realloc(block, grownCapacity));
            if (grown == nullptr) {
                break;
            }
            block = grown;
            capacity = grownCapacity;
        }
    }
    inflateEnd(&stream);

    if (!ok) {
        free(block);
        return 0;
    }
    *out = block;
    return int64_t(produced);
}

int64_t Unpacker::inflateBuffer(const unsigned char* in, uint32_t inLength, unsigned char** out) {
    return inflateBufferWithHint(in, inLength, out, kDefaultHint);
}

bool Unpacker::isGzip(const unsigned char* data, size_t length) {
    return data != nullptr && length >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

bool Unpacker::isEgz(const unsigned char* data, size_t length) {
    return data != nullptr && length >= kEgzHeaderSize &&
           (memcmp(data, "EGZ!", 4) == 0 || memcmp(data, "EGZp", 4) == 0);
}

int64_t Unpacker::inflateEgz(unsigned char* data, size_t length, unsigned char** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (out == nullptr || !isEgz(data, length)) {
        return -1;
    }
    bool keyed = memcmp(data, "EGZp", 4) == 0;
    uint16_t compression = readBigEndian16(data + 4);
    uint16_t version = readBigEndian16(data + 6);
    if (compression != 0 || (keyed ? version != 0 : version > 2)) {
        return -1;
    }
    if (keyed) {
        unmaskEgzp(reinterpret_cast<uint32_t*>(data + 12), (length - 12) / 4);
    }
    uint32_t declared = readBigEndian32(data + 12);
    size_t payloadLength = length - kEgzHeaderSize;
    if (uint64_t(declared) > uint64_t(payloadLength) * kMaxDeflateRatio + 64) {
        return -1;
    }
    if (declared > maxInflatedBytes()) {
        printLog("Unpacker: container declares %u bytes, over the limit of %zu", declared, maxInflatedBytes());
        return -1;
    }
    unsigned char* block = static_cast<unsigned char*>(malloc(declared > 0 ? declared : 1));
    if (block == nullptr) {
        return -1;
    }
    uLongf produced = declared;
    int rc = uncompress(block, &produced, data + kEgzHeaderSize, uLong(payloadLength));
    // A stream that inflates to less than the header promised is as broken as
    // one that inflates to more: the caller would read bytes never written.
    if (rc != Z_OK || produced != declared) {
        free(block);
        return -1;
    }
    *out = block;
    return int64_t(declared);
}

void Unpacker::unmaskEgzp(uint32_t* words, size_t wordCount) {
    if (words == nullptr || wordCount == 0) {
        return;
    }
    EgzpKeystream& state = keystreamState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.made) {
        fillFixedBlock(state.words);
        xxteaEncipher(state.words.data(), state.words.size(), state.key);
        state.made = true;
    }
    size_t k = 0;
    size_t dense = wordCount < kDenseWords ? wordCount : kDenseWords;
    for (size_t i = 0; i < dense; ++i) {
        xorWord(words, i, state.words[k]);
        k = (k + 1) % kKeystreamWords;
    }
    for (size_t i = kDenseWords; i < wordCount; i += kSparseStride) {
        xorWord(words, i, state.words[k]);
        k = (k + 1) % kKeystreamWords;
    }
}

void Unpacker::setEgzpKey(const uint32_t key[4]) {
    EgzpKeystream& state = keystreamState();
    std::lock_guard<std::mutex> guard(state.lock);
    for (size_t i = 0; i < 4; ++i) {
        state.key[i] = key[i];
    }
    state.made = false;
}

} // namespace engine

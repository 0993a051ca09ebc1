// XXTEA deciphering of compiled-script files (see the header).
#include "scripting/js-bindings/manual/xxtea.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Per-round step of the running sum; deciphering starts from rounds times this value and subtracts
// it once per round.
constexpr uint32_t kDelta = 0x9E3779B9u;

// Builds a little-endian word from up to four bytes; bytes past `available` read as zero, so a
// 10-byte input's third word holds only bytes 8 and 9.
uint32_t readWordLE(const uint8_t* bytes, size_t available)
{
    uint32_t word = 0;
    for (size_t i = 0; i < 4 && i < available; ++i)
        word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return word;
}

inline uint32_t mix(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e, const uint32_t* k)
{
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

// Deciphers in place, needing n >= 2: each round walks from the last word down to word 0, updating
// each word from its left neighbour z and the just-restored word y; word 0 wraps to take v[n-1] as
// its neighbour.
void decipherWords(uint32_t* v, uint32_t n, const uint32_t* k)
{
    // Fewer rounds for longer data: n = 3 gives 6 + 17 = 23 rounds, and n >= 53 gives 6.
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = rounds * kDelta;
    uint32_t y = v[0];
    uint32_t z;
    while (rounds-- > 0) {
        // Together with p & 3, e picks which of the four key words mix uses.
        uint32_t e = (sum >> 2) & 3;
        uint32_t p;
        for (p = n - 1; p > 0; --p) {
            z = v[p - 1];
            y = v[p] -= mix(sum, y, z, p, e, k);
        }
        z = v[n - 1];
        y = v[0] -= mix(sum, y, z, 0, e, k);
        sum -= kDelta;
    }
}

} // namespace

unsigned char* xxtea_decipher_bytes(const uint8_t* data, int32_t dataLength, const uint8_t* key, uint32_t keyLength,
                                    uint32_t* outLength)
{
    *outLength = 0;
    if (!data || dataLength <= 0)
        return nullptr;

    // Key bytes past the sixteenth are ignored; a shorter or null key leaves the remaining bytes
    // zero.
    uint8_t keyBlock[16] = {0};
    if (key)
        memcpy(keyBlock, key, keyLength < 16 ? keyLength : 16);
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = readWordLE(keyBlock + 4 * i, 4);

    const size_t length = static_cast<size_t>(dataLength);
    // Rounds up, so 10 bytes make 3 words.
    const uint32_t n = static_cast<uint32_t>((length + 3) / 4);
    std::vector<uint32_t> words(n);
    for (uint32_t i = 0; i < n; ++i)
        words[i] = readWordLE(data + 4 * static_cast<size_t>(i), length - 4 * static_cast<size_t>(i));
    if (n >= 2)
        decipherWords(words.data(), n, k);

    // The stored length must leave between 0 and 3 filler bytes in the
    // payload words; unsigned arithmetic makes a one-word file fail.
    const uint32_t m = words[n - 1];
    // For n = 3, m must be 5 to 8, so the payload lies in the first n - 1 words and the last word
    // carries only its length.
    const uint32_t highest = 4 * n - 4;
    const uint32_t lowest = 4 * n - 7;
    if (m < lowest || m > highest)
        return nullptr;

    // The extra byte holds the terminating zero; the caller releases the block with free.
    auto* out = static_cast<unsigned char*>(malloc(static_cast<size_t>(m) + 1));
    if (!out)
        return nullptr;
    for (uint32_t i = 0; i < m; ++i)
        out[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    out[m] = 0;
    *outLength = m;
    return out;
}

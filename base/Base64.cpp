// Base64 decoding.
#include "base/Base64.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace engine {

namespace {

constexpr int8_t kNotInAlphabet = -1;

// Every byte maps to its 6-bit value, or to kNotInAlphabet when it is not one of the 64
// characters.
std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    table.fill(kNotInAlphabet);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = int8_t(i);
    }
    return table;
}

const std::array<int8_t, 256> kDecodeTable = makeDecodeTable();

} // namespace

int base64Decode(const unsigned char* in, uint32_t inLength, unsigned char* out, uint32_t* outLength) {
    uint32_t written = 0;
    uint32_t group = 0;
    int pending = 0;
    bool sawPadding = false;
    for (uint32_t i = 0; i < inLength; ++i) {
        // Nothing after the first "=" is read, including any further characters.
        if (in[i] == '=') {
            sawPadding = true;
            break;
        }
        int8_t v = kDecodeTable[in[i]];
        if (v == kNotInAlphabet) {
            continue;
        }
        // Four 6-bit values fill 24 bits, which are emitted as three bytes, high byte first.
        group = (group << 6) | uint32_t(v);
        if (++pending == 4) {
            out[written++] = uint8_t(group >> 16);
            out[written++] = uint8_t(group >> 8);
            out[written++] = uint8_t(group);
            group = 0;
            pending = 0;
        }
    }
    int status = 0;
    if (sawPadding) {
        // Bits left after the full groups: two characters give 12 bits for one byte, three give 18
        // for two; e.g. "TWE=" ends with 3 pending and yields "Ma".
        switch (pending) {
        case 1:
            // One character gives only 6 bits, less than a byte; written still counts the bytes
            // decoded before it.
            fprintf(stderr, "base64Decode: encoding incomplete: at least 2 bits missing");
            status = 1;
            break;
        case 2:
            out[written++] = uint8_t(group >> 4);
            break;
        case 3:
            out[written++] = uint8_t(group >> 10);
            out[written++] = uint8_t(group >> 2);
            break;
        default:
            break;
        }
    }
    if (outLength != nullptr) {
        *outLength = written;
    }
    return status;
}

uint32_t base64DecodeAlloc(const unsigned char* in, uint32_t inLength, unsigned char** out) {
    *out = nullptr;
    // Room for every full group of the input plus one spare byte, e.g. 8 input bytes get 7.
    unsigned char* block = static_cast<unsigned char*>(malloc(size_t(inLength / 4) * 3 + 1));
    if (block == nullptr) {
        return 0;
    }
    uint32_t length = 0;
    if (base64Decode(in, inLength, block, &length) != 0) {
        free(block);
        return 0;
    }
    *out = block;
    return length;
}

} // namespace engine

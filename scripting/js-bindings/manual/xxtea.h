// Deciphering of the engine's compiled-script files: the XXTEA block cipher
// (Corrected Block TEA) over little-endian 32-bit words, with the payload
// length stored in the last deciphered word.
#pragma once

#include <cstdint>

// Deciphers dataLength bytes under the key (its first 16 bytes; a shorter key
// is zero-padded to 16). Answers a malloc'ed block holding the payload and
// one terminating zero byte, with *outLength the payload length, or null
// (*outLength 0) when the stored length does not fit the data (wrong key,
// damaged file, fewer than two words). The caller frees the block.
unsigned char* xxtea_decipher_bytes(const uint8_t* data, int32_t dataLength, const uint8_t* key, uint32_t keyLength,
                                    uint32_t* outLength);

// Base64 decoding (standard alphabet) for data URLs and encoded payloads.
#pragma once

#include <cstdint>

namespace engine {

// Decodes `inLength` bytes of base64 text into `out`, which must hold at
// least (inLength / 4) * 3 + 1 bytes. Reading stops at the first "=";
// bytes outside the alphabet are skipped; a trailing incomplete group
// without "=" is dropped. Returns 0 on success and 1 when the text ends in
// a group with a single character before its "=".
int base64Decode(const unsigned char* in, uint32_t inLength, unsigned char* out, uint32_t* outLength);

// Decodes into a new malloc'ed block owned by the caller. Returns the decoded
// length, or 0 with *out null on failure.
uint32_t base64DecodeAlloc(const unsigned char* in, uint32_t inLength, unsigned char** out);

} // namespace engine

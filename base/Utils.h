// Small free helpers: decimal parsing, wall-clock seconds, powers of two,
// percent-decoding.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Parses the leading decimal number of text, keeping at most seven digits
// after the point (anything after them, an exponent included, is ignored).
// Null or unparseable text gives 0. Independent of the process locale.
double parseDecimal(const char* text);

// The time of day in seconds, with microsecond resolution.
double secondsNow();

// The smallest power of two >= n; 0 gives 0.
uint32_t roundUpPowerOfTwo(uint32_t n);

// The text with each "%XX" (two hex digits) replaced by that byte; other
// characters, and a "%" without two hex digits, stay as they are.
std::string percentDecoded(const std::string& text);

} // namespace engine

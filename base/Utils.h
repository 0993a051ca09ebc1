// Small free helpers: decimal parsing, wall-clock seconds, powers of two,
// percent-decoding, ASCII case (lower case, comparisons), HTTP tokens and the
// http(s) URL check, saturating conversion of doubles to integers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace engine {

// Parses the leading decimal number of text, keeping at most seven digits
// after the point (anything after them, an exponent included, is ignored).
// Null or unparseable text gives 0. Independent of the process locale.
double parseDecimal(const char* text);

// The time of day in seconds, with microsecond resolution.
double secondsNow();

// The smallest power of two >= n; 0 gives 0.
uint32_t roundUpPowerOfTwo(uint32_t n);

// d as the integer type T: toward zero, NaN gives 0 and numbers beyond T's
// range its nearest limit (never the undefined conversion).
template <class T>
T saturatingCast(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(d);
}

// The text with each "%XX" (two hex digits) replaced by that byte; other
// characters, and a "%" without two hex digits, stay as they are.
std::string percentDecoded(const std::string& text);

// The text with the letters A-Z as a-z and every other byte as it is, in any
// process locale: for names compared without case (URL schemes and hosts,
// header fields, keywords of data files), never for text shown to a player.
std::string asciiLowercase(std::string text);

// Whether the texts are equal, or text starts with prefix, but for the case of
// A-Z (in any process locale).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// Whether the text is an HTTP token (RFC 9110): one or more of the letters,
// digits and !#$%&'*+-.^_`|~, as HTTP methods and header field names are.
bool isHttpToken(std::string_view text);

// Whether the URL starts with "http://" or "https://", its scheme in any case
// (schemes are case-insensitive).
bool isHttpUrl(const std::string& url);

} // namespace engine

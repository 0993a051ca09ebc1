// Decimal parsing, wall-clock time, power-of-two rounding and small text helpers.
#include "base/Utils.h"

#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/time.h>

namespace engine {

namespace {
// Text longer than 255 bytes is parsed from its first 255 bytes only, so the copy below always
// ends in a terminator.
constexpr size_t kDecimalBufferSize = 256;
// A point at this index or earlier has room for seven digits behind it.
constexpr size_t kLastCutPointIndex = kDecimalBufferSize - 9;
constexpr size_t kDigitsKeptAfterPoint = 7;
} // namespace

double parseDecimal(const char* text) {
    if (text == nullptr)
        return 0;
    char buffer[kDecimalBufferSize];
    std::strncpy(buffer, text, kDecimalBufferSize - 1);
    buffer[kDecimalBufferSize - 1] = '\0';

    const char* point = std::strchr(buffer, '.');
    // A terminator written seven places after the point drops the later digits, so "2.123456789"
    // is read as "2.1234567". A point past kLastCutPointIndex is left alone, because that
    // terminator would land outside the buffer.
    if (point != nullptr && static_cast<size_t>(point - buffer) <= kLastCutPointIndex)
        buffer[(point - buffer) + 1 + kDigitsKeptAfterPoint] = '\0';

    // strtod follows LC_NUMERIC; numbers in data files always use '.'.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // The C locale is created once, on the first call. If that failed, strtod uses the process
    // locale, where a locale with a decimal comma would stop at the '.'.
    if (cLocale == static_cast<locale_t>(0))
        return std::strtod(buffer, nullptr);
    return strtod_l(buffer, nullptr, cLocale);
}

double secondsNow() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

uint32_t roundUpPowerOfTwo(uint32_t n) {
    // Subtracting one keeps an exact power unchanged; the shifts then copy the highest set bit
    // into every bit below it. For 5, 4 becomes 7 and adding one gives 8; for 8, 7 stays 7 and
    // gives 8. Zero and any n above 2^31 wrap to 0.
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentDecoded(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two hex digits after it, so a trailing "%4" or a "%zz" is copied as text,
        // while "%41" becomes "A".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the first `length` bytes of a and b match but for case.
bool sameIgnoringAsciiCase(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

} // namespace

std::string asciiLowercase(std::string text)
{
    for (char& c : text)
        c = asciiLower(c);
    return text;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && sameIgnoringAsciiCase(a.data(), b.data(), a.size());
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && sameIgnoringAsciiCase(text.data(), prefix.data(), prefix.size());
}

bool isHttpToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr also finds the string's terminator, so a NUL byte has to be refused separately.
        if (!alnum && (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    }
    return true;
}

bool isHttpUrl(const std::string& url)
{
    return startsWithIgnoringAsciiCase(url, "http://") || startsWithIgnoringAsciiCase(url, "https://");
}

} // namespace engine

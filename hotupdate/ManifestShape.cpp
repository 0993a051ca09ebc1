#include "hotupdate/ManifestShape.h"

#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hotupdate/Manifest.h"

namespace engine {
namespace extension {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The first byte at or after p that ends a run of plain string bytes: '"',
// '\\' or a control byte (below 0x20, NUL included). The text ends with a
// NUL, so there is one; the vector scan's last load reads at most 15 bytes
// past it.
const char* stringStop(const char* p)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    for (;; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        const __m128i stop =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#else
    while (*p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    return p;
#endif
}

// Moves *p (just past the opening quote) past the closing quote; false for
// a string the check leaves to the parser. *escaped tells whether it held an
// escape.
bool skipString(const char** p, bool* escaped)
{
    const char* at = *p;
    *escaped = false;
    for (;;) {
        at = stringStop(at);
        if (*at == '"') {
            *p = at + 1;
            return true;
        }
        if (*at != '\\')
            return false; // a control byte, or the end of the text
        switch (at[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            *escaped = true;
            at += 2;
            break;
        default:
            return false; // \u, or no escape at all
        }
    }
}

// Moves *p (at an opening quote) past the closing quote, *raw the bytes
// between them as written; false as skipString.
bool skipQuoted(const char** p, std::string_view* raw, bool* escaped)
{
    const char* start = *p + 1;
    *p = start;
    if (!skipString(p, escaped))
        return false;
    *raw = std::string_view(start, static_cast<size_t>(*p - 1 - start));
    return true;
}

// Moves *p past a number of at most 18 digits before and after the point
// and no exponent; false for any other (the parser decides on those).
bool skipNumber(const char** p)
{
    const char* at = *p;
    if (*at == '-')
        ++at;
    if (*at == '0') {
        ++at;
    } else {
        const char* digits = at;
        while (isDigit(*at))
            ++at;
        if (at == digits || at - digits > 18)
            return false;
    }
    if (isDigit(*at))
        return false;
    if (*at == '.') {
        const char* digits = ++at;
        while (isDigit(*at))
            ++at;
        if (at == digits || at - digits > 18)
            return false;
    }
    if (*at == 'e' || *at == 'E')
        return false;
    *p = at;
    return true;
}

} // namespace

ManifestShape checkManifestShape(const char* text, size_t size, std::string* version)
{
    constexpr std::string_view kVersionKey = "version";
    const char* p = text;
    const char* const end = text + size;
    auto skipBlanks = [&p, end] {
        while (p < end && isBlank(*p))
            ++p;
    };
    enum class Expect { Value, ValueOrClose, Key, KeyOrClose, AfterValue };
    bool isObject[kMaxManifestDepth];
    int depth = 0;
    bool versionKeySeen = false;
    bool versionNext = false;
    std::string found;
    Expect expect = Expect::Value;

    skipBlanks();
    if (p == end || *p != '{')
        return ManifestShape::Unsure;
    for (;;) {
        skipBlanks();
        if (p >= end)
            return ManifestShape::Unsure;
        const char c = *p;
        // An empty object or array closes where its first member could start.
        bool closes = (expect == Expect::KeyOrClose && c == '}') || (expect == Expect::ValueOrClose && c == ']');
        switch (closes ? Expect::AfterValue : expect) {
        case Expect::KeyOrClose:
        case Expect::Key: {
            std::string_view key;
            bool escaped = false;
            if (c != '"' || !skipQuoted(&p, &key, &escaped))
                return ManifestShape::Unsure;
            if (depth == 1 && !versionKeySeen) {
                // A root key with an escape might read "version".
                if (escaped)
                    return ManifestShape::Unsure;
                versionKeySeen = versionNext = key == kVersionKey;
            }
            skipBlanks();
            if (p >= end || *p != ':')
                return ManifestShape::Unsure;
            ++p;
            expect = Expect::Value;
            continue;
        }
        case Expect::ValueOrClose:
        case Expect::Value: {
            const bool takesVersion = versionNext;
            versionNext = false;
            if (c == '{' || c == '[') {
                if (depth == kMaxManifestDepth)
                    return ManifestShape::Unsure;
                isObject[depth++] = c == '{';
                ++p;
                expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
                continue;
            }
            if (c == '"') {
                std::string_view text;
                bool escaped = false;
                if (!skipQuoted(&p, &text, &escaped) || (takesVersion && escaped))
                    return ManifestShape::Unsure;
                if (takesVersion)
                    found.assign(text.data(), text.size());
            } else if (c == '-' || isDigit(c)) {
                if (!skipNumber(&p))
                    return ManifestShape::Unsure;
            } else {
                const std::string_view rest(p, static_cast<size_t>(end - p));
                const std::string_view literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
                if (rest.compare(0, literal.size(), literal) != 0)
                    return ManifestShape::Unsure;
                p += literal.size();
            }
            expect = Expect::AfterValue;
            continue;
        }
        case Expect::AfterValue:
            if (closes)
                break;
            if (c == ',') {
                ++p;
                expect = isObject[depth - 1] ? Expect::Key : Expect::Value;
                continue;
            }
            if (c != (isObject[depth - 1] ? '}' : ']'))
                return ManifestShape::Unsure;
            closes = true;
            break;
        }
        if (!closes)
            return ManifestShape::Unsure;
        ++p;
        if (--depth == 0) {
            skipBlanks();
            if (p != end)
                return ManifestShape::Unsure;
            *version = std::move(found);
            return ManifestShape::Plain;
        }
        expect = Expect::AfterValue;
    }
}

} // namespace extension
} // namespace engine

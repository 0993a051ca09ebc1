#include "hotupdate/ManifestShape.h"

#include <algorithm>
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

size_t findStrayControlByte(const char* text, size_t size)
{
    size_t at = 0;
#if defined(__SSE2__)
    // Whole blocks, the padding's NULs included in the last one.
    const __m128i first = _mm_set1_epi8(0x1a);
    const __m128i span = _mm_set1_epi8(0x1f - 0x1a);
    for (; at < size; at += 16) {
        const __m128i offset =
                _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), first);
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset));
        if (mask != 0)
            return std::min(size, at + __builtin_ctz(static_cast<unsigned>(mask)));
    }
    return size;
#else
    while (at < size && (static_cast<unsigned char>(text[at]) < 0x1a || static_cast<unsigned char>(text[at]) > 0x1f))
        ++at;
    return at;
#endif
}

namespace shape {

const char* skipBlanks(const char* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

bool readString(const char** p, std::string_view* raw, bool* escaped)
{
    return skipQuoted(p, raw, escaped);
}

bool readNumber(const char** p, bool* integer, long long* value)
{
    const char* start = *p;
    if (!skipNumber(p))
        return false;
    const std::string_view number(start, static_cast<size_t>(*p - start));
    *integer = number.find('.') == std::string_view::npos;
    if (*integer) {
        // At most 18 digits: no overflow.
        long long magnitude = 0;
        for (char c : number.substr(number[0] == '-' ? 1 : 0))
            magnitude = magnitude * 10 + (c - '0');
        *value = number[0] == '-' ? -magnitude : magnitude;
    }
    return true;
}

bool readLiteral(const char** p, char* literal)
{
    const char c = **p;
    const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    // The text's padding holds the comparison's reads past its end.
    if (std::memcmp(*p, word.data(), word.size()) != 0)
        return false;
    *literal = c;
    *p += word.size();
    return true;
}

} // namespace shape

bool ArrivingText::waitBeyond(const char* p)
{
    // A window's bytes past its end are read only by sliding it.
    if (p > _ready || !_arrival)
        return false;
    const auto wanted = static_cast<size_t>(std::min<ptrdiff_t>(p - _text + kMargin, _end - _text));
    _ready = _text + _arrival->waitFor(wanted);
    return true;
}

bool ArrivingText::slide(const char** p)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    bool last = false;
    if (!_window->slide(*p, &begin, &end, &last))
        return false;
    _text = begin;
    _end = _ready = end;
    _last = last;
    *p = begin;
    return true;
}

ManifestShape walkManifestShape(ArrivingText& text, RootMemberReader* reader)
{
    const char* p = text.begin();
    const char* end = text.end();
    // Before each token: a window may have slid, p's byte with it.
    auto goOn = [&p, &end, &text] {
        if (!text.mayGoOn(&p))
            return false;
        end = text.end();
        return true;
    };
    auto skipBlanks = [&p, &end] {
        while (p < end && isBlank(*p))
            ++p;
    };
    enum class Expect { Value, ValueOrClose, Key, KeyOrClose, AfterValue };
    bool isObject[kMaxManifestDepth];
    int depth = 0;
    Expect expect = Expect::Value;

    if (!goOn())
        return ManifestShape::Unsure;
    skipBlanks();
    if (p == end || *p != '{')
        return ManifestShape::Unsure;
    for (;;) {
        if (!goOn())
            return ManifestShape::Unsure;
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
            skipBlanks();
            if (p >= end || *p != ':')
                return ManifestShape::Unsure;
            ++p;
            expect = Expect::Value;
            if (depth != 1)
                continue;
            skipBlanks();
            if (p >= end)
                return ManifestShape::Unsure;
            switch (reader->member(key, &p)) {
            case RootMemberReader::Take::Walk:
                continue;
            case RootMemberReader::Take::Taken:
                expect = Expect::AfterValue;
                continue;
            case RootMemberReader::Take::Done:
                return ManifestShape::Plain;
            case RootMemberReader::Take::Unsure:
                return ManifestShape::Unsure;
            }
            continue;
        }
        case Expect::ValueOrClose:
        case Expect::Value: {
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
                if (!skipQuoted(&p, &text, &escaped))
                    return ManifestShape::Unsure;
            } else if (c == '-' || isDigit(c)) {
                if (!skipNumber(&p))
                    return ManifestShape::Unsure;
            } else {
                char literal = 0;
                if (!shape::readLiteral(&p, &literal))
                    return ManifestShape::Unsure;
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
            return text.endsAt(p) ? ManifestShape::Plain : ManifestShape::Unsure;
        }
        expect = Expect::AfterValue;
    }
}

namespace {

// Takes the root's first "version" member's text.
class VersionReader : public RootMemberReader {
public:
    explicit VersionReader(std::string* version) : _version(version) {}

    Take member(std::string_view key, const char** value) override
    {
        if (_seen)
            return Take::Walk;
        if (key != "version")
            return Take::Walk;
        _seen = true;
        if (**value != '"')
            return Take::Walk;
        std::string_view text;
        bool textEscaped = false;
        if (!skipQuoted(value, &text, &textEscaped) || textEscaped)
            return Take::Unsure;
        _version->assign(text.data(), text.size());
        return Take::Taken;
    }

private:
    std::string* _version;
    bool _seen = false;
};

} // namespace

ManifestShape checkManifestShape(const char* text, size_t size, std::string* version, TextArrival* arrival)
{
    ArrivingText arriving(text, size, arrival);
    std::string scanned;
    if (checkManifestShape(arriving, &scanned) != ManifestShape::Plain)
        return ManifestShape::Unsure;
    *version = std::move(scanned);
    return ManifestShape::Plain;
}

ManifestShape checkManifestShape(ArrivingText& text, std::string* version)
{
    version->clear();
    VersionReader reader(version);
    return walkManifestShape(text, &reader) == ManifestShape::Plain ? ManifestShape::Plain : ManifestShape::Unsure;
}

} // namespace extension
} // namespace engine

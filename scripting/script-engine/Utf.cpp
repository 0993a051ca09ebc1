// UTF-8 <-> UTF-16 with U+FFFD for anything that is not well formed.
#include "scripting/script-engine/Utf.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace se {

namespace {

void appendUtf8(uint32_t cp, std::string* out)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

} // namespace

void utf16ToUtf8(const char16_t* units, size_t count, std::string* out)
{
    out->reserve(out->size() + count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t u = units[i];
        if (u < 0x80) {
            out->push_back(static_cast<char>(u));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                appendUtf8(cp, out);
                ++i;
            } else {
                appendUtf8(kReplacement, out);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(kReplacement, out);
        } else {
            appendUtf8(u, out);
        }
    }
}

void utf8ToUtf16(const char* bytes, size_t length, std::u16string* out)
{
    const size_t start = out->size();
    out->resize(start + length);
    const size_t written = utf8ToUtf16Units(bytes, length, &(*out)[start]);
    out->resize(start + written);
}

size_t utf8ToUtf16Units(const char* bytes, size_t length, char16_t* out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    char16_t* o = out;
    size_t i = 0;
    while (i < length) {
        // ASCII runs, sixteen bytes at a time where the vector unit allows
        // it, else eight.
#if defined(__SSE2__)
        while (i + 16 <= length) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(chunk) != 0)
                break;
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(chunk, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(chunk, zero));
            o += 16;
            i += 16;
        }
#endif
        while (i + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            if (word & 0x8080808080808080ull)
                break;
            for (int k = 0; k < 8; ++k)
                o[k] = s[i + k];
            o += 8;
            i += 8;
        }
        if (i >= length)
            break;
        const unsigned char b = s[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        // Well-formed two- and three-byte sequences (most non-ASCII text)
        // take the short way; everything else the checked one below.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < length && (s[i + 1] & 0xC0) == 0x80) {
            *o++ = static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if ((b & 0xF0) == 0xE0 && i + 2 < length && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            const uint32_t unit = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            if (unit >= 0x800 && (unit < 0xD800 || unit > 0xDFFF)) {
                *o++ = static_cast<char16_t>(unit);
                i += 3;
                continue;
            }
        }
        uint32_t cp = 0;
        size_t need = 0;
        uint32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            need = 1;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            need = 2;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            need = 3;
            min = 0x10000;
        } else {
            *o++ = static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        // A truncated or broken sequence yields one U+FFFD for the bytes read
        // so far; the offending byte is looked at again as a new start.
        size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= length || (s[i + j] & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *o++ = static_cast<char16_t>(kReplacement);
            i += (j <= need) ? j : need + 1;
            continue;
        }
        // A four-byte sequence makes two units: within the room of its bytes.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
        i += need + 1;
    }
    return static_cast<size_t>(o - out);
}

} // namespace se

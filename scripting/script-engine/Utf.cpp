// UTF-8 <-> UTF-16 with U+FFFD for anything that is not well formed.
#include "scripting/script-engine/Utf.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace se {

namespace {

// The code point written in place of a lone surrogate or of UTF-8 bytes that form no valid
// sequence; it takes three bytes in UTF-8 and one UTF-16 unit.
constexpr uint32_t kReplacement = 0xFFFD;

inline bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The end of the run of ASCII units that starts at i.
inline size_t asciiUnitsEnd(const char16_t* units, size_t i, size_t count)
{
#if defined(__SSE2__)
    // A unit is ASCII exactly when none of its bits under 0xFF80 is set; comparing the masked
    // chunk with zero gives all-ones lanes for ASCII units, so the byte mask is 0xFFFF only when
    // all eight units are ASCII.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (i + 8 <= count) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        // A chunk holding any non-ASCII unit stops the vector loop without moving i; the narrower
        // loops below find the exact position inside it.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(chunk, high), zero)) != 0xFFFF)
            break;
        i += 8;
    }
#endif
    while (i + 4 <= count) {
        uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        // Four units read as one 64-bit word; the mask is the same 0xFF80 in every 16-bit lane, so
        // it tests each unit whatever the byte order.
        if (word & 0xFF80FF80FF80FF80ull)
            break;
        i += 4;
    }
    // The tail, and the units of a chunk that failed, are checked one at a time, so the answer is
    // the index of the first non-ASCII unit, or count.
    while (i < count && units[i] < 0x80)
        ++i;
    return i;
}

// The UTF-8 length of the units, lone surrogates counted as U+FFFD.
size_t utf8LengthOf(const char16_t* units, size_t count)
{
    // Has to equal, byte for byte, what utf16ToUtf8 writes, since that function sizes its output
    // from this count before writing.
    size_t bytes = 0;
    size_t i = 0;
    while (i < count) {
        const size_t run = asciiUnitsEnd(units, i, count);
        bytes += run - i;
        i = run;
        if (i >= count)
            break;
        const uint32_t u = units[i];
        // Units from 0x80 to 0x7FF take two bytes; a valid high-low pair takes four for both
        // units; every other unit, a lone surrogate included, takes three, the size of U+FFFD.
        if (u < 0x800) {
            bytes += 2;
        } else if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
        ++i;
    }
    return bytes;
}

// Writes ASCII units as bytes; answers the end of what it wrote.
inline char* narrowAscii(const char16_t* units, size_t count, char* o)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        // The unsigned saturating pack keeps each value below 0x80 as it is; the low eight bytes
        // stored are the eight units narrowed in order.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(chunk, chunk));
    }
#endif
    for (; i < count; ++i)
        o[i] = static_cast<char>(units[i]);
    return o + count;
}

// Writes a code point of at least U+0080.
inline char* putUtf8(uint32_t cp, char* o)
{
    // For example U+00E9 gives 0xC3 then 0xA9.
    if (cp < 0x800) {
        o[0] = static_cast<char>(0xC0 | (cp >> 6));
        o[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return o + 2;
    }
    if (cp < 0x10000) {
        o[0] = static_cast<char>(0xE0 | (cp >> 12));
        o[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return o + 3;
    }
    // Four bytes from U+10000 on; for example U+1F600 gives F0 9F 98 80.
    o[0] = static_cast<char>(0xF0 | (cp >> 18));
    o[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return o + 4;
}

} // namespace

void utf16ToUtf8(const char16_t* units, size_t count, std::string* out)
{
    // Appends to out: what it held stays in front of the new bytes.
    const size_t start = out->size();
    const size_t bytes = utf8LengthOf(units, count);
    // Zero bytes only when count is zero; out is then left untouched.
    if (bytes == 0)
        return;
    // Grows once to the exact size, so the loop writes through a raw pointer and never
    // reallocates.
    out->resize(start + bytes);
    char* o = &(*out)[start];
    size_t i = 0;
    while (i < count) {
        const size_t run = asciiUnitsEnd(units, i, count);
        o = narrowAscii(units + i, run - i, o);
        i = run;
        if (i >= count)
            break;
        const uint32_t u = units[i];
        if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            // For example D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600;
            // the low unit is consumed too.
            o = putUtf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), o);
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            // A high surrogate not followed by a low one, or a low one on its own, becomes U+FFFD,
            // matching the three bytes counted for it.
            o = putUtf8(kReplacement, o);
        } else {
            o = putUtf8(u, o);
        }
        ++i;
    }
}

bool isAscii(const char* bytes, size_t length)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Sixty-four bytes per round: the four loads are ORed together, and the byte mask is nonzero
    // when any byte has its top bit set.
    while (i + 64 <= length) {
        const auto* p = reinterpret_cast<const __m128i*>(bytes + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any) != 0)
            return false;
        i += 64;
    }
#endif
    // The rest is ORed into one word and tested once at the end, with no early exit.
    uint64_t any = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        any |= word;
    }
    for (; i < length; ++i)
        any |= static_cast<unsigned char>(bytes[i]);
    // A byte of 0x80 or above sets the top bit of its own byte in the word; an empty input gives
    // true.
    return (any & 0x8080808080808080ull) == 0;
}

bool isAsciiWithoutNul(const char* bytes, size_t length)
{
    size_t i = 0;
#if defined(__SSE2__)
    // As signed bytes, 1 to 127 are exactly those above zero.
    const __m128i zero = _mm_setzero_si128();
    while (i + 64 <= length) {
        const auto* p = reinterpret_cast<const __m128i*>(bytes + i);
        const __m128i all =
            _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(_mm_loadu_si128(p), zero),
                                        _mm_cmpgt_epi8(_mm_loadu_si128(p + 1), zero)),
                          _mm_and_si128(_mm_cmpgt_epi8(_mm_loadu_si128(p + 2), zero),
                                        _mm_cmpgt_epi8(_mm_loadu_si128(p + 3), zero)));
        // One NUL or non-ASCII byte among the sixty-four clears its lane of the ANDed result, so
        // the mask is then below 0xFFFF.
        if (_mm_movemask_epi8(all) != 0xFFFF)
            return false;
        i += 64;
    }
#endif
    // Bytes past the last whole block of sixty-four are checked one by one; an empty input gives
    // true.
    for (; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0 || b >= 0x80)
            return false;
    }
    return true;
}

size_t utf8PieceEnd(const char* bytes, size_t length, size_t from, size_t most)
{
    // Answers where the piece starting at from ends: at most most bytes, never cutting a
    // multi-byte sequence in two; when the rest fits, the piece runs to length.
    if (length - from <= most)
        return length;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    // Here end is below length, so s[end], the first byte past a full piece, can be read to tell
    // whether the cut falls inside a sequence.
    const size_t end = from + most;
    // Every byte that is no continuation byte starts a sequence; a
    // continuation byte belongs to the nearest lead before it when that
    // lead takes that many (at most three), and else stands alone.
    for (size_t back = 0; back <= 3 && back < most; ++back) {
        const unsigned char b = s[end - back];
        if ((b & 0xC0) == 0x80)
            continue;
        const size_t takes = (b >= 0xC2 && b <= 0xDF) ? 1 : (b >= 0xE0 && b <= 0xEF) ? 2 : (b >= 0xF0 && b <= 0xF4) ? 3 : 0;
        // Example: bytes 'a','b','c',E2,82,AC with from 0 and most 4: end is 4, s[4] is a
        // continuation byte and s[3] a lead that takes two, so the piece ends at 3 and the
        // three-byte sequence goes whole into the next piece.
        return takes >= back ? end - back : end;
    }
    // Four continuation bytes in a row, or a piece too short to reach a lead, leave the cut at
    // end.
    return end;
}

void utf8ToUtf16(const char* bytes, size_t length, std::u16string* out)
{
    const size_t start = out->size();
    // One unit per input byte is enough room: ASCII and two- and three-byte sequences give one
    // unit, a four-byte sequence two, and each U+FFFD stands for at least one byte.
    out->resize(start + length);
    const size_t written = utf8ToUtf16Units(bytes, length, &(*out)[start]);
    // Shrinks to the units actually written; what out held before stays in front.
    out->resize(start + written);
}

size_t utf8ToUtf16Units(const char* bytes, size_t length, char16_t* out)
{
    // The caller gives room for length units; the answer is the number of units written.
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    char16_t* o = out;
    size_t i = 0;
    while (i < length) {
        // ASCII runs, sixteen bytes at a time where the vector unit allows
        // it, else eight.
#if defined(__SSE2__)
        while (i + 16 <= length) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // Any byte with its top bit set ends the vector run; unpacking against zero widens the
            // sixteen bytes into sixteen units.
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
            // Eight bytes as one word; a top bit in any of them sends the rest to the byte-by-byte
            // path.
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
            // For example E2 82 AC gives 0x20AC; values below 0x800 are overlong and D800 to DFFF
            // are surrogates, and both fall through to the checked path, which turns them into
            // U+FFFD.
            if (unit >= 0x800 && (unit < 0xD800 || unit > 0xDFFF)) {
                *o++ = static_cast<char16_t>(unit);
                i += 3;
                continue;
            }
        }
        uint32_t cp = 0;
        size_t need = 0;
        uint32_t min = 0;
        // Lead bytes C0 and C1 can only start overlong forms and F5 and above only values past
        // U+10FFFF, so they, like stray continuation bytes, reach the else and give one U+FFFD
        // each.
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
            // Example: E2 82 41 stops at j = 2, since 0x41 is no continuation byte.
            if (i + j >= length || (s[i + j] & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *o++ = static_cast<char16_t>(kReplacement);
            // In that example i moves by 2, past E2 82, and 0x41 is then read as ASCII; a complete
            // sequence that is overlong, a surrogate or past U+10FFFF is skipped whole, need + 1
            // bytes.
            i += (j <= need) ? j : need + 1;
            continue;
        }
        // A four-byte sequence makes two units: within the room of its bytes.
        if (cp >= 0x10000) {
            // For example U+1F600 leaves 0xF600, giving the units D83D and DE00.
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

// UTF-8 <-> UTF-16 with U+FFFD for anything that is not well formed.
#include "scripting/script-engine/Utf.h"

#include <cstdint>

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
    out->reserve(out->size() + length);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out->push_back(static_cast<char16_t>(b));
            ++i;
            continue;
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
            out->push_back(static_cast<char16_t>(kReplacement));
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
            out->push_back(static_cast<char16_t>(kReplacement));
            i += (j <= need) ? j : need + 1;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += need + 1;
    }
}

} // namespace se

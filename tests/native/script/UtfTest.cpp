// The UTF-8 to UTF-16 conversion against a plain reference decoder, on texts
// that put every kind of sequence (valid, truncated, overlong, surrogate,
// out of range, stray continuation) at every position around the ASCII
// runs that the fast paths take eight and sixteen bytes at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scripting/script-engine/Utf.h"

namespace {

// One unit at a time, as the conversion is specified: a broken sequence
// gives one U+FFFD for the bytes read so far, and the offending byte starts
// again.
std::u16string reference(const std::string& text)
{
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    size_t i = 0;
    while (i < length) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        uint32_t cp = 0, min = 0;
        size_t need = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F, need = 1, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F, need = 2, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07, need = 3, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= length || (s[i + j] & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += (j <= need) ? j : need + 1;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += need + 1;
    }
    return out;
}

TEST(UtfTest, ConversionMatchesTheReferenceAroundTheFastPaths)
{
    const std::vector<std::string> pieces = {
        "\xC3\xA9",         "\xD0\xBC",     "\xE6\x97\xA5",     "\xF0\x9F\x98\x80", // valid 2, 2, 3, 4 bytes
        "\xC3",             "\xE6\x97",     "\xF0\x9F\x98",                         // truncated
        "\xC0\xAF",         "\xE0\x80\xAF", "\xF0\x80\x80\xAF",                     // overlong
        "\xED\xA0\x80",     "\xF4\x90\x80\x80",                                     // surrogate, past U+10FFFF
        "\x80",             "\xBF\xBF",     "\xFF",             "\xF8\x88\x80\x80\x80",
        std::string("\0", 1),
    };
    for (size_t before = 0; before <= 33; ++before) {
        for (const std::string& piece : pieces) {
            for (size_t after : {0, 1, 7, 8, 9, 16, 17}) {
                const std::string text = std::string(before, 'a') + piece + std::string(after, 'z') + piece;
                std::u16string units(text.size(), u'\0');
                units.resize(se::utf8ToUtf16Units(text.data(), text.size(), &units[0]));
                ASSERT_EQ(units, reference(text)) << "before " << before << ", after " << after;
                std::u16string appended = u"kept";
                se::utf8ToUtf16(text.data(), text.size(), &appended);
                ASSERT_EQ(appended, u"kept" + reference(text));
            }
        }
    }
}

} // namespace

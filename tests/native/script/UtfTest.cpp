// The UTF-8 to UTF-16 conversion against a plain reference decoder, on texts
// that put every kind of sequence (valid, truncated, overlong, surrogate,
// out of range, stray continuation) at every position around the ASCII
// runs that the fast paths take eight and sixteen bytes at a time; the same
// texts cut into pieces; the way back against a plain encoder; the ASCII
// tests around their 64-byte blocks.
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

// One unit at a time: a pair is one code point, a lone surrogate U+FFFD.
std::string referenceUtf8(const std::u16string& units)
{
    std::string out;
    auto put = [&](uint32_t cp) {
        // The number of bytes, then the lead's marker and six bits a byte.
        const int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        const unsigned char marker[] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (int k = 0; k < n; ++k) {
            const uint32_t bits = (cp >> (6 * (n - 1 - k))) & (k == 0 ? 0x7F : 0x3F);
            out += static_cast<char>(k == 0 ? (marker[n] | bits) : (0x80 | bits));
        }
    };
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

const std::vector<std::string>& utf8Pieces()
{
    static const std::vector<std::string> pieces = {
        "\xC3\xA9",         "\xD0\xBC",     "\xE6\x97\xA5",     "\xF0\x9F\x98\x80", // valid 2, 2, 3, 4 bytes
        "\xC3",             "\xE6\x97",     "\xF0\x9F\x98",                         // truncated
        "\xC0\xAF",         "\xE0\x80\xAF", "\xF0\x80\x80\xAF",                     // overlong
        "\xED\xA0\x80",     "\xF4\x90\x80\x80",                                     // surrogate, past U+10FFFF
        "\x80",             "\xBF\xBF",     "\xFF",             "\xF8\x88\x80\x80\x80",
        std::string("\0", 1),
    };
    return pieces;
}

TEST(UtfTest, ConversionMatchesTheReferenceAroundTheFastPaths)
{
    for (size_t before = 0; before <= 33; ++before) {
        for (const std::string& piece : utf8Pieces()) {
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

// Converting piece by piece, cut where utf8PieceEnd says, gives what
// converting the whole text gives, however small the pieces.
TEST(UtfTest, PiecesConvertAsTheWholeText)
{
    for (size_t before = 0; before <= 9; ++before) {
        for (const std::string& piece : utf8Pieces()) {
            const std::string text = std::string(before, 'a') + piece + piece + "z" + piece + "\x80\x80\x80\x80\x80";
            for (size_t most = 4; most <= 9; ++most) {
                std::u16string pieced;
                for (size_t at = 0; at < text.size();) {
                    const size_t end = se::utf8PieceEnd(text.data(), text.size(), at, most);
                    ASSERT_GT(end, at);
                    ASSERT_LE(end - at, most);
                    se::utf8ToUtf16(text.data() + at, end - at, &pieced);
                    at = end;
                }
                ASSERT_EQ(pieced, reference(text)) << "before " << before << ", pieces of " << most;
            }
        }
    }
}

TEST(UtfTest, Utf16ToUtf8MatchesTheReferenceAroundTheFastPaths)
{
    const std::vector<std::u16string> specials = {
        u"\u00E9", u"\u65E5", u"\U0001F600", std::u16string(1, u'\0'), u"\u007F\u0080", u"\u07FF\u0800",
        std::u16string(1, char16_t(0xD800)),                         // lone high
        std::u16string(1, char16_t(0xDC00)),                         // lone low
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},          // reversed pair
        std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
    };
    for (size_t before = 0; before <= 17; ++before) {
        for (const std::u16string& special : specials) {
            for (size_t after : {0, 1, 7, 8, 9}) {
                const std::u16string units = std::u16string(before, u'a') + special + std::u16string(after, u'z') + special;
                std::string out = "kept";
                se::utf16ToUtf8(units.data(), units.size(), &out);
                ASSERT_EQ(out, "kept" + referenceUtf8(units)) << "before " << before << ", after " << after;
            }
        }
    }
}

TEST(UtfTest, AsciiTestsLookAtEveryByte)
{
    for (size_t length : {0, 1, 15, 63, 64, 65, 127, 128, 200}) {
        const std::string text(length, 'q');
        EXPECT_TRUE(se::isAscii(text.data(), text.size()));
        EXPECT_TRUE(se::isAsciiWithoutNul(text.data(), text.size()));
        for (size_t at = 0; at < length; ++at) {
            for (char odd : {'\0', '\x80', '\xFF', '\x7F'}) {
                std::string changed = text;
                changed[at] = odd;
                const bool high = static_cast<unsigned char>(odd) >= 0x80;
                ASSERT_EQ(se::isAscii(changed.data(), changed.size()), !high) << length << " " << at;
                ASSERT_EQ(se::isAsciiWithoutNul(changed.data(), changed.size()), odd == '\x7F') << length << " " << at;
            }
        }
    }
}

} // namespace

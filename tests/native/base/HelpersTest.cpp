// parseDecimal, roundUpPowerOfTwo, secondsNow, the ASCII case and http(s) URL
// helpers, and the matrix product.
#include "base/Types.h"
#include "base/Utils.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>

namespace engine {
namespace {

// At most seven digits after the point are kept (3.14159265358979 gives 3.1415926); the cut also
// drops any exponent behind them, so "1.00000001e5" reads as 1.0000000, that is 1. Leading spaces
// are skipped, trailing text such as "px" is ignored, and text that is not a number gives 0.
TEST(ParseDecimalTest, KeepsSevenDigitsAfterThePoint) {
    struct Case {
        const char* text;
        double expected;
    };
    for (const Case& c : {
             Case{"3.14159265358979", 3.1415926},
             Case{"2.5e3", 2500},
             Case{"1.00000001e5", 1},
             Case{"42", 42},
             Case{"  -7.25", -7.25},
             Case{"1e3", 1000},
             Case{"abc", 0},
             Case{"", 0},
             Case{".5", 0.5},
             Case{"12px", 12},
         }) {
        EXPECT_DOUBLE_EQ(parseDecimal(c.text), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(parseDecimal(nullptr), 0);
}

TEST(ParseDecimalTest, LongTextIsReadOnlyWithinItsBuffer) {
    // 300 digits: only the first 255 are read.
    std::string digits(300, '1');
    // 255 ones make (10^255 - 1) / 9, about 1.111e254, which is how the bounds show the last 45
    // digits were not read.
    double value = parseDecimal(digits.c_str());
    EXPECT_GT(value, 1.1e254);
    EXPECT_LT(value, 1.2e254);

    // A point too far in for seven digits behind it does not cut the text.
    std::string late(248, '0');
    late += ".25";
    EXPECT_DOUBLE_EQ(parseDecimal(late.c_str()), 0.25);
    // 247 zeros, the point and seven digits make exactly 255 characters, so the seven-digit cut
    // falls on the buffer's last character.
    std::string lastCut(247, '0');
    lastCut += ".123456789";
    EXPECT_DOUBLE_EQ(parseDecimal(lastCut.c_str()), 0.1234567);
}

TEST(RoundUpPowerOfTwoTest, Table) {
    struct Case {
        uint32_t n, expected;
    };
    // 0 stays 0, powers of two map to themselves, and 0x80000000, the largest 32-bit power of two,
    // does not overflow.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{5, 8}, Case{64, 64},
                          Case{1000, 1024}, Case{1024, 1024}, Case{1025, 2048},
                          Case{0x80000000u, 0x80000000u}}) {
        EXPECT_EQ(roundUpPowerOfTwo(c.n), c.expected) << c.n;
    }
}

// Only A-Z change: the bytes beside them ('@', '[', '`', '{') and those of
// UTF-8 text stay, so a name that is not ASCII never turns into one that is.
TEST(AsciiCaseTest, LowercaseAndHttpUrls) {
    EXPECT_EQ(asciiLowercase("AZaz09@[`{ HTTP"), "azaz09@[`{ http");
    EXPECT_EQ(asciiLowercase("\xC3\x84\xC3\x96 \xC4\xB0"), "\xC3\x84\xC3\x96 \xC4\xB0");
    EXPECT_EQ(asciiLowercase(""), "");

    // The scheme matches in any case, must be http or https followed directly by "://" at the very
    // start, and nothing needs to follow it.
    const std::pair<const char*, bool> urls[] = {
        {"http://a/b", true}, {"HTTPS://a", true}, {"hTtP://", true}, {"https://", true},
        {"http:/a", false},   {"https:a", false},  {"httpx://a", false}, {" http://a", false},
        {"ws://a", false},    {"file:///a", false}, {"http", false},     {"", false},
    };
    for (const auto& url : urls)
        EXPECT_EQ(isHttpUrl(url.first), url.second) << url.first;

    EXPECT_TRUE(equalsIgnoringAsciiCase("ETag", "etag"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("ETag", "etags"));
    // '@' and '`' differ by 0x20 like 'A' and 'a' but are not letters, so they never match.
    EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));
    // The comparison runs past embedded zero bytes: the texts only differ after the zero in the
    // second pair.
    EXPECT_TRUE(equalsIgnoringAsciiCase(std::string("a\0B", 3), std::string("A\0b", 3)));
    EXPECT_FALSE(equalsIgnoringAsciiCase(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_TRUE(startsWithIgnoringAsciiCase("HTTP/1.1 200", "http/"));
    EXPECT_FALSE(startsWithIgnoringAsciiCase("HTT", "http"));
}

// Wall-clock seconds within 2 s of std::time, and a second reading is never earlier than the
// first.
TEST(SecondsNowTest, IsTheTimeOfDay) {
    double now = secondsNow();
    EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 2.0);
    EXPECT_GE(secondsNow(), now);
}

// Elements 1 to 16 all differ, so a transposed or misplaced product element shows up.
Matrix44 sample() {
    Matrix44 matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = static_cast<float>(i + 1);
    return matrix;
}

void expectMatrix(const float* actual, const float* expected) {
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << "element " << i;
}

TEST(Matrix44Test, DefaultIsIdentityAndIdentityIsNeutral) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix44 matrix;
    expectMatrix(matrix.m, identity);

    Matrix44 a = sample();
    float result[16];
    Matrix44::multiplyArrays(identity, a.m, result);
    expectMatrix(result, a.m);
    Matrix44::multiplyArrays(a.m, identity, result);
    expectMatrix(result, a.m);
}

// In column-major order the translation sits in m[12], m[13] and m[14], and the expected matrix
// keeps it unscaled in the last column.
TEST(Matrix44Test, ProductIsColumnMajor) {
    // A translation by (1, 2, 3) after a scale by 2: the column vector is
    // scaled first, so the translation is not scaled.
    Matrix44 translate;
    translate.m[12] = 1;
    translate.m[13] = 2;
    translate.m[14] = 3;
    Matrix44 scale;
    scale.m[0] = scale.m[5] = scale.m[10] = 2;
    float result[16];
    Matrix44::multiplyArrays(translate.m, scale.m, result);
    const float expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    expectMatrix(result, expected);
}

TEST(Matrix44Test, SquaringInPlace) {
    Matrix44 a = sample();
    float expected[16];
    // The reference product by the column-major rule: element (row, column) at column*4+row sums
    // a[row][k] * a[k][column].
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[k * 4 + row] * a.m[column * 4 + k];
            expected[column * 4 + row] = sum;
        }
    // Both inputs are the output itself, so the product must not read elements it has already
    // overwritten; the same holds below where the output is the second input.
    a.multiplyInPlace(a);
    expectMatrix(a.m, expected);

    Matrix44 b = sample();
    Matrix44 c = sample();
    Matrix44::multiplyArrays(b.m, c.m, c.m);
    expectMatrix(c.m, expected);
}

// Byte green 127 of orange corresponds to the float 0.5, and a default ByteColor4 is all zero,
// alpha included.
TEST(ColourTest, NamedConstantsAgreeAcrossTypes) {
    EXPECT_EQ(ByteColor4::BLACK.a, 255);
    EXPECT_EQ(ByteColor4::WHITE.r, 255);
    EXPECT_EQ(ByteColor3::ORANGE.g, 127);
    EXPECT_FLOAT_EQ(Color4F::ORANGE.g, 0.5f);
    EXPECT_FLOAT_EQ(Color4F::GRAY.r, 0.65f);
    ByteColor4 colour;
    EXPECT_EQ(colour.r + colour.g + colour.b + colour.a, 0);
}

} // namespace
} // namespace engine

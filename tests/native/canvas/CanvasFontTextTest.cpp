// Canvas font texts: the hand-written reader agrees with a regular
// expression of the same rules, and stays fast on texts such an expression
// cannot take.
// libstdc++'s <regex> trips GCC's may-be-uninitialized analysis under the
// sanitizers; the expression only serves as the reference here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "canvas/CanvasFontText.h"

#include <gtest/gtest.h>

#include <regex>

using engine::parseCanvasFontText;

TEST(CanvasFontText, ReadsBoldSizeAndFamily)
{
    struct Case {
        const char* text;
        bool matched, bold;
        const char* size;
        const char* family;
    };
    const Case cases[] = {
        {"bold 24px Courier", true, true, "24", "Courier"},
        {"24.5px Courier", true, false, "24.5", "Courier"},
        {"italic 12px", false, false, "", ""},
        {"large serif", false, false, "", ""},
        // A quoted family loses its quotes; words are taken whole, up to a
        // comma, and joined by single spaces.
        {"12px \"My Font\"", true, false, "12", "My Font"},
        {"bold 20px 'My Font', serif", true, true, "20", "My Font"},
        {"italic bold 16px  Helvetica \t Neue ", true, true, "16", "Helvetica Neue"},
        {"24px Press Start 2P, monospace", true, false, "24", "Press Start 2P"},
        {"9px \"a,b 'c'\" d", true, false, "9", "a,b 'c'"},
        {"9px Foo\"Bar\"", true, false, "9", "Foo"},
        // Other words before the size are not read: not italic, not bold.
        {"italic 600 small-caps 20px Game Font", true, false, "20", "Game Font"},
        {"bold italic 20px A", true, false, "20", "A"},
        {"700 20px A", true, false, "20", "A"},
        // No family: an empty or unclosed quote, a comma first.
        {"12px \"\"", false, false, "", ""},
        {"12px 'My Font", false, false, "", ""},
        {"12px , serif", false, false, "", ""},
        {"10px sans-serif", true, false, "10", "sans-serif"},
        {"1e2px Arial", true, false, "1e2", "Arial"},
        {"bold 2.5E+1px Arial", true, true, "2.5E+1", "Arial"},
        {"4e-1px Arial", true, false, "4e-1", "Arial"},
        {"3epx Arial", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseCanvasFontText(c.text);
        EXPECT_EQ(parsed.matched, c.matched);
        EXPECT_EQ(parsed.bold, c.bold);
        EXPECT_EQ(parsed.size, c.size);
        EXPECT_EQ(parsed.family, c.family);
    }
}

TEST(CanvasFontText, AgreesWithTheRegularExpression)
{
    // Group 5 is the family as written: quoted, or words with the spaces
    // between them.
    const std::regex pattern("(bold)?\\s*(\\d+(\\.\\d+)?([eE][+-]?\\d+)?)px\\s+"
                             "(\"[^\"]+\"|'[^']+'|[^\\s,\"']+(\\s+[^\\s,\"']+)*)");
    const std::regex spaces("\\s+");
    const char* texts[] = {
        "bold  10px Arial", "bold\t10px\tArial", "boldbold 12px A", "bold12px A", "10.px A", "1.2.3px A",
        "x12px  A-b_c d", "12px\t\"A B\"", "12px \"A B\" x", "12px \"A\"B\"", "12px \"\"", "10px", "10px ",
        "px A", "12pxArial", "12px -", "bold 12px \"x y\"", "a 1px b 2px c", "bold 7.25px \"a-b c_d\"",
        "12 px A", "12.5.6px B", "bold bold 3px Z", "bold", "", "9px \xc3\xa9t\xc3\xa9", "0px _",
        "1e2px A", "1E-2px A", "1e+2px A", "1e2.5px A", "1.5e2e3px A", "1e px A", "1e+px A", "e2px A",
        "bold 1e2px B", "1e5e2px A", "1.e2px A", "7e77777px A", "12px 'A B'", "12px 'A\"B'", "12px ''",
        "12px '", "1px \" 2px B", "1px ' 2px 'C D'", "12px A,B", "12px A , B", "12px ,A 3px B",
        "12px A\nB\n", "12px \"A\" , 'B'", "12px A'B'",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::smatch m;
        std::string s(text);
        bool matched = std::regex_search(s, m, pattern);
        auto parsed = parseCanvasFontText(s);
        ASSERT_EQ(parsed.matched, matched);
        if (matched) {
            EXPECT_EQ(parsed.bold, m[1].matched);
            EXPECT_EQ(parsed.size, m[2].str());
            std::string family = m[5].str();
            family = family[0] == '"' || family[0] == '\'' ? family.substr(1, family.size() - 2)
                                                           : std::regex_replace(family, spaces, " ");
            EXPECT_EQ(parsed.family, family);
        }
    }
}

TEST(CanvasFontText, LongTextsEndQuickly)
{
    // Each would need a deep recursion in a backtracking matcher.
    std::string digits(200000, '7');
    auto parsed = parseCanvasFontText(digits + "px Mono");
    EXPECT_TRUE(parsed.matched);
    EXPECT_EQ(parsed.size.size(), digits.size());

    // An exponent of any length is read once.
    auto exponent = parseCanvasFontText("1e-" + digits + "px Mono");
    EXPECT_TRUE(exponent.matched);
    EXPECT_EQ(exponent.size.size(), digits.size() + 3);

    std::string boldRuns;
    for (int i = 0; i < 40000; ++i) {
        boldRuns += "bold 1.";
    }
    EXPECT_FALSE(parseCanvasFontText(boldRuns).matched);
}

// CSS colour texts to bytes and alpha.
#include "canvas/CssColorParser.h"

#include <gtest/gtest.h>

#include <cstring>

using engine::CssColor;
using engine::parseCssColor;

namespace {

// One table row: the text handed to the parser and the channels and alpha it must give; the rows
// show a text the parser rejects gives opaque black, 0, 0, 0 and alpha 1.
struct ColorCase {
    const char* text;
    int r, g, b;
    float a;
};

const ColorCase kCases[] = {
    // names: case and surrounding spaces do not matter
    {"RED", 255, 0, 0, 1},
    {"Red", 255, 0, 0, 1},
    {"  red  ", 255, 0, 0, 1},
    {"transparent", 0, 0, 0, 0},
    {"aliceblue", 240, 248, 255, 1},
    {"crimson", 220, 20, 60, 1},
    {"Dark Slate Gray", 47, 79, 79, 1},
    {"red\t", 0, 0, 0, 1},  // only code 32 is removed
    // hexadecimal
    {"#f00", 255, 0, 0, 1},
    {"#FF0000", 255, 0, 0, 1},
    {"#ff000080", 0, 0, 0, 1},
    {"#ff00", 0, 0, 0, 1},
    {"#abz", 0, 170, 187, 1},
    {"#-01", 0, 0, 0, 1},
    {"#", 0, 0, 0, 1},
    // rgb and rgba
    {"rgb(255, 0, 0)", 255, 0, 0, 1},
    {"rgb(100%,50%,0%)", 255, 128, 0, 1},
    {"rgb(300,-20,0)", 255, 0, 0, 1},
    {"rgb(12.7,0,0)", 12, 0, 0, 1},
    {"rgba(0,0,255,0.5)", 0, 0, 255, 0.5f},
    {"rgba(0,0,255,50%)", 0, 0, 255, 0.5f},
    {"rgba(0,0,255,2)", 0, 0, 255, 1},
    {"rgba(0,0,255,-1)", 0, 0, 255, 0},
    {"rgba(0,0,255,nan)", 0, 0, 255, 0},
    {"rgb(1,,3)", 1, 0, 3, 1},
    {"rgb(1,2,3,)", 1, 2, 3, 1},
    // malformed functional forms
    {"rgb(1,2)", 0, 0, 0, 1},
    {"rgba(1,2,3)", 0, 0, 0, 1},
    {"rgb(1,2,3))", 0, 0, 0, 1},
    {"foo(1,2,3)", 0, 0, 0, 1},
    {"rgb(1,2,3", 0, 0, 0, 1},
    {"", 0, 0, 0, 1},
    // hsl and hsla
    {"hsl(0,100%,50%)", 255, 0, 0, 1},
    {"hsl(120,100%,50%)", 0, 255, 0, 1},
    {"hsl(480,100%,50%)", 0, 255, 0, 1},
    {"hsl(-240,100%,50%)", 0, 255, 0, 1},
    {"hsla(240,100%,50%,0.25)", 0, 0, 255, 0.25f},
    {"hsl(0,0%,100%)", 255, 255, 255, 1},
    // hues that whole-turn stepping could not bring into range
    {"hsl(1e30,100%,50%)", 255, 0, 0, 1},
    {"hsl(inf,100%,50%)", 255, 0, 0, 1},
    {"hsl(nan,100%,50%)", 255, 0, 0, 1},
};

} // namespace

TEST(CssColorParser, ParsesTheTable)
{
    for (const ColorCase& c : kCases) {
        // Each EXPECT failure carries the input text, and because EXPECT does not stop the loop,
        // every failing row is reported in one run.
        SCOPED_TRACE(c.text);
        CssColor color = parseCssColor(c.text);
        EXPECT_EQ(color.r, c.r);
        EXPECT_EQ(color.g, c.g);
        EXPECT_EQ(color.b, c.b);
        // EXPECT_FLOAT_EQ tolerates a few units in the last place, so an alpha worked out from
        // "50%" still matches 0.5f.
        EXPECT_FLOAT_EQ(color.a, c.a);
    }
}

TEST(CssColorParser, NamedTableHoldsTransparentAndTheKeywordsInOrder)
{
    const auto& table = engine::cssNamedColors;
    // ASSERT ends the test on a size mismatch, which keeps the fixed indexes 0 and 147 below in
    // range.
    ASSERT_EQ(table.size(), 148u);
    EXPECT_STREQ(table[0].name, "transparent");
    EXPECT_EQ(table[0].color.a, 0.0f);
    for (size_t i = 1; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(table[i].color.a, 1.0f);
        // Order is checked from index 2 on because entry 0, "transparent", sits ahead of names
        // that strcmp would put before it, such as "aliceblue".
        if (i > 1) {
            EXPECT_LT(strcmp(table[i - 1].name, table[i].name), 0);
        }
    }
    // Every entry is reachable by its name.
    for (const auto& entry : table) {
        // Alpha is left out here; entry 0's alpha of 0 and every other entry's 1 were checked
        // above.
        CssColor color = parseCssColor(entry.name);
        EXPECT_EQ(color.r, entry.color.r);
        EXPECT_EQ(color.g, entry.color.g);
        EXPECT_EQ(color.b, entry.color.b);
    }
    // With the strcmp order checked above, this makes "yellowgreen" the greatest name.
    EXPECT_STREQ(table[147].name, "yellowgreen");
}

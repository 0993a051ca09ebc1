// Texts longer than one conversion piece crossing between native code and
// the scripts: every kind of character (ASCII, Latin-1, BMP, astral, NUL, an
// invalid byte, a cut sequence, lone surrogates) placed on and around the
// seams where a long text is cut, both ways, against the plain converters.
#include <cstring>

#include "ScriptTestSupport.h"
#include "scripting/script-engine/Utf.h"

namespace {

using TextCrossingTest = ScriptTest;

// Texts longer than this are converted by parts on the way out.
constexpr size_t kPiece = 64 * 1024 - 64;
// The size of the pieces a long text is made from on the way in (the first
// seam).
constexpr size_t kLongPiece = 256 * 1024 - 64;

std::u16string unitsOf(const std::string& utf8)
{
    std::u16string units;
    se::utf8ToUtf16(utf8.data(), utf8.size(), &units);
    return units;
}

std::string utf8Of(const std::u16string& units)
{
    std::string out;
    se::utf16ToUtf8(units.data(), units.size(), &out);
    return out;
}

// The UTF-16 units of the global string t, read by the script itself.
std::u16string unitsOfT(se::ScriptEngine* engine)
{
    const std::string source =
        "var c = new Uint16Array(t.length); for (var i = 0; i < t.length; i++) c[i] = t.charCodeAt(i); c";
    se::Value codes;
    EXPECT_TRUE(engine->evalString(source.c_str(), static_cast<ssize_t>(source.size()), &codes, "t.js"));
    uint8_t* bytes = nullptr;
    size_t length = 0;
    EXPECT_TRUE(codes.isObject() && codes.asObject()->typedArrayBytes(&bytes, &length));
    std::u16string units(length / 2, u'\0');
    if (length)
        std::memcpy(&units[0], bytes, length);
    return units;
}

TEST_F(TextCrossingTest, LongTextsOfEveryKindCrossBothWaysUnchanged)
{
    const struct {
        const char* name;
        std::string special;
    } kinds[] = {
        {"ASCII", "q"},
        {"Latin-1", "\xC3\xA9"},
        {"BMP", "\xE6\x97\xA5"},
        {"astral", "\xF0\x9F\x98\x80"},
        {"NUL", std::string("\0", 1)},
        {"invalid byte", "\xFF"},
        {"cut sequence", "\xE6\x97"},
        {"stray continuations", "\x80\x80\x80\x80\x80"},
    };
    for (const auto& kind : kinds) {
        // On both sides of the first seam, on the second, and at the end.
        for (size_t back : {0, 1, 2, 3, 5}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(back) + " bytes before the seam");
            std::string text(3 * kLongPiece + 1000, 'a');
            for (size_t at : {kLongPiece - back, 2 * kLongPiece + 1 - back})
                text.replace(at, kind.special.size(), kind.special);
            text += kind.special;
            const std::u16string expected = unitsOf(text);

            ASSERT_TRUE(global()->writeProperty("t", se::Value(text)));
            ASSERT_EQ(unitsOfT(engine), expected);
            // Back: valid text comes back as it went, the rest in its
            // U+FFFD form.
            se::Value read;
            ASSERT_TRUE(global()->readProperty("t", &read));
            EXPECT_EQ(read.asString(), utf8Of(expected));
        }
    }
}

TEST_F(TextCrossingTest, LongScriptStringsComeOutWhole)
{
    // Made by the script: 8-bit ASCII and Latin-1 strings, 16-bit strings,
    // lone surrogates near the start, past the first look and at the end,
    // and text that is ASCII only for its first part.
    const char* sources[] = {
        "'ab'.repeat(100000)",
        "'\\u00e9x'.repeat(100000)",
        "'x\\u65e5'.repeat(100000)",
        "'\\0z'.repeat(100000)",
        "'\\ud83d\\ude00'.repeat(50000)",
        "'\\ud800' + 'a'.repeat(200000)",
        "'a'.repeat(5000) + '\\udc00' + 'b'.repeat(200000)",
        "'a'.repeat(200000) + '\\ud800'",
        "'a'.repeat(200000) + '\\u00e9' + 'a'.repeat(1000)",
        "'a'.repeat(3000) + '\\u65e5' + 'a'.repeat(200000)",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        se::Value value;
        ASSERT_TRUE(eval(std::string("t = ") + source, &value));
        ASSERT_TRUE(value.isString());
        const std::u16string units = unitsOfT(engine);
        ASSERT_GT(units.size(), kPiece);
        EXPECT_EQ(value.asString(), utf8Of(units));
    }
}

} // namespace

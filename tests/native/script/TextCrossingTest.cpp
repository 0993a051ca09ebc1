// Texts longer than one conversion piece crossing between native code and
// the scripts: every kind of character (ASCII, Latin-1, BMP, astral, NUL, an
// invalid byte, a cut sequence, lone surrogates) placed on and around the
// seams where a long text is cut, both ways, against the plain converters.
#include <algorithm>
#include <cstring>
#include <vector>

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

// The global t as the script holds it (not a copy made from native text).
JSValueRef scriptT()
{
    JSStringRef name = JSStringCreateWithUTF8CString("t");
    JSValueRef t = JSObjectGetProperty(se::jsglue::context(), JSContextGetGlobalObject(se::jsglue::context()), name,
                                       nullptr);
    JSStringRelease(name);
    return t;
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

// A text that arrives part by part (a file read a piece at a time) becomes
// the string the whole text becomes, however the parts fall on the seams.
TEST_F(TextCrossingTest, TextArrivingInPartsMakesTheSameString)
{
    const std::string specials[] = {"\xE6\x97\xA5", "\xF0\x9F\x98\x80", std::string("\0", 1), "\xFF", "\xE6\x97",
                                    "\x80\x80\x80"};
    std::vector<std::string> texts = {"", "short \xC3\xA9", std::string(kPiece, 'k'), std::string(kPiece + 1, 'k')};
    for (const std::string& special : specials) {
        for (size_t back : {0, 1, 3}) {
            std::string text(2 * kLongPiece + 700, 'a');
            for (size_t at : {kLongPiece - back, 2 * kLongPiece + 1 - back})
                text.replace(at, special.size(), special);
            texts.push_back(text + special);
        }
    }
    for (const std::string& text : texts) {
        for (size_t partSize : {size_t(1), size_t(4093), size_t(1) << 30}) {
            SCOPED_TRACE(std::to_string(text.size()) + " bytes in parts of " + std::to_string(partSize));
            if (partSize == 1 && text.size() > kPiece + 1)
                continue; // byte by byte only where it is quick
            JSValueRef made;
            {
                se::jsglue::StringFromParts parts(se::jsglue::context());
                for (size_t at = 0; at < text.size();) {
                    size_t room = 0;
                    char* into = parts.room(&room);
                    ASSERT_GT(room, 0u);
                    const size_t n = std::min({room, partSize, text.size() - at});
                    std::memcpy(into, text.data() + at, n);
                    parts.wrote(n);
                    at += n;
                }
                made = parts.finish();
            }
            se::Value value;
            se::jsglue::toSeValue(se::jsglue::context(), made, &value);
            ASSERT_TRUE(global()->writeProperty("t", value));
            EXPECT_EQ(unitsOfT(engine), unitsOf(text));
        }
    }
}

// A long script string written a part at a time: the parts joined are the
// UTF-8 the whole string converts to (a surrogate pair on a seam stays one
// character), whether the string is 8-bit or 16-bit, flat or joined.
TEST_F(TextCrossingTest, LongScriptStringsGoOutInParts)
{
    const std::string seam = std::to_string(kLongPiece);
    const std::string sources[] = {
        "'ab'.repeat(200000)",
        "'\\u00e9x'.repeat(200000)",
        "'x\\u65e5'.repeat(200000)",
        "'\\0z'.repeat(200000)",
        "'\\u00e9' + 'x'.repeat(" + seam + " - 2) + '\\ud83d\\ude00' + 'y'.repeat(1000)",
        "'a'.repeat(" + seam + " - 1) + '\\ud83d\\ude00' + 'b'.repeat(1000)",
        "'a'.repeat(300000) + '\\u00e9' + 'a'.repeat(300000)",
        "'a'.repeat(5000) + '\\udc00' + 'b'.repeat(600000) + '\\ud800'",
        "'\\ud800' + 'a'.repeat(600000)",
        "'c'.repeat(400000) + 'd'.repeat(400000)",
        "'short'",
        "''",
    };
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        se::Value unused;
        ASSERT_TRUE(eval("t = " + source, &unused));
        const std::string expected = utf8Of(unitsOfT(engine));
        se::jsglue::Utf8Parts parts(se::jsglue::context(), scriptT());
        std::string joined;
        size_t length = 0;
        while (const char* part = parts.next(&length))
            joined.append(part, length);
        EXPECT_FALSE(parts.failed());
        EXPECT_EQ(joined, expected);
    }
}

TEST_F(TextCrossingTest, AStringWhoseSubstringsLieFailsToGoOutInParts)
{
    se::Value unused;
    ASSERT_TRUE(eval("t = 'a'.repeat(300000); String.prototype.substring = function () { return 'lie'; };", &unused));
    se::jsglue::Utf8Parts parts(se::jsglue::context(), scriptT());
    size_t length = 0;
    EXPECT_EQ(parts.next(&length), nullptr);
    EXPECT_TRUE(parts.failed());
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

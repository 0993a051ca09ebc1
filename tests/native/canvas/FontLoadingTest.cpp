// Run-time font loading against a font configuration that lists only the
// bundled "DejaVu Sans Mono". A load lasts for the process, so one test does
// the successful loads and the others leave the configuration as it was.
#include "canvas/CanvasRenderingContext2DImpl.h"
#include "canvas/FontLoading.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <algorithm>
#include <unistd.h>

using engine::getAllFontFamilyNames;
using engine::getFontFamilyNameMap;
using engine::loadFontFromSource;

namespace {

const std::string kLoadDir = ENGINE_FIXTURES_DIR "/canvas/load/";

// Resolves names under the fixture folder, as the file service would under a
// search path; a name that is not there resolves to nothing.
std::string resolveFixture(const std::string& path)
{
    std::string full = kLoadDir + path;
    return !path.empty() && access(full.c_str(), R_OK) == 0 ? full : std::string();
}

std::optional<std::string> load(const std::string& family, const std::string& file)
{
    return loadFontFromSource(family, "url('" + file + "')", resolveFixture);
}

bool listed(const std::string& family)
{
    auto names = getAllFontFamilyNames();
    return std::find(names.begin(), names.end(), family) != names.end();
}

} // namespace

TEST(FontLoading, SourcePathIsTheSingleQuotedUrl)
{
    struct Case {
        std::string source, path;
    };
    const Case cases[] = {
        {"url('fonts/a.ttf')", "fonts/a.ttf"},
        {"url( ' a b.ttf ' )", "a b.ttf"},
        {"local(x), url('p.ttf') format('truetype')", "p.ttf"},
        {"url('it's.ttf')", "it's.ttf"},
        {"url('a.ttf'\n)", "a.ttf"},
        {"url('')", ""},
        {"url(\"a.ttf\")", ""},
        {"url(a.ttf)", ""},
        {"a.ttf", ""},
        {"url('a\nb.ttf')", ""},
        {"url('a.ttf'", ""},
        {"url('x\n url('y.ttf')", "y.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(engine::fontPathFromSource(c.source), c.path);
    }
    std::string repeated;
    for (int i = 0; i < 50000; ++i) {
        repeated += "url('  ";
    }
    EXPECT_EQ(engine::fontPathFromSource(repeated), "");
}

TEST(FontLoading, FailuresPrintTheirReasonAndGiveNull)
{
    struct Case {
        std::string source;
        engine::FontPathResolver resolver;
        std::string message;
    };
    const Case cases[] = {
        {"url('missing.ttf')", resolveFixture, "Font (missing.ttf) doesn't exist!"},
        {"url(\"DejaVuSerif-Bold.ttf\")", resolveFixture, "Font () doesn't exist!"},
        {"url('gone.ttf')", [](const std::string&) { return std::string("/nonexistent/gone.ttf"); },
         "load font (url('gone.ttf')) failed!"},
        // A folder of fonts is not a font file: nothing in it is registered.
        {"url('load')", [](const std::string&) { return std::string(ENGINE_FIXTURES_DIR "/canvas/load"); },
         "load font (url('load')) failed!"},
        {"url('not-a-font.ttf')", resolveFixture, "Failed to load font: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto before = getAllFontFamilyNames();
        size_t mapped = getFontFamilyNameMap().size();
        testing::internal::CaptureStderr();
        auto result = loadFontFromSource("Broken", c.source, c.resolver);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
        EXPECT_NE(printed.back(), '\n');
        EXPECT_EQ(getAllFontFamilyNames(), before);
        EXPECT_EQ(getFontFamilyNameMap().size(), mapped);
    }
}

TEST(FontLoading, LoadsANewFamilyOnceAndTheCanvasFindsItThroughTheScriptName)
{
    // A load lasts for the process: when this test is repeated in one
    // program, the later rounds find the family loaded and check that loading
    // the same file again adds nothing.
    const bool loadedEarlier = listed("DejaVu Serif");

    CanvasRenderingContext2DImpl canvas;
    canvas.updateFontWithName("DejaVu Sans Mono", 20, false);
    EXPECT_STREQ(pango_font_description_get_family(canvas.font()), "DejaVu Sans Mono");
    engine::Float2 systemWidth = canvas.measureText("iiiiiiii");
    if (!loadedEarlier) {
        canvas.updateFontWithName("GameSerif", 20, true);
        EXPECT_STREQ(pango_font_description_get_family(canvas.font()), "sans-serif");
    }

    auto first = load("GameSerif", "DejaVuSerif-Bold.ttf");
    if (loadedEarlier) {
        EXPECT_FALSE(first.has_value());
    } else {
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, "DejaVu Serif");
    }
    EXPECT_TRUE(listed("DejaVu Serif"));
    EXPECT_EQ(getFontFamilyNameMap().at("GameSerif"), "DejaVu Serif");

    // Another file of the same family adds no family: null, nothing mapped.
    EXPECT_FALSE(load("OtherSerif", "DejaVuSerif-Italic.ttf").has_value());
    EXPECT_EQ(getFontFamilyNameMap().count("OtherSerif"), 0u);
    EXPECT_EQ(getFontFamilyNameMap().size(), 1u);

    // No font "GameSerif-Bold": the map's family, without bold.
    canvas.updateFontWithName("GameSerif", 20, true);
    EXPECT_STREQ(pango_font_description_get_family(canvas.font()), "DejaVu Serif");
    EXPECT_EQ(pango_font_description_get_weight(canvas.font()), PANGO_WEIGHT_NORMAL);
    // Pango now lays text out in the loaded (proportional) face, not in the
    // monospaced system font.
    EXPECT_LT(canvas.measureText("iiiiiiii").x, systemWidth.x);

    // The loaded face is found by its PostScript name too, bold included.
    canvas.updateFontWithName("DejaVuSerif", 20, true);
    EXPECT_STREQ(pango_font_description_get_family(canvas.font()), "DejaVu Serif");
    EXPECT_EQ(pango_font_description_get_weight(canvas.font()), PANGO_WEIGHT_BOLD);
}

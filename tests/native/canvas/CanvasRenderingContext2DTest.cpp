// The canvas context and its drawing object: notification of the bitmap,
// property mapping, text placement and ink, and the rectangle and path rules.
#include "canvas/CanvasRenderingContext2D.h"
#include "canvas/CanvasRenderingContext2DImpl.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <cmath>
#include <vector>

using engine::CanvasRenderingContext2D;
using engine::Data;
using engine::Float2;

namespace {

// Counts notifications and remembers the byte count of each.
struct CallbackLog {
    std::vector<int64_t> sizes;
    CanvasRenderingContext2D::BufferUpdatedCallback callback()
    {
        return [this](const Data& data) { sizes.push_back(data.byteCount()); };
    }
};

const unsigned char* pixelAt(const Data& data, int width, int x, int y)
{
    return data.bytes() + (static_cast<size_t>(y) * width + x) * 4;
}

bool allZero(const Data& data)
{
    for (int64_t i = 0; i < data.byteCount(); ++i) {
        if (data.bytes()[i] != 0) {
            return false;
        }
    }
    return true;
}

// The bounding box of pixels with any alpha; empty when width is 0.
struct InkBox {
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    int width() const { return maxX < minX ? 0 : maxX - minX + 1; }
};

InkBox inkOf(const Data& data, int width, int height)
{
    InkBox box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (pixelAt(data, width, x, y)[3] != 0) {
                box.minX = std::min(box.minX, x);
                box.maxX = std::max(box.maxX, x);
                box.minY = std::min(box.minY, y);
                box.maxY = std::max(box.maxY, y);
            }
        }
    }
    return box;
}

const Data& bitmapOf(const CanvasRenderingContext2D& canvas)
{
    return canvas.getImpl()->getDataRef();
}

} // namespace

TEST(CanvasRenderingContext2D, FirstNonEmptyFillTextNotifiesTwiceThenOnce)
{
    CanvasRenderingContext2D canvas(100, 50);
    CallbackLog log;
    canvas.setCanvasBufferUpdatedCallback(log.callback());

    canvas.fillText("", 0, 0);
    canvas.strokeText("", 0, 0);
    EXPECT_TRUE(log.sizes.empty());  // empty text: no recreation, no callback

    canvas.fillText("A", 0, 0);
    EXPECT_EQ(log.sizes, (std::vector<int64_t>{20000, 20000}));
    canvas.fillText("A", 0, 0);
    EXPECT_EQ(log.sizes.size(), 3u);
}

TEST(CanvasRenderingContext2D, WhichOperationsNotify)
{
    CanvasRenderingContext2D canvas(16, 16);
    CallbackLog log;
    canvas.setCanvasBufferUpdatedCallback(log.callback());
    canvas.fillRect(0, 0, 1, 1);  // refresh and draw: two
    ASSERT_EQ(log.sizes.size(), 2u);

    canvas.clearRect(0, 0, 16, 16);
    canvas.translate(1, 2);
    canvas.scale(2, 2);
    canvas.rotate(1);
    canvas.transform(1, 0, 0, 1, 0, 0);
    canvas.setTransform(1, 0, 0, 1, 0, 0);
    canvas.rect(0, 0, 4, 4);
    canvas.fill();
    canvas.closePath();
    canvas._fillImageData(Data(), 1, 1, 0, 0);
    canvas.measureText("abc");
    EXPECT_EQ(log.sizes.size(), 2u);

    canvas.stroke();  // always notifies, even outside save/restore
    EXPECT_EQ(log.sizes.size(), 3u);

    canvas.setCanvasBufferUpdatedCallback(nullptr);
    canvas.fillRect(0, 0, 1, 1);
    EXPECT_EQ(log.sizes.size(), 3u);
}

TEST(CanvasRenderingContext2D, CallbackMayReplaceItselfWhileRunning)
{
    CanvasRenderingContext2D canvas(8, 8);
    int calls = 0;
    canvas.setCanvasBufferUpdatedCallback([&](const Data&) {
        ++calls;
        canvas.setCanvasBufferUpdatedCallback(nullptr);
    });
    canvas.fillRect(0, 0, 1, 1);
    EXPECT_EQ(calls, 1);
}

TEST(CanvasRenderingContext2D, SizeAssignmentsRecreateAndNotify)
{
    CanvasRenderingContext2D canvas(10, 10);
    CallbackLog log;
    canvas.setCanvasBufferUpdatedCallback(log.callback());
    canvas.assignWidth(20);
    canvas.assignHeight(5);
    // The first recreation is at the new width and the old height.
    EXPECT_EQ(log.sizes, (std::vector<int64_t>{20 * 10 * 4, 20 * 5 * 4}));

    canvas.assignWidth(0);
    EXPECT_EQ(canvas.width, 0.0f);
    EXPECT_EQ(bitmapOf(canvas).byteCount(), 1 * 5 * 4);
}

TEST(CanvasRenderingContext2D, BitmapSizesAreBoundedAndCheckedIn64Bits)
{
    CanvasRenderingContext2DImpl impl;
    for (int64_t side : {int64_t(0), int64_t(-5)}) {
        impl.recreateBufferWithWidth(side, side);
        ASSERT_EQ(impl.getDataRef().byteCount(), 4);
        EXPECT_TRUE(allZero(impl.getDataRef()));
    }
    // Too large: no bitmap, and drawing on it is harmless.
    impl.recreateBufferWithWidth(CanvasRenderingContext2DImpl::kMaxSide + 1, 1);
    EXPECT_TRUE(impl.getDataRef().hasNoBytes());
    impl.fillRect(engine::FloatRect(0, 0, 1, 1));
    impl.clearRect(engine::FloatRect(0, 0, 1, 1));
    impl.fillText("x", 0, 0, -1);
    impl.saveContext();
    impl.stroke();
    impl.restoreContext();

    CanvasRenderingContext2D huge(1e30f, 4);
    EXPECT_TRUE(bitmapOf(huge).hasNoBytes());
    huge.fillText("x", 0, 0);
    CanvasRenderingContext2D notANumber(NAN, 3);
    EXPECT_EQ(bitmapOf(notANumber).byteCount(), 1 * 3 * 4);
}

TEST(CanvasRenderingContext2D, StyleTextsReadBackTheirInitialValues)
{
    CanvasRenderingContext2D canvas(64, 32);
    auto* impl = canvas.getImpl();
    EXPECT_EQ(canvas.lineWidth, 1.0f);
    EXPECT_EQ(impl->lineWidth(), 0.0f);  // what strokes use until assigned

    canvas.assignTextAlign("center");
    EXPECT_EQ(impl->textAlign(), 1);
    canvas.assignTextAlign("end");
    EXPECT_EQ(impl->textAlign(), 1);
    canvas.assignTextAlign("Right");
    EXPECT_EQ(impl->textAlign(), 1);
    canvas.assignTextBaseline("middle");
    EXPECT_EQ(impl->textBaseLine(), 1);
    canvas.assignTextBaseline("hanging");
    EXPECT_EQ(impl->textBaseLine(), 1);
    canvas.assignTextBaseline("alphabetic");
    EXPECT_EQ(impl->textBaseLine(), 2);

    EXPECT_EQ(impl->fillStyle().a, 0.0f);  // transparent until assigned
    canvas.assignFillStyle("rgba(255,0,0,0.5)");
    EXPECT_EQ(impl->fillStyle().r, 1.0f);
    EXPECT_EQ(impl->fillStyle().a, 0.5f);
    canvas.assignStrokeStyle("not a colour");
    EXPECT_EQ(impl->strokeStyle().a, 1.0f);
    canvas.assignLineCap("round");
    canvas.assignLineJoin("bevel");
    canvas.assignCompositeOperation("copy");
    canvas.assignLineWidth(3);

    EXPECT_EQ(canvas.textAlign, "start");
    EXPECT_EQ(canvas.textBaseline, "alphabetic");
    EXPECT_EQ(canvas.fillStyle, "#000");
    EXPECT_EQ(canvas.strokeStyle, "#000");
    EXPECT_EQ(canvas.lineCap, "butt");
    EXPECT_EQ(canvas.lineJoin, "miter");
    EXPECT_EQ(canvas.globalCompositeOperation, "source-over");
    EXPECT_EQ(canvas.lineWidth, 3.0f);
    EXPECT_EQ(impl->lineWidth(), 3.0f);
    EXPECT_EQ(canvas.createLinearGradient(0, 0, 1, 1), nullptr);
}

TEST(CanvasRenderingContext2D, FontTextsSelectFamilySizeAndBold)
{
    struct Case {
        const char* text;
        const char* family;
        double size;
        bool bold;
    };
    // Only "DejaVu Sans Mono" is installed; anything else is the system font.
    const Case cases[] = {
        {"bold 24px Courier", "sans-serif", 24, true},
        {"24.5px Courier", "sans-serif", 24.5, false},
        {"italic 12px", "sans-serif", 30, false},
        {"large serif", "sans-serif", 30, false},
        {"20px DejaVuSansMono", "DejaVu Sans Mono", 20, false},    // PostScript name
        {"18px \"DejaVu Sans Mono\"", "DejaVu Sans Mono", 18, false},  // without its quotes
        {"18px 'DejaVu Sans Mono', serif", "DejaVu Sans Mono", 18, false},
        {"18px DejaVu Sans Mono", "DejaVu Sans Mono", 18, false},        // a family of several words
        {"italic 600 small-caps 18px DejaVu Sans Mono", "DejaVu Sans Mono", 18, false},
        {"bold 16px DejaVuSansMono", "sans-serif", 16, true},      // no DejaVuSansMono-Bold
        {"bold 16px 'DejaVu Sans Mono'", "sans-serif", 16, true},
        // Sizes in exponent form are the numbers they write, not the
        // digits after the "e".
        {"1e2px Courier", "sans-serif", 100, false},
        {"bold 2.5E+1px Courier", "sans-serif", 25, true},
        {"4e-1px Courier", "sans-serif", 0.4, false},
        {"1e-999px Courier", "sans-serif", 0, false},              // too small to tell from 0
        // Glyphs are capped at 65,535 px, also for sizes past a double.
        {"70000px Courier", "sans-serif", 65535, false},
        {"1e999px Courier", "sans-serif", 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CanvasRenderingContext2D canvas(8, 8);
        canvas.assignFont(c.text);
        EXPECT_EQ(canvas.font, c.text);
        const PangoFontDescription* font = canvas.getImpl()->font();
        EXPECT_STREQ(pango_font_description_get_family(font), c.family);
        EXPECT_TRUE(pango_font_description_get_size_is_absolute(font));
        EXPECT_EQ(pango_font_description_get_size(font), static_cast<int>(c.size * PANGO_SCALE));
        EXPECT_EQ(pango_font_description_get_weight(font) >= PANGO_WEIGHT_BOLD, c.bold);
    }

    // The initial font text is not what the drawing object starts with:
    // assigning it changes nothing, and the drawing font stays at 30.
    CanvasRenderingContext2D canvas(8, 8);
    canvas.assignFont("10px sans-serif");
    EXPECT_EQ(pango_font_description_get_size(canvas.getImpl()->font()), 30 * PANGO_SCALE);
}

TEST(CanvasRenderingContext2D, MeasureTextGivesWholeNumbers)
{
    CanvasRenderingContext2D canvas(8, 8);
    canvas.assignFont("17px DejaVuSansMono");
    Float2 one = canvas.measureText("Hello, canvas");
    EXPECT_GT(one.x, 0);
    EXPECT_GT(one.y, 0);
    EXPECT_EQ(one.x, std::floor(one.x));
    EXPECT_EQ(one.y, std::floor(one.y));
    Float2 two = canvas.measureText("Hello,\ncanvas");
    EXPECT_EQ(two.y, std::floor(two.y));
    EXPECT_GT(two.y, one.y);  // line breaks give several lines
    Float2 empty = canvas.measureText("");
    EXPECT_EQ(empty.x, 0);
    EXPECT_EQ(empty.y, 0);
    Float2 invalid = canvas.measureText("\xff\xfe");
    EXPECT_EQ(invalid.x, 0);
}

TEST(CanvasRenderingContext2D, DrawPointFollowsAlignmentAndBaseline)
{
    CanvasRenderingContext2DImpl impl;
    impl.updateFontWithName("DejaVuSansMono", 20, false);
    const std::string text = "Placed";
    Float2 size = impl.measureText(text);
    const double f = 20;
    for (int align = 0; align < 3; ++align) {
        for (int baseline = 0; baseline < 3; ++baseline) {
            impl.setTextAlign(align);
            impl.setTextBaseLine(baseline);
            Float2 at = impl.convertDrawPoint(Float2(100, 50), text);
            double x = 100 - (align == 2 ? size.x : align == 1 ? size.x / 2 : 0);
            double y = 50 + (baseline == 0 ? f : baseline == 1 ? f / 2 : 0) - f - (size.y - f) / 2;
            EXPECT_FLOAT_EQ(at.x, x) << align << "," << baseline;
            EXPECT_FLOAT_EQ(at.y, y) << align << "," << baseline;
        }
    }
    // Centre and middle centre the box on the point.
    impl.setTextAlign(1);
    impl.setTextBaseLine(1);
    Float2 at = impl.convertDrawPoint(Float2(100, 50), text);
    EXPECT_FLOAT_EQ(at.x, 100 - size.x / 2);
    EXPECT_FLOAT_EQ(at.y, 50 - size.y / 2);
}

TEST(CanvasRenderingContext2D, RedTextIsPremultipliedRedInsideItsBox)
{
    const int w = 128, h = 48;
    CanvasRenderingContext2D canvas(w, h);
    canvas.assignFont("24px DejaVuSansMono");
    canvas.assignTextBaseline("top");
    canvas.assignFillStyle("rgba(255,0,0,0.6)");
    const std::string text = "Red ink";
    canvas.fillText(text, 10, 8);

    Float2 size = canvas.measureText(text);
    Float2 at = canvas.getImpl()->convertDrawPoint(Float2(10, 8), text);
    const Data& bitmap = bitmapOf(canvas);
    InkBox ink = inkOf(bitmap, w, h);
    ASSERT_GT(ink.width(), 0);
    EXPECT_GE(ink.minX, std::floor(at.x));
    EXPECT_GE(ink.minY, std::floor(at.y));
    EXPECT_LT(ink.maxX, std::ceil(at.x + size.x));
    EXPECT_LT(ink.maxY, std::ceil(at.y + size.y));

    int solid = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = pixelAt(bitmap, w, x, y);
            if (p[3] == 0) {
                EXPECT_EQ(p[0], 0);
                continue;
            }
            // Premultiplied red in R, G, B, A order: red equals alpha.
            ASSERT_EQ(p[0], p[3]) << x << "," << y;
            ASSERT_EQ(p[1], 0);
            ASSERT_EQ(p[2], 0);
            ASSERT_LE(p[3], 154);  // at most 0.6 opacity
            solid += p[3] >= 150;
        }
    }
    EXPECT_GT(solid, 0);
}

TEST(CanvasRenderingContext2D, TextBeforeAnyFillStyleIsInvisible)
{
    CanvasRenderingContext2D canvas(64, 32);
    canvas.assignFont("20px DejaVuSansMono");
    canvas.fillText("Ghost", 0, 30);
    EXPECT_TRUE(allZero(bitmapOf(canvas)));

    canvas.assignFillStyle("#000");
    canvas.fillText("Ghost", 0, 30);
    InkBox ink = inkOf(bitmapOf(canvas), 64, 32);
    EXPECT_GT(ink.width(), 0);
    EXPECT_EQ(canvas.fillStyle, "#000");

    canvas.clearRect(0, 0, 64, 32);
    canvas.fillText("\xc3\x28", 0, 30);  // not UTF-8: draws nothing
    EXPECT_TRUE(allZero(bitmapOf(canvas)));
}

TEST(CanvasRenderingContext2D, StrokedTextDrawsAnOutline)
{
    const int w = 96, h = 48;
    CanvasRenderingContext2D canvas(w, h);
    canvas.assignFont("40px DejaVuSansMono");
    canvas.assignStrokeStyle("blue");
    canvas.strokeText("O", 10, 44);
    EXPECT_TRUE(allZero(bitmapOf(canvas)));  // line width 0 until assigned

    canvas.assignLineWidth(4);
    canvas.strokeText("O", 10, 44);
    const Data& bitmap = bitmapOf(canvas);
    InkBox ink = inkOf(bitmap, w, h);
    ASSERT_GT(ink.width(), 0);
    // The middle of the "O" stays empty, and the ink is premultiplied blue.
    int cx = (ink.minX + ink.maxX) / 2, cy = (ink.minY + ink.maxY) / 2;
    EXPECT_EQ(pixelAt(bitmap, w, cx, cy)[3], 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = pixelAt(bitmap, w, x, y);
            ASSERT_EQ(p[2], p[3]);
            ASSERT_EQ(p[0], 0);
        }
    }
}

TEST(CanvasRenderingContext2D, FillRectCountsRowsFromTheBottomAndKeepsAlpha)
{
    const int w = 4, h = 4;
    CanvasRenderingContext2D canvas(w, h);
    canvas.assignFillStyle("rgb(255, 128, 0)");
    canvas.fillRect(1, 0, 2, 1);
    const Data& bitmap = bitmapOf(canvas);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = pixelAt(bitmap, w, x, y);
            bool covered = y == h - 1 && (x == 1 || x == 2);
            EXPECT_EQ(p[0], covered ? 255 : 0) << x << "," << y;
            // 128/255 x 255 in single precision truncates to 127 or 128.
            EXPECT_EQ(p[1] >= 127, covered) << x << "," << y;
            EXPECT_EQ(p[2], 0);
            EXPECT_EQ(p[3], 0);  // alpha bytes keep their value
        }
    }

    // Alpha written by text survives a fill over it.
    CanvasRenderingContext2D text(32, 32);
    text.assignFont("30px DejaVuSansMono");
    text.assignFillStyle("white");
    text.fillText("#", 0, 32);
    std::vector<unsigned char> alphaBefore;
    for (int64_t i = 3; i < bitmapOf(text).byteCount(); i += 4) {
        alphaBefore.push_back(bitmapOf(text).bytes()[i]);
    }
    text.assignFillStyle("blue");
    text.fillRect(0, 0, 32, 32);
    for (int64_t i = 0; i < bitmapOf(text).byteCount(); i += 4) {
        const unsigned char* p = bitmapOf(text).bytes() + i;
        ASSERT_EQ(p[0], 0);
        ASSERT_EQ(p[2], 255);
        ASSERT_EQ(p[3], alphaBefore[i / 4]);
    }
}

TEST(CanvasRenderingContext2D, FillRectDrawsNothingThatReachesOutside)
{
    const int w = 4, h = 4;
    CanvasRenderingContext2D canvas(w, h);
    canvas.assignFillStyle("red");
    canvas.fillRect(1, 1, 4, 1);         // one pixel past the right edge
    canvas.fillRect(0, 2, 1, 3);         // one past the top (in canvas terms)
    canvas.fillRect(4e9f, 0, 4e9f, 1);   // sums beyond 32 bits
    canvas.fillRect(0, 0, INFINITY, 1);
    EXPECT_TRUE(allZero(bitmapOf(canvas)));

    canvas.fillRect(-3, NAN, 2, 1);      // negative and NaN truncate to 0
    const Data& bitmap = bitmapOf(canvas);
    EXPECT_EQ(pixelAt(bitmap, w, 0, h - 1)[0], 255);
    EXPECT_EQ(pixelAt(bitmap, w, 1, h - 1)[0], 255);
    EXPECT_EQ(pixelAt(bitmap, w, 2, h - 1)[0], 0);
}

TEST(CanvasRenderingContext2D, ClearRectClearsAllOrNothing)
{
    CanvasRenderingContext2D canvas(16, 16);
    canvas.assignFillStyle("red");
    canvas.fillRect(0, 0, 16, 16);
    canvas.clearRect(0, 0, 0.5f, 100);
    canvas.clearRect(0, 0, 100, 0.9f);
    canvas.clearRect(0, 0, NAN, 100);
    EXPECT_FALSE(allZero(bitmapOf(canvas)));
    canvas.clearRect(10, 10, 1, 1);
    EXPECT_TRUE(allZero(bitmapOf(canvas)));
}

TEST(CanvasRenderingContext2D, StrokeDrawsThePathSinceBeginPathIntoItsOwnCurrentContext)
{
    const int w = 32, h = 32;
    CanvasRenderingContext2D canvas(w, h);
    canvas.fillRect(0, 0, 0, 0);  // make the bitmap current-size
    canvas.assignStrokeStyle("lime");
    canvas.assignLineWidth(2);
    canvas.moveTo(0, 5);
    canvas.lineTo(32, 5);

    canvas.stroke();  // outside save/restore: not the current context
    EXPECT_TRUE(allZero(bitmapOf(canvas)));

    // Another canvas's context is current: nothing lands in either.
    CanvasRenderingContext2D other(w, h);
    other.fillRect(0, 0, 0, 0);
    other.save();
    canvas.stroke();
    other.restore();
    EXPECT_TRUE(allZero(bitmapOf(canvas)));
    EXPECT_TRUE(allZero(bitmapOf(other)));

    canvas.restore();  // unmatched: ignored, the context stays usable
    canvas.save();
    canvas.stroke();
    EXPECT_GT(pixelAt(bitmapOf(canvas), w, 10, 5)[1], 0);
    canvas.clearRect(0, 0, w, h);

    canvas.moveTo(0, 12);  // without beginPath the path goes on
    canvas.lineTo(32, 12);
    canvas.stroke();
    EXPECT_GT(pixelAt(bitmapOf(canvas), w, 10, 5)[1], 0);
    EXPECT_GT(pixelAt(bitmapOf(canvas), w, 10, 12)[1], 0);
    canvas.clearRect(0, 0, w, h);

    canvas.beginPath();  // empties it
    canvas.stroke();
    EXPECT_TRUE(allZero(bitmapOf(canvas)));
    canvas.moveTo(0, 20);
    canvas.lineTo(32, 20);
    canvas.stroke();
    canvas.restore();
    EXPECT_EQ(pixelAt(bitmapOf(canvas), w, 10, 5)[3], 0);
    EXPECT_EQ(pixelAt(bitmapOf(canvas), w, 10, 12)[3], 0);
    EXPECT_GT(pixelAt(bitmapOf(canvas), w, 10, 20)[1], 0);
}

TEST(CanvasRenderingContext2D, ResizingWhileSavedLeavesNoStaleContext)
{
    CanvasRenderingContext2D canvas(8, 8);
    canvas.fillRect(0, 0, 0, 0);
    canvas.save();
    canvas.assignWidth(16);  // the saved context is gone with its bitmap
    canvas.restore();
    canvas.assignLineWidth(2);
    canvas.assignStrokeStyle("red");
    canvas.moveTo(0, 4);
    canvas.lineTo(16, 4);
    canvas.stroke();
    EXPECT_TRUE(allZero(bitmapOf(canvas)));
    {
        CanvasRenderingContext2D dying(4, 4);
        dying.fillRect(0, 0, 0, 0);
        dying.save();
    }
    canvas.save();
    canvas.stroke();
    canvas.restore();
    EXPECT_FALSE(allZero(bitmapOf(canvas)));
}

// Sizes and coordinates beyond what Cairo and FreeType take must not leave
// the canvas (or the font, for every canvas) unable to draw.
TEST(CanvasRenderingContext2D, ExtremeValuesLeaveTheContextUsable)
{
    const int w = 32, h = 32;
    CanvasRenderingContext2D canvas(w, h);
    canvas.assignFont("20px DejaVuSansMono");
    canvas.assignFillStyle("red");
    canvas.assignStrokeStyle("red");
    canvas.fillText("x", 0, 0);
    for (float lineWidth : {INFINITY, 1e30f, -5.0f}) {
        canvas.assignLineWidth(lineWidth);
        canvas.strokeText("O", 1e30f, -1e30f);
        canvas.strokeText("O", 10, 20);
        canvas.save();
        canvas.moveTo(1e30f, -1e30f);
        canvas.lineTo(-1e30f, 1e30f);
        canvas.stroke();
        canvas.restore();
    }
    for (const char* font : {"70000px DejaVuSansMono", "99999999999999999999999px DejaVuSansMono",
                             "0px DejaVuSansMono"}) {
        canvas.assignFont(font);
        canvas.measureText("x");
        canvas.fillText("x", 0, 0);
    }
    canvas.clearRect(0, 0, w, h);
    canvas.assignFont("20px DejaVuSansMono");
    canvas.fillText("Ok", 0, 30);
    EXPECT_FALSE(allZero(bitmapOf(canvas)));
}

// Pango sums a layout's extents in 32-bit units of 1/1024 pixel: text wider
// or taller than about two million pixels must still measure in proportion
// to its length. At 30000 pixels a glyph of the monospaced face is about
// 18000 wide and a line about 35000 high, so 117 glyphs or 62 lines pass it.
TEST(CanvasRenderingContext2D, TextBeyondTwoMillionPixelsMeasuresInProportion)
{
    CanvasRenderingContext2D canvas(8, 8);
    canvas.assignFont("30000px DejaVuSansMono");
    const Float2 hundred = canvas.measureText(std::string(100, 'x'));
    ASSERT_GT(hundred.x, 1.5e6f);
    ASSERT_LT(hundred.x, 2.0e6f);
    for (int times : {2, 10}) {
        SCOPED_TRACE(times);
        const Float2 wide = canvas.measureText(std::string(100 * times, 'x'));
        // Each measure rounds up once: within a pixel per hundred glyphs.
        EXPECT_NEAR(wide.x, hundred.x * times, times);
        EXPECT_EQ(wide.y, hundred.y);
    }

    auto lines = [](int count) {
        std::string text = "x";
        for (int i = 1; i < count; ++i) {
            text += "\nx";
        }
        return text;
    };
    const Float2 ten = canvas.measureText(lines(10));
    ASSERT_GT(ten.y, 2.0e5f);
    for (int times : {7, 20}) {
        SCOPED_TRACE(times);
        const Float2 tall = canvas.measureText(lines(10 * times));
        EXPECT_NEAR(tall.y, ten.y * times, times);
        EXPECT_EQ(tall.x, ten.x);
    }
}

// Drawn text past that range: each glyph lands at its own place, none of
// those millions of pixels away is drawn back over the start, and the
// glyphs that do reach the bitmap look as when drawn alone (to the
// subpixel placement and the antialiasing of outlines). At 3000 pixels a
// glyph is about 1806 wide, so glyph 2322 lies 2^32 units (4,194,304
// pixels) from the start.
TEST(CanvasRenderingContext2D, TextBeyondTwoMillionPixelsDrawsOnlyWhatReachesTheBitmap)
{
    const int side = 2000;
    // The ink (pixels with any alpha) in columns from..to of a drawing.
    struct Ink {
        long pixels = 0;
        InkBox box;
    };
    auto drawn = [&](const std::string& text, const char* align, bool stroked, int from, int to) {
        const bool left = std::string(align) == "left";
        CanvasRenderingContext2D canvas(side, side);
        canvas.assignFont("3000px DejaVuSansMono");
        canvas.assignTextAlign(align);
        canvas.assignFillStyle("red");
        canvas.assignStrokeStyle("red");
        canvas.assignLineWidth(1);
        if (stroked) {
            canvas.strokeText(text, left ? 0 : side, 3000);
        } else {
            canvas.fillText(text, left ? 0 : side, 3000);
        }
        Ink ink;
        const Data& bitmap = bitmapOf(canvas);
        for (int y = 0; y < side; ++y) {
            for (int x = from; x < to; ++x) {
                if (pixelAt(bitmap, side, x, y)[3] != 0) {
                    ++ink.pixels;
                    ink.box.minX = std::min(ink.box.minX, x);
                    ink.box.maxX = std::max(ink.box.maxX, x);
                    ink.box.minY = std::min(ink.box.minY, y);
                    ink.box.maxY = std::max(ink.box.maxY, y);
                }
            }
        }
        return ink;
    };
    const std::string many(3000, 'x');

    // Ten spaces cover the bitmap; the glyphs after them lie far beyond it.
    EXPECT_EQ(drawn(std::string(10, ' ') + many, "left", false, 0, side).pixels, 0);
    for (bool stroked : {false, true}) {
        SCOPED_TRACE(stroked ? "stroked" : "filled");
        // The first glyph at the left, the last at the right, in the columns
        // the glyph beside it does not reach.
        for (const char* align : {"left", "right"}) {
            SCOPED_TRACE(align);
            const bool left = std::string(align) == "left";
            const int from = left ? 0 : 300, to = left ? 1700 : side;
            const Ink alone = drawn("x", align, stroked, from, to);
            const Ink inMany = drawn(many, align, stroked, from, to);
            ASSERT_GT(alone.pixels, 100000);
            EXPECT_NEAR(inMany.pixels, alone.pixels, alone.pixels / 200);
            EXPECT_NEAR(inMany.box.minX, alone.box.minX, 1);
            EXPECT_NEAR(inMany.box.maxX, alone.box.maxX, 1);
            EXPECT_EQ(inMany.box.minY, alone.box.minY);
            EXPECT_EQ(inMany.box.maxY, alone.box.maxY);
        }
    }
}

// Cairo's coordinates come round again every 2^24 pixels: text placed that
// far away, on any side, must not land on the bitmap, filled or stroked.
TEST(CanvasRenderingContext2D, TextPlacedMillionsOfPixelsAwayStaysOffTheBitmap)
{
    const double round = 16777216.0;
    struct Case {
        double x, y;
        bool inked;
    };
    for (const Case c : {Case{10, 40, true}, Case{round + 10, 40, false}, Case{-round + 10, 40, false},
                         Case{2 * round + 5, 40, false}, Case{10, round + 40, false}, Case{10, -round + 40, false}}) {
        for (bool stroked : {false, true}) {
            SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + (stroked ? " stroked" : " filled"));
            CanvasRenderingContext2D canvas(64, 64);
            canvas.assignFont("30px DejaVuSansMono");
            canvas.assignFillStyle("red");
            canvas.assignStrokeStyle("red");
            canvas.assignLineWidth(2);
            if (stroked) {
                canvas.strokeText("xx", c.x, c.y);
            } else {
                canvas.fillText("xx", c.x, c.y);
            }
            EXPECT_EQ(allZero(bitmapOf(canvas)), !c.inked);
        }
    }
}

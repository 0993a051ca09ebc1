// Canvas 2D context: property texts to drawing values, drawing forwarded to
// the drawing object, and the bitmap handed to the script after each drawing.
#include "canvas/CanvasRenderingContext2D.h"

#include "canvas/CanvasFontText.h"
#include "canvas/CanvasRenderingContext2DImpl.h"
#include "canvas/CssColorParser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace engine {

namespace {

// Truncation toward zero that saturates instead of being undefined for NaN
// and for floats beyond the 64-bit range; the drawing object then checks the
// size against its limit.
int64_t truncateSize(float value)
{
    if (!(value == value)) {
        return 0;
    }
    if (value >= 9.2e18f) {
        return INT64_MAX;
    }
    if (value <= -9.2e18f) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(value);
}

// The C library's atof of digits with an optional fraction and exponent,
// independent of the process locale.
double parseFontSize(const std::string& text)
{
    double value = 0.0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Past a double's range: too large, or (a negative exponent) too
        // small to tell from 0.
        const size_t exponent = text.find_first_of("eE");
        const bool tiny = exponent != std::string::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
        return tiny ? 0.0 : HUGE_VAL;
    }
    return value;
}

} // namespace

CanvasGradient::CanvasGradient()
{
    printf("CanvasGradient constructor: %p\n", static_cast<void*>(this));
    fflush(stdout);
}

CanvasGradient::~CanvasGradient()
{
    printf("CanvasGradient destructor: %p\n", static_cast<void*>(this));
    fflush(stdout);
}

void CanvasGradient::addColorStop(float offset, const std::string& color)
{
    printf("CanvasGradient::addColorStop: %p\n", static_cast<void*>(this));
    fflush(stdout);
}

CanvasRenderingContext2D::CanvasRenderingContext2D(float width, float height)
    : width(width), height(height), impl(new CanvasRenderingContext2DImpl())
{
    impl->recreateBufferWithWidth(truncateSize(width), truncateSize(height));
}

CanvasRenderingContext2D::~CanvasRenderingContext2D() = default;

void CanvasRenderingContext2D::notifyBufferUpdated()
{
    if (!bufferUpdatedCallback) {
        return;
    }
    // A callback that draws on this canvas asks for a notification from
    // inside itself: it gets one more after it returns, once, so drawing in
    // every callback cannot recurse without end.
    if (notifying) {
        notifyAgain = true;
        return;
    }
    notifying = true;
    for (int round = 0; round < 2 && bufferUpdatedCallback; ++round) {
        notifyAgain = false;
        // Called through a copy: the script's callback may install another
        // one or clear it while it runs.
        BufferUpdatedCallback callback = bufferUpdatedCallback;
        callback(impl->getDataRef());
        if (!notifyAgain) {
            break;
        }
    }
    notifyAgain = false;
    notifying = false;
}

void CanvasRenderingContext2D::refreshBitmapIfDirty()
{
    if (!sizeDirty) {
        return;
    }
    sizeDirty = false;
    impl->recreateBufferWithWidth(truncateSize(width), truncateSize(height));
    notifyBufferUpdated();
}

void CanvasRenderingContext2D::clearRect(float x, float y, float width, float height)
{
    refreshBitmapIfDirty();
    impl->clearRect(FloatRect(x, y, width, height));
}

void CanvasRenderingContext2D::fillRect(float x, float y, float width, float height)
{
    refreshBitmapIfDirty();
    impl->fillRect(FloatRect(x, y, width, height));
    notifyBufferUpdated();
}

void CanvasRenderingContext2D::fillText(const std::string& text, float x, float y, float maxWidth)
{
    if (text.empty()) {
        return;
    }
    refreshBitmapIfDirty();
    impl->fillText(text, x, y, maxWidth);
    notifyBufferUpdated();
}

void CanvasRenderingContext2D::strokeText(const std::string& text, float x, float y, float maxWidth)
{
    if (text.empty()) {
        return;
    }
    refreshBitmapIfDirty();
    impl->strokeText(text, x, y, maxWidth);
    notifyBufferUpdated();
}

Float2 CanvasRenderingContext2D::measureText(const std::string& text)
{
    return impl->measureText(text);
}

CanvasGradient* CanvasRenderingContext2D::createLinearGradient(float x0, float y0, float x1, float y1)
{
    return nullptr;
}

void CanvasRenderingContext2D::save()
{
    impl->saveContext();
}

void CanvasRenderingContext2D::restore()
{
    impl->restoreContext();
}

void CanvasRenderingContext2D::beginPath()
{
    impl->beginPath();
}

void CanvasRenderingContext2D::moveTo(float x, float y)
{
    impl->moveToX(x, y);
}

void CanvasRenderingContext2D::lineTo(float x, float y)
{
    impl->lineToX(x, y);
}

void CanvasRenderingContext2D::stroke()
{
    impl->stroke();
    notifyBufferUpdated();
}

void CanvasRenderingContext2D::setCanvasBufferUpdatedCallback(const BufferUpdatedCallback& callback)
{
    BufferUpdatedCallback replacement(callback);
    bufferUpdatedCallback.swap(replacement);
}

void CanvasRenderingContext2D::assignWidth(float width)
{
    this->width = width;
    sizeDirty = true;
    refreshBitmapIfDirty();
}

void CanvasRenderingContext2D::assignHeight(float height)
{
    this->height = height;
    sizeDirty = true;
    refreshBitmapIfDirty();
}

void CanvasRenderingContext2D::assignLineWidth(float lineWidth)
{
    this->lineWidth = lineWidth;
    impl->setLineWidth(lineWidth);
}

void CanvasRenderingContext2D::assignFont(const std::string& font)
{
    if (font == this->font) {
        return;
    }
    this->font = font;
    std::string family = "Arial";
    std::string size = "30";
    bool bold = false;
    CanvasFontText parsed = parseCanvasFontText(font);
    if (parsed.matched) {
        bold = parsed.bold;
        size = parsed.size;
        family = parsed.family;
    }
    impl->updateFontWithName(family, parseFontSize(size), bold);
}

void CanvasRenderingContext2D::assignTextAlign(const std::string& textAlign)
{
    if (textAlign == "left") {
        impl->setTextAlign(0);
    } else if (textAlign == "center" || textAlign == "middle") {
        impl->setTextAlign(1);
    } else if (textAlign == "right") {
        impl->setTextAlign(2);
    }
}

void CanvasRenderingContext2D::assignTextBaseline(const std::string& textBaseline)
{
    if (textBaseline == "top") {
        impl->setTextBaseLine(0);
    } else if (textBaseline == "middle") {
        impl->setTextBaseLine(1);
    } else if (textBaseline == "bottom" || textBaseline == "alphabetic") {
        impl->setTextBaseLine(2);
    }
}

void CanvasRenderingContext2D::assignFillStyle(const std::string& fillStyle)
{
    CssColor color = parseCssColor(fillStyle);
    impl->setFillStyleWithRed(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a);
}

void CanvasRenderingContext2D::assignStrokeStyle(const std::string& strokeStyle)
{
    CssColor color = parseCssColor(strokeStyle);
    impl->setStrokeStyleWithRed(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a);
}

} // namespace engine

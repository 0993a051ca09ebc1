// The native object behind the script class "CanvasRenderingContext2D": a 2D
// drawing context of a fixed pixel size. It keeps the style properties that
// scripts read and write, turns font, alignment, baseline and colour texts
// into values for its drawing object, forwards the drawing operations, and
// after each drawing operation hands the whole bitmap (RGBA, premultiplied)
// to the buffer-updated callback that the script installs.
//
// Only text, rectangles and stroked straight-line paths are drawn; the other
// operations of the HTML canvas interface exist without effect. Script thread
// only.
#pragma once

#include "base/Data.h"
#include "base/Types.h"

#include <functional>
#include <memory>
#include <string>

class CanvasRenderingContext2DImpl;

namespace engine {

// Placeholder gradient of the canvas module: its operations only log.
class CanvasGradient {
public:
    CanvasGradient();
    ~CanvasGradient();
    void addColorStop(float offset, const std::string& color);
};

class CanvasRenderingContext2D {
public:
    using BufferUpdatedCallback = std::function<void(const Data&)>;

    CanvasRenderingContext2D(float width, float height);
    ~CanvasRenderingContext2D();
    CanvasRenderingContext2D(const CanvasRenderingContext2D&) = delete;
    CanvasRenderingContext2D& operator=(const CanvasRenderingContext2D&) = delete;

    void clearRect(float x, float y, float width, float height);
    void fillRect(float x, float y, float width, float height);
    void fillText(const std::string& text, float x, float y, float maxWidth = -1.0f);
    void strokeText(const std::string& text, float x, float y, float maxWidth = -1.0f);
    Float2 measureText(const std::string& text);
    // Always null: gradients are never drawn.
    CanvasGradient* createLinearGradient(float x0, float y0, float x1, float y1);
    void save();
    void restore();
    void beginPath();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void stroke();

    // Present for scripts; no effect.
    void closePath() {}
    void fill() {}
    void rect(float x, float y, float width, float height) {}
    void translate(float x, float y) {}
    void scale(float x, float y) {}
    void rotate(float angle) {}
    void transform(float a, float b, float c, float d, float e, float f) {}
    void setTransform(float a, float b, float c, float d, float e, float f) {}
    void _fillImageData(const Data& imageData, float imageWidth, float imageHeight, float offsetX, float offsetY) {}

    // An empty function turns notification off.
    void setCanvasBufferUpdatedCallback(const BufferUpdatedCallback& callback);

    void assignWidth(float width);
    void assignHeight(float height);
    void assignLineWidth(float lineWidth);
    void assignFont(const std::string& font);
    void assignTextAlign(const std::string& textAlign);
    void assignTextBaseline(const std::string& textBaseline);
    void assignFillStyle(const std::string& fillStyle);
    void assignStrokeStyle(const std::string& strokeStyle);
    // Not stored: these properties keep their initial texts.
    void assignLineCap(const std::string& lineCap) {}
    void assignLineJoin(const std::string& lineJoin) {}
    void assignCompositeOperation(const std::string& compositeOperation) {}

    // Recreates the bitmap at the current size (and notifies) when a size
    // changed since the last recreation.
    void refreshBitmapIfDirty();

    // The drawing object, for inspection.
    CanvasRenderingContext2DImpl* getImpl() const { return impl.get(); }

    // What scripts read back. Only width, height, lineWidth and font change;
    // the other texts keep their initial values whatever is assigned.
    float width;
    float height;
    float lineWidth = 1.0f;
    std::string lineJoin = "miter";
    std::string lineCap = "butt";
    std::string font = "10px sans-serif";
    std::string textAlign = "start";
    std::string textBaseline = "alphabetic";
    std::string fillStyle = "#000";
    std::string strokeStyle = "#000";
    std::string globalCompositeOperation = "source-over";

private:
    void notifyBufferUpdated();

    BufferUpdatedCallback bufferUpdatedCallback;
    std::unique_ptr<CanvasRenderingContext2DImpl> impl;
    bool sizeDirty = true;
    // Set while the callback runs; a drawing inside it sets notifyAgain.
    bool notifying = false;
    bool notifyAgain = false;
};

} // namespace engine

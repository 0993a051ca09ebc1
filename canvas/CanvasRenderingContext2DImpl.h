// The drawing half of one 2D canvas, over Cairo, Pango and fontconfig. It owns
// the canvas bitmap (RGBA bytes, colour premultiplied by alpha, top row
// first), a Cairo context over those bytes, the current font, colours, line
// width, text alignment and baseline numbers, and the canvas's one path.
//
// Text is drawn and measured through Pango; rectangles are filled and cleared
// by writing the bytes directly. The canvas context (CanvasRenderingContext2D)
// holds the only instance and calls it on the script thread.
#pragma once

#include "base/Data.h"
#include "base/Types.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

class CanvasRenderingContext2DImpl {
public:
    // Largest bitmap side in pixels; larger sizes make no bitmap.
    static constexpr int64_t kMaxSide = 16384;

    // Line width 0, alignment left, baseline bottom, no bitmap, font "Arial"
    // at 30 pixels, not bold; both colours transparent black.
    CanvasRenderingContext2DImpl();
    ~CanvasRenderingContext2DImpl();
    CanvasRenderingContext2DImpl(const CanvasRenderingContext2DImpl&) = delete;
    CanvasRenderingContext2DImpl& operator=(const CanvasRenderingContext2DImpl&) = delete;

    // A new all-zero bitmap; sides below 2 become 1. A side over kMaxSide or a
    // failed allocation leaves no bitmap (and draws nothing until the next
    // recreation).
    void recreateBufferWithWidth(int64_t width, int64_t height);
    // The bitmap, by reference: width x height x 4 bytes in R, G, B, A order.
    const engine::Data& getDataRef() const { return _imageData; }

    void updateFontWithName(const std::string& fontName, double fontSize, bool bold);
    // Whole pixels: the ceiling of the text's logical extents.
    engine::Float2 measureText(const std::string& text);
    engine::Float2 convertDrawPoint(engine::Float2 point, const std::string& text);
    void fillText(const std::string& text, double x, double y, double maxWidth);
    void strokeText(const std::string& text, double x, double y, double maxWidth);

    void setFillStyleWithRed(double r, double g, double b, double a);
    void setStrokeStyleWithRed(double r, double g, double b, double a);
    void setLineWidth(float lineWidth) { _lineWidth = lineWidth; }
    void setTextAlign(int textAlign) { _textAlign = textAlign; }
    void setTextBaseLine(int textBaseLine) { _textBaseLine = textBaseLine; }

    void clearRect(const engine::FloatRect& rect);
    void fillRect(const engine::FloatRect& rect);

    void saveContext();
    void restoreContext();
    // Empties the path: each stroke draws what was added since.
    void beginPath() { _path.clear(); }
    void moveToX(float x, float y);
    void lineToX(float x, float y);
    void stroke();

    // The font chosen for the last font update (family, weight, size in
    // pixels).
    const PangoFontDescription* font() const { return _font; }
    float lineWidth() const { return _lineWidth; }
    int textAlign() const { return _textAlign; }
    int textBaseLine() const { return _textBaseLine; }
    const engine::Color4F& fillStyle() const { return _fillStyle; }
    const engine::Color4F& strokeStyle() const { return _strokeStyle; }

private:
    struct PathSegment {
        bool startsSubpath;
        float x, y;
    };

    PangoFontDescription* _createSystemFont() const;
    // Puts valid UTF-8 text with the current font into _layout; false for text
    // that cannot be drawn (empty or not UTF-8).
    bool layoutText(const std::string& text);
    // The extents of _layout in Pango units, summed in 64 bits.
    struct LayoutExtents {
        int64_t widest = 0;  // the widest line's glyph advances
        int64_t height = 0;  // the lines' heights
        bool exact() const;  // Pango's own 32-bit sums hold them
    };
    LayoutExtents layoutExtents() const;
    engine::Float2 measureLaidOutText(const LayoutExtents& extents) const;
    void drawText(const std::string& text, double x, double y, bool stroked);
    void drawBeyondPangoRange(const LayoutExtents& extents, double left, double top, bool stroked);
    void replaceFailedContext();
    void releaseBitmap();

    PangoFontDescription* _font = nullptr;
    std::string _fontName;
    double _fontSize = 0;
    double _width = 0;
    double _height = 0;
    cairo_surface_t* _surface = nullptr;
    cairo_t* _context = nullptr;
    PangoContext* _pangoContext = nullptr;
    PangoLayout* _layout = nullptr;
    engine::Data _imageData;
    std::vector<PathSegment> _path;
    int _textAlign = 0;
    int _textBaseLine = 2;
    engine::Color4F _fillStyle;
    engine::Color4F _strokeStyle;
    float _lineWidth = 0;
    bool _bold = false;
    // saveContext calls on _context not yet matched by restoreContext.
    int _saveDepth = 0;
};

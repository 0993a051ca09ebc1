// The platform's own views drawn headless: the shapes and texts that the
// window's overlays (toasts, alerts) and the text controls with their
// keyboard are made of, in the system font, with Cairo and Pango. Every
// length is in points: the caller scales the Cairo context to its pixels.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "base/Types.h"

namespace ViewDrawing {

// The system font's family.
extern const char* const kSystemFont;

// A closed path with corners rounded by `radius` (cut to half the shorter side).
void roundedRect(cairo_t* cr, const engine::FloatRect& r, double radius);

// A layout of the system font at `size` points, wrapped at `width`
// (unwrapped when 0) and centred; the caller unrefs it.
PangoLayout* textLayout(cairo_t* cr, const std::string& text, double size, bool bold, double width,
                        PangoWrapMode wrap);

// The height of the layout's lines, in points.
double layoutHeight(PangoLayout* layout);

struct TextStyle {
    double size = 16.0;
    bool bold = false;
    PangoWrapMode wrap = PANGO_WRAP_CHAR;
    double red = 1, green = 1, blue = 1;
};

// Text centred in the rectangle and wrapped at its width; what does not fit
// is cut (from the top line down when it is taller than the rectangle).
void drawText(cairo_t* cr, const std::string& text, const engine::FloatRect& r, const TextStyle& style);

} // namespace ViewDrawing

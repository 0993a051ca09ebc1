// The platform's own views drawn headless: the shapes and texts that the
// window's overlays (toasts, alerts) and the text controls with their
// keyboard are made of, in the system font, with Cairo and Pango. Every
// length is in points: the caller scales the Cairo context to its pixels.
//
// Their text is laid out with one font map of their own (not a thread's
// default one), so that it can be made ready ahead on a worker thread:
// loading the text libraries, reading the font configuration and the
// system font, and laying out and rendering its glyphs take tens of
// milliseconds, hundreds under load, which a view shown for the first time
// would otherwise cost the game's frame. warmUp does that work, and any
// drawing the caller adds, on a thread of its own; the main thread's first
// use of the font map waits for it to end rather than repeat it (views
// that must not hold up a frame ask warmingUp and show a frame later).
// Afterwards the font map is the main thread's alone.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <functional>
#include <string>

#include "base/Types.h"

namespace ViewDrawing {

// The system font's family.
extern const char* const kSystemFont;

// Starts the warm-up (once per process; later calls do nothing): the text
// libraries, the font map and the system font's glyphs at `scale` pixels
// per point, then `alsoDraw` on the same thread, which may draw with the
// functions below. Answers whether this call started it.
bool warmUp(double scale, std::function<void()> alsoDraw);
// Stops a warm-up under way after its current step and waits for its end
// (later warmUp calls still start nothing). A program that may have started
// one calls this before it returns from main: the exit handlers the text
// libraries register as the warm-up first uses them (HarfBuzz frees its
// language tags so) run before the process's own end could stop it, and a
// warm-up still drawing then reads freed memory.
void stopWarmUp();
// Whether the warm-up has started and not ended: drawing text now would
// wait for it.
bool warmingUp();
// The font map the views' text is laid out with: made on first use, or
// the warm-up's once it has ended (waited for). Main thread, or the
// warm-up's own drawing.
PangoFontMap* fontMap();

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

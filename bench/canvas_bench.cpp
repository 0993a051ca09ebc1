// fillText of one line into a 256x64 canvas, end to end (placement, drawing,
// the bitmap handed to the buffer-updated callback), beside a bare Cairo and
// Pango program that lays out and draws the same text in the same font into a
// surface of the same size. Uses the machine's fonts (DejaVu Sans).
#include "canvas/CanvasRenderingContext2D.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

namespace {

const char* const kText = "Score 12345  Level 7";
const int kWidth = 256;
const int kHeight = 64;
const double kFontPixels = 30;

void BM_CanvasFillText(benchmark::State& state)
{
    engine::CanvasRenderingContext2D canvas(kWidth, kHeight);
    canvas.assignFont("30px DejaVuSans");
    canvas.assignFillStyle("#f00");
    canvas.assignTextBaseline("top");
    int64_t seen = 0;
    canvas.setCanvasBufferUpdatedCallback([&seen](const engine::Data& bitmap) { seen += bitmap.bytes()[3]; });
    for (auto _ : state) {
        canvas.fillText(kText, 4, 4);
    }
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_CanvasFillText);

void BM_BareCairoPangoFillText(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, kFontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    for (auto _ : state) {
        pango_layout_set_text(layout, kText, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        cairo_set_source_rgba(cr, 1, 0, 0, 1);
        cairo_move_to(cr, 4, 4 - (logical.height / double(PANGO_SCALE) - kFontPixels) / 2);
        pango_cairo_show_layout(cr, layout);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[3]);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_BareCairoPangoFillText);

} // namespace

// Shapes and texts of the platform's views (see ViewDrawing.h).
#include "platform/linux/ViewDrawing.h"

#include <algorithm>
#include <cmath>

namespace ViewDrawing {

const char* const kSystemFont = "Sans";

void roundedRect(cairo_t* cr, const engine::FloatRect& r, double radius)
{
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    radius = std::min({radius, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

PangoLayout* textLayout(cairo_t* cr, const std::string& text, double size, bool bold, double width,
                        PangoWrapMode wrap)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kSystemFont);
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    if (width > 0) {
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, wrap);
    }
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    return layout;
}

double layoutHeight(PangoLayout* layout)
{
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.height) / PANGO_SCALE;
}

void drawText(cairo_t* cr, const std::string& text, const engine::FloatRect& r, const TextStyle& style)
{
    if (text.empty() || r.width <= 0 || r.height <= 0)
        return;
    PangoLayout* layout = textLayout(cr, text, style.size, style.bold, r.width, style.wrap);
    if (!layout)
        return;
    const double textHeight = layoutHeight(layout);
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, style.red, style.green, style.blue);
    cairo_move_to(cr, r.x, r.y + std::max(0.0, (r.height - textHeight) / 2));
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

} // namespace ViewDrawing

// Cairo, Pango and fontconfig, loaded on first use (see FirstUseLibrary.h):
// the 2D canvas, font loading, the shell's toasts and the text controls.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
#include <pango/pango.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdarg>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// One description is shared by all five libraries, which serve the same drawing and text features;
// it is constant-initialised, so it is ready before the dynamic initialisation of the objects
// below that take it.
constexpr const char* kServes = "canvas drawing and text";
// cairo proper: contexts, paths, image surfaces and font options. Each library has its own object
// so each shared object is resolved on its own, and every wrapper names the object whose library
// exports its symbol.
FirstUseLibrary cairoLibrary("libcairo.so.2", kServes);
// Core Pango: layouts, layout iterators, attribute lists, font descriptions and glyph strings. Its
// soname carries the API version 1.0 before the .so.0 suffix. pango_layout_iter_next_line answers
// FALSE without the library, which ends a loop over lines at once.
FirstUseLibrary pangoLibrary("libpango-1.0.so.0", kServes);
// The Pango-cairo bridge, which exports the pango_cairo_* functions: it makes layouts for a
// cairo_t, draws or paths layouts and glyph strings into one, and provides the cairo font maps.
// The map from pango_cairo_font_map_get_default is Pango's own and is not freed by the caller,
// whereas pango_cairo_font_map_new answers one the caller owns.
FirstUseLibrary pangocairoLibrary("libpangocairo-1.0.so.0", kServes);
// Pango's fontconfig backend: the pango_fc_* functions, such as the font map type and the call
// telling that map that fontconfig's configuration changed, live in this library rather than in
// libpango. The fallback 0 for pango_fc_font_map_get_type is GLib's G_TYPE_INVALID.
FirstUseLibrary pangoft2Library("libpangoft2-1.0.so.0", kServes);
// fontconfig itself: adding application font files, where FcConfigAppFontAddFile answers FcFalse
// without the library as for a file it could not add; matching, listing and substituting patterns;
// and querying font files through its FreeType part, where FcFreeTypeQueryAll's fallback 0 means
// no faces were found.
FirstUseLibrary fontconfigLibrary("libfontconfig.so.1", kServes);
}

// Functions without a result use FIRST_USE_PROCEDURE and carry no failure value. Otherwise the
// failure values follow cairo's own: CAIRO_STATUS_NO_MEMORY for both status getters and a literal
// message for cairo_status_to_string. Real cairo never answers null from cairo_create or the image
// surface creators, giving an object in an error state instead, so callers must test these results
// for null as well as reading their status. The Pango and fontconfig blocks below follow the same
// pattern: null for objects, otherwise FALSE, 0, FcFalse or FcResultNoMatch.
FIRST_USE_PROCEDURE(cairoLibrary, cairo_arc, (cairo_t* cr, double xc, double yc, double radius, double angle1, double angle2), (cr, xc, yc, radius, angle1, angle2))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_clip, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_close_path, (cairo_t* cr), (cr))
FIRST_USE_FUNCTION(cairoLibrary, cairo_t*, cairo_create, (cairo_surface_t* target), (target), nullptr)
FIRST_USE_PROCEDURE(cairoLibrary, cairo_destroy, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_fill, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_get_matrix, (cairo_t* cr, cairo_matrix_t* matrix), (cr, matrix))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_identity_matrix, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_set_matrix, (cairo_t* cr, const cairo_matrix_t* matrix), (cr, matrix))
FIRST_USE_FUNCTION(cairoLibrary, cairo_font_options_t*, cairo_font_options_create, (void), (), nullptr)
FIRST_USE_PROCEDURE(cairoLibrary, cairo_font_options_destroy, (cairo_font_options_t* options), (options))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_font_options_set_antialias, (cairo_font_options_t* options, cairo_antialias_t antialias), (options, antialias))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_font_options_set_hint_metrics, (cairo_font_options_t* options, cairo_hint_metrics_t hint_metrics), (options, hint_metrics))
FIRST_USE_FUNCTION(cairoLibrary, cairo_pattern_t*, cairo_get_source, (cairo_t* cr), (cr), nullptr)
FIRST_USE_FUNCTION(cairoLibrary, cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height), (format, width, height), nullptr)
FIRST_USE_FUNCTION(cairoLibrary, cairo_surface_t*, cairo_image_surface_create_for_data, (unsigned char* data, cairo_format_t format, int width, int height, int stride), (data, format, width, height, stride), nullptr)
FIRST_USE_FUNCTION(cairoLibrary, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t* surface), (surface), nullptr)
FIRST_USE_FUNCTION(cairoLibrary, int, cairo_image_surface_get_stride, (cairo_surface_t* surface), (surface), 0)
FIRST_USE_PROCEDURE(cairoLibrary, cairo_line_to, (cairo_t* cr, double x, double y), (cr, x, y))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_move_to, (cairo_t* cr, double x, double y), (cr, x, y))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_new_path, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_new_sub_path, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_paint, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_paint_with_alpha, (cairo_t* cr, double alpha), (cr, alpha))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_pattern_set_filter, (cairo_pattern_t* pattern, cairo_filter_t filter), (pattern, filter))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_pop_group_to_source, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_push_group, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_rectangle, (cairo_t* cr, double x, double y, double width, double height), (cr, x, y, width, height))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_restore, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_save, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_scale, (cairo_t* cr, double sx, double sy), (cr, sx, sy))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_set_line_cap, (cairo_t* cr, cairo_line_cap_t line_cap), (cr, line_cap))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_set_line_width, (cairo_t* cr, double width), (cr, width))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_set_operator, (cairo_t* cr, cairo_operator_t op), (cr, op))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_set_source_rgb, (cairo_t* cr, double red, double green, double blue), (cr, red, green, blue))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_set_source_rgba, (cairo_t* cr, double red, double green, double blue, double alpha), (cr, red, green, blue, alpha))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_set_source_surface, (cairo_t* cr, cairo_surface_t* surface, double x, double y), (cr, surface, x, y))
FIRST_USE_FUNCTION(cairoLibrary, cairo_status_t, cairo_status, (cairo_t* cr), (cr), CAIRO_STATUS_NO_MEMORY)
FIRST_USE_FUNCTION(cairoLibrary, const char*, cairo_status_to_string, (cairo_status_t status), (status), "cairo is not available")
FIRST_USE_PROCEDURE(cairoLibrary, cairo_stroke, (cairo_t* cr), (cr))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_surface_destroy, (cairo_surface_t* surface), (surface))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_surface_flush, (cairo_surface_t* surface), (surface))
FIRST_USE_PROCEDURE(cairoLibrary, cairo_surface_mark_dirty, (cairo_surface_t* surface), (surface))
FIRST_USE_FUNCTION(cairoLibrary, cairo_status_t, cairo_surface_status, (cairo_surface_t* surface), (surface), CAIRO_STATUS_NO_MEMORY)
FIRST_USE_PROCEDURE(cairoLibrary, cairo_translate, (cairo_t* cr, double tx, double ty), (cr, tx, ty))

FIRST_USE_PROCEDURE(pangoLibrary, pango_attr_list_insert, (PangoAttrList* list, PangoAttribute* attr), (list, attr))
FIRST_USE_FUNCTION(pangoLibrary, PangoAttrList*, pango_attr_list_new, (void), (), nullptr)
FIRST_USE_PROCEDURE(pangoLibrary, pango_attr_list_unref, (PangoAttrList* list), (list))
FIRST_USE_FUNCTION(pangoLibrary, PangoAttribute*, pango_attr_underline_new, (PangoUnderline underline), (underline), nullptr)
FIRST_USE_PROCEDURE(pangoLibrary, pango_context_set_round_glyph_positions, (PangoContext* context, gboolean round_positions), (context, round_positions))
FIRST_USE_PROCEDURE(pangoLibrary, pango_font_description_free, (PangoFontDescription* desc), (desc))
FIRST_USE_FUNCTION(pangoLibrary, PangoFontDescription*, pango_font_description_new, (void), (), nullptr)
FIRST_USE_PROCEDURE(pangoLibrary, pango_font_description_set_absolute_size, (PangoFontDescription* desc, double size), (desc, size))
FIRST_USE_PROCEDURE(pangoLibrary, pango_font_description_set_family, (PangoFontDescription* desc, const char* family), (desc, family))
FIRST_USE_PROCEDURE(pangoLibrary, pango_font_description_set_weight, (PangoFontDescription* desc, PangoWeight weight), (desc, weight))
FIRST_USE_FUNCTION(pangoLibrary, PangoContext*, pango_font_map_create_context, (PangoFontMap* fontmap), (fontmap), nullptr)
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_get_cursor_pos, (PangoLayout* layout, int index_, PangoRectangle* strong_pos, PangoRectangle* weak_pos), (layout, index_, strong_pos, weak_pos))
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_get_extents, (PangoLayout* layout, PangoRectangle* ink_rect, PangoRectangle* logical_rect), (layout, ink_rect, logical_rect))
FIRST_USE_PROCEDURE(pangoLibrary, pango_glyph_string_free, (PangoGlyphString* string), (string))
FIRST_USE_FUNCTION(pangoLibrary, PangoGlyphString*, pango_glyph_string_new, (void), (), nullptr)
FIRST_USE_PROCEDURE(pangoLibrary, pango_glyph_string_set_size, (PangoGlyphString* string, int new_len), (string, new_len))
FIRST_USE_FUNCTION(pangoLibrary, GSList*, pango_layout_get_lines_readonly, (PangoLayout* layout), (layout), nullptr)
FIRST_USE_FUNCTION(pangoLibrary, PangoLayoutIter*, pango_layout_get_iter, (PangoLayout* layout), (layout), nullptr)
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_iter_free, (PangoLayoutIter* iter), (iter))
FIRST_USE_FUNCTION(pangoLibrary, gboolean, pango_layout_iter_next_line, (PangoLayoutIter* iter), (iter), FALSE)
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_iter_get_line_extents, (PangoLayoutIter* iter, PangoRectangle* ink_rect, PangoRectangle* logical_rect), (iter, ink_rect, logical_rect))
FIRST_USE_FUNCTION(pangoLibrary, int, pango_layout_iter_get_baseline, (PangoLayoutIter* iter), (iter), 0)
FIRST_USE_FUNCTION(pangoLibrary, PangoLayoutLine*, pango_layout_iter_get_line_readonly, (PangoLayoutIter* iter), (iter), nullptr)
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_line_get_extents, (PangoLayoutLine* line, PangoRectangle* ink_rect, PangoRectangle* logical_rect), (line, ink_rect, logical_rect))
FIRST_USE_FUNCTION(pangoLibrary, PangoLayout*, pango_layout_new, (PangoContext* context), (context), nullptr)
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_set_alignment, (PangoLayout* layout, PangoAlignment alignment), (layout, alignment))
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_set_attributes, (PangoLayout* layout, PangoAttrList* attrs), (layout, attrs))
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_set_font_description, (PangoLayout* layout, const PangoFontDescription* desc), (layout, desc))
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_set_single_paragraph_mode, (PangoLayout* layout, gboolean setting), (layout, setting))
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_set_text, (PangoLayout* layout, const char* text, int length), (layout, text, length))
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_set_width, (PangoLayout* layout, int width), (layout, width))
FIRST_USE_PROCEDURE(pangoLibrary, pango_layout_set_wrap, (PangoLayout* layout, PangoWrapMode wrap), (layout, wrap))

FIRST_USE_PROCEDURE(pangocairoLibrary, pango_cairo_context_set_font_options, (PangoContext* context, const cairo_font_options_t* options), (context, options))
FIRST_USE_FUNCTION(pangocairoLibrary, PangoLayout*, pango_cairo_create_layout, (cairo_t* cr), (cr), nullptr)
FIRST_USE_FUNCTION(pangocairoLibrary, PangoFontMap*, pango_cairo_font_map_get_default, (void), (), nullptr)
FIRST_USE_FUNCTION(pangocairoLibrary, PangoFontMap*, pango_cairo_font_map_new, (void), (), nullptr)
FIRST_USE_PROCEDURE(pangocairoLibrary, pango_cairo_glyph_string_path, (cairo_t* cr, PangoFont* font, PangoGlyphString* glyphs), (cr, font, glyphs))
FIRST_USE_PROCEDURE(pangocairoLibrary, pango_cairo_layout_path, (cairo_t* cr, PangoLayout* layout), (cr, layout))
FIRST_USE_PROCEDURE(pangocairoLibrary, pango_cairo_show_glyph_string, (cairo_t* cr, PangoFont* font, PangoGlyphString* glyphs), (cr, font, glyphs))
FIRST_USE_PROCEDURE(pangocairoLibrary, pango_cairo_show_layout, (cairo_t* cr, PangoLayout* layout), (cr, layout))
FIRST_USE_PROCEDURE(pangocairoLibrary, pango_cairo_update_context, (cairo_t* cr, PangoContext* context), (cr, context))

FIRST_USE_FUNCTION(pangoft2Library, PangoFontDescription*, pango_fc_font_description_from_pattern, (FcPattern* pattern, gboolean include_size), (pattern, include_size), nullptr)
FIRST_USE_PROCEDURE(pangoft2Library, pango_fc_font_map_config_changed, (PangoFcFontMap* fcfontmap), (fcfontmap))
FIRST_USE_FUNCTION(pangoft2Library, GType, pango_fc_font_map_get_type, (void), (), 0)

FIRST_USE_FUNCTION(fontconfigLibrary, FcBool, FcConfigAppFontAddFile, (FcConfig* config, const FcChar8* file), (config, file), FcFalse)
FIRST_USE_FUNCTION(fontconfigLibrary, FcBool, FcConfigSubstitute, (FcConfig* config, FcPattern* p, FcMatchKind kind), (config, p, kind), FcFalse)
FIRST_USE_PROCEDURE(fontconfigLibrary, FcDefaultSubstitute, (FcPattern* pattern), (pattern))
FIRST_USE_FUNCTION(fontconfigLibrary, FcPattern*, FcFontMatch, (FcConfig* config, FcPattern* p, FcResult* result), (config, p, result), nullptr)
FIRST_USE_FUNCTION(fontconfigLibrary, FcFontSet*, FcFontList, (FcConfig* config, FcPattern* p, FcObjectSet* os), (config, p, os), nullptr)
FIRST_USE_FUNCTION(fontconfigLibrary, FcFontSet*, FcFontSetCreate, (void), (), nullptr)
FIRST_USE_PROCEDURE(fontconfigLibrary, FcFontSetDestroy, (FcFontSet* s), (s))
FIRST_USE_FUNCTION(fontconfigLibrary, unsigned int, FcFreeTypeQueryAll, (const FcChar8* file, unsigned int id, FcBlanks* blanks, int* count, FcFontSet* set), (file, id, blanks, count, set), 0)
FIRST_USE_PROCEDURE(fontconfigLibrary, FcObjectSetDestroy, (FcObjectSet* os), (os))
FIRST_USE_FUNCTION(fontconfigLibrary, FcBool, FcPatternAddString, (FcPattern* p, const char* object, const FcChar8* s), (p, object, s), FcFalse)
FIRST_USE_FUNCTION(fontconfigLibrary, FcPattern*, FcPatternCreate, (void), (), nullptr)
FIRST_USE_PROCEDURE(fontconfigLibrary, FcPatternDestroy, (FcPattern* p), (p))
FIRST_USE_FUNCTION(fontconfigLibrary, FcResult, FcPatternGetString, (const FcPattern* p, const char* object, int n, FcChar8** s), (p, object, n, s), FcResultNoMatch)

// The object names end with a null pointer; fontconfig takes them as a list.
extern "C" FcObjectSet* FcObjectSetBuild(const char* first, ...)
{
    // fontconfig's FcObjectSetBuild is variadic, and a variadic call cannot be passed on, so its
    // va_list twin FcObjectSetVaBuild is looked up instead, once; a failed lookup stays null for
    // every later call. Defined with C linkage under fontconfig's name, this function is called
    // exactly as fontconfig's would be.
    static const auto real =
        reinterpret_cast<FcObjectSet* (*)(const char*, va_list)>(fontconfigLibrary.find("FcObjectSetVaBuild"));
    // Without the library there is no object set, and callers get null, as fontconfig itself
    // answers when it cannot make one.
    if (!real)
        return nullptr;
    // va_start may only be used in the function that received the variadic arguments, so the list
    // is made here and handed on.
    va_list list;
    // The list starts after first, which is passed separately as FcObjectSetVaBuild's own first
    // parameter.
    va_start(list, first);
    // FcObjectSetVaBuild adds first and then reads names until the null pointer:
    // FcObjectSetBuild(FC_FAMILY, FC_FILE, (char*) 0) builds a set of two names.
    FcObjectSet* set = real(first, list);
    // Every va_start needs its va_end before the function returns, and the callee has consumed the
    // list, so it is not read again.
    va_end(list);
    // The caller owns the set and gives it back with FcObjectSetDestroy, which is wrapped above.
    return set;
}

// Canvas drawing over Cairo + Pango + fontconfig.
//
// The bitmap handed to scripts is R, G, B, A in memory. Cairo's ARGB32 keeps
// B, G, R, A in memory on little-endian machines, so Cairo draws straight into
// the script's bytes with red and blue exchanged in every colour it is given:
// all drawing here is per-channel (solid colours composited over the bitmap,
// grey-scale antialiasing), so the exchange lands each channel in its RGBA
// place and no pass over the pixels is needed.
#include "canvas/CanvasRenderingContext2DImpl.h"

#include "base/Log.h"
#include "canvas/FontLoading.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the RGBA bitmap relies on Cairo's little-endian ARGB32 byte order");

namespace {

// The platform's current-graphics-context stack of this thread: a canvas's
// context is current between its saveContext and restoreContext.
thread_local std::vector<cairo_t*> currentContextStack;

void removeFromContextStack(cairo_t* context, bool onlyTopmost)
{
    for (auto it = currentContextStack.end(); it != currentContextStack.begin();) {
        --it;
        if (*it == context) {
            it = currentContextStack.erase(it);
            if (onlyTopmost) {
                return;
            }
        }
    }
}

void setSourceColor(cairo_t* context, const engine::Color4F& color)
{
    cairo_set_source_rgba(context, color.b, color.g, color.r, color.a);
}

uint8_t componentByte(float component)
{
    float v = component * 255.0f;
    if (!(v > 0.0f)) {
        return 0;
    }
    return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// Truncation to an unsigned integer that saturates (negative and NaN give 0)
// instead of being undefined outside the range.
uint64_t toUnsigned(double v)
{
    if (!(v > 0.0)) {
        return 0;
    }
    return v >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(v);
}

bool isDrawableText(const std::string& text)
{
    return !text.empty() && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Pango takes sizes as integers of 1/1024 pixel, and FreeType scales glyphs
// to at most 65535 pixels per em: a larger font fails to load and leaves the
// drawing context in an error state.
double pangoPixelSize(double size)
{
    if (!(size > 0.0)) {
        return 0.0;
    }
    return std::min(size, 65535.0);
}

// A description of the installed font that fontconfig lists under this name as
// a PostScript name, a full name or a family, tried in that order; null when
// none lists it. Pango itself always falls back to some font, so existence is
// decided here.
PangoFontDescription* describeInstalledFont(const std::string& name)
{
    static const char* const kNameKinds[] = {FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_FAMILY};
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        return nullptr;
    }
    PangoFontDescription* description = nullptr;
    for (size_t k = 0; k < 3; ++k) {
        const char* kind = kNameKinds[k];
        bool isFamily = k == 2;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, kind, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
        if (fonts != nullptr && fonts->nfont > 0) {
            if (isFamily) {
                // A family names no face: take its regular one.
                FcChar8* family = nullptr;
                FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &family);
                description = pango_font_description_new();
                pango_font_description_set_family(description, reinterpret_cast<const char*>(family));
            } else {
                description = pango_fc_font_description_from_pattern(fonts->fonts[0], FALSE);
            }
        }
        if (fonts != nullptr) {
            FcFontSetDestroy(fonts);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        if (description != nullptr) {
            break;
        }
    }
    return description;
}

// The family names of a pattern after fontconfig's configuration has
// substituted it (aliases expanded, fallbacks appended).
std::vector<std::string> substitutedFamilies(FcPattern* pattern)
{
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    std::vector<std::string> families;
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        families.emplace_back(reinterpret_cast<const char*>(family));
    }
    return families;
}

// Family names compare as fontconfig compares them: spaces and ASCII letter
// case aside.
std::string familyKey(const std::string& family)
{
    std::string key;
    for (char c : family) {
        if (c != ' ') {
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return key;
}

bool containsFamily(const std::vector<std::string>& families, const std::string& family)
{
    const std::string key = familyKey(family);
    return std::any_of(families.begin(), families.end(),
                       [&](const std::string& f) { return familyKey(f) == key; });
}

// The installed family that fontconfig's configuration gives a generic or
// alias name ("monospace", "serif", a name the configuration maps to
// another family), as Pango would draw it; empty for a name that only
// reaches the fallback every unknown name gets. A name counts as an alias
// when the family of its best match comes from its own substitutions, not
// from those an unknown name receives too.
std::string aliasTarget(const std::string& name)
{
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        return std::string();
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    const std::vector<std::string> families = substitutedFamilies(pattern);
    std::string target;
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* family = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
        target = reinterpret_cast<const char*>(family);
    }
    if (match != nullptr) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    if (target.empty() || !containsFamily(families, target)) {
        return std::string();
    }
    // What a name no configuration mentions is given: a family found
    // through that alone is the fallback, not the name's own.
    FcPattern* unknown = FcPatternCreate();
    FcPatternAddString(unknown, FC_FAMILY, reinterpret_cast<const FcChar8*>("engine-canvas-unlisted-family"));
    const bool fallback = containsFamily(substitutedFamilies(unknown), target);
    FcPatternDestroy(unknown);
    return fallback ? std::string() : target;
}

// Alias lookups match against every installed font, a millisecond or more
// on a desktop, and a game assigns its few font texts again and again. The
// answers hold until a font is registered; the table is bounded, as scripts
// may name any number of families, of any length.
std::string cachedAliasTarget(const std::string& name)
{
    constexpr size_t kMaxNames = 256;
    constexpr size_t kMaxNameBytes = 255;
    if (name.size() > kMaxNameBytes) {
        return aliasTarget(name);
    }
    struct Cache {
        uint64_t generation = 0;
        std::unordered_map<std::string, std::string> targets;
    };
    thread_local Cache cache;
    const uint64_t generation = engine::fontConfigurationGeneration();
    if (cache.generation != generation) {
        cache.targets.clear();
        cache.generation = generation;
    }
    auto found = cache.targets.find(name);
    if (found != cache.targets.end()) {
        return found->second;
    }
    if (cache.targets.size() >= kMaxNames) {
        cache.targets.clear();
    }
    return cache.targets.emplace(name, aliasTarget(name)).first->second;
}

// The font of a name as the platform looks one up: bold asks for the face
// named name-Bold, and only for that.
PangoFontDescription* describeNamedFont(const std::string& name, bool bold)
{
    return describeInstalledFont(bold ? name + "-Bold" : name);
}

} // namespace

CanvasRenderingContext2DImpl::CanvasRenderingContext2DImpl()
{
    _pangoContext = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey-scale antialiasing keeps the channels independent (see the top of
    // this file); unhinted metrics and unrounded glyph positions keep text
    // placement fractional.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(_pangoContext, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(_pangoContext, FALSE);
    _layout = pango_layout_new(_pangoContext);
    updateFontWithName("Arial", 30.0, false);
}

CanvasRenderingContext2DImpl::~CanvasRenderingContext2DImpl()
{
    releaseBitmap();
    g_object_unref(_layout);
    g_object_unref(_pangoContext);
    pango_font_description_free(_font);
}

void CanvasRenderingContext2DImpl::releaseBitmap()
{
    if (_context != nullptr) {
        // A context still current here would be left dangling on the stack.
        removeFromContextStack(_context, false);
        cairo_destroy(_context);
        _context = nullptr;
    }
    _saveDepth = 0;
    if (_surface != nullptr) {
        cairo_surface_destroy(_surface);
        _surface = nullptr;
    }
}

void CanvasRenderingContext2DImpl::recreateBufferWithWidth(int64_t width, int64_t height)
{
    width = width < 2 ? 1 : width;
    height = height < 2 ? 1 : height;
    _width = static_cast<double>(width);
    _height = static_cast<double>(height);

    releaseBitmap();
    _imageData.reset();
    if (width > kMaxSide || height > kMaxSide) {
        engine::printLog("Canvas: a bitmap of %lld x %lld pixels is larger than %lld per side; nothing will be drawn",
                         static_cast<long long>(width), static_cast<long long>(height),
                         static_cast<long long>(kMaxSide));
        return;
    }
    int64_t byteCount = width * height * 4;
    auto* bytes = static_cast<unsigned char*>(calloc(static_cast<size_t>(byteCount), 1));
    if (bytes == nullptr) {
        engine::printLog("Canvas: cannot allocate a bitmap of %lld x %lld pixels",
                         static_cast<long long>(width), static_cast<long long>(height));
        return;
    }
    _imageData.adoptBuffer(bytes, byteCount);

    _surface = cairo_image_surface_create_for_data(bytes, CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                   static_cast<int>(height), static_cast<int>(width * 4));
    if (cairo_surface_status(_surface) == CAIRO_STATUS_SUCCESS) {
        _context = cairo_create(_surface);
        if (cairo_status(_context) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(_context);
            _context = nullptr;
        }
    }
    if (_context == nullptr) {
        cairo_surface_destroy(_surface);
        _surface = nullptr;
    }
}

void CanvasRenderingContext2DImpl::updateFontWithName(const std::string& fontName, double fontSize, bool bold)
{
    _fontSize = fontSize;
    _bold = bold;
    _fontName = fontName;
    pango_font_description_free(_font);
    _font = _createSystemFont();
    pango_layout_set_font_description(_layout, _font);
}

PangoFontDescription* CanvasRenderingContext2DImpl::_createSystemFont() const
{
    PangoFontDescription* font = describeNamedFont(_fontName, _bold);
    if (font == nullptr) {
        // A generic or alias name stands for the family it resolves to.
        const std::string target = cachedAliasTarget(_fontName);
        if (!target.empty()) {
            font = describeNamedFont(target, _bold);
        }
    }
    if (font == nullptr) {
        const auto& familyNames = engine::getFontFamilyNameMap();
        auto mapped = familyNames.find(_fontName);
        if (mapped != familyNames.end()) {
            // The loaded family, without bold: the name it maps to is a family.
            font = describeInstalledFont(mapped->second);
        }
    }
    if (font == nullptr) {
        font = pango_font_description_new();
        pango_font_description_set_family(font, "sans-serif");
        if (_bold) {
            pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
        }
    }
    pango_font_description_set_absolute_size(font, pangoPixelSize(_fontSize) * PANGO_SCALE);
    return font;
}

bool CanvasRenderingContext2DImpl::layoutText(const std::string& text)
{
    if (!isDrawableText(text)) {
        return false;
    }
    pango_layout_set_text(_layout, text.data(), static_cast<int>(text.size()));
    return true;
}

// Pango adds a layout's extents and positions up in 32-bit units of 1/1024
// pixel, which pass 2^31 beyond about two million pixels (a long line, or
// many lines). Past half that range the same sums are made here in 64 bits.
bool CanvasRenderingContext2DImpl::LayoutExtents::exact() const
{
    constexpr int64_t kPangoExact = int64_t(1) << 30;
    return widest < kPangoExact && height < kPangoExact;
}

// The sum of a line's glyph advances, in Pango units.
static int64_t lineAdvance(const PangoLayoutLine* line)
{
    int64_t advance = 0;
    for (GSList* r = line->runs; r != nullptr; r = r->next) {
        const PangoGlyphString* glyphs = static_cast<PangoLayoutRun*>(r->data)->glyphs;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            advance += glyphs->glyphs[i].geometry.width;
        }
    }
    return advance;
}

CanvasRenderingContext2DImpl::LayoutExtents CanvasRenderingContext2DImpl::layoutExtents() const
{
    LayoutExtents extents;
    for (GSList* l = pango_layout_get_lines_readonly(_layout); l != nullptr; l = l->next) {
        auto* line = static_cast<PangoLayoutLine*>(l->data);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        extents.widest = std::max(extents.widest, lineAdvance(line));
        extents.height += logical.height;
    }
    return extents;
}

engine::Float2 CanvasRenderingContext2DImpl::measureLaidOutText(const LayoutExtents& extents) const
{
    PangoRectangle logical;
    pango_layout_get_extents(_layout, nullptr, &logical);
    const double width = extents.exact() ? logical.width : static_cast<double>(extents.widest);
    const double height = extents.exact() ? logical.height : static_cast<double>(extents.height);
    return engine::Float2(std::ceil(static_cast<float>(width / PANGO_SCALE)),
                          std::ceil(static_cast<float>(height / PANGO_SCALE)));
}

engine::Float2 CanvasRenderingContext2DImpl::measureText(const std::string& text)
{
    if (!layoutText(text)) {
        return engine::Float2(0, 0);
    }
    return measureLaidOutText(layoutExtents());
}

static engine::Float2 drawPoint(engine::Float2 point, engine::Float2 size, int textAlign, int textBaseLine,
                                double fontSize)
{
    double x = point.x;
    if (textAlign == 2) {
        x -= size.x;
    } else if (textAlign == 1) {
        x -= size.x / 2.0;
    }
    double y = point.y;
    if (textBaseLine == 0) {
        y += fontSize;
    } else if (textBaseLine == 1) {
        y += fontSize / 2.0;
    }
    y -= fontSize + (size.y - fontSize) / 2.0;
    return engine::Float2(static_cast<float>(x), static_cast<float>(y));
}

// Cairo keeps path coordinates, the pen position among them, in 24.8 fixed
// point: a point beyond 2^23 pixels wraps round to the other side of the
// origin. Text within Pango's exact range that starts within 2^22 pixels of
// the origin stays inside that range.
static bool placeableByCairo(engine::Float2 point)
{
    constexpr float kCairoSafe = 4194304.0f;
    return std::fabs(point.x) < kCairoSafe && std::fabs(point.y) < kCairoSafe;
}

engine::Float2 CanvasRenderingContext2DImpl::convertDrawPoint(engine::Float2 point, const std::string& text)
{
    return drawPoint(point, measureText(text), _textAlign, _textBaseLine, _fontSize);
}

void CanvasRenderingContext2DImpl::drawText(const std::string& text, double x, double y, bool stroked)
{
    if (_context == nullptr || !layoutText(text)) {
        return;
    }
    const LayoutExtents extents = layoutExtents();
    engine::Float2 at = drawPoint(engine::Float2(static_cast<float>(x), static_cast<float>(y)),
                                  measureLaidOutText(extents), _textAlign, _textBaseLine, _fontSize);
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) {
        return;  // a non-finite point would put the Cairo context in an error state
    }
    saveContext();
    if (!extents.exact() || !placeableByCairo(at)) {
        drawBeyondPangoRange(extents, at.x, at.y, stroked);
        restoreContext();
        replaceFailedContext();
        return;
    }
    cairo_move_to(_context, at.x, at.y);
    if (stroked) {
        // The outline is as wide as the line width times two, in percent of
        // the font size: the platform's stroke-width text attribute.
        pango_cairo_layout_path(_context, _layout);
        setSourceColor(_context, _strokeStyle);
        cairo_set_line_width(_context, _lineWidth * 2.0 * _fontSize / 100.0);
        cairo_stroke(_context);
    } else {
        setSourceColor(_context, _fillStyle);
        pango_cairo_show_layout(_context, _layout);
    }
    restoreContext();
    replaceFailedContext();
}

// Text past Pango's exact range, or placed beyond Cairo's: Pango's own
// drawing would put the glyphs beyond it back over the start of the text,
// or over the bitmap from millions of pixels away. The layout's glyphs are
// drawn here instead, each line at its place and each glyph at its pen
// position worked out in 64 bits, in pieces whose own positions stay well
// inside both ranges, and only the glyphs that can reach the bitmap. Lines
// are placed as Pango places them in a layout without a width: left-to-right
// lines at the left, right-to-left ones at the right of the widest line.
void CanvasRenderingContext2DImpl::drawBeyondPangoRange(const LayoutExtents& extents, double left, double top,
                                                        bool stroked)
{
    constexpr int64_t kPieceSpan = int64_t(1) << 29;
    const double margin = 2.0 * std::max(_fontSize, 1.0) + 2.0;  // ink may stray past a glyph's advance
    if (!stroked) {
        setSourceColor(_context, _fillStyle);
    }
    PangoGlyphString* piece = pango_glyph_string_new();
    int64_t lineTop = 0;
    for (GSList* l = pango_layout_get_lines_readonly(_layout); l != nullptr; l = l->next) {
        auto* line = static_cast<PangoLayoutLine*>(l->data);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        const double y = top + static_cast<double>(lineTop) / PANGO_SCALE;
        lineTop += logical.height;
        if (y + static_cast<double>(logical.height) / PANGO_SCALE < -margin || y > _height + margin) {
            continue;
        }
        const double baseline = y - static_cast<double>(logical.y) / PANGO_SCALE;
        int64_t pen = line->resolved_dir == PANGO_DIRECTION_RTL ? extents.widest - lineAdvance(line) : 0;
        for (GSList* r = line->runs; r != nullptr; r = r->next) {
            auto* run = static_cast<PangoLayoutRun*>(r->data);
            const PangoGlyphString* glyphs = run->glyphs;
            int64_t pieceStart = 0;
            auto flush = [&] {
                if (piece->num_glyphs > 0) {
                    cairo_move_to(_context, left + static_cast<double>(pieceStart) / PANGO_SCALE, baseline);
                    if (stroked) {
                        pango_cairo_glyph_string_path(_context, run->item->analysis.font, piece);
                    } else {
                        pango_cairo_show_glyph_string(_context, run->item->analysis.font, piece);
                    }
                }
                pango_glyph_string_set_size(piece, 0);
            };
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                const PangoGlyphInfo& glyph = glyphs->glyphs[i];
                const double x = left + static_cast<double>(pen) / PANGO_SCALE;
                const bool visible = x + static_cast<double>(glyph.geometry.width) / PANGO_SCALE >= -margin &&
                                     x <= _width + margin;
                if (!visible || (piece->num_glyphs > 0 && pen - pieceStart >= kPieceSpan)) {
                    flush();
                }
                if (visible) {
                    if (piece->num_glyphs == 0) {
                        pieceStart = pen;
                    }
                    const int n = piece->num_glyphs;
                    pango_glyph_string_set_size(piece, n + 1);
                    piece->glyphs[n] = glyph;
                    piece->log_clusters[n] = 0;
                }
                pen += glyph.geometry.width;
            }
            flush();
        }
    }
    pango_glyph_string_free(piece);
    if (stroked) {
        setSourceColor(_context, _strokeStyle);
        cairo_set_line_width(_context, _lineWidth * 2.0 * _fontSize / 100.0);
        cairo_stroke(_context);
    }
}

void CanvasRenderingContext2DImpl::fillText(const std::string& text, double x, double y, double maxWidth)
{
    drawText(text, x, y, false);
}

void CanvasRenderingContext2DImpl::strokeText(const std::string& text, double x, double y, double maxWidth)
{
    drawText(text, x, y, true);
}

void CanvasRenderingContext2DImpl::setFillStyleWithRed(double r, double g, double b, double a)
{
    _fillStyle = engine::Color4F(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                                 static_cast<float>(a));
}

void CanvasRenderingContext2DImpl::setStrokeStyleWithRed(double r, double g, double b, double a)
{
    _strokeStyle = engine::Color4F(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                                   static_cast<float>(a));
}

void CanvasRenderingContext2DImpl::clearRect(const engine::FloatRect& rect)
{
    // Any rectangle of at least one whole pixel clears the whole bitmap.
    if (_imageData.hasNoBytes() || !(std::floor(rect.width) >= 1.0f) || !(std::floor(rect.height) >= 1.0f)) {
        return;
    }
    if (_surface != nullptr) {
        cairo_surface_flush(_surface);
    }
    memset(_imageData.bytes(), 0, static_cast<size_t>(_imageData.byteCount()));
    if (_surface != nullptr) {
        cairo_surface_mark_dirty(_surface);
    }
}

void CanvasRenderingContext2DImpl::fillRect(const engine::FloatRect& rect)
{
    if (_imageData.hasNoBytes()) {
        return;
    }
    // In 64 bits, so that no sum of large sizes wraps around into the bitmap.
    uint64_t bitmapWidth = toUnsigned(_width);
    uint64_t bitmapHeight = toUnsigned(_height);
    uint64_t x = toUnsigned(rect.x);
    uint64_t y = toUnsigned(rect.y);
    uint64_t w = toUnsigned(rect.width);
    uint64_t h = toUnsigned(rect.height);
    if (x + w > bitmapWidth || y + h > bitmapHeight) {
        return;  // no clipping: a rectangle reaching outside draws nothing
    }
    const uint8_t red = componentByte(_fillStyle.r);
    const uint8_t green = componentByte(_fillStyle.g);
    const uint8_t blue = componentByte(_fillStyle.b);
    if (_surface != nullptr) {
        cairo_surface_flush(_surface);
    }
    // Rows count from the bottom of the bitmap; alpha bytes keep their value.
    unsigned char* bytes = _imageData.bytes();
    for (uint64_t row = bitmapHeight - (y + h); row < bitmapHeight - y; ++row) {
        unsigned char* pixel = bytes + (row * bitmapWidth + x) * 4;
        for (uint64_t column = 0; column < w; ++column, pixel += 4) {
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
        }
    }
    if (_surface != nullptr) {
        cairo_surface_mark_dirty(_surface);
    }
}

void CanvasRenderingContext2DImpl::saveContext()
{
    if (_context == nullptr) {
        return;
    }
    currentContextStack.push_back(_context);
    cairo_save(_context);
    ++_saveDepth;
}

void CanvasRenderingContext2DImpl::restoreContext()
{
    // An unmatched restore would put the Cairo context into a permanent error
    // state; it is ignored.
    if (_context == nullptr || _saveDepth == 0) {
        return;
    }
    cairo_restore(_context);
    --_saveDepth;
    removeFromContextStack(_context, true);
}

void CanvasRenderingContext2DImpl::moveToX(float x, float y)
{
    _path.push_back({true, x, y});
}

void CanvasRenderingContext2DImpl::lineToX(float x, float y)
{
    _path.push_back({false, x, y});
}

void CanvasRenderingContext2DImpl::stroke()
{
    // Only into this canvas's own context, and only while it is the current
    // one (between saveContext and restoreContext); never into another
    // canvas that happens to be current.
    if (_context == nullptr || currentContextStack.empty() || currentContextStack.back() != _context) {
        return;
    }
    if (!(_lineWidth > 0.0f) || !std::isfinite(_lineWidth)) {
        return;  // a zero-width line draws nothing
    }
    cairo_new_path(_context);
    for (const PathSegment& segment : _path) {
        if (!std::isfinite(segment.x) || !std::isfinite(segment.y)) {
            continue;
        }
        if (segment.startsSubpath) {
            cairo_move_to(_context, segment.x, segment.y);
        } else {
            cairo_line_to(_context, segment.x, segment.y);
        }
    }
    setSourceColor(_context, _strokeStyle);
    cairo_set_line_width(_context, _lineWidth);
    cairo_stroke(_context);
    replaceFailedContext();
}

void CanvasRenderingContext2DImpl::replaceFailedContext()
{
    // A Cairo context keeps its first error for good and ignores all drawing
    // after it; the bitmap itself is intact, so a fresh context over it lets
    // the canvas go on (saved states are lost with the old context).
    if (_context == nullptr || cairo_status(_context) == CAIRO_STATUS_SUCCESS) {
        return;
    }
    engine::printLog("Canvas: drawing failed (%s); continuing with a new drawing context",
                     cairo_status_to_string(cairo_status(_context)));
    removeFromContextStack(_context, false);
    cairo_destroy(_context);
    _saveDepth = 0;
    _context = cairo_create(_surface);
    if (cairo_status(_context) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(_context);
        _context = nullptr;
    }
}

// Text controls and the keyboard on screen (see UITextInputViews.h).
#include "platform/linux/UITextInputViews.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/linux/UIView.h"
#include "platform/linux/ViewDrawing.h"
#include "scripting/script-engine/Utf.h"

namespace {

// The platform's look, in points.
constexpr double kTextSize = 17.0;        // the system font's body size
constexpr double kFieldInset = 7.0;       // left of a field's text, and between its text and button
constexpr double kViewInsetX = 5.0;       // a text view's line padding
constexpr double kViewInsetY = 8.0;       // a text view's inset above and below its text
constexpr double kButtonTitleSize = 15.0;
constexpr double kCaretWidth = 2.0;
constexpr int kMaxPictureSide = 4096;     // pixels; a larger view is drawn coarser

// The caret stays at the end of the text, so only its end can show: at most
// this many code units of it are laid out, however long it grows. (A view's
// last line longer than that wraps from where it is cut.)
constexpr size_t kShownUnits = 4096;

uint64_t nextSerial()
{
    static uint64_t serial = 0;
    return ++serial;
}

bool sameColor(const engine::Color4F& a, const engine::Color4F& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

bool sameRect(const engine::FloatRect& a, const engine::FloatRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

void setColor(cairo_t* cr, const engine::Color4F& c)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

} // namespace

// A surface for a view of `width` x `height` points at `scale` pixels a
// point, drawn into again once no picture of it is held any more (the
// compositor lets go of a picture at the next presentation, before it asks
// for the next one), so that a new picture costs no new memory. The pixels
// of a picture that is held never change.
class ViewCanvas {
public:
    ViewCanvas() = default;
    ViewCanvas(double width, double height, double scale) : _pointWidth(width), _pointHeight(height)
    {
        if (!(width > 0) || !(height > 0) || !(scale > 0))
            return;
        scale = std::min({scale, kMaxPictureSide / width, kMaxPictureSide / height});
        _width = std::max(1, static_cast<int>(std::lround(width * scale)));
        _height = std::max(1, static_cast<int>(std::lround(height * scale)));
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, _width, _height);
        _surface = std::shared_ptr<cairo_surface_t>(surface, [](cairo_surface_t* s) { cairo_surface_destroy(s); });
        if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            _surface.reset();
    }

    // Whether it is the surface ViewCanvas(width, height, scale) would make
    // and no picture of it is held, so that it may be drawn into.
    bool fits(double width, double height, double scale) const
    {
        if (!_surface || _surface.use_count() > 1 || width != _pointWidth || height != _pointHeight || !(scale > 0))
            return false;
        scale = std::min({scale, kMaxPictureSide / width, kMaxPictureSide / height});
        return _width == std::max(1, static_cast<int>(std::lround(width * scale))) &&
               _height == std::max(1, static_cast<int>(std::lround(height * scale)));
    }

    // A context for drawing, scaled to points (null when there is no
    // surface); the caller destroys it before handing out a picture.
    cairo_t* begin() const
    {
        if (!_surface)
            return nullptr;
        cairo_t* cr = cairo_create(_surface.get());
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(cr);
            return nullptr;
        }
        cairo_scale(cr, _width / _pointWidth, _height / _pointHeight);
        return cr;
    }

    // Cuts what `cr` draws to the pixel rows `top` to `bottom` - 1 (whole
    // pixels: inside them, the pixels are those drawn without the cut).
    void clipRows(cairo_t* cr, int top, int bottom) const
    {
        cairo_matrix_t points;
        cairo_get_matrix(cr, &points);
        cairo_identity_matrix(cr);
        cairo_rectangle(cr, 0, top, _width, bottom - top);
        cairo_clip(cr);
        cairo_set_matrix(cr, &points);
    }

    // The pixel rows that the rows `top` to `bottom` (points) touch, with
    // `margin` rows more on each side, within the picture.
    void rowsOf(double top, double bottom, int margin, int* first, int* last) const
    {
        const double perPoint = _height / _pointHeight;
        *first = static_cast<int>(std::clamp(std::floor(top * perPoint) - margin, 0.0, double(_height)));
        *last = static_cast<int>(std::clamp(std::ceil(bottom * perPoint) + margin, double(*first), double(_height)));
    }

    // Whether the rectangle's edges (points) fall between pixels.
    bool onWholePixels(const engine::FloatRect& r) const
    {
        const double sx = _width / _pointWidth, sy = _height / _pointHeight;
        auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-6; };
        return whole(r.x * sx) && whole((r.x + r.width) * sx) && whole(r.y * sy) && whole((r.y + r.height) * sy);
    }

    // The pixels as they are now, under a new serial.
    NativePicture picture(bool opaque) const
    {
        NativePicture picture;
        if (!_surface)
            return picture;
        cairo_surface_flush(_surface.get());
        picture.format = NativePicture::Format::BGRAPremultiplied;
        picture.width = _width;
        picture.height = _height;
        picture.stride = static_cast<size_t>(cairo_image_surface_get_stride(_surface.get()));
        picture.pixels = cairo_image_surface_get_data(_surface.get());
        picture.owner = _surface;
        picture.serial = nextSerial();
        picture.opaque = opaque;
        return picture;
    }

private:
    std::shared_ptr<cairo_surface_t> _surface;
    double _pointWidth = 0, _pointHeight = 0;
    int _width = 0, _height = 0;
};

namespace {

// The end of the text as it shows: UTF-8, with the byte where the marked
// (composing) part starts. A secure field shows a bullet per character.
struct ShownText {
    std::string utf8;
    int markedStart = 0;
};

ShownText shownText(const UITextInputControl& control, bool secure)
{
    const std::u16string& text = control.text();
    size_t from = text.size() > kShownUnits ? text.size() - kShownUnits : 0;
    if (from > 0 && text[from] >= 0xDC00 && text[from] <= 0xDFFF)
        ++from; // not the second half of a pair
    const size_t marked = std::max(from, text.size() - std::min(control.markedLength(), text.size()));
    auto part = [&text, secure](size_t begin, size_t end) {
        std::string out;
        if (secure) {
            for (size_t i = begin; i < end; ++i)
                if (!(text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > begin && text[i - 1] >= 0xD800 &&
                      text[i - 1] <= 0xDBFF))
                    out += "\u2022";
            return out;
        }
        // NUL is no text to Pango.
        std::u16string units = text.substr(begin, end - begin);
        std::replace(units.begin(), units.end(), u'\0', u'\uFFFD');
        se::utf16ToUtf8(units.data(), units.size(), &out);
        return out;
    };
    ShownText shown;
    shown.utf8 = part(from, marked);
    shown.markedStart = static_cast<int>(shown.utf8.size());
    shown.utf8 += part(marked, text.size());
    return shown;
}

// The shown text laid out in the system font, left aligned, the marked
// part underlined as input methods mark it; wrapped at `width` when it is
// above 0, else on one line whatever it holds.
PangoLayout* textLayout(cairo_t* cr, const ShownText& shown, double width)
{
    PangoLayout* layout = ViewDrawing::textLayout(cr, shown.utf8, kTextSize, false, width, PANGO_WRAP_WORD_CHAR);
    if (!layout)
        return nullptr; // no text library
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    if (width <= 0)
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    PangoAttribute* underline = shown.markedStart < static_cast<int>(shown.utf8.size())
                                    ? pango_attr_underline_new(PANGO_UNDERLINE_SINGLE)
                                    : nullptr;
    if (underline) {
        PangoAttrList* attributes = pango_attr_list_new();
        underline->start_index = static_cast<guint>(shown.markedStart);
        underline->end_index = static_cast<guint>(shown.utf8.size());
        pango_attr_list_insert(attributes, underline);
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }
    return layout;
}

// Where the caret stands after the last character, in points of the layout.
engine::FloatRect caretAtEnd(PangoLayout* layout, size_t bytes)
{
    PangoRectangle strong{};
    pango_layout_get_cursor_pos(layout, static_cast<int>(bytes), &strong, nullptr);
    const double height = strong.height > 0 ? static_cast<double>(strong.height) / PANGO_SCALE
                                            : ViewDrawing::layoutHeight(layout);
    return engine::FloatRect(static_cast<float>(static_cast<double>(strong.x) / PANGO_SCALE),
                             static_cast<float>(static_cast<double>(strong.y) / PANGO_SCALE), static_cast<float>(kCaretWidth),
                             static_cast<float>(height));
}

void fillCaret(cairo_t* cr, double x, double y, double height)
{
    cairo_rectangle(cr, x, y, kCaretWidth, height);
    cairo_set_source_rgb(cr, 0, 0.48, 1); // the platform's tint
    cairo_fill(cr);
}

// One line in the text area between `left` and `right`, centred from top
// to bottom, moved left so that the caret shows at its end.
void drawFieldText(cairo_t* cr, const ShownText& shown, const TextControlLook& look, double left, double right)
{
    if (right <= left)
        return;
    PangoLayout* layout = textLayout(cr, shown, 0);
    if (!layout)
        return;
    const engine::FloatRect caret = caretAtEnd(layout, shown.utf8.size());
    const double lineHeight = ViewDrawing::layoutHeight(layout);
    const double scrolled = std::max(0.0, caret.x + kCaretWidth - (right - left));
    const double top = (look.height - lineHeight) / 2;
    cairo_save(cr);
    cairo_rectangle(cr, left, 0, right - left, look.height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, left - scrolled, top);
    pango_cairo_show_layout(cr, layout);
    if (look.focused)
        fillCaret(cr, left - scrolled + caret.x, top + caret.y, caret.height);
    cairo_restore(cr);
    g_object_unref(layout);
}

} // namespace

// A view's text as laid out for a picture: its lines, how far they are
// moved up so that the caret's line shows, and the caret (points of the
// layout). Holds the layout, and with it the fonts its glyphs are of.
struct ShownLines {
    PangoLayout* layout = nullptr;
    double scrolled = 0;
    engine::FloatRect caret;
    bool focused = false;

    ShownLines() = default;
    ShownLines(const ShownLines&) = delete;
    ShownLines& operator=(const ShownLines&) = delete;
    ~ShownLines()
    {
        if (layout)
            g_object_unref(layout);
    }
};

namespace {

// Lines wrapped within the view's width below its inset, moved up so that
// the caret's line shows; null when there is no room or no text library.
std::shared_ptr<ShownLines> layOutViewText(cairo_t* cr, const ShownText& shown, const TextControlLook& look)
{
    const double width = look.width - 2 * kViewInsetX;
    if (width <= 0)
        return nullptr;
    PangoLayout* layout = textLayout(cr, shown, width);
    if (!layout)
        return nullptr;
    auto lines = std::make_shared<ShownLines>();
    lines->layout = layout;
    lines->caret = caretAtEnd(layout, shown.utf8.size());
    const double room = look.height - 2 * kViewInsetY;
    lines->scrolled = std::max(0.0, lines->caret.y + lines->caret.height - room);
    lines->focused = look.focused;
    return lines;
}

void drawViewText(cairo_t* cr, const ShownLines& lines, const TextControlLook& look)
{
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, look.width, look.height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, kViewInsetX, kViewInsetY - lines.scrolled);
    pango_cairo_show_layout(cr, lines.layout);
    if (look.focused)
        fillCaret(cr, kViewInsetX + lines.caret.x, kViewInsetY - lines.scrolled + lines.caret.y, lines.caret.height);
    cairo_restore(cr);
}

int underlineOf(const PangoGlyphItem* run)
{
    for (GSList* a = run->item->analysis.extra_attrs; a; a = a->next) {
        const auto* attribute = static_cast<const PangoAttribute*>(a->data);
        if (attribute->klass->type == PANGO_ATTR_UNDERLINE)
            return reinterpret_cast<const PangoAttrInt*>(attribute)->value;
    }
    return PANGO_UNDERLINE_NONE;
}

// Whether the lines at the two iterators draw the same pixels: in the same
// place, the same glyphs of the same fonts at the same offsets, underlined
// alike.
bool sameLine(PangoLayoutIter* a, PangoLayoutIter* b)
{
    PangoRectangle inkA, logicalA, inkB, logicalB;
    pango_layout_iter_get_line_extents(a, &inkA, &logicalA);
    pango_layout_iter_get_line_extents(b, &inkB, &logicalB);
    auto same = [](const PangoRectangle& x, const PangoRectangle& y) {
        return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height;
    };
    if (!same(inkA, inkB) || !same(logicalA, logicalB) ||
        pango_layout_iter_get_baseline(a) != pango_layout_iter_get_baseline(b))
        return false;
    const PangoLayoutLine* lineA = pango_layout_iter_get_line_readonly(a);
    const PangoLayoutLine* lineB = pango_layout_iter_get_line_readonly(b);
    if (!lineA || !lineB)
        return false;
    GSList* runA = lineA->runs;
    GSList* runB = lineB->runs;
    for (; runA && runB; runA = runA->next, runB = runB->next) {
        const auto* x = static_cast<const PangoGlyphItem*>(runA->data);
        const auto* y = static_cast<const PangoGlyphItem*>(runB->data);
        if (x->item->analysis.font != y->item->analysis.font || x->item->analysis.level != y->item->analysis.level ||
            x->y_offset != y->y_offset || x->glyphs->num_glyphs != y->glyphs->num_glyphs ||
            underlineOf(x) != underlineOf(y))
            return false;
        for (int i = 0; i < x->glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo &p = x->glyphs->glyphs[i], &q = y->glyphs->glyphs[i];
            if (p.glyph != q.glyph || p.geometry.width != q.geometry.width ||
                p.geometry.x_offset != q.geometry.x_offset || p.geometry.y_offset != q.geometry.y_offset)
                return false;
        }
    }
    return !runA && !runB;
}

// The rows of the view (points) in which `now` draws other pixels than
// `before`, laid out at the same scroll, drew: those of the lines that
// changed (their ink and their room, before and after) and of the caret
// where it moved, came or went. False when none.
bool changedRows(const ShownLines& before, const ShownLines& now, double* top, double* bottom)
{
    *top = HUGE_VAL;
    *bottom = -HUGE_VAL;
    auto add = [&](PangoLayoutIter* line, double scrolled) {
        PangoRectangle ink, logical;
        pango_layout_iter_get_line_extents(line, &ink, &logical);
        const double shift = kViewInsetY - scrolled;
        *top = std::min({*top, shift + double(ink.y) / PANGO_SCALE, shift + double(logical.y) / PANGO_SCALE});
        *bottom = std::max({*bottom, shift + double(ink.y + ink.height) / PANGO_SCALE,
                            shift + double(logical.y + logical.height) / PANGO_SCALE});
    };
    PangoLayoutIter* a = pango_layout_get_iter(before.layout);
    PangoLayoutIter* b = pango_layout_get_iter(now.layout);
    if (!a || !b) {
        // Lines that cannot be told apart: all of them.
        if (a)
            pango_layout_iter_free(a);
        if (b)
            pango_layout_iter_free(b);
        *top = -HUGE_VAL;
        *bottom = HUGE_VAL;
        return true;
    }
    bool moreA = true, moreB = true;
    while (moreA || moreB) {
        if (moreA && moreB && sameLine(a, b)) {
            // unchanged
        } else {
            if (moreA)
                add(a, before.scrolled);
            if (moreB)
                add(b, now.scrolled);
        }
        moreA = moreA && pango_layout_iter_next_line(a);
        moreB = moreB && pango_layout_iter_next_line(b);
    }
    pango_layout_iter_free(a);
    pango_layout_iter_free(b);
    const engine::FloatRect &x = before.caret, &y = now.caret;
    const bool caretSame = before.focused == now.focused &&
                           (!now.focused || (x.x == y.x && x.y == y.y && x.height == y.height));
    if (!caretSame) {
        for (const ShownLines* lines : {&before, &now}) {
            if (!lines->focused)
                continue;
            const double caretTop = kViewInsetY - lines->scrolled + lines->caret.y;
            *top = std::min(*top, caretTop);
            *bottom = std::max(*bottom, caretTop + lines->caret.height);
        }
    }
    return *top < *bottom;
}

void drawButton(cairo_t* cr, const TextControlLook& look)
{
    const engine::FloatRect& b = look.buttonFrame;
    if (b.width <= 0 || b.height <= 0)
        return;
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    setColor(cr, look.buttonColor);
    cairo_fill(cr);
    ViewDrawing::TextStyle title;
    title.size = kButtonTitleSize;
    title.red = look.titleColor.r;
    title.green = look.titleColor.g;
    title.blue = look.titleColor.b;
    ViewDrawing::drawText(cr, look.buttonTitle, b, title);
}

TextControlLook lookOf(const UITextInputControl& control)
{
    TextControlLook look;
    look.width = control.frame().width;
    look.height = control.frame().height;
    look.scale = control.superview() ? control.superview()->contentScaleFactor() : 1.0f;
    look.textRevision = control.textRevision();
    look.focused = control.isFirstResponder();
    look.multiline = control.isMultiline();
    if (const auto* field = dynamic_cast<const UITextField*>(&control)) {
        look.border = field->borderStyle == UITextBorderStyleLine;
        look.secure = field->secureTextEntry;
        look.background = field->backgroundColor;
    } else if (const auto* view = dynamic_cast<const UITextView*>(&control)) {
        look.background = view->backgroundColor;
    }
    if (const UIButton* button = control.accessoryButton()) {
        look.buttonFrame = control.accessoryButtonFrame();
        look.buttonTitle = button->title;
        look.buttonColor = button->backgroundColor;
        look.titleColor = button->titleColor;
    }
    return look;
}

// The part of a one-line field that its text and caret may touch: between
// its left inset and its button (or right inset), inside its border.
engine::FloatRect fieldTextArea(const TextControlLook& look)
{
    const engine::FloatRect& b = look.buttonFrame;
    const double right = b.width > 0 ? b.x - kFieldInset : look.width - kFieldInset;
    const double inside = look.border ? 1.0 : 0.0;
    return engine::FloatRect(static_cast<float>(kFieldInset), static_cast<float>(inside),
                             static_cast<float>(right - kFieldInset), static_cast<float>(look.height - 2 * inside));
}

// Whether only the text (and the focus, which shows as the caret) differs.
bool onlyTextDiffers(const TextControlLook& shown, const TextControlLook& wanted)
{
    TextControlLook same = shown;
    same.textRevision = wanted.textRevision;
    same.focused = wanted.focused;
    return same == wanted;
}

// Draws the control over whatever `canvas` held. Every pixel is painted,
// unless the canvas shows the picture `previous` of the control `shown`
// (its look) and only the text changed: then only the rows it changed are,
// and the picture says so. A field's text area is drawn again, when it lies
// on whole pixels (typing costs the text alone, not the border and button
// around it); a view's lines whose glyphs changed are, and the caret where
// it moved, from edge to edge (its text runs under its button), unless its
// text scrolled. `lines` holds a view's text as drawn last, and is set to
// what is drawn now.
NativePicture drawControl(const UITextInputControl& control, const TextControlLook& look, const ViewCanvas& canvas,
                          const TextControlLook* shown, uint64_t previous, std::shared_ptr<ShownLines>* lines)
{
    cairo_t* cr = canvas.begin();
    if (!cr)
        return NativePicture();
    const bool inPlace = shown && previous != 0 && onlyTextDiffers(*shown, look);
    const ShownText text = shownText(control, look.secure);
    std::shared_ptr<ShownLines> before = std::move(*lines);
    *lines = look.multiline ? layOutViewText(cr, text, look) : nullptr;
    const ShownLines* now = lines->get();
    const engine::FloatRect area = fieldTextArea(look);
    const bool textOnly = inPlace && !look.multiline && area.width > 0 && area.height > 0 &&
                          canvas.onWholePixels(area);
    // A view's changed rows, with a pixel more on each side for the glyphs'
    // smoothed edges.
    const bool linesOnly = inPlace && look.multiline && before && now && before->scrolled == now->scrolled;
    int top = 0, bottom = 0;
    if (textOnly) {
        canvas.rowsOf(area.y, area.y + area.height, 0, &top, &bottom);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_clip(cr);
    } else if (linesOnly) {
        double from = 0, to = 0;
        if (changedRows(*before, *now, &from, &to))
            canvas.rowsOf(from, to, 1, &top, &bottom);
        canvas.clipRows(cr, top, bottom);
    }
    if (!linesOnly || top < bottom) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        setColor(cr, look.background);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        if (now)
            drawViewText(cr, *now, look);
        else if (!look.multiline)
            drawFieldText(cr, text, look, kFieldInset, area.x + area.width);
        if (!textOnly) {
            if (look.border) {
                cairo_rectangle(cr, 0.5, 0.5, look.width - 1.0, look.height - 1.0);
                cairo_set_line_width(cr, 1.0);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_stroke(cr);
            }
            drawButton(cr, look);
        }
    }
    cairo_destroy(cr);
    NativePicture picture = canvas.picture(look.background.a >= 1.0f);
    if (textOnly || linesOnly) {
        picture.changedSince = previous;
        picture.changedTop = top;
        picture.changedBottom = bottom;
    }
    return picture;
}

// --- the keyboard ------------------------------------------------------------------

constexpr double kKeyboardTop = 8.0;
constexpr double kKeyboardSide = 3.0;   // margin left and right of the rows
constexpr double kKeyGap = 6.0;         // between keys of a row
constexpr double kKeyRowGap = 12.0;
constexpr double kKeyHeight = 42.0;
constexpr double kKeyRadius = 5.0;
constexpr double kKeyLabelSize = 22.0;
constexpr double kKeyWordSize = 16.0;   // "space", "return" and the like

struct Key {
    engine::FloatRect frame;
    std::string label;
    bool dark = false;      // a function key
    bool isReturn = false;  // titled after the focused field's return key
};

const char* returnKeyTitle(int returnKey)
{
    switch (returnKey) {
    case UIReturnKeyGo: return "Go";
    case UIReturnKeyNext: return "Next";
    case UIReturnKeySearch: return "Search";
    case UIReturnKeySend: return "Send";
    case UIReturnKeyDone: return "Done";
    default: return "return";
    }
}

// The keys of a keyboard `width` x `height` points: four rows from the top,
// as high as the platform's keys or lower where they do not fit (a phone's
// keyboard keeps a band below them).
std::vector<Key> keysOf(const KeyboardLook& look)
{
    std::vector<Key> keys;
    const double rowHeight = std::clamp((look.height - 2 * kKeyboardTop - 3 * kKeyRowGap) / 4, 0.0, kKeyHeight);
    const double inner = look.width - 2 * kKeyboardSide;
    auto add = [&keys](double x, double y, double w, double h, std::string label, bool dark) {
        keys.push_back({engine::FloatRect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                          static_cast<float>(h)),
                        std::move(label), dark});
    };
    auto rowTop = [rowHeight](int row) { return kKeyboardTop + row * (rowHeight + kKeyRowGap); };
    if (look.decimalPad) {
        static const char* const kPad[4][3] = {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {".", "0", ""}};
        const double keyWidth = (inner - 2 * kKeyGap) / 3;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 3; ++column)
                add(kKeyboardSide + column * (keyWidth + kKeyGap), rowTop(row), keyWidth, rowHeight, kPad[row][column],
                    row == 3 && column == 2);
        return keys;
    }
    static const char* const kLetters[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const double keyWidth = (inner - 9 * kKeyGap) / 10;
    for (int row = 0; row < 3; ++row) {
        const std::string letters = kLetters[row];
        const double span = letters.size() * keyWidth + (letters.size() - 1) * kKeyGap;
        const double left = kKeyboardSide + (inner - span) / 2;
        for (size_t i = 0; i < letters.size(); ++i)
            add(left + i * (keyWidth + kKeyGap), rowTop(row), keyWidth, rowHeight, letters.substr(i, 1), false);
    }
    // Shift and delete beside the last row of letters.
    const double side = (inner - 7 * keyWidth - 6 * kKeyGap) / 2 - kKeyGap;
    add(kKeyboardSide, rowTop(2), side, rowHeight, "", true);
    add(look.width - kKeyboardSide - side, rowTop(2), side, rowHeight, "", true);
    // "123", the space bar and the return key.
    const double word = 2.5 * keyWidth + 1.5 * kKeyGap;
    add(kKeyboardSide, rowTop(3), word, rowHeight, "123", true);
    add(kKeyboardSide + word + kKeyGap, rowTop(3), inner - 2 * (word + kKeyGap), rowHeight, "space", false);
    add(look.width - kKeyboardSide - word, rowTop(3), word, rowHeight, returnKeyTitle(look.returnKey), true);
    keys.back().isReturn = true;
    return keys;
}

constexpr double kKeyboardRed = 0.82, kKeyboardGreen = 0.83, kKeyboardBlue = 0.85;

void drawKey(cairo_t* cr, const Key& key)
{
    if (key.frame.width <= 0 || key.frame.height <= 0)
        return;
    ViewDrawing::roundedRect(cr, key.frame, kKeyRadius);
    if (key.dark)
        cairo_set_source_rgb(cr, 0.67, 0.70, 0.73);
    else
        cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    ViewDrawing::TextStyle label;
    label.size = key.label.size() == 1 ? kKeyLabelSize : kKeyWordSize;
    label.red = label.green = label.blue = 0;
    ViewDrawing::drawText(cr, key.label, key.frame, label);
}

// The whole keyboard over whatever `canvas` held.
void drawKeyboard(const KeyboardLook& look, const ViewCanvas& canvas)
{
    cairo_t* cr = canvas.begin();
    if (!cr)
        return;
    cairo_set_source_rgb(cr, kKeyboardRed, kKeyboardGreen, kKeyboardBlue);
    cairo_paint(cr);
    for (const Key& key : keysOf(look))
        drawKey(cr, key);
    cairo_destroy(cr);
}

// The return key drawn again in place, for another title: the band of
// keyboard around it (within the gaps to the other keys) and the key.
void drawReturnKey(const KeyboardLook& look, const ViewCanvas& canvas)
{
    const std::vector<Key> keys = keysOf(look);
    if (keys.empty() || !keys.back().isReturn)
        return;
    cairo_t* cr = canvas.begin();
    if (!cr)
        return;
    const engine::FloatRect& f = keys.back().frame;
    const double margin = kKeyGap / 2;
    cairo_rectangle(cr, f.x - margin, f.y - margin, f.width + 2 * margin, f.height + 2 * margin);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, kKeyboardRed, kKeyboardGreen, kKeyboardBlue);
    cairo_paint(cr);
    drawKey(cr, keys.back());
    cairo_destroy(cr);
}

// What the views' warm-up made ahead: a keyboard drawn, and blank
// canvases (their memory written once) for the controls, each for the
// content that needs one of its size first.
struct Prepared {
    std::mutex mutex;
    bool keyboardReady = false;
    KeyboardLook keyboard;
    ViewCanvas keyboardCanvas;
    struct Blank {
        float width, height, scale;
        ViewCanvas canvas;
    };
    std::vector<Blank> blanks;
};

Prepared& prepared()
{
    static Prepared* p = new Prepared();
    return *p;
}

// A canvas for a control: a blank one made ahead if there is one of the
// size, else a new one.
std::shared_ptr<ViewCanvas> controlCanvas(float width, float height, float scale)
{
    // A warm-up under way may be making it.
    ViewDrawing::fontMap();
    Prepared& p = prepared();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (auto it = p.blanks.begin(); it != p.blanks.end(); ++it) {
        if (it->width == width && it->height == height && it->scale == scale) {
            auto canvas = std::make_shared<ViewCanvas>(std::move(it->canvas));
            p.blanks.erase(it);
            return canvas;
        }
    }
    return std::make_shared<ViewCanvas>(width, height, scale);
}

} // namespace

bool TextControlLook::operator==(const TextControlLook& o) const
{
    return width == o.width && height == o.height && scale == o.scale && textRevision == o.textRevision &&
           focused == o.focused && multiline == o.multiline && border == o.border && secure == o.secure &&
           sameColor(background, o.background) && sameRect(buttonFrame, o.buttonFrame) &&
           buttonTitle == o.buttonTitle && sameColor(buttonColor, o.buttonColor) && sameColor(titleColor, o.titleColor);
}

NativePicture TextControlContent::currentPicture()
{
    if (!_control)
        return NativePicture();
    const TextControlLook look = lookOf(*_control);
    if (_drawn && look == _look)
        return _picture;
    // The text system is still being made ready on its worker: drawing now
    // would wait for it. The control shows (or changes) at a presentation
    // after it is done; what it holds is the same meanwhile.
    if (ViewDrawing::warmingUp())
        return _picture;
    const uint64_t previous = _picture.serial;
    _picture = NativePicture(); // its pixels may be drawn over
    const bool kept = _canvas && _canvas->fits(look.width, look.height, look.scale);
    if (!kept)
        _canvas = controlCanvas(look.width, look.height, look.scale);
    _picture = drawControl(*_control, look, *_canvas, kept && _drawn ? &_look : nullptr, previous, &_lines);
    _look = look;
    _drawn = true;
    ++_drawings;
    return _picture;
}

void TextControlContent::touches(TouchPhase phase, const std::vector<UITouch>& touches)
{
    bool pressed = false;
    for (const UITouch& touch : touches) {
        const engine::FloatRect button = _control ? _control->accessoryButtonFrame() : engine::FloatRect();
        const bool onButton = touch.x >= button.x && touch.y >= button.y && touch.x < button.x + button.width &&
                              touch.y < button.y + button.height;
        if (phase == TouchPhase::Began) {
            // A new touch, whatever became of an earlier one of that identity
            // (its end goes nowhere once the control is taken away).
            if (onButton)
                _onButton.insert(touch.identity);
            else
                _onButton.erase(touch.identity);
        } else if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
            const bool began = _onButton.erase(touch.identity) > 0;
            pressed = pressed || (phase == TouchPhase::Ended && began && onButton);
        }
    }
    // One press per event; what it sets off may close the box.
    if (pressed && _control && _control->accessoryButton())
        _control->accessoryButton()->sendTouchUpInside();
}

bool KeyboardLook::sameKeys(const KeyboardLook& o) const
{
    return width == o.width && height == o.height && scale == o.scale && decimalPad == o.decimalPad;
}

bool KeyboardLook::operator==(const KeyboardLook& o) const
{
    return sameKeys(o) && returnKey == o.returnKey;
}

NativePicture KeyboardContent::currentPicture()
{
    KeyboardLook look;
    look.width = _width;
    look.height = _height;
    look.scale = _view ? _view->contentScaleFactor() : 1.0f;
    if (const auto* field = dynamic_cast<const UITextField*>(UITextInputControl::firstResponder())) {
        look.decimalPad = field->keyboardType == UIKeyboardTypeDecimalPad;
        look.returnKey = field->returnKeyType;
    }
    if (_drawn && look == _look)
        return _picture;
    // As for the controls: not before the text system is ready.
    if (ViewDrawing::warmingUp())
        return _picture;
    _picture = NativePicture(); // its pixels may be drawn over
    if (_drawn && look.sameKeys(_look) && _canvas && _canvas->fits(look.width, look.height, look.scale)) {
        // Only the return key's title changed.
        drawReturnKey(look, *_canvas);
    } else if (!takePrepared(look)) {
        if (!_canvas || !_canvas->fits(look.width, look.height, look.scale))
            _canvas = std::make_shared<ViewCanvas>(look.width, look.height, look.scale);
        drawKeyboard(look, *_canvas);
    }
    _picture = _canvas->picture(true);
    _look = look;
    _drawn = true;
    ++_drawings;
    return _picture;
}

// The keyboard the warm-up drew, when it has the keys wanted: taken, with
// its return key titled as wanted.
bool KeyboardContent::takePrepared(const KeyboardLook& look)
{
    // A warm-up under way may be drawing it.
    ViewDrawing::fontMap();
    Prepared& p = prepared();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.keyboardReady || !look.sameKeys(p.keyboard))
        return false;
    _canvas = std::make_shared<ViewCanvas>(std::move(p.keyboardCanvas));
    p.keyboardReady = false;
    p.keyboardCanvas = ViewCanvas();
    if (look.returnKey != p.keyboard.returnKey)
        drawReturnKey(look, *_canvas);
    return true;
}

void prepareTextEntryAhead(const UIView& view, const std::vector<engine::FloatRect>& controls,
                           const engine::FloatRect& keyboard)
{
    const float scale = view.contentScaleFactor();
    ViewDrawing::warmUp(scale, [controls, keyboard, scale] {
        KeyboardLook look;
        look.width = keyboard.width;
        look.height = keyboard.height;
        look.scale = scale;
        ViewCanvas keyboardCanvas(look.width, look.height, look.scale);
        drawKeyboard(look, keyboardCanvas);
        std::vector<Prepared::Blank> blanks;
        for (const engine::FloatRect& frame : controls) {
            Prepared::Blank blank{frame.width, frame.height, scale, ViewCanvas(frame.width, frame.height, scale)};
            // Written once, so that its pages are the process's own.
            if (cairo_t* cr = blank.canvas.begin()) {
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_paint(cr);
                cairo_destroy(cr);
            }
            blanks.push_back(std::move(blank));
        }
        Prepared& p = prepared();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.keyboard = look;
        p.keyboardCanvas = std::move(keyboardCanvas);
        p.keyboardReady = true;
        for (Prepared::Blank& blank : blanks)
            p.blanks.push_back(std::move(blank));
    });
}

void stopTextEntryPreparation()
{
    ViewDrawing::stopWarmUp();
}

bool waitForTextEntryPreparation()
{
    if (!ViewDrawing::warmingUp())
        return false;
    ViewDrawing::fontMap(); // waits for the warm-up
    return true;
}

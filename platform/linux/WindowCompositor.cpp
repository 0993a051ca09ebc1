// Drawing the window model over the game's frame (see WindowCompositor.h).
#include "platform/linux/WindowCompositor.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "base/Log.h"
#include "platform/FileUtils.h"
#include "platform/Image.h"
#include "platform/linux/UIWindow.h"
#include "platform/linux/ViewDrawing.h"

namespace WindowCompositor {
namespace {

using ViewDrawing::drawText;
using ViewDrawing::layoutHeight;
using ViewDrawing::roundedRect;
using ViewDrawing::TextStyle;
using ViewDrawing::textLayout;

constexpr double kCornerRadius = 5.0;
constexpr double kFontSize = 16.0;
constexpr double kIndicatorDiameter = 37.0;  // the large activity indicator

// Straight RGBA rows into a premultiplied Cairo surface (B, G, R, A in
// memory on little-endian machines), and back.
cairo_surface_t* surfaceFromPicture(const Picture& picture, bool opaque)
{
    // Cairo's ARGB32 stores each pixel as one native-endian 32-bit word of premultiplied colour,
    // so the loop below packs whole words and needs no byte-order case of its own.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
    // On failure Cairo still returns an error surface; it is handed back so the caller can check
    // its status, and it must be destroyed either way.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return surface;
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, or
    // it may keep stale cached content.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Picture rows are packed at width*4 bytes, while Cairo rows may be padded to its stride,
    // hence the two separate row offsets.
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.rgba.data() + static_cast<size_t>(y) * picture.width * 4;
        auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < picture.width; ++x, in += 4) {
            // With opaque set, the picture's own alpha is ignored, so the game frame fully covers
            // whatever lies beneath it.
            uint32_t a = opaque ? 255 : in[3];
            // Premultiplying truncates: red 200 at alpha 128 becomes 200*128/255 = 100.
            uint32_t r = in[0] * a / 255, g = in[1] * a / 255, b = in[2] * a / 255;
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// The picture must already have the surface's width and height and a buffer of width*height*4
// bytes; nothing is resized here.
void pictureFromSurface(cairo_surface_t* surface, Picture& picture)
{
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        uint8_t* out = picture.rgba.data() + static_cast<size_t>(y) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x, out += 4) {
            uint32_t p = in[x], a = p >> 24;
            // Undoing premultiplication rounds to nearest: 100 at alpha 128 gives (25500+64)/128 =
            // 199, so a round trip can lose one step. Zero alpha yields black, and the min keeps a
            // channel larger than its alpha within a byte.
            auto straight = [a](uint32_t c) { return static_cast<uint8_t>(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
            out[0] = straight((p >> 16) & 0xff);
            out[1] = straight((p >> 8) & 0xff);
            out[2] = straight(p & 0xff);
            out[3] = static_cast<uint8_t>(a);
        }
    }
}

void fillRounded(cairo_t* cr, const engine::FloatRect& r, double red, double green, double blue, double alpha)
{
    roundedRect(cr, r, kCornerRadius);
    cairo_set_source_rgba(cr, red, green, blue, alpha);
    cairo_fill(cr);
}

// The large white activity indicator: twelve spokes fading around the
// circle, as one still frame of its spin.
void drawIndicator(cairo_t* cr, double cx, double cy)
{
    // A 37-point diameter gives spokes running from 8.325 to 18.5 points out from the centre.
    const double outer = kIndicatorDiameter / 2, inner = outer * 0.45;
    // The save and restore keep the line width and cap from leaking into later drawing on the same
    // context.
    cairo_save(cr);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 12; ++i) {
        // Twelve steps of pi/6 cover the circle at 30-degree spacing. Opacity rises from 0.25 on
        // the first spoke to 1.0 on the twelfth, which gives the fade.
        const double angle = i * M_PI / 6;
        cairo_set_source_rgba(cr, 1, 1, 1, 0.25 + 0.75 * i / 11.0);
        cairo_move_to(cr, cx + inner * std::cos(angle), cy + inner * std::sin(angle));
        cairo_line_to(cr, cx + outer * std::cos(angle), cy + outer * std::sin(angle));
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// White text of the system font, centred in the rectangle and wrapped by
// character at its width, as the toast labels lay it out.
void drawLabel(cairo_t* cr, const std::string& text, const engine::FloatRect& r)
{
    // Only the size is set, so the other TextStyle defaults decide colour, alignment and wrapping.
    TextStyle label;
    label.size = kFontSize;
    drawText(cr, text, r, label);
}

// The platform's alert look, in points.
constexpr double kAlertWidth = 270.0;
constexpr double kAlertMargin = 20.0;    // least room between the box and the window's edge
constexpr double kAlertPadding = 16.0;   // left and right of the texts
constexpr double kAlertTop = 20.0;
constexpr double kAlertGap = 4.0;        // between title and message
constexpr double kAlertBottom = 20.0;
constexpr double kAlertButtonHeight = 44.0;
constexpr double kAlertCornerRadius = 13.0;
constexpr double kAlertTitleSize = 17.0;
constexpr double kAlertMessageSize = 13.0;
constexpr double kAlertButtonSize = 17.0;

double measureText(const std::string& text, double size, bool bold, double width)
{
    // Empty text or no width measures as zero height, which layoutAlert relies on to drop the gap
    // and the text's width.
    if (text.empty() || width <= 0)
        return 0;
    // A throwaway 1x1 surface exists only to give Pango a Cairo context to lay out against;
    // everything is released before returning.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = textLayout(cr, text, size, bold, width, PANGO_WRAP_WORD_CHAR);
    const double height = layoutHeight(layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return height;
}

// The window dimmed, the box, its texts and its buttons with a hairline above each.
void drawAlert(cairo_t* cr, const UIAlertController& alert, const engine::FloatRect& f)
{
    // Dims the whole frame f to 40 percent black before the box is laid out inside it.
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
    cairo_fill(cr);
    // Geometry comes from layoutAlert, so drawing and any other caller of it agree on every
    // rectangle.
    const AlertLayout layout = layoutAlert(alert, f);
    roundedRect(cr, layout.box, kAlertCornerRadius);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_fill(cr);
    TextStyle title;
    title.size = kAlertTitleSize;
    title.bold = true;
    title.wrap = PANGO_WRAP_WORD_CHAR;
    title.red = title.green = title.blue = 0;
    drawText(cr, alert.title, layout.title, title);
    // The message copies the title's colour and wrap, changing only size and weight.
    TextStyle message = title;
    message.size = kAlertMessageSize;
    message.bold = false;
    drawText(cr, alert.message, layout.message, message);
    // Bounded by both lists, so a layout and an alert that disagree in count never index past
    // either.
    for (size_t i = 0; i < layout.buttons.size() && i < alert.actions.size(); ++i) {
        const engine::FloatRect& b = layout.buttons[i];
        cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
        cairo_set_line_width(cr, 0.5);
        // With a 0.5 line width, a stroke at y+0.25 spans y to y+0.5 exactly, keeping the hairline
        // inside the button's top edge.
        cairo_move_to(cr, b.x, b.y + 0.25);
        cairo_line_to(cr, b.x + b.width, b.y + 0.25);
        cairo_stroke(cr);
        const UIAlertAction& action = alert.actions[i];
        TextStyle button;
        button.size = kAlertButtonSize;
        button.bold = action.style == 1;  // cancel
        button.wrap = PANGO_WRAP_WORD_CHAR;
        if (action.style == 2) {          // destructive
            button.red = 1, button.green = 0.23, button.blue = 0.19;
        } else {
            button.red = 0, button.green = 0.48, button.blue = 1;
        }
        drawText(cr, action.title, b, button);
    }
}

void drawImage(cairo_t* cr, const Picture& image, const engine::FloatRect& r)
{
    // Skips empty images and frames and keeps the scale divisions below from dividing by zero.
    if (image.width <= 0 || image.height <= 0 || r.width <= 0 || r.height <= 0)
        return;
    // Premultiplied with the image's own alpha (opaque false), so its transparent parts blend.
    cairo_surface_t* surface = surfaceFromPicture(image, false);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // Scaled to fill the image view's frame.
        cairo_save(cr);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_clip(cr);
        cairo_translate(cr, r.x, r.y);
        // Each axis is scaled on its own, so the aspect ratio is not kept: a 100x50 image in a
        // 200x200 frame is stretched 2 across and 4 down.
        cairo_scale(cr, r.width / image.width, r.height / image.height);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // Destroyed whatever its status, since surfaceFromPicture returns an error surface on failure.
    cairo_surface_destroy(surface);
}

// Draws what an overlay shows, each kind in its frame `f`.
struct OverlayPainter {
    cairo_t* cr;
    // A reference to the overlay's frame, so a painter must not outlive the composite call that
    // makes it.
    const engine::FloatRect& f;
    // May be empty; the splash case checks it before calling.
    const ImageLoader& loadImage;

    void operator()(const UISplashImage& splash) const
    {
        Picture image;
        // An image that fails to load leaves only what lies beneath showing in the splash area.
        if (loadImage && loadImage(splash.imageName, &image))
            drawImage(cr, image, f);
    }

    void operator()(const UIActivityToast& toast) const
    {
        fillRounded(cr, f, 0, 0, 0, 0.85);
        drawIndicatorOf(toast.indicator);
    }

    void operator()(const UITextToast& toast) const
    {
        // Text toasts are an opaque grey, unlike the 85 percent black of the activity toasts.
        fillRounded(cr, f, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0);
        drawLabel(cr, toast.text, f);
    }

    void operator()(const UIActivityTextToast& toast) const
    {
        fillRounded(cr, f, 0, 0, 0, 0.85);
        const engine::FloatRect& l = toast.labelFrame;
        // The label frame is relative to the toast, so it is offset by the toast's origin.
        drawLabel(cr, toast.text, engine::FloatRect(f.x + l.x, f.y + l.y, l.width, l.height));
        drawIndicatorOf(toast.indicator);
    }

    void operator()(const UIAlertOverlay& shown) const
    {
        if (shown.alert)
            drawAlert(cr, *shown.alert, f);
    }

    // A stopped indicator hides itself.
    void drawIndicatorOf(const UIActivityIndicator& indicator) const
    {
        // The indicator centre is likewise relative to the overlay's frame.
        if (indicator.animating)
            drawIndicator(cr, f.x + indicator.center.x, f.y + indicator.center.y);
    }
};

} // namespace

bool loadBundleImage(const std::string& name, Picture* out)
{
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // Without a file helper or a name there is nothing to search.
    if (!files || name.empty())
        return false;
    // Tries the name as given, then with .png, then with .jpg. The first path that resolves
    // decides the result, success or failure, and later suffixes are not tried.
    for (const char* suffix : {"", ".png", ".jpg"}) {
        std::string path = files->fullPathForFilename(name + suffix);
        if (path.empty())
            continue;
        // Reference counted: each way out after this line calls dropRef once.
        auto* image = new engine::Image();
        bool ok = image->initWithImageFile(path);
        using Format = engine::Image::PixelFormat;
        const Format format = image->getRenderFormat();
        // Only 8-bit RGBA and RGB decodes are copied; any other render format is logged as
        // unsupported.
        if (ok && (format == Format::RGBA8888 || format == Format::RGB888)) {
            const int w = image->getWidth(), h = image->getHeight();
            const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
            const int bytes = format == Format::RGBA8888 ? 4 : 3;
            // Data shorter than width*height*bytes is refused, so the copy never reads past the
            // decoded buffer.
            if (image->getDataLen() >= static_cast<int64_t>(pixels * bytes)) {
                out->width = w;
                out->height = h;
                out->rgba.resize(pixels * 4);
                const unsigned char* in = image->getData();
                for (size_t i = 0; i < pixels; ++i) {
                    uint8_t* p = &out->rgba[i * 4];
                    const unsigned char* q = in + i * bytes;
                    // RGB pixels get full alpha. Premultiplied RGBA is divided back, so 64 at
                    // alpha 128 becomes 127; zero alpha keeps the stored values.
                    uint8_t a = bytes == 4 ? q[3] : 255;
                    // Decoded pixels may come premultiplied; the picture is straight.
                    for (int c = 0; c < 3; ++c)
                        p[c] = bytes == 4 && image->hasPremultipliedAlpha() && a
                                   ? static_cast<uint8_t>(std::min(255, q[c] * 255 / a))
                                   : q[c];
                    p[3] = a;
                }
                image->dropRef();
                return true;
            }
        }
        image->dropRef();
        engine::printLog("WindowCompositor: cannot draw image \"%s\" (%s)", name.c_str(),
                         ok ? "unsupported pixel format" : "not decodable");
        return false;
    }
    // Reached only when no suffix resolves to a path.
    engine::printLog("WindowCompositor: no image named \"%s\"", name.c_str());
    return false;
}

AlertLayout layoutAlert(const UIAlertController& alert, const engine::FloatRect& bounds)
{
    AlertLayout out;
    // The 270-point width is narrowed to leave a 20-point margin on each side: a 300-wide window
    // gives 260.
    double width = std::min(kAlertWidth, static_cast<double>(bounds.width) - 2 * kAlertMargin);
    // When that leaves no room for the 16-point paddings, the box takes the full window width: a
    // 60-wide window gives 20, which is at most 32, so the width becomes 60.
    if (width <= 2 * kAlertPadding)
        width = bounds.width;
    // Clamped at zero, so text in a box narrower than its paddings measures as zero height.
    const double inner = std::max(0.0, width - 2 * kAlertPadding);
    double titleHeight = measureText(alert.title, kAlertTitleSize, true, inner);
    double messageHeight = measureText(alert.message, kAlertMessageSize, false, inner);
    // The 4-point gap appears only when both texts have height.
    const double gap = titleHeight > 0 && messageHeight > 0 ? kAlertGap : 0;
    const double buttons = kAlertButtonHeight * static_cast<double>(alert.actions.size());
    double height = kAlertTop + titleHeight + gap + messageHeight + kAlertBottom + buttons;
    // Texts too long for the window are cut: the message first, then the title.
    const double room = static_cast<double>(bounds.height) - 2 * kAlertMargin;
    // Height beyond the room is cut from the message first and only the rest from the title: with
    // room 260 and height 472, the message loses 212 points and the title none. If the buttons
    // alone exceed the room, both texts drop to zero and the box stays taller than the room.
    for (double* text : {&messageHeight, &titleHeight}) {
        const double cut = std::clamp(height - room, 0.0, *text);
        *text -= cut;
        height -= cut;
    }
    // Centred on both axes; a box taller than the bounds extends past their top and bottom
    // equally.
    const double x = bounds.x + (bounds.width - width) / 2;
    const double y = bounds.y + (bounds.height - height) / 2;
    auto rect = [](double rx, double ry, double rw, double rh) {
        return engine::FloatRect(static_cast<float>(rx), static_cast<float>(ry), static_cast<float>(rw),
                                 static_cast<float>(rh));
    };
    out.box = rect(x, y, width, height);
    // A text with no height also gets zero width.
    out.title = rect(x + kAlertPadding, y + kAlertTop, titleHeight > 0 ? inner : 0, titleHeight);
    out.message = rect(x + kAlertPadding, y + kAlertTop + titleHeight + gap, messageHeight > 0 ? inner : 0,
                       messageHeight);
    // Buttons stack at the bottom of the box, one 44-point row each, with the first directly under
    // the texts.
    for (size_t i = 0; i < alert.actions.size(); ++i)
        out.buttons.push_back(rect(x, y + height - buttons + kAlertButtonHeight * static_cast<double>(i), width,
                                   kAlertButtonHeight));
    return out;
}

void composite(const UIWindow& window, Picture& frame, double now, const ImageLoader& loadImage)
{
    // Also refuses a pixel buffer shorter than width*height*4, which both conversions below index
    // without checks.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgba.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4)
        return;
    const engine::FloatRect& bounds = window.frame();
    if (bounds.width <= 0 || bounds.height <= 0)
        return;

    // The window is black; the game's frame shows at its view's alpha.
    float rootAlpha = 1.0f;
    // Falls back to full alpha when there is no root controller or its view is not loaded.
    if (UIViewController* controller = window.rootViewController())
        if (controller->isViewLoaded() && controller->view())
            rootAlpha = std::clamp(controller->view()->presentedAlpha(now), 0.0f, 1.0f);

    // target receives the result; game is a premultiplied copy of the incoming frame with its
    // alpha forced opaque.
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frame.width, frame.height);
    cairo_surface_t* game = surfaceFromPicture(frame, true);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, game, 0, 0);
    // Over the black fill, a root alpha of 0.5 shows the game at half brightness.
    cairo_paint_with_alpha(cr, rootAlpha);

    // From here on, drawing is in window points: a 750-pixel frame over a 375-point window scales
    // by 2.
    cairo_scale(cr, frame.width / bounds.width, frame.height / bounds.height);
    // Subviews are drawn in list order, so later overlays cover earlier ones.
    for (const auto& overlay : window.subviews()) {
        const double alpha = std::clamp(overlay->presentedAlpha(now), 0.0f, 1.0f);
        if (alpha <= 0.0)
            continue;
        // Each overlay is drawn whole, then blended at its alpha.
        cairo_push_group(cr);
        std::visit(OverlayPainter{cr, overlay->frame, loadImage}, overlay->content);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_destroy(cr);
    // The result replaces the frame's pixels in place, converted back to straight RGBA; the sizes
    // match because target was made from the frame's dimensions.
    pictureFromSurface(target, frame);
    cairo_surface_destroy(game);
    cairo_surface_destroy(target);
}

} // namespace WindowCompositor

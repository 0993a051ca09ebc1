// Toast overlays as window records; text is measured with Pango.
#include "shell/CBToast.h"

#include <pango/pangocairo.h>

#include <cfloat>
#include <cstdlib>
#include <mutex>

#include "platform/linux/NSThread.h"
#include "platform/linux/ObjcRuntime.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIDevice.h"
#include "platform/linux/UIView.h"
#include "platform/linux/UIWindow.h"

namespace {

// Held only while one of the three overlays below is first made, so that two threads asking at
// once still get the same object.
std::mutex gCreateMutex;
// The plain activity overlay, the text overlay and the activity-with-text overlay; each stays null
// until its current* getter first runs, then lives for the rest of the process.
std::shared_ptr<UIOverlay> gToastView;
std::shared_ptr<UIOverlay> gToastLabel;
std::shared_ptr<UIOverlay> gToastViewLabel;
// When empty, measure() falls back to the Pango layout.
CBToast::TextMeasurer gMeasurer;

constexpr int kIndicatorTag = 10;
constexpr int kLabelTag = 11;

// The platform's string drawing with line-fragment origin, font leading and
// truncation of the last line: a character-wrapped layout within the width.
engine::Float2 pangoMeasure(const std::string& text, double fontSize, double maxWidth, double maxHeight)
{
    // A 1×1 image surface only gives Pango a cairo context to lay the text out in; nothing is
    // drawn on it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    // Pango sizes are in units of 1/PANGO_SCALE, so a 16-pixel font becomes 16 × 1024 = 16384.
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // An open width (FLT_MAX) leaves the layout unwrapped, so it breaks only at newlines; any real
    // width wraps at character boundaries.
    if (maxWidth < FLT_MAX / 2) {
        pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    }
    PangoRectangle logical;
    // Logical extents include the line spacing; dividing by PANGO_SCALE turns them back into
    // pixels.
    pango_layout_get_extents(layout, nullptr, &logical);
    double width = static_cast<double>(logical.width) / PANGO_SCALE;
    double height = static_cast<double>(logical.height) / PANGO_SCALE;
    // Only the height is capped here; a bounded width is already kept by the wrapping above.
    if (height > maxHeight)
        height = maxHeight;
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return {static_cast<float>(width), static_cast<float>(height)};
}

engine::Float2 measure(const std::string& text, double fontSize, double maxWidth, double maxHeight)
{
    // A measurer installed by tests takes the place of Pango.
    return gMeasurer ? gMeasurer(text, fontSize, maxWidth, maxHeight) : pangoMeasure(text, fontSize, maxWidth, maxHeight);
}

engine::FloatRect screenBounds()
{
    return UIScreen::mainScreen().bounds();
}

// Width and height of a toast's text.
engine::Float2 toastSize(const std::string& text)
{
    // The width is measured first on one 40-high line; text wider than the screen less 20 is
    // wrapped to that width instead. With a 375-wide screen and a 400-wide line, stringText gives
    // 420 > 355, so the width becomes 355 and the height is the wrapped height plus 20.
    const double W = screenBounds().width;
    double width = CBToast::stringText(text, 16, true, 40);
    double height = 40;
    if (width > W - 20) {
        width = W - 20;
        height = CBToast::stringText(text, 16, false, W - 20);
    }
    return {static_cast<float>(width), static_cast<float>(height)};
}

void showInWindow(const std::shared_ptr<UIOverlay>& overlay)
{
    // Removing and then adding moves an overlay that is already shown to the front; with no key
    // window the overlay stays detached.
    UIWindow::removeFromSuperview(overlay);
    if (UIWindow* window = UIWindow::keyWindow())
        window->addSubview(overlay);
}

void cancelFade(UIOverlay& overlay)
{
    // A fadeId of 0 means no delayed fade callback is pending.
    if (overlay.fadeId) {
        RunLoop::main().cancelPerform(overlay.fadeId);
        overlay.fadeId = 0;
    }
    overlay.fadeSeconds = 0;
    overlay.fade.running = false;
}

} // namespace

std::shared_ptr<UIOverlay> CBToast::currentToastView()
{
    std::lock_guard<std::mutex> lock(gCreateMutex);
    if (!gToastView) {
        gToastView = std::make_shared<UIOverlay>(UIActivityToast{});
    }
    return gToastView;
}

std::shared_ptr<UIOverlay> CBToast::currentToastLabel()
{
    std::lock_guard<std::mutex> lock(gCreateMutex);
    if (!gToastLabel) {
        gToastLabel = std::make_shared<UIOverlay>(UITextToast{});
    }
    return gToastLabel;
}

std::shared_ptr<UIOverlay> CBToast::currentToastViewLabel()
{
    std::lock_guard<std::mutex> lock(gCreateMutex);
    if (!gToastViewLabel) {
        gToastViewLabel = std::make_shared<UIOverlay>(UIActivityTextToast{});
    }
    return gToastViewLabel;
}

float CBToast::placementFactor(const std::optional<std::string>& location)
{
    // A missing or unknown location centres the overlay: on an 800-high screen the top edge lands
    // at 120 for "top", 680 for "bottom" and 400 otherwise.
    if (location && *location == "top")
        return 0.15f;
    if (location && *location == "bottom")
        return 0.85f;
    return 0.5f;
}

double CBToast::stringText(const std::string& text, double fontSize, bool isHeightFixed, double fixedValue)
{
    if (std::atof(UIDevice::currentDevice().systemVersion().c_str()) < 7)
        return 20;
    // With a fixed height the width is left open and reported; with a fixed width the height is
    // left open and reported. Either way 20 is added.
    engine::Float2 size = isHeightFixed ? measure(text, fontSize, FLT_MAX, fixedValue)
                                        : measure(text, fontSize, fixedValue, FLT_MAX);
    return (isHeightFixed ? size.x : size.y) + 20;
}

void CBToast::showToastAction()
{
    // Called off the main thread, the method queues itself on the main run loop and returns at
    // once.
    if (!NSThread::isMainThread()) {
        RunLoop::main().dispatchAsync([] { showToastAction(); });
        return;
    }
    auto view = currentToastView();
    showInWindow(view);
    const engine::FloatRect b = screenBounds();
    UIActivityIndicator& indicator = view->as<UIActivityToast>()->indicator;
    indicator.center = {35, 35};
    indicator.animating = true;
    // A 70×70 box centred on the screen, with the indicator at its middle (35, 35); on a 375×667
    // screen its origin is (152.5, 298.5).
    view->frame = engine::FloatRect((b.width - 70) / 2, (b.height - 70) / 2, 70, 70);
    view->alpha = 1;
}

void CBToast::hiddenToastAction()
{
    // Hiding before any show does nothing.
    if (!gToastView)
        return;
    gToastView->as<UIActivityToast>()->indicator.animating = false;
    gToastView->alpha = 0;
    // The overlay is only detached, so the next show reuses it.
    UIWindow::removeFromSuperview(gToastView);
}

void CBToast::showToastAction(const std::optional<std::string>& text)
{
    // Shown at the centre for 2 seconds.
    showToast(text, std::string("center"), 2.0f);
}

void CBToast::showToast(const std::optional<std::string>& text, const std::optional<std::string>& location,
                        float showTime)
{
    if (!NSThread::isMainThread()) {
        // The optionals are copied into the task, so they outlive the caller's arguments.
        RunLoop::main().dispatchAsync([text, location, showTime] { showToast(text, location, showTime); });
        return;
    }
    // A missing text is shown as empty.
    const std::string message = text.value_or("");
    auto label = currentToastLabel();
    showInWindow(label);
    const engine::Float2 size = toastSize(message);
    const float factor = placementFactor(location);
    const engine::FloatRect b = screenBounds();
    // Centred across the screen, with its top edge at the placement fraction of the height.
    label->frame = engine::FloatRect((b.width - size.x) / 2, b.height * factor, size.x, size.y);
    label->as<UITextToast>()->text = message;
    // A new toast replaces the running one at once, whatever its fade had left.
    cancelFade(*label);
    label->alpha = 1;
    label->fadeTarget = 0;
    label->fadeSeconds = static_cast<double>(showTime);
    // Alpha animates from 1 to 0 over showTime; the delayed callback then sets the final alpha and
    // clears the fade state.
    label->fade.start(1.0f, 0.0f, label->fadeSeconds);
    // The callback holds the overlay weakly and does nothing if it is gone by then.
    std::weak_ptr<UIOverlay> weak = label;
    // The id is kept so that the next toast's cancelFade can drop this callback.
    label->fadeId = RunLoop::main().performAfterDelay(
        [weak] {
            if (auto overlay = weak.lock()) {
                overlay->alpha = overlay->fadeTarget;
                overlay->fadeId = 0;
                overlay->fade.running = false;
            }
        },
        static_cast<double>(showTime));
}

void CBToast::showIndicatorToastAction(const std::optional<std::string>& text)
{
    showIndicatorToast(text, std::string("center"), 2.0f);
}

void CBToast::showIndicatorToast(const std::optional<std::string>& text, const std::optional<std::string>& location,
                                 float showTime)
{
    if (!NSThread::isMainThread()) {
        RunLoop::main().dispatchAsync([text, location, showTime] { showIndicatorToast(text, location, showTime); });
        return;
    }
    const std::string message = text.value_or("");
    auto view = currentToastViewLabel();
    showInWindow(view);
    const engine::Float2 size = toastSize(message);
    const float factor = placementFactor(location);
    const engine::FloatRect b = screenBounds();
    // The frame is 60 taller than the text: the indicator sits centred 35 down, and the label
    // starts at 60.
    view->frame = engine::FloatRect((b.width - size.x) / 2, b.height * factor, size.x, size.y + 60);
    view->alpha = 1;
    UIActivityTextToast& toast = *view->as<UIActivityTextToast>();
    toast.indicator.center = {size.x / 2, 35};
    toast.indicator.animating = true;
    toast.labelFrame = engine::FloatRect(0, 60, size.x, size.y);
    toast.text = message;
}

void CBToast::hiddenIndicatorToastAction()
{
    if (!gToastViewLabel)
        return;
    gToastViewLabel->as<UIActivityTextToast>()->indicator.animating = false;
    gToastViewLabel->alpha = 0;
    UIWindow::removeFromSuperview(gToastViewLabel);
}

void CBToast::setTextMeasurer(TextMeasurer measurer)
{
    gMeasurer = std::move(measurer);
}

void CBToast::registerBridgeMethods()
{
    // The type strings give the return type and then each argument: v void, @ object (a string
    // here), f float, d double, B bool.
    objc::Runtime& rt = objc::Runtime::shared();
    rt.addClassMethod("CBToast", "showToastAction", "v", [](objc::Invocation&) { showToastAction(); });
    rt.addClassMethod("CBToast", "hiddenToastAction", "v", [](objc::Invocation&) { hiddenToastAction(); });
    rt.addClassMethod("CBToast", "showToastAction:", "v@",
                      [](objc::Invocation& inv) { showToastAction(inv.stringArgument(0)); });
    rt.addClassMethod("CBToast", "showToast:location:showTime:", "v@@f", [](objc::Invocation& inv) {
        showToast(inv.stringArgument(0), inv.stringArgument(1), inv.floatArgument(2));
    });
    rt.addClassMethod("CBToast", "showIndicatorToastAction:", "v@",
                      [](objc::Invocation& inv) { showIndicatorToastAction(inv.stringArgument(0)); });
    rt.addClassMethod("CBToast", "showIndicatorToast:location:showTime:", "v@@f", [](objc::Invocation& inv) {
        showIndicatorToast(inv.stringArgument(0), inv.stringArgument(1), inv.floatArgument(2));
    });
    rt.addClassMethod("CBToast", "hiddenIndicatorToastAction", "v",
                      [](objc::Invocation&) { hiddenIndicatorToastAction(); });
    rt.addClassMethod("CBToast", "stringText:font:isHeightFixed:fixedValue:", "d@dBd", [](objc::Invocation& inv) {
        // A missing string is measured as empty, and the result goes back to the caller as a
        // double.
        inv.setReturnDouble(stringText(inv.stringArgument(0).value_or(""), inv.doubleArgument(1),
                                       inv.boolArgument(2), inv.doubleArgument(3)));
    });
}

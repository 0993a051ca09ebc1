// Shapes and texts of the platform's views (see ViewDrawing.h).
#include "platform/linux/ViewDrawing.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ViewDrawing {

// A family name that Pango resolves through the font configuration to an installed font.
const char* const kSystemFont = "Sans";

namespace {

// The state shared by the warm-up thread and the callers of fontMap and warmingUp. The mutex
// guards map, started, running, worker and thread. stop is atomic, so the worker reads it between
// steps without the lock.
struct WarmUp {
    std::mutex mutex;
    std::condition_variable ended;
    PangoFontMap* map = nullptr; // kept for the life of the process
    // Never cleared, so at most one warm-up thread is ever started per process, even after end.
    bool started = false;
    bool running = false;
    // The warm-up thread's id while it runs: fontMap uses it to tell the worker's own drawing,
    // which must not wait, from every other thread.
    std::thread::id worker;
    std::atomic<bool> stop{false};
    std::thread thread;

    // A warm-up under way stops after its step.
    void end()
    {
        // stop is set first so the worker stops at its next check. The thread is moved out under
        // the lock and joined outside it, because the worker takes the same mutex on its way out
        // and would deadlock with a join made under the lock.
        stop = true;
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = std::move(thread);
        }
        if (ending.joinable())
            ending.join();
    }
    // Ends a thread still running at static destruction; destroying a joinable std::thread would
    // call std::terminate.
    ~WarmUp() { end(); }
};

WarmUp& warmUpState()
{
    static WarmUp state;
    return state;
}

// The thread's Pango context, made once: a new one for each layout finds
// its fonts anew.
struct ThreadContext {
    PangoContext* context = nullptr;
    void release()
    {
        if (context)
            g_object_unref(context);
        context = nullptr;
    }
    ~ThreadContext() { release(); }
};

ThreadContext& threadContext()
{
    // thread_local: the worker and the main thread each get their own context on the shared map,
    // unreffed when the thread exits.
    static thread_local ThreadContext held;
    return held;
}

// Lays out and renders every printable ASCII character at the sizes the
// views' texts take, so that their glyphs are in the caches.
void renderSamples(double scale)
{
    std::string sample;
    // The 95 characters from space to tilde.
    for (char c = ' '; c <= '~'; ++c)
        sample += c;
    // A 64×64 surface: only the caches are wanted, so whatever falls off its edge is discarded.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
        cairo_scale(cr, scale, scale);
        // Five sizes by two weights: ten layouts in all.
        for (double size : {13.0, 15.0, 16.0, 17.0, 22.0}) {
            for (bool bold : {false, true}) {
                // The break leaves only the inner loop; each remaining size checks stop again and
                // breaks at once.
                if (warmUpState().stop)
                    break;
                PangoLayout* layout = textLayout(cr, sample, size, bold, 0, PANGO_WRAP_CHAR);
                if (!layout)
                    continue;
                cairo_move_to(cr, 0, 0);
                pango_cairo_show_layout(cr, layout);
                g_object_unref(layout);
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace

bool warmUp(double scale, std::function<void()> alsoDraw)
{
    WarmUp& w = warmUpState();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.started)
        return false;
    w.started = true;
    w.running = true;
    // alsoDraw is moved into the lambda and runs on the worker, after the samples.
    w.thread = std::thread([scale, alsoDraw = std::move(alsoDraw)] {
        pthread_setname_np(pthread_self(), "view warm-up");
        WarmUp& w = warmUpState();
        bool needsMap;
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.worker = std::this_thread::get_id();
            // The map is read under the lock; one made by an earlier fontMap call is reused.
            needsMap = !w.map;
        }
        // Made outside the lock, which warmingUp takes from the main thread:
        // only this thread makes the map while the warm-up runs.
        PangoFontMap* made = needsMap ? pango_cairo_font_map_new() : nullptr; // loads the text libraries
        if (made) {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.map = made;
        }
        // A non-positive, NaN or infinite scale skips the samples, but the map is still made and
        // alsoDraw still runs.
        if (!w.stop && scale > 0 && std::isfinite(scale))
            renderSamples(scale);
        if (!w.stop && alsoDraw)
            alsoDraw();
        // Its context goes before the font map is the main thread's.
        threadContext().release();
        {
            // running and worker are cleared under the lock and the notify follows, so a waiter in
            // fontMap wakes to see running false.
            std::lock_guard<std::mutex> lock(w.mutex);
            w.running = false;
            w.worker = std::thread::id();
        }
        w.ended.notify_all();
    });
    return true;
}

void stopWarmUp()
{
    warmUpState().end();
}

bool warmingUp()
{
    WarmUp& w = warmUpState();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.running;
}

PangoFontMap* fontMap()
{
    WarmUp& w = warmUpState();
    std::unique_lock<std::mutex> lock(w.mutex);
    // Any thread other than the worker waits until the warm-up ends; when none was started,
    // running is false and it does not wait. The worker must not wait for itself.
    if (w.worker != std::this_thread::get_id())
        w.ended.wait(lock, [&w] { return !w.running; });
    // Without a warm-up, the map is made here on first use.
    if (!w.map)
        w.map = pango_cairo_font_map_new();
    return w.map;
}

void roundedRect(cairo_t* cr, const engine::FloatRect& r, double radius)
{
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    // The radius is cut to half the shorter side: a 40×20 rectangle with radius 15 gets radius 10,
    // so its short ends become half circles.
    radius = std::min({radius, w / 2, h / 2});
    cairo_new_sub_path(cr);
    // Four quarter arcs, clockwise in Cairo's downward y, from the top-right corner; cairo_arc
    // joins each arc's start to the previous arc's end with a straight line.
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

PangoLayout* textLayout(cairo_t* cr, const std::string& text, double size, bool bold, double width,
                        PangoWrapMode wrap)
{
    ThreadContext& held = threadContext();
    if (!held.context) {
        // The first layout on a thread makes its context, and fontMap may block here until the
        // warm-up has ended.
        PangoFontMap* map = fontMap();
        held.context = map ? pango_font_map_create_context(map) : nullptr;
        if (!held.context)
            return nullptr; // no text library
    }
    // Updated on every call so the layout follows this Cairo context's transform, including the
    // caller's scale.
    pango_cairo_update_context(cr, held.context);
    PangoLayout* layout = pango_layout_new(held.context);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kSystemFont);
    // The absolute size is in user-space units times PANGO_SCALE, so 16 points stay 16 units until
    // the caller's scale applies.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so it is freed at once.
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // With a width of zero or less, the layout is not wrapped.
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
    // Logical extents come in Pango units: a height of 19456 with PANGO_SCALE 1024 gives 19
    // points.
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
    // Vertical centring: a 40-point-high rectangle holding 19 points of text starts at y + 10.5.
    // Taller text starts at the top, and the clip cuts what overflows below.
    cairo_move_to(cr, r.x, r.y + std::max(0.0, (r.height - textHeight) / 2));
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

} // namespace ViewDrawing

// Web views over the host's default screen (375 x 812 points at scale 3, a
// 1125 x 2436 frame), presented by the main loop at 60 frames per second,
// llvmpipe with as many threads as the host gives it (LP_NUM_THREADS unset).
//
// BM_Page: a page filling the screen, static once drawn, or with a box that
// moves by a CSS animation. For each, the CPU time per frame of the whole
// process tree (the runtime with its rasteriser threads, the web helper and
// WebKit's processes), of the runtime's process alone and of its main
// thread, beside the same loop with no page in the same pair (pairs
// alternate which side goes first); the page's cost is the median of the
// pairs' differences, printed with the sides' medians and the machine's
// load, and the animated page's frames per second as they reach the
// runtime (page_fps).
//
// BM_FirstPicture: the longest gap between two frame starts from the frame
// that first shows a view's first picture to 30 frames later, for a view of
// the given size in pixels (the screen, larger than the screen, far wider
// than it), beside a 600 x 600 view in the same pair (pairs alternate which
// goes first); what the size adds is the median of the pairs' differences.
//
// Run by hand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/MainLoop.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIView.h"
#include "platform/linux/UIWebView.h"
#include "platform/linux/WebHelper.h"

#include "FrameCost.h"

namespace {

using benchsupport::FrameCost;
using benchsupport::medianOf;
using benchsupport::presentFrames;

constexpr int kFrames = 240;
constexpr int kPairs = 11;
constexpr float kScale = 3;
constexpr float kWidth = 375, kHeight = 812; // points

const char* kAnimatedPage = "<body style='margin:0;background:#204060'>"
                            "<style>@keyframes m { from { left: 0 } to { left: 300px } }"
                            "div { position: absolute; top: 200px; width: 75px; height: 75px; background: #f80;"
                            " animation: m 1s linear infinite alternate }</style><div></div></body>";
const char* kStaticPage = "<body style='margin:0;background:#204060;color:#fff;font:20px sans-serif'>"
                          "<h1>Notice</h1><p>The servers will be down for maintenance.</p>"
                          "<div style='width:75px;height:75px;background:#f80'></div></body>";

engine::Application* makeApplication()
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    UIScreen::mainScreen().setScale(kScale);
    auto* app = new engine::Application("bench", static_cast<int>(kWidth), static_cast<int>(kHeight));
    EngineGLView* view = app->view();
    view->setContentScaleFactor(kScale);
    view->setFrame(engine::FloatRect(0, 0, kWidth, kHeight));
    view->layoutIfNeeded();
    return app;
}

void BM_Page(benchmark::State& state)
{
    const bool animated = state.range(0) != 0;
    engine::Application* app = makeApplication();
    EngineGLView* view = app->view();
    for (auto _ : state) {
        std::vector<double> mainAdded, processAdded, treeAdded, none, with, fps;
        for (int pair = 0; pair < kPairs; ++pair) {
            FrameCost without;
            if (pair % 2 == 0)
                without = presentFrames(app, kFrames);
            auto page = std::make_unique<UIWebView>();
            page->addToSuperview(view);
            page->setFrame(engine::FloatRect(0, 0, kWidth, kHeight));
            page->loadHTMLString(animated ? kAnimatedPage : kStaticPage, NSURL{"/", ""});
            // Until the page draws, and (static) its pictures settle.
            while (page->framesReceived() < 5 && !(!animated && page->framesReceived() >= 1 && !page->isLoading()))
                RunLoop::main().runOnce(true);
            presentFrames(app, 60);
            const uint64_t before = page->framesReceived();
            const auto started = std::chrono::steady_clock::now();
            const FrameCost shown = presentFrames(app, kFrames);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            fps.push_back(static_cast<double>(page->framesReceived() - before) / seconds);
            page.reset();
            presentFrames(app, 10); // the view's pictures let go
            if (pair % 2 == 1)
                without = presentFrames(app, kFrames);
            mainAdded.push_back((shown.main - without.main) / kFrames);
            processAdded.push_back((shown.process - without.process) / kFrames);
            treeAdded.push_back((shown.tree - without.tree) / kFrames);
            none.push_back(without.tree / kFrames);
            with.push_back(shown.tree / kFrames);
        }
        state.counters["page_fps"] = medianOf(fps);
        state.counters["tree_ms_added"] = medianOf(treeAdded) * 1e3;
        state.counters["main_ms_added"] = medianOf(mainAdded) * 1e3;
        state.counters["process_ms_added"] = medianOf(processAdded) * 1e3;
        state.counters["tree_ms_page"] = medianOf(with) * 1e3;
        state.counters["tree_ms_none"] = medianOf(none) * 1e3;
        state.counters["load"] = benchsupport::machineLoad();
    }
    WebHelper::shared().stop();
    delete app;
    state.SetLabel(animated ? "animated page" : "static page");
}
BENCHMARK(BM_Page)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Shows a static page in a view of width x height pixels at the screen's
// top-left corner and answers the longest gap (seconds) between two frame
// starts from the frame that first shows its first picture to kAfter
// frames later.
double longestGapAfterFirstPicture(engine::Application* app, int width, int height)
{
    constexpr int kAfter = 30;
    MainLoop* loop = app->mainLoop();
    auto page = std::make_unique<UIWebView>();
    page->addToSuperview(app->view());
    page->setFrame(engine::FloatRect(0, 0, width / kScale, height / kScale));
    page->loadHTMLString(kStaticPage, NSURL{"/", ""});
    std::vector<std::chrono::steady_clock::time_point> starts;
    int shownAt = -1;
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 60 * 30 && (shownAt < 0 || frame <= shownAt + kAfter); ++frame) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        while (RunLoop::main().runOnce(false)) {
        }
        if (shownAt < 0 && page->framesReceived() > 0)
            shownAt = frame;
        starts.push_back(std::chrono::steady_clock::now());
        loop->doCaller(nullptr);
        // A frame that ran late does not make the next ones run early.
        next = std::max(next, std::chrono::steady_clock::now() - std::chrono::microseconds(16667));
    }
    page.reset();
    presentFrames(app, 10);
    if (shownAt < 0)
        return -1;
    double longest = 0;
    for (size_t i = static_cast<size_t>(shownAt) + 1; i < starts.size(); ++i)
        longest = std::max(longest, std::chrono::duration<double>(starts[i] - starts[i - 1]).count());
    return longest;
}

void BM_FirstPicture(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    constexpr int kSmall = 600;
    engine::Application* app = makeApplication();
    // The helper and WebKit's processes started, their caches warm.
    longestGapAfterFirstPicture(app, kSmall, kSmall);
    for (auto _ : state) {
        std::vector<double> large, small, added;
        for (int pair = 0; pair < kPairs; ++pair) {
            double l = -1, s = -1;
            if (pair % 2 == 0)
                l = longestGapAfterFirstPicture(app, width, height);
            s = longestGapAfterFirstPicture(app, kSmall, kSmall);
            if (pair % 2 == 1)
                l = longestGapAfterFirstPicture(app, width, height);
            if (l < 0 || s < 0) {
                state.SkipWithError("a page showed no picture");
                break;
            }
            large.push_back(l);
            small.push_back(s);
            added.push_back(l - s);
        }
        state.counters["gap_ms"] = medianOf(large) * 1e3;
        state.counters["gap_ms_max"] = *std::max_element(large.begin(), large.end()) * 1e3;
        state.counters["gap_ms_600"] = medianOf(small) * 1e3;
        state.counters["gap_ms_added"] = medianOf(added) * 1e3;
        state.counters["load"] = benchsupport::machineLoad();
    }
    WebHelper::shared().stop();
    delete app;
    state.SetLabel(std::to_string(width) + " x " + std::to_string(height) + " beside 600 x 600");
}
BENCHMARK(BM_FirstPicture)
    ->Args({1125, 2436})
    ->Args({3375, 7308})
    ->Args({12288, 3000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

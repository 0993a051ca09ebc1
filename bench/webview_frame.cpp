// A page in a web view filling a 375 x 667 point screen at scale 2,
// presented by the main loop at 60 frames per second for a few seconds:
// a static page once drawn, and a page whose box moves with a CSS
// animation. For each, the CPU time per frame of the whole process tree
// (the runtime with its rasteriser threads, the web helper and WebKit's
// processes), of the runtime's process alone and of its main thread,
// beside the same loop with no page in the same round (rounds alternate
// which side goes first); the page's cost is the median of the rounds' differences, printed with
// the machine's load, and the animated page's frames per second as they
// reach the runtime (page_fps). Run by hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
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

constexpr int kFrames = 300;
constexpr float kScale = 2;

const char* kAnimatedPage = "<body style='margin:0;background:#204060'>"
                            "<style>@keyframes m { from { left: 0 } to { left: 300px } }"
                            "div { position: absolute; top: 200px; width: 75px; height: 75px; background: #f80;"
                            " animation: m 1s linear infinite alternate }</style><div></div></body>";
const char* kStaticPage = "<body style='margin:0;background:#204060;color:#fff;font:20px sans-serif'>"
                          "<h1>Notice</h1><p>The servers will be down for maintenance.</p>"
                          "<div style='width:75px;height:75px;background:#f80'></div></body>";

void BM_Page(benchmark::State& state)
{
    const bool animated = state.range(0) != 0;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    UIScreen::mainScreen().setScale(1);
    auto* app = new engine::Application("bench", 375, 667);
    UIScreen::mainScreen().setScale(kScale);
    EngineGLView* view = app->view();
    view->setContentScaleFactor(kScale);
    view->setFrame(engine::FloatRect(0, 0, 375, 667));
    view->layoutIfNeeded();
    for (auto _ : state) {
        std::vector<double> mainAdded, processAdded, treeAdded, none, fps;
        for (int round = 0; round < 5; ++round) {
            FrameCost without;
            if (round % 2 == 0)
                without = presentFrames(app, kFrames);
            auto page = std::make_unique<UIWebView>();
            page->addToSuperview(view);
            page->setFrame(engine::FloatRect(0, 0, 375, 667));
            page->loadHTMLString(animated ? kAnimatedPage : kStaticPage, NSURL{"/", ""});
            // Until the page draws, and (static) its pictures settle.
            while (page->framesReceived() < 5 && !(!animated && page->framesReceived() >= 1 && !page->isLoading()))
                RunLoop::main().runOnce(true);
            presentFrames(app, kFrames);
            const uint64_t before = page->framesReceived();
            const auto started = std::chrono::steady_clock::now();
            const FrameCost with = presentFrames(app, kFrames);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            fps.push_back(static_cast<double>(page->framesReceived() - before) / seconds);
            page.reset();
            if (round % 2 == 1)
                without = presentFrames(app, kFrames);
            mainAdded.push_back((with.main - without.main) / kFrames);
            processAdded.push_back((with.process - without.process) / kFrames);
            treeAdded.push_back((with.tree - without.tree) / kFrames);
            none.push_back(without.tree / kFrames);
        }
        state.counters["page_fps"] = medianOf(fps);
        state.counters["tree_ms_added"] = medianOf(treeAdded) * 1e3;
        state.counters["main_ms_added"] = medianOf(mainAdded) * 1e3;
        state.counters["process_ms_added"] = medianOf(processAdded) * 1e3;
        state.counters["tree_ms_none"] = medianOf(none) * 1e3;
        state.counters["load"] = benchsupport::machineLoad();
    }
    WebHelper::shared().stop();
    delete app;
    state.SetLabel(animated ? "animated page" : "static page");
}
BENCHMARK(BM_Page)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

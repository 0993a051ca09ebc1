// A page whose box moves with a CSS animation, in a web view filling a
// 375 x 667 point screen at scale 2, presented by the main loop at 60 frames
// per second for a few seconds: the page's frames per second as they reach
// the runtime (page_fps), and the runtime's own main-thread CPU time per
// frame with the page (cpu_us_page) and with no page (cpu_us_none). Their
// difference is what a page costs the game (receiving its frames, uploading
// and drawing them); WebKit's own processes are not counted. Run by hand.
#include <benchmark/benchmark.h>

#include <time.h>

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

namespace {

constexpr int kFrames = 300;
constexpr float kScale = 2;

const char* kPage = "<body style='margin:0;background:#204060'>"
                    "<style>@keyframes m { from { left: 0 } to { left: 300px } }"
                    "div { position: absolute; top: 200px; width: 75px; height: 75px; background: #f80;"
                    " animation: m 1s linear infinite alternate }</style><div></div></body>";

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Presents kFrames frames at 60 per second; answers the CPU seconds spent.
double presentFrames(engine::Application* app)
{
    MainLoop* loop = app->mainLoop();
    const double start = threadCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        // What arrived meanwhile (the page's frames), then the frame.
        while (RunLoop::main().runOnce(false)) {
        }
        loop->doCaller(nullptr);
    }
    return threadCpuSeconds() - start;
}

void BM_AnimatedPage(benchmark::State& state)
{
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
        // Runs with and without the page alternate (medians of three each):
        // the machine's load moves both alike.
        std::vector<double> none, withPage, fps;
        for (int round = 0; round < 3; ++round) {
            none.push_back(presentFrames(app));
            auto page = std::make_unique<UIWebView>();
            page->addToSuperview(view);
            page->setFrame(engine::FloatRect(0, 0, 375, 667));
            page->loadHTMLString(kPage, NSURL{"/", ""});
            // Until the page draws.
            while (page->framesReceived() < 5)
                RunLoop::main().runOnce(true);
            const uint64_t before = page->framesReceived();
            const auto started = std::chrono::steady_clock::now();
            withPage.push_back(presentFrames(app));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            fps.push_back(static_cast<double>(page->framesReceived() - before) / seconds);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        state.counters["page_fps"] = median(fps);
        state.counters["cpu_us_page"] = median(withPage) / kFrames * 1e6;
        state.counters["cpu_us_none"] = median(none) / kFrames * 1e6;
    }
    WebHelper::shared().stop();
    delete app;
}
BENCHMARK(BM_AnimatedPage)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

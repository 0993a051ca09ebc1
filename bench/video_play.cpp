// CPU per frame of a playing 720p movie: three seconds of a moving test
// pattern at 1280 x 720, 30 frames a second, Theora with a Vorbis tone
// (made by gst-launch-1.0 on first use), played by engine::VideoPlayer over
// the GL view of the default screen (375 x 812 points at scale 3) in a
// 16:9 rectangle the width of the screen, its sound on OpenAL's null
// device, the main loop presenting at 60 frames a second; and the same
// movie in a rectangle of no size (nothing drawn). Process CPU time
// (every thread: decoding, conversion, the picture's upload and drawing,
// the sound's feeding and mixing, llvmpipe) is divided by the movie frames
// shown; the same loop without a movie gives the floor, and the movie's
// cost is the difference. The main thread's own time per presentation is
// reported beside it.
#include "BenchApplication.h"
#include "platform/Application.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/MPMoviePlayerController.h"
#include "platform/linux/MainLoop.h"
#include "platform/linux/MovieVideoSink.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIVideoViewWrapperIos.h"
#include "scripting/script-engine/SeApi.h"
#include "ui/VideoPlayer.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using benchsupport::BenchApplication;

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

const std::string& moviePath()
{
    static const std::string path = [] {
        std::string p = "/tmp/bench-video-720p.ogv";
        if (access(p.c_str(), R_OK) == 0)
            return p;
        std::vector<std::string> args = {"gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "num-buffers=90", "!",
                                          "video/x-raw,width=1280,height=720,framerate=30/1", "!", "theoraenc", "!",
                                          "oggmux", "name=m", "!", "filesink", "location=" + p, "audiotestsrc",
                                          "freq=440", "num-buffers=130", "!", "audioconvert", "!",
                                          "audio/x-raw,channels=2", "!", "vorbisenc", "!", "m."};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = -1;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
            waitpid(pid, &status, 0);
        return status == 0 ? p : std::string();
    }();
    return path;
}

struct Figures {
    double processCpu = 0;
    double mainCpu = 0;
    int presents = 0;
    uint64_t frames = 0;
};

// Drives the main loop at 60 frames a second for `seconds` (with a movie:
// until it ends), turning the run loop between frames.
Figures run(BenchApplication* app, engine::VideoPlayer* player, double seconds)
{
    MainLoop* loop = app->mainLoop();
    bool ended = false;
    if (player)
        player->addEventListener("ended", [&ended] { ended = true; });
    Figures f;
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (player ? !ended : std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        const double main0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        loop->doCaller(nullptr);
        f.mainCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0;
        ++f.presents;
        next += std::chrono::microseconds(16667);
        while (std::chrono::steady_clock::now() < next)
            if (!RunLoop::main().runOnce(false))
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
            break;
    }
    f.processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    if (player)
        f.frames = player->wrapper()->moviePlayer()->videoSink()->frameCount();
    return f;
}

void BM_Play720p(benchmark::State& state)
{
    const bool shown = state.range(0) != 0;
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    if (moviePath().empty()) {
        state.SkipWithError("gst-launch-1.0 could not make the movie");
        return;
    }
    // The default screen: 375 x 812 points at scale 3.
    BenchApplication* app = benchsupport::startApplication(375, 812);
    const float scale = app->view()->contentScaleFactor();
    for (auto _ : state) {
        const Figures idle = run(app, nullptr, 3.0);
        auto* player = new engine::VideoPlayer();
        const float width = app->view()->frame().width * scale;
        // Without the view, nothing is drawn: the movie's own work alone.
        player->setFrame(0, 300, shown ? width : 0, width * 9 / 16);
        player->setURL(moviePath());
        player->play();
        const Figures movie = run(app, player, 0);
        player->dropRef();
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();

        const double idlePerPresent = idle.processCpu / idle.presents;
        const double moviePerFrame = movie.frames ? (movie.processCpu - idlePerPresent * movie.presents) / movie.frames : 0;
        state.counters["movie frames"] = static_cast<double>(movie.frames);
        state.counters["CPU ms per movie frame"] = moviePerFrame * 1e3;
        state.counters["CPU ms per present, idle"] = idlePerPresent * 1e3;
        state.counters["main-thread ms per present"] = movie.mainCpu / movie.presents * 1e3;
        state.counters["main-thread ms per present, idle"] = idle.mainCpu / idle.presents * 1e3;
        state.counters["CPU % of one core"] = 100.0 * movie.processCpu / (movie.presents / 60.0);
    }
    delete app;
    state.SetLabel(shown ? "shown" : "not drawn");
}
BENCHMARK(BM_Play720p)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

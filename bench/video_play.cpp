// CPU per frame of a playing 720p movie: three seconds of a moving test
// pattern at 1280 x 720, 30 frames a second, Theora with a Vorbis tone
// (made by gst-launch-1.0 on first use), played by engine::VideoPlayer over
// the GL view of the default screen (375 x 812 points at scale 3) in a
// 16:9 rectangle the width of the screen, its sound on OpenAL's null
// device, the main loop presenting at 60 frames a second; and the same
// movie in a rectangle of no size (nothing drawn). The CPU time of the
// whole process tree (every thread: decoding, conversion, the picture's
// upload and drawing, the sound's feeding and mixing, llvmpipe's
// rasterisers) is divided by the movie frames shown; the same loop without
// a movie gives the floor, and the movie's cost is the difference. Beside
// it, in alternating rounds, the same file through
//   gst-launch-1.0 filesrc ! decodebin ! videoconvert !
//       video/x-raw,format=RGBA ! appsink sync=true
// (its CPU per movie frame, from the child's resource usage). Nobody pulls
// that appsink's samples: it keeps only the latest (max-buffers=1
// drop=true, as an application that keeps up would) and does not wait at
// the end for them to be pulled (wait-on-eos=false; otherwise it never
// ends, and unbounded it spends more on 330 MB of queued frames than on
// decoding). The ratio is
// the median of the rounds' ratios, printed with the machine's load. The
// main thread's own time per presentation is reported too.
#include "BenchApplication.h"
#include "ProcessTreeCpu.h"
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    const double cpu0 = benchsupport::processTreeCpuSeconds();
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
    f.processCpu = benchsupport::processTreeCpuSeconds() - cpu0;
    if (player)
        f.frames = player->wrapper()->moviePlayer()->videoSink()->frameCount();
    return f;
}

// The GStreamer pipeline's CPU seconds for the whole movie; negative when
// it did not run.
double gstreamerSeconds()
{
    std::vector<std::string> args = {"gst-launch-1.0", "-q", "filesrc", "location=" + moviePath(), "!", "decodebin",
                                      "!", "videoconvert", "!", "video/x-raw,format=RGBA", "!", "appsink",
                                      "sync=true", "max-buffers=1", "drop=true", "wait-on-eos=false"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = -1;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

constexpr int kMovieFrames = 90;
constexpr int kRounds = 5;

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
    // Warm both sides (the files, the plugin registry, the driver).
    gstreamerSeconds();
    for (auto _ : state) {
        std::vector<double> perFrame, gstPerFrame, ratios, idlePresent, mainPresent, frames;
        for (int round = 0; round < kRounds; ++round) {
            // The sides alternate which goes first.
            double gst = round % 2 ? gstreamerSeconds() : 0;
            const Figures idle = run(app, nullptr, 2.0);
            auto* player = new engine::VideoPlayer();
            const float width = app->view()->frame().width * scale;
            // Without the view, nothing is drawn: the movie's own work alone.
            player->setFrame(0, 300, shown ? width : 0, width * 9 / 16);
            player->setURL(moviePath());
            player->play();
            const Figures movie = run(app, player, 0);
            player->dropRef();
            engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
            if (round % 2 == 0)
                gst = gstreamerSeconds();
            if (gst <= 0 || !movie.frames) {
                state.SkipWithError("a side did not play the movie");
                break;
            }
            const double idlePerPresent = idle.processCpu / idle.presents;
            const double moviePerFrame = (movie.processCpu - idlePerPresent * movie.presents) / movie.frames;
            perFrame.push_back(moviePerFrame);
            gstPerFrame.push_back(gst / kMovieFrames);
            ratios.push_back(moviePerFrame / (gst / kMovieFrames));
            idlePresent.push_back(idlePerPresent);
            mainPresent.push_back(movie.mainCpu / movie.presents);
            frames.push_back(static_cast<double>(movie.frames));
        }
        state.counters["movie frames"] = median(frames);
        state.counters["CPU ms per movie frame"] = median(perFrame) * 1e3;
        state.counters["gst CPU ms per movie frame"] = median(gstPerFrame) * 1e3;
        state.counters["x gst (median of rounds)"] = median(ratios);
        state.counters["CPU ms per present, idle"] = median(idlePresent) * 1e3;
        state.counters["main-thread ms per present"] = median(mainPresent) * 1e3;
        state.counters["load"] = benchsupport::machineLoad();
    }
    delete app;
    state.SetLabel(shown ? "shown" : "not drawn");
}
BENCHMARK(BM_Play720p)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// CPU per frame of a playing 720p movie: six seconds of a moving test
// pattern at 1280 x 720, 30 frames a second, Theora with a Vorbis tone
// (made by gst-launch-1.0 on first use), played by engine::VideoPlayer over
// the GL view of the default screen (375 x 812 points at scale 3) in a
// 16:9 rectangle the width of the screen, its sound on OpenAL's null
// device (mixed, then dropped), the host's frame timer presenting at 60
// frames a second on the host's run loop, llvmpipe with the host's threads;
// and the same movie in a rectangle of no size (nothing drawn). Counted:
// the CPU time of the whole process tree (every thread: the player's
// making, setURL and play, decoding, conversion, the picture's picking and
// copying, the sound's feeding and mixing, llvmpipe's rasterisers, and the
// frame loop itself with its presentations) from just before the player is
// made to the movie's end, divided by the pictures that reached the
// player's sink. Nothing measured elsewhere is subtracted.
//
// Beside it, in alternating pairs, the floor (bench/video_floor.cpp): a
// plain GStreamer program playing the same file in a process that has
// played it once already (its start and plugin registry not counted, as
// the runtime's are not: it played the movie once before the pairs): its
// pictures decoded, converted to RGBA and pulled from an appsink in time,
// its sound decoded and converted to OpenAL's mixing format and consumed in
// time; its CPU from just before its pipeline is made to its end, divided
// by the pictures its appsink received. It draws nothing and mixes no
// sound. The ratio is the median of the pairs' ratios, printed with both
// sides' medians and the machine's load. The main thread's own time per
// presentation is reported too.
#include "Median.h"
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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ChildProcess.h"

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
        std::string p = "/tmp/bench-video-720p-6s.ogv";
        if (access(p.c_str(), R_OK) == 0)
            return p;
        std::vector<std::string> args = {"gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "num-buffers=180", "!",
                                          "video/x-raw,width=1280,height=720,framerate=30/1", "!", "theoraenc", "!",
                                          "oggmux", "name=m", "!", "filesink", "location=" + p, "audiotestsrc",
                                          "freq=440", "num-buffers=260", "!", "audioconvert", "!",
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
    uint64_t presents = 0;
    uint64_t frames = 0;
};

// Makes a player for the movie (at the screen's width, or of no size),
// starts it and runs the host's run loop with the frame timer at 60 frames
// a second until the movie ends; the CPU is counted from before the
// player's making.
Figures playMovie(BenchApplication* app, bool shown)
{
    MainLoop* loop = app->mainLoop();
    RunLoop& runLoop = RunLoop::main();
    Figures f;
    const double cpu0 = benchsupport::processTreeCpuSeconds(), main0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const uint64_t presents0 = loop->framesDriven();
    auto* player = new engine::VideoPlayer();
    const float scale = app->view()->contentScaleFactor();
    const float width = app->view()->frame().width * scale;
    // Without the view, nothing is drawn: the movie's own work alone.
    player->setFrame(0, 300, shown ? width : 0, width * 9 / 16);
    player->addEventListener("ended", [&runLoop] { runLoop.stop(0); });
    player->setURL(moviePath());
    player->play();
    const unsigned guard = runLoop.performAfterDelay([&runLoop] { runLoop.stop(1); }, 60);
    loop->startMainLoop();
    const int status = runLoop.run();
    loop->stopMainLoop();
    f.processCpu = benchsupport::processTreeCpuSeconds() - cpu0;
    f.mainCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0;
    f.presents = loop->framesDriven() - presents0;
    runLoop.cancelPerform(guard);
    if (status == 0)
        f.frames = player->wrapper()->moviePlayer()->videoSink()->frameCount();
    player->dropRef();
    engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
    return f;
}

// The floor's CPU seconds and pictures for the whole movie; no pictures
// when it did not run.
struct FloorRun {
    double cpu = 0;
    long frames = 0;
};
FloorRun floorRun()
{
    ChildProcess child({VIDEO_FLOOR, moviePath()});
    FloorRun run;
    child.readLines([&run](const std::string& line, double) {
        return std::sscanf(line.c_str(), "frames %ld cpu %lf", &run.frames, &run.cpu) != 2;
    });
    if (child.wait() != 0)
        run.frames = 0;
    return run;
}

constexpr auto median = benchsupport::medianOf;

constexpr int kPairs = 11;

void BM_Play720p(benchmark::State& state)
{
    const bool shown = state.range(0) != 0;
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    if (moviePath().empty()) {
        state.SkipWithError("gst-launch-1.0 could not make the movie");
        return;
    }
    // The default screen: 375 x 812 points at scale 3, llvmpipe's threads as
    // the host has them.
    BenchApplication* app = benchsupport::startApplication(375, 812, false);
    // Both sides warm (the file, the plugins, the driver).
    floorRun();
    playMovie(app, shown);
    for (auto _ : state) {
        std::vector<double> perFrame, floorPerFrame, ratios, mainPresent, frames, floorFrames;
        for (int pair = 0; pair < kPairs; ++pair) {
            // The sides alternate which goes first.
            FloorRun floor;
            if (pair % 2)
                floor = floorRun();
            const Figures movie = playMovie(app, shown);
            if (pair % 2 == 0)
                floor = floorRun();
            if (floor.frames <= 0 || !movie.frames) {
                state.SkipWithError("a side did not play the movie");
                break;
            }
            const double moviePerFrame = movie.processCpu / static_cast<double>(movie.frames);
            const double floorPerPicture = floor.cpu / static_cast<double>(floor.frames);
            perFrame.push_back(moviePerFrame);
            floorPerFrame.push_back(floorPerPicture);
            ratios.push_back(moviePerFrame / floorPerPicture);
            mainPresent.push_back(movie.mainCpu / static_cast<double>(std::max<uint64_t>(movie.presents, 1)));
            frames.push_back(static_cast<double>(movie.frames));
            floorFrames.push_back(static_cast<double>(floor.frames));
        }
        state.counters["movie frames"] = median(frames);
        state.counters["floor frames"] = median(floorFrames);
        state.counters["CPU ms per movie frame"] = median(perFrame) * 1e3;
        state.counters["floor CPU ms per movie frame"] = median(floorPerFrame) * 1e3;
        state.counters["x floor (median of pairs)"] = median(ratios);
        state.counters["main-thread ms per present"] = median(mainPresent) * 1e3;
        state.counters["load"] = benchsupport::machineLoad();
    }
    delete app;
    state.SetLabel(shown ? "shown" : "not drawn");
}
BENCHMARK(BM_Play720p)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

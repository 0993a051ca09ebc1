// Time from process start to the first "gameTick", and on to the process's
// end: the host beside a floor program that does the same work and nothing
// else (bench/boot_floor.cpp).
//
//  - A game that draws nothing (bench/boot_empty_bundle/): the host against
//    the bare floor (EGL context and screen-sized framebuffer of the host's
//    formats, JavaScriptCore, the two boot scripts). Target: within 1.10x.
//  - The example (example/): the host against the floor that also draws
//    (its programs compiled and linked, its textures made, its text laid
//    out and drawn, its first frame drawn with each program). Target:
//    within 1.15x.
//
// Each run spawns the program, notes when the game prints its first-tick
// line and when the process has ended (the host is told to stop after its
// first frame; the floor ends after its first tick, releasing its script
// context and nothing else), and takes the CPU time of all its threads from
// the kernel. Host and floor run in pairs, in alternating order, after one
// warm-up pair, so that a change of the machine's load hits both alike; the
// figures are the medians of the sides and of the pairs' ratios. Sound
// plays on OpenAL's null device, as on a machine with a device.
//
// Then what a game that never opens a text-input box pays for the box's
// preparation, which starts 0.1 s after the first frame (on the threads
// "view warm-up" and "view storage": the text libraries and fonts, the
// keyboard's picture, the boxes' GL storage), so that a run of one frame
// never sees it: the empty game run for 1 frame, kLongFrames and twice as
// many, in rounds whose order rotates; the CPU and peak resident memory of
// each, and the CPU of those two threads (their run time from the kernel's
// scheduler statistics, sampled every 2 ms while they live).
//
// usage: bench_boot [PAIRS [preparation]] (the second word: that part alone)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Median.h"
#include "ChildProcess.h"

namespace {

// One run: seconds to the first-tick line (negative when the program ended
// without printing it), seconds to its end, and its CPU seconds.
struct Run {
    double firstTick = -1;
    double end = -1;
    double cpu = -1;
};

Run runOnce(const std::vector<std::string>& args)
{
    ChildProcess child(args);
    Run run;
    child.readLines([&](const std::string& line, double at) {
        if (line.find("main: first tick") == std::string::npos)
            return true;
        run.firstTick = at;
        return false;
    });
    rusage usage{};
    const int status = child.wait(&usage);
    run.end = child.secondsSinceStart();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.firstTick = -1;
    return run;
}

constexpr auto median = benchsupport::medianOf;

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

double load()
{
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

struct Scenario {
    const char* name;
    std::vector<std::string> host;
    std::vector<std::string> floor;
    double target;
};

// One measure of the runs: medians of each side (ms) and of the pairs' ratios.
struct Measure {
    std::vector<double> host, floor, ratios;
    void add(double h, double f)
    {
        host.push_back(h * 1000);
        floor.push_back(f * 1000);
        ratios.push_back(h / f);
    }
    void print(const char* what) const
    {
        std::printf("  %-14s host %6.1f ms (%.1f-%.1f)  floor %6.1f ms (%.1f-%.1f)  ratio %.2fx (pairs %.2f-%.2f)\n",
                    what, median(host), quantile(host, 0.25), quantile(host, 0.75), median(floor),
                    quantile(floor, 0.25), quantile(floor, 0.75), median(ratios), quantile(ratios, 0.25),
                    quantile(ratios, 0.75));
    }
};

// False when a program failed.
bool run(const Scenario& scenario, int pairs)
{
    Measure firstTick, end, cpu;
    const double loadBefore = load();
    for (int pair = -1; pair < pairs; ++pair) {
        const bool hostFirst = pair % 2 == 0;
        Run h, f;
        if (hostFirst)
            h = runOnce(scenario.host);
        f = runOnce(scenario.floor);
        if (!hostFirst)
            h = runOnce(scenario.host);
        if (h.firstTick < 0 || f.firstTick < 0) {
            std::fprintf(stderr, "bench_boot: %s: the %s ended without its first tick or failed\n", scenario.name,
                         h.firstTick < 0 ? "host" : "floor");
            return false;
        }
        if (pair < 0)
            continue; // warm-up: file caches, shader caches
        firstTick.add(h.firstTick, f.firstTick);
        end.add(h.end, f.end);
        cpu.add(h.cpu, f.cpu);
    }
    const double ratio = median(firstTick.ratios);
    std::printf("%s: target %.2fx to the first tick: %s  [%d pairs, load %.1f -> %.1f]\n", scenario.name,
                scenario.target, ratio <= scenario.target ? "met" : "missed", pairs, loadBefore, load());
    firstTick.print("first tick");
    end.print("process end");
    cpu.print("process CPU");
    std::fflush(stdout);
    return true;
}

// Frames of the long side: 2 s at 60 a second, well past the preparation's
// end even on a loaded machine (it takes 0.2-0.4 s of CPU there).
constexpr int kLongFrames = 120;

// One run of the host to its end: its CPU (all threads, ms), its peak
// resident memory (MiB), and the CPU (ms) of its threads named in `watched`.
struct FramesRun {
    double cpu = -1, peakMiB = -1, watchedCpu = 0;
    bool ok = false;
};

// Nanoseconds each thread of `pid` named in `watched` has run, by thread id.
void sampleThreads(pid_t pid, const std::vector<std::string>& watched, std::map<std::string, double>* seen)
{
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        if (std::find(watched.begin(), watched.end(), name) == watched.end())
            continue;
        double ran = -1;
        std::ifstream(entry.path() / "schedstat") >> ran;
        if (ran >= 0)
            (*seen)[entry.path().filename().string()] = ran;
    }
}

FramesRun runFrames(const std::vector<std::string>& args, const std::vector<std::string>& watched)
{
    ChildProcess child(args);
    FramesRun run;
    if (!child.started())
        return run;
    std::atomic<bool> ended{false};
    std::map<std::string, double> seen;
    std::thread sampler([&] {
        while (!ended) {
            sampleThreads(child.pid(), watched, &seen);
            usleep(2000);
        }
    });
    rusage usage{};
    const int status = child.wait(&usage);
    ended = true;
    sampler.join();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpu = (seconds(usage.ru_utime) + seconds(usage.ru_stime)) * 1000;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
    for (const auto& thread : seen)
        run.watchedCpu += thread.second / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Sides: 1 frame, kLongFrames and twice as many. The longer two both hold
// the whole preparation; what the longest adds over the long one is the cost
// of kLongFrames frames of the empty game alone, which the long side's
// excess over 1 frame holds too (kLongFrames - 1 of them): that taken away,
// the rest is the preparation's.
bool preparationCost(const std::string& writable, int rounds)
{
    auto host = [&](int frames) {
        return std::vector<std::string>{BOOT_HOST,    "--bundle", BOOT_EMPTY_BUNDLE,       "--writable",
                                        writable,     "--frames", std::to_string(frames)};
    };
    const std::vector<std::string> watched = {"view warm-up", "view storage"};
    const int frames[3] = {1, kLongFrames, 2 * kLongFrames};
    std::vector<double> cpu[3], peak[3], overOne, framesAlone, preparation, peakOverOne, peakFramesAlone, peakOf,
        threads;
    const double loadBefore = load();
    const double share = static_cast<double>(kLongFrames - 1) / kLongFrames;
    for (int round = -1; round < rounds; ++round) {
        FramesRun runs[3];
        for (int i = 0; i < 3; ++i) {
            const int side = (i + round + 3) % 3; // the order rotates
            runs[side] = runFrames(host(frames[side]), watched);
            if (!runs[side].ok) {
                std::fprintf(stderr, "bench_boot: the empty game over %d frames failed\n", frames[side]);
                return false;
            }
        }
        if (round < 0)
            continue;
        for (int side = 0; side < 3; ++side) {
            cpu[side].push_back(runs[side].cpu);
            peak[side].push_back(runs[side].peakMiB);
        }
        overOne.push_back(runs[1].cpu - runs[0].cpu);
        framesAlone.push_back(runs[2].cpu - runs[1].cpu);
        preparation.push_back(overOne.back() - share * framesAlone.back());
        peakOverOne.push_back(runs[1].peakMiB - runs[0].peakMiB);
        peakFramesAlone.push_back(runs[2].peakMiB - runs[1].peakMiB);
        peakOf.push_back(peakOverOne.back() - share * peakFramesAlone.back());
        threads.push_back(runs[1].watchedCpu);
    }
    auto range = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "(%.1f to %.1f)", quantile(v, 0.25), quantile(v, 0.75));
        return std::string(text);
    };
    std::printf("empty game over %d and %d frames beside 1: what the text-input box's preparation costs a game "
                "that never opens a box  [%d rounds, load %.1f -> %.1f]\n",
                kLongFrames, 2 * kLongFrames, rounds, loadBefore, load());
    std::printf("  process CPU   %.1f / %.1f / %.1f ms; %d frames over 1 %+.1f %s, %d more frames %+.1f %s: "
                "the preparation %.1f ms %s\n",
                median(cpu[0]), median(cpu[1]), median(cpu[2]), kLongFrames, median(overOne), range(overOne).c_str(),
                kLongFrames, median(framesAlone), range(framesAlone).c_str(), median(preparation),
                range(preparation).c_str());
    std::printf("  peak memory   %.1f / %.1f / %.1f MiB; %d frames over 1 %+.1f %s, %d more frames %+.1f %s: "
                "the preparation %.1f MiB %s\n",
                median(peak[0]), median(peak[1]), median(peak[2]), kLongFrames, median(peakOverOne),
                range(peakOverOne).c_str(), kLongFrames, median(peakFramesAlone), range(peakFramesAlone).c_str(),
                median(peakOf), range(peakOf).c_str());
    std::printf("  the preparation's own threads (view warm-up, view storage): %.1f ms of CPU %s\n", median(threads),
                range(threads).c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    const std::string writable = "/tmp/bench-boot-writable-" + std::to_string(getpid());
    auto host = [&](const char* bundle) {
        return std::vector<std::string>{BOOT_HOST, "--bundle", bundle, "--writable", writable, "--frames", "1"};
    };
    const Scenario scenarios[] = {
        {"empty game", host(BOOT_EMPTY_BUNDLE), {BOOT_FLOOR, BOOT_EMPTY_BUNDLE}, 1.10},
        {"example", host(BOOT_BUNDLE), {BOOT_FLOOR_DRAWING, BOOT_BUNDLE}, 1.15},
    };
    std::printf("process start to the first gameTick and to the end, and the process's CPU: medians of %d "
                "alternating pairs (interquartile range)\n",
                pairs);
    bool ok = true;
    const bool preparationOnly = argc > 2 && std::string(argv[2]) == "preparation";
    for (const Scenario& scenario : scenarios)
        ok = (preparationOnly || run(scenario, pairs)) && ok;
    ok = preparationCost(writable, pairs) && ok;
    std::error_code ignored;
    std::filesystem::remove_all(writable, ignored);
    return ok ? 0 : 1;
}

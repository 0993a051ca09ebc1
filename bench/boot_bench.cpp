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
// usage: bench_boot [PAIRS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
    for (const Scenario& scenario : scenarios)
        ok = run(scenario, pairs) && ok;
    std::error_code ignored;
    std::filesystem::remove_all(writable, ignored);
    return ok ? 0 : 1;
}

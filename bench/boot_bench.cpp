// Time from process start to the first "gameTick": the host beside a floor
// program that does the same work and nothing else (bench/boot_floor.cpp).
//
//  - A game that draws nothing (bench/boot_empty_bundle/): the host against
//    the bare floor (EGL context and screen-sized framebuffer of the host's
//    formats, JavaScriptCore, the two boot scripts). Target: within 1.10x.
//  - The example (example/): the host against the floor that also draws
//    (its programs compiled and linked, its textures made, its text laid
//    out and drawn, its first frame drawn with each program). Target:
//    within 1.15x.
//
// Each run spawns the program and stops the clock when the game prints its
// first-tick line; the exit is not timed. Host and floor run in pairs, in
// alternating order, after one warm-up pair, so that a change of the
// machine's load hits both alike; the figures are medians over the pairs.
// Sound plays on OpenAL's null device, as on a machine with a device.
//
// usage: bench_boot [PAIRS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ChildProcess.h"

namespace {

// Seconds until the first-tick line, or a negative value when the program
// ended without printing it.
double secondsToFirstTick(const std::vector<std::string>& args)
{
    ChildProcess child(args);
    double seconds = -1;
    child.readLines([&](const std::string& line, double at) {
        if (line.find("main: first tick") == std::string::npos)
            return true;
        seconds = at;
        return false;
    });
    child.wait();
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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

// False when a program failed.
bool run(const Scenario& scenario, int pairs)
{
    std::vector<double> host, floor, ratios;
    const double loadBefore = load();
    for (int pair = -1; pair < pairs; ++pair) {
        const bool hostFirst = pair % 2 == 0;
        double h = -1, f = -1;
        if (hostFirst)
            h = secondsToFirstTick(scenario.host);
        f = secondsToFirstTick(scenario.floor);
        if (!hostFirst)
            h = secondsToFirstTick(scenario.host);
        if (h < 0 || f < 0) {
            std::fprintf(stderr, "bench_boot: %s: the %s ended without its first tick\n", scenario.name,
                         h < 0 ? "host" : "floor");
            return false;
        }
        if (pair < 0)
            continue; // warm-up: file caches, shader caches
        host.push_back(h * 1000);
        floor.push_back(f * 1000);
        ratios.push_back(h / f);
    }
    const double ratio = median(host) / median(floor);
    std::printf("%-13s host %6.1f ms (%.1f-%.1f)  floor %6.1f ms (%.1f-%.1f)  ratio %.2fx (pairs %.2f-%.2f)  "
                "target %.2fx: %s  [%d pairs, load %.1f -> %.1f]\n",
                scenario.name, median(host), quantile(host, 0.25), quantile(host, 0.75), median(floor),
                quantile(floor, 0.25), quantile(floor, 0.75), ratio, quantile(ratios, 0.25), quantile(ratios, 0.75),
                scenario.target, ratio <= scenario.target ? "met" : "missed", pairs, loadBefore, load());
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
    std::printf("process start to the first gameTick, medians of %d alternating pairs (interquartile range)\n", pairs);
    bool ok = true;
    for (const Scenario& scenario : scenarios)
        ok = run(scenario, pairs) && ok;
    std::error_code ignored;
    std::filesystem::remove_all(writable, ignored);
    return ok ? 0 : 1;
}

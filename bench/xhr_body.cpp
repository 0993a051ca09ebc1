// Large XMLHttpRequest bodies beside the curl tool writing the same body
// into tmpfs, each side in a fresh process, both against one loopback server
// (bench/loopback_http_server.cpp) that runs for the whole benchmark:
//
//  - runtime: a fresh runtime with the module list launched (the benchmark
//    turns its scheduler, as fast as it goes); a first small request opens
//    the connection, then the body as an ArrayBuffer, timed from send to the
//    script's "onload" having read `response` (its byteLength), with the
//    process's CPU over that span (every thread) and its peak memory above
//    the idle runtime: resident memory, plus the memory files it has mapped
//    (a large body lives in one, whose pages count as resident only where
//    the script has read them);
//  - floor: one run of `curl -o /dev/null <small> -o /dev/shm/<file> <body>`,
//    so that the body comes over the connection the small request opened;
//    the body transfer's own time_total (curl's -w), its file in tmpfs.
//
// Pairs alternate which side goes first; per size the sides' medians, the
// median of the pairs' ratios and the load are printed.
//
//     bench_xhr_body [--pairs N]    (10 by default)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NetworkBench.h"

namespace {

// The memory files this process has mapped, in MiB: every page of such a
// file is memory, mapped in or not (a large body lives in one).
double memoryFilesMb()
{
    std::ifstream maps("/proc/self/maps");
    double bytes = 0;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/memfd:") == std::string::npos)
            continue;
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2)
            bytes += static_cast<double>(to - from);
    }
    return bytes / (1024 * 1024);
}

// The runtime's side, in its own process: prints "ms <ms> cpu <ms> peak <MiB>".
int runRuntime(const std::string& base, size_t bytes)
{
    netbench::ScriptApp app;
    app.eval("var done = 0, got = 0, big = null;"
             "function fetchBody(url) {"
             "  done = 0; got = 0;"
             "  var x = new XMLHttpRequest(); x.responseType = 'arraybuffer'; x.open('GET', url);"
             "  x.onload = function () { got = this.response.byteLength; done = 1; };"
             "  x.onerror = function () { done = -1; };"
             "  x.send(); big = x;"
             "}");
    app.eval("fetchBody('" + base + "/bytes/1000');");
    app.turnUntil([&] { return app.global("done") != 0; });
    app.eval("big = null;");
    se::ScriptEngine::shared()->collectGarbage();
    netbench::resetPeak();
    const double idle = netbench::residentMb("VmRSS");
    const double cpu = netbench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    app.eval("fetchBody('" + base + "/bytes/" + std::to_string(bytes) + "');");
    app.turnUntil([&] { return app.global("done") != 0; });
    const double ms = netbench::secondsSince(start) * 1000;
    const double cpuMs = (netbench::processCpuSeconds() - cpu) * 1000;
    if (app.global("got") != static_cast<double>(bytes))
        return 1;
    std::printf("ms %.3f cpu %.3f peak %.1f\n", ms, cpuMs,
                netbench::residentMb("VmHWM") - idle + memoryFilesMb());
    std::fflush(stdout);
    return 0;
}

std::string gSelf;

// The runtime's figures (ms, cpu, peak), -1 each when it failed.
std::vector<double> runtimeRun(const std::string& base, size_t bytes)
{
    return childNumbers({gSelf, "--side", "runtime", "--url", base, "--bytes", std::to_string(bytes)},
                        {"ms", "cpu", "peak"});
}

// curl's time for the body, in ms (-1 when it failed).
double curlRun(const std::string& base, size_t bytes, const std::string& file)
{
    ChildProcess child({"/usr/bin/curl", "--silent", "--show-error", "--noproxy", "*", "--write-out",
                        "%{http_code} %{size_download} %{time_total}\\n", "--output", "/dev/null",
                        base + "/bytes/1000", "--output", file, base + "/bytes/" + std::to_string(bytes)});
    std::vector<std::string> lines;
    child.readLines([&](const std::string& line, double) {
        lines.push_back(line);
        return true;
    }, 600);
    child.wait();
    unlink(file.c_str());
    int code = 0;
    double size = 0, seconds = -1;
    if (lines.size() != 2 || std::sscanf(lines[1].c_str(), "%d %lf %lf", &code, &size, &seconds) != 3 || code != 200 ||
        size != static_cast<double>(bytes))
        return -1;
    return seconds * 1000;
}

} // namespace

int main(int argc, char** argv)
{
    gSelf = selfExecutable();
    if (gSelf.empty())
        return 1;
    std::string side, url;
    size_t bytes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--side")
            side = value;
        else if (name == "--url")
            url = value;
        else if (name == "--bytes")
            bytes = std::strtoull(value.c_str(), nullptr, 10);
    }
    if (side == "runtime")
        return runRuntime(url, bytes);

    const int pairs = netbench::roundsFrom(argc, argv, 10, "--pairs");
    const auto server = netbench::startLoopbackServer();
    if (server->port() <= 0)
        return 1;
    const std::string base = server->url("");
    const std::string file = "/dev/shm/bench-xhr-body-" + std::to_string(getpid());
    std::printf("load at start: %s\n", netbench::loadAverage().c_str());
    std::printf("large bodies: XMLHttpRequest as an ArrayBuffer in a fresh runtime beside curl writing into tmpfs in "
                "a fresh process, warm connection each, %d alternating pairs\n",
                pairs);
    for (size_t mib : {100, 300}) {
        const size_t size = mib << 20;
        // The server makes its block once: a first fetch outside the pairs.
        curlRun(base, size, file);
        std::vector<double> runtime, curl, ratios, cpu, peak;
        for (int p = 0; p < pairs; ++p) {
            std::vector<double> r;
            double c = -1;
            if (p % 2 == 0) {
                r = runtimeRun(base, size);
                c = curlRun(base, size, file);
            } else {
                c = curlRun(base, size, file);
                r = runtimeRun(base, size);
            }
            if (r[0] < 0 || c < 0) {
                std::printf("  (a pair failed)\n");
                continue;
            }
            runtime.push_back(r[0]);
            cpu.push_back(r[1]);
            peak.push_back(r[2]);
            curl.push_back(c);
            ratios.push_back(r[0] / c);
        }
        std::printf("  %3zu MiB: runtime %7.1f ms (CPU %.1f ms, peak +%.0f MiB)  curl into tmpfs %7.1f ms  ratio %.2fx "
                    "(median of %zu pairs; target <= 1.5)  load %s\n",
                    mib, netbench::median(runtime), netbench::median(cpu), netbench::median(peak),
                    netbench::median(curl), netbench::median(ratios), ratios.size(),
                    netbench::loadAverage().c_str());
        std::fflush(stdout);
    }
    std::printf("load at end: %s\n", netbench::loadAverage().c_str());
    return 0;
}

// Large XMLHttpRequest bodies beside the curl tool writing the same body
// into tmpfs, each side in a fresh process, both against one loopback server
// (bench/loopback_http_server.cpp) that runs for the whole benchmark, the
// body used in three ways:
//
//  - runtime: a fresh runtime with the module list launched (the benchmark
//    turns its scheduler, as fast as it goes); a first small request opens
//    the connection, then the body as an ArrayBuffer, timed from send to the
//    script's "onload" having read `response` and either only its byteLength
//    ("length") or every byte of it, added up in a Uint8Array by a function
//    run for the first time there ("coldsum") or warmed on a small array
//    before the span ("warmsum"; its loop already compiled), the loop timed
//    again after the span with every page present; with the process's CPU
//    over that span (every thread) and its peak memory
//    above the idle runtime: resident memory, plus the memory files it has
//    mapped (a large body lives in one, whose pages count as resident only
//    where the script has read them);
//  - floor: one run of `curl -o /dev/null <small> -o /dev/shm/<file> <body>`,
//    so that the body comes over the connection the small request opened;
//    the body transfer's own time_total (curl's -w), its file in tmpfs; for
//    the sums, then a small C program (bench/xhr_body_floor.c) mapping that
//    file and adding up its bytes, its own time from open to the sum added
//    (and its loop again, every page present); the floor's CPU is curl's
//    and that program's (wait4).
//
// With "length" neither side reads the body's pages: the runtime maps its
// memory file and the pages are first touched after the timed span, if
// ever. With the sums both read every page once inside it.
//
// Pairs alternate which side goes first; per size and way the sides'
// medians, the median of the pairs' ratios and the load are printed. Then
// what a first touch of a page costs on this machine: the C program
// touching fresh anonymous memory, and a memory file's pages through each
// kind of mapping, once and again (`xhr_body_floor touch MIB`), medians of
// 6 runs.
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

// How the script uses the body: its byteLength only, or every byte added
// up by a function run for the first time there ("cold": the script engine
// compiles the loop as it runs, as a game's code that runs once) or warmed
// on a small array before (its loop already compiled, as the C program's).
enum class Read { Length, ColdSum, WarmSum };

const char* readName(Read read)
{
    return read == Read::Length ? "length" : read == Read::ColdSum ? "coldsum" : "warmsum";
}

// The runtime's side, in its own process: prints "ms <ms> cpu <ms> peak
// <MiB> sum <sum> summs <ms> againms <ms>" (the sum, its loop's own time in
// the script and the loop's time again after the timed span, every page
// present; 0 each when only the length is read).
int runRuntime(const std::string& base, size_t bytes, Read read)
{
    netbench::ScriptApp app;
    // The sum is kept a double from its start, as wide as the C program's
    // 64-bit one (an int32 sum would overflow part-way and be compiled again).
    app.eval(std::string("var done = 0, got = 0, total = 0, sumMs = 0, sumMs2 = 0, body = null, big = null, readAll = ") +
             (read == Read::Length ? "false" : "true") +
             ";"
             "function sumOf(a) {"
             "  var s = 4294967296;"
             "  for (var i = 0, n = a.length; i < n; ++i) s += a[i];"
             "  return s - 4294967296;"
             "}"
             "function fetchBody(url) {"
             "  done = 0; got = 0; total = 0; sumMs = 0;"
             "  var x = new XMLHttpRequest(); x.responseType = 'arraybuffer'; x.open('GET', url);"
             "  x.onload = function () {"
             "    body = this.response;"
             "    got = body.byteLength;"
             "    if (readAll) {"
             "      var t0 = performance.now();"
             "      total = sumOf(new Uint8Array(body));"
             "      sumMs = performance.now() - t0;"
             "    }"
             "    done = 1;"
             "  };"
             "  x.onerror = function () { done = -1; };"
             "  x.send(); big = x;"
             "}");
    if (read == Read::WarmSum)
        app.eval("(function () { var w = new Uint8Array(1 << 20); w.fill(98); for (var k = 0; k < 50; ++k) sumOf(w); })();");
    app.eval("fetchBody('" + base + "/bytes/1000');");
    app.turnUntil([&] { return app.global("done") != 0; });
    app.eval("big = null; body = null;");
    se::ScriptEngine::shared()->collectGarbage();
    netbench::resetPeak();
    const double idle = netbench::residentMb("VmRSS");
    const double idleShared = netbench::residentMb("RssShmem");
    const double cpu = netbench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    app.eval("fetchBody('" + base + "/bytes/" + std::to_string(bytes) + "');");
    app.turnUntil([&] { return app.global("done") != 0; });
    const double ms = netbench::secondsSince(start) * 1000;
    const double cpuMs = (netbench::processCpuSeconds() - cpu) * 1000;
    if (app.global("got") != static_cast<double>(bytes))
        return 1;
    // The body's memory file counts whole; the pages of it the script read
    // are also resident (shared memory), and are not counted twice.
    const double peak = netbench::residentMb("VmHWM") - idle - (netbench::residentMb("RssShmem") - idleShared) +
                        memoryFilesMb();
    double againMs = 0;
    if (read != Read::Length) {
        app.eval("(function () { var t0 = performance.now(); if (sumOf(new Uint8Array(body)) !== total) total = -1;"
                 " sumMs2 = performance.now() - t0; })();");
        againMs = app.global("sumMs2");
    }
    std::printf("ms %.3f cpu %.3f peak %.1f sum %.0f summs %.3f againms %.3f\n", ms, cpuMs, peak,
                app.global("total"), app.global("sumMs"), againMs);
    std::fflush(stdout);
    return 0;
}

std::string gSelf;

// The runtime's figures (ms, cpu, peak, sum, summs, againms), -1 each when
// it failed.
std::vector<double> runtimeRun(const std::string& base, size_t bytes, Read read)
{
    return childNumbers({gSelf, "--side", "runtime", "--url", base, "--bytes", std::to_string(bytes), "--read",
                         readName(read)},
                        {"ms", "cpu", "peak", "sum", "summs", "againms"});
}

double cpuMsOf(const rusage& usage)
{
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
           1e3;
}

// The floor's figures: ms (curl's time for the body, plus the C program's
// map and sum when `sum`), cpu (both processes'), sum and summs (the C
// program's sum and its loop's own time); ms -1 when it failed.
struct Floor {
    double ms = -1, cpu = 0, sum = 0, summs = 0, againms = 0;
};

Floor curlRun(const std::string& base, size_t bytes, const std::string& file, bool sum)
{
    Floor floor;
    ChildProcess child({"/usr/bin/curl", "--silent", "--show-error", "--noproxy", "*", "--write-out",
                        "%{http_code} %{size_download} %{time_total}\\n", "--output", "/dev/null",
                        base + "/bytes/1000", "--output", file, base + "/bytes/" + std::to_string(bytes)});
    std::vector<std::string> lines;
    child.readLines([&](const std::string& line, double) {
        lines.push_back(line);
        return true;
    }, 600);
    rusage usage{};
    child.wait(&usage);
    floor.cpu = cpuMsOf(usage);
    int code = 0;
    double size = 0, seconds = -1;
    const bool fetched = lines.size() == 2 &&
                         std::sscanf(lines[1].c_str(), "%d %lf %lf", &code, &size, &seconds) == 3 && code == 200 &&
                         size == static_cast<double>(bytes);
    if (fetched && sum) {
        ChildProcess reader({XHR_BODY_FLOOR, "sum", file});
        double readMs = -1;
        reader.readLines([&](const std::string& line, double) {
            std::sscanf(line.c_str(), "ms %lf summs %lf againms %lf sum %lf", &readMs, &floor.summs,
                        &floor.againms, &floor.sum);
            return false;
        }, 600);
        rusage readUsage{};
        const int status = reader.wait(&readUsage);
        floor.cpu += cpuMsOf(readUsage);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && readMs >= 0)
            floor.ms = seconds * 1000 + readMs;
    } else if (fetched) {
        floor.ms = seconds * 1000;
    }
    unlink(file.c_str());
    return floor;
}

// What touching a page the first time costs here, from the C program: MiB
// touched, then the medians of `runs` runs printed (the order of the
// mapping kinds turning from run to run).
void printPageTouch(size_t mib, int runs)
{
    const std::vector<std::string> words = {"fresh",  "again",       "readonly", "readonlyagain",
                                            "shared", "sharedagain", "private",  "privateagain"};
    std::vector<std::vector<double>> figures(words.size());
    for (int i = 0; i < runs; ++i) {
        const std::vector<double> v = childNumbers({XHR_BODY_FLOOR, "touch", std::to_string(mib), std::to_string(i)}, words);
        if (v[0] < 0)
            continue;
        for (size_t w = 0; w < words.size(); ++w)
            figures[w].push_back(v[w]);
    }
    std::vector<double> m;
    for (const auto& f : figures)
        m.push_back(netbench::median(f));
    const double pages = static_cast<double>(mib << 20) / static_cast<double>(sysconf(_SC_PAGESIZE));
    const auto perPage = [&](double ms) { return ms * 1e3 / pages; };
    std::printf("  first touch of %zu MiB, one byte a page (median of %zu runs): fresh anonymous memory written %.1f ms "
                "(%.2f us a page), again %.1f ms; a memory file's pages read through a fresh mapping, read-only "
                "shared %.1f ms (%.2f us a page), writable shared as the runtime's body %.1f ms (%.2f us), writable "
                "private %.1f ms (%.2f us); again %.1f, %.1f and %.1f ms  load %s\n",
                mib, figures[0].size(), m[0], perPage(m[0]), m[1], m[2], perPage(m[2]), m[4], perPage(m[4]), m[6],
                perPage(m[6]), m[3], m[5], m[7], benchsupport::loadAverages().c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    gSelf = selfExecutable();
    if (gSelf.empty())
        return 1;
    std::string side, url, read;
    size_t bytes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--side")
            side = value;
        else if (name == "--url")
            url = value;
        else if (name == "--bytes")
            bytes = std::strtoull(value.c_str(), nullptr, 10);
        else if (name == "--read")
            read = value;
    }
    if (side == "runtime")
        return runRuntime(url, bytes, read == "coldsum" ? Read::ColdSum : read == "warmsum" ? Read::WarmSum : Read::Length);

    const int pairs = netbench::roundsFrom(argc, argv, 10, "--pairs");
    const auto server = netbench::startLoopbackServer();
    if (server->port() <= 0)
        return 1;
    const std::string base = server->url("");
    const std::string file = "/dev/shm/bench-xhr-body-" + std::to_string(getpid());
    std::printf("load at start: %s\n", benchsupport::loadAverages().c_str());
    std::printf("large bodies: XMLHttpRequest as an ArrayBuffer in a fresh runtime beside curl writing into tmpfs in "
                "a fresh process (and, to add up the bytes, a C program mapping its file), warm connection each, "
                "%d alternating pairs\n",
                pairs);
    for (size_t mib : {100, 300}) {
        const size_t size = mib << 20;
        // The server makes its block once: a first fetch outside the pairs.
        curlRun(base, size, file, false);
        for (Read read : {Read::Length, Read::ColdSum, Read::WarmSum}) {
            const bool sum = read != Read::Length;
            std::vector<double> runtime, floor, ratios, cpu, floorCpu, peak, sumMs, againMs, floorSumMs,
                    floorAgainMs;
            for (int p = 0; p < pairs; ++p) {
                std::vector<double> r;
                Floor c;
                if (p % 2 == 0) {
                    r = runtimeRun(base, size, read);
                    c = curlRun(base, size, file, sum);
                } else {
                    c = curlRun(base, size, file, sum);
                    r = runtimeRun(base, size, read);
                }
                if (r[0] < 0 || c.ms < 0) {
                    std::printf("  (a pair failed)\n");
                    continue;
                }
                // Both sides added up the same bytes.
                if (sum && (r[3] != c.sum || c.sum != 98.0 * static_cast<double>(size))) {
                    std::printf("  (the sums differ: %.0f and %.0f)\n", r[3], c.sum);
                    continue;
                }
                runtime.push_back(r[0]);
                cpu.push_back(r[1]);
                peak.push_back(r[2]);
                sumMs.push_back(r[4]);
                againMs.push_back(r[5]);
                floor.push_back(c.ms);
                floorCpu.push_back(c.cpu);
                floorSumMs.push_back(c.summs);
                floorAgainMs.push_back(c.againms);
                ratios.push_back(r[0] / c.ms);
            }
            const double m = netbench::median(runtime), f = netbench::median(floor);
            if (sum)
                std::printf("  %3zu MiB, every byte added up (%s): runtime %7.1f ms (CPU %.1f ms, peak +%.0f MiB; "
                            "the script's loop %.1f ms, again %.1f ms)  curl into tmpfs and the C sum %7.1f ms (CPU "
                            "%.1f ms; the C loop %.1f ms, again %.1f ms)  ratio %.2fx (median of %zu pairs)  load %s\n",
                            mib, read == Read::ColdSum ? "a function run for the first time" : "a warmed function",
                            m, netbench::median(cpu), netbench::median(peak), netbench::median(sumMs),
                            netbench::median(againMs), f, netbench::median(floorCpu), netbench::median(floorSumMs),
                            netbench::median(floorAgainMs), netbench::median(ratios), ratios.size(),
                            benchsupport::loadAverages().c_str());
            else
                std::printf("  %3zu MiB, byteLength only: runtime %7.1f ms (CPU %.1f ms, peak +%.0f MiB)  curl into "
                            "tmpfs %7.1f ms (CPU %.1f ms)  ratio %.2fx (median of %zu pairs; target <= 1.5)  load %s\n",
                            mib, m, netbench::median(cpu), netbench::median(peak), f, netbench::median(floorCpu),
                            netbench::median(ratios), ratios.size(), benchsupport::loadAverages().c_str());
            std::fflush(stdout);
        }
    }
    for (size_t mib : {100, 300})
        printPageTouch(mib, 6);
    std::printf("load at end: %s\n", benchsupport::loadAverages().c_str());
    return 0;
}

// XMLHttpRequest.send() of a typed array as a game runs it, in the real host
// (game-runtime), beside the least a script pays to keep the bytes as they
// are at that moment: slice() of the same array (one copy into memory of the
// script's own). A game made here sends 8 MiB, 1 MiB and 16-byte
// Uint8Arrays (a POST to the loopback server, bench/loopback_http_server.cpp,
// which reads and drops the body), a new request for each send, and slices
// the same array, each call timed in the script with performance.now() inside
// a frame of its own; a pair is one send and one slice, the side going first
// alternating from pair to pair, the next side once the exchange has ended.
// Nothing is collected or let go by force: the requests, their bodies and
// the slices go when the game's own collections and frame ends let them go,
// as in a game. Each host process gives its own ratio for each size (the
// median of its pairs' ratios); printed are the median of the processes'
// ratios with their spread (least, quartiles, greatest), the sides' medians
// over all pairs, and the load before and after.
//
// Target: the median within 1.5x for 8 and 1 MiB, with the load printed.
//
// Two more rows. A fresh game's first 8 MiB send: each process's first pair
// of that size (its send goes first; the warm-up sent 16 bytes, below the
// size at which blocks are made ready ahead), as a ratio to that pair's
// slice and to the process's later sends. Resident memory under periodic
// uploads: a game posting an 8 MiB body once a second, a new request each
// time that it drops once the request has ended, beside the same game
// copying the bytes with slice() instead (nothing sent), sides alternated
// from process to process; the host's resident memory read after each
// upload (its greatest) and after the last, medians over the processes.
//
//     bench_xhr_send [--processes N] [--pairs N] [--verbose (every pair)]
//                    [--memory-processes N (per side)] [--uploads N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NetworkBench.h"

namespace {

void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

const std::vector<size_t> kSizes = {size_t(8) << 20, size_t(1) << 20, 16};

// The game: every pair of every size in turn, one timed call a frame.
std::string game(const std::string& url, int pairs)
{
    std::string sizes;
    for (size_t size : kSizes)
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(size);
    return "var url = '" + url + "', pairs = " + std::to_string(pairs) + ", sizes = [" + sizes + "];\n" + R"(
var bodies = sizes.map(function (n) {
    var body = new Uint8Array(n);
    for (var i = 0; i < n; i++) body[i] = i * 7 & 255;
    return body;
});
var sizeIndex = 0, pair = 0, turn = 0, waiting = false, times = {}, xhr = null, copy = null, warmed = false;
function timeSend(body) {
    xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    waiting = true;
    xhr.onloadend = function () { waiting = false; };
    xhr.onerror = xhr.ontimeout = function () { console.log('xhrsend failed'); };
    var t0 = performance.now();
    xhr.send(body);
    return performance.now() - t0;
}
function timeSlice(body) {
    var t0 = performance.now();
    copy = body.slice();
    return performance.now() - t0;
}
globalThis.gameTick = function () {
    if (waiting) return;
    if (!warmed) { warmed = true; timeSend(bodies[2]); return; } // opens the connection
    if (sizeIndex === sizes.length) { console.log('xhrsend done'); sizeIndex++; return; }
    if (sizeIndex > sizes.length) return;
    var body = bodies[sizeIndex];
    var sendFirst = pair % 2 === 0;
    if ((turn === 0) === sendFirst) times.send = timeSend(body);
    else times.slice = timeSlice(body);
    if (++turn < 2) return;
    console.log('xhrsend pair ' + sizes[sizeIndex] + ' send ' + times.send + ' slice ' + times.slice);
    turn = 0;
    if (++pair === pairs) { pair = 0; sizeIndex++; }
};
)";
}

// The game of the memory row: `uploads` copies of one 8 MiB array, one a
// second, POSTed by a new request ("send") or kept by slice() ("slice"); a
// line after each, and "xhrmemory done" after the last.
std::string periodicGame(const std::string& url, const char* mode, int uploads)
{
    return "var url = '" + url + "', mode = '" + mode + "', uploads = " + std::to_string(uploads) + ";\n" + R"(
var body = new Uint8Array(8 << 20);
for (var i = 0; i < body.length; i++) body[i] = i * 7 & 255;
var posted = 0, done = 0, next = 0, copy = null;
function ended() {
    console.log('xhrmemory ' + ++done);
    if (done === uploads) console.log('xhrmemory done');
}
globalThis.gameTick = function () {
    var now = performance.now();
    if (posted >= uploads || now < next) return;
    next = now + 1000;
    posted++;
    if (mode === 'slice') { copy = body.slice(); ended(); return; }
    var x = new XMLHttpRequest();
    x.open('POST', url);
    x.onloadend = ended;
    x.onerror = x.ontimeout = function () { console.log('xhrmemory failed'); };
    x.send(body);
};
)";
}

// VmRSS of a running process in MiB; -1 when it cannot be read.
double residentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1)
            return kib / 1024.0;
    }
    return -1;
}

struct Resident {
    double greatest = -1, last = -1;
};

// One host process of the memory row; greatest < 0 when it failed.
Resident runPeriodic(const std::string& bundle, const std::string& writable)
{
    std::filesystem::remove_all(writable);
    std::filesystem::create_directories(writable);
    ChildProcess child({XHR_SEND_HOST, "--bundle", bundle, "--writable", writable, "--frames", "1000000"});
    Resident resident;
    bool done = false;
    child.readLines([&](const std::string& line, double) {
        const size_t at = line.find("xhrmemory ");
        if (at == std::string::npos)
            return true;
        if (line.compare(at, 16, "xhrmemory failed") == 0)
            return false;
        const double now = residentMiB(child.pid());
        resident.greatest = std::max(resident.greatest, now);
        if (line.compare(at, 14, "xhrmemory done") == 0) {
            resident.last = now;
            done = true;
            return false;
        }
        return true;
    }, 120);
    child.stop();
    if (!done)
        resident.greatest = -1;
    return resident;
}

struct Pair {
    double send = -1, slice = -1;
};

// One host process: its pairs by size; empty when it failed.
std::map<size_t, std::vector<Pair>> runGame(const std::string& bundle, const std::string& writable)
{
    std::filesystem::remove_all(writable);
    std::filesystem::create_directories(writable);
    ChildProcess child({XHR_SEND_HOST, "--bundle", bundle, "--writable", writable, "--frames", "100000"});
    std::map<size_t, std::vector<Pair>> pairs;
    bool done = false;
    child.readLines([&](const std::string& line, double) {
        const size_t at = line.find("xhrsend ");
        if (at == std::string::npos)
            return true;
        if (line.compare(at, 14, "xhrsend failed") == 0)
            return false;
        if (line.compare(at, 12, "xhrsend done") == 0) {
            done = true;
            return false;
        }
        unsigned long long size = 0;
        Pair p;
        if (std::sscanf(line.c_str() + at, "xhrsend pair %llu send %lf slice %lf", &size, &p.send, &p.slice) == 3)
            pairs[static_cast<size_t>(size)].push_back(p);
        return true;
    }, 120);
    child.stop();
    if (!done)
        pairs.clear();
    return pairs;
}

} // namespace

int main(int argc, char** argv)
{
    const int processes = netbench::roundsFrom(argc, argv, 9, "--processes");
    const int pairs = netbench::roundsFrom(argc, argv, 11, "--pairs");
    const int memoryProcesses = netbench::roundsFrom(argc, argv, 3, "--memory-processes");
    const int uploads = netbench::roundsFrom(argc, argv, 30, "--uploads");
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        verbose = verbose || std::strcmp(argv[i], "--verbose") == 0;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    const auto server = netbench::startLoopbackServer();
    if (server->port() <= 0)
        return 1;
    char pattern[] = "/tmp/xhr_send_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string root = std::string(pattern) + "/";
    writeFile(root + "bundle/jsb-adapter/jsb-builtin.js", "// nothing\n");
    writeFile(root + "bundle/main.js", game(server->url("/status/200"), pairs));
    for (const char* mode : {"send", "slice"}) {
        writeFile(root + mode + "/jsb-adapter/jsb-builtin.js", "// nothing\n");
        writeFile(root + mode + "/main.js", periodicGame(server->url("/status/200"), mode, uploads));
    }
    const std::string loadBefore = benchsupport::loadAverages();
    std::printf("load at start: %s\n", loadBefore.c_str());
    runGame(root + "bundle", root + "writable"); // warm-up: the host's files in the page cache
    std::map<size_t, std::vector<double>> processRatios, sends, slices;
    // Each process's first 8 MiB pair: ratios to its slice and to the
    // process's later sends, and the times.
    std::vector<double> firstRatios, firstToLater, firstSends, firstSlices;
    const size_t firstSize = kSizes.front();
    for (int i = 0; i < processes; ++i) {
        const auto run = runGame(root + "bundle", root + "writable");
        if (run.empty()) {
            std::printf("process %d did not finish\n", i);
            continue;
        }
        const auto firstRun = run.find(firstSize);
        if (firstRun != run.end() && firstRun->second.size() > 1) {
            const Pair& first = firstRun->second.front();
            std::vector<double> later;
            for (size_t p = 1; p < firstRun->second.size(); ++p)
                later.push_back(firstRun->second[p].send);
            firstRatios.push_back(first.send / std::max(first.slice, 1e-3));
            firstToLater.push_back(first.send / std::max(netbench::median(later), 1e-3));
            firstSends.push_back(first.send);
            firstSlices.push_back(first.slice);
        }
        for (const auto& entry : run) {
            std::vector<double> ratios, send, slice;
            for (const Pair& p : entry.second) {
                ratios.push_back(p.send / std::max(p.slice, 1e-3));
                send.push_back(p.send);
                slice.push_back(p.slice);
                if (verbose)
                    std::fprintf(stderr, "  %zu bytes: send %.3f ms, slice %.3f ms\n", entry.first, p.send, p.slice);
            }
            sends[entry.first].insert(sends[entry.first].end(), send.begin(), send.end());
            slices[entry.first].insert(slices[entry.first].end(), slice.begin(), slice.end());
            processRatios[entry.first].push_back(netbench::median(ratios));
            std::fprintf(stderr, "process %d, %zu bytes: send %.3f ms, slice %.3f ms, ratio %.2fx\n", i, entry.first,
                         netbench::median(send), netbench::median(slice), netbench::median(ratios));
        }
    }
    for (size_t size : kSizes) {
        const std::vector<double>& ratios = processRatios[size];
        if (ratios.empty())
            continue;
        const benchsupport::Spread spread = benchsupport::spreadOf(ratios);
        const double ratio = netbench::median(ratios);
        const bool judged = size >= (size_t(1) << 20);
        std::printf("%9zu bytes: send() %.3f ms, slice() %.3f ms (medians of %zu pairs); per process %.2fx "
                    "(least %.2f, quartiles %.2f-%.2f, greatest %.2f; %zu processes)%s\n",
                    size, netbench::median(sends[size]), netbench::median(slices[size]), sends[size].size(), ratio,
                    spread.least, spread.lowerQuartile, spread.upperQuartile, spread.greatest, ratios.size(),
                    !judged ? "" : ratio <= 1.5 ? "; target <= 1.5x: met" : "; target <= 1.5x: NOT met");
    }
    if (!firstRatios.empty()) {
        const benchsupport::Spread spread = benchsupport::spreadOf(firstRatios);
        std::printf("first %zu-byte send() of a fresh game: %.3f ms, its slice() %.3f ms; per process %.2fx "
                    "(least %.2f, quartiles %.2f-%.2f, greatest %.2f), %.2fx the process's later sends "
                    "(%zu processes)\n",
                    firstSize, netbench::median(firstSends), netbench::median(firstSlices),
                    netbench::median(firstRatios), spread.least, spread.lowerQuartile, spread.upperQuartile,
                    spread.greatest, netbench::median(firstToLater), firstRatios.size());
    }
    std::printf("load before the memory row: %s\n", benchsupport::loadAverages().c_str());
    std::map<std::string, std::vector<double>> greatest, last;
    std::vector<double> greatestGaps, lastGaps;
    for (int i = 0; i < memoryProcesses; ++i) {
        Resident sides[2];
        const char* modes[2] = {"send", "slice"};
        for (int k = 0; k < 2; ++k) {
            const int side = (i % 2) ? 1 - k : k;
            sides[side] = runPeriodic(root + modes[side], root + "writable");
        }
        if (sides[0].greatest < 0 || sides[1].greatest < 0) {
            std::printf("memory process %d did not finish\n", i);
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            greatest[modes[side]].push_back(sides[side].greatest);
            last[modes[side]].push_back(sides[side].last);
            std::fprintf(stderr, "memory %d, %s: greatest %.1f MiB, after the last %.1f MiB\n", i, modes[side],
                         sides[side].greatest, sides[side].last);
        }
        greatestGaps.push_back(sides[0].greatest - sides[1].greatest);
        lastGaps.push_back(sides[0].last - sides[1].last);
    }
    if (!greatestGaps.empty()) {
        const benchsupport::Spread spread = benchsupport::spreadOf(greatestGaps);
        std::printf("resident memory, %d uploads of 8 MiB once a second: send() greatest %.1f MiB, after the last "
                    "%.1f MiB; slice() %.1f and %.1f MiB; send() less slice(): greatest %+.1f MiB (least %+.1f, "
                    "greatest %+.1f), after the last %+.1f MiB (%zu processes each)\n",
                    uploads, netbench::median(greatest["send"]), netbench::median(last["send"]),
                    netbench::median(greatest["slice"]), netbench::median(last["slice"]),
                    netbench::median(greatestGaps), spread.least, spread.greatest, netbench::median(lastGaps),
                    greatestGaps.size());
    }
    std::printf("load %s at start, %s at the end\n", loadBefore.c_str(), benchsupport::loadAverages().c_str());
    std::filesystem::remove_all(root);
    return 0;
}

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
//     bench_xhr_send [--processes N] [--pairs N] [--verbose (every pair)]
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
    const std::string loadBefore = benchsupport::loadAverages();
    std::printf("load at start: %s\n", loadBefore.c_str());
    runGame(root + "bundle", root + "writable"); // warm-up: the host's files in the page cache
    std::map<size_t, std::vector<double>> processRatios, sends, slices;
    for (int i = 0; i < processes; ++i) {
        const auto run = runGame(root + "bundle", root + "writable");
        if (run.empty()) {
            std::printf("process %d did not finish\n", i);
            continue;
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
    std::printf("load %s at start, %s at the end\n", loadBefore.c_str(), benchsupport::loadAverages().c_str());
    std::filesystem::remove_all(root);
    return 0;
}

// The first download of a run, cold against warm, in the real host
// (game-runtime, which loads libcurl and the TLS library on first use, as a
// game gets them): a game creates a `jsb.Downloader` and its first file task
// inside frame 10, timed in the script (performance.now() around the
// constructor and createDownloadFileTask); once that file is in place, five
// frames later, it does the same again with a new downloader (warm: the
// library loaded and set up by the first). The same for the hot update:
// a `jsb.AssetsManager` made in frame 10 over a shipped release and
// `update()` called in frame 12, timed in the script, to the end of its
// update (a newer release of one small file); then a second manager with
// storage of its own, made 5 frames after the first one's end and updated
// 2 frames later. Each process gives one pair (cold, warm); the largest gap
// between frame starts from each call's frame to the end of its download or
// update is printed beside it (the first also spans the library's loading on
// its own thread). A small loopback server of the bench's own
// serves the files (bench/LoopbackFileServer.h).
//
// Target: cold within 2x warm + 10 ms (medians of the runs), with the load
// printed.
//
//     bench_network_first_use [--runs N] [--only downloader|update]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackFileServer.h"
#include "Median.h"

namespace {

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The script parts shared by both games: the frame gaps, and the line the
// bench reads at the end.
const char* const kFrameClock = R"(
var frame = 0, last = -1, cold = -1, warm = -1, coldGap = 0, warmGap = 0, coldFrame = -1, warmFrame = -1;
// The largest gap between frame starts from the call's frame to the frame
// after the one that heard of its end (finished: how many have ended).
var coldOpen = false, warmOpen = false;
function gaps(ms, finished) {
    if (coldOpen) coldGap = Math.max(coldGap, ms - last);
    if (warmOpen) warmGap = Math.max(warmGap, ms - last);
    coldOpen = coldOpen && finished < 1;
    warmOpen = warmOpen && finished < 2;
    last = ms;
}
function report() {
    console.log('firstuse cold ' + cold + ' warm ' + warm + ' coldgap ' + coldGap + ' warmgap ' + warmGap);
    report = function () {};
}
)";

std::string downloaderGame(const std::string& url, const std::string& folder)
{
    return std::string(kFrameClock) + "var url = '" + url + "', folder = '" + folder + "', done = 0;\n" + R"(
var kept = [];
function firstTask(name) {
    var t0 = performance.now();
    var d = new jsb.Downloader();
    d.setOnFileTaskSuccess(function () { done++; });
    d.setOnTaskError(function (task, code, inner, text) { console.log('firstuse failed ' + text); });
    d.createDownloadFileTask(url, folder + '/' + name);
    var ms = performance.now() - t0;
    kept.push(d);
    return ms;
}
globalThis.gameTick = function (ms) {
    ++frame;
    gaps(ms, done);
    if (frame === 10) { coldFrame = frame; coldOpen = true; cold = firstTask('cold.bin'); }
    if (done === 1 && warmFrame < 0) warmFrame = frame + 5;
    if (frame === warmFrame) { warmOpen = true; warm = firstTask('warm.bin'); }
    if (done === 2 && frame > warmFrame + 2) report();
};
)";
}

std::string updateGame(const std::string& manifest, const std::string& storage)
{
    return std::string(kFrameClock) + "var manifest = '" + manifest + "', storage = '" + storage +
           "', ended = 0, managers = [], makeAt = 10;\n" + R"(
function make(n) {
    var m = new jsb.AssetsManager(manifest, storage + n);
    m.setEventCallback(function (event) {
        var code = event.getEventCode();
        if (code === 8 || code === 4) ended++;
        else if (code === 0 || code === 1 || code === 2 || code === 9) console.log('firstuse failed ' + code + ' ' + event.getMessage());
    });
    managers.push(m);
}
function timedUpdate(m) {
    var t0 = performance.now();
    m.update();
    return performance.now() - t0;
}
globalThis.gameTick = function (ms) {
    ++frame;
    gaps(ms, ended);
    if (frame === makeAt) make(managers.length);
    if (frame === 12) { coldFrame = frame; coldOpen = true; cold = timedUpdate(managers[0]); }
    if (ended === 1 && managers.length === 1 && makeAt < frame) makeAt = frame + 5;
    if (frame === makeAt + 2 && managers.length === 2 && warmFrame < 0) {
        warmFrame = frame;
        warmOpen = true;
        warm = timedUpdate(managers[1]);
    }
    if (ended === 2 && frame > warmFrame + 2) report();
};
)";
}

struct Run {
    double cold = -1, warm = -1, coldGap = -1, warmGap = -1;
};

Run runGame(const std::string& bundle, const std::string& writable)
{
    std::filesystem::remove_all(writable);
    std::filesystem::create_directories(writable);
    ChildProcess child({NETWORK_FIRST_USE_HOST, "--bundle", bundle, "--writable", writable, "--frames", "3600"});
    Run run;
    std::string failure;
    child.readLines([&](const std::string& line, double) {
        const size_t at = line.find("firstuse ");
        if (at == std::string::npos)
            return true;
        if (line.compare(at, 16, "firstuse failed ") == 0) {
            failure = line.substr(at);
            return false;
        }
        std::sscanf(line.c_str() + at, "firstuse cold %lf warm %lf coldgap %lf warmgap %lf", &run.cold, &run.warm,
                    &run.coldGap, &run.warmGap);
        return false;
    }, 120);
    child.stop();
    if (!failure.empty())
        std::fprintf(stderr, "%s\n", failure.c_str());
    return run;
}

void measure(const char* what, const std::string& bundle, const std::string& writable, int runs)
{
    const double loadBefore = loadAverage();
    runGame(bundle, writable); // warm-up: the host's files in the page cache
    std::vector<double> cold, warm, coldGap, warmGap;
    for (int i = 0; i < runs; ++i) {
        const Run run = runGame(bundle, writable);
        if (run.cold < 0 || run.warm < 0) {
            std::printf("%s: run %d did not finish\n", what, i);
            continue;
        }
        std::fprintf(stderr, "%s run %d: cold %.2f ms (gap %.1f), warm %.2f ms (gap %.1f)\n", what, i, run.cold,
                     run.coldGap, run.warm, run.warmGap);
        cold.push_back(run.cold);
        warm.push_back(run.warm);
        coldGap.push_back(run.coldGap);
        warmGap.push_back(run.warmGap);
    }
    if (cold.empty())
        return;
    const double c = benchsupport::medianOf(cold), w = benchsupport::medianOf(warm);
    std::printf("%s: cold %.2f ms (largest %.2f), warm %.2f ms (largest %.2f); limit 2x warm + 10 ms = %.2f ms: %s; "
                "largest frame gap until its end: cold %.1f ms, warm %.1f ms; %zu runs, load %.1f-%.1f\n",
                what, c, *std::max_element(cold.begin(), cold.end()), w, *std::max_element(warm.begin(), warm.end()),
                2 * w + 10, c <= 2 * w + 10 ? "met" : "NOT met", benchsupport::medianOf(coldGap),
                benchsupport::medianOf(warmGap), cold.size(), loadBefore, loadAverage());
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 9;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    char pattern[] = "/tmp/network_first_use_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string root = std::string(pattern) + "/";
    LoopbackFileServer server(root + "served");
    if (server.port() <= 0)
        return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/files/";
    writeFile(root + "served/file.bin", std::string(64 * 1024, 'x'));
    // A release of one file, newer than the shipped one (no md5: not checked).
    const std::string urls = "\"packageUrl\": \"" + base + "pkg/\", \"remoteManifestUrl\": \"" + base +
                             "project.manifest\", \"remoteVersionUrl\": \"" + base + "version.manifest\"";
    writeFile(root + "served/pkg/res/a.txt", "asset");
    writeFile(root + "served/project.manifest",
              "{" + urls + ", \"version\": \"2\", \"assets\": {\"res/a.txt\": {\"path\": \"res/a.txt\", \"size\": 5}}}");
    writeFile(root + "served/version.manifest", "{" + urls + ", \"version\": \"2\"}");
    writeFile(root + "update/project.manifest", "{" + urls + ", \"version\": \"1\", \"assets\": {}}");
    writeFile(root + "update/jsb-adapter/jsb-builtin.js", "// nothing\n");
    writeFile(root + "update/main.js", updateGame(root + "update/project.manifest", root + "writable/store"));
    writeFile(root + "download/jsb-adapter/jsb-builtin.js", "// nothing\n");
    writeFile(root + "download/main.js", downloaderGame(base + "file.bin", root + "writable"));
    std::printf("load at start: %.1f\n", loadAverage());
    if (only.empty() || only == "downloader")
        measure("jsb.Downloader first task", root + "download", root + "writable", runs);
    if (only.empty() || only == "update")
        measure("AssetsManager.update()", root + "update", root + "writable", runs);
    std::filesystem::remove_all(root);
    return 0;
}

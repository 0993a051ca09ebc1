// The host's resident memory over 200 restarts of the scripts (__restartVM).
//
// The game is the example (skeletons, a sound, textures, canvases), wrapped
// so that each run of its scripts draws a few frames, prints its generation
// and restarts. The bundle is made in a scratch folder: a copy of the
// example (the file service follows no links out of the bundle) whose
// main.js is followed by the restart driver. Sound plays on OpenAL's null
// device. The resident set (VmRSS) of the host is read at each generation.
// One reading swings by a megabyte or two with the script engine's
// collections, so the figure is the growth from the median of the first 20
// restarts to the median of the last 20 (target: under 5 MB over 200
// restarts); the growth from the first restart to the last single reading
// is printed beside it.
//
// usage: bench_restart_rss [RESTARTS]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProcessTreeCpu.h"

namespace fs = std::filesystem;

namespace {

const char* kDriver = R"(
// The restart benchmark's driver: three frames, then a restart.
(function () {
    var files = jsb.FileUtils.getInstance();
    var path = files.getWritablePath() + 'restart-generation.txt';
    var generation = parseInt(files.getStringFromFile(path), 10) || 0;
    files.writeStringToFile(String(generation + 1), path);
    console.log('restart-bench: generation ' + generation);
    var frames = 0;
    function count() {
        if (++frames >= 3) __restartVM(); else requestAnimationFrame(count);
    }
    requestAnimationFrame(count);
})();
)";

std::string makeBundle()
{
    char pattern[] = "/tmp/bench-restart-XXXXXX";
    const std::string root = mkdtemp(pattern) ? pattern : "/tmp/bench-restart";
    const fs::path bundle = fs::path(root) / "bundle";
    fs::create_directories(bundle);
    fs::copy(RESTART_EXAMPLE, bundle, fs::copy_options::recursive);
    std::ofstream(bundle / "main.js", std::ios::app) << kDriver;
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    const int restarts = argc > 1 ? std::atoi(argv[1]) : 200;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    const std::string root = makeBundle();
    const double loadBefore = benchsupport::machineLoad();

    ChildProcess host({RESTART_HOST, "--bundle", root + "/bundle", "--writable", root + "/writable", "--fps", "120"});
    if (!host.started()) {
        std::fprintf(stderr, "bench_restart_rss: cannot start %s\n", RESTART_HOST);
        return 1;
    }
    std::map<int, benchsupport::Resident> rss;
    double seconds = 0;
    const std::string marker = "restart-bench: generation ";
    const bool ended = !host.readLines([&](const std::string& line, double at) {
        const size_t found = line.find(marker);
        if (found == std::string::npos)
            return true;
        const int generation = std::atoi(line.c_str() + found + marker.size());
        rss[generation] = benchsupport::residentOf(host.pid());
        seconds = at;
        return generation < restarts;
    });
    host.stop();
    fs::remove_all(root);
    if (ended || rss.count(1) == 0 || rss.count(restarts) == 0) {
        std::fprintf(stderr, "bench_restart_rss: the host ended after %zu generations\n", rss.size());
        return 1;
    }

    std::printf("restarts of the example, %.1f s (load average %.1f before)\n", seconds, loadBefore);
    std::printf("%12s %12s %16s\n", "generation", "RSS MiB", "anonymous MiB");
    auto row = [&](int g) { std::printf("%12d %12.1f %16.1f\n", g, rss[g].total / 1024.0, rss[g].anonymous / 1024.0); };
    for (int g : {0, 1, 2, 5, 10, 20, 50, 100, 150})
        if (g < restarts && rss.count(g))
            row(g);
    row(restarts);
    long most = 0;
    for (const auto& entry : rss)
        most = std::max(most, entry.second.total);
    // Medians (MiB) of the readings of generations [from, to].
    auto windowMedian = [&](int from, int to, long benchsupport::Resident::*field) {
        std::vector<long> values;
        for (int g = std::max(1, from); g <= to; ++g)
            if (rss.count(g))
                values.push_back(rss[g].*field);
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2] / 1024.0;
    };
    const int window = std::min(20, restarts);
    const double growth = windowMedian(restarts - window + 1, restarts, &benchsupport::Resident::total) -
                          windowMedian(1, window, &benchsupport::Resident::total);
    const double anonymous = windowMedian(restarts - window + 1, restarts, &benchsupport::Resident::anonymous) -
                             windowMedian(1, window, &benchsupport::Resident::anonymous);
    const double pointGrowth = (rss[restarts].total - rss[1].total) / 1024.0;
    std::printf("growth over %d restarts (median of the last %d readings less that of the first %d): %.1f MiB, "
                "%.1f MiB of it anonymous; target under 5 MiB: %s\n",
                restarts, window, window, growth, anonymous, growth < 5.0 ? "met" : "missed");
    std::printf("single readings: restart 1 to restart %d %+.1f MiB; highest %.1f MiB\n", restarts, pointGrowth,
                most / 1024.0);
    return 0;
}

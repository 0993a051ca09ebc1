// The end of the scripts with many DragonBones armatures alive: the host's
// exit, and a restart of the scripts (__restartVM), with 400 and with 4,000
// armature displays built, playing and never disposed (the runtime objects
// of each, about 125, are what the clean-up gives back to the pools and
// deletes). The game is a generated bundle: its main.js builds the displays,
// lets the middleware manager draw three frames and then either prints its
// marker and lets the host stop after the next frame (--frames), or prints
// its marker and restarts, the next generation printing its own at once.
//
// Timed in wall time, as a player sees it: exit from the marker to the
// host's end (the whole tear-down: script engine, clean-up hooks, GL,
// sound), restart from the marker to the next generation's first line.
// Each size runs in a fresh host; a pair runs both sizes, alternating which
// goes first from pair to pair; the figure is the median of the pairs'
// ratios (4,000 over 400), printed with both sides' medians, the live object
// count the clean-up reported and the load. Linear work is 10x; a search of
// the live list per object would be 100x.
//
// usage: bench_dragonbones_cleanup [PAIRS] [SMALL] [LARGE] [HOST]
// (HOST: another build of the host to measure, e.g. the code before a change)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Median.h"
#include "ProcessTreeCpu.h"

namespace fs = std::filesystem;

namespace {

// A chain of 40 bones with a tile on each and a walk that turns every bone
// (about 125 runtime objects per display).
const char* kSkeleton = R"(
function crowdSkeleton() {
    var bones = [{name: 'root'}], slots = [], skin = [], frames = [];
    for (var i = 0; i < 40; i++) {
        bones.push({name: 'b' + i, parent: i ? 'b' + (i - 1) : 'root', length: 8, transform: {x: 8}});
        slots.push({name: 's' + i, parent: 'b' + i});
        skin.push({name: 's' + i, display: [{name: 'tile'}]});
        frames.push({name: 'b' + i, rotateFrame: [{duration: 12, tweenEasing: 0, rotate: -10},
            {duration: 12, tweenEasing: 0, rotate: 10}, {duration: 0, rotate: -10}]});
    }
    return JSON.stringify({name: 'crowd', version: '5.5', frameRate: 24, armature: [{name: 'walker',
        type: 'Armature', frameRate: 24, bone: bones, slot: slots, skin: [{name: 'default', slot: skin}],
        animation: [{name: 'walk', duration: 24, playTimes: 0, bone: frames}]}]});
}
)";

std::string mainScript(int displays, bool restart)
{
    std::string script = kSkeleton;
    script += "var DISPLAYS = " + std::to_string(displays) + ", RESTART = " + (restart ? "true" : "false") + ";\n";
    script += R"(
var fu = jsb.FileUtils.getInstance();
var countPath = fu.getWritablePath() + 'generation.txt';
var generation = (parseInt(fu.getStringFromFile(countPath), 10) || 0) + 1;
fu.writeStringToFile(String(generation), countPath);
if (generation > 1) {
    console.log('cleanup-bench: generation ' + generation);
    globalThis.gameTick = function () {};
} else {
    var factory = dragonBones.EngineFactory.getInstance();
    factory.parseDragonBonesData(crowdSkeleton());
    var texture = new middleware.Texture2D();
    texture.setPixelsWide(64);
    texture.setPixelsHigh(64);
    factory.parseTextureAtlasData(JSON.stringify({name: 'crowd', imagePath: 'crowd.png', width: 64, height: 64,
        SubTexture: [{name: 'tile', x: 0, y: 0, width: 16, height: 16}]}), texture);
    var kept = [];
    for (var i = 0; i < DISPLAYS; i++) {
        var display = factory.buildArmatureDisplay('walker');
        display.getAnimation().play('walk');
        kept.push(display);
    }
    var ticks = 0;
    globalThis.gameTick = function () {
        middleware.MiddlewareManager.getInstance().update(1 / 60);
        if (++ticks < 3)
            return;
        console.log('cleanup-bench: end of generation 1');
        globalThis.gameTick = function () {};
        if (RESTART)
            __restartVM();
    };
}
)";
    return script;
}

struct Run {
    double seconds = -1;
    long objects = -1;
};

// One host with `displays` armatures; the time from the end marker to the
// host's end (exit) or to the next generation's first line (restart).
Run runOnce(const std::string& host, const std::string& root, int displays, bool restart)
{
    const fs::path bundle = fs::path(root) / "bundle";
    const fs::path writable = fs::path(root) / "writable";
    fs::remove_all(bundle);
    fs::remove_all(writable);
    fs::create_directories(bundle / "jsb-adapter");
    fs::create_directories(writable);
    std::ofstream(bundle / "jsb-adapter" / "jsb-builtin.js") << "// nothing\n";
    std::ofstream(bundle / "main.js") << mainScript(displays, restart);

    // Without a restart the host stops after the frame that follows the
    // marker's.
    std::vector<std::string> args = {host, "--bundle", bundle.string(), "--writable", writable.string(),
                                     "--fps", "120"};
    if (!restart) {
        args.push_back("--frames");
        args.push_back("4");
    }
    ChildProcess child(args);
    Run run;
    if (!child.started())
        return run;
    double marked = -1;
    const std::string countLine = "Starting to cleanup dragonbones object, count: ";
    child.readLines(
        [&](const std::string& line, double at) {
            if (line.find("cleanup-bench: end of generation 1") != std::string::npos) {
                marked = at;
            } else if (line.rfind(countLine, 0) == 0) {
                run.objects = std::atol(line.c_str() + countLine.size());
            } else if (restart && marked >= 0 && line.find("cleanup-bench: generation 2") != std::string::npos) {
                run.seconds = at - marked;
                return false;
            }
            return true;
        },
        600);
    if (restart) {
        child.stop();
    } else {
        const int status = child.wait();
        if (marked >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            run.seconds = child.secondsSinceStart() - marked;
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int small = argc > 2 ? std::atoi(argv[2]) : 400;
    const int large = argc > 3 ? std::atoi(argv[3]) : 4000;
    const std::string host = argc > 4 ? argv[4] : CLEANUP_HOST;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    char pattern[] = "/tmp/bench-db-cleanup-XXXXXX";
    const std::string root = mkdtemp(pattern) ? pattern : "/tmp/bench-db-cleanup";

    std::printf("DragonBones clean-up: %d and %d live armature displays, %d pairs (load %.1f)\n", small, large, pairs,
                benchsupport::machineLoad());
    int failures = 0;
    for (bool restart : {false, true}) {
        std::vector<double> smallSeconds, largeSeconds, ratios;
        long smallObjects = -1, largeObjects = -1;
        for (int pair = 0; pair < pairs; ++pair) {
            Run a, b;
            if (pair % 2 == 0) {
                a = runOnce(host, root, small, restart);
                b = runOnce(host, root, large, restart);
            } else {
                b = runOnce(host, root, large, restart);
                a = runOnce(host, root, small, restart);
            }
            if (a.seconds < 0 || b.seconds < 0) {
                std::fprintf(stderr, "bench_dragonbones_cleanup: a host did not reach its end (%s)\n",
                             restart ? "restart" : "exit");
                ++failures;
                continue;
            }
            smallSeconds.push_back(a.seconds);
            largeSeconds.push_back(b.seconds);
            ratios.push_back(b.seconds / std::max(a.seconds, 1e-6));
            smallObjects = a.objects;
            largeObjects = b.objects;
            std::printf("  pair %d: %s %d: %.3f s, %d: %.3f s (%.1fx)\n", pair + 1, restart ? "restart" : "exit",
                        small, a.seconds, large, b.seconds, ratios.back());
            std::fflush(stdout);
        }
        const double ratio = benchsupport::medianOf(ratios);
        std::printf("%s: %d displays (%ld objects) %.3f s, %d displays (%ld objects) %.3f s; ratio %.1fx "
                    "(target at most 15x: %s); load %.1f\n",
                    restart ? "restart" : "exit", small, smallObjects, benchsupport::medianOf(smallSeconds), large,
                    largeObjects, benchsupport::medianOf(largeSeconds), ratio,
                    ratios.empty() ? "no figure" : ratio <= 15 ? "met" : "missed", benchsupport::machineLoad());
        std::fflush(stdout);
    }
    fs::remove_all(root);
    return failures ? 1 : 0;
}

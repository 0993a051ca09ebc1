// The host's memory over minutes of skeletons made, drawn and dropped,
// beside the same game without the churn.
//
// Two hosts run at once, each on its own copy of the example's bundle (its
// skeletons, atlases and adapter) whose main.js is the game below: 25 Spine
// walkers and 25 DragonBones windmills drawn every frame from their material
// lists through WebGL, each with a listener (a windmill: its event callback)
// that refers to its own skeleton, as games write them. In the churn game 5
// of the 50 are replaced each second of wall time, alternating kinds: a
// walker is dropped by reference, a windmill disposed first; the still game
// keeps its 50. Both run at the same moments, so they share the machine's
// load. They draw into a small screen (160 x 240 points at scale 1) with
// llvmpipe rasterising on the drawing thread (LP_NUM_THREADS=0): at the
// default screen the C heap held 70 MiB of the driver's frame memory, which
// grew by 100 MiB and more in every host at once when the machine's load
// rose; the skeletons' work is the same at any size.
//
// A reading of the resident set swings with the script engine's
// collections (garbage not yet collected), and with the machine's load:
// what the engine's heap and the allocators free goes back to the system
// later, on threads of their own, and at a load of 15 the still game's
// resident set grew by 50 MiB in two minutes that it held at a load of 5.
// So every `--sample` seconds each game runs a full collection (forceGC)
// and prints a sample line one frame later (once the end of that frame has
// let go of what the collection's finalizers left to it), and three
// figures are read as the line arrives: the resident set (and its
// anonymous part), the script engine's own heap after its last full
// collection (the engine's collection log, JSC_logGC, on the host's
// standard error), the C heap in use (bench/malloc_in_use_watch.c, loaded
// into each host) and the skeletons whose script objects are alive (the
// game keeps a WeakRef to each it made). After the warm-up, each game's
// growth is the median of its last minute of readings less that of its
// first minute (the least-squares slope of the resident set over the
// measured time beside it). The target: the churn game grows at most
// 1.5 MB more than the still game over six minutes, in the memory it holds
// in use (the script heap and the C heap). The resident set's figure is
// printed beside it with its own verdict: besides load, it moves with what
// the allocators keep for reuse, and a game that makes and frees all the
// time settles a megabyte or two higher over its first minutes (then
// stays) than one that does not.
//
// usage: bench_skeleton_churn [--minutes M] [--warmup SECONDS] [--sample SECONDS] [--host PATH]
// (--host: another build's game-runtime, for figures before a change)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Median.h"
#include "ProcessTreeCpu.h"

namespace fs = std::filesystem;

namespace {

const char* kGame = R"(
// The skeleton churn benchmark's game (bench/skeleton_churn.cpp); its mode
// ('still' or 'churn', then the sample period in seconds) is in
// bench-mode.txt. The drawing is that of docs/scripting/skeletons.md; WebGL's
// constants are the example adapter's, on __gl.
(function () {
    'use strict';
    var files = jsb.FileUtils.getInstance();
    var mode = files.getStringFromFile('bench-mode.txt').split(/\s+/);
    var churn = mode[0] === 'churn', sampleSeconds = parseFloat(mode[1]) || 10;
    var gl = window.__gl;
    var viewport = gl.getParameter(gl.VIEWPORT);
    var width = viewport[2], height = viewport[3];

    function shader(type, source) {
        var s = gl.createShader(type);
        gl.shaderSource(s, source);
        gl.compileShader(s);
        return s;
    }
    var program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER,
        'attribute vec2 a_pos; attribute vec2 a_uv; attribute vec4 a_color; uniform vec2 u_offset;\n' +
        'varying vec2 v_uv; varying vec4 v_color;\n' +
        'void main() { gl_Position = vec4(a_pos / 600.0 + u_offset, 0.0, 1.0); v_uv = a_uv; v_color = a_color; }'));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
        'precision mediump float; uniform sampler2D u_page; varying vec2 v_uv; varying vec4 v_color;\n' +
        'void main() { gl_FragColor = texture2D(u_page, v_uv) * v_color; }'));
    gl.linkProgram(program);
    var pos = gl.getAttribLocation(program, 'a_pos');
    var uv = gl.getAttribLocation(program, 'a_uv');
    var color = gl.getAttribLocation(program, 'a_color');
    var offset = gl.getUniformLocation(program, 'u_offset');

    // Atlas pages: grey textures, and the middleware textures naming them.
    var textures = [];
    function page(index, w, h) {
        textures[index] = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, textures[index]);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE,
                      new Uint8Array(w * h * 4).fill(200), 0);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
        var texture = new middleware.Texture2D();
        texture.setRealTextureIndex(index);
        texture.setPixelsWide(w);
        texture.setPixelsHigh(h);
        return texture;
    }
    var walkerPage = page(1, 256, 128), windmillPage = page(2, 256, 256);
    var walkerAtlas = files.getStringFromFile('spine/walker.atlas');
    var factory = dragonBones.EngineFactory.getInstance();
    factory.parseDragonBonesData(files.getStringFromFile('dragonbones/windmill_ske.json'));
    factory.parseTextureAtlasData(files.getStringFromFile('dragonbones/windmill_tex.json'), windmillPage);

    // The skeletons made whose script objects may be alive.
    var made = [];
    function live() {
        made = made.filter(function (ref) { return ref.deref() !== undefined; });
        return made.length;
    }
    var heard = 0;
    function makeWalker() {
        var walker = new spine.SpineAnimation();
        spine._initSkeletonRenderer(walker, 'spine/walker.json', walkerAtlas, { 'walker.png': walkerPage }, 1);
        walker.setOpacityModifyRGB(true);
        walker.setAnimation(0, 'walk', true);
        walker.setCompleteListenerNative(function () { walker.loops = (walker.loops || 0) + 1; heard++; });
        made.push(new WeakRef(walker));
        return walker;
    }
    function makeWindmill() {
        var windmill = factory.buildArmatureDisplay('windmill');
        windmill.setOpacityModifyRGB(true);
        windmill.addDBEventListener('loopComplete', function () {});
        windmill.setDBEventCallback(function () { windmill.turns = (windmill.turns || 0) + 1; heard++; });
        made.push(new WeakRef(windmill));
        return windmill;
    }
    // Even places hold walkers, odd places windmills.
    var skeletons = [];
    for (var i = 0; i < 50; i++)
        skeletons.push(i % 2 ? makeWindmill() : makeWalker());

    var manager = middleware.MiddlewareManager.getInstance();
    var bind = new Float32Array([3, gl.ARRAY_BUFFER, manager.getGLVBID(), 3, gl.ELEMENT_ARRAY_BUFFER, manager.getGLIBID()]);
    function draw(material, x, y) {
        if (!material || material[0] === 0) return;
        gl.uniform2f(offset, x, y);
        var base = material[2 + 4 * material[0]] * 20;
        gl.vertexAttribPointer(pos, 2, gl.FLOAT, false, 20, base);
        gl.vertexAttribPointer(uv, 2, gl.FLOAT, false, 20, base + 8);
        gl.vertexAttribPointer(color, 4, gl.UNSIGNED_BYTE, true, 20, base + 16);
        for (var k = 0, first = material[1]; k < material[0]; k++) {
            var at = 2 + 4 * k;
            gl.bindTexture(gl.TEXTURE_2D, textures[material[at]]);
            gl.blendFunc(material[at + 1], material[at + 2]);
            gl.drawElements(gl.TRIANGLES, material[at + 3], gl.UNSIGNED_SHORT, first * 2);
            first += material[at + 3];
        }
    }

    var frames = 0, replaced = 0, last = 0, start = -1, samples = 0, sampleDue = false;
    function frame(milliseconds) {
        frames++;
        var seconds = frames === 1 ? 0 : Math.min((milliseconds - last) / 1000, 1 / 30);
        last = milliseconds;
        if (start < 0) start = milliseconds;
        gl.viewport(0, 0, width, height);
        gl.clearColor(0.08, 0.1, 0.18, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        manager.update(seconds);
        gl.useProgram(program);
        gl._flushCommands(bind.length, bind, 0);
        gl.enableVertexAttribArray(pos);
        gl.enableVertexAttribArray(uv);
        gl.enableVertexAttribArray(color);
        gl.enable(gl.BLEND);
        gl.activeTexture(gl.TEXTURE0);
        for (var i = 0; i < skeletons.length; i++)
            draw(skeletons[i].getMaterialData(), -0.9 + 0.18 * (i % 10), 0.8 - 0.4 * Math.floor(i / 10));
        gl.disable(gl.BLEND);
        // Five replacements a second of wall time, whatever the frame rate.
        var due = churn ? Math.floor((milliseconds - start) * 5 / 1000) : 0;
        for (; replaced < due; replaced++) {
            var place = replaced % 50;
            if (place % 2) {
                skeletons[place].dispose();
                skeletons[place] = makeWindmill();
            } else {
                skeletons[place] = makeWalker();
            }
        }
        // A sample: a full collection, and the line one frame later.
        if (sampleDue) {
            sampleDue = false;
            console.log('skeleton-churn: sample ' + samples + ' at ' + ((milliseconds - start) / 1000).toFixed(1) +
                        ' s, frame ' + frames + ', live ' + live() + ', replaced ' + replaced +
                        ', heard ' + heard);
        } else if (milliseconds - start >= (samples + 1) * sampleSeconds * 1000) {
            samples++;
            forceGC();
            sampleDue = true;
        }
        requestAnimationFrame(frame);
    }
    console.log('skeleton-churn: ready (' + (churn ? 'churn' : 'still') + ')');
    requestAnimationFrame(frame);
})();
)";

std::string makeBundle(const std::string& root, const std::string& mode, double sampleSeconds)
{
    const fs::path bundle = fs::path(root) / mode;
    fs::create_directories(bundle);
    fs::copy(CHURN_EXAMPLE, bundle, fs::copy_options::recursive);
    std::ofstream(bundle / "main.js", std::ios::trunc) << kGame;
    std::ofstream(bundle / "bench-mode.txt") << mode << " " << sampleSeconds << "\n";
    return bundle.string();
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// The number after `key` in the line (-1 when absent).
double numberAfter(const std::string& line, const char* key)
{
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + std::strlen(key));
}

struct Sample {
    double minute = 0;    // of the measured time (negative in the warm-up)
    double total = 0;     // resident set, MiB
    double anonymous = 0; // its anonymous part, MiB
    double heap = 0;      // the script heap after the last full collection, MiB
    double inUse = 0;     // the C heap in use, MiB
    double live = 0;      // skeletons whose script objects are alive
    double load = 0;      // the machine's one-minute load
};

struct Side {
    std::string mode;
    std::unique_ptr<ChildProcess> host;
    std::vector<Sample> samples; // after the warm-up
    std::string last;            // the last sample line
    // From the engine's collection log: whether the collection under way
    // is a full one, and the heap (KiB) the last full one left.
    bool fullCollection = false;
    double heapAfterFull = -1;
    double mallocInUse = -1; // bytes, from the watch

    void readWatch(const std::string& line)
    {
        const size_t at = line.find("watch mallocinuse ");
        if (at != std::string::npos)
            mallocInUse = std::atof(line.c_str() + at + 18);
    }

    // A line of the collection log (JSC_logGC): "START ... => FullCollection"
    // begins a full collection, "=> <n>kb, p=... END]" ends a collection
    // with the heap it left.
    void readCollectionLog(const std::string& line)
    {
        if (line.find("[GC<") == std::string::npos)
            return;
        if (line.find(": START ") != std::string::npos)
            fullCollection = line.find("=> FullCollection") != std::string::npos;
        const size_t end = line.rfind("END]");
        const size_t after = end == std::string::npos ? end : line.rfind("=> ", end);
        if (after != std::string::npos && fullCollection && line.compare(after, 3, "=> ") == 0)
            heapAfterFull = std::atof(line.c_str() + after + 3);
    }

    std::vector<double> field(double Sample::*f) const
    {
        std::vector<double> values;
        for (const Sample& s : samples)
            values.push_back(s.*f);
        return values;
    }
    // The median of the readings in [from, to) minutes.
    double medianBetween(double Sample::*f, double from, double to) const
    {
        std::vector<double> values;
        for (const Sample& s : samples)
            if (s.minute >= from && s.minute < to)
                values.push_back(s.*f);
        return benchsupport::medianOf(values);
    }
    double growth(double Sample::*f, double minutes) const
    {
        return medianBetween(f, minutes - 1, minutes + 1) - medianBetween(f, 0, 1);
    }
    double slopeGrowth(double Sample::*f, double minutes) const
    {
        return slope(field(&Sample::minute), field(f)) * minutes;
    }
};

} // namespace

int main(int argc, char** argv)
{
    double measuredMinutes = 6, warmupSeconds = 120, sampleSeconds = 10;
    std::string hostPath = CHURN_HOST;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes"))
            measuredMinutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--warmup"))
            warmupSeconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sample"))
            sampleSeconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--host"))
            hostPath = argv[i + 1];
    }
    if (measuredMinutes < 2 || warmupSeconds < 0 || sampleSeconds < 1) {
        std::fprintf(stderr, "bench_skeleton_churn: at least two measured minutes, a sample at most every second\n");
        return 2;
    }
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    setenv("JSC_logGC", "1", 1); // the heap after each collection, on standard error
    setenv("LP_NUM_THREADS", "0", 1);
    char pattern[] = "/tmp/bench-skeleton-churn-XXXXXX";
    const std::string root = mkdtemp(pattern) ? pattern : "/tmp/bench-skeleton-churn";

    std::vector<Side> sides(2);
    sides[0].mode = "still";
    sides[1].mode = "churn";
    const std::string loadBefore = benchsupport::loadAverages();
    for (Side& side : sides) {
        const std::string bundle = makeBundle(root, side.mode, sampleSeconds);
        side.host = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/env", std::string("LD_PRELOAD=") + CHURN_WATCH, hostPath, "--bundle",
                                     bundle, "--writable", root + "/" + side.mode + "-writable", "--fps", "60",
                                     "--size", "160x240", "--scale", "1"},
            ChildProcess::Errors::Merge);
        if (!side.host->started()) {
            std::fprintf(stderr, "bench_skeleton_churn: cannot start %s\n", hostPath.c_str());
            return 1;
        }
    }

    // Each game's sample lines as they come; a game that stays silent for
    // five sample periods, or ends, ends the run.
    const double endSeconds = warmupSeconds + measuredMinutes * 60;
    auto lastHeard = std::chrono::steady_clock::now();
    std::vector<bool> done(sides.size(), false);
    while (!(done[0] && done[1])) {
        bool heard = false;
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[i];
            side.host->readLines(
                [&](const std::string& line, double) {
                    side.readCollectionLog(line);
                    side.readWatch(line);
                    if (line.find("skeleton-churn: sample ") == std::string::npos)
                        return true;
                    heard = true;
                    const benchsupport::Resident kib = benchsupport::residentOf(side.host->pid());
                    const double at = numberAfter(line, " at ");
                    side.last = line.substr(line.find("sample"));
                    if (at >= warmupSeconds && !done[i]) {
                        Sample s;
                        s.minute = (at - warmupSeconds) / 60;
                        s.total = kib.total / 1024.0;
                        s.anonymous = kib.anonymous / 1024.0;
                        s.heap = side.heapAfterFull / 1024.0;
                        s.inUse = side.mallocInUse / 1048576.0;
                        s.live = numberAfter(line, " live ");
                        s.load = benchsupport::machineLoad();
                        side.samples.push_back(s);
                    }
                    done[i] = done[i] || at >= endSeconds;
                    return true;
                },
                0);
            if (benchsupport::residentOf(side.host->pid()).total < 0) {
                std::fprintf(stderr, "bench_skeleton_churn: the %s game ended\n", side.mode.c_str());
                return 1;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (heard)
            lastHeard = now;
        else if (std::chrono::duration<double>(now - lastHeard).count() > 5 * sampleSeconds + 60) {
            std::fprintf(stderr, "bench_skeleton_churn: no sample for %.0f s\n", 5 * sampleSeconds + 60);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (Side& side : sides)
        side.host->stop();
    fs::remove_all(root);

    std::vector<double> loads;
    for (const Side& side : sides)
        for (const Sample& s : side.samples)
            loads.push_back(s.load);
    const benchsupport::Spread load = benchsupport::spreadOf(loads);
    std::printf("skeleton churn beside the still game: 50 skeletons each (every one with a listener referring to "
                "it), 5 replaced a second in the churn game; %.0f s warm-up, %.1f minutes measured, a full "
                "collection and a reading every %.0f s; load average %s before, %s after; one-minute load at the "
                "readings %.1f-%.1f (median %.1f)\n",
                warmupSeconds, measuredMinutes, sampleSeconds, loadBefore.c_str(),
                benchsupport::loadAverages().c_str(), load.least, load.greatest, benchsupport::medianOf(loads));
    for (const Side& s : sides)
        std::printf("%s game, last sample: %s\n", s.mode.c_str(), s.last.c_str());
    // The readings at each whole minute, for the shape of the growth.
    // Each minute's medians, for the shape of the growth.
    std::printf("%6s", "minute");
    for (const Side& s : sides)
        std::printf(" %9s RSS %6s anon %6s heap %4s C heap %5s live", s.mode.c_str(), s.mode.c_str(), s.mode.c_str(),
                    s.mode.c_str(), s.mode.c_str());
    std::printf("\n");
    const int lastMinute = static_cast<int>(measuredMinutes);
    for (int minute = 0; minute <= lastMinute; ++minute) {
        std::printf("%6d", minute);
        for (const Side& s : sides)
            std::printf(" %9.1f MiB %7.1f MiB %7.2f MiB %7.2f MiB %10.0f",
                        s.medianBetween(&Sample::total, minute - 0.5, minute + 0.5),
                        s.medianBetween(&Sample::anonymous, minute - 0.5, minute + 0.5),
                        s.medianBetween(&Sample::heap, minute - 0.5, minute + 0.5),
                        s.medianBetween(&Sample::inUse, minute - 0.5, minute + 0.5),
                        s.medianBetween(&Sample::live, minute - 0.5, minute + 0.5));
        std::printf("\n");
    }
    std::printf("growth from the first to the last minute (medians), over six minutes:\n"
                "%8s %16s %16s %16s %16s %16s %6s\n",
                "game", "RSS", "RSS (slope)", "anonymous", "script heap", "C heap in use", "live");
    const double six = 6 / measuredMinutes;
    double rss[2], inUse[2];
    for (size_t i = 0; i < sides.size(); ++i) {
        const Side& s = sides[i];
        rss[i] = s.growth(&Sample::total, measuredMinutes) * six;
        inUse[i] = (s.growth(&Sample::heap, measuredMinutes) + s.growth(&Sample::inUse, measuredMinutes)) * six;
        std::printf("%8s %12.2f MiB %12.2f MiB %12.2f MiB %12.2f MiB %12.2f MiB %+6.0f\n", s.mode.c_str(), rss[i],
                    s.slopeGrowth(&Sample::total, measuredMinutes) * six,
                    s.growth(&Sample::anonymous, measuredMinutes) * six,
                    s.growth(&Sample::heap, measuredMinutes) * six, s.growth(&Sample::inUse, measuredMinutes) * six,
                    s.growth(&Sample::live, measuredMinutes));
    }
    // The still game's own resident set: how far its minute medians spread.
    std::vector<double> stillMinutes;
    for (int minute = 0; minute <= lastMinute; ++minute)
        stillMinutes.push_back(sides[0].medianBetween(&Sample::total, minute - 0.5, minute + 0.5));
    const benchsupport::Spread stillRange = benchsupport::spreadOf(stillMinutes);
    const double kTargetMiB = 1.5 / 1.048576;
    const double beyond = inUse[1] - inUse[0];
    std::printf("over six minutes the churn game grew %.2f MiB more than the still game in memory in use (script "
                "heap and C heap): target at most 1.5 MB: %s; in its resident set %.2f MiB more (%s; the still "
                "game's own moved within %.2f MiB)\n",
                beyond, beyond <= kTargetMiB ? "met" : "missed", rss[1] - rss[0],
                rss[1] - rss[0] <= kTargetMiB ? "within the target" : "beyond the target",
                stillRange.greatest - stillRange.least);
    return 0;
}

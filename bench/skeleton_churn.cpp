// The host's memory over minutes of skeletons made, drawn and dropped,
// beside the same game without the churn.
//
// Two hosts run at once, each on its own copy of the example's bundle (its
// skeletons, atlases and adapter) whose main.js is the game below: 25 Spine
// walkers and 25 DragonBones windmills drawn every frame from their material
// lists through WebGL. In the churn game 5 of the 50 are replaced each
// second of wall time, alternating kinds: a walker is dropped by reference,
// a windmill disposed first; the still game keeps its 50. After a warm-up,
// the resident set (VmRSS, and its anonymous part) of both is read every
// 10 s for the measured minutes. A reading swings by a megabyte or so with
// the script engine's collections, so each game's growth is the least-squares
// slope of its readings times the measured time, with the growth between the
// medians of the first and the last minute beside it. The target: the churn
// game grows at most 1.5 MB more than the still game over six minutes.
//
// usage: bench_skeleton_churn [--minutes M] [--warmup SECONDS] [--collect SECONDS] [--host PATH]
// (--collect: both games also run a full collection that often, forceGC();
// --host: another build's game-runtime, for figures before a change)
#include <unistd.h>

#include <algorithm>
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

namespace fs = std::filesystem;

namespace {

const char* kGame = R"(
// The skeleton churn benchmark's game (bench/skeleton_churn.cpp): 25 Spine
// walkers and 25 DragonBones windmills drawn every frame; with 'churn' in
// bench-mode.txt, five of them replaced each second.
(function () {
    'use strict';
    var files = jsb.FileUtils.getInstance();
    var mode = files.getStringFromFile('bench-mode.txt').split(/\s+/);
    var churn = mode[0] === 'churn', collectEvery = parseFloat(mode[1]) || 0;
    var gl = window.__gl;
    var GL = {
        FLOAT: 0x1406, UNSIGNED_BYTE: 0x1401, UNSIGNED_SHORT: 0x1403, TRIANGLES: 0x0004,
        ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, COLOR_BUFFER_BIT: 0x4000, BLEND: 0x0BE2,
        VIEWPORT: 0x0BA2, VERTEX_SHADER: 0x8B31, FRAGMENT_SHADER: 0x8B30,
        TEXTURE_2D: 0x0DE1, TEXTURE0: 0x84C0, RGBA: 0x1908, LINEAR: 0x2601, CLAMP_TO_EDGE: 0x812F,
        TEXTURE_MIN_FILTER: 0x2801, TEXTURE_MAG_FILTER: 0x2800, TEXTURE_WRAP_S: 0x2802, TEXTURE_WRAP_T: 0x2803
    };
    var viewport = gl.getParameter(GL.VIEWPORT);
    var width = viewport[2], height = viewport[3];
    function compile(type, source) {
        var shader = gl.createShader(type);
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        return shader;
    }
    var skinned = gl.createProgram();
    gl.attachShader(skinned, compile(GL.VERTEX_SHADER,
        'attribute vec2 a_position; attribute vec2 a_uv; attribute vec4 a_color;\n' +
        'uniform vec2 u_scale; uniform vec2 u_offset; varying vec2 v_uv; varying vec4 v_color;\n' +
        'void main() { gl_Position = vec4(a_position * u_scale + u_offset, 0.0, 1.0); v_uv = a_uv; v_color = a_color; }'));
    gl.attachShader(skinned, compile(GL.FRAGMENT_SHADER,
        'precision mediump float; uniform sampler2D u_texture; varying vec2 v_uv; varying vec4 v_color;\n' +
        'void main() { gl_FragColor = texture2D(u_texture, v_uv) * v_color; }'));
    gl.linkProgram(skinned);
    var at = {
        position: gl.getAttribLocation(skinned, 'a_position'),
        uv: gl.getAttribLocation(skinned, 'a_uv'),
        color: gl.getAttribLocation(skinned, 'a_color'),
        offset: gl.getUniformLocation(skinned, 'u_offset')
    };
    gl.useProgram(skinned);
    gl.uniform2f(gl.getUniformLocation(skinned, 'u_scale'), 0.6 / width, 0.6 / height);
    gl.uniform1i(gl.getUniformLocation(skinned, 'u_texture'), 0);

    // Atlas pages: grey textures, and their middleware textures.
    var pageTextures = {};
    function page(index, w, h) {
        var texture = gl.createTexture();
        pageTextures[index] = texture;
        var pixels = new Uint8Array(w * h * 4);
        pixels.fill(200);
        gl.bindTexture(GL.TEXTURE_2D, texture);
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, w, h, 0, GL.RGBA, GL.UNSIGNED_BYTE, pixels, 0);
        setParameters(texture, GL.LINEAR, GL.LINEAR, GL.CLAMP_TO_EDGE, GL.CLAMP_TO_EDGE);
        var native = new middleware.Texture2D();
        native.setRealTextureIndex(index);
        native.setPixelsWide(w);
        native.setPixelsHigh(h);
        native.setTexParamCallback(function (i, minFilter, magFilter, wrapS, wrapT) {
            setParameters(pageTextures[i], minFilter, magFilter, wrapS, wrapT);
        });
        return native;
    }
    function setParameters(texture, minFilter, magFilter, wrapS, wrapT) {
        gl.bindTexture(GL.TEXTURE_2D, texture);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, minFilter);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, magFilter);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, wrapS);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, wrapT);
    }
    var walkerPage = page(1, 256, 128), windmillPage = page(2, 256, 256);
    var walkerAtlas = files.getStringFromFile('spine/walker.atlas');
    var factory = dragonBones.EngineFactory.getInstance();
    factory.parseDragonBonesData(files.getStringFromFile('dragonbones/windmill_ske.json'));
    factory.parseTextureAtlasData(files.getStringFromFile('dragonbones/windmill_tex.json'), windmillPage);

    function makeWalker() {
        var walker = new spine.SpineAnimation();
        spine._initSkeletonRenderer(walker, 'spine/walker.json', walkerAtlas, { 'walker.png': walkerPage }, 1);
        walker.setOpacityModifyRGB(true);
        walker.setAnimation(0, 'walk', true);
        return walker;
    }
    function makeWindmill() {
        var windmill = factory.buildArmatureDisplay('windmill');
        windmill.setOpacityModifyRGB(true);
        return windmill;
    }
    // Even places hold walkers, odd places windmills.
    var skeletons = [];
    for (var i = 0; i < 50; i++)
        skeletons.push(i % 2 ? makeWindmill() : makeWalker());

    var manager = middleware.MiddlewareManager.getInstance();
    var bindBuffers = new Float32Array([3, GL.ARRAY_BUFFER, manager.getGLVBID(),
                                        3, GL.ELEMENT_ARRAY_BUFFER, manager.getGLIBID()]);
    function draw(material, x, y) {
        if (!material || material[0] === 0) return;
        gl.uniform2f(at.offset, x, y);
        var base = material[2 + 4 * material[0]] * 20;
        gl.vertexAttribPointer(at.position, 2, GL.FLOAT, false, 20, base);
        gl.vertexAttribPointer(at.uv, 2, GL.FLOAT, false, 20, base + 8);
        gl.vertexAttribPointer(at.color, 4, GL.UNSIGNED_BYTE, true, 20, base + 16);
        var first = material[1];
        for (var k = 0; k < material[0]; k++) {
            var entry = 2 + 4 * k;
            gl.bindTexture(GL.TEXTURE_2D, pageTextures[material[entry]]);
            gl.blendFunc(material[entry + 1], material[entry + 2]);
            gl.drawElements(GL.TRIANGLES, material[entry + 3], GL.UNSIGNED_SHORT, first * 2);
            first += material[entry + 3];
        }
    }

    var frames = 0, replaced = 0, last = 0, start = -1, collections = 0;
    function frame(milliseconds) {
        frames++;
        var seconds = frames === 1 ? 0 : Math.min((milliseconds - last) / 1000, 1 / 30);
        last = milliseconds;
        if (start < 0) start = milliseconds;
        gl.viewport(0, 0, width, height);
        gl.clearColor(0.08, 0.1, 0.18, 1);
        gl.clear(GL.COLOR_BUFFER_BIT);
        manager.update(seconds);
        gl.useProgram(skinned);
        gl._flushCommands(bindBuffers.length, bindBuffers, 0);
        gl.enableVertexAttribArray(at.position);
        gl.enableVertexAttribArray(at.uv);
        gl.enableVertexAttribArray(at.color);
        gl.enable(GL.BLEND);
        gl.activeTexture(GL.TEXTURE0);
        for (var i = 0; i < skeletons.length; i++)
            draw(skeletons[i].getMaterialData(), -0.9 + 0.18 * (i % 10), 0.8 - 0.4 * Math.floor(i / 10));
        gl.disable(GL.BLEND);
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
        // With a collection period (--collect), a full collection that often.
        if (collectEvery && Math.floor((milliseconds - start) / 1000 / collectEvery) > collections) {
            collections++;
            forceGC();
        }
        if (frames % 600 === 0)
            console.log('skeleton-churn: frame ' + frames + ', replaced ' + replaced);
        requestAnimationFrame(frame);
    }
    console.log('skeleton-churn: ready (' + (churn ? 'churn' : 'still') + ')');
    requestAnimationFrame(frame);
})();
)";

std::string makeBundle(const std::string& root, const std::string& mode, double collectSeconds)
{
    const fs::path bundle = fs::path(root) / mode;
    fs::create_directories(bundle);
    fs::copy(CHURN_EXAMPLE, bundle, fs::copy_options::recursive);
    std::ofstream(bundle / "main.js", std::ios::trunc) << kGame;
    std::ofstream(bundle / "bench-mode.txt") << mode << " " << collectSeconds << "\n";
    return bundle.string();
}

struct Resident {
    double total = -1; // MiB
    double anonymous = -1;
};

Resident resident(pid_t pid)
{
    Resident mib;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            mib.total = std::strtol(line.c_str() + 6, nullptr, 10) / 1024.0;
        else if (line.rfind("RssAnon:", 0) == 0)
            mib.anonymous = std::strtol(line.c_str() + 8, nullptr, 10) / 1024.0;
    }
    return mib;
}

std::string loadAverages()
{
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
    return text;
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

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Side {
    std::string mode;
    std::unique_ptr<ChildProcess> host;
    std::vector<double> minutes, total, anonymous;
    std::string progress; // the game's last frame count line

    // Growth (MiB) over the measured time: the slope's, and between the
    // medians of the first and the last minute of readings.
    double slopeGrowth(const std::vector<double>& values, double span) const { return slope(minutes, values) * span; }
    double medianGrowth(const std::vector<double>& values) const
    {
        std::vector<double> first, last;
        for (size_t i = 0; i < minutes.size(); ++i) {
            if (minutes[i] < minutes.front() + 1)
                first.push_back(values[i]);
            if (minutes[i] > minutes.back() - 1)
                last.push_back(values[i]);
        }
        return median(last) - median(first);
    }
};

} // namespace

int main(int argc, char** argv)
{
    double measuredMinutes = 6, warmupSeconds = 60, collectSeconds = 0;
    std::string hostPath = CHURN_HOST;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes"))
            measuredMinutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--warmup"))
            warmupSeconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--collect"))
            collectSeconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--host"))
            hostPath = argv[i + 1];
    }
    if (measuredMinutes < 1 || warmupSeconds < 0) {
        std::fprintf(stderr, "bench_skeleton_churn: at least one measured minute\n");
        return 2;
    }
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    char pattern[] = "/tmp/bench-skeleton-churn-XXXXXX";
    const std::string root = mkdtemp(pattern) ? pattern : "/tmp/bench-skeleton-churn";

    std::vector<Side> sides(2);
    sides[0].mode = "still";
    sides[1].mode = "churn";
    const std::string loadBefore = loadAverages();
    for (Side& side : sides) {
        const std::string bundle = makeBundle(root, side.mode, collectSeconds);
        side.host = std::make_unique<ChildProcess>(std::vector<std::string>{
            hostPath, "--bundle", bundle, "--writable", root + "/" + side.mode + "-writable", "--fps", "60"});
        if (!side.host->started()) {
            std::fprintf(stderr, "bench_skeleton_churn: cannot start %s\n", hostPath.c_str());
            return 1;
        }
    }
    for (Side& side : sides) {
        bool ready = false;
        side.host->readLines([&](const std::string& line, double) {
            ready = line.find("skeleton-churn: ready") != std::string::npos;
            return !ready;
        });
        if (!ready) {
            std::fprintf(stderr, "bench_skeleton_churn: the %s game did not start\n", side.mode.c_str());
            return 1;
        }
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const double endSeconds = warmupSeconds + measuredMinutes * 60;
    for (int reading = 0;; ++reading) {
        const double at = warmupSeconds + reading * 10.0;
        if (at > endSeconds + 0.5)
            break;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<long>(at * 1000)));
        for (Side& side : sides) {
            // What the game printed meanwhile, so that its pipe never fills.
            side.host->readLines(
                [&](const std::string& line, double) {
                    if (line.find("skeleton-churn: frame") != std::string::npos)
                        side.progress = line.substr(line.find("frame"));
                    return true;
                },
                0);
            const Resident r = resident(side.host->pid());
            if (r.total < 0) {
                std::fprintf(stderr, "bench_skeleton_churn: the %s game ended\n", side.mode.c_str());
                return 1;
            }
            side.minutes.push_back((at - warmupSeconds) / 60);
            side.total.push_back(r.total);
            side.anonymous.push_back(r.anonymous);
        }
    }
    for (Side& side : sides)
        side.host->stop();
    fs::remove_all(root);

    std::printf("skeleton churn beside the still game: 50 skeletons each, 5 replaced a second in the churn game; "
                "%.0f s warm-up, %.1f minutes measured, %s; load average %s before, %s after\n",
                warmupSeconds, measuredMinutes,
                collectSeconds > 0 ? ("a full collection every " + std::to_string(static_cast<int>(collectSeconds)) + " s").c_str()
                                   : "no forced collection", loadBefore.c_str(), loadAverages().c_str());
    for (const Side& s : sides)
        std::printf("%s game: %s\n", s.mode.c_str(), s.progress.c_str());
    std::printf("%8s %12s %12s %16s %18s %16s\n", "game", "RSS start", "RSS end", "growth (slope)",
                "growth (medians)", "anonymous (slope)");
    // The readings at each whole minute, for the shape of the growth.
    std::printf("%8s", "minute");
    for (const Side& s : sides)
        std::printf(" %10s RSS %10s anon", s.mode.c_str(), s.mode.c_str());
    std::printf("\n");
    for (size_t i = 0; i < sides[0].minutes.size(); i += 6) {
        std::printf("%8.0f", sides[0].minutes[i]);
        for (const Side& s : sides)
            std::printf(" %10.1f MiB %9.1f MiB", s.total[i], s.anonymous[i]);
        std::printf("\n");
    }
    double growth[2];
    for (size_t i = 0; i < sides.size(); ++i) {
        const Side& s = sides[i];
        growth[i] = s.slopeGrowth(s.total, measuredMinutes);
        std::printf("%8s %9.1f MiB %8.1f MiB %12.2f MiB %14.2f MiB %12.2f MiB\n", s.mode.c_str(), s.total.front(),
                    s.total.back(), growth[i], s.medianGrowth(s.total), s.slopeGrowth(s.anonymous, measuredMinutes));
    }
    const double beyond = (growth[1] - growth[0]) * 6 / measuredMinutes;
    std::printf("the churn game grew %.2f MiB more than the still game, %.2f MiB a minute "
                "(%.2f MiB over six minutes; target at most 1.5 MB: %s)\n",
                growth[1] - growth[0], (growth[1] - growth[0]) / measuredMinutes, beyond,
                beyond * 1.048576 <= 1.5 ? "met" : "missed");
    return 0;
}

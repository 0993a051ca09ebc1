// The first frame of a crowd against the frame after it, written into the
// middleware manager's shared buffers with the two uploads on the headless
// Mesa driver: 2,000 DragonBones armatures of 18 image slots (72 vertices
// each, 144,000 in all; also 800), and 1, 100 and 1,000 Spine walkers of
// the example (example/spine: 8 bones, 6 region attachments, 24 vertices
// each) playing its walk. Each pair is a fresh process of this program
// (`--child N` for DragonBones, `--spine-child N` for Spine): it builds the
// crowd and starts every animation, then times the process's very first
// frame and the frame after it in CPU time of the whole process (Mesa's
// threads included; there are no child processes). Building an armature or
// a skeleton makes its room, as a game's scene load does: the shared
// buffers grow from their starting 1,024,000 bytes, their new memory is
// taken and the GL buffers get storage of their size. The first frame pays
// for the rest of what a process does once: the runtimes' first advance of
// each armature or skeleton and caches cold after the build; the second
// finds it done. The ratio is the median of the pairs' ratios, with the
// sides' medians beside it, the build's median (printed, not part of any
// ratio) and the machine's load; a second line gives the spread of the
// ratios and of both sides (least, quartiles, greatest) and how many pairs
// read over 2x and 3x.
//
// usage: bench_middleware_crowd [PAIRS] [dragonbones|spine]
//        bench_middleware_crowd --child N         (DragonBones alone, e.g. to profile)
//        bench_middleware_crowd --spine-child N   (Spine alone)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Median.h"

#include "../tests/native/dragonbones_integration/ReleaseRuntime.h"
#include "../tests/native/gl/GLTestSupport.h"
#include "ProcessTreeCpu.h"
#include "base/Ref.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/MiddlewareRenderData.h"
#include "editor-support/Texture2D.h"
#include "editor-support/dragonbones/EngineArmatureDisplay.h"
#include "editor-support/dragonbones/EngineFactory.h"
#include "editor-support/spine-support/SpineAnimation.h"
#include "platform/FileUtils.h"
#include "kits/dragonbones/DragonBonesHeaders.h"
#include "scripting/script-engine/SeApi.h"

namespace {

using namespace dragonBones;
using engine::middleware::MiddlewareManager;

constexpr int kSlots = 18;
constexpr float kFrame = 1.0f / 60.0f;

const char kAtlas[] = R"({"name": "crowd", "imagePath": "crowd.png", "width": 64, "height": 64,
  "SubTexture": [{"name": "tile", "x": 0, "y": 0, "width": 16, "height": 16}]})";

// One armature: a chain of 18 bones, a slot with the tile on each, and a
// walk that turns every bone.
std::string crowdSkeleton()
{
    std::string bones = R"({"name": "root"})", slots, skin, frames;
    for (int i = 0; i < kSlots; ++i) {
        const std::string name = "b" + std::to_string(i);
        const std::string parent = i ? "b" + std::to_string(i - 1) : "root";
        bones += R"(, {"name": ")" + name + R"(", "parent": ")" + parent + R"(", "length": 8, "transform": {"x": 8}})";
        slots += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "parent": ")" + name + "\"}";
        skin += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) +
                R"(", "display": [{"name": "tile"}]})";
        frames += std::string(i ? ", " : "") + R"({"name": ")" + name +
                  R"(", "rotateFrame": [{"duration": 12, "tweenEasing": 0, "rotate": -10},
                     {"duration": 12, "tweenEasing": 0, "rotate": 10}, {"duration": 0, "rotate": -10}]})";
    }
    return R"({"name": "crowd", "version": "5.5", "frameRate": 24, "armature": [{"name": "walker",
      "type": "Armature", "frameRate": 24, "aabb": {"x": 0, "y": 0, "width": 160, "height": 160},
      "bone": [)" + bones + R"(], "slot": [)" + slots + R"(], "skin": [{"name": "default", "slot": [)" + skin +
           R"(]}], "animation": [{"name": "walk", "duration": 24, "playTimes": 0, "bone": [)" + frames + "]}]}]}";
}

double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double frameMilliseconds(MiddlewareManager* manager, long* faults)
{
    const long faultsBefore = pageFaults();
    const double start = cpuMilliseconds();
    manager->update(kFrame);
    const double elapsed = cpuMilliseconds() - start;
    *faults = pageFaults() - faultsBefore;
    return elapsed;
}

// The process's first two frames, printed for the parent.
void timeFrames(double build)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    long firstFaults = 0, secondFaults = 0;
    const double first = frameMilliseconds(manager, &firstFaults);
    const double second = frameMilliseconds(manager, &secondFaults);
    std::printf("frames %.4f %.4f build %.3f vertices %zu capacity-kib %zu page-faults %ld %ld\n", first, second,
                build, manager->vertexBuffer().writePosition() / sizeof(engine::middleware::MiddlewareVertex),
                manager->vertexBuffer().capacity() / 1024, firstFaults, secondFaults);
    std::fflush(stdout);
}

// One process around a crowd: the GL view, the script engine and a page
// texture of the given size for the crowd to build, time and release.
int crowdProcess(int pageWidth, int pageHeight, const std::function<void(engine::middleware::Texture2D*)>& crowd)
{
    auto view = gltest::makeView();
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    engine->setUp();
    engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    {
        auto* page = new engine::middleware::Texture2D();
        page->setPixelsWide(pageWidth);
        page->setPixelsHigh(pageHeight);
        page->setRealTextureIndex(1);
        crowd(page);
        page->dropRef();
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        MiddlewareManager::destroyInstance();
    }
    engine->cleanup();
    return 0;
}

// Spine walkers, made as a game's script makes them: the skeleton file, the
// atlas as text with the page's texture, premultiplied colours and the walk
// started, each walker at its own time.
int spineChild(int skeletons)
{
    return crowdProcess(256, 128, [skeletons](engine::middleware::Texture2D* page) {
        spine::SpineAtlasSource atlas;
        atlas.text = engine::FileUtils::getInstance()->getStringFromFile(EXAMPLE_DIR "/spine/walker.atlas");
        atlas.pageTextures.emplace_back("walker.png", page);
        MiddlewareManager::getInstance();
        std::vector<spine::SpineAnimation*> walkers;
        const double buildStart = cpuMilliseconds();
        for (int i = 0; i < skeletons; ++i) {
            auto* walker = new spine::SpineAnimation();
            walker->initWithJsonFile(EXAMPLE_DIR "/spine/walker.json", atlas, 1);
            walker->setOpacityModifyRGB(true);
            if (spTrackEntry* entry = walker->setAnimation(0, "walk", true))
                entry->trackTime = (i % 97) * 0.01f;
            walkers.push_back(walker);
        }
        timeFrames(cpuMilliseconds() - buildStart);
        for (auto* walker : walkers)
            walker->dropRef();
    });
}

// DragonBones armatures: the crowd built, its first and second frames timed.
int child(int armatures)
{
    return crowdProcess(64, 64, [armatures](engine::middleware::Texture2D* page) {
        EngineFactory* factory = EngineFactory::getFactory();
        const std::string skeleton = crowdSkeleton();
        factory->parseTextureAtlasData(kAtlas, sizeof kAtlas - 1, page);
        factory->parseDragonBonesData(skeleton.data(), skeleton.size());
        const double buildStart = cpuMilliseconds();
        for (int i = 0; i < armatures; ++i)
            factory->buildArmatureDisplay("walker")->getAnimation()->play("walk");
        timeFrames(cpuMilliseconds() - buildStart);
        dbint::releaseRuntime();
    });
}

struct Frames {
    double first = -1, second = -1, build = 0;
    long vertices = 0;
};

Frames runChild(const char* self, const char* mode, int count)
{
    ChildProcess process({self, mode, std::to_string(count)});
    Frames frames;
    process.readLines([&](const std::string& line, double) {
        if (line.rfind("frames ", 0) != 0)
            return true;
        std::sscanf(line.c_str(), "frames %lf %lf build %lf vertices %ld", &frames.first, &frames.second,
                    &frames.build, &frames.vertices);
        return false;
    });
    process.wait();
    return frames;
}

// The pairs of one crowd: prints its medians and their spread; the number
// of children that gave no figure.
int measure(const char* self, const char* mode, int count, const char* what, int pairs)
{
    std::vector<double> first, second, builds, ratios;
    long vertices = 0;
    int failures = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const Frames frames = runChild(self, mode, count);
        if (frames.first < 0) {
            std::fprintf(stderr, "bench_middleware_crowd: a child gave no figure\n");
            ++failures;
            continue;
        }
        first.push_back(frames.first);
        second.push_back(frames.second);
        builds.push_back(frames.build);
        ratios.push_back(frames.first / std::max(frames.second, 1e-3));
        vertices = frames.vertices;
    }
    const double ratio = benchsupport::medianOf(ratios);
    std::printf("%d %s (%ld vertices): first frame %.4f ms, second %.4f ms; ratio %.2f (within 2x: %s, "
                "within 3x: %s); building them %.1f ms; load %.1f\n",
                count, what, vertices, benchsupport::medianOf(first), benchsupport::medianOf(second), ratio,
                ratio <= 2 ? "yes" : "no", ratio <= 3 ? "yes" : "no", benchsupport::medianOf(builds),
                benchsupport::machineLoad());
    // A single pair can read tens of times its second frame when Mesa's
    // threads are held back by the machine's other work: the spread shows
    // whether the median stands for the pairs or hides such outliers.
    const auto over = [&ratios](double limit) {
        return std::count_if(ratios.begin(), ratios.end(), [limit](double r) { return r > limit; });
    };
    const benchsupport::Spread r = benchsupport::spreadOf(ratios), a = benchsupport::spreadOf(first),
                               b = benchsupport::spreadOf(second);
    std::printf("  spread of %zu pairs (least, quartiles, greatest): ratio %.2f, %.2f-%.2f, %.2f (%ld over 2x, "
                "%ld over 3x); first %.4f, %.4f-%.4f, %.4f ms; second %.4f, %.4f-%.4f, %.4f ms\n",
                ratios.size(), r.least, r.lowerQuartile, r.upperQuartile, r.greatest, static_cast<long>(over(2)),
                static_cast<long>(over(3)), a.least, a.lowerQuartile, a.upperQuartile, a.greatest, b.least,
                b.lowerQuartile, b.upperQuartile, b.greatest);
    std::fflush(stdout);
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    if (argc > 2 && std::string(argv[1]) == "--child")
        return child(std::atoi(argv[2]));
    if (argc > 2 && std::string(argv[1]) == "--spine-child")
        return spineChild(std::atoi(argv[2]));
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 11;
    const std::string only = argc > 2 ? argv[2] : "";
    std::printf("a crowd's first frame beside its second, each pair a fresh process (load %.1f); targets: "
                "DragonBones within 2x; Spine within 2x quiet, 3x at load 20\n",
                benchsupport::machineLoad());
    int failures = 0;
    if (only.empty() || only == "dragonbones")
        for (int armatures : {800, 2000})
            failures += measure(argv[0], "--child", armatures, "DragonBones armatures", pairs);
    if (only.empty() || only == "spine")
        for (int skeletons : {1, 100, 1000})
            failures += measure(argv[0], "--spine-child", skeletons, "Spine walkers", pairs);
    return failures ? 1 : 0;
}

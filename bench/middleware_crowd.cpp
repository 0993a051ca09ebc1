// The first frame of a crowd against the frame after it: 2,000 DragonBones
// armatures of 18 image slots (72 vertices each, 144,000 in all; also 800)
// written by their displays into the middleware manager's shared buffers,
// with the two uploads on the headless Mesa driver. Each pair is a fresh
// process of this program (`--child N`): it builds the crowd and starts
// every walk, then times the process's very first frame and the frame after
// it in CPU time of the whole process (Mesa's threads included; there are no
// child processes). Building an armature makes its room, as a game's scene
// load does: the shared buffers grow from their starting 1,024,000 bytes,
// their new memory is taken and the GL buffers get storage of their size.
// The first frame pays for the rest of what a process does once: the
// runtime's first advance of each armature (its first pose, the reset of
// the slots to the setup pose) and caches cold after the build; the second
// finds it done. The ratio is the median of the pairs' ratios, with the
// sides' medians beside it, the build's median (printed, not part of any
// ratio) and the machine's load.
//
// usage: bench_middleware_crowd [PAIRS]
//        bench_middleware_crowd --child N   (one process alone, e.g. to profile)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double frameMilliseconds(MiddlewareManager* manager)
{
    const double start = cpuMilliseconds();
    manager->update(kFrame);
    return cpuMilliseconds() - start;
}

// One process: the crowd built, its first and second frames timed.
int child(int armatures)
{
    auto view = gltest::makeView();
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    engine->setUp();
    engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    {
        auto* page = new engine::middleware::Texture2D();
        page->setPixelsWide(64);
        page->setPixelsHigh(64);
        page->setRealTextureIndex(1);
        EngineFactory* factory = EngineFactory::getFactory();
        const std::string skeleton = crowdSkeleton();
        factory->parseTextureAtlasData(kAtlas, sizeof kAtlas - 1, page);
        factory->parseDragonBonesData(skeleton.data(), skeleton.size());
        const double buildStart = cpuMilliseconds();
        for (int i = 0; i < armatures; ++i)
            factory->buildArmatureDisplay("walker")->getAnimation()->play("walk");
        const double build = cpuMilliseconds() - buildStart;
        MiddlewareManager* manager = MiddlewareManager::getInstance();
        const double first = frameMilliseconds(manager);
        const double second = frameMilliseconds(manager);
        std::printf("frames %.3f %.3f build %.3f vertices %zu capacity-kib %zu\n", first, second, build,
                    manager->vertexBuffer().writePosition() / sizeof(engine::middleware::MiddlewareVertex),
                    manager->vertexBuffer().capacity() / 1024);
        std::fflush(stdout);
        dbint::releaseRuntime();
        page->dropRef();
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        MiddlewareManager::destroyInstance();
    }
    engine->cleanup();
    return 0;
}

struct Frames {
    double first = -1, second = -1, build = 0;
    long vertices = 0;
};

Frames runChild(const char* self, int armatures)
{
    ChildProcess process({self, "--child", std::to_string(armatures)});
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

} // namespace

int main(int argc, char** argv)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    if (argc > 2 && std::string(argv[1]) == "--child")
        return child(std::atoi(argv[2]));
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 11;
    std::printf("a crowd's first frame beside its second, each pair a fresh process (load %.1f)\n",
                benchsupport::machineLoad());
    int failures = 0;
    for (int armatures : {800, 2000}) {
        std::vector<double> first, second, builds, ratios;
        long vertices = 0;
        for (int pair = 0; pair < pairs; ++pair) {
            const Frames frames = runChild(argv[0], armatures);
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
        std::printf("%d armatures (%ld vertices): first frame %.2f ms, second %.2f ms; ratio %.2f "
                    "(target within 2x: %s); building them %.1f ms; load %.1f\n",
                    armatures, vertices, benchsupport::medianOf(first), benchsupport::medianOf(second), ratio,
                    ratio <= 2 ? "met" : "missed", benchsupport::medianOf(builds), benchsupport::machineLoad());
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}

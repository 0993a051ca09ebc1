// The first frame of a crowd against the frame after it: 2,000 DragonBones
// armatures of 18 image slots (72 vertices each, 144,000 in all) written by
// their displays into the middleware manager's shared buffers, with the two
// uploads on the headless Mesa driver. The first frame grows the shared
// buffers from their starting 1,024,000 bytes to what the crowd needs; the
// second finds them grown. Each pair takes a fresh process-wide manager
// (the factory registered with it again), times its first and then its
// second frame in CPU time of the whole process (Mesa's threads included;
// there are no child processes), and the ratio is the median of the pairs'
// ratios, with the sides' medians beside it and the machine's load. A warm-up
// pair first lets the runtime make its pooled objects, which only the very
// first frame of a process pays for; that frame is printed too.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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
constexpr int kPairs = 11;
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_CrowdFirstFrameBesideSecond(benchmark::State& state)
{
    const int armatures = static_cast<int>(state.range(0));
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
        for (int i = 0; i < armatures; ++i)
            factory->buildArmatureDisplay("walker")->getAnimation()->play("walk");

        // A fresh manager, as a process starts with, the factory registered.
        auto freshManager = [&] {
            MiddlewareManager::destroyInstance();
            MiddlewareManager* manager = MiddlewareManager::getInstance();
            manager->addTimer(factory);
            return manager;
        };
        MiddlewareManager* manager = freshManager();
        const double veryFirst = frameMilliseconds(manager);
        frameMilliseconds(manager);
        for (auto _ : state) {
            std::vector<double> first, second, ratios;
            for (int pair = 0; pair < kPairs; ++pair) {
                manager = freshManager();
                first.push_back(frameMilliseconds(manager));
                second.push_back(frameMilliseconds(manager));
                ratios.push_back(first.back() / std::max(second.back(), 1e-3));
            }
            state.SetIterationTime(median(first) / 1000);
            state.counters["first_ms"] = median(first);
            state.counters["second_ms"] = median(second);
            state.counters["ratio"] = median(ratios);
        }
        state.counters["process_first_ms"] = veryFirst;
        state.counters["vertices"] =
            double(manager->vertexBuffer().writePosition() / sizeof(engine::middleware::MiddlewareVertex));
        state.counters["vertex_capacity_kib"] = double(manager->vertexBuffer().capacity() / 1024);
        state.counters["load"] = benchsupport::machineLoad();

        dbint::releaseRuntime();
        page->dropRef();
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        MiddlewareManager::destroyInstance();
    }
    engine->cleanup();
}
BENCHMARK(BM_CrowdFirstFrameBesideSecond)
    ->Arg(800)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// One frame of 100 hero armatures through the integration: the middleware
// manager's pass advances the shared runtime (IK, weighted mesh with deform,
// a child armature, colour and display timelines, sound events) and every
// display writes its armature into the shared buffers and its material list;
// with the two uploads on the headless Mesa driver, and with GL calls that do
// nothing. Heap allocations made during the measured frames are counted.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "../tests/native/dragonbones_integration/ReleaseRuntime.h"
#include "../tests/native/gl/GLTestSupport.h"
#include "MallocCounter.h"
#include "NoUploadGL.h"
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

constexpr int kArmatures = 100;
constexpr float kFrame = 1.0f / 60.0f;

std::string readFixture(const char* name)
{
    std::ifstream in(std::string(ENGINE_FIXTURES_DIR) + "/dragonbones/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void runFrames(benchmark::State& state)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    engine->setUp();
    engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    {
        auto* page = new engine::middleware::Texture2D();
        page->setPixelsWide(128);
        page->setPixelsHigh(64);
        page->setRealTextureIndex(1);
        EngineFactory* factory = EngineFactory::getFactory();
        const std::string atlas = readFixture("hero_tex.json");
        const std::string skeleton = readFixture("hero_ske.json");
        factory->parseTextureAtlasData(atlas.data(), atlas.size(), page);
        factory->parseDragonBonesData(skeleton.data(), skeleton.size());
        for (int i = 0; i < kArmatures; ++i)
            factory->buildArmatureDisplay("hero")->getAnimation()->play("walk");

        MiddlewareManager* manager = MiddlewareManager::getInstance();
        // Past one loop of the walk, so that every pooled object exists.
        for (int i = 0; i < 120; ++i)
            manager->update(kFrame);
        const long before = benchsupport::allocations();
        for (auto _ : state)
            manager->update(kFrame);
        state.counters["allocations_per_frame"] =
            double(benchsupport::allocations() - before) / double(std::max<int64_t>(1, state.iterations()));
        state.counters["vertices_per_frame"] =
            double(manager->vertexBuffer().writePosition() / sizeof(engine::middleware::MiddlewareVertex));

        dbint::releaseRuntime();
        page->dropRef();
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        MiddlewareManager::destroyInstance();
    }
    engine->cleanup();
}

void BM_HundredArmaturesOnMesa(benchmark::State& state)
{
    auto view = gltest::makeView();
    runFrames(state);
}
BENCHMARK(BM_HundredArmaturesOnMesa)->Unit(benchmark::kMicrosecond);

void BM_HundredArmaturesWithoutUploads(benchmark::State& state)
{
    benchsupport::NoUploadGL noUploads;
    runFrames(state);
}
BENCHMARK(BM_HundredArmaturesWithoutUploads)->Unit(benchmark::kMicrosecond);

} // namespace

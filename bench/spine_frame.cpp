// One frame of 100 Spine animations (the skeleton of SpineBenchSkeleton.h:
// 30 bones, a 600-vertex weighted mesh, every bone keyed) through the
// middleware manager's pass: each spine::SpineAnimation writes its pose into
// the shared buffers and then advances, applies and poses its state. Beside
// it, the Spine kit's own work for the same skeletons alone: the state
// update, apply and world transforms, and that with the mesh's world
// vertices (the kit's whole frame), the floors the rendering adds to. The pass runs
// on Mesa with its two uploads and with GL calls that do nothing; heap
// allocations of the measured frames are counted (malloc is wrapped here).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/native/gl/GLTestSupport.h"
#include "MallocCounter.h"
#include "NoUploadGL.h"
#include "SpineBenchSkeleton.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/MiddlewareRenderData.h"
#include "editor-support/Texture2D.h"
#include "editor-support/spine-support/SpineAnimation.h"
#include "editor-support/spine-support/SpineRuntimeHooks.h"
#include "scripting/script-engine/SeApi.h"

namespace {

using spinebench::kSkeletons;
using engine::middleware::MiddlewareManager;

const char kAtlas[] = "\npage.png\nsize: 256,256\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
                      "m\n  rotate: false\n  xy: 0, 0\n  size: 256, 256\n  orig: 256, 256\n  offset: 0, 0\n"
                      "  index: -1\n";

engine::middleware::Texture2D* gPage = nullptr;
engine::middleware::Texture2D* pageTexture(const char*) { return gPage; }

std::string skeletonFile() { return "/tmp/bench_spine_frame_" + std::to_string(getpid()) + ".json"; }

// A launched script engine: the renderers' material lists are script arrays.
struct Engine {
    Engine()
    {
        se::ScriptEngine* engine = se::ScriptEngine::shared();
        engine->addBindingRegistrar([](se::Object*) { return true; });
        engine->launch();
        gPage = new engine::middleware::Texture2D();
        gPage->setRealTextureIndex(1);
    }
    ~Engine()
    {
        gPage->dropRef();
        se::ScriptEngine::shared()->cleanup();
    }
};

// 100 animations playing "run", each at its own time.
struct Scene {
    std::vector<spine::SpineAnimation*> animations;

    Scene()
    {
        std::ofstream(skeletonFile()) << spinebench::makeSkeletonJson();
        for (int i = 0; i < kSkeletons; ++i) {
            installSpineRuntimeHooks();
            setSpinePageTextureLoader(pageTexture);
            spAtlas* atlas = spAtlas_create(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", nullptr);
            setSpinePageTextureLoader(nullptr);
            auto* animation = new spine::SpineAnimation();
            animation->initWithJsonFile(skeletonFile(), atlas, 1);
            spTrackEntry* entry = animation->setAnimation(0, "run", true);
            if (!entry)
                std::abort();
            entry->trackTime = i * 0.01f;
            animations.push_back(animation);
        }
    }
    ~Scene()
    {
        for (auto* animation : animations)
            animation->dropRef();
        std::remove(skeletonFile().c_str());
    }
};

void runPasses(benchmark::State& state)
{
    Scene scene;
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    for (int i = 0; i < 10; ++i)
        manager->update(1 / 60.0f); // the first passes grow the buffers
    long before = benchsupport::allocations();
    for (auto _ : state)
        manager->update(1 / 60.0f);
    state.counters["allocations_per_frame"] = double(benchsupport::allocations() - before) / double(state.iterations());
    state.counters["vertices_per_frame"] =
        double(manager->vertexBuffer().writePosition() / sizeof(engine::middleware::MiddlewareVertex));
    state.counters["material_entries"] = double(scene.animations.size());
}

void BM_PassOnMesa(benchmark::State& state)
{
    auto view = gltest::makeView();
    Engine engine;
    runPasses(state);
    MiddlewareManager::destroyInstance();
}
BENCHMARK(BM_PassOnMesa)->Unit(benchmark::kMicrosecond);

void BM_PassWithoutUploads(benchmark::State& state)
{
    benchsupport::NoUploadGL noUploads;
    Engine engine;
    runPasses(state);
    MiddlewareManager::destroyInstance();
}
BENCHMARK(BM_PassWithoutUploads)->Unit(benchmark::kMicrosecond);

// The kit alone, for the same animations: state update, apply and world
// transforms (each animation's own work besides drawing), and with the
// mesh's world vertices as well (the kit's whole frame, as bench_spine_kit
// measures it).
void kitFrames(benchmark::State& state, bool worldVertices)
{
    Engine engine;
    Scene scene;
    std::vector<float> world(2 * spinebench::kVertices);
    for (int i = 0; i < 10; ++i) {
        for (auto* animation : scene.animations)
            animation->update(1 / 60.0f); // outside the pass: no drawing
    }
    long before = benchsupport::allocations();
    for (auto _ : state) {
        for (auto* animation : scene.animations) {
            spAnimationState* s = animation->getState();
            spSkeleton* skeleton = animation->getSkeleton();
            spAnimationState_update(s, 1 / 60.0f);
            spAnimationState_apply(s, skeleton);
            spSkeleton_updateWorldTransform(skeleton);
            if (worldVertices) {
                spSlot* slot = skeleton->drawOrder[0];
                auto* mesh = reinterpret_cast<spVertexAttachment*>(slot->attachment);
                spVertexAttachment_computeWorldVertices(mesh, slot, 0, mesh->worldVerticesLength, world.data(), 0, 2);
                benchmark::DoNotOptimize(world.data());
            }
        }
    }
    state.counters["allocations_per_frame"] = double(benchsupport::allocations() - before) / double(state.iterations());
}

void BM_KitAnimationAlone(benchmark::State& state) { kitFrames(state, false); }
BENCHMARK(BM_KitAnimationAlone)->Unit(benchmark::kMicrosecond);

void BM_KitFrameWithWorldVertices(benchmark::State& state) { kitFrames(state, true); }
BENCHMARK(BM_KitFrameWithWorldVertices)->Unit(benchmark::kMicrosecond);

} // namespace

// One frame of 100 animated Spine skeletons (30 bones, a 600-vertex mesh
// weighted to two bones per vertex, every bone keyed with bezier curves):
// animation state update and apply, world transforms, mesh world vertices.
// Counts heap allocations in the measured frames (glibc: malloc and friends
// are wrapped here), which must be none once the first frames have run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "MallocCounter.h"
#include "SpineBenchSkeleton.h"
#include "kits/spine/spine.h"

namespace {

using spinebench::kBones;
using spinebench::kSkeletons;
using spinebench::kVertices;
using spinebench::makeSkeletonJson;

spAttachment* plainCreate(spAttachmentLoader*, spSkin*, spAttachmentType type, const char* name, const char*) {
    return spAttachment_create(type, name);
}

struct Scene {
    spAttachmentLoader* loader;
    spSkeletonData* data;
    spAnimationStateData* stateData;
    std::vector<spSkeleton*> skeletons;
    std::vector<spAnimationState*> states;
    std::vector<float> world = std::vector<float>(kVertices * 2);

    Scene() {
        loader = static_cast<spAttachmentLoader*>(spCalloc(1, sizeof(spAttachmentLoader)));
        spAttachmentLoader_init(loader, nullptr, plainCreate, nullptr, nullptr);
        std::string json = makeSkeletonJson();
        spSkeletonJson* reader = spSkeletonJson_create(loader);
        data = spSkeletonJson_readSkeletonData(reader, json.data(), static_cast<int>(json.size()));
        spSkeletonJson_dispose(reader);
        if (!data) std::abort();
        stateData = spAnimationStateData_create(data);
        for (int i = 0; i < kSkeletons; ++i) {
            skeletons.push_back(spSkeleton_create(data));
            states.push_back(spAnimationState_create(stateData));
            spTrackEntry* entry = spAnimationState_setAnimationByName(states.back(), 0, "run", 1);
            entry->trackTime = i * 0.01f;
        }
    }
    ~Scene() {
        for (spAnimationState* s : states) spAnimationState_dispose(s);
        for (spSkeleton* s : skeletons) spSkeleton_dispose(s);
        spAnimationStateData_dispose(stateData);
        spSkeletonData_dispose(data);
        spAttachmentLoader_dispose(loader);
    }

    void frame(float dt) {
        for (int i = 0; i < kSkeletons; ++i) {
            spSkeleton* skeleton = skeletons[i];
            spAnimationState_update(states[i], dt);
            spAnimationState_apply(states[i], skeleton);
            spSkeleton_updateWorldTransform(skeleton);
            spSlot* slot = skeleton->drawOrder[0];
            auto* mesh = reinterpret_cast<spVertexAttachment*>(slot->attachment);
            spVertexAttachment_computeWorldVertices(mesh, slot, 0, mesh->worldVerticesLength, world.data(), 0, 2);
            benchmark::DoNotOptimize(world.data());
        }
    }
};

void BM_SpineFrame(benchmark::State& state) {
    Scene scene;
    for (int i = 0; i < 10; ++i) scene.frame(1 / 60.0f);  // first frames size their buffers
    long before = benchsupport::allocations();
    long frames = 0;
    for (auto _ : state) {
        scene.frame(1 / 60.0f);
        ++frames;
    }
    state.counters["allocations_per_frame"] =
        frames ? static_cast<double>(benchsupport::allocations() - before) / static_cast<double>(frames) : 0;
    state.counters["skeletons"] = kSkeletons;
}
BENCHMARK(BM_SpineFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

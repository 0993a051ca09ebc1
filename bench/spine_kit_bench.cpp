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

#include "kits/spine/spine.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {
std::atomic<long> gAllocations{0};
}

extern "C" void* malloc(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

namespace {

constexpr int kSkeletons = 100;
constexpr int kBones = 30;
constexpr int kVertices = 600;

std::string makeSkeletonJson() {
    std::string json = R"({"skeleton": {"spine": "3.5.51"}, "bones": [{"name": "b0"})";
    for (int i = 1; i < kBones; ++i) {
        // A tree: each bone hangs from one of the last few.
        int parent = i < 4 ? i - 1 : i - 1 - (i % 3);
        json += R"(, {"name": "b)" + std::to_string(i) + R"(", "parent": "b)" + std::to_string(parent) +
                R"(", "length": 20, "x": 15, "rotation": )" + std::to_string((i * 37) % 90 - 45) + "}";
    }
    json += R"(], "slots": [{"name": "s", "bone": "b0", "attachment": "m"}], "skins": {"default": {"s": {"m": {"type": "mesh", "uvs": [)";
    std::string uvs, vertices, triangles;
    for (int v = 0; v < kVertices; ++v) {
        float u = (v % 30) / 29.0f, w = (v / 30) / 19.0f;
        uvs += (v ? "," : "") + std::to_string(u) + "," + std::to_string(w);
        int a = v % kBones, b = (v * 7 + 3) % kBones;
        vertices += (v ? "," : "") + std::string("2,") + std::to_string(a) + "," + std::to_string(u * 10) + "," +
                    std::to_string(w * 10) + ",0.6," + std::to_string(b) + ",1,2,0.4";
    }
    for (int row = 0; row < 19; ++row) {
        for (int col = 0; col < 29; ++col) {
            int i = row * 30 + col;
            std::string quad = std::to_string(i) + "," + std::to_string(i + 1) + "," + std::to_string(i + 31) + "," +
                               std::to_string(i + 31) + "," + std::to_string(i + 30) + "," + std::to_string(i);
            triangles += (triangles.empty() ? "" : ",") + quad;
        }
    }
    json += uvs + R"(], "triangles": [)" + triangles + R"(], "vertices": [)" + vertices + R"(], "hull": 4}}}},
        "animations": {"run": {"bones": {)";
    for (int i = 0; i < kBones; ++i) {
        json += (i ? "," : "") + std::string(R"("b)") + std::to_string(i) + R"(": {"rotate": [)";
        for (int k = 0; k <= 4; ++k) {
            json += (k ? "," : "") + std::string(R"({"time": )") + std::to_string(k * 0.25) + R"(, "angle": )" +
                    std::to_string((k % 2 ? 20 : -20) + i) + (k < 4 ? R"(, "curve": [0.3, 0, 0.7, 1]})" : "}");
        }
        json += R"(], "translate": [{"time": 0, "x": 0}, {"time": 1, "x": 5, "y": 3}]})";
    }
    json += "}}}}";
    return json;
}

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
    long before = gAllocations.load();
    long frames = 0;
    for (auto _ : state) {
        scene.frame(1 / 60.0f);
        ++frames;
    }
    state.counters["allocations_per_frame"] =
        frames ? static_cast<double>(gAllocations.load() - before) / static_cast<double>(frames) : 0;
    state.counters["skeletons"] = kSkeletons;
}
BENCHMARK(BM_SpineFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

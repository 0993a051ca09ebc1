// The middleware manager's pass per Spine skeleton with 100 and with 1,000
// skeletons: each skeleton is a chain of 18 bones with a region attachment
// on each (72 vertices, one material entry), playing a walk that turns every
// bone, every one at its own time. The per-skeleton cost (the pass's CPU
// time on the main thread over the skeletons it drew, GL calls that do
// nothing, so only the pass itself is counted) should not grow with their
// number.
//
// Each size runs in a fresh process of this program (`--child N`): it
// builds the skeletons, lets 10 passes grow the buffers and settle, then
// times as many passes as make 20,000 skeleton updates. A pair runs both
// sizes, alternating which goes first from pair to pair; the figure is the
// median of the pairs' ratios (1,000 over 100), with both sides' medians and
// the load.
//
// Skeletons made from the same skeleton and atlas bytes share their
// skeleton data (bones', slots' and attachments' data, the attachments'
// vertex records, the animations and their timelines): each keeps only its
// skeleton, bones, slots, animation state and track entries, and its
// renderer asks ahead only for those lines (the "own lines" each child
// prints); the shared records, read by every skeleton, stay in the cache.
//
// The floor (`--floor N [UPDATES] [OWN]`, in fresh processes alternated the
// same way) is a plain loop over the same bytes: each skeleton reads the
// 288 cache lines (18 KB) a frame of the runtime reads, OWN of them (the
// count the last child printed) from a block of its own and the rest from
// one block all skeletons share; its own blocks lie in one ascending walk
// that the hardware prefetches, every line is read, the bones' world
// transforms are written back, and the frame's vertices and indices (72 and
// 108) are copied into one shared buffer. It does no posing, no skinning and
// no material list; what it shows is how much of the growth with the count
// the memory alone makes.
//
// usage: bench_spine_crowd [PAIRS] [SMALL] [LARGE]
//        bench_spine_crowd --child N [UPDATES]  (one size alone, e.g. to profile)
//        bench_spine_crowd --floor N [UPDATES] [OWN]  (the floor alone)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Median.h"
#include "ProcessTreeCpu.h"
#include "NoUploadGL.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/MiddlewareRenderData.h"
#include "editor-support/Texture2D.h"
#include "editor-support/spine-support/SpineAnimation.h"
#include "editor-support/spine-support/SpineRuntimeHooks.h"
#include "scripting/script-engine/SeApi.h"

namespace {

using engine::middleware::MiddlewareManager;

constexpr int kBones = 18;
constexpr int kUpdates = 20000;

const char kAtlas[] = "\npage.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
                      "tile\n  rotate: false\n  xy: 0, 0\n  size: 16, 16\n  orig: 16, 16\n  offset: 0, 0\n"
                      "  index: -1\n";

std::string skeletonJson()
{
    std::string bones = R"({"name": "root"})", slots, skin, timelines;
    for (int i = 0; i < kBones; ++i) {
        const std::string name = "b" + std::to_string(i);
        bones += R"(, {"name": ")" + name + R"(", "parent": ")" + (i ? "b" + std::to_string(i - 1) : "root") +
                 R"(", "length": 8, "x": 8})";
        slots += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "bone": ")" + name +
                 R"(", "attachment": "tile"})";
        skin += std::string(i ? ", " : "") + R"("s)" + std::to_string(i) +
                R"(": {"tile": {"width": 16, "height": 16}})";
        timelines += std::string(i ? ", " : "") + "\"" + name +
                     R"(": {"rotate": [{"time": 0, "angle": -10}, {"time": 0.5, "angle": 10}, )"
                     R"({"time": 1, "angle": -10}]})";
    }
    return R"({"skeleton": {"spine": "3.5.51"}, "bones": [)" + bones + R"(], "slots": [)" + slots +
           R"(], "skins": {"default": {)" + skin + R"(}}, "animations": {"walk": {"bones": {)" + timelines + "}}}}";
}

engine::middleware::Texture2D* gPage = nullptr;

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One size in this process: prints the pass's microseconds per skeleton.
int child(int skeletons, int updates)
{
    benchsupport::NoUploadGL noUploads;
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addBindingRegistrar([](se::Object*) { return true; });
    engine->launch();
    gPage = new engine::middleware::Texture2D();
    gPage->setRealTextureIndex(1);
    const std::string path = "/tmp/bench_spine_crowd_" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << skeletonJson();
    std::vector<spine::SpineAnimation*> animations;
    spine::SpineAtlasSource atlas;
    atlas.text.assign(kAtlas, sizeof kAtlas - 1);
    atlas.pageTextures.emplace_back("page.png", gPage);
    for (int i = 0; i < skeletons; ++i) {
        auto* animation = new spine::SpineAnimation();
        animation->initWithJsonFile(path, atlas, 1);
        spTrackEntry* entry = animation->setAnimation(0, "walk", true);
        if (!entry)
            return 1;
        entry->trackTime = (i % 97) * 0.01f;
        animations.push_back(animation);
    }
    std::remove(path.c_str());
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    for (int i = 0; i < 10; ++i)
        manager->update(1 / 60.0f);
    const int passes = std::max(1, updates / skeletons);
    const double start = threadMilliseconds();
    for (int i = 0; i < passes; ++i)
        manager->update(1 / 60.0f);
    const double elapsed = threadMilliseconds() - start;
    const size_t vertices = manager->vertexBuffer().writePosition() / sizeof(engine::middleware::MiddlewareVertex);
    // The cache lines a skeleton's frame reads (the renderers' own lists),
    // which the floor's blocks should match.
    size_t lines = 0;
    for (auto* animation : animations)
        lines += animation->frameBytes() / 64;
    std::printf("per-skeleton-us %.4f vertices %zu own-lines %.0f\n", elapsed * 1e3 / passes / skeletons, vertices,
                static_cast<double>(lines) / skeletons);
    std::fflush(stdout);
    for (auto* animation : animations)
        animation->dropRef();
    MiddlewareManager::destroyInstance();
    gPage->dropRef();
    engine->cleanup();
    return 0;
}

// The floor in this process: prints microseconds per skeleton as child does.
int floorChild(int skeletons, int updates, size_t ownLines)
{
    constexpr size_t kLine = 64, kLines = 288;
    // The bones and the frame's vertices and indices come from the own block.
    ownLines = std::min(std::max<size_t>(ownLines, 34), kLines);
    const size_t blockBytes = kLine * ownLines, commonBytes = kLine * (kLines - ownLines);
    std::vector<unsigned char> common(commonBytes + kLine, 1);
    constexpr size_t kVertexBytes = 72 * sizeof(engine::middleware::MiddlewareVertex), kIndexBytes = 108 * 2;
    constexpr size_t kBoneBytes = (kBones + 1) * 6 * sizeof(float);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < skeletons; ++i) {
        auto* block = static_cast<unsigned char*>(std::aligned_alloc(kLine, blockBytes));
        for (size_t k = 0; k < blockBytes; ++k)
            block[k] = static_cast<unsigned char>(k * 7 + i);
        blocks.push_back(block);
    }
    std::sort(blocks.begin(), blocks.end());
    std::vector<unsigned char> shared(static_cast<size_t>(skeletons) * (kVertexBytes + kIndexBytes));
    volatile unsigned sink = 0;
    const auto pass = [&] {
        unsigned char* out = shared.data();
        unsigned sum = 0;
        for (unsigned char* block : blocks) {
            for (size_t at = 0; at < blockBytes; at += kLine)
                sum += block[at];
            for (size_t at = 0; at < commonBytes; at += kLine)
                sum += common[at];
            auto* bones = reinterpret_cast<float*>(block);
            for (size_t k = 0; k < kBoneBytes / sizeof(float); ++k)
                bones[k] += 1;
            std::memcpy(out, block + kBoneBytes, kVertexBytes + kIndexBytes);
            out += kVertexBytes + kIndexBytes;
        }
        sink = sink + sum;
    };
    for (int i = 0; i < 10; ++i)
        pass();
    const int passes = std::max(1, updates / skeletons);
    const double start = threadMilliseconds();
    for (int i = 0; i < passes; ++i)
        pass();
    const double elapsed = threadMilliseconds() - start;
    std::printf("per-skeleton-us %.4f sink %u\n", elapsed * 1e3 / passes / skeletons, sink);
    for (unsigned char* block : blocks)
        std::free(block);
    return 0;
}

// The own lines per skeleton the last child printed (the floor reads as many).
int gOwnLines = 288;

double runChild(const char* self, const char* mode, int skeletons)
{
    std::vector<std::string> args{self, mode, std::to_string(skeletons)};
    if (std::string(mode) == "--floor")
        args.insert(args.end(), {std::to_string(kUpdates), std::to_string(gOwnLines)});
    ChildProcess process(args);
    double perSkeleton = -1;
    process.readLines([&](const std::string& line, double) {
        if (line.rfind("per-skeleton-us ", 0) == 0) {
            perSkeleton = std::atof(line.c_str() + 16);
            const size_t own = line.find(" own-lines ");
            if (own != std::string::npos)
                gOwnLines = std::atoi(line.c_str() + own + 11);
        }
        return perSkeleton < 0;
    });
    process.wait();
    return perSkeleton;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--child")
        return child(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : kUpdates);
    if (argc > 2 && std::string(argv[1]) == "--floor")
        return floorChild(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : kUpdates,
                          argc > 4 ? static_cast<size_t>(std::atoi(argv[4])) : 288);
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 11;
    const int small = argc > 2 ? std::atoi(argv[2]) : 100;
    const int large = argc > 3 ? std::atoi(argv[3]) : 1000;
    std::printf("Spine pass per skeleton: %d and %d skeletons, %d pairs (load %.1f)\n", small, large, pairs,
                benchsupport::machineLoad());
    std::vector<double> smallCosts, largeCosts, ratios, smallFloors, largeFloors, floorRatios;
    for (int pair = 0; pair < pairs; ++pair) {
        // The order of the four runs alternates from pair to pair.
        const bool smallFirst = pair % 2 == 0;
        double a = 0, b = 0, fa = 0, fb = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == smallFirst) {
                a = runChild(argv[0], "--child", small);
                fa = runChild(argv[0], "--floor", small);
            } else {
                fb = runChild(argv[0], "--floor", large);
                b = runChild(argv[0], "--child", large);
            }
        }
        if (a <= 0 || b <= 0 || fa <= 0 || fb <= 0) {
            std::fprintf(stderr, "bench_spine_crowd: a child gave no figure\n");
            return 1;
        }
        smallCosts.push_back(a);
        largeCosts.push_back(b);
        ratios.push_back(b / a);
        smallFloors.push_back(fa);
        largeFloors.push_back(fb);
        floorRatios.push_back(fb / fa);
        std::printf("  pair %d: %d: %.2f us, %d: %.2f us per skeleton (%.2fx); floor %.3f and %.3f us (%.2fx)\n",
                    pair + 1, small, a, large, b, ratios.back(), fa, fb, floorRatios.back());
        std::fflush(stdout);
    }
    const double ratio = benchsupport::medianOf(ratios);
    const double smallCost = benchsupport::medianOf(smallCosts), largeCost = benchsupport::medianOf(largeCosts);
    const double smallFloor = benchsupport::medianOf(smallFloors), largeFloor = benchsupport::medianOf(largeFloors);
    std::printf("per skeleton: %d: %.2f us, %d: %.2f us; ratio %.2fx (target at most 1.3x: %s); load %.1f\n", small,
                smallCost, large, largeCost, ratio, ratio <= 1.3 ? "met" : "missed", benchsupport::machineLoad());
    std::printf("floor (the same bytes, plain loop): %d: %.3f us, %d: %.3f us; ratio %.2fx; the runtime over the "
                "floor: %.1fx at %d, %.1fx at %d; growth per skeleton %.2f us against the floor's %.2f us\n",
                small, smallFloor, large, largeFloor, benchsupport::medianOf(floorRatios), smallCost / smallFloor,
                small, largeCost / largeFloor, large, largeCost - smallCost, largeFloor - smallFloor);
    return 0;
}

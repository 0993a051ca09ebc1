// The middleware manager's per-frame pass for 100 renderers writing 600
// vertices each (in 6 pieces over two textures: 2 material entries each),
// with the two uploads on the headless Mesa driver, and beside it the pass
// with GL calls that do nothing. Every C++ heap allocation made
// during the measured frames is counted (operator new is replaced in this
// executable): a steady frame makes none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "../tests/native/gl/GLTestSupport.h"
#include "NoUploadGL.h"
#include "editor-support/IOBuffer.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/RenderDataWriter.h"

namespace {
std::atomic<long> gAllocations{0};
}

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    ++gAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    ++gAllocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace engine::middleware;

constexpr int kRenderers = 100;
constexpr int kPieces = 6;
constexpr int kVerticesPerPiece = 100;

class QuadRenderer : public IMiddleware {
public:
    explicit QuadRenderer(MiddlewareManager* m) : _manager(m), _material(kMaterialBufferBytes)
    {
        _vertices.resize(kVerticesPerPiece);
        for (int i = 0; i < kVerticesPerPiece; ++i)
            _vertices[i] = {float(i), float(i % 7), 0.5f, 0.25f, 255, 255, 255, 255};
        for (int q = 0; q + 3 < kVerticesPerPiece; q += 4) {
            const uint16_t quad[] = {0, 1, 2, 2, 3, 0};
            for (uint16_t k : quad)
                _indices.push_back(static_cast<uint16_t>(q + k));
        }
    }

    void update(float) override
    {
        RenderDataWriter writer;
        if (!writer.begin(_manager, &_material))
            return;
        for (int piece = 0; piece < kPieces; ++piece)
            writer.addPiece(piece / 3, spineBlendFunc(0, true), _vertices.data(), _vertices.size(), _indices.data(),
                            _indices.size());
        writer.end("Bench material data is too large,buffer has no space to put in it!!!!!!!!!!");
    }

private:
    MiddlewareManager* _manager;
    IOBuffer _material;
    std::vector<MiddlewareVertex> _vertices;
    std::vector<uint16_t> _indices;
};

void runFrames(benchmark::State& state, MiddlewareManager& manager)
{
    std::vector<std::unique_ptr<QuadRenderer>> renderers;
    for (int i = 0; i < kRenderers; ++i) {
        renderers.push_back(std::make_unique<QuadRenderer>(&manager));
        manager.addTimer(renderers.back().get());
    }
    manager.update(0.016f); // the warm-up frame grows the buffers once
    long before = gAllocations.load();
    for (auto _ : state)
        manager.update(0.016f);
    long allocations = gAllocations.load() - before;
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
    state.counters["vertices_per_frame"] = double(manager.vertexBuffer().writePosition() / sizeof(MiddlewareVertex));
    for (auto& r : renderers)
        manager.removeTimer(r.get());
}

void BM_PassOnMesa(benchmark::State& state)
{
    auto view = gltest::makeView();
    MiddlewareManager manager;
    runFrames(state, manager);
}
BENCHMARK(BM_PassOnMesa)->Unit(benchmark::kMicrosecond);

void BM_PassWithoutUploads(benchmark::State& state)
{
    benchsupport::NoUploadGL noUploads;
    MiddlewareManager manager;
    runFrames(state, manager);
}
BENCHMARK(BM_PassWithoutUploads)->Unit(benchmark::kMicrosecond);

} // namespace

// Cost of what the GL state cache does on the CPU: a redundant buffer bind
// (answered from the cache, no driver call) and the flip-Y and premultiply
// rewrites of an upload. No GL context is needed: nothing here reaches GL.
#include "platform/GLFunctions.h"
#include "platform/GLStateCache.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void noBind(GLenum, GLuint) {}

void BM_RedundantBindBuffer(benchmark::State& state) {
    engine::gl::functions().bindBuffer = noBind;
    engine::glstate::reset();
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, 5);
    for (auto _ : state) engine::glstate::bindBuffer(GL_ARRAY_BUFFER, 5);
    engine::gl::resetFunctions();
}
BENCHMARK(BM_RedundantBindBuffer);

void BM_PremultiplyRGBA(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4, 0x80);
    for (auto _ : state) {
        engine::glstate::premultiplyPixels(pixels.data(), pixels.data(), GL_RGBA, side, side);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_PremultiplyRGBA)->Arg(1024);

void BM_FlipRGBA(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4, 0x80);
    engine::glstate::reset();
    engine::glstate::pixelStore(engine::glstate::UNPACK_FLIP_Y_WEBGL, 1);
    for (auto _ : state) {
        engine::glstate::prepareUploadPixels(GL_RGBA, side, side, GL_UNSIGNED_BYTE, pixels.data(), 4);
        benchmark::ClobberMemory();
    }
    engine::glstate::reset();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_FlipRGBA)->Arg(1024);

}  // namespace

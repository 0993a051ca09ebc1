// Costs of the base types on hot paths: deep-copying a configuration-sized
// Value, converting numbers to text, growing a Data block and a frame's
// deferred-release drain.
#include "base/Data.h"
#include "base/Ref.h"
#include "base/Value.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

engine::Value makeSettings() {
    engine::ValueDict dict;
    for (int i = 0; i < 64; ++i) {
        engine::ValueList list;
        for (int j = 0; j < 8; ++j)
            list.emplace_back(j * 1.5);
        dict["key" + std::to_string(i)] = engine::Value(std::move(list));
        dict["name" + std::to_string(i)] = engine::Value("some setting text");
    }
    return engine::Value(std::move(dict));
}

void BM_ValueDeepCopy(benchmark::State& state) {
    engine::Value settings = makeSettings();
    for (auto _ : state) {
        engine::Value copy(settings);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ValueDeepCopy);

void BM_ValueDoubleToString(benchmark::State& state) {
    engine::Value number(1234.5678);
    for (auto _ : state)
        benchmark::DoNotOptimize(number.stringValue());
}
BENCHMARK(BM_ValueDoubleToString);

void BM_ValueStringToDouble(benchmark::State& state) {
    engine::Value text("1234.5678");
    for (auto _ : state)
        benchmark::DoNotOptimize(text.doubleValue());
}
BENCHMARK(BM_ValueStringToDouble);

// Appends 4 KiB chunks the way the file reader grows a buffer: release,
// realloc, adopt.
void BM_DataAppend(benchmark::State& state) {
    const int chunks = static_cast<int>(state.range(0));
    std::vector<unsigned char> chunk(4096, 0x5a);
    for (auto _ : state) {
        engine::Data data;
        for (int i = 0; i < chunks; ++i) {
            int64_t size = 0;
            unsigned char* block = data.releaseBuffer(&size);
            auto* grown = static_cast<unsigned char*>(std::realloc(block, size + chunk.size()));
            std::memcpy(grown + size, chunk.data(), chunk.size());
            data.adoptBuffer(grown, size + static_cast<int64_t>(chunk.size()));
        }
        benchmark::DoNotOptimize(data.bytes());
    }
    state.SetBytesProcessed(state.iterations() * chunks * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_DataAppend)->Arg(256);

// One frame's worth of objects handed to the pool and dropped at the drain.
void BM_PoolDrain(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    engine::DeferredReleasePool* pool = engine::DeferredReleaseRegistry::shared()->currentPool();
    for (auto _ : state) {
        for (int i = 0; i < objects; ++i)
            (new engine::Ref())->dropRefLater();
        pool->drain();
    }
    state.SetItemsProcessed(state.iterations() * objects);
}
BENCHMARK(BM_PoolDrain)->Arg(1000);

} // namespace

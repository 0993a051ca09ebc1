// File service and inflation costs: a cached resolution against a search
// that misses everywhere, and Unpacker inflation against zlib's own
// one-call uncompress on the same stream.
#include "base/ZipUtils.h"
#include "platform/linux/FileUtilsApple.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds four search paths p0 to p3, each with an "hd" subfolder, and puts one file, hit.png, at
// p3's top level; a FileUtilsApple gets those paths and the "hd" resolution order and is passed to
// FileUtils::setDelegate.
struct ScratchTree {
    std::string root;
    engine::FileUtilsApple* fu = nullptr;

    ScratchTree() {
        char pattern[] = "/tmp/engine-files-bench-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX of the local array in place, so root takes a copy
        // before the array goes out of scope.
        root = mkdtemp(pattern);
        std::vector<std::string> paths;
        for (int i = 0; i < 4; ++i) {
            paths.push_back(root + "/p" + std::to_string(i));
            std::filesystem::create_directories(paths.back() + "/hd");
        }
        std::ofstream(root + "/p3/hit.png") << "x";
        fu = new engine::FileUtilsApple();
        engine::FileUtils::setDelegate(fu);
        fu->initSearchDefaults();
        fu->setSearchPaths(paths);
        fu->setSearchResolutionsOrder({"hd"});
    }
    ~ScratchTree() { std::filesystem::remove_all(root); }
};

// A function-local static: built once on first use, shared by both resolve benchmarks, and removed
// from disk by its destructor at exit.
ScratchTree& tree() {
    static ScratchTree t;
    return t;
}

// The benchmark reads the delegate back through tree(), so the first call to either resolve
// benchmark builds the scratch tree.
void BM_ResolveHit(benchmark::State& state) {
    engine::FileUtils* fu = tree().fu;
    // One resolution outside the loop, so the timed iterations only repeat a lookup that has
    // already been done once.
    fu->fullPathForFilename("hit.png");
    for (auto _ : state) {
        benchmark::DoNotOptimize(fu->fullPathForFilename("hit.png"));
    }
}
BENCHMARK(BM_ResolveHit);

// 4 search paths x 2 resolutions, plus the bundle: every try is a stat.
void BM_ResolveMiss(benchmark::State& state) {
    engine::FileUtils* fu = tree().fu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fu->fullPathForFilename("miss.png"));
    }
}
BENCHMARK(BM_ResolveMiss);

struct Stream {
    std::string plain;
    std::string zlib;
};

const Stream& stream() {
    static Stream s = [] {
        Stream st;
        // A fixed seed of 5 gives the same 8 << 20 = 8,388,608 bytes on every run.
        std::mt19937 rng(5);
        st.plain.resize(8 << 20);
        // Text-like data: words from a small vocabulary.
        static const char* words[] = {"sprite ", "texture ", "frame ", "node ", "0.5 ", "1024 ", "\n", "{\"a\":"};
        size_t i = 0;
        while (i < st.plain.size()) {
            const char* w = words[rng() % 8];
            // The inner bound stops mid-word once the buffer is full, so the text is exactly 8
            // MiB.
            for (const char* c = w; *c && i < st.plain.size(); ++c) {
                st.plain[i++] = *c;
            }
        }
        // compressBound gives the worst-case size; compress2 writes the real length back into
        // bound, and the second resize trims the string to it.
        uLongf bound = compressBound(uLong(st.plain.size()));
        st.zlib.resize(bound);
        compress2(reinterpret_cast<Bytef*>(&st.zlib[0]), &bound, reinterpret_cast<const Bytef*>(st.plain.data()),
                  uLong(st.plain.size()), 6);
        st.zlib.resize(bound);
        return st;
    }();
    return s;
}

void BM_InflateUnpacker(benchmark::State& state) {
    const Stream& s = stream();
    // With Arg 0 the hint is 262144 (256 KiB); with Arg 1 it is the exact plain size.
    size_t hint = state.range(0) == 0 ? 262144 : s.plain.size();
    for (auto _ : state) {
        unsigned char* out = nullptr;
        int64_t n = engine::Unpacker::inflateBufferWithHint(reinterpret_cast<const unsigned char*>(s.zlib.data()),
                                                            uint32_t(s.zlib.size()), &out, hint);
        // Only the length is checked, not the bytes.
        if (n != int64_t(s.plain.size())) {
            state.SkipWithError("wrong length");
        }
        free(out);
    }
    // Throughput counts plain output bytes, so the Unpacker rows and the zlib row compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.plain.size()));
}
// 0: the default 256 KiB starting block (grows by doubling); 1: exact hint.
BENCHMARK(BM_InflateUnpacker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state) {
        unsigned char* out = static_cast<unsigned char*>(malloc(s.plain.size()));
        // n goes in as the buffer's capacity and comes back as the length written.
        uLongf n = uLongf(s.plain.size());
        if (uncompress(out, &n, reinterpret_cast<const Bytef*>(s.zlib.data()), uLong(s.zlib.size())) != Z_OK) {
            state.SkipWithError("uncompress failed");
        }
        free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.plain.size()));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

} // namespace

// Parsing two hot-update manifests of N assets each and diffing them (the
// work an update does before its first download), at 10,000 and 100,000
// assets: the second should cost about ten times the first. Beside it, the
// floor of any hash-map model: filling two std::unordered_map with the same
// keys and md5 texts, then looking every key up in the other; its own ratio
// between the two sizes shows what the memory hierarchy adds to a linear walk.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "hotupdate/Manifest.h"

namespace {

// A manifest of n assets; every tenth md5 differs by `generation`, and the
// newer generation adds and drops a few keys.
std::string makeManifest(int n, int generation)
{
    std::string text = "{\n\"packageUrl\": \"http://127.0.0.1:8000/pkg/\",\n\"version\": \"1.0." +
                       std::to_string(generation) + "\",\n\"assets\": {\n";
    for (int i = 0; i < n; ++i) {
        int key = i + generation * (i % 1000 == 0 ? n : 0);
        if (i > 0)
            text += ",\n";
        text += "\"res/asset-" + std::to_string(key) + ".png\": {\"path\": \"res/asset-" + std::to_string(key) +
                ".png\", \"md5\": \"" + std::to_string(i % 10 == 0 ? key * 31 + generation : key * 31) +
                "d41d8cd98f00b204e9800998ecf8427e\", \"size\": " + std::to_string(1000 + i % 977) + "}";
    }
    text += "\n},\n\"searchPaths\": [\"res\"]\n}\n";
    return text;
}

void BM_ParseAndDiff(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string older = makeManifest(n, 0);
    const std::string newer = makeManifest(n, 1);
    size_t changes = 0;
    for (auto _ : state) {
        auto* local = new engine::extension::Manifest(older, "/store/");
        auto* remote = new engine::extension::Manifest(newer, "/store/");
        changes = local->diffAssets(remote).size();
        benchmark::DoNotOptimize(changes);
        local->dropRef();
        remote->dropRef();
    }
    state.counters["changes"] = static_cast<double>(changes);
    state.counters["assets"] = n;
}
BENCHMARK(BM_ParseAndDiff)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BareHashMaps(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::pair<std::string, std::string>> older, newer;
    for (int generation = 0; generation < 2; ++generation) {
        auto& list = generation == 0 ? older : newer;
        for (int i = 0; i < n; ++i) {
            int key = i + generation * (i % 1000 == 0 ? n : 0);
            list.emplace_back("res/asset-" + std::to_string(key) + ".png",
                              std::to_string(i % 10 == 0 ? key * 31 + generation : key * 31) +
                                  "d41d8cd98f00b204e9800998ecf8427e");
        }
    }
    size_t differing = 0;
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> a, b;
        a.reserve(n);
        b.reserve(n);
        for (const auto& entry : older)
            a.emplace(entry.first, entry.second);
        for (const auto& entry : newer)
            b.emplace(entry.first, entry.second);
        differing = 0;
        for (const auto& entry : a) {
            auto match = b.find(entry.first);
            differing += match == b.end() || match->second != entry.second;
        }
        for (const auto& entry : b)
            differing += a.find(entry.first) == a.end();
        benchmark::DoNotOptimize(differing);
    }
    state.counters["changes"] = static_cast<double>(differing);
}
BENCHMARK(BM_BareHashMaps)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// Parsing two hot-update manifests of N assets each and diffing them (the
// work an update does before its first download), at 10,000 and 100,000
// assets: the second should cost about ten times the first. Beside it, the
// floor of the same work: RapidJSON parsing both texts in place, every asset
// object walked into a std::unordered_map of its md5, path, size and flag,
// and every key looked up in the other map. 11 pairs, the side going first
// alternating from pair to pair; the ratio is the median of the pairs'
// ratios, reported with the load average of the run.
//
// Also a manifest whose "groupVersions" holds about 2 MB of groups, the
// most groups that load with 270-byte versions (28 MB), or as many members
// of one group name, read whole beside one of the same size in assets, 5
// pairs (every row loads: one past the limit would compare a refusal with
// a load): bulk outside the asset list should cost about what the
// assets cost per byte (a group member is a quarter of an asset's bytes).
// Read whole from text, one thread does all of it; a game reads its release
// from a file with its records made during the parse, the file read and the
// records' index filed by helper threads beside it, while the groups are
// read on the main thread: what the main thread pays there (its wall time
// and CPU time in the call) is reported beside.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "Median.h"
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

struct FloorAsset {
    std::string md5;
    std::string path;
    int size = 0;
    bool compressed = false;
};

// The floor: parse, fill the map, diff.
std::unordered_map<std::string, FloorAsset> floorRead(const std::string& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidjson::Document document;
    document.ParseInsitu(buffer.data());
    std::unordered_map<std::string, FloorAsset> assets;
    auto found = document.FindMember("assets");
    if (found == document.MemberEnd() || !found->value.IsObject())
        return assets;
    assets.reserve(found->value.MemberCount());
    for (const auto& member : found->value.GetObject()) {
        FloorAsset asset;
        for (const auto& field : member.value.GetObject()) {
            const std::string name(field.name.GetString(), field.name.GetStringLength());
            if (name == "md5" && field.value.IsString())
                asset.md5.assign(field.value.GetString(), field.value.GetStringLength());
            else if (name == "path" && field.value.IsString())
                asset.path.assign(field.value.GetString(), field.value.GetStringLength());
            else if (name == "size" && field.value.IsInt())
                asset.size = field.value.GetInt();
            else if (name == "compressed" && field.value.IsBool())
                asset.compressed = field.value.GetBool();
        }
        assets.emplace(std::string(member.name.GetString(), member.name.GetStringLength()), std::move(asset));
    }
    return assets;
}

size_t floorParseAndDiff(const std::string& older, const std::string& newer)
{
    auto a = floorRead(older);
    auto b = floorRead(newer);
    size_t differing = 0;
    for (const auto& entry : a) {
        auto match = b.find(entry.first);
        differing += match == b.end() || match->second.md5 != entry.second.md5;
    }
    for (const auto& entry : b)
        differing += a.find(entry.first) == a.end();
    return differing;
}

size_t modelParseAndDiff(const std::string& older, const std::string& newer)
{
    auto* local = new engine::extension::Manifest(older, "/store/");
    auto* remote = new engine::extension::Manifest(newer, "/store/");
    const size_t changes = local->diffAssets(remote).size();
    local->dropRef();
    remote->dropRef();
    return changes;
}

double millisecondsOf(const std::function<size_t()>& work, size_t* result)
{
    const auto start = std::chrono::steady_clock::now();
    *result = work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(const std::vector<double>& values)
{
    return benchsupport::medianOf(values);
}

// Times two works in pairs, the side going first alternating from pair to
// pair: each side's times and each pair's ratio (first side over second).
struct PairTimes {
    std::vector<double> first, second, ratios;
    size_t firstResult = 0, secondResult = 0;
};
PairTimes timePairs(int pairs, const std::function<size_t()>& first, const std::function<size_t()>& second)
{
    PairTimes times;
    for (int pair = 0; pair < pairs; ++pair) {
        auto runFirst = [&] { times.first.push_back(millisecondsOf(first, &times.firstResult)); };
        auto runSecond = [&] { times.second.push_back(millisecondsOf(second, &times.secondResult)); };
        if (pair % 2 == 0) {
            runSecond();
            runFirst();
        } else {
            runFirst();
            runSecond();
        }
        times.ratios.push_back(times.first.back() / times.second.back());
    }
    return times;
}

void BM_ParseAndDiffBesideFloor(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string older = makeManifest(n, 0);
    const std::string newer = makeManifest(n, 1);
    constexpr int kPairs = 11;
    for (auto _ : state) {
        const PairTimes times = timePairs(
                kPairs, [&] { return modelParseAndDiff(older, newer); }, [&] { return floorParseAndDiff(older, newer); });
        const std::vector<double>& ratios = times.ratios;
        const size_t modelChanges = times.firstResult, floorChanges = times.secondResult;
        const double mine = median(times.first), theirs = median(times.second);
        double load[1] = {-1};
        getloadavg(load, 1);
        state.SetIterationTime(mine / 1000);
        state.counters["model_ms"] = mine;
        state.counters["floor_ms"] = theirs;
        state.counters["ratio"] = median(ratios);
        state.counters["load"] = load[0];
        state.counters["changes"] = static_cast<double>(modelChanges);
        state.counters["same_changes"] = modelChanges == floorChanges;
    }
    state.counters["assets"] = n;
}
BENCHMARK(BM_ParseAndDiffBesideFloor)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Bulk outside "assets": a manifest whose "groupVersions" holds `count`
// members (distinct names, or one name repeated; fewer than the 100,000
// that load, so both sides load) with versions padded to `versionBytes`,
// read whole, beside one of the same size in assets. Reading should cost
// about the same per byte.
std::string groupsManifest(size_t count, size_t versionBytes, bool repeated)
{
    std::string text = "{\n\"version\": \"1.0\",\n\"groupVersions\": {";
    for (size_t i = 0; i < count; ++i) {
        std::string version = "1.0." + std::to_string(i % 100);
        version.resize(std::max(version.size(), versionBytes), '0');
        text += (i ? ",\n\"" : "\n\"") + (repeated ? std::string("g") : "group-" + std::to_string(i)) + "\": \"" +
                version + "\"";
    }
    return text + "\n},\n\"assets\": {}\n}\n";
}

std::string assetsManifest(size_t bytes)
{
    std::string text = "{\n\"version\": \"1.0\",\n\"assets\": {";
    for (size_t i = 0; text.size() < bytes; ++i)
        text += (i ? ",\n\"" : "\n\"") + ("res/asset-" + std::to_string(i)) + "\": {\"path\": \"res/asset-" +
                std::to_string(i) + "\", \"md5\": \"d41d8cd98f00b204e9800998ecf8427e\", \"size\": 1000}";
    return text + "\n}\n}\n";
}

size_t readWhole(const std::string& text)
{
    auto* manifest = new engine::extension::Manifest(text, "/store/");
    const size_t count = manifest->assetMap()->size() + (manifest->isLoaded() ? 1 : 0);
    manifest->dropRef();
    return count;
}

// The calling thread's CPU time, in milliseconds.
double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Reads the file as a game reads its release (records made during the
// parse); the thread's CPU time in the call goes to *cpuMs.
size_t readAsGame(const std::string& path, std::vector<double>* cpuMs)
{
    auto* manifest = new engine::extension::Manifest();
    const double start = threadCpuMilliseconds();
    manifest->parseFileAsRecords(path);
    cpuMs->push_back(threadCpuMilliseconds() - start);
    const size_t count = manifest->assetMap()->size() + (manifest->isLoaded() ? 1 : 0);
    manifest->dropRef();
    return count;
}

std::string writeBenchFile(const std::string& name, const std::string& text)
{
    const std::string path = "/tmp/bench_hotupdate_manifest_" + std::to_string(getpid()) + "_" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return path;
}

// range(0): members; range(1): the versions' bytes; range(2): 1 for one
// group name repeated.
void BM_GroupVersionsBesideAssets(benchmark::State& state)
{
    const std::string groups = groupsManifest(static_cast<size_t>(state.range(0)),
                                              static_cast<size_t>(state.range(1)), state.range(2) != 0);
    const std::string assets = assetsManifest(groups.size());
    const std::string groupsPath = writeBenchFile("groups", groups);
    const std::string assetsPath = writeBenchFile("assets", assets);
    constexpr int kPairs = 5;
    for (auto _ : state) {
        const PairTimes times = timePairs(kPairs, [&] { return readWhole(groups); }, [&] { return readWhole(assets); });
        std::vector<double> groupsCpu, assetsCpu;
        const PairTimes game = timePairs(
                kPairs, [&] { return readAsGame(groupsPath, &groupsCpu); },
                [&] { return readAsGame(assetsPath, &assetsCpu); });
        double load[1] = {-1};
        getloadavg(load, 1);
        state.SetIterationTime(median(times.first) / 1000);
        state.counters["groups_ms"] = median(times.first);
        state.counters["assets_ms"] = median(times.second);
        state.counters["ratio"] = median(times.ratios);
        state.counters["game_groups_ms"] = median(game.first);
        state.counters["game_assets_ms"] = median(game.second);
        state.counters["game_ratio"] = median(game.ratios);
        state.counters["game_groups_cpu_ms"] = median(groupsCpu);
        state.counters["game_assets_cpu_ms"] = median(assetsCpu);
        state.counters["load"] = load[0];
        state.counters["loaded"] = times.firstResult == 1 && game.firstResult == 1;
    }
    std::remove(groupsPath.c_str());
    std::remove(assetsPath.c_str());
    state.counters["megabytes"] = static_cast<double>(groups.size()) / (1 << 20);
}
// About 2 MB of distinct groups; the most distinct groups that load, of
// 270-byte versions (28 MB); as many members of one name (1.4 MB).
BENCHMARK(BM_GroupVersionsBesideAssets)
        ->Args({87000, 0, 0})
        ->Args({99999, 270, 0})
        ->Args({99999, 0, 1})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

} // namespace

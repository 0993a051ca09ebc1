// A full hot update of N small assets (default 10,000; HOTUPDATE_BENCH_ASSETS
// changes it) from a loopback server, paced like the host at 60 and at 30
// frames a second, beside the curl command fetching the same files in one
// process, 32 transfers at a time (as many as the updater runs), followed by
// the same MD5 check of every file. Both talk to the same server
// (bench/LoopbackFileServer.h, fast enough that the clients set the pace);
// 10 pairs, the side going first alternating from pair to pair, and the
// ratio reported is the median of the pairs' ratios, with the load average
// of the run.
//
// Then the commit of a large release: a release of 99,000 assets
// (HOTUPDATE_BENCH_COMMIT_ASSETS changes it) whose files the game already
// has, so only the manifest changes: the largest gap between two frame
// starts from the first frame after the manager is made (it reads its
// manifests on a worker meanwhile) to the update's end, with update() called
// inside the first frame or the 31st (as a game calls it after a short
// wait), so the call itself counts, paced at 60 frames a second, in 10 runs;
// and the construction of a manager whose shipped manifest is that large.
// Run by hand:
//     build/bench/bench_hotupdate_update
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackFileServer.h"
#include "base/Scheduler.h"
#include "hotupdate/AssetsManagerEx.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"

extern char** environ;

namespace {

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;

int countFrom(const char* variable, int fallback)
{
    const char* text = std::getenv(variable);
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

int assetCount() { return countFrom("HOTUPDATE_BENCH_ASSETS", 10000); }

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double cpuSeconds(int who)
{
    struct rusage usage;
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    char hex[3];
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Fixture {
    std::string root;
    std::string base;
    std::unique_ptr<LoopbackFileServer> server;
    int assets = 0;
    std::vector<std::pair<std::string, std::string>> list; // path, MD5

    Fixture()
    {
        char pattern[] = "/tmp/hotupdate_bench_XXXXXX";
        root = std::string(mkdtemp(pattern)) + "/";
        assets = assetCount();
        server = std::make_unique<LoopbackFileServer>(root + "served");
        base = "http://127.0.0.1:" + std::to_string(server->port()) + "/files/";
        std::string entries;
        for (int i = 0; i < assets; ++i) {
            const std::string path = "d" + std::to_string(i % 100) + "/a" + std::to_string(i) + ".txt";
            const std::string bytes(256 + i % 512, static_cast<char>('a' + i % 26));
            writeFile(root + "served/pkg/" + path, bytes);
            list.emplace_back(path, md5Hex(bytes));
            entries += std::string(i ? ",\n" : "") + "\"" + path + "\": {\"path\": \"" + path + "\", \"md5\": \"" +
                    md5Hex(bytes) + "\", \"size\": " + std::to_string(bytes.size()) + "}";
        }
        const std::string urls = "\"packageUrl\": \"" + base + "pkg/\", \"remoteManifestUrl\": \"" + base +
                                 "project.manifest\", \"remoteVersionUrl\": \"" + base + "version.manifest\"";
        writeFile(root + "served/project.manifest", "{" + urls + ", \"version\": \"2\", \"assets\": {" + entries + "}}");
        writeFile(root + "served/version.manifest", "{" + urls + ", \"version\": \"2\"}");
        writeFile(root + "app/project.manifest", "{" + urls + ", \"version\": \"1\", \"assets\": {}}");
    }
    ~Fixture()
    {
        server.reset();
        std::filesystem::remove_all(root);
    }
};

// One update into a fresh storage folder; answers its wall time (0 when it
// did not end with all done).
double timeUpdate(Fixture& fixture, int run, int fps, double* cpu)
{
    const std::string storage = fixture.root + "store" + std::to_string(run);
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    auto* manager = new AssetsManagerEx(fixture.root + "app/project.manifest", storage);
    int end = -1;
    manager->setEventCallback([&end](EventAssetsManagerEx* e) {
        if (e->getEventCode() == EventAssetsManagerEx::EVENT_ALL_DONE ||
            e->getEventCode() == EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES)
            end = e->getEventCode();
    });
    manager->update();
    // Paced like the host: downloader events and completions arrive through
    // the scheduler's advance, once a frame.
    const auto period = std::chrono::microseconds(1000000 / fps);
    auto frame = std::chrono::steady_clock::now();
    while (end < 0) {
        engine::Application::scheduler()->advance(1.0f / fps);
        RunLoop::main().runOnce(false);
        frame += period;
        std::this_thread::sleep_until(frame);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    manager->dropRef();
    std::filesystem::remove_all(storage);
    std::filesystem::remove_all(storage + "_temp");
    return end == EventAssetsManagerEx::EVENT_ALL_DONE ? wall : 0.0;
}

// curl in one process, 32 transfers at a time, then the MD5 of every file
// against the manifest's; answers the wall time (0 when a file is wrong).
double timeCurl(Fixture& fixture, int run)
{
    const std::string out = fixture.root + "curl" + std::to_string(run) + "/";
    std::string config;
    for (const auto& asset : fixture.list)
        config += "url = \"" + fixture.base + "pkg/" + asset.first + "\"\noutput = \"" + out + asset.first + "\"\n";
    const std::string configPath = fixture.root + "curl.config";
    writeFile(configPath, config);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = spawn({"curl", "-s", "--no-progress-meter", "-f", "--create-dirs", "--parallel", "--parallel-max", "32", "-K", configPath},
                      -1);
    int status = 0;
    bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (const auto& asset : fixture.list) {
        std::ifstream in(out + asset.first, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ok = ok && md5Hex(bytes) == asset.second;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(out);
    return ok ? wall : 0.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Pairs of curl and the update, the first side alternating, so that both
// see the same machine; the ratio is the median of the pairs' ratios.
void BM_UpdateBesideCurl(benchmark::State& state)
{
    const int fps = static_cast<int>(state.range(0));
    Fixture fixture;
    auto* application = new engine::Application("hotupdate-bench", 32, 32);
    constexpr int kPairs = 10;
    for (auto _ : state) {
        std::vector<double> update, curl, cpu, curlCpu, ratios;
        for (int pair = 0; pair < kPairs; ++pair) {
            double seconds = 0, updateWall = 0, curlWall = 0;
            const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
            if (pair % 2 == 0)
                curlWall = timeCurl(fixture, pair);
            updateWall = timeUpdate(fixture, pair, fps, &seconds);
            if (pair % 2 == 1)
                curlWall = timeCurl(fixture, pair);
            curl.push_back(curlWall);
            update.push_back(updateWall);
            cpu.push_back(seconds);
            curlCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - childrenBefore);
            ratios.push_back(curlWall > 0 ? updateWall / curlWall : 0);
        }
        const double mine = median(update), theirs = median(curl);
        state.SetIterationTime(mine);
        state.counters["update_s"] = mine;
        state.counters["curl32_s"] = theirs;
        state.counters["ratio"] = median(ratios);
        state.counters["update_cpu_s"] = median(cpu);
        state.counters["curl_cpu_s"] = median(curlCpu);
        state.counters["load"] = loadAverage();
        state.counters["frames"] = mine * fps;
        state.counters["ok"] = *std::min_element(update.begin(), update.end()) > 0 &&
                               *std::min_element(curl.begin(), curl.end()) > 0;
        state.counters["assets"] = fixture.assets;
    }
    delete application;
}
BENCHMARK(BM_UpdateBesideCurl)->Arg(60)->Arg(30)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A release of n assets the game already has (same files, new version): the
// shipped manifest and the served one list the same assets.
struct LargeRelease {
    std::string root;
    std::unique_ptr<LoopbackFileServer> server;
    int assets = 0;

    LargeRelease()
    {
        char pattern[] = "/tmp/hotupdate_commit_bench_XXXXXX";
        root = std::string(mkdtemp(pattern)) + "/";
        assets = countFrom("HOTUPDATE_BENCH_COMMIT_ASSETS", 99000);
        server = std::make_unique<LoopbackFileServer>(root + "served");
        const std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/files/";
        std::string entries;
        entries.reserve(static_cast<size_t>(assets) * 96);
        for (int i = 0; i < assets; ++i) {
            const std::string path = "res/d" + std::to_string(i % 500) + "/asset-" + std::to_string(i) + ".png";
            entries += std::string(i ? ",\n" : "") + "\"" + path + "\": {\"path\": \"" + path +
                       "\", \"md5\": \"" + md5Hex(path) + "\", \"size\": " + std::to_string(1000 + i % 977) + "}";
        }
        const std::string urls = "\"packageUrl\": \"" + base + "pkg/\", \"remoteManifestUrl\": \"" + base +
                                 "project.manifest\", \"remoteVersionUrl\": \"" + base + "version.manifest\"";
        writeFile(root + "served/project.manifest",
                  "{" + urls + ", \"version\": \"2\", \"assets\": {" + entries + "}, \"searchPaths\": [\"res\"]}");
        writeFile(root + "served/version.manifest", "{" + urls + ", \"version\": \"2\"}");
        writeFile(root + "app/project.manifest",
                  "{" + urls + ", \"version\": \"1\", \"assets\": {" + entries + "}, \"searchPaths\": [\"res\"]}");
    }
    ~LargeRelease()
    {
        server.reset();
        std::filesystem::remove_all(root);
    }
};

// The largest gap between two frame starts (ms) from the first frame after
// the manager is made to the update's end, paced at 60 frames a second,
// update() called inside frame `updateFrame` (0 is the first); *constructMs
// is the manager's construction and *firstCallMs its first call.
double largestFrameGap(LargeRelease& release, int run, int updateFrame, double* constructMs, double* firstCallMs)
{
    const std::string storage = release.root + "store" + std::to_string(run);
    const auto constructStart = std::chrono::steady_clock::now();
    auto* manager = new AssetsManagerEx(release.root + "app/project.manifest", storage);
    *constructMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - constructStart).count();
    int end = -1;
    manager->setEventCallback([&end](EventAssetsManagerEx* e) {
        const int code = e->getEventCode();
        if (code == EventAssetsManagerEx::EVENT_ALL_DONE || code == EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES ||
            code == EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED ||
            code == EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE)
            end = code;
    });
    const auto period = std::chrono::microseconds(1000000 / 60);
    auto frame = std::chrono::steady_clock::now();
    auto previous = frame;
    double largest = 0;
    int frames = 0;
    while (end < 0) {
        const auto now = std::chrono::steady_clock::now();
        largest = std::max(largest, std::chrono::duration<double, std::milli>(now - previous).count());
        previous = now;
        if (frames++ == updateFrame) {
            manager->update();
            *firstCallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now).count();
        }
        engine::Application::scheduler()->advance(1.0f / 60);
        RunLoop::main().runOnce(false);
        frame += period;
        std::this_thread::sleep_until(frame);
    }
    const auto now = std::chrono::steady_clock::now();
    largest = std::max(largest, std::chrono::duration<double, std::milli>(now - previous).count());
    manager->dropRef();
    std::filesystem::remove_all(storage);
    std::filesystem::remove_all(storage + "_temp");
    return end == EventAssetsManagerEx::EVENT_ALL_DONE ? largest : -1;
}

void BM_CommitLargeReleaseFrameGap(benchmark::State& state)
{
    LargeRelease release;
    auto* application = new engine::Application("hotupdate-bench", 32, 32);
    constexpr int kRuns = 10;
    const int updateFrame = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<double> gaps, constructs, firstCalls;
        for (int run = 0; run < kRuns; ++run) {
            double construct = 0, firstCall = 0;
            gaps.push_back(largestFrameGap(release, run, updateFrame, &construct, &firstCall));
            constructs.push_back(construct);
            firstCalls.push_back(firstCall);
        }
        state.SetIterationTime(median(gaps) / 1000);
        state.counters["gap_median_ms"] = median(gaps);
        state.counters["gap_max_ms"] = *std::max_element(gaps.begin(), gaps.end());
        state.counters["construct_ms"] = median(constructs);
        state.counters["first_call_ms"] = median(firstCalls);
        state.counters["first_call_max_ms"] = *std::max_element(firstCalls.begin(), firstCalls.end());
        state.counters["ok"] = *std::min_element(gaps.begin(), gaps.end()) >= 0;
        state.counters["assets"] = release.assets;
        state.counters["load"] = loadAverage();
    }
    delete application;
}
// The argument is the frame update() is called in.
BENCHMARK(BM_CommitLargeReleaseFrameGap)->Arg(0)->Arg(30)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

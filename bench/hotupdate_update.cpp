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
// Then a manager made over a release of 99,000 assets
// (HOTUPDATE_BENCH_COMMIT_ASSETS changes it) inside a frame of the game loop
// paced at 60 frames a second, and update() to a release whose files the
// game already has (so only the manifest changes), beside the same loop
// without the manager: each side in a fresh process of this program, the
// side going first alternating from pair to pair (HOTUPDATE_BENCH_PAIRS,
// default 7). The construction's time, and the largest gap between two frame
// starts from the construction to update() and on to the update's end.
// The same construction in the real host (game-runtime: its GL view, and
// the text-input box's preparation, which starts on worker threads 0.1 s
// after the first frame and loads the text libraries): a game makes a
// `jsb.AssetsManager` inside frame 10, while that preparation is under way,
// or inside frame 60, its libraries long loaded, beside the same game
// without it; the construction's time in the script and the frame gaps.
// And a release of five assets whose manifest is large for other reasons
// (a 30 MB unknown member, 99,999 groups, 1,000,000 unknown members, 6 MB
// in each asset): fetched, the largest frame gap over the update beside the
// loop alone; stored, the construction beside the 99,000-asset release's.
// Run by hand (the construction alone:
// --benchmark_filter=ConstructionBesideTheLoop; in the host:
// --benchmark_filter=ConstructionInTheHost; the bulky release:
// --benchmark_filter=BulkyRelease):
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

#include "ChildProcess.h"
#include "LoopbackFileServer.h"
#include "Median.h"
#include "base/Scheduler.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/ReleaseCommit.h"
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

double median(const std::vector<double>& values)
{
    return benchsupport::medianOf(values);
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

    // Each asset's file served (its bytes its path, which the md5 is of),
    // and a shipped release beside the first that has none of them.
    void serveFiles()
    {
        for (int i = 0; i < assets; ++i) {
            const std::string path = "res/d" + std::to_string(i % 500) + "/asset-" + std::to_string(i) + ".png";
            writeFile(root + "served/pkg/" + path, path);
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/files/";
        writeFile(root + "app-empty/project.manifest",
                  "{\"packageUrl\": \"" + base + "pkg/\", \"remoteManifestUrl\": \"" + base +
                      "project.manifest\", \"remoteVersionUrl\": \"" + base +
                      "version.manifest\", \"version\": \"1\", \"assets\": {}}");
    }
};

// ---- construction beside the game loop ------------------------------------------------------

constexpr int kConstructFrame = 10;

double milliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The process's resident memory in KiB.
long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Page faults of the process so far that needed no reading.
long minorFaults()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The calling thread's CPU time so far, in the kernel (page faults, the
// zeroing of fresh pages, reads) and out of it.
struct ThreadCpu {
    double userMs = 0, systemMs = 0;
};

ThreadCpu threadCpu()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ThreadCpu{ms(usage.ru_utime), ms(usage.ru_stime)};
}

// The game loop's pace, 60 frames a second, and when each frame started.
struct FramePacer {
    const std::chrono::microseconds period{1000000 / 60};
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::time_point> starts;

    void startFrame()
    {
        std::this_thread::sleep_until(next);
        next += period;
        starts.push_back(std::chrono::steady_clock::now());
    }
};

// One side of the construction benchmark, run in a process of its own: the
// game loop paced at 60 frames a second for at least `frames` frames. With
// the manager, one is made over the release's 99,000-asset shipped manifest
// (and, when cached, storage holding the same release already) inside frame
// kConstructFrame, update() is called inside frame `updateFrame`, and the
// loop runs on to the update's end. Prints the largest gap between two frame
// starts from the frame before the construction to the one after update()
// (the target's window) and over the whole run, the construction (wall and
// CPU) and the call, and the frames run.
int runSide(bool withManager, const std::string& root, int updateFrame, int frames, bool cached)
{
    const std::string storage = root + "store-" + std::to_string(getpid());
    if (cached) {
        std::filesystem::create_directories(storage);
        std::filesystem::copy_file(root + "served/project.manifest", storage + "/project.manifest");
        // The release's files too, where they are served (the storage
        // check would set aside a storage short of them), with the record
        // of their sizes a commit leaves beside them (the check reads it).
        if (std::filesystem::exists(root + "served/pkg")) {
            std::filesystem::copy(root + "served/pkg", storage, std::filesystem::copy_options::recursive);
            engine::extension::ReleaseCommit::StoredSizes sizes;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(storage)) {
                if (entry.is_regular_file() && entry.path().filename() != "project.manifest")
                    sizes[std::filesystem::relative(entry.path(), storage).string()] = entry.file_size();
            }
            writeFile(engine::extension::ReleaseCommit::storedPathOf(storage + "/"),
                      engine::extension::ReleaseCommit::storedText(sizes));
        }
    }
    auto* application = new engine::Application("hotupdate-bench", 32, 32);
    AssetsManagerEx* manager = nullptr;
    int end = -1;
    double constructMs = 0, constructCpuMs = 0, constructSystemMs = 0, callMs = 0;
    long constructFaults = 0, constructKiB = 0;
    FramePacer pacer;
    std::vector<std::chrono::steady_clock::time_point>& starts = pacer.starts;
    for (int frame = 0; frame < frames || (withManager && end < 0); ++frame) {
        pacer.startFrame();
        if (withManager && frame == kConstructFrame) {
            const ThreadCpu cpu0 = threadCpu();
            const long faults0 = minorFaults();
            const long resident0 = residentKiB();
            const auto t0 = std::chrono::steady_clock::now();
            manager = new AssetsManagerEx(root + "app/project.manifest", storage);
            constructMs = milliseconds(t0, std::chrono::steady_clock::now());
            const ThreadCpu cpu1 = threadCpu();
            constructSystemMs = cpu1.systemMs - cpu0.systemMs;
            constructCpuMs = cpu1.userMs - cpu0.userMs + constructSystemMs;
            constructFaults = minorFaults() - faults0;
            constructKiB = residentKiB() - resident0;
            if (manager->getState() != AssetsManagerEx::STATE_IDLE)
                return 3;
            // Construction alone (for a profiler): --frames -1.
            if (frames < 0) {
                std::printf("SIDE construct %.3f constructcpu %.3f constructsys %.3f faults %ld resident+ %ld KiB\n",
                            constructMs, constructCpuMs, constructSystemMs, constructFaults, constructKiB);
                std::fflush(stdout);
                // A later run that gets the same process id starts from
                // no storage too.
                std::filesystem::remove_all(storage);
                std::filesystem::remove_all(storage + "_temp");
                return 0;
            }
            manager->setEventCallback([&end](EventAssetsManagerEx* e) {
                const int code = e->getEventCode();
                if (code == EventAssetsManagerEx::EVENT_ALL_DONE || code == EventAssetsManagerEx::EVENT_NOTHING_NEWER ||
                    code == EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES ||
                    code == EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED ||
                    code == EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE)
                    end = code;
            });
        }
        if (withManager && frame == updateFrame) {
            const auto t0 = std::chrono::steady_clock::now();
            manager->update();
            callMs = milliseconds(t0, std::chrono::steady_clock::now());
        }
        engine::Application::scheduler()->advance(1.0f / 60);
        RunLoop::main().runOnce(false);
        if (frame > 100000)
            return 4;
    }
    starts.push_back(std::chrono::steady_clock::now());
    double window = 0, all = 0;
    size_t at = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
        const double gap = milliseconds(starts[i - 1], starts[i]);
        if (gap > all) {
            all = gap;
            at = i;
        }
        if (static_cast<int>(i) >= kConstructFrame && static_cast<int>(i) <= updateFrame + 1)
            window = std::max(window, gap);
    }
    if (manager)
        manager->dropRef();
    delete application;
    std::filesystem::remove_all(storage);
    std::filesystem::remove_all(storage + "_temp");
    const bool ok = !withManager || end == (cached ? EventAssetsManagerEx::EVENT_NOTHING_NEWER
                                                   : EventAssetsManagerEx::EVENT_ALL_DONE);
    std::printf("SIDE window %.3f all %.3f at %zu construct %.3f constructcpu %.3f constructsys %.3f call %.3f frames %zu\n",
                window, all, at, constructMs, constructCpuMs, constructSystemMs, callMs, starts.size() - 1);
    std::fflush(stdout);
    return ok ? 0 : 5;
}

// Waits for a side's process: its CPU (user and system), and whether it
// ended well (a line on standard error when not).
bool sideEnded(ChildProcess& child, const char* what, double* cpu)
{
    rusage usage{};
    const int status = child.wait(&usage);
    *cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::fprintf(stderr, "%s side failed: %s %d\n", what, WIFEXITED(status) ? "exit" : "signal",
                 WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return false;
}

// Counters name_ms (the median) and name_max_ms (the largest).
void medianAndLargest(benchmark::State& state, const std::string& name, const std::vector<double>& values)
{
    state.counters[name + "_ms"] = median(values);
    state.counters[name + "_max_ms"] = *std::max_element(values.begin(), values.end());
}

struct SideRun {
    double window = -1, all = -1, at = 0, construct = 0, constructCpu = 0, constructSystem = 0, call = 0, frames = 0, cpu = 0;
};

// Runs one side in a fresh process of this program; window -1 when it failed.
SideRun spawnSide(bool withManager, const std::string& root, int updateFrame, int frames, bool cached)
{
    ChildProcess child({selfExecutable(), "--side", withManager ? "manager" : "loop", "--root", root, "--update-frame",
                        std::to_string(updateFrame), "--frames", std::to_string(frames), "--cached",
                        cached ? "1" : "0"});
    SideRun run;
    child.readLines([&](const std::string& line, double) {
        if (line.compare(0, 5, "SIDE ") != 0)
            return true;
        std::sscanf(line.c_str(),
                    "SIDE window %lf all %lf at %lf construct %lf constructcpu %lf constructsys %lf call %lf frames %lf",
                    &run.window, &run.all, &run.at, &run.construct, &run.constructCpu, &run.constructSystem, &run.call,
                    &run.frames);
        return false;
    }, 600);
    if (!sideEnded(child, withManager ? "manager" : "loop", &run.cpu))
        run.window = -1;
    return run;
}

// Runs `pairs` pairs of two sides, the side going first alternating from
// pair to pair, and hands each pair's runs to `take`.
template <class RunA, class RunB, class Take>
void alternatePairs(int pairs, RunA runA, RunB runB, Take take)
{
    for (int pair = 0; pair < pairs; ++pair) {
        decltype(runA()) a;
        decltype(runB()) b;
        for (int turn = 0; turn < 2; ++turn) {
            if ((pair + turn) % 2 == 0)
                a = runA();
            else
                b = runB();
        }
        take(a, b);
    }
}

// The construction of a manager over a 99,000-asset release beside the game
// loop at 60 frames a second, each side (with the manager, and the same loop
// without) in a fresh process, the side going first alternating from pair
// to pair after a warm-up run of each: the largest frame gap from the frame
// before the construction to the one after update() (median of each side,
// median of the pairs' ratios), the construction's wall and CPU time (and
// the kernel's part of it, also for the slowest construction), the update()
// call, the gaps over the whole run to the update's end, each side's CPU. Arguments: the frame update() is called in (the construction's
// own, or 30 frames later) and whether storage already holds the release
// (two 99,000-asset manifests to read: shipped and cached).
void BM_ConstructionBesideTheLoop(benchmark::State& state)
{
    const int updateFrame = kConstructFrame + static_cast<int>(state.range(0));
    const bool cached = state.range(1) != 0;
    LargeRelease release;
    const int pairs = countFrom("HOTUPDATE_BENCH_PAIRS", 7);
    for (auto _ : state) {
        // The warm-up manager run also gives the frames both sides run.
        const SideRun warm = spawnSide(true, release.root, updateFrame, 0, cached);
        const int frames = static_cast<int>(warm.frames);
        spawnSide(false, release.root, updateFrame, frames, cached);
        std::vector<double> window, loopWindow, ratios, all, loopAll, construct, constructCpu, constructSystem, call,
                cpu, loopCpu;
        bool ok = warm.window >= 0;
        alternatePairs(
                pairs, [&] { return spawnSide(true, release.root, updateFrame, frames, cached); },
                [&] { return spawnSide(false, release.root, updateFrame, frames, cached); },
                [&](const SideRun& mine, const SideRun& loop) {
            ok = ok && mine.window >= 0 && loop.window >= 0;
            window.push_back(mine.window);
            loopWindow.push_back(loop.window);
            ratios.push_back(loop.window > 0 ? mine.window / loop.window : 0);
            all.push_back(mine.all);
            loopAll.push_back(loop.all);
            construct.push_back(mine.construct);
            constructCpu.push_back(mine.constructCpu);
            constructSystem.push_back(mine.constructSystem);
            call.push_back(mine.call);
            cpu.push_back(mine.cpu);
            loopCpu.push_back(loop.cpu);
        });
        state.SetIterationTime(median(window) / 1000);
        medianAndLargest(state, "gap", window);
        medianAndLargest(state, "loop_gap", loopWindow);
        state.counters["ratio"] = median(ratios);
        medianAndLargest(state, "construct", construct);
        state.counters["construct_cpu_ms"] = median(constructCpu);
        state.counters["construct_sys_ms"] = median(constructSystem);
        // Where the slowest construction's time went: a fresh page is
        // zeroed in the kernel, and on some virtual machines its first
        // touch costs far more than the zeroing.
        const size_t slowest = static_cast<size_t>(std::max_element(construct.begin(), construct.end()) - construct.begin());
        state.counters["slowest_cpu_ms"] = constructCpu[slowest];
        state.counters["slowest_sys_ms"] = constructSystem[slowest];
        state.counters["call_ms"] = median(call);
        state.counters["run_gap_ms"] = median(all);
        state.counters["loop_run_gap_ms"] = median(loopAll);
        state.counters["cpu_s"] = median(cpu);
        state.counters["loop_cpu_s"] = median(loopCpu);
        state.counters["frames"] = frames;
        // Both targets in every pair: the construction within 50 ms and no
        // frame gap over 50 ms from it to update().
        bool met = true;
        for (size_t i = 0; i < construct.size(); ++i)
            met = met && construct[i] <= 50 && window[i] <= 50;
        state.counters["met"] = met;
        state.counters["ok"] = ok;
        state.counters["assets"] = release.assets;
        state.counters["load"] = loadAverage();
    }
}
// {frames from the construction to update(), storage holding the release}
BENCHMARK(BM_ConstructionBesideTheLoop)
    ->Args({0, 0})
    ->Args({30, 0})
    ->Args({30, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- an update that fetches the whole release ----------------------------------------------

// One side of the fetch benchmark, in a process of its own: the game loop
// paced at 60 frames a second for at least `frames` frames. With the
// manager, one is made over a shipped release holding none of the files
// inside frame kConstructFrame and update() called in the same frame; the
// loop runs on to the update's end, or, with stopAfter > 0, the process
// ends at once (as a kill would) once that many assets are in, leaving the
// record of the update in `storage`'s temporary folder. Prints the largest
// gap between two frame starts, the frame it ended, the largest gap of the
// commit (from the frame of the last asset's event 6 to the one after
// event 8) and its frames, and the frames run.
int runFetchSide(bool withManager, const std::string& root, const std::string& storage, int frames, int stopAfter)
{
    auto* application = new engine::Application("hotupdate-bench", 32, 32);
    AssetsManagerEx* manager = nullptr;
    int end = -1, done = 0;
    size_t lastAsset = 0, allDone = 0;
    FramePacer pacer;
    std::vector<std::chrono::steady_clock::time_point>& starts = pacer.starts;
    for (int frame = 0; frame < frames || (withManager && end < 0); ++frame) {
        pacer.startFrame();
        if (withManager && frame == kConstructFrame) {
            manager = new AssetsManagerEx(root + "app-empty/project.manifest", storage);
            manager->setEventCallback([&end, &done, stopAfter, &lastAsset, &allDone, &starts](EventAssetsManagerEx* e) {
                const int code = e->getEventCode();
                if (code == EventAssetsManagerEx::EVENT_ASSET_DONE && ++done == stopAfter) {
                    std::printf("SIDE stopped %d\n", done);
                    std::fflush(stdout);
                    _exit(0);
                }
                if (code == EventAssetsManagerEx::EVENT_ASSET_DONE)
                    lastAsset = starts.size() - 1;
                if (code == EventAssetsManagerEx::EVENT_ALL_DONE)
                    allDone = starts.size() - 1;
                if (code == EventAssetsManagerEx::EVENT_ALL_DONE || code == EventAssetsManagerEx::EVENT_NOTHING_NEWER ||
                    code == EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES ||
                    code == EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED ||
                    code == EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE)
                    end = code;
            });
            manager->update();
        }
        engine::Application::scheduler()->advance(1.0f / 60);
        RunLoop::main().runOnce(false);
        if (frame > 1000000)
            return 4;
    }
    starts.push_back(std::chrono::steady_clock::now());
    double all = 0, commit = 0;
    size_t at = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
        const double gap = milliseconds(starts[i - 1], starts[i]);
        if (gap > all) {
            all = gap;
            at = i;
        }
        if (i > lastAsset && i <= allDone + 1)
            commit = std::max(commit, gap);
    }
    if (manager)
        manager->dropRef();
    delete application;
    std::printf("SIDE all %.3f at %zu commit %.3f commitframes %zu frames %zu\n", all, at, commit,
                allDone > lastAsset ? allDone - lastAsset : 0, starts.size() - 1);
    std::fflush(stdout);
    return !withManager || end == EventAssetsManagerEx::EVENT_ALL_DONE ? 0 : 5;
}

struct FetchRun {
    double all = -1, at = 0, commit = 0, commitFrames = 0, frames = 0, cpu = 0;
    bool stopped = false;
};

FetchRun spawnFetchSide(bool withManager, const std::string& root, const std::string& storage, int frames,
                        int stopAfter)
{
    ChildProcess child({selfExecutable(), "--side", withManager ? "fetch-manager" : "fetch-loop", "--root", root,
                        "--storage", storage, "--frames", std::to_string(frames), "--stop-after",
                        std::to_string(stopAfter)});
    FetchRun run;
    child.readLines([&](const std::string& line, double) {
        if (line.compare(0, 9, "SIDE all ") == 0)
            std::sscanf(line.c_str(), "SIDE all %lf at %lf commit %lf commitframes %lf frames %lf", &run.all, &run.at,
                        &run.commit, &run.commitFrames, &run.frames);
        run.stopped = line.compare(0, 13, "SIDE stopped ") == 0;
        return line.compare(0, 5, "SIDE ") != 0;
    }, 1800);
    if (!sideEnded(child, withManager ? "fetch manager" : "fetch loop", &run.cpu))
        run.all = -1;
    return run;
}

// An update that fetches every file of a 99,000-asset release (a 12 MB
// manifest) over loopback, beside the same loop without it for as many
// frames, each side a fresh process, the side going first alternating from
// pair to pair after a warm-up run of each (HOTUPDATE_BENCH_PAIRS, default
// 3): the largest gap between two frame starts over the whole run (the
// construction, the update's start, its record written at each tenth of
// its progress, the commit), and the largest of the commit alone (from the
// frame of the last asset's event to the one after event 8). Argument 1: the update resumed, its first run
// ended at once (as a kill would) after 30% of the assets; the second run,
// measured, reads the record the first left and fetches the rest.
// Left out of what a game's host pays (bench/README.md says so): libcurl is
// linked at this program's start, so its loading at a run's first download
// is never in the window (bench_network_first_use measures it in the host),
// and without a script no event objects are made for a callback.
void BM_UpdateFetchingTheRelease(benchmark::State& state)
{
    const bool resumed = state.range(0) != 0;
    LargeRelease release;
    release.serveFiles();
    const int pairs = countFrom("HOTUPDATE_BENCH_PAIRS", 3);
    const std::string storage = release.root + "store";
    auto managerRun = [&](int frames) {
        std::filesystem::remove_all(storage);
        std::filesystem::remove_all(storage + "_temp");
        if (resumed && !spawnFetchSide(true, release.root, storage, 0, release.assets * 3 / 10).stopped)
            return FetchRun();
        return spawnFetchSide(true, release.root, storage, frames, 0);
    };
    for (auto _ : state) {
        const FetchRun warm = managerRun(0);
        const int frames = static_cast<int>(warm.frames);
        spawnFetchSide(false, release.root, storage, frames, 0);
        std::vector<double> all, loopAll, ratios, cpu, loopCpu, at, commit, commitFrames;
        bool ok = warm.all >= 0;
        for (int pair = 0; pair < pairs; ++pair) {
            FetchRun mine, loop;
            for (int turn = 0; turn < 2; ++turn) {
                if ((pair + turn) % 2 == 0)
                    mine = managerRun(frames);
                else
                    loop = spawnFetchSide(false, release.root, storage, frames, 0);
            }
            ok = ok && mine.all >= 0 && loop.all >= 0;
            all.push_back(mine.all);
            at.push_back(mine.at);
            commit.push_back(mine.commit);
            commitFrames.push_back(mine.commitFrames);
            loopAll.push_back(loop.all);
            ratios.push_back(loop.all > 0 ? mine.all / loop.all : 0);
            cpu.push_back(mine.cpu);
            loopCpu.push_back(loop.cpu);
        }
        state.SetIterationTime(median(all) / 1000);
        medianAndLargest(state, "run_gap", all);
        state.counters["at_frame"] = median(at);
        medianAndLargest(state, "commit_gap", commit);
        // How long the commit ran, in frames of 1/60 s.
        state.counters["commit_frames"] = median(commitFrames);
        medianAndLargest(state, "loop_run_gap", loopAll);
        state.counters["ratio"] = median(ratios);
        state.counters["cpu_s"] = median(cpu);
        state.counters["loop_cpu_s"] = median(loopCpu);
        state.counters["frames"] = frames;
        // No frame gap over 100 ms in any run.
        state.counters["met"] = *std::max_element(all.begin(), all.end()) <= 100;
        state.counters["ok"] = ok;
        state.counters["assets"] = release.assets;
        state.counters["load"] = loadAverage();
    }
}
BENCHMARK(BM_UpdateFetchingTheRelease)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a bulky release of few assets --------------------------------------------------------

// The shapes of a release of five assets whose text is large for other
// reasons, each under the manifest limits (32 MiB as read and as the
// manager stores it, indented).
enum BulkyShape { kLongUnknownString, kManyGroups, kManyUnknownKeys, kLongTextInAssets, kBulkyShapes };

const char* const kBulkyShapeNames[] = {"one unknown key of a 30,000,000-byte string",
                                        "99,999 groupVersions of 280 bytes",
                                        "1,000,000 unknown top-level keys", "6 MB of unknown text in each of 5 assets"};

// Release 2 of one of the shapes served beside its five files, and a
// shipped release 1 with no assets.
struct BulkyRelease {
    std::string root;
    std::unique_ptr<LoopbackFileServer> server;

    explicit BulkyRelease(BulkyShape shape)
    {
        char pattern[] = "/tmp/hotupdate_bulky_bench_XXXXXX";
        root = std::string(mkdtemp(pattern)) + "/";
        server = std::make_unique<LoopbackFileServer>(root + "served");
        const std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/files/";
        const std::string urls = "\"packageUrl\": \"" + base + "pkg/\", \"remoteManifestUrl\": \"" + base +
                                 "project.manifest\", \"remoteVersionUrl\": \"" + base + "version.manifest\"";
        std::string text = "{" + urls + ", \"version\": \"2\", \"assets\": {";
        for (int i = 0; i < 5; ++i) {
            const std::string path = "bulky/a" + std::to_string(i) + ".txt";
            writeFile(root + "served/pkg/" + path, path);
            text += std::string(i ? ", " : "") + "\"" + path + "\": {\"path\": \"" + path + "\", \"md5\": \"" +
                    md5Hex(path) + "\"";
            if (shape == kLongTextInAssets)
                text += ", \"notes\": \"" + std::string(6000000, 'n') + "\"";
            text += "}";
        }
        text += "}";
        if (shape == kLongUnknownString)
            text += ", \"notes\": \"" + std::string(30000000, 'n') + "\"";
        if (shape == kManyGroups) {
            text += ", \"groupVersions\": {";
            char name[16];
            for (int i = 0; i < 99999; ++i) {
                // 280 bytes a member with its quotes, colon and comma.
                std::snprintf(name, sizeof name, "g%05d", i);
                text += std::string(i ? "," : "") + "\"" + name + "\":\"" + std::string(270, 'v') + "\"";
            }
            text += "}";
        }
        if (shape == kManyUnknownKeys) {
            char member[32];
            for (int i = 0; i < 1000000; ++i) {
                std::snprintf(member, sizeof member, ",\"k%06d\":%d", i, i % 10);
                text += member;
            }
        }
        writeFile(root + "served/project.manifest", text + "}");
        writeFile(root + "served/version.manifest", "{" + urls + ", \"version\": \"2\"}");
        writeFile(root + "app/project.manifest", "{" + urls + ", \"version\": \"1\", \"assets\": {}}");
    }
    ~BulkyRelease()
    {
        server.reset();
        std::filesystem::remove_all(root);
    }
};

// A bulky release of five assets beside the game loop at 60 frames a
// second, each side a fresh process, the side going first alternating from
// pair to pair after a warm-up run of each (HOTUPDATE_BENCH_PAIRS, default
// 3). Arguments: the shape, and what is run.
// Fetched (0): a manager made over the shipped release inside frame 10
// updates to the bulky one (its record of the update written at the start
// and after each asset, the commit), beside the loop without it: the largest
// gap between two frame starts over the whole run and the frame it ended.
// Stored (1): storage holds the bulky release; a manager is made over it
// inside frame 10 (and update() called 30 frames later finds nothing
// newer), beside the same for storage holding the 99,000-asset release of
// the construction benchmark above: the constructions' times and the
// largest frame gaps.
void BM_BulkyRelease(benchmark::State& state)
{
    const auto shape = static_cast<BulkyShape>(state.range(0));
    const bool stored = state.range(1) != 0;
    state.SetLabel(std::string(kBulkyShapeNames[shape]) + (stored ? ", stored" : ", fetched"));
    BulkyRelease bulky(shape);
    std::unique_ptr<LargeRelease> reference;
    if (stored)
        reference = std::make_unique<LargeRelease>();
    const int pairs = countFrom("HOTUPDATE_BENCH_PAIRS", 3);
    const int updateFrame = kConstructFrame + (stored ? 30 : 0);
    auto mine = [&](int frames) { return spawnSide(true, bulky.root, updateFrame, frames, stored); };
    auto theirs = [&](int frames) {
        return stored ? spawnSide(true, reference->root, updateFrame, frames, true)
                      : spawnSide(false, bulky.root, updateFrame, frames, false);
    };
    for (auto _ : state) {
        const SideRun warm = mine(0);
        const int frames = static_cast<int>(warm.frames);
        theirs(frames);
        std::vector<double> all, otherAll, at, construct, otherConstruct, ratios, cpu, otherCpu;
        bool ok = warm.window >= 0;
        alternatePairs(pairs, [&] { return mine(frames); }, [&] { return theirs(frames); },
                       [&](const SideRun& a, const SideRun& b) {
            ok = ok && a.window >= 0 && b.window >= 0;
            all.push_back(a.all);
            at.push_back(a.at);
            otherAll.push_back(b.all);
            cpu.push_back(a.cpu);
            otherCpu.push_back(b.cpu);
            construct.push_back(a.construct);
            otherConstruct.push_back(b.construct);
            if (stored)
                ratios.push_back(b.construct > 0 ? a.construct / b.construct : 0);
            else
                ratios.push_back(b.all > 0 ? a.all / b.all : 0);
        });
        const char* other = stored ? "release99k_" : "loop_";
        state.SetIterationTime((stored ? median(construct) : median(all)) / 1000);
        medianAndLargest(state, "run_gap", all);
        state.counters["at_frame"] = median(at);
        medianAndLargest(state, std::string(other) + "run_gap", otherAll);
        if (stored) {
            medianAndLargest(state, "construct", construct);
            medianAndLargest(state, std::string(other) + "construct", otherConstruct);
        }
        state.counters["ratio"] = median(ratios);
        state.counters["cpu_s"] = median(cpu);
        state.counters[std::string(other) + "cpu_s"] = median(otherCpu);
        // Fetched: no frame gap over 100 ms in any run. Stored: each
        // construction within the 99,000-asset release's beside it, or
        // within 50 ms.
        bool met = true;
        for (size_t i = 0; i < all.size(); ++i)
            met = met && (stored ? construct[i] <= std::max(50.0, otherConstruct[i]) : all[i] <= 100);
        state.counters["met"] = met;
        state.counters["ok"] = ok;
        state.counters["load"] = loadAverage();
    }
}
BENCHMARK(BM_BulkyRelease)
    ->ArgsProduct({{kLongUnknownString, kManyGroups, kManyUnknownKeys, kLongTextInAssets}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- construction in the host, beside a real game's first frames ----------------------------

// A game for the host (game-runtime) clearing its screen at every frame;
// with `constructFrame` > 0 it makes a `jsb.AssetsManager` over the
// release's shipped manifest inside that frame, timed in the script. At
// frame kHostEndFrame it prints the construction's time, the gap from the
// start of the construction's frame to the next one's (`after`, the same
// frame on the side without it), the largest gap from frame 2 on and its
// frame. The host does what it does for every game: its GL view, and the
// text-input box's preparation on worker threads after the first frame.
constexpr int kHostEndFrame = 90;

bool writeHostGame(const std::string& dir, int constructFrame, int gapFrame, const std::string& manifest,
                   const std::string& storage)
{
    std::filesystem::create_directories(dir + "/jsb-adapter");
    std::ofstream(dir + "/jsb-adapter/jsb-builtin.js") << "// nothing\n";
    std::ofstream game(dir + "/main.js");
    game << "var gl = __gl;\n"
            "var constructFrame = " << constructFrame << ", gapFrame = " << gapFrame
         << ", endFrame = " << kHostEndFrame << ";\n"
            "var frame = 0, last = -1, largest = 0, at = 0, after = 0, construct = 0, state = -1, from = 0, to = 0;\n"
            "var manager = null;\n"
            "globalThis.gameTick = function (ms) {\n"
            "    gl.clearColor(0.2, 0.4, 0.6, 1);\n"
            "    gl.clear(gl.COLOR_BUFFER_BIT);\n"
            "    ++frame;\n"
            "    if (frame > 2) {\n"
            "        var gap = ms - last;\n"
            "        if (gap > largest) { largest = gap; at = frame; }\n"
            "        if (frame === gapFrame + 1) after = gap;\n"
            "    }\n"
            "    last = ms;\n"
            "    if (frame === constructFrame) {\n"
            "        from = Date.now();\n"
            "        var t0 = performance.now();\n"
            "        manager = new jsb.AssetsManager('" << manifest << "', '" << storage << "');\n"
            "        construct = performance.now() - t0;\n"
            "        to = Date.now();\n"
            "        state = manager.getState();\n"
            "    }\n"
            "    if (frame === endFrame)\n"
            "        console.log('hostrun construct ' + construct + ' after ' + after + ' largest ' + largest +\n"
            "                    ' at ' + at + ' state ' + state + ' from ' + from + ' to ' + to);\n"
            "};\n";
    return static_cast<bool>(game);
}

struct HostRun {
    double construct = -1, after = -1, largest = -1, at = 0, state = -1, cpu = 0;
    // Thread starts on the main thread inside the construction: their time
    // in all, the longest, and the time of those made while a library was
    // being loaded.
    double threadStartMs = 0, longestThreadStartMs = 0, underLoadMs = 0;
    std::string library; // the library being loaded then
    // The main thread's CPU over the construction, from the watch's samples
    // every 2 ms (the samples around it: a few milliseconds more at most).
    double mainCpuMs = -1;
};

struct Interval {
    double from, ms;
    bool overlaps(const Interval& o) const { return from < o.from + o.ms && o.from < from + ms; }
};

// One run of a game in a fresh host; `after` -1 when it failed.
HostRun runHostGame(const std::string& bundle, const std::string& writable, const std::string& storage,
                    bool withManager)
{
    // The watch (bench/thread_start_watch.c) in both sides alike.
    ChildProcess child({"/usr/bin/env", std::string("LD_PRELOAD=") + HOTUPDATE_THREAD_WATCH, HOTUPDATE_HOST,
                        "--bundle", bundle, "--writable", writable, "--frames", std::to_string(kHostEndFrame + 1)});
    HostRun run;
    double from = 0, to = 0;
    std::vector<Interval> starts, loads;
    std::vector<std::string> names;
    std::vector<std::pair<double, double>> cpuSamples; // wall ms, the main thread's CPU ms
    child.readLines([&](const std::string& line, double) {
        Interval i{0, 0};
        if (std::sscanf(line.c_str(), "watch maincpu %lf %lf", &i.from, &i.ms) == 2)
            cpuSamples.emplace_back(i.from, i.ms);
        else if (std::sscanf(line.c_str(), "watch threadstart %lf %lf", &i.from, &i.ms) == 2)
            starts.push_back(i);
        else if (std::sscanf(line.c_str(), "watch libraryload %lf %lf", &i.from, &i.ms) == 2) {
            loads.push_back(i);
            names.push_back(line.substr(line.find_last_of(' ') + 1));
        }
        const size_t at = line.find("hostrun ");
        if (at != std::string::npos)
            std::sscanf(line.c_str() + at,
                        "hostrun construct %lf after %lf largest %lf at %lf state %lf from %lf to %lf",
                        &run.construct, &run.after, &run.largest, &run.at, &run.state, &from, &to);
        return true;
    }, 600);
    // Date.now() counts whole milliseconds.
    const Interval construction{from - 1, to - from + 2};
    for (const Interval& start : starts) {
        if (from <= 0 || !construction.overlaps(start))
            continue;
        run.threadStartMs += start.ms;
        run.longestThreadStartMs = std::max(run.longestThreadStartMs, start.ms);
        for (size_t l = 0; l < loads.size(); ++l) {
            if (loads[l].overlaps(start)) {
                run.underLoadMs += start.ms;
                run.library = names[l];
                break;
            }
        }
    }
    if (from > 0) {
        double before = -1, after = -1;
        for (const auto& sample : cpuSamples) {
            if (sample.first <= from)
                before = sample.second;
            if (sample.first >= to + 1 && after < 0)
                after = sample.second;
        }
        if (before >= 0 && after >= 0)
            run.mainCpuMs = after - before;
    }
    rusage usage{};
    const int status = child.wait(&usage);
    run.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The manager made answers idle, its shipped manifest read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        (withManager && run.state != AssetsManagerEx::STATE_IDLE))
        run.after = -1;
    std::filesystem::remove_all(storage);
    std::filesystem::remove_all(storage + "_temp");
    return run;
}

// A manager made over the 99,000-asset release inside frame 10 of a game in
// the real host (the text-input preparation under way: it starts 0.1 s
// after the first frame and loads the text libraries), or inside frame 60
// (the preparation's libraries long loaded), beside the same game without
// the manager; each side a fresh host process, pairs alternating which goes
// first after a warm-up run of each. Printed: the construction (median, largest), the
// gap after the construction's frame with and without it and the median of
// the pairs' differences, each side's largest gap, each side's CPU (the
// host's threads, wait4), the load before and after; and, from the watch
// preloaded into both sides (bench/thread_start_watch.c), the main
// thread's CPU over the construction, the time the construction's thread
// starts took on the main thread (those of 1 ms or more), the part of it spent while another thread was loading a library
// (a thread start waits for the dynamic loader's lock meanwhile), and in
// how many runs that happened.
void BM_ConstructionInTheHost(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    const int constructFrame = static_cast<int>(state.range(0));
    LargeRelease release;
    const std::string with = release.root + "game-with", without = release.root + "game-without",
                      writable = release.root + "writable", storage = release.root + "host-store";
    std::filesystem::create_directories(writable);
    if (!writeHostGame(with, constructFrame, constructFrame, release.root + "app/project.manifest", storage) ||
        !writeHostGame(without, 0, constructFrame, release.root + "app/project.manifest", storage)) {
        state.SkipWithError("the games could not be written");
        return;
    }
    const int pairs = countFrom("HOTUPDATE_BENCH_PAIRS", 7);
    for (auto _ : state) {
        const double loadBefore = loadAverage();
        runHostGame(with, writable, storage, true);
        runHostGame(without, writable, storage, false);
        std::vector<double> construct, after, loopAfter, added, largest, loopLargest, cpu, loopCpu, threadStart,
                underLoad, mainCpu;
        double longestThreadStart = 0;
        for (int pair = 0; pair < pairs; ++pair) {
            HostRun mine, loop;
            for (int turn = 0; turn < 2; ++turn) {
                if ((pair + turn) % 2 == 0)
                    mine = runHostGame(with, writable, storage, true);
                else
                    loop = runHostGame(without, writable, storage, false);
            }
            if (mine.after < 0 || loop.after < 0) {
                state.SkipWithError("a game did not run to its end");
                break;
            }
            std::fprintf(stderr,
                         "pair %d: construction %.1f ms (main thread's CPU %.0f ms; thread starts %.1f ms, %.1f of it "
                         "during a library load%s%s), "
                         "gap after it %.1f ms (largest %.1f at frame %.0f); without: %.1f ms (largest %.1f at "
                         "frame %.0f)\n",
                         pair, mine.construct, mine.mainCpuMs, mine.threadStartMs, mine.underLoadMs,
                         mine.library.empty() ? "" : ": ",
                         mine.library.c_str(), mine.after, mine.largest,
                         mine.at, loop.after, loop.largest, loop.at);
            threadStart.push_back(mine.threadStartMs);
            mainCpu.push_back(mine.mainCpuMs);
            underLoad.push_back(mine.underLoadMs);
            longestThreadStart = std::max(longestThreadStart, mine.longestThreadStartMs);
            construct.push_back(mine.construct);
            after.push_back(mine.after);
            loopAfter.push_back(loop.after);
            added.push_back(mine.after - loop.after);
            largest.push_back(mine.largest);
            loopLargest.push_back(loop.largest);
            cpu.push_back(mine.cpu);
            loopCpu.push_back(loop.cpu);
        }
        if (construct.empty())
            break;
        state.SetIterationTime(median(construct) / 1000);
        state.counters["construct_ms"] = median(construct);
        state.counters["construct_max_ms"] = *std::max_element(construct.begin(), construct.end());
        state.counters["gap_after_ms"] = median(after);
        state.counters["loop_gap_after_ms"] = median(loopAfter);
        state.counters["added_gap_ms"] = median(added);
        state.counters["largest_gap_ms"] = median(largest);
        state.counters["loop_largest_gap_ms"] = median(loopLargest);
        state.counters["cpu_s"] = median(cpu);
        state.counters["loop_cpu_s"] = median(loopCpu);
        // The construction's thread starts (1 ms or more each) on the main
        // thread: their time, the time of those made during a library load
        // (medians), the longest of all runs, and in how many runs one was.
        state.counters["construct_main_cpu_ms"] = median(mainCpu);
        state.counters["thread_start_ms"] = median(threadStart);
        state.counters["thread_start_under_load_ms"] = median(underLoad);
        state.counters["thread_start_max_ms"] = longestThreadStart;
        state.counters["runs_under_load"] =
                static_cast<double>(std::count_if(underLoad.begin(), underLoad.end(), [](double v) { return v > 0; }));
        state.counters["load_before"] = loadBefore;
        state.counters["load"] = loadAverage();
    }
}
// {the frame the manager is made in}
BENCHMARK(BM_ConstructionInTheHost)->Arg(10)->Arg(60)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::string side, root, storage;
    int updateFrame = 0, frames = 0, stopAfter = 0;
    bool cached = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--side")
            side = value;
        else if (name == "--root")
            root = value;
        else if (name == "--update-frame")
            updateFrame = std::atoi(value.c_str());
        else if (name == "--frames")
            frames = std::atoi(value.c_str());
        else if (name == "--cached")
            cached = value == "1";
        else if (name == "--storage")
            storage = value;
        else if (name == "--stop-after")
            stopAfter = std::atoi(value.c_str());
    }
    if (side == "fetch-manager" || side == "fetch-loop")
        return runFetchSide(side == "fetch-manager", root, storage, frames, stopAfter);
    if (!side.empty())
        return runSide(side == "manager", root, updateFrame, frames, cached);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

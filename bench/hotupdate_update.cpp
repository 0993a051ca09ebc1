// A full hot update of N small assets (default 10,000; HOTUPDATE_BENCH_ASSETS
// changes it) from a loopback server, paced like the host at 60 and at 30
// frames a second, beside the curl command fetching the same files in one
// process, 32 transfers at a time (as many as the updater runs), followed by
// the same MD5 check of every file. Both talk to the same server
// (bench/LoopbackFileServer.h, fast enough that the clients set the pace);
// the two alternate for a few rounds and the medians are reported with their
// ratio. Run by hand:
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

int assetCount()
{
    const char* text = std::getenv("HOTUPDATE_BENCH_ASSETS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 10000;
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

// Rounds alternate curl and the update, so that both see the same machine.
void BM_UpdateBesideCurl(benchmark::State& state)
{
    const int fps = static_cast<int>(state.range(0));
    Fixture fixture;
    auto* application = new engine::Application("hotupdate-bench", 32, 32);
    constexpr int kRounds = 3;
    for (auto _ : state) {
        std::vector<double> update, curl, cpu;
        for (int round = 0; round < kRounds; ++round) {
            curl.push_back(timeCurl(fixture, round));
            double seconds = 0;
            update.push_back(timeUpdate(fixture, round, fps, &seconds));
            cpu.push_back(seconds);
        }
        const double mine = median(update), theirs = median(curl);
        state.SetIterationTime(mine);
        state.counters["update_s"] = mine;
        state.counters["curl32_s"] = theirs;
        state.counters["ratio"] = theirs > 0 ? mine / theirs : 0;
        state.counters["update_cpu_s"] = median(cpu);
        state.counters["frames"] = mine * fps;
        state.counters["ok"] = *std::min_element(update.begin(), update.end()) > 0 &&
                               *std::min_element(curl.begin(), curl.end()) > 0;
        state.counters["assets"] = fixture.assets;
    }
    delete application;
}
BENCHMARK(BM_UpdateBesideCurl)->Arg(60)->Arg(30)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

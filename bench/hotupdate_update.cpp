// A full hot update of N small assets (default 10,000; HOTUPDATE_BENCH_ASSETS
// changes it) from a loopback server, beside fetching the same files with
// the curl command in a loop (one process per file, as a script would).
// Both talk to the same server (tests/fixtures/hotupdate/release_server.py);
// wall time and CPU time are reported, the update's CPU as this process's,
// the loop's as its children's. Run by hand:
//     build/bench/bench_hotupdate_update
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// The loopback server over `root`; answers its port (0 on failure).
int startServer(const std::string& root, pid_t* pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    *pid = spawn({"/usr/bin/python3", std::string(ENGINE_SOURCE_DIR) + "/tests/fixtures/hotupdate/release_server.py",
                  "--root", root},
                 fds[1]);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    int port = 0;
    if (!out || fscanf(out, "PORT %d", &port) != 1)
        port = 0;
    if (out)
        fclose(out);
    return port;
}

struct Fixture {
    std::string root;
    std::string base;
    pid_t server = -1;
    int assets = 0;

    Fixture()
    {
        char pattern[] = "/tmp/hotupdate_bench_XXXXXX";
        root = std::string(mkdtemp(pattern)) + "/";
        assets = assetCount();
        int port = startServer(root + "served", &server);
        base = "http://127.0.0.1:" + std::to_string(port) + "/files/";
        std::string list;
        for (int i = 0; i < assets; ++i) {
            const std::string path = "d" + std::to_string(i % 100) + "/a" + std::to_string(i) + ".txt";
            const std::string bytes(256 + i % 512, static_cast<char>('a' + i % 26));
            writeFile(root + "served/pkg/" + path, bytes);
            list += std::string(i ? ",\n" : "") + "\"" + path + "\": {\"path\": \"" + path + "\", \"md5\": \"" +
                    md5Hex(bytes) + "\", \"size\": " + std::to_string(bytes.size()) + "}";
        }
        const std::string urls = "\"packageUrl\": \"" + base + "pkg/\", \"remoteManifestUrl\": \"" + base +
                                 "project.manifest\", \"remoteVersionUrl\": \"" + base + "version.manifest\"";
        writeFile(root + "served/project.manifest", "{" + urls + ", \"version\": \"2\", \"assets\": {" + list + "}}");
        writeFile(root + "served/version.manifest", "{" + urls + ", \"version\": \"2\"}");
        writeFile(root + "app/project.manifest", "{" + urls + ", \"version\": \"1\", \"assets\": {}}");
    }
    ~Fixture()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        std::filesystem::remove_all(root);
    }
};

void BM_FullUpdate(benchmark::State& state)
{
    Fixture fixture;
    auto* application = new engine::Application("hotupdate-bench", 32, 32);
    int run = 0;
    for (auto _ : state) {
        const std::string storage = fixture.root + "store" + std::to_string(run++);
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        auto* manager = new AssetsManagerEx(fixture.root + "app/project.manifest", storage);
        int end = -1;
        manager->setEventCallback([&end](EventAssetsManagerEx* e) {
            if (e->getEventCode() == EventAssetsManagerEx::EVENT_ALL_DONE ||
                e->getEventCode() == EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES)
                end = e->getEventCode();
        });
        manager->update();
        // Paced like the host at 60 frames a second: downloader events and
        // completions arrive through the scheduler's advance, once a frame.
        auto frame = std::chrono::steady_clock::now();
        while (end < 0) {
            engine::Application::scheduler()->advance(1.0f / 60);
            RunLoop::main().runOnce(false);
            frame += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(frame);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu;
        state.counters["ok"] = end == EventAssetsManagerEx::EVENT_ALL_DONE;
        state.counters["assets"] = fixture.assets;
        manager->dropRef();
    }
    delete application;
}
BENCHMARK(BM_FullUpdate)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_CurlLoop(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        int failures = 0;
        for (int i = 0; i < fixture.assets; ++i) {
            const std::string path = "d" + std::to_string(i % 100) + "/a" + std::to_string(i) + ".txt";
            pid_t pid = spawn({"curl", "-s", "-f", "--create-dirs", "-o", fixture.root + "curl/" + path,
                               fixture.base + "pkg/" + path},
                              -1);
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++failures;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - cpu;
        state.counters["failures"] = failures;
        state.counters["assets"] = fixture.assets;
    }
}
BENCHMARK(BM_CurlLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

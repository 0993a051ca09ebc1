// A 200 MiB file from the loopback server: the downloader's file task (the
// application's scheduler advanced at 60 frames per second, as the main
// loop does) beside the curl command line writing the same file (medians;
// time_vs_curl is the figure with a target). It also reports the main
// thread's time per frame spent advancing the scheduler, which delivers the
// downloader's events.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "Median.h"
#include "base/Scheduler.h"
#include "network/Downloader.h"
#include "platform/Application.h"

namespace {

constexpr int64_t kSize = 200ll * 1024 * 1024;

struct Setup {
    std::string dir;
    std::unique_ptr<downloadtest::LoopbackServer> server;
    engine::Application* application = nullptr;

    Setup()
    {
        char pattern[] = "/tmp/downloader_bench_XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        dir = pattern;
        std::filesystem::create_directories(dir + "/served");
        const std::string block = downloadtest::patternBytes(1 << 20, 7);
        std::ofstream out(dir + "/served/big.bin", std::ios::binary);
        for (int64_t i = 0; i < kSize / static_cast<int64_t>(block.size()); ++i)
            out << block;
        out.close();
        server = std::make_unique<downloadtest::LoopbackServer>(dir + "/served");
        setenv("EGL_PLATFORM", "surfaceless", 0);
        application = new engine::Application("bench", 32, 32);
    }
    ~Setup()
    {
        delete application;
        server.reset();
        std::filesystem::remove_all(dir);
    }
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the calling thread: what a frame costs, without the time the
// machine spent on other work meanwhile.
double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

double median(const std::vector<double>& values)
{
    return benchsupport::medianOf(values);
}

// One iteration: the curl command line and the downloader fetch the file in
// turn (the order alternates), so that a busy machine slows both alike.
void BM_FileTaskBesideCurl(benchmark::State& state)
{
    Setup& s = setup();
    const std::string url = s.server->url("big.bin");
    std::shared_ptr<engine::Scheduler> scheduler = engine::Application::scheduler();
    std::vector<double> curlTimes, downloaderTimes;
    double frameSeconds = 0, worstFrame = 0, frameCpu = 0;
    std::vector<double> frameCpuTimes;
    int64_t frames = 0;

    auto runCurl = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (!downloadtest::runsCleanly({"/usr/bin/curl", "-s", "-o", s.dir + "/curl.bin", url}))
            state.SkipWithError("curl failed");
        curlTimes.push_back(secondsSince(start));
    };
    auto runDownloader = [&] {
        const auto start = std::chrono::steady_clock::now();
        engine::network::Downloader d;
        bool done = false;
        d.setOnFileTaskSuccess([&](const engine::network::DownloadTask&) { done = true; });
        d.setOnTaskError([&](const engine::network::DownloadTask&, int, int, const std::string&) {
            done = true;
            state.SkipWithError("download failed");
        });
        d.createDownloadFileTask(url, s.dir + "/downloader.bin", "big");
        auto nextFrame = std::chrono::steady_clock::now();
        while (!done) {
            const auto frameStart = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuSeconds();
            scheduler->advance(1.0f / 60);
            const double cpu = threadCpuSeconds() - cpuStart;
            const double spent = secondsSince(frameStart);
            frameSeconds += spent;
            worstFrame = std::max(worstFrame, spent);
            frameCpu += cpu;
            frameCpuTimes.push_back(cpu);
            ++frames;
            nextFrame += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(nextFrame);
        }
        downloaderTimes.push_back(secondsSince(start));
    };

    bool curlFirst = true;
    for (auto _ : state) {
        if (curlFirst) {
            runCurl();
            runDownloader();
        } else {
            runDownloader();
            runCurl();
        }
        curlFirst = !curlFirst;
        state.SetIterationTime(downloaderTimes.back());
    }
    const double mib = static_cast<double>(kSize) / (1 << 20);
    state.counters["downloader_MiB_s"] = mib / median(downloaderTimes);
    state.counters["curl_MiB_s"] = mib / median(curlTimes);
    state.counters["time_vs_curl"] = median(downloaderTimes) / median(curlTimes);
    state.counters["us_per_frame"] = frames ? frameSeconds / frames * 1e6 : 0;
    state.counters["worst_frame_us"] = worstFrame * 1e6;
    state.counters["cpu_us_per_frame"] = frames ? frameCpu / frames * 1e6 : 0;
    std::sort(frameCpuTimes.begin(), frameCpuTimes.end());
    if (!frameCpuTimes.empty()) {
        state.counters["p99_frame_cpu_us"] = frameCpuTimes[frameCpuTimes.size() * 99 / 100] * 1e6;
        state.counters["worst_frame_cpu_us"] = frameCpuTimes.back() * 1e6;
    }
}
BENCHMARK(BM_FileTaskBesideCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

} // namespace

// What a player hears of the audio engine's latency, through its front end
// (engine::AudioEngine) on OpenAL's wave writer:
//  - a cold play2d (the file neither played nor preloaded before; the device
//    open) to its first non-silent sample in the capture, for Ogg Vorbis
//    files of 1 s and 6 s (decoded whole) and 60 s (streamed). Target: each
//    under 20 ms plus one mixing period of the writer (1,024 frames at
//    48 kHz, 21.3 ms), which the figure includes since the capture is
//    written a period at a time;
//  - the main thread's time in stopAll with 24 streaming sounds playing
//    (target: under 1 ms).
// The sounds are made at start-up with libsndfile; the audio engine's tick
// runs on a scheduler of the benchmark's own, advanced by hand.
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/AudioEngineImpl.h"
#include "audio_capture_watch.h"
#include "base/Scheduler.h"

namespace {

using engine::AudioEngine;

// The sounds and the capture live in a folder of the run's own, removed at
// exit.
std::string scratch()
{
    struct Folder {
        std::string path;
        ~Folder()
        {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder dir = [] {
        char pattern[] = "/tmp/engine-audio-latency-XXXXXX";
        return Folder{mkdtemp(pattern) ? pattern : ""};
    }();
    return dir.path.empty() ? "/tmp" : dir.path;
}

std::string capturePath()
{
    return scratch() + "/capture.wav";
}

// Mono 44.1 kHz Ogg Vorbis of a 440 Hz tone.
std::string makeOgg(const std::string& name, double seconds)
{
    const std::string path = scratch() + "/" + name;
    if (std::filesystem::exists(path))
        return path;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return path;  // the play then fails and says so
    const int64_t frames = static_cast<int64_t>(seconds * info.samplerate);
    std::vector<int16_t> block(4096);
    for (int64_t done = 0; done < frames; done += 4096) {
        for (int f = 0; f < 4096; ++f)
            block[static_cast<size_t>(f)] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * (done + f) / 44100.0));
        sf_writef_short(file, block.data(), std::min<int64_t>(4096, frames - done));
    }
    sf_close(file);
    return path;
}

std::shared_ptr<engine::Scheduler>& scheduler()
{
    static auto s = std::make_shared<engine::Scheduler>();
    return s;
}

// The engine on the wave writer, made once per process: OpenAL reads its
// configuration once, and the device stays open between iterations.
void startEngine()
{
    static bool started = [] {
        useWaveWriter(scratch(), capturePath());
        engine::AudioEngineImpl::setSchedulerSource([] { return scheduler(); });
        return AudioEngine::lazyInit();
    }();
    (void)started;
}

// Advances the scheduler until done() or the timeout.
bool pumpUntil(const std::function<bool()>& done, double seconds = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        scheduler()->advance(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A path of its own for one cold play, gone with its round whatever the
// outcome: a failed round must not leave a file the next benchmark trips on.
struct ColdCopy {
    std::string path;
    int id = -1;
    ~ColdCopy()
    {
        if (id >= 0)
            AudioEngine::stop(id);
        AudioEngine::uncache(path);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

void BM_ColdPlayToFirstSample(benchmark::State& state)
{
    startEngine();
    const double seconds = static_cast<double>(state.range(0));
    const std::string source = makeOgg("tone-" + std::to_string(state.range(0)) + "s.ogg", seconds);
    std::vector<double> samples;
    // Counted across the benchmarks: nothing of an earlier path is cached.
    static int copies = 0;
    for (auto _ : state) {
        ColdCopy copy{scratch() + "/cold-" + std::to_string(copies++) + ".ogg"};
        std::error_code error;
        std::filesystem::copy_file(source, copy.path, std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            state.SkipWithError(("cannot copy the sound: " + error.message()).c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double ms = millisecondsToFirstSample(capturePath(), [&] { copy.id = AudioEngine::play2d(copy.path); });
        state.SetIterationTime(std::max(ms, 0.0) / 1000);
        if (ms < 0 || copy.id < 0) {
            state.SkipWithError("no sound reached the capture");
            break;
        }
        samples.push_back(ms);
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
        state.counters["median ms"] = samples[samples.size() / 2];
    state.counters["period ms"] = 1024 / 48.0;
    state.SetLabel(std::to_string(state.range(0)) + " s Ogg Vorbis, " + (seconds * 88200 > 0x100000 ? "streamed" : "whole"));
}
BENCHMARK(BM_ColdPlayToFirstSample)->Arg(1)->Arg(6)->Arg(60)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopAllOfTwentyFourStreams(benchmark::State& state)
{
    startEngine();
    const std::string path = makeOgg("tone-60s.ogg", 60);
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<int> ids;
        for (int i = 0; i < AudioEngine::kMaxInstances; ++i)
            ids.push_back(AudioEngine::play2d(path));
        const bool playing = pumpUntil([&] {
            return std::all_of(ids.begin(), ids.end(), [](int id) {
                return AudioEngine::getState(id) == static_cast<int>(AudioEngine::InstanceState::PLAYING);
            });
        });
        // Let the refill threads settle into their rhythm.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        AudioEngine::stopAll();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(us / 1e6);
        samples.push_back(us);
        state.PauseTiming();
        if (!playing) {
            state.SkipWithError("the streams did not all start");
            break;
        }
        // The stopped players' threads end and their sources come back.
        pumpUntil([] { return false; }, 0.3);
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median us"] = samples[samples.size() / 2];
        state.counters["max us"] = samples.back();
    }
}
BENCHMARK(BM_StopAllOfTwentyFourStreams)->Iterations(15)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

// Audio decoding and playing:
//  - decode throughput of AudioDecoder beside libsndfile called directly on
//    the same file with the same output (16-bit, clipping on) and the same
//    read steps (target: within 1.1x);
//  - time from a player's start (its entry already decoded) to its first
//    non-silent sample in a wave-writer capture;
//  - CPU of 24 streaming players at once (process CPU time over wall time,
//    beside the idle device).
//
// OpenAL runs on its wave writer (a config in a scratch folder), never on a
// sound card. The sounds are made at start-up with libsndfile.
#include <benchmark/benchmark.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_capture_watch.h"
#include "audio/AudioCache.h"
#include "audio/AudioDecoder.h"
#include "audio/AudioPlayer.h"
#include "base/Scheduler.h"

namespace {

// Frames per read, for both decoders: 13,230 frames at 44.1 kHz is 0.3 s. The engine's buffer is
// kStep * 4 bytes (stereo 16-bit), and libsndfile's is kStep * 2 shorts, so both read the same
// bytes per step.
constexpr uint32_t kStep = 13230; // the cache's read step at 44.1 kHz

std::string scratch()
{
    // Made once per process by the static initialiser, and falls back to /tmp when mkdtemp fails;
    // the folder is left in place after the run.
    static std::string dir = [] {
        char pattern[] = "/tmp/engine-audio-bench-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return dir;
}

std::string makeSound(const char* name, int format, int channels, int rate, double seconds)
{
    const std::string path = scratch() + "/" + name;
    // An existing file is returned as it is, so each name is written once per folder; the other
    // arguments are not checked against it.
    if (std::filesystem::exists(path))
        return path;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // For example, 10 s at 44,100 Hz is 441,000 frames: 107 full blocks of 4,096 and a last write
    // of 2,728 frames, trimmed by the min below.
    const int64_t frames = static_cast<int64_t>(seconds * rate);
    std::vector<int16_t> block(4096 * static_cast<size_t>(channels));
    for (int64_t done = 0; done < frames; done += 4096) {
        // Channel c plays 440 + 110 * c Hz at amplitude 12,000, so the left channel is 440 Hz and
        // the right is 550 Hz.
        for (int f = 0; f < 4096; ++f)
            for (int c = 0; c < channels; ++c)
                block[static_cast<size_t>(f * channels + c)] =
                    static_cast<int16_t>(12000 * std::sin(2 * M_PI * (440 + 110 * c) * (done + f) / rate));
        sf_writef_short(file, block.data(), std::min<int64_t>(4096, frames - done));
    }
    sf_close(file);
    return path;
}

struct Sound {
    const char* name;
    int format;
};
// Indexed by the benchmark argument, which DenseRange(0, 3) takes over all four entries.
const Sound kSounds[] = {
    {"ten-seconds.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"ten-seconds.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"ten-seconds.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"ten-seconds.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

void BM_DecodeEngine(benchmark::State& state)
{
    const Sound& sound = kSounds[state.range(0)];
    const std::string path = makeSound(sound.name, sound.format, 2, 44100, 10.0);
    std::vector<char> pcm(kStep * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        AudioDecoder decoder;
        decoder.open(path.c_str());
        // Reads until read returns zero or less. The counted frames come from getTotalFrames, not
        // from the sum of the reads.
        while (decoder.read(kStep, pcm.data()) > 0) {
        }
        frames += decoder.getTotalFrames();
    }
    state.SetLabel(sound.name);
    // kIsRate divides the frames summed over all iterations by the elapsed time, giving frames per
    // second.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_DecodeLibsndfile(benchmark::State& state)
{
    const Sound& sound = kSounds[state.range(0)];
    const std::string path = makeSound(sound.name, sound.format, 2, 44100, 10.0);
    std::vector<short> pcm(kStep * 2);
    int64_t frames = 0;
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        // Clipping is on to give the same output the engine is compared against.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        while (sf_readf_short(file, pcm.data(), kStep) > 0) {
        }
        // sf_open fills info.frames, so the count does not depend on how many reads ran.
        frames += info.frames;
        sf_close(file);
    }
    state.SetLabel(sound.name);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeEngine)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibsndfile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// --- playing on the wave writer -------------------------------------------------

std::string capturePath()
{
    return scratch() + "/capture.wav";
}

void useWaveWriter()
{
    // The static initialiser writes the config and sets the environment once per process. It has
    // to come before the first OpenAL call, since OpenAL reads its configuration only then.
    static bool done = (::useWaveWriter(scratch(), capturePath()), true);
    (void)done;
}

struct Device {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::chrono::steady_clock::time_point started;
    Device()
    {
        useWaveWriter();
        // The default device is the wave writer set up just above. The context is destroyed before
        // the device is closed.
        device = alcOpenDevice(nullptr);
        context = device ? alcCreateContext(device, nullptr) : nullptr;
        alcMakeContextCurrent(context);
        started = std::chrono::steady_clock::now();
    }
    ~Device()
    {
        alcMakeContextCurrent(nullptr);
        if (context)
            alcDestroyContext(context);
        if (device)
            alcCloseDevice(device);
    }
};

// One player as the back end drives it; the entry is decoded before start.
struct Play {
    ALuint source = 0;
    std::unique_ptr<engine::AudioCache> cache;
    std::unique_ptr<engine::AudioPlayer> player;
    // Without a shared cache, the Play makes its own cache on its own scheduler and decodes the
    // file synchronously through readDataTask before the player gets it. With one, the players
    // share that cache.
    explicit Play(engine::AudioCache* shared = nullptr, const std::string& path = std::string())
    {
        alGenSources(1, &source);
        if (!shared) {
            cache = std::make_unique<engine::AudioCache>(std::make_shared<engine::Scheduler>());
            cache->_fileFullPath = path;
            cache->readDataTask(cache->_id);
            shared = cache.get();
        }
        player = std::make_unique<engine::AudioPlayer>();
        player->_alSource = source;
        player->setCache(shared);
    }
    ~Play()
    {
        // The player goes before the cache it was handed, and the source goes last.
        player.reset();
        cache.reset();
        alDeleteSources(1, &source);
    }
};

double processCpuSeconds()
{
    timespec ts{};
    // This clock sums every thread of the process, so OpenAL's mixer thread and the players'
    // threads are counted too.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The capture is watched while it is written (audio_capture_watch.h), so the
// figure includes the writer's mixing period.
void BM_PlayToFirstSample(benchmark::State& state)
{
    const std::string path = makeSound("short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.2);
    double totalMs = 0;
    int count = 0;
    for (auto _ : state) {
        Device device;
        Play play(nullptr, path);
        // Gives the newly opened device 100 ms of writing before the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double ms = millisecondsToFirstSample(capturePath(), [&] { play.player->play2d(); });
        // A negative result means no sample arrived within a second; it is left out of the
        // average.
        if (ms >= 0) {
            totalMs += ms;
            ++count;
        }
    }
    // The mean over the counted iterations, or -1 when none of them reached the capture.
    state.counters["ms to first sample"] = count ? totalMs / count : -1;
}
BENCHMARK(BM_PlayToFirstSample)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_TwentyFourStreams(benchmark::State& state)
{
    // Argument 0 measures the open device with no players, as the baseline; argument 1 plays 24
    // streams.
    const bool withStreams = state.range(0) != 0;
    // 192 kHz stereo: every player streams.
    const std::string path = makeSound("stream.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 192000, 6.0);
    for (auto _ : state) {
        Device device;
        // One decoded cache per iteration, shared by all 24 players.
        auto cache = std::make_unique<engine::AudioCache>(std::make_shared<engine::Scheduler>());
        cache->_fileFullPath = path;
        cache->readDataTask(cache->_id);
        std::vector<std::unique_ptr<Play>> plays;
        if (withStreams) {
            for (int i = 0; i < 24; ++i) {
                plays.push_back(std::make_unique<Play>(cache.get()));
                plays.back()->player->play2d();
            }
        }
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = processCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        // For example, 0.15 s of CPU over 3.0 s of wall time gives 5%. The figure can pass 100%
        // when several threads are busy.
        state.counters["cpu %"] = 100.0 * cpu / wall;
        plays.clear();
    }
    state.SetLabel(withStreams ? "24 streams" : "idle device");
}
// A single iteration, since each one spends 3 s sleeping on top of its set-up.
BENCHMARK(BM_TwentyFourStreams)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

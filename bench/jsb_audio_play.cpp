// jsb.AudioEngine.play2d of a sound already decoded, from a script:
//  - the cost of the call (with the stop that frees its source again);
//  - from the call to its first non-silent sample in the capture of
//    OpenAL's wave writer (the file is watched while it is written, so the
//    figure includes the writer's mixing period).
// The engine is launched with the whole module list, as the runtime does; the
// audio engine's tick runs on a scheduler of the benchmark's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio_capture_watch.h"
#include "audio/AudioEngineImpl.h"
#include "base/Scheduler.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"

namespace {

constexpr int kCallsPerIteration = 100;

void writeWav(const std::string& path, double seconds, int rate)
{
    const int frames = static_cast<int>(seconds * rate);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + frames * 2);
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out << "data";
    u32(frames * 2);
    for (int f = 0; f < frames; ++f)
        u16(static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * f / rate))));
}

struct Fixture {
    Fixture()
    {
        static char scratch[] = "/tmp/jsb_audio_play_XXXXXX";
        if (!mkdtemp(scratch))
            abort();
        dir = scratch;
        std::atexit([] { std::filesystem::remove_all(scratch); });
        engine::FileUtils::getInstance()->setWritablePath(dir + "/");
        capture = dir + "/capture.wav";
        std::ofstream(dir + "/alsoft.conf") << "[general]\ndrivers = wave\nfrequency = 48000\nchannels = stereo\n"
                                               "sample-type = int16\n[wave]\nfile = "
                                            << capture << "\n";
        setenv("ALSOFT_CONF", (dir + "/alsoft.conf").c_str(), 1);
        setenv("ALSOFT_LOGLEVEL", "0", 0);
        sound = dir + "/beep.wav";
        writeWav(sound, 0.2, 22050);
        engine::AudioEngineImpl::setSchedulerSource([s = scheduler] { return s; });

        engine = se::ScriptEngine::shared();
        jsb_register_all_modules();
        engine->launch();
        const std::string script =
            "var AE = jsb.AudioEngine, sound = '" + sound + "', loaded = false;"
            "AE.preload(sound, function (ok) { loaded = ok; });"
            "function playAndStop(n) { for (var i = 0; i < n; ++i) AE.stop(AE.play2d(sound)); }"
            "function play() { return AE.play2d(sound); }";
        engine->evalString(script.c_str());
        se::Object* global = engine->globalObject();
        global->readProperty("playAndStop", &playAndStop);
        global->readProperty("play", &play);
        // Until the preload answered (the decode runs on the pool).
        se::Value loaded;
        for (int i = 0; i < 5000 && !(loaded.isBoolean() && loaded.asBoolean()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            scheduler->advance(0.001f);
            global->readProperty("loaded", &loaded);
        }
    }
    std::string dir, capture, sound;
    std::shared_ptr<engine::Scheduler> scheduler = std::make_shared<engine::Scheduler>();
    se::ScriptEngine* engine;
    se::Value playAndStop;
    se::Value play;
};

Fixture& fixture()
{
    static Fixture* f = new Fixture();
    return *f;
}

void BM_Play2dAndStopCall(benchmark::State& state)
{
    Fixture& f = fixture();
    se::ValueList args;
    args.emplace_back(static_cast<int32_t>(kCallsPerIteration));
    for (auto _ : state)
        f.playAndStop.asObject()->invoke(args, nullptr);
    state.counters["us_per_pair"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCallsPerIteration,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Play2dAndStopCall)->Unit(benchmark::kMillisecond);

void BM_Play2dToFirstSample(benchmark::State& state)
{
    Fixture& f = fixture();
    double totalMs = 0;
    int count = 0;
    for (auto _ : state) {
        // Let the previous sound end and be reaped.
        for (int i = 0; i < 300; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            f.scheduler->advance(0.001f);
        }
        const double ms =
            millisecondsToFirstSample(f.capture, [&] { f.play.asObject()->invoke(se::emptyValueList, nullptr); });
        if (ms >= 0) {
            totalMs += ms;
            ++count;
        }
    }
    state.counters["ms to first sample"] = count ? totalMs / count : -1;
}
BENCHMARK(BM_Play2dToFirstSample)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

// Shared pieces of the audio tests: sound fixtures written with libsndfile at
// test time, a scripted fake of the platform's audio-file service, OpenAL on
// its null back end or its loopback device (never a sound card), and the
// analysis of what the loopback device mixed.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/ExtAudioFile.h"

namespace audiotest {

// Points OpenAL at its null back end (unless the environment already chose
// one) and keeps its log quiet. Call before the first OpenAL call.
void useNullBackEnd();

// A fresh scratch folder, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string& name) const { return _root + "/" + name; }
    const std::string& root() const { return _root; }

private:
    std::string _root;
};

// The sample at frame f of channel c of the fixtures: a sine of `hz` at
// `amplitude` (0..1 of full scale), channel c a little phase-shifted.
int16_t toneSample(int64_t frame, int channel, int rate, double hz = 440.0, double amplitude = 0.5);

// Writes a fixture with libsndfile; format is an SF_FORMAT_* pair. `sample`
// gives each sample (default toneSample). False when libsndfile refuses.
bool writeSound(const std::string& path, int format, int channels, int rate, int64_t frames,
                const std::function<int16_t(int64_t frame, int channel)>& sample = nullptr);
// A 16-bit PCM WAV of the tone.
bool writeWav(const std::string& path, int channels, int rate, int64_t frames);
std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

// Lines printed to standard output while `body` runs.
std::string captureStdout(const std::function<void()>& body);
// Runs `body` with standard output and error captured and dropped (libraries
// under test chatter about damaged input).
void quietly(const std::function<void()>& body);

// What the fake audio-file service plays for one path.
struct FakeSound {
    double sampleRate = 44100;
    uint32_t channels = 1;
    int64_t announcedFrames = 0;
    // Frames actually delivered (may differ from the announcement).
    int64_t actualFrames = 0;
    // Called before each read with the number of the file object (0 for the
    // first open of the path) and of the read on it (0, 1, ...); may block to
    // slow a decode down.
    std::function<void(int fileNumber, int readIndex)> beforeRead;
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
    // Opens after this many fail (negative: no limit).
    int openLimit = -1;
    // Sizes of every read asked for, in order (all file objects of the path).
    std::shared_ptr<std::vector<uint32_t>> reads = std::make_shared<std::vector<uint32_t>>();
};
// The fake's sample at frame f, channel c: the tone at 48 kHz.
int16_t fakeSample(int64_t frame, int channel);

// Installs the fake as the process's audio-file service; paths that are not
// registered fail to open (status 2). Restores libsndfile when destroyed.
class FakeAudioFiles {
public:
    FakeAudioFiles();
    ~FakeAudioFiles();
    void add(const std::string& path, const FakeSound& sound);
    std::vector<uint32_t> reads(const std::string& path);
};

// A gate a fake read can wait at until the test opens it.
class Gate {
public:
    void open();
    // Waits until opened; false on timeout (by default the tests' deadline:
    // a test slowed down by a starved machine still opens it in time).
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(240000));
    bool isWaiting() const { return _waiting.load(); }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _open = false;
    std::atomic<bool> _waiting{false};
};

// A fake sound of `frames` mono frames at 44.1 kHz whose reads wait at `gate`
// from read number `gatedRead` on (every file object of the path).
FakeSound gatedSound(int64_t frames, const std::shared_ptr<Gate>& gate, int gatedRead);
// Runs body while another thread opens the gate 200 ms later; the seconds
// body took (at least 0.2 when body waits for the gate, at any load).
double secondsUntilGateOpens(const std::shared_ptr<Gate>& gate, const std::function<void()>& body);

// The default OpenAL device with a current context.
class AlContext {
public:
    AlContext();
    ~AlContext();
    bool ok() const { return _context != nullptr; }
    // Closes the device (finishes a wave-writer capture).
    void close();

private:
    ALCdevice* _device = nullptr;
    ALCcontext* _context = nullptr;
};

// A mix reduced to one channel: the larger magnitude of the two at each
// frame, 0..1 of full scale.
struct Capture {
    int rate = 0;
    std::vector<float> level;

    // First and last frame above `threshold` (-1 when none).
    int64_t firstAbove(float threshold) const;
    int64_t lastAbove(float threshold) const;
    // Seconds from the first to the last frame above threshold.
    double signalSeconds(float threshold = 0.01f) const;
    // Seconds of frames above threshold, wherever they are.
    double audibleSeconds(float threshold = 0.01f) const;
    // Longest run of frames at or below threshold between the first and the
    // last frame above it, in seconds.
    double longestGap(float threshold = 0.01f) const;
};

// OpenAL's loopback device (48 kHz, stereo, 16-bit) with a current context.
// Nothing is mixed until render() asks for it, so what is heard does not
// depend on how well the machine keeps up with real time: the real-time
// back ends mix several periods at once after a stall, and a source then
// runs dry however well its feeder kept up.
class LoopbackMix {
public:
    static constexpr int kRate = 48000;
    // Frames per render() by default: the real back ends' mixing period.
    static constexpr int kPeriod = 1024;

    LoopbackMix();
    ~LoopbackMix();
    bool ok() const { return _context != nullptr; }
    // Mixes `frames` more frames onto the end of the capture.
    void render(int frames = kPeriod);
    double renderedSeconds() const { return static_cast<double>(_capture.level.size()) / kRate; }
    const Capture& capture() const { return _capture; }

private:
    ALCdevice* _device = nullptr;
    ALCcontext* _context = nullptr;
    Capture _capture;
};

// Sources OpenAL plays in the current context, whoever made them (every
// small source name is asked about).
int playingSourceCount();
// Stops (or restarts) the mixing of the current context's device: its
// sources keep their state and offsets, and none advances meanwhile.
void pauseMixing(bool pause);

// Waits (polling every 2 ms) until done() or the timeout; answers done().
bool waitFor(const std::function<bool()>& done, double timeoutSeconds = 240.0);

} // namespace audiotest

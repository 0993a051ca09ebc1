// Shared pieces of the audio tests (see AudioTestSupport.h).
#include "AudioTestSupport.h"

#include <AL/alext.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace audiotest {

// The third argument 0 keeps any value already set in the environment. OpenAL Soft reads these
// when it sets up, so they must be set before the first device opens.
void useNullBackEnd()
{
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
}

// mkdtemp replaces the X's in place and creates the directory. If it fails, _root stays empty and
// the destructor removes nothing.
ScratchDir::ScratchDir()
{
    char pattern[] = "/tmp/engine-audio-XXXXXX";
    if (mkdtemp(pattern))
        _root = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    if (!_root.empty())
        std::filesystem::remove_all(_root, ec);
}

int16_t toneSample(int64_t frame, int channel, int rate, double hz, double amplitude)
{
    // Each channel's phase is shifted by 0.3 rad so the channels differ. For example, rate 48000,
    // hz 1000 and frame 12 give 2π·1000·12/48000 = π/2, so channel 0 gets 32767·amplitude.
    const double phase = 2.0 * M_PI * hz * static_cast<double>(frame) / rate + 0.3 * channel;
    return static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(phase)));
}

// Writes through libsndfile in blocks of at most 8192 interleaved frames; 20000 frames go out as
// 8192, 8192 and 3616. It returns false if the open fails, any block is written short, or the
// close fails.
bool writeSound(const std::string& path, int format, int channels, int rate, int64_t frames,
                const std::function<int16_t(int64_t, int)>& sample)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    constexpr int64_t kBlock = 8192;
    std::vector<int16_t> block(static_cast<size_t>(kBlock * channels));
    bool ok = true;
    // A short write ends the loop, but the file is still closed below.
    for (int64_t done = 0; done < frames && ok;) {
        const int64_t n = std::min(kBlock, frames - done);
        for (int64_t f = 0; f < n; ++f) {
            for (int c = 0; c < channels; ++c) {
                // Interleaved layout: frame f, channel c sits at f·channels + c. Without a sample
                // callback the default tone at the file's rate is used.
                block[static_cast<size_t>(f * channels + c)] =
                    sample ? sample(done + f, c) : toneSample(done + f, c, rate);
            }
        }
        ok = sf_writef_short(file, block.data(), n) == n;
        done += n;
    }
    return sf_close(file) == 0 && ok;
}

// A 16-bit PCM WAV filled with the default tone.
bool writeWav(const std::string& path, int channels, int rate, int64_t frames)
{
    return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, rate, frames);
}

std::string readBytes(const std::string& path)
{
    // A path that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    // Creates or truncates the file; a write failure is not reported.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string captureStdout(const std::function<void()>& body)
{
    // Flushing first keeps output buffered before the body out of the capture. Flushing after the
    // body makes sure its buffered printf output reaches the capture before it is read.
    fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Same as captureStdout for both streams, but the captured text is thrown away.
void quietly(const std::function<void()>& body)
{
    fflush(stdout);
    fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    fflush(stdout);
    fflush(stderr);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
}

// --- the fake audio-file service ---------------------------------------------

int16_t fakeSample(int64_t frame, int channel)
{
    // The rate is fixed at 48000 whatever the fake sound declares, so a sample depends only on its
    // frame and channel.
    return toneSample(frame, channel, 48000);
}

namespace {

// Guards the path map and each sound's list of reads. Both are reached from the tests' threads and
// from the engine's decoding threads.
std::mutex fakeMutex;
std::map<std::string, FakeSound>& fakeSounds()
{
    static std::map<std::string, FakeSound> sounds;
    return sounds;
}

// What a fake file object shares: the sound it opened.
struct FakeShared final : ExtAudioFile::Shared {
    explicit FakeShared(const FakeSound& sound) : sound(sound) {}
    // A copy of the sound as it was opened, so openShared reopens that sound even after add() has
    // put another one at the same path.
    FakeSound sound;
};

class FakeFile final : public ExtAudioFile {
public:
    // An unknown path returns the same nonzero code that openSound uses for a refused open; 0
    // means opened.
    long openURL(const char* path) override
    {
        std::lock_guard<std::mutex> lock(fakeMutex);
        auto found = fakeSounds().find(path);
        if (found == fakeSounds().end())
            return 2;
        return openSound(found->second);
    }
    // Another file object on the same sound counts as another open.
    std::shared_ptr<const Shared> shared() const override
    {
        // A closed file has nothing to share.
        return _open ? std::make_shared<FakeShared>(_sound) : nullptr;
    }
    long openShared(const std::shared_ptr<const Shared>& file) override
    {
        // A Shared made by any other ExtAudioFile is refused with the unknown-path code.
        auto fake = std::dynamic_pointer_cast<const FakeShared>(file);
        if (!fake)
            return 2;
        std::lock_guard<std::mutex> lock(fakeMutex);
        return openSound(fake->sound);
    }
    // Opening from memory never succeeds on a fake file.
    long openBytes(const unsigned char*, size_t) override { return 1; }
    bool fileDataFormat(FileDataFormat* out) override
    {
        // The fields are filled even when closed; only the return value says whether they are
        // valid.
        out->sampleRate = _sound.sampleRate;
        out->channelsPerFrame = _sound.channels;
        return _open;
    }
    bool fileLengthFrames(int64_t* out) override
    {
        *out = _sound.announcedFrames;
        return _open;
    }
    bool read(uint32_t frames, int16_t* out, uint32_t* framesRead) override
    {
        *framesRead = 0;
        if (!_open)
            return false;
        {
            std::lock_guard<std::mutex> lock(fakeMutex);
            // Each requested frame count is recorded under the lock. The hook runs after the lock
            // is released, so a hook that blocks on a Gate holds no lock that others need.
            _sound.reads->push_back(frames);
        }
        if (_sound.beforeRead)
            _sound.beforeRead(_fileNumber, _readIndex);
        // The read index counts reads on this file object from 0, so a hook sees 0 for the first
        // read of each open.
        ++_readIndex;
        // The count is clamped to what is left. With actualFrames 1000 at position 900, a request
        // for 256 yields 100, and the next read yields 0 while still returning true.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(frames, _sound.actualFrames - _position));
        for (int64_t f = 0; f < n; ++f)
            for (uint32_t c = 0; c < _sound.channels; ++c)
                out[f * _sound.channels + c] = fakeSample(_position + f, static_cast<int>(c));
        _position += n;
        *framesRead = static_cast<uint32_t>(n);
        return true;
    }
    bool seek(int64_t frame) override
    {
        // Seeking to exactly actualFrames, the end, is allowed; anything past it or before 0
        // fails.
        if (!_open || frame < 0 || frame > _sound.actualFrames)
            return false;
        _position = frame;
        return true;
    }
    void dispose() override { _open = false; }

private:
    // The open counter is shared by all copies of the sound and is advanced even when the open is
    // refused. With openLimit 1, the first open gets number 0 and succeeds; the second gets 1 and
    // fails. A negative limit means no limit.
    long openSound(const FakeSound& sound)
    {
        _sound = sound;
        _fileNumber = (*_sound.opens)++;
        if (_sound.openLimit >= 0 && _fileNumber >= _sound.openLimit)
            return 2;
        _open = true;
        _position = 0;
        return 0;
    }

    FakeSound _sound;
    bool _open = false;
    int64_t _position = 0;
    int _readIndex = 0;
    int _fileNumber = 0;
};

} // namespace

FakeAudioFiles::FakeAudioFiles()
{
    // Every ExtAudioFile the engine creates from now on is a FakeFile that reads from the map.
    ExtAudioFile::setFactory([] { return std::unique_ptr<ExtAudioFile>(new FakeFile()); });
}

FakeAudioFiles::~FakeAudioFiles()
{
    // The factory is removed before the map is cleared, so the next test starts with no fakes.
    ExtAudioFile::setFactory(nullptr);
    std::lock_guard<std::mutex> lock(fakeMutex);
    fakeSounds().clear();
}

void FakeAudioFiles::add(const std::string& path, const FakeSound& sound)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    // Replaces any sound already at the path. Files that are already open keep their own copy.
    fakeSounds()[path] = sound;
}

std::vector<uint32_t> FakeAudioFiles::reads(const std::string& path)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    auto found = fakeSounds().find(path);
    // Returns a copy, empty for an unknown path.
    return found == fakeSounds().end() ? std::vector<uint32_t>() : *found->second.reads;
}

void Gate::open()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The gate stays open, so any later wait returns at once.
    _open = true;
    _cv.notify_all();
}

bool Gate::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // _waiting is set for the length of the wait so a test can poll isWaiting(). The result is
    // false if the timeout passed before open().
    _waiting = true;
    bool opened = _cv.wait_for(lock, timeout, [this] { return _open; });
    _waiting = false;
    return opened;
}

FakeSound gatedSound(int64_t frames, const std::shared_ptr<Gate>& gate, int gatedRead)
{
    FakeSound sound;
    sound.announcedFrames = sound.actualFrames = frames;
    // The index is per file object, so every open of this sound blocks at the same read.
    sound.beforeRead = [gate, gatedRead](int, int index) {
        if (index == gatedRead)
            gate->wait();
    };
    return sound;
}

double secondsUntilGateOpens(const std::shared_ptr<Gate>& gate, const std::function<void()>& body)
{
    // Timed from before the opener exists: the body then took at least the
    // opener's wait whenever the threads ran.
    const auto start = std::chrono::steady_clock::now();
    // The opener opens the gate after 200 ms, so a body that blocks on the gate takes at least
    // that long.
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate->open();
    });
    body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Joined only after the time is taken, so the join does not count.
    opener.join();
    return seconds;
}

// --- OpenAL --------------------------------------------------------------------

AlContext::AlContext()
{
    // On failure the device or context stays null and the constructor returns early.
    _device = alcOpenDevice(nullptr);
    if (!_device)
        return;
    _context = alcCreateContext(_device, nullptr);
    if (_context)
        alcMakeContextCurrent(_context);
}

AlContext::~AlContext()
{
    close();
}

// The context is detached before it is destroyed. Both pointers are nulled, so a second close (for
// instance from the destructor) does nothing.
void AlContext::close()
{
    if (_context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(_context);
        _context = nullptr;
    }
    if (_device) {
        alcCloseDevice(_device);
        _device = nullptr;
    }
}

namespace {

using LoopbackOpen = ALCdevice*(ALC_APIENTRY*)(const ALCchar*);
using LoopbackRender = void(ALC_APIENTRY*)(ALCdevice*, ALCvoid*, ALCsizei);

LoopbackRender loopbackRender()
{
    // Looked up once and cached. It is null when the loopback extension is missing.
    static const auto render = reinterpret_cast<LoopbackRender>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    return render;
}

} // namespace

// A loopback device mixes only when render() asks and writes into memory. This lets tests measure
// what was played without any real output.
LoopbackMix::LoopbackMix()
{
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    const auto open = reinterpret_cast<LoopbackOpen>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    if (!open || !loopbackRender())
        return;
    _device = open(nullptr);
    if (!_device)
        return;
    // Stereo 16-bit output at kRate; the list ends with 0.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                 ALC_FREQUENCY, kRate, 0};
    _context = alcCreateContext(_device, attributes);
    if (_context)
        alcMakeContextCurrent(_context);
    _capture.rate = kRate;
}

LoopbackMix::~LoopbackMix()
{
    if (_context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(_context);
    }
    if (_device)
        alcCloseDevice(_device);
}

// Renders frames of interleaved stereo and keeps each frame's larger absolute channel value
// divided by 32768. For example, -16384 and 8192 give 0.5.
void LoopbackMix::render(int frames)
{
    if (!_context)
        return;
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    loopbackRender()(_device, pcm.data(), frames);
    for (int f = 0; f < frames; ++f) {
        const int peak = std::max(std::abs(static_cast<int>(pcm[static_cast<size_t>(2 * f)])),
                                  std::abs(static_cast<int>(pcm[static_cast<size_t>(2 * f + 1)])));
        _capture.level.push_back(static_cast<float>(peak) / 32768.0f);
    }
}

// Strictly above the threshold; -1 if no frame is.
int64_t Capture::firstAbove(float threshold) const
{
    for (size_t i = 0; i < level.size(); ++i)
        if (level[i] > threshold)
            return static_cast<int64_t>(i);
    return -1;
}

int64_t Capture::lastAbove(float threshold) const
{
    for (size_t i = level.size(); i-- > 0;)
        if (level[i] > threshold)
            return static_cast<int64_t>(i);
    return -1;
}

// The span from the first to the last loud frame, both counted, with any quiet stretch between
// them included. First 100 and last 48099 at 48000 Hz give 1.0 s.
double Capture::signalSeconds(float threshold) const
{
    const int64_t first = firstAbove(threshold);
    if (first < 0 || rate <= 0)
        return 0.0;
    return static_cast<double>(lastAbove(threshold) - first + 1) / rate;
}

// Counts only the frames above the threshold, wherever they are, so gaps are left out.
double Capture::audibleSeconds(float threshold) const
{
    if (rate <= 0)
        return 0.0;
    const auto n = std::count_if(level.begin(), level.end(), [threshold](float v) { return v > threshold; });
    return static_cast<double>(n) / rate;
}

// The longest run at or below the threshold between the first and last loud frames. Silence before
// or after the signal does not count. Levels loud, quiet, quiet, loud give 2 frames.
double Capture::longestGap(float threshold) const
{
    const int64_t first = firstAbove(threshold);
    const int64_t last = lastAbove(threshold);
    if (first < 0 || rate <= 0)
        return 0.0;
    int64_t longest = 0, run = 0;
    for (int64_t i = first; i <= last; ++i) {
        run = level[static_cast<size_t>(i)] <= threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return static_cast<double>(longest) / rate;
}

int playingSourceCount()
{
    // OpenAL Soft names sources from 1 up, 64 to a block.
    int playing = 0;
    for (ALuint source = 1; source <= 1024; ++source) {
        if (!alIsSource(source))
            continue;
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        playing += state == AL_PLAYING;
    }
    return playing;
}

void pauseMixing(bool pause)
{
    // Uses the current context's device. Nothing happens if there is none or the pause and resume
    // extension is not available.
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    const auto call = reinterpret_cast<LPALCDEVICEPAUSESOFT>(
        alcGetProcAddress(device, pause ? "alcDevicePauseSOFT" : "alcDeviceResumeSOFT"));
    if (device && call)
        call(device);
}

// Polls every 2 ms and returns true as soon as done holds. After the deadline it checks once more
// and returns that result.
bool waitFor(const std::function<bool()>& done, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace audiotest

// libvorbis leaks the stream information of some damaged Ogg files it
// refuses, and its encoder a setup block of some fixtures it writes (library
// faults the tests run into).
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer drops any leak whose stack passes through a library named here, one pattern
    // per line.
    return "leak:libvorbis.so\nleak:libvorbisenc.so\n";
}

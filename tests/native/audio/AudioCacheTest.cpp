// The decoded-audio cache entry on OpenAL's null back end: the whole/streaming
// boundary and chunk figures, frames past the announced end, failures, the
// callbacks by state and thread, and destruction during and before a decode.
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "AudioTestSupport.h"
#include "audio/AudioCache.h"
#include "base/Scheduler.h"

using namespace audiotest;
using engine::AudioCache;
using CacheState = engine::AudioCache::CacheState;

namespace {

const bool kNullBackEnd = (useNullBackEnd(), true);

class AudioCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(al.ok()); }

    std::unique_ptr<AudioCache> makeEntry(const std::string& path)
    {
        auto entry = std::make_unique<AudioCache>(scheduler);
        entry->_fileFullPath = path;
        return entry;
    }

    ALint bufferInt(ALuint buffer, ALenum what)
    {
        ALint value = -1;
        alGetBufferi(buffer, what, &value);
        return value;
    }

    // Runs posted functions until done() or the timeout.
    bool pumpUntil(const std::function<bool()>& done)
    {
        return waitFor([&] {
            scheduler->advance(0.0f);
            return done();
        });
    }

    AlContext al;
    ScratchDir dir;
    std::shared_ptr<engine::Scheduler> scheduler = std::make_shared<engine::Scheduler>();
};

} // namespace

// Mono 16-bit data of exactly 1 MiB is decoded whole, one frame more streams
// in chunks of 0.1 s (4,410 frames at 44.1 kHz, 9,600 at 96 kHz).
TEST_F(AudioCacheTest, WholeOrStreamingAtTheThreshold)
{
    struct Case {
        int channels;
        int rate;
        int64_t frames;
        bool streams;
        uint32_t chunkFrames;
    };
    for (const Case& c : {Case{1, 44100, 524288, false, 0}, Case{1, 44100, 524289, true, 4410},
                          Case{2, 96000, 288000, true, 9600}}) {
        SCOPED_TRACE(c.frames);
        const std::string path = dir.path("boundary.wav");
        ASSERT_TRUE(writeWav(path, c.channels, c.rate, c.frames));
        auto entry = makeEntry(path);
        entry->readDataTask(entry->_id);
        ASSERT_EQ(entry->_state.load(), CacheState::READY);
        EXPECT_TRUE(entry->_isLoadingFinished.load());
        EXPECT_EQ(entry->_totalFrames, static_cast<uint32_t>(c.frames));
        EXPECT_FLOAT_EQ(entry->_duration, static_cast<float>(c.frames) / c.rate);
        EXPECT_EQ(entry->_format, c.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
        EXPECT_EQ(entry->_queBufferFrames, c.chunkFrames);
        if (!c.streams) {
            ASSERT_TRUE(alIsBuffer(entry->_alBufferId));
            EXPECT_EQ(bufferInt(entry->_alBufferId, AL_SIZE), 1048576);
            EXPECT_EQ(bufferInt(entry->_alBufferId, AL_FREQUENCY), c.rate);
            EXPECT_EQ(entry->_framesRead.load(), entry->_totalFrames);
            continue;
        }
        EXPECT_EQ(entry->_alBufferId, AudioCache::kInvalidBufferId);
        for (int i = 0; i < AudioCache::kQueueBufferCount; ++i) {
            ASSERT_EQ(entry->_queBufferSize[i], c.chunkFrames * 2 * c.channels);
            const auto* pcm = reinterpret_cast<const int16_t*>(entry->_queBuffers[i]);
            const int64_t first = static_cast<int64_t>(i) * c.chunkFrames;
            EXPECT_EQ(pcm[0], toneSample(first, 0, c.rate));
            EXPECT_EQ(pcm[c.chunkFrames * c.channels - 1], toneSample(first + c.chunkFrames - 1, c.channels - 1, c.rate));
        }
    }
}

// A whole file is read in steps of 0.3 s (13,230 frames at 44.1 kHz), first
// past its announced end; frames found there go after the announced ones and
// the decode of the announced part never runs into them.
TEST_F(AudioCacheTest, ReadStepAndFramesPastTheAnnouncedEnd)
{
    FakeAudioFiles fakes;
    FakeSound exact;
    exact.announcedFrames = exact.actualFrames = 100000;
    fakes.add("/exact", exact);
    auto entry = makeEntry("/exact");
    entry->readDataTask(entry->_id);
    ASSERT_EQ(entry->_state.load(), CacheState::READY);
    std::vector<uint32_t> reads = fakes.reads("/exact");
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0], 13230u); // past the end: nothing there
    uint64_t sum = 0;
    for (size_t i = 1; i < reads.size(); ++i) {
        EXPECT_LE(reads[i], 13230u);
        sum += reads[i];
    }
    EXPECT_EQ(sum, 100000u);

    FakeSound longer;
    longer.announcedFrames = 1000;
    longer.actualFrames = 1500;
    fakes.add("/longer", longer);
    entry = makeEntry("/longer");
    entry->readDataTask(entry->_id);
    ASSERT_EQ(entry->_state.load(), CacheState::READY);
    EXPECT_EQ(entry->_totalFrames, 1500u);
    EXPECT_EQ(entry->_framesRead.load(), 1500u);
    EXPECT_FLOAT_EQ(entry->_duration, 1000.0f / 44100.0f);
    EXPECT_EQ(bufferInt(entry->_alBufferId, AL_SIZE), 3000);
    // Two reads find the 500 extra frames, then one read of the announced
    // 1,000 from the start.
    EXPECT_EQ(fakes.reads("/longer"), (std::vector<uint32_t>{1000, 1000, 1000}));
}

TEST_F(AudioCacheTest, FailuresAndTheirMessages)
{
    FakeAudioFiles fakes;
    // Below 10 Hz a chunk has no frames.
    FakeSound slow;
    slow.sampleRate = 5;
    slow.announcedFrames = slow.actualFrames = 600000;
    fakes.add("/slow", slow);
    struct Case {
        const char* path;
        const char* message;
    };
    for (const Case& c : {Case{"/slow", "E/AudioCache (318): (_queBufferFrames == 0) failed, message: "
                                        "_queBufferFrames == 0\n"},
                          Case{"/missing", "ExtAudioFileOpenURL FAILED"}}) {
        SCOPED_TRACE(c.path);
        auto entry = makeEntry(c.path);
        std::vector<bool> loads;
        entry->addLoadCallback([&](bool ok) { loads.push_back(ok); });
        std::string log = captureStdout([&] { entry->readDataTask(entry->_id); });
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(entry->_state.load(), CacheState::FAILED);
        EXPECT_EQ(entry->_alBufferId, AudioCache::kInvalidBufferId);

        // Callbacks added to a failed entry run at once.
        bool played = false;
        entry->addPlayCallback([&] { played = true; });
        EXPECT_TRUE(played);
        entry->addLoadCallback([&](bool ok) { loads.push_back(ok); });
        EXPECT_EQ(loads, std::vector<bool>{false});
        // The one waiting from before arrives through the main thread.
        ASSERT_TRUE(pumpUntil([&] { return loads.size() == 2; }));
        EXPECT_EQ(loads, (std::vector<bool>{false, false}));
    }
}

// Play callbacks run on the decoding thread (or at once when decided); load
// callbacks only on the main thread, waiting ones at its next update.
TEST_F(AudioCacheTest, CallbacksByStateAndThread)
{
    const std::string path = dir.path("short.wav");
    ASSERT_TRUE(writeWav(path, 2, 22050, 5000));
    auto entry = makeEntry(path);
    const std::thread::id main = std::this_thread::get_id();
    std::thread::id playThread, loadThread;
    std::vector<bool> loads;
    entry->addPlayCallback([&] { playThread = std::this_thread::get_id(); });
    entry->addLoadCallback([&](bool ok) {
        loadThread = std::this_thread::get_id();
        loads.push_back(ok);
    });
    std::thread decode([&] { entry->readDataTask(entry->_id); });
    const std::thread::id decodeId = decode.get_id();
    decode.join();
    EXPECT_EQ(playThread, decodeId);
    EXPECT_TRUE(loads.empty()); // not before the main thread's update
    scheduler->advance(0.0f);
    EXPECT_EQ(loads, std::vector<bool>{true});
    EXPECT_EQ(loadThread, main);

    bool playedAtOnce = false;
    entry->addPlayCallback([&] { playedAtOnce = std::this_thread::get_id() == main; });
    EXPECT_TRUE(playedAtOnce);
    entry->addLoadCallback([&](bool ok) { loads.push_back(ok); });
    EXPECT_EQ(loads, (std::vector<bool>{true, true}));
}

// Destroying an entry while it decodes waits for the task to stop (it stops
// early), and its load callbacks never run.
TEST_F(AudioCacheTest, DestroyDuringDecodeWaits)
{
    FakeAudioFiles fakes;
    auto gate = std::make_shared<Gate>();
    fakes.add("/slow-decode", gatedSound(200000, gate, 3));
    auto entry = makeEntry("/slow-decode");
    bool loaded = false;
    entry->addLoadCallback([&](bool) { loaded = true; });
    std::thread decode([&] { entry->readDataTask(entry->_id); });
    ASSERT_TRUE(waitFor([&] { return gate->isWaiting(); }));

    // The gate opens only once the destructor has asked the task to stop,
    // however late the threads run: the destructor cannot return before the
    // task has passed the gate.
    std::atomic<bool> opened{false};
    // (A destructor that never asks still gets the gate opened, at
    // waitFor's deadline, and fails the check below.)
    std::thread opener([gate, &opened, stop = entry->_isDestroyed] {
        opened = waitFor([&] { return stop->load(); });
        gate->open();
    });
    entry.reset();
    EXPECT_TRUE(opened.load()) << "the destructor returned while the task still decoded";
    opener.join();
    decode.join();
    EXPECT_LT(fakes.reads("/slow-decode").size(), 8u); // stopped at the next look at the flag
    for (int i = 0; i < 5; ++i)
        scheduler->advance(0.0f);
    EXPECT_FALSE(loaded);
}

// An entry destroyed before its task started: the task marks itself skipped
// and the destructor returns without any decoding.
TEST_F(AudioCacheTest, DestroyedBeforeItsTaskStarted)
{
    FakeAudioFiles fakes;
    FakeSound sound;
    sound.announcedFrames = sound.actualFrames = 1000;
    fakes.add("/never", sound);
    auto entry = makeEntry("/never");
    AudioCache* raw = entry.get();
    std::shared_ptr<std::atomic<bool>> destroyed = entry->_isDestroyed;
    std::thread task([raw, destroyed] {
        waitFor([&] { return destroyed->load(); });
        if (destroyed->load())
            raw->markDecodeSkipped();
        else
            raw->readDataTask(raw->_id);
    });
    entry.reset();
    task.join();
    EXPECT_TRUE(fakes.reads("/never").empty());
}

// A load callback may destroy its own entry (a script uncaching the path it
// preloaded): the callbacks after it do not run and nothing reads freed
// memory.
TEST_F(AudioCacheTest, LoadCallbackMayDestroyItsEntry)
{
    const std::string path = dir.path("tiny.wav");
    ASSERT_TRUE(writeWav(path, 1, 8000, 800));
    auto entry = makeEntry(path);
    int calls = 0;
    entry->addLoadCallback([&](bool) {
        ++calls;
        entry.reset();
    });
    entry->addLoadCallback([&](bool) { ++calls; });
    std::thread decode([raw = entry.get()] { raw->readDataTask(raw->_id); });
    decode.join();
    scheduler->advance(0.0f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(entry, nullptr);
}

// A whole file becomes playable after its first step of 0.3 s: the waiting
// plays start while the rest decodes, from the entry's PCM; once the decode
// is complete the buffer holds the whole sound and the entry lets go of the
// PCM. A sound no longer than one step is complete before anything plays.
TEST_F(AudioCacheTest, WholeFilePlaysAfterItsFirstStep)
{
    FakeAudioFiles fakes;
    auto gate = std::make_shared<Gate>();
    fakes.add("/early", gatedSound(100000, gate, 2)); // read 0 looks past the end, read 1 is the first step
    auto entry = makeEntry("/early");
    std::atomic<bool> played{false};
    entry->addPlayCallback([&] { played = true; });
    std::thread decode([raw = entry.get()] { raw->readDataTask(raw->_id); });
    ASSERT_TRUE(waitFor([&] { return gate->isWaiting(); }));
    EXPECT_TRUE(played.load());
    EXPECT_EQ(entry->_state.load(), CacheState::READY);
    // Asked now, "loaded" waits for the whole decode.
    int loaded = 0;
    entry->addLoadCallback([&](bool ok) { loaded += ok ? 1 : 100; });
    scheduler->advance(0.0f);
    EXPECT_EQ(loaded, 0);
    EXPECT_FALSE(entry->_bufferFilled.load());
    std::shared_ptr<const engine::DecodedPcm> pcm = entry->pcmWhileDecoding();
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->framesReady.load(), 13230u);
    EXPECT_FALSE(pcm->complete.load());

    gate->open();
    decode.join();
    scheduler->advance(0.0f);
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(pcm->complete.load());
    EXPECT_EQ(pcm->framesReady.load(), 100000u);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm->bytes);
    EXPECT_EQ(samples[13230], fakeSample(13230, 0));
    EXPECT_EQ(samples[99999], fakeSample(99999, 0));
    EXPECT_TRUE(entry->_bufferFilled.load());
    EXPECT_EQ(entry->pcmWhileDecoding(), nullptr);
    EXPECT_EQ(bufferInt(entry->_alBufferId, AL_SIZE), 200000);

    FakeSound shortSound;
    shortSound.announcedFrames = shortSound.actualFrames = 13000;
    fakes.add("/short", shortSound);
    entry = makeEntry("/short");
    bool filledWhenPlayed = false;
    entry->addPlayCallback([&, raw = entry.get()] { filledWhenPlayed = raw->_bufferFilled.load(); });
    entry->readDataTask(entry->_id);
    EXPECT_TRUE(filledWhenPlayed);
}

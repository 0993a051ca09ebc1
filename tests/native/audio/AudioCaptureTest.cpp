// The players heard through OpenAL's loopback device, which mixes only when
// the test asks: a whole sound, a streamed one, looped ones, a refill that
// cannot open its file, a seek and an underrun. A streamed sound is mixed a
// period at a time once the player's refill thread has refilled what the
// source played, so its source runs dry only through a fault of the player
// (or where a test holds the refill back on purpose), never because the
// machine was slow.
#include <sndfile.h>

#include <cmath>

#include "AudioTestSupport.h"
#include "PlayerRig.h"

using namespace audiotest;

namespace {

class AudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mix.ok()); }

    // The refill thread has refilled every buffer the source is done with
    // (or has ended, or the sound does not stream).
    static bool refilled(PlayerRig& rig)
    {
        if (!rig.player->_streamingSource.load() || rig.player->_isRotateThreadExited.load())
            return true;
        ALint processed = 0;
        alGetSourcei(rig.source, AL_BUFFERS_PROCESSED, &processed);
        return processed == 0;
    }

    // Mixes one period once the refill thread has caught up (or `alsoWhen`
    // holds); false when it did not within a generous deadline.
    bool renderPaced(PlayerRig& rig, const std::function<bool()>& alsoWhen = nullptr)
    {
        rig.player->wakeRefill();
        if (!waitFor([&] { return refilled(rig) || (alsoWhen && alsoWhen()); }))
            return false;
        mix.render();
        return true;
    }

    // Mixes from the start of the player until the sound ended by itself;
    // false when it had not after `seconds` of mixed sound.
    bool playToTheEnd(PlayerRig& rig, double seconds)
    {
        if (!waitFor([&] { return rig.player->_ready.load(); }))
            return false;
        while (!rig.ended()) {
            if (mix.renderedSeconds() > seconds || !renderPaced(rig))
                return false;
        }
        return true;
    }

    LoopbackMix mix;
    ScratchDir files;
};

} // namespace

TEST_F(AudioCaptureTest, WholeSoundLeavesItsLengthOfSignal)
{
    const std::string path = files.path("half-second.wav");
    ASSERT_TRUE(writeWav(path, 1, 44100, 22050));
    {
        PlayerRig rig(path);
        rig.start();
        ASSERT_TRUE(playToTheEnd(rig, 2.0));
        EXPECT_EQ(rig.cache->_queBufferFrames, 0u);
    }
    EXPECT_NEAR(mix.capture().signalSeconds(), 0.5, 0.05);
    EXPECT_LT(mix.capture().longestGap(), 0.005);
}

TEST_F(AudioCaptureTest, StreamedSoundPlaysWithoutGaps)
{
    const std::string path = files.path("three-seconds.wav");
    ASSERT_TRUE(writeWav(path, 2, 96000, 288000));
    {
        PlayerRig rig(path);
        rig.start();
        ASSERT_TRUE(playToTheEnd(rig, 5.0));
        EXPECT_NE(rig.cache->_queBufferFrames, 0u);
        EXPECT_TRUE(rig.player->_isRotateThreadExited.load());
    }
    EXPECT_NEAR(mix.capture().signalSeconds(), 3.0, 0.05);
    EXPECT_LT(mix.capture().longestGap(), 0.005);
}

// A looped whole sound plays past its length until stopped.
TEST_F(AudioCaptureTest, LoopedWholeSoundPlaysUntilStopped)
{
    const std::string whole = files.path("short.wav");
    ASSERT_TRUE(writeWav(whole, 1, 44100, 8820)); // 0.2 s
    {
        PlayerRig rig(whole, true);
        rig.start();
        ASSERT_TRUE(waitFor([&] { return rig.player->_ready.load(); }));
        while (mix.renderedSeconds() < 0.8)
            mix.render();
        EXPECT_FALSE(rig.ended());
        rig.player->destroy();
    }
    EXPECT_GT(mix.capture().signalSeconds(), 0.7);
    EXPECT_LT(mix.capture().longestGap(), 0.005);
}

// A looped streamed sound wraps without a gap; its time moves in steps of
// 0.1 s, back to 0 at the wrap.
TEST_F(AudioCaptureTest, LoopedStreamedSoundWrapsWithoutAGap)
{
    const std::string streamed = files.path("loop.wav");
    ASSERT_TRUE(writeWav(streamed, 2, 192000, 288000)); // 1.5 s, 1,152,000 bytes
    std::vector<float> times;
    {
        PlayerRig rig(streamed, true);
        rig.start();
        ASSERT_TRUE(waitFor([&] { return rig.player->_ready.load(); }));
        while (mix.renderedSeconds() < 2.3) {
            ASSERT_TRUE(renderPaced(rig));
            const float t = rig.player->_currTime.load();
            if (times.empty() || t != times.back())
                times.push_back(t);
        }
        EXPECT_NE(rig.cache->_queBufferFrames, 0u);
        EXPECT_FALSE(rig.ended());
        rig.player->destroy();
    }
    EXPECT_GT(mix.capture().signalSeconds(), 2.2);
    EXPECT_LT(mix.capture().longestGap(), 0.005);
    int wraps = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        if (times[i] == 0.0f)
            ++wraps;
        else
            EXPECT_NEAR(times[i] - times[i - 1], 0.1f, 1e-3) << i;
    }
    EXPECT_GE(wraps, 1);
}

// A whole sound whose decode is slow beyond its first step starts at once,
// streamed from the entry's PCM as it is decoded, and is heard whole without
// a gap; the next play of the decoded entry plays from its buffer.
TEST_F(AudioCaptureTest, EarlyStartPlaysTheWholeSound)
{
    FakeAudioFiles fakes;
    FakeSound sound;
    sound.announcedFrames = sound.actualFrames = 66150; // 1.5 s at 44.1 kHz
    // The decode holds after its first step until the play has started.
    auto started = std::make_shared<Gate>();
    sound.beforeRead = [started](int fileNumber, int readIndex) {
        if (fileNumber == 0 && readIndex == 2)
            started->wait();
        if (fileNumber == 0 && readIndex >= 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    fakes.add("/slow", sound);
    {
        PlayerRig rig("/slow");
        rig.start();
        ASSERT_TRUE(waitFor([&] { return rig.player->_ready.load(); }));
        EXPECT_TRUE(rig.player->_streamingSource.load());
        EXPECT_FALSE(rig.cache->_bufferFilled.load());
        started->open();
        ASSERT_TRUE(playToTheEnd(rig, 5.0));
        // The decode thread fills the buffer after it has handed over the
        // last frames, so the play can end first.
        ASSERT_TRUE(waitFor([&] { return rig.cache->_bufferFilled.load(); }));

        engine::AudioPlayer again; // silent: the capture holds the first play only
        again._volume = 0.0f;
        again._alSource = rig.source;
        again.setCache(rig.cache.get());
        rig.player.reset();
        ASSERT_TRUE(again.play2d());
        EXPECT_FALSE(again._streamingSource.load());
        again.destroy();
    }
    EXPECT_NEAR(mix.capture().signalSeconds(), 1.5, 0.05);
    EXPECT_LT(mix.capture().longestGap(), 0.005);
}

// A streaming player whose file cannot be opened again by its refill thread
// plays the three decoded chunks and then ends.
TEST_F(AudioCaptureTest, StreamingEndsWhenTheRefillCannotOpen)
{
    FakeAudioFiles fakes;
    FakeSound sound;
    sound.sampleRate = 192000;
    sound.channels = 2;
    sound.announcedFrames = sound.actualFrames = 600000;
    sound.openLimit = 1;
    fakes.add("/once", sound);
    {
        PlayerRig rig("/once");
        rig.start();
        ASSERT_TRUE(playToTheEnd(rig, 5.0));
        EXPECT_TRUE(rig.player->_isRotateThreadExited.load());
    }
    EXPECT_NEAR(mix.capture().signalSeconds(), 0.3, 0.02);
}

// setTime: the duration itself, a negative time, not-a-number and any time
// after destroy are refused; half the duration is accepted and taken at the
// next refilled buffer, behind the three queued ones (the file is silent
// from there on).
TEST_F(AudioCaptureTest, SetTimeTable)
{
    const std::string path = files.path("tone-then-silence.wav");
    ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 96000, 288000, [](int64_t frame, int channel) {
        return frame < 144000 ? toneSample(frame, channel, 96000) : int16_t(0);
    }));
    {
        PlayerRig rig(path);
        rig.start();
        ASSERT_TRUE(waitFor([&] { return rig.player->_ready.load(); }));
        const float duration = rig.cache->_duration;
        EXPECT_FLOAT_EQ(duration, 3.0f);
        EXPECT_FALSE(rig.player->setTime(duration));
        EXPECT_FALSE(rig.player->setTime(-0.5f));
        EXPECT_FALSE(rig.player->setTime(std::nanf("")));
        // Nothing is mixed yet: the source holds the three chunks decoded
        // from the start, and the refill thread has read nothing.
        EXPECT_TRUE(rig.player->setTime(duration / 2));
        while (mix.renderedSeconds() < 1.05)
            ASSERT_TRUE(renderPaced(rig));
        ASSERT_TRUE(waitFor([&] { return refilled(rig); }));
        // Ten buffers played, ten refilled: the first from the seek (1.5 s),
        // nine more after it.
        EXPECT_NEAR(rig.player->_currTime.load(), 2.4f, 0.01f);
        rig.player->destroy();
        EXPECT_FALSE(rig.player->setTime(0.5f));
    }
    EXPECT_NEAR(mix.capture().signalSeconds(), 0.3, 0.02);
}

// The refill thread is held at its second read until the source has run dry
// and a quarter second of silence followed: the player starts the source
// again when the data comes, nothing of the sound is lost, and the end is
// reported only after the last frame.
TEST_F(AudioCaptureTest, UnderrunIsRecovered)
{
    FakeAudioFiles fakes;
    auto gate = std::make_shared<Gate>();
    FakeSound sound;
    sound.sampleRate = 192000;
    sound.channels = 2;
    sound.announcedFrames = 600000; // streams
    sound.actualFrames = 192000;    // 1 s
    sound.beforeRead = [gate](int fileNumber, int readIndex) {
        if (fileNumber == 1 && readIndex == 1)
            gate->wait();
    };
    fakes.add("/underrun", sound);
    {
        PlayerRig rig("/underrun");
        rig.start();
        ASSERT_TRUE(waitFor([&] { return rig.player->_ready.load(); }));
        while (!gate->isWaiting())
            ASSERT_TRUE(renderPaced(rig, [&] { return gate->isWaiting(); }));
        ALint state = AL_PLAYING;
        while (state != AL_STOPPED && mix.renderedSeconds() < 5.0) {
            mix.render();
            alGetSourcei(rig.source, AL_SOURCE_STATE, &state);
        }
        ASSERT_EQ(state, AL_STOPPED);
        const double dry = mix.renderedSeconds();
        while (mix.renderedSeconds() < dry + 0.25)
            mix.render();
        gate->open();
        ASSERT_TRUE(playToTheEnd(rig, 5.0));
        EXPECT_TRUE(rig.player->_isRotateThreadExited.load());
    }
    EXPECT_GT(mix.capture().longestGap(), 0.2);
    EXPECT_NEAR(mix.capture().audibleSeconds(), 1.0, 0.06);
}

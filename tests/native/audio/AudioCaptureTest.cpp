// The players heard through OpenAL's wave-writer back end: the capture of a
// whole sound, a streamed one, looped ones, a seek and an underrun.
#include <sndfile.h>

#include <cmath>

#include "AudioTestSupport.h"
#include "PlayerRig.h"

using namespace audiotest;

namespace {

// OpenAL reads its configuration once per process: one capture file serves
// every test of the process, each on a device of its own.
std::string& capturePath()
{
    static std::string path;
    return path;
}

class AudioCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static ScratchDir captureDir;
        if (capturePath().empty()) {
            capturePath() = captureDir.path("capture.wav");
            useWaveWriter(captureDir.root(), capturePath());
        }
    }

    // Runs `body` on a fresh wave-writer device and reads what it wrote.
    Capture record(const std::function<void()>& body)
    {
        AlContext al;
        EXPECT_TRUE(al.ok());
        if (al.ok())
            body();
        al.close();
        return readCapture(capturePath());
    }

    static void sleepSeconds(double seconds)
    {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }

    ScratchDir files;
};

} // namespace

TEST_F(AudioCaptureTest, WholeSoundLeavesItsLengthOfSignal)
{
    const std::string path = files.path("half-second.wav");
    ASSERT_TRUE(writeWav(path, 1, 44100, 22050));
    Capture capture = record([&] {
        PlayerRig rig(path);
        rig.start();
        ASSERT_TRUE(rig.waitEnded());
        EXPECT_EQ(rig.cache->_queBufferFrames, 0u);
    });
    EXPECT_NEAR(capture.signalSeconds(), 0.5, 0.05);
    EXPECT_LT(capture.longestGap(), 0.005);
}

TEST_F(AudioCaptureTest, StreamedSoundPlaysWithoutGaps)
{
    const std::string path = files.path("three-seconds.wav");
    ASSERT_TRUE(writeWav(path, 2, 96000, 288000));
    Capture capture = record([&] {
        PlayerRig rig(path);
        rig.start();
        ASSERT_TRUE(rig.waitEnded());
        EXPECT_NE(rig.cache->_queBufferFrames, 0u);
        EXPECT_TRUE(rig.player->_isRotateThreadExited.load());
    });
    EXPECT_NEAR(capture.signalSeconds(), 3.0, 0.05);
    EXPECT_LT(capture.longestGap(), 0.005);
}

// Looped sounds, whole and streamed, play past their length until stopped;
// the streamed one wraps without a gap and its time moves in steps of 0.1 s,
// back to 0 at the wrap.
TEST_F(AudioCaptureTest, LoopedSoundsPlayUntilStopped)
{
    const std::string whole = files.path("short.wav");
    ASSERT_TRUE(writeWav(whole, 1, 44100, 8820)); // 0.2 s
    Capture capture = record([&] {
        PlayerRig rig(whole, true);
        rig.start();
        sleepSeconds(0.8);
        EXPECT_FALSE(rig.ended());
        rig.player->destroy();
    });
    EXPECT_GT(capture.signalSeconds(), 0.7);
    EXPECT_LT(capture.longestGap(), 0.005);

    const std::string streamed = files.path("loop.wav");
    ASSERT_TRUE(writeWav(streamed, 2, 192000, 288000)); // 1.5 s, 1,152,000 bytes
    std::vector<float> times;
    capture = record([&] {
        PlayerRig rig(streamed, true);
        rig.start();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2300);
        while (std::chrono::steady_clock::now() < end) {
            const float t = rig.player->_currTime.load();
            if (times.empty() || t != times.back())
                times.push_back(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_NE(rig.cache->_queBufferFrames, 0u);
        EXPECT_FALSE(rig.ended());
        rig.player->destroy();
    });
    EXPECT_GT(capture.signalSeconds(), 2.2);
    EXPECT_LT(capture.longestGap(), 0.005);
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
    sound.beforeRead = [](int fileNumber, int readIndex) {
        if (fileNumber == 0 && readIndex >= 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    fakes.add("/slow", sound);
    Capture capture = record([&] {
        PlayerRig rig("/slow");
        rig.start();
        ASSERT_TRUE(waitFor([&] { return rig.player->_ready.load(); }));
        EXPECT_TRUE(rig.player->_streamingSource.load());
        EXPECT_FALSE(rig.cache->_bufferFilled.load());
        ASSERT_TRUE(rig.waitEnded());
        EXPECT_TRUE(rig.cache->_bufferFilled.load());

        engine::AudioPlayer again; // silent: the capture holds the first play only
        again._volume = 0.0f;
        again._alSource = rig.source;
        again.setCache(rig.cache.get());
        rig.player.reset();
        ASSERT_TRUE(again.play2d());
        EXPECT_FALSE(again._streamingSource.load());
        again.destroy();
    });
    EXPECT_NEAR(capture.signalSeconds(), 1.5, 0.05);
    EXPECT_LT(capture.longestGap(), 0.005);
}

// setTime: the duration itself, a negative time, not-a-number and any time
// after destroy are refused; half the duration is accepted and the jump is
// heard within the three queued buffers (the file is silent from there on).
TEST_F(AudioCaptureTest, SetTimeTable)
{
    const std::string path = files.path("tone-then-silence.wav");
    ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 96000, 288000, [](int64_t frame, int channel) {
        return frame < 144000 ? toneSample(frame, channel, 96000) : int16_t(0);
    }));
    Capture capture = record([&] {
        PlayerRig rig(path);
        rig.start();
        ASSERT_TRUE(waitFor([&] { return rig.player->_ready.load(); }));
        const float duration = rig.cache->_duration;
        EXPECT_FLOAT_EQ(duration, 3.0f);
        EXPECT_FALSE(rig.player->setTime(duration));
        EXPECT_FALSE(rig.player->setTime(-0.5f));
        EXPECT_FALSE(rig.player->setTime(std::nanf("")));
        EXPECT_TRUE(rig.player->setTime(duration / 2));
        sleepSeconds(1.0);
        EXPECT_NEAR(rig.player->_currTime.load(), 2.0f, 0.3f);
        rig.player->destroy();
        EXPECT_FALSE(rig.player->setTime(0.5f));
    });
    EXPECT_GT(capture.signalSeconds(), 0.2);
    EXPECT_LT(capture.signalSeconds(), 0.6);
}

// The refill thread stalls long enough for the source to run dry: the player
// starts it again when the data comes, nothing of the sound is lost, and the
// end is reported only after the last frame.
TEST_F(AudioCaptureTest, UnderrunIsRecovered)
{
    FakeAudioFiles fakes;
    FakeSound sound;
    sound.sampleRate = 192000;
    sound.channels = 2;
    sound.announcedFrames = 600000; // streams
    sound.actualFrames = 192000;    // 1 s
    sound.beforeRead = [](int fileNumber, int readIndex) {
        if (fileNumber == 1 && readIndex == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
    };
    fakes.add("/underrun", sound);
    Capture capture = record([&] {
        PlayerRig rig("/underrun");
        rig.start();
        ASSERT_TRUE(rig.waitEnded());
        EXPECT_TRUE(rig.player->_isRotateThreadExited.load());
    });
    EXPECT_GT(capture.longestGap(), 0.2);
    EXPECT_NEAR(capture.audibleSeconds(), 1.0, 0.06);
}

// The player's start and destroy handshakes on OpenAL's null back end.
#include "AudioTestSupport.h"
#include "PlayerRig.h"

using namespace audiotest;
using CacheState = engine::AudioCache::CacheState;

namespace {

const bool kNullBackEnd = (useNullBackEnd(), true);

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(al.ok()); }
    AlContext al;
};

} // namespace

// A player whose entry never started decoding stops at once; one that was
// never started refuses to play (and asks to be removed); setLoop after
// destroy is refused.
TEST_F(AudioPlayerTest, StartAndDestroyWithoutDecoding)
{
    PlayerRig rig("/nowhere");
    std::string log = captureStdout([&] { EXPECT_FALSE(rig.player->play2d()); });
    EXPECT_NE(log.find("E/AudioPlayer (157): alBuffer isn't ready for play!\n"), std::string::npos);
    EXPECT_TRUE(rig.player->_removeByAudioEngine.load());
    EXPECT_FALSE(rig.player->_ready.load());

    PlayerRig idle("/nowhere");
    const auto start = std::chrono::steady_clock::now();
    idle.player->destroy();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.1);
    EXPECT_EQ(idle.cache->_state.load(), CacheState::NEW);
    EXPECT_TRUE(idle.player->_removeByAudioEngine.load());
    EXPECT_FALSE(idle.player->setLoop(true));
    EXPECT_FALSE(idle.player->setTime(0.0f));
}

// Destroy never waits: not for a decode of the entry in progress (the play
// callback that comes then does not start the player), and not for a
// refill thread busy decoding (it ends by itself afterwards).
TEST_F(AudioPlayerTest, DestroyWaitsForNothing)
{
    FakeAudioFiles fakes;
    auto gate = std::make_shared<Gate>();
    fakes.add("/gated", gatedSound(100000, gate, 1)); // its first step waits
    PlayerRig decoding("/gated");
    decoding.start();
    ASSERT_TRUE(waitFor([&] { return gate->isWaiting(); }));
    decoding.player->destroy();
    EXPECT_TRUE(gate->isWaiting()); // returned while the decode still waits
    EXPECT_TRUE(decoding.player->_removeByAudioEngine.load());
    gate->open();
    decoding.decode.join();
    EXPECT_FALSE(decoding.player->_ready.load());
    ALint state = 0;
    alGetSourcei(decoding.source, AL_SOURCE_STATE, &state);
    EXPECT_NE(state, AL_PLAYING);

    // A streaming file whose refill decoder stops at its second read.
    auto refillGate = std::make_shared<Gate>();
    FakeSound streamed;
    streamed.sampleRate = 192000;
    streamed.channels = 2;
    streamed.announcedFrames = streamed.actualFrames = 600000;
    streamed.beforeRead = [refillGate](int fileNumber, int readIndex) {
        if (fileNumber == 1 && readIndex == 1)
            refillGate->wait();
    };
    fakes.add("/streamed", streamed);
    PlayerRig streaming("/streamed");
    streaming.start();
    ASSERT_TRUE(waitFor([&] { return refillGate->isWaiting(); }));
    streaming.player->destroy();
    EXPECT_TRUE(refillGate->isWaiting());
    EXPECT_TRUE(streaming.player->refillRunning());
    alGetSourcei(streaming.source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    refillGate->open();
    EXPECT_TRUE(waitFor([&] { return !streaming.player->refillRunning(); }));
}

// A streaming player whose file cannot be opened again by its refill thread
// plays the three decoded chunks and then ends.
TEST_F(AudioPlayerTest, StreamingEndsWhenTheRefillCannotOpen)
{
    FakeAudioFiles fakes;
    FakeSound sound;
    sound.sampleRate = 192000;
    sound.channels = 2;
    sound.announcedFrames = sound.actualFrames = 600000;
    sound.openLimit = 1;
    fakes.add("/once", sound);
    PlayerRig rig("/once");
    rig.start();
    ASSERT_TRUE(waitFor([&] { return rig.player->_ready.load(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rig.waitEnded());
    const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(played, 1.0);
    EXPECT_TRUE(rig.player->_isRotateThreadExited.load());
}

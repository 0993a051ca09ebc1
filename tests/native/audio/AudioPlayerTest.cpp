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

    // It does not wait for a decode that never comes (a wait would hang
    // here).
    PlayerRig idle("/nowhere");
    idle.player->destroy();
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

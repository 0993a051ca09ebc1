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

// Destroying a player while its entry decodes waits for the decode to end,
// and the play callback that comes then does not start it.
TEST_F(AudioPlayerTest, DestroyWaitsForTheDecode)
{
    FakeAudioFiles fakes;
    auto gate = std::make_shared<Gate>();
    fakes.add("/gated", gatedSound(100000, gate, 2));
    PlayerRig rig("/gated");
    rig.start();
    ASSERT_TRUE(waitFor([&] { return gate->isWaiting(); }));
    const double waited = secondsUntilGateOpens(gate, [&] { rig.player->destroy(); });
    EXPECT_GE(waited, 0.15);
    EXPECT_TRUE(rig.cache->_isLoadingFinished.load());
    EXPECT_FALSE(rig.player->_ready.load());
    ALint state = 0;
    alGetSourcei(rig.source, AL_SOURCE_STATE, &state);
    EXPECT_NE(state, AL_PLAYING);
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

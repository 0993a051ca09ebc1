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
    EXPECT_GE(waited, 0.2);
    EXPECT_TRUE(rig.cache->_isLoadingFinished.load());
    EXPECT_FALSE(rig.player->_ready.load());
    ALint state = 0;
    alGetSourcei(rig.source, AL_SOURCE_STATE, &state);
    EXPECT_NE(state, AL_PLAYING);
}

// The player's start and destroy handshakes on OpenAL's null back end.
#include "AudioTestSupport.h"

#include <array>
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

// A streaming player decodes the rest of the file its entry's chunks came
// from, whatever the path names by the time its refill thread opens it (a
// hot update that put another release's file there): never the chunks of
// one file and the rest of another.
TEST_F(AudioPlayerTest, AStreamReadsOnFromTheFileItsChunksCameFrom)
{
    FakeAudioFiles fakes;
    auto readsOf = std::make_shared<std::array<std::atomic<int>, 2>>();
    FakeSound sounds[2];
    for (int i = 0; i < 2; ++i) {
        sounds[i].sampleRate = 44100;
        sounds[i].channels = 2;
        sounds[i].announcedFrames = sounds[i].actualFrames = 600000;
        sounds[i].beforeRead = [readsOf, i](int, int) { ++(*readsOf)[i]; };
    }
    fakes.add("/music", sounds[0]);
    PlayerRig rig("/music");
    rig.cache->readDataTask(rig.cache->_id);
    ASSERT_EQ(rig.cache->_state.load(), CacheState::READY);
    ASSERT_NE(rig.cache->_queBufferFrames, 0u);
    const int decoded = (*readsOf)[0].load();

    fakes.add("/music", sounds[1]);
    rig.cache->addPlayCallback([&rig] { rig.player->play2d(); });
    ASSERT_TRUE(rig.player->_ready.load());
    ASSERT_TRUE(waitFor([&] { return (*readsOf)[0].load() > decoded || (*readsOf)[1].load() > 0; }));
    EXPECT_GT((*readsOf)[0].load(), decoded);
    EXPECT_EQ((*readsOf)[1].load(), 0);
    EXPECT_EQ(sounds[1].opens->load(), 0);
}

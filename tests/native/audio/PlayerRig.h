// One player driven the way the back end drives it: an OpenAL source, a cache
// entry decoded on a thread of its own, the player started by the entry's play
// callback, and the end of the sound seen as the back end's tick sees it.
#pragma once

#include <AL/al.h>

#include <memory>
#include <string>
#include <thread>

#include "AudioTestSupport.h"
#include "audio/AudioCache.h"
#include "audio/AudioPlayer.h"
#include "base/Scheduler.h"

namespace audiotest {

class PlayerRig {
public:
    explicit PlayerRig(const std::string& path, bool loop = false, float volume = 1.0f)
    {
        alGenSources(1, &source);
        cache = std::make_unique<engine::AudioCache>(std::make_shared<engine::Scheduler>());
        cache->_fileFullPath = path;
        player = std::make_unique<engine::AudioPlayer>();
        player->_alSource = source;
        player->_loop = loop;
        player->_volume = volume;
        player->setCache(cache.get());
    }

    ~PlayerRig()
    {
        // The decode thread's play callback calls play2d on the player: the
        // player goes only once that thread has ended (the back end takes a
        // player out of its table under the lock its callback looks it up
        // with, before deleting it).
        if (decode.joinable())
            decode.join();
        else
            cache->markDecodeSkipped(); // its task never came, as at a pool's shutdown
        player.reset();
        cache.reset();
        alDeleteSources(1, &source);
    }

    // Queues the decode and the start.
    void start()
    {
        engine::AudioCache* entry = cache.get();
        decode = std::thread([entry] { entry->readDataTask(entry->_id); });
        engine::AudioPlayer* p = player.get();
        entry->addPlayCallback([p] { p->play2d(); });
    }

    // The back end's test for a sound that ended by itself.
    bool ended() const
    {
        const bool streamDone = !player->_streamingSource.load() || player->_isRotateThreadExited.load();
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return player->_ready.load() && state == AL_STOPPED && streamDone;
    }

    bool waitEnded() { return waitFor([this] { return ended(); }); }

    ALuint source = 0;
    std::unique_ptr<engine::AudioCache> cache;
    std::unique_ptr<engine::AudioPlayer> player;
    std::thread decode;
};

} // namespace audiotest

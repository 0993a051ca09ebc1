// engine::AudioEngineImpl: the OpenAL back end of the audio front end, which
// makes one at a time (AudioEngine::lazyInit) and deletes it in `end`.
//
// It owns the OpenAL device and context (usually opened early, off the main
// thread: AudioDevice.h), 24 sources made once and recycled, the
// decoded-audio cache entries by path and the players by instance id. It
// hands out instance ids, starts a player when its entry becomes playable,
// and polls the players every 0.05 s on the main thread (scheduler key
// "AudioEngine", armed only while players exist) to reap finished and failed
// ones and to call finish callbacks.
//
// An entry stands for the file its name resolved to when it was made: once
// the files under resolved paths change (FileUtils::changeUnderReaders: a
// hot update puts its release in place) or the name resolves elsewhere (the
// search paths changed), a play or preload of the name makes a new entry,
// and the old one goes as soon as no player and no load callback needs it
// (one playing across the change plays on from the file it opened, whole).
// The file service tells the back end of each change of the files, so old
// entries go then, and at the end of their sounds, even if nothing is
// played again.
// Stopping never waits for a player's
// refill thread: a stopped player leaves the table at once and is deleted,
// its source given back, by a later tick once that thread has ended. OpenAL Soft has no buffer-processed
// notification: streaming players refill on their own timeout. It follows
// the audio session through AudioEngineSessionHandler: interruptions,
// activation, and the background (device paused) and foreground (resumed).
//
// Threads: every operation and the tick on the main thread; _play2d on a
// decode thread (through the cache's play callbacks) or the main thread. The
// mutex guards changes of the player table against _play2d. Lock order: cache
// read mutex, play-callback mutex, this mutex, player mutexes.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/AudioSession.h"
#include "base/Ref.h"

class AudioEngineSessionHandler;

namespace engine {

class AudioCache;
class AudioPlayer;
class Scheduler;

class AudioEngineImpl : public Ref {
public:
    static constexpr int kSourceCount = 24;
    static constexpr float kPollInterval = 0.05f;
    static constexpr const char* kTimerKey = "AudioEngine";

    AudioEngineImpl();
    ~AudioEngineImpl() override;

    bool init();
    AudioCache* preload(const std::string& filePath, const std::function<void(bool)>& callback);
    int play2d(const std::string& filePath, bool loop, float volume);
    void _play2d(AudioCache* cache, int audioID);
    void pollPlayers(float dt);

    void setVolume(int audioID, float volume);
    void setLoop(int audioID, bool loop);
    bool pause(int audioID);
    bool resume(int audioID);
    void stop(int audioID);
    void stopAll();
    float getDuration(int audioID);
    float getCurrentTime(int audioID);
    bool setCurrentTime(int audioID, float time);
    void setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback);
    void uncache(const std::string& filePath);
    void uncacheAll();

    // Applies an answer of the audio session to the context or the device.
    void applySessionAction(AudioSession::Action action);

    // After a restart of the scripts, which dropped the functions posted to
    // the main thread and removed every timer: instances whose player has
    // started (their hand-off may have been dropped) report playing, and the
    // tick runs again while players exist.
    void rearmAfterRestart();

    // Read-outs for tests.
    size_t freeSourceCount() const { return _unusedSourcesPool.size(); }
    size_t playerCount() const { return _audioPlayers.size(); }
    const AudioSession* session() const;

    // Where the back end finds the main thread's scheduler; the
    // application's by default (tests give their own). An empty source
    // restores the default.
    using SchedulerSource = std::function<std::shared_ptr<Scheduler>()>;
    static void setSchedulerSource(SchedulerSource source);

private:
    using CacheTable = std::unordered_map<std::string, AudioCache>;

    AudioPlayer* findPlayer(int audioID) const;
    // When the file service's count of changes moved since the last look,
    // every entry made before it is retired; retired entries nothing needs
    // any more go.
    void dropStaleCaches();
    // The file service changed the files: dropStaleCaches now, and the tick
    // runs on while retired entries are left.
    void filesChanged();
    // Whether the entry still stands for what its name names.
    bool isCurrent(const AudioCache& cache, const std::string& name) const;
    // Moves the entry out of the table, into the retired ones; the next one.
    CacheTable::iterator retireCache(CacheTable::iterator entry);
    void reapRetiredCaches();
    bool hasPlayers(const AudioCache* cache) const;
    // Deletes the stopped players whose refill threads have ended and gives
    // their sources back; with waitForOne, the first one is deleted even if
    // its thread is still finishing (the deletion waits for it).
    void reapRetiredPlayers(bool waitForOne);
    // Schedules the tick unless it runs already.
    void armPollTick();

    ALuint _alSources[kSourceCount] = {};
    bool _sourcesMade = false;
    std::list<ALuint> _unusedSourcesPool;
    CacheTable _audioCaches;
    // Entries replaced by newer ones of their names, kept while a player or
    // a load callback still needs them (held in place: players point at
    // them).
    std::vector<CacheTable::node_type> _retiredCaches;
    // The file service's count of changes at the last look.
    uint64_t _filesChangeCount = 0;
    // The search paths the last entry was made under.
    std::shared_ptr<const std::vector<std::string>> _searchPaths;
    // This back end's listener of changes of the files (0: none).
    uint64_t _filesListener = 0;
    std::unordered_map<int, AudioPlayer*> _audioPlayers;
    // Removed players whose refill threads have not ended yet; each still
    // holds its source.
    std::vector<AudioPlayer*> _retiringPlayers;
    std::mutex _threadMutex;
    // True while the poll tick is not scheduled.
    bool _lazyInitLoop = true;
    int _currentAudioID = 0;
    // Identifies this back end in functions posted to the main thread, which
    // may run after it is gone and another one hands out the same ids.
    const uint32_t _generation;
    std::shared_ptr<Scheduler> _scheduler;
    std::unique_ptr<AudioEngineSessionHandler> _sessionHandler;
};

} // namespace engine

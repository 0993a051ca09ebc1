// The OpenAL back end (see AudioEngineImpl.h).
#include "audio/AudioEngineImpl.h"

#include <AL/alext.h>

#include <atomic>
#include <iterator>
#include <new>
#include <vector>

#include "audio/AudioCache.h"
#include "audio/AudioDevice.h"
#include "audio/AudioEngine.h"
#include "audio/AudioPlayer.h"
#include "base/Log.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "platform/linux/AudioEngineSessionHandler.h"

namespace engine {

namespace {

ALCdevice* s_ALDevice = nullptr;
ALCcontext* s_ALContext = nullptr;

std::atomic<uint32_t> backEndsMade{0};
// The generation of the live back end; 0 when there is none.
std::atomic<uint32_t> liveGeneration{0};

std::mutex schedulerSourceMutex;
AudioEngineImpl::SchedulerSource& schedulerSource()
{
    static AudioEngineImpl::SchedulerSource source;
    return source;
}

std::shared_ptr<Scheduler> mainScheduler()
{
    std::lock_guard<std::mutex> lock(schedulerSourceMutex);
    return schedulerSource() ? schedulerSource()() : Application::scheduler();
}

} // namespace

void AudioEngineImpl::setSchedulerSource(SchedulerSource source)
{
    std::lock_guard<std::mutex> lock(schedulerSourceMutex);
    schedulerSource() = std::move(source);
}

AudioEngineImpl::AudioEngineImpl() : _generation(++backEndsMade)
{
    liveGeneration = _generation;
}

AudioEngineImpl::~AudioEngineImpl()
{
    if (_filesListener)
        FileUtils::removeChangeListener(_filesListener);
    if (_scheduler)
        _scheduler->removeTimer(kTimerKey, this);
    // Normally none in the table: the front end stopped every player before.
    // Deleting a player waits for its refill thread.
    for (auto& entry : _audioPlayers)
        delete entry.second;
    _audioPlayers.clear();
    for (AudioPlayer* player : _retiringPlayers)
        delete player;
    _retiringPlayers.clear();
    if (s_ALContext) {
        if (_sourcesMade)
            alDeleteSources(kSourceCount, _alSources);
        _audioCaches.clear();
        _retiredCaches.clear();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(s_ALContext);
        s_ALContext = nullptr;
    }
    _audioCaches.clear();
    _retiredCaches.clear();
    if (s_ALDevice) {
        alcCloseDevice(s_ALDevice);
        s_ALDevice = nullptr;
    }
    _sessionHandler.reset();
    uint32_t mine = _generation;
    liveGeneration.compare_exchange_strong(mine, 0);
}

bool AudioEngineImpl::init()
{
    _sessionHandler.reset(new (std::nothrow)
                              AudioEngineSessionHandler([this](AudioSession::Action a) { applySessionAction(a); }));
    // Usually opened while the process started, off the main thread.
    const AudioDevice::Handles opened = AudioDevice::take();
    s_ALDevice = opened.device;
    if (!s_ALDevice) {
        printLog("E/AudioEngine-inl: no OpenAL device could be opened; sounds will not play");
        return false;
    }
    s_ALContext = opened.context;
    if (!s_ALContext) {
        printLog("E/AudioEngine-inl: no OpenAL context could be made; sounds will not play");
        return false;
    }
    alcMakeContextCurrent(s_ALContext);

    alGetError();
    alGenSources(kSourceCount, _alSources);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        printLog("E/AudioEngine-inl (287): %s:generating sources failed! error = %x", "bool engine::AudioEngineImpl::init()",
                 error);
        return false;
    }
    _sourcesMade = true;
    for (ALuint source : _alSources)
        _unusedSourcesPool.push_back(source);

    ALuint probe = 0;
    alGenBuffers(1, &probe);
    alDeleteBuffers(1, &probe);

    _filesChangeCount = FileUtils::getInstance()->changeCount();
    _scheduler = mainScheduler();
    if (!_scheduler) {
        printLog("E/AudioEngine-inl: no scheduler to run the audio engine on; sounds will not play");
        return false;
    }
    // Told of every change of the files (a hot update putting its release in
    // place), the back end retires the entries made before it at once, not
    // at the next play: a game that plays nothing for a while would keep
    // the replaced release's streamed files open, deleted, their room on
    // disk never given back. Posted: the change may come from any thread,
    // and this back end may be gone when the call runs.
    const uint32_t generation = _generation;
    std::shared_ptr<Scheduler> scheduler = _scheduler;
    _filesListener = FileUtils::addChangeListener([this, generation, scheduler] {
        scheduler->postToMainThread([this, generation] {
            if (liveGeneration.load() == generation)
                filesChanged();
        });
    });
    printLog("I/AudioEngine-inl (359): OpenAL was initialized successfully!");
    // Made while the application is in the background: nothing is heard
    // until it comes back.
    if (_sessionHandler)
        _sessionHandler->followApplication();
    return true;
}

const AudioSession* AudioEngineImpl::session() const
{
    return _sessionHandler ? &_sessionHandler->session() : nullptr;
}

AudioCache* AudioEngineImpl::preload(const std::string& filePath, const std::function<void(bool)>& callback)
{
    dropStaleCaches();
    FileUtils* files = FileUtils::getInstance();
    auto found = _audioCaches.find(filePath);
    if (found != _audioCaches.end() && !isCurrent(found->second, filePath)) {
        retireCache(found);
        found = _audioCaches.end();
    }
    AudioCache* cache = nullptr;
    if (found == _audioCaches.end()) {
        // Counted before the name is resolved: a change between the two
        // makes the entry stale at once rather than never.
        const uint64_t changes = files->changeCount();
        cache = &_audioCaches.try_emplace(filePath, _scheduler).first->second;
        cache->_fileName = filePath;
        // One copy of the search paths for every entry made under them.
        std::vector<std::string> searchPaths = files->getSearchPaths();
        if (!_searchPaths || *_searchPaths != searchPaths)
            _searchPaths = std::make_shared<const std::vector<std::string>>(std::move(searchPaths));
        cache->_searchPaths = _searchPaths;
        cache->_fileFullPath = files->fullPathForFilename(filePath);
        cache->_filesChangeCount = changes;
        const uint32_t cacheId = cache->_id;
        std::shared_ptr<std::atomic<bool>> destroyed = cache->_isDestroyed;
        // The entry's destructor waits until this task has run in one form
        // or the other, so the pointer stays good until then.
        AudioEngine::queueDecodeTask([cache, cacheId, destroyed](bool skipped) {
            if (skipped || destroyed->load())
                cache->markDecodeSkipped();
            else
                cache->readDataTask(cacheId);
        });
    } else {
        cache = &found->second;
    }
    // Last: the callback may run at once and end the engine.
    if (callback)
        cache->addLoadCallback(callback);
    return cache;
}

bool AudioEngineImpl::isCurrent(const AudioCache& cache, const std::string& name) const
{
    FileUtils* files = FileUtils::getInstance();
    return cache._filesChangeCount == files->changeCount() && cache._fileFullPath == files->fullPathForFilename(name);
}

void AudioEngineImpl::filesChanged()
{
    dropStaleCaches();
    // Retired entries that a sound, a decode or a load callback still needs
    // go at a later pass of the tick, which runs until they have gone.
    if (!_retiredCaches.empty())
        armPollTick();
}

void AudioEngineImpl::dropStaleCaches()
{
    const uint64_t changes = FileUtils::getInstance()->changeCount();
    if (changes != _filesChangeCount) {
        _filesChangeCount = changes;
        for (auto it = _audioCaches.begin(); it != _audioCaches.end();) {
            if (it->second._filesChangeCount != changes)
                it = retireCache(it);
            else
                ++it;
        }
    }
    if (!_retiredCaches.empty())
        reapRetiredCaches();
}

AudioEngineImpl::CacheTable::iterator AudioEngineImpl::retireCache(CacheTable::iterator entry)
{
    auto next = std::next(entry);
    _retiredCaches.push_back(_audioCaches.extract(entry));
    return next;
}

void AudioEngineImpl::reapRetiredCaches()
{
    // An entry still decoding would hold the main thread in its destructor
    // until the decode ends, and one whose load callbacks have not been
    // called would never call them: both wait, as do those still played.
    for (auto it = _retiredCaches.begin(); it != _retiredCaches.end();) {
        AudioCache& cache = it->mapped();
        const bool decided = cache._isLoadingFinished.load() || cache._isSkipReadDataTask.load();
        if (decided && !cache.loadCallbacksPending() && !hasPlayers(&cache))
            it = _retiredCaches.erase(it);
        else
            ++it;
    }
}

bool AudioEngineImpl::hasPlayers(const AudioCache* cache) const
{
    for (const auto& entry : _audioPlayers)
        if (entry.second->_audioCache == cache)
            return true;
    return false;
}

int AudioEngineImpl::play2d(const std::string& filePath, bool loop, float volume)
{
    if (!s_ALDevice)
        return AudioEngine::INVALID_AUDIO_ID;
    // Sources of stopped players come back once their refill threads have
    // ended; with none free, the play waits for the first of them.
    if (_unusedSourcesPool.empty())
        reapRetiredPlayers(true);
    if (_unusedSourcesPool.empty())
        return AudioEngine::INVALID_AUDIO_ID;
    auto* player = new (std::nothrow) AudioPlayer();
    if (!player)
        return AudioEngine::INVALID_AUDIO_ID;
    player->_alSource = _unusedSourcesPool.front();
    _unusedSourcesPool.pop_front();
    player->_loop = loop;
    player->_volume = volume;

    AudioCache* cache = preload(filePath, nullptr);
    player->setCache(cache);
    const int audioID = _currentAudioID++;
    {
        std::lock_guard<std::mutex> lock(_threadMutex);
        _audioPlayers.emplace(audioID, player);
    }
    cache->addPlayCallback([this, cache, audioID] { _play2d(cache, audioID); });
    armPollTick();
    return audioID;
}

void AudioEngineImpl::armPollTick()
{
    // A restart of the scripts removes every timer: the tick is armed again
    // when it is gone, whatever this back end last did.
    if (_lazyInitLoop || !_scheduler->hasTarget(this)) {
        _lazyInitLoop = false;
        _scheduler->addRepeatingTimer([this](float dt) { pollPlayers(dt); }, this, kPollInterval, false, kTimerKey);
    }
}

void AudioEngineImpl::rearmAfterRestart()
{
    // The restart dropped the posted calls of load callbacks: those of the
    // old context that retired entries still hold will never be called.
    for (auto& retired : _retiredCaches)
        retired.mapped().dropLoadCallbacks();
    // The restart may also have dropped the call that follows a change of
    // the files.
    filesChanged();
    // A player is ready once its source started; a hand-off still on its way
    // only repeats the change.
    for (auto& entry : _audioPlayers) {
        if (!entry.second->_ready.load())
            continue;
        AudioEngine::InstanceRecord* info = AudioEngine::findInstanceRecord(entry.first);
        if (info && info->state == AudioEngine::InstanceState::WAITING)
            info->state = AudioEngine::InstanceState::PLAYING;
    }
    if (!_audioPlayers.empty())
        armPollTick();
}

void AudioEngineImpl::_play2d(AudioCache* cache, int audioID)
{
    if (cache->_isDestroyed->load() || cache->_state.load() != AudioCache::CacheState::READY) {
        printLog("D/AudioEngine-inl (458): AudioEngineImpl::_play2d, cache was destroyed or not ready!");
        std::lock_guard<std::mutex> lock(_threadMutex);
        if (AudioPlayer* player = findPlayer(audioID))
            player->_removeByAudioEngine = true;
        return;
    }
    std::lock_guard<std::mutex> lock(_threadMutex);
    AudioPlayer* player = findPlayer(audioID);
    if (!player || !player->play2d())
        return;
    const uint32_t generation = _generation;
    _scheduler->postToMainThread([audioID, generation] {
        if (liveGeneration.load() != generation)
            return;
        if (AudioEngine::InstanceRecord* info = AudioEngine::findInstanceRecord(audioID))
            info->state = AudioEngine::InstanceState::PLAYING;
    });
}

AudioPlayer* AudioEngineImpl::findPlayer(int audioID) const
{
    auto found = _audioPlayers.find(audioID);
    return found == _audioPlayers.end() ? nullptr : found->second;
}

void AudioEngineImpl::pollPlayers(float)
{
    struct Finished {
        std::function<void(int, const std::string&)> callback;
        int audioID;
        std::string filePath;
    };
    std::vector<Finished> finished;
    std::vector<AudioPlayer*> removed;
    for (auto it = _audioPlayers.begin(); it != _audioPlayers.end();) {
        const int audioID = it->first;
        AudioPlayer* player = it->second;
        // Read before the state: a refill thread restarts a dry source before
        // it says it has ended.
        const bool streamDone = !player->_streamingSource.load() || player->_isRotateThreadExited.load();
        const bool remove = player->_removeByAudioEngine.load();
        ALint sourceState = 0;
        if (!remove)
            alGetSourcei(player->_alSource, AL_SOURCE_STATE, &sourceState);
        const bool ended = !remove && player->_ready.load() && sourceState == AL_STOPPED && streamDone;
        if (!remove && !ended) {
            ++it;
            continue;
        }
        if (ended && player->_finishCallback) {
            AudioEngine::InstanceRecord* info = AudioEngine::findInstanceRecord(audioID);
            finished.push_back({std::move(player->_finishCallback), audioID, info ? info->filePath : std::string()});
        }
        AudioEngine::dropAudioId(audioID);
        {
            std::lock_guard<std::mutex> lock(_threadMutex);
            it = _audioPlayers.erase(it);
        }
        removed.push_back(player);
    }
    // Out of the table no other thread reaches a player; one whose refill
    // thread still runs keeps its source until that thread has ended.
    for (AudioPlayer* player : removed) {
        if (player->refillRunning()) {
            _retiringPlayers.push_back(player);
            continue;
        }
        const ALuint source = player->_alSource;
        delete player;
        _unusedSourcesPool.push_back(source);
    }
    reapRetiredPlayers(false);
    // Entries of files changed since they were made go while sounds play,
    // and once the last of their sounds has gone.
    dropStaleCaches();
    if (_audioPlayers.empty() && _retiringPlayers.empty() && _retiredCaches.empty() && !_lazyInitLoop) {
        _lazyInitLoop = true;
        _scheduler->removeTimer(kTimerKey, this);
    }
    // Finish callbacks last, from a list of their own: one may play, stop
    // another sound or end the engine (deleting this back end).
    for (Finished& f : finished)
        f.callback(f.audioID, f.filePath);
}

void AudioEngineImpl::setVolume(int audioID, float volume)
{
    AudioPlayer* player = findPlayer(audioID);
    if (!player)
        return;
    player->_volume = volume;
    if (!player->_ready.load())
        return;
    alGetError();
    alSourcef(player->_alSource, AL_GAIN, volume);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        printLog("E/AudioEngine-inl (489): %s: audio id = %d, error = %x", "void engine::AudioEngineImpl::setVolume(int, float)",
                 audioID, error);
}

void AudioEngineImpl::setLoop(int audioID, bool loop)
{
    AudioPlayer* player = findPlayer(audioID);
    if (!player)
        return;
    if (!player->_ready.load()) {
        player->_loop = loop;
        return;
    }
    if (player->_streamingSource.load()) {
        player->setLoop(loop);
        return;
    }
    alGetError();
    alSourcei(player->_alSource, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        printLog("E/AudioEngine-inl (510): %s: audio id = %d, error = %x", "void engine::AudioEngineImpl::setLoop(int, bool)",
                 audioID, error);
}

bool AudioEngineImpl::pause(int audioID)
{
    AudioPlayer* player = findPlayer(audioID);
    if (!player)
        return false;
    alGetError();
    alSourcePause(player->_alSource);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        printLog("E/AudioEngine-inl (527): %s: audio id = %d, error = %x", "bool engine::AudioEngineImpl::pause(int)",
                 audioID, error);
        return false;
    }
    return true;
}

bool AudioEngineImpl::resume(int audioID)
{
    AudioPlayer* player = findPlayer(audioID);
    if (!player)
        return false;
    alGetError();
    alSourcePlay(player->_alSource);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        printLog("E/AudioEngine-inl (541): %s: audio id = %d, error = %x", "bool engine::AudioEngineImpl::resume(int)",
                 audioID, error);
        return false;
    }
    return true;
}

void AudioEngineImpl::stop(int audioID)
{
    AudioPlayer* player = findPlayer(audioID);
    if (!player)
        return;
    player->destroy();
    // Nothing of this back end may be touched after the pass: a finish
    // callback may have ended the engine.
    pollPlayers(0.0f);
}

void AudioEngineImpl::stopAll()
{
    // One OpenAL call stops every source (each call waits for the mixer's
    // current period). The refill threads are not woken: they see the mark
    // at their next look (within their longest wait) and end then, spread
    // out. Waking two dozen threads at once handed them the main thread's
    // processor on a busy machine (milliseconds); a play that finds no free
    // source meanwhile wakes and waits for one of them.
    std::vector<AudioPlayer*> stopping;
    std::vector<ALuint> sources;
    stopping.reserve(_audioPlayers.size());
    sources.reserve(_audioPlayers.size());
    for (auto& entry : _audioPlayers) {
        if (!entry.second->markDestroyed())
            continue;
        stopping.push_back(entry.second);
        sources.push_back(entry.second->_alSource);
    }
    if (!sources.empty())
        alSourceStopv(static_cast<ALsizei>(sources.size()), sources.data());
    for (AudioPlayer* player : stopping)
        player->releaseStoppedSource();
    pollPlayers(0.0f);
}

void AudioEngineImpl::reapRetiredPlayers(bool waitForOne)
{
    for (auto it = _retiringPlayers.begin(); it != _retiringPlayers.end();) {
        AudioPlayer* player = *it;
        if (player->refillRunning() && !waitForOne) {
            ++it;
            continue;
        }
        // Deleting joins the thread: at once when it has ended, else (only
        // when asked to wait) as soon as it finishes its current chunk.
        waitForOne = false;
        const ALuint source = player->_alSource;
        delete player;
        _unusedSourcesPool.push_back(source);
        it = _retiringPlayers.erase(it);
    }
}

float AudioEngineImpl::getDuration(int audioID)
{
    AudioPlayer* player = findPlayer(audioID);
    if (!player || !player->_ready.load())
        return -1.0f;
    return player->_audioCache->_duration;
}

float AudioEngineImpl::getCurrentTime(int audioID)
{
    AudioPlayer* player = findPlayer(audioID);
    if (!player || !player->_ready.load())
        return 0.0f;
    if (player->_streamingSource.load())
        return player->streamTime();
    float time = 0.0f;
    alGetError();
    alGetSourcef(player->_alSource, AL_SEC_OFFSET, &time);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        printLog("E/AudioEngine-inl (589): %s, audio id:%d,error code:%x", "float engine::AudioEngineImpl::getCurrentTime(int)",
                 audioID, error);
    return time;
}

bool AudioEngineImpl::setCurrentTime(int audioID, float time)
{
    AudioPlayer* player = findPlayer(audioID);
    if (!player || !player->_ready.load())
        return false;
    AudioCache* cache = player->_audioCache;
    // A whole-file sound still decoding (whether it plays from the buffer or
    // streams from the PCM) cannot jump past what is decoded.
    if (cache->_queBufferFrames == 0 && cache->_framesRead.load() != cache->_totalFrames &&
        time * static_cast<float>(cache->_sampleRate) > static_cast<float>(cache->_framesRead.load())) {
        printLog("E/AudioEngine-inl (614): %s: audio id = %d", "bool engine::AudioEngineImpl::setCurrentTime(int, float)",
                 audioID);
        return false;
    }
    if (player->_streamingSource.load())
        return player->setTime(time);
    alGetError();
    alSourcef(player->_alSource, AL_SEC_OFFSET, time);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        printLog("E/AudioEngine-inl (622): %s: audio id = %d, error = %x",
                 "bool engine::AudioEngineImpl::setCurrentTime(int, float)", audioID, error);
        return false;
    }
    return true;
}

void AudioEngineImpl::setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback)
{
    if (AudioPlayer* player = findPlayer(audioID))
        player->_finishCallback = callback;
}

void AudioEngineImpl::uncache(const std::string& filePath)
{
    // Players still on an entry of the path (the front end stopped those it
    // knows) must let go of it before it goes; the tick removes them.
    auto release = [this](AudioCache* cache) {
        for (auto& entry : _audioPlayers)
            if (entry.second->_audioCache == cache)
                entry.second->destroy();
    };
    for (auto it = _retiredCaches.begin(); it != _retiredCaches.end();) {
        if (it->key() != filePath) {
            ++it;
            continue;
        }
        release(&it->mapped());
        it = _retiredCaches.erase(it);
    }
    auto found = _audioCaches.find(filePath);
    if (found == _audioCaches.end())
        return;
    release(&found->second);
    _audioCaches.erase(found);
}

void AudioEngineImpl::uncacheAll()
{
    for (auto& entry : _audioPlayers)
        entry.second->destroy();
    _retiredCaches.clear();
    _audioCaches.clear();
}

void AudioEngineImpl::applySessionAction(AudioSession::Action action)
{
    switch (action) {
    case AudioSession::Action::None:
        break;
    case AudioSession::Action::DetachContext:
        alcMakeContextCurrent(nullptr);
        break;
    case AudioSession::Action::AttachContext:
        alcMakeContextCurrent(s_ALContext);
        break;
    case AudioSession::Action::PauseDevice:
    case AudioSession::Action::ResumeDevice: {
        if (!s_ALDevice || !alcIsExtensionPresent(s_ALDevice, "ALC_SOFT_pause_device")) {
            printLog("E/AudioEngine-inl: the OpenAL device cannot be paused");
            break;
        }
        const char* name = action == AudioSession::Action::PauseDevice ? "alcDevicePauseSOFT" : "alcDeviceResumeSOFT";
        auto call = reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(s_ALDevice, name));
        if (call)
            call(s_ALDevice);
        break;
    }
    }
}

} // namespace engine

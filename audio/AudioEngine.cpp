// The audio front end (see AudioEngine.h).
#include "audio/AudioEngine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/AudioEngineImpl.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"

namespace engine {

// Worker threads that run decode tasks in first-in, first-out order. Tasks
// still queued at shutdown are run in their skipped form, so that no cache
// entry waits for a decode that will never come.
class AudioEngine::DecodeWorkerPool {
public:
    explicit DecodeWorkerPool(int threads)
    {
        // If starting a thread throws, shutdown stops and joins the workers already started before
        // the exception goes on, so lazyInit's catch is left with no pool and no running threads.
        try {
            for (int i = 0; i < threads; ++i)
                _workers.emplace_back(&DecodeWorkerPool::run, this);
        } catch (...) {
            shutdown();
            throw;
        }
    }
    ~DecodeWorkerPool() { shutdown(); }
    DecodeWorkerPool(const DecodeWorkerPool&) = delete;
    DecodeWorkerPool& operator=(const DecodeWorkerPool&) = delete;

    void push(const DecodeTask& task)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push_back(task);
        _condition.notify_one();
    }

private:
    // Each worker takes tasks from the front of the queue and runs them outside the lock, so other
    // workers can take tasks while a decode runs.
    void run()
    {
        for (;;) {
            DecodeTask task;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _condition.wait(lock, [this] { return _stop || !_tasks.empty(); });
                // On stop a worker returns even when tasks remain queued; shutdown runs those in
                // their skipped form.
                if (_stop)
                    return;
                task = std::move(_tasks.front());
                _tasks.pop_front();
            }
            // false means decode for real; only shutdown passes true.
            task(false);
        }
    }

    // Called from the destructor and from a failed constructor. Setting _stop under the lock means
    // a worker between its predicate check and its wait cannot miss the wake. After every worker
    // is joined, the leftover tasks are swapped out and run with true on the calling thread,
    // outside the lock.
    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _condition.notify_all();
        for (std::thread& worker : _workers)
            if (worker.joinable())
                worker.join();
        std::deque<DecodeTask> left;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            left.swap(_tasks);
        }
        for (DecodeTask& task : left)
            task(true);
    }

    std::vector<std::thread> _workers;
    std::deque<DecodeTask> _tasks;
    std::mutex _mutex;
    std::condition_variable _condition;
    // Guarded by _mutex; once set it is never cleared.
    bool _stop = false;
};

namespace {

// The front end's process-wide state; never destroyed, so nothing depends
// on the order of static destruction at exit.
struct FrontEnd {
    bool enabled = true;
    int maxInstances = AudioEngine::kMaxInstances;
    AudioEngineImpl* backEnd = nullptr;
    AudioEngine::DecodeWorkerPool* decodePool = nullptr;
    // The default profile record, when made. Its storage lives for the
    // process: scripts keep objects bound to it across `end`, which only
    // resets it and marks it absent.
    AudioEngine::ProfileRecord* defaultProfile = nullptr;
    AudioEngine::ProfileRecord defaultProfileStorage;
    std::unordered_map<int, AudioEngine::InstanceRecord> instances;
    std::unordered_map<std::string, std::list<int>> pathIds;
    std::unordered_map<std::string, AudioEngine::ProfileRecord> profiles;
};

FrontEnd& state()
{
    // Made on the first call and never deleted; initialisation of a function-local static is
    // thread-safe in C++11.
    static FrontEnd* frontEnd = new FrontEnd();
    return *frontEnd;
}

float clampVolume(float volume)
{
    // NaN is checked first because std::max(0.0f, NaN) returns 0.0f, so NaN would otherwise come
    // out silent. Other values are clamped: 1.5 gives 1.0 and -0.2 gives 0.0.
    if (std::isnan(volume))
        return 1.0f;
    return std::min(1.0f, std::max(0.0f, volume));
}

void removeId(std::list<int>& ids, int audioID)
{
    // Removes every copy of the id; an absent id leaves the list unchanged.
    ids.remove(audioID);
}

// The record of an id while a back end exists to act on it.
AudioEngine::InstanceRecord* liveRecord(int audioID)
{
    // Null while there is no back end, even if a record exists, so setters only act when the back
    // end can be told.
    return state().backEnd ? AudioEngine::findInstanceRecord(audioID) : nullptr;
}

} // namespace

bool AudioEngine::lazyInit()
{
    FrontEnd& s = state();
    if (!s.backEnd) {
        s.backEnd = new (std::nothrow) AudioEngineImpl();
        if (!s.backEnd)
            return false;
        // On a failed init the global is cleared before the reference is dropped, and the next
        // call tries again from the start.
        if (!s.backEnd->init()) {
            AudioEngineImpl* failed = s.backEnd;
            s.backEnd = nullptr;
            failed->dropRef();
            return false;
        }
        // Registered only once a back end works, so the application's destructor ends the audio
        // system.
        Application::setAudioEngineEndHook(&AudioEngine::end);
    }
    if (!s.decodePool) {
        try {
            // A pool that cannot be made is not an error: lazyInit still returns true, and
            // queueDecodeTask then runs each task in its skipped form.
            s.decodePool = new DecodeWorkerPool(kDecodeThreads);
        } catch (...) {
            s.decodePool = nullptr;
        }
    }
    return true;
}

void AudioEngine::end()
{
    FrontEnd& s = state();
    // Stops the players and clears the tables while the back end still exists.
    stopAll();
    if (s.decodePool) {
        DecodeWorkerPool* pool = s.decodePool;
        s.decodePool = nullptr;
        // Deleting the pool joins its workers and runs queued tasks as skipped before the back end
        // goes. Each pointer is cleared before its object is released.
        delete pool;
    }
    if (s.backEnd) {
        AudioEngineImpl* backEnd = s.backEnd;
        s.backEnd = nullptr;
        backEnd->dropRef();
    }
    if (s.defaultProfile) {
        // The storage is reset in place, not freed, so objects scripts hold bound to the default
        // profile stay valid.
        s.defaultProfileStorage = ProfileRecord();
        s.defaultProfile = nullptr;
    }
    AudioDevice::closeUntaken();
}

void AudioEngine::openDeviceSoon()
{
    // Registered before any back end exists, so end can close a device opened early even if no
    // sound is ever played.
    Application::setAudioEngineEndHook(&AudioEngine::end);
    AudioDevice::openSoon();
}

int AudioEngine::play2d(const std::string& filePath, bool loop, float volume, const AudioProfile* profile)
{
    FrontEnd& s = state();
    if (!s.enabled)
        return INVALID_AUDIO_ID;
    if (!lazyInit())
        return INVALID_AUDIO_ID;
    if (!FileUtils::getInstance()->isFileExist(filePath))
        return INVALID_AUDIO_ID;

    ProfileRecord* record = nullptr;
    // Any profile other than the default's is copied by name into s.profiles, made on first use,
    // with its limits overwritten from the caller's object on each play. Otherwise the default
    // record is used; it is null before getDefaultProfile or after end, and then no profile limits
    // apply.
    if (profile && profile != &s.defaultProfileStorage.profile) {
        record = &s.profiles[profile->name];
        record->profile.name = profile->name;
        record->profile.maxInstances = profile->maxInstances;
        record->profile.minDelay = profile->minDelay;
    } else {
        record = s.defaultProfile;
    }

    // Every record counts, waiting and paused ones included: with a limit of 24 and 24 records the
    // play is refused.
    if (static_cast<int>(s.instances.size()) >= s.maxInstances) {
        printLog("Fail to play %s cause by limited max instance of AudioEngine", filePath.c_str());
        return INVALID_AUDIO_ID;
    }
    // A limit of 0 means none. With maxInstances 3 and three live ids the fourth play is refused.
    if (record && record->profile.maxInstances != 0 && record->ids.size() >= record->profile.maxInstances) {
        printLog("Fail to play %s cause by limited max instance of AudioProfile", filePath.c_str());
        return INVALID_AUDIO_ID;
    }
    // The rule applies only when a delay is set and a play was already accepted. With minDelay 0.5
    // and the last play at 10.0, a play at 10.3 is refused (0.3 <= 0.5) and one at 10.6 is
    // accepted.
    if (record && record->profile.minDelay > 1e-4 && record->lastPlayTime > 1e-4 &&
        secondsNow() - record->lastPlayTime <= record->profile.minDelay) {
        printLog("Fail to play %s cause by limited minimum delay", filePath.c_str());
        return INVALID_AUDIO_ID;
    }

    volume = clampVolume(volume);
    const int audioID = s.backEnd->play2d(filePath, loop, volume);
    // Tables change only after the back end accepts, so a refused play leaves no trace.
    if (audioID == INVALID_AUDIO_ID)
        return INVALID_AUDIO_ID;

    s.pathIds[filePath].push_back(audioID);
    InstanceRecord& info = s.instances[audioID];
    // Resetting the record gives state WAITING, duration -1 and no profile, whatever the id's
    // record held before.
    info = InstanceRecord();
    info.filePath = filePath;
    info.volume = volume;
    info.loop = loop;
    if (record) {
        record->lastPlayTime = secondsNow();
        record->ids.push_back(audioID);
        info.profileRecord = record;
    }
    return audioID;
}

// An unknown id does nothing. The path's list may be left empty; its entry stays until uncache or
// stopAll.
void AudioEngine::dropAudioId(int audioID)
{
    FrontEnd& s = state();
    auto found = s.instances.find(audioID);
    if (found == s.instances.end())
        return;
    if (found->second.profileRecord)
        removeId(found->second.profileRecord->ids, audioID);
    auto path = s.pathIds.find(found->second.filePath);
    if (path != s.pathIds.end())
        removeId(path->second, audioID);
    s.instances.erase(found);
}

AudioEngine::InstanceRecord* AudioEngine::findInstanceRecord(int audioID)
{
    FrontEnd& s = state();
    auto found = s.instances.find(audioID);
    return found == s.instances.end() ? nullptr : &found->second;
}

void AudioEngine::setLoop(int audioID, bool loop)
{
    InstanceRecord* info = liveRecord(audioID);
    // An unchanged value skips the back end; the back end is told before the record changes.
    if (!info || info->loop == loop)
        return;
    state().backEnd->setLoop(audioID, loop);
    info->loop = loop;
}

bool AudioEngine::isLoop(int audioID)
{
    InstanceRecord* info = findInstanceRecord(audioID);
    if (!info) {
        printLog("AudioEngine::isLoop-->The audio instance %d is non-existent", audioID);
        return false;
    }
    return info->loop;
}

void AudioEngine::setVolume(int audioID, float volume)
{
    InstanceRecord* info = liveRecord(audioID);
    if (!info)
        return;
    volume = clampVolume(volume);
    // The comparison is made after clamping, so asking 1.2 of a sound at 1.0 does nothing.
    if (info->volume == volume)
        return;
    state().backEnd->setVolume(audioID, volume);
    info->volume = volume;
}

float AudioEngine::getVolume(int audioID)
{
    InstanceRecord* info = findInstanceRecord(audioID);
    if (!info) {
        printLog("AudioEngine::getVolume-->The audio instance %d is non-existent", audioID);
        return 0.0f;
    }
    return info->volume;
}

void AudioEngine::pause(int audioID)
{
    InstanceRecord* info = liveRecord(audioID);
    // Only PLAYING goes to PAUSED; a waiting sound is left as it is.
    if (!info || info->state != InstanceState::PLAYING)
        return;
    state().backEnd->pause(audioID);
    info->state = InstanceState::PAUSED;
}

void AudioEngine::pauseAll()
{
    FrontEnd& s = state();
    if (!s.backEnd)
        return;
    // Applies the same rule as pause to every record.
    for (auto& entry : s.instances) {
        if (entry.second.state == InstanceState::PLAYING) {
            s.backEnd->pause(entry.first);
            entry.second.state = InstanceState::PAUSED;
        }
    }
}

void AudioEngine::resume(int audioID)
{
    InstanceRecord* info = liveRecord(audioID);
    // Only PAUSED goes back to PLAYING.
    if (!info || info->state != InstanceState::PAUSED)
        return;
    state().backEnd->resume(audioID);
    info->state = InstanceState::PLAYING;
}

void AudioEngine::resumeAll()
{
    FrontEnd& s = state();
    if (!s.backEnd)
        return;
    for (auto& entry : s.instances) {
        if (entry.second.state == InstanceState::PAUSED) {
            s.backEnd->resume(entry.first);
            entry.second.state = InstanceState::PLAYING;
        }
    }
}

void AudioEngine::stop(int audioID)
{
    if (!liveRecord(audioID))
        return;
    // The back end's pass may run finish callbacks that end the engine.
    state().backEnd->stop(audioID);
    // dropAudioId uses only the tables, so it still works if the engine has ended. If the back
    // end's pass already dropped the id, this does nothing.
    dropAudioId(audioID);
}

void AudioEngine::stopAll()
{
    FrontEnd& s = state();
    if (!s.backEnd)
        return;
    s.backEnd->stopAll();
    // Profile records outlive instances, so their id lists are emptied here before the instance
    // table is cleared.
    for (auto& entry : s.instances)
        if (entry.second.profileRecord)
            removeId(entry.second.profileRecord->ids, entry.first);
    s.pathIds.clear();
    s.instances.clear();
}

bool AudioEngine::setCurrentTime(int audioID, float time)
{
    InstanceRecord* info = liveRecord(audioID);
    // A waiting sound has not started: there is no position to set.
    if (!info || info->state == InstanceState::WAITING)
        return false;
    return state().backEnd->setCurrentTime(audioID, time);
}

float AudioEngine::getCurrentTime(int audioID)
{
    InstanceRecord* info = liveRecord(audioID);
    if (!info || info->state == InstanceState::WAITING)
        return 0.0f;
    return state().backEnd->getCurrentTime(audioID);
}

float AudioEngine::getDuration(int audioID)
{
    InstanceRecord* info = liveRecord(audioID);
    if (!info || info->state == InstanceState::WAITING)
        return -1.0f;
    // Cached on the first answer. A -1 from a back end whose player is not ready leaves it unset,
    // so the next call asks again.
    if (info->duration == -1.0f)
        info->duration = state().backEnd->getDuration(audioID);
    return info->duration;
}

int AudioEngine::getState(int audioID)
{
    InstanceRecord* info = findInstanceRecord(audioID);
    // Unknown ids give MISSING (-1).
    return static_cast<int>(info ? info->state : InstanceState::MISSING);
}

void AudioEngine::setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback)
{
    if (liveRecord(audioID))
        state().backEnd->setFinishCallback(audioID, callback);
}

int AudioEngine::getMaxAudioInstance()
{
    return state().maxInstances;
}

bool AudioEngine::setMaxAudioInstance(int maxInstances)
{
    // Only 1 to kMaxInstances is accepted. Lowering the limit below the live count stops nothing;
    // it only refuses new plays.
    if (maxInstances < 1 || maxInstances > kMaxInstances)
        return false;
    state().maxInstances = maxInstances;
    return true;
}

void AudioEngine::uncache(const std::string& filePath)
{
    FrontEnd& s = state();
    auto path = s.pathIds.find(filePath);
    if (path != s.pathIds.end()) {
        // A copy, because a stop may run callbacks that change pathIds while the loop runs.
        const std::list<int> ids = path->second;
        for (int audioID : ids) {
            // The back end is checked on every pass: a callback run by an earlier stop may have
            // ended the engine.
            if (!findInstanceRecord(audioID) || !s.backEnd)
                continue;
            // Finish callbacks of other sounds may run here and change the
            // tables: every lookup is made afresh.
            s.backEnd->stop(audioID);
            auto info = s.instances.find(audioID);
            if (info != s.instances.end()) {
                if (info->second.profileRecord)
                    removeId(info->second.profileRecord->ids, audioID);
                s.instances.erase(info);
            }
        }
        // Erased by key after the loop, because a callback may have replaced or erased the entry
        // meanwhile.
        s.pathIds.erase(filePath);
    }
    // The back end drops its cache entry even when the front end knew no instance of the path.
    if (s.backEnd)
        s.backEnd->uncache(filePath);
}

void AudioEngine::uncacheAll()
{
    FrontEnd& s = state();
    if (!s.backEnd)
        return;
    stopAll();
    // Checked again because stopAll's pass may run callbacks that end the engine.
    if (s.backEnd)
        s.backEnd->uncacheAll();
}

AudioProfile* AudioEngine::getProfile(int audioID)
{
    InstanceRecord* info = findInstanceRecord(audioID);
    return info && info->profileRecord ? &info->profileRecord->profile : nullptr;
}

AudioProfile* AudioEngine::getProfile(const std::string& profileName)
{
    FrontEnd& s = state();
    auto found = s.profiles.find(profileName);
    return found == s.profiles.end() ? nullptr : &found->second.profile;
}

AudioProfile* AudioEngine::getDefaultProfile()
{
    FrontEnd& s = state();
    if (!s.defaultProfile) {
        // Made on the first call, or the first after end, with default limits; the address is
        // always that of the storage.
        s.defaultProfileStorage = ProfileRecord();
        s.defaultProfile = &s.defaultProfileStorage;
    }
    return &s.defaultProfile->profile;
}

void AudioEngine::preload(const std::string& filePath)
{
    preload(filePath, nullptr);
}

void AudioEngine::preload(const std::string& filePath, const std::function<void(bool)>& callback)
{
    FrontEnd& s = state();
    if (!s.enabled) {
        if (callback)
            callback(false);
        return;
    }
    // The result is not used: the back end pointer is checked directly below.
    lazyInit();
    // Without a back end (no OpenAL device) the sound cannot load: say so.
    if (!s.backEnd) {
        if (callback)
            callback(false);
        return;
    }
    // The callback always gets an answer: false from here for a disabled engine, no back end or a
    // missing file, otherwise from the back end.
    if (FileUtils::getInstance()->isFileExist(filePath))
        s.backEnd->preload(filePath, callback);
    else if (callback)
        callback(false);
}

int AudioEngine::getPlayingAudioCount()
{
    // Counts every record, waiting and paused ones included.
    return static_cast<int>(state().instances.size());
}

void AudioEngine::setEnabled(bool enabled)
{
    FrontEnd& s = state();
    if (s.enabled == enabled)
        return;
    s.enabled = enabled;
    // Disabling stops every sound; enabling only lets later plays through.
    if (!enabled)
        stopAll();
}

bool AudioEngine::isEnabled()
{
    return state().enabled;
}

void AudioEngine::rearmAfterRestart()
{
    if (AudioEngineImpl* backEnd = state().backEnd)
        backEnd->rearmAfterRestart();
}

void AudioEngine::queueDecodeTask(const DecodeTask& task)
{
    FrontEnd& s = state();
    lazyInit();
    // Without a back end or pool, the task runs at once on the caller's thread with true; an empty
    // task is dropped.
    if (s.backEnd && s.decodePool)
        s.decodePool->push(task);
    else if (task)
        task(true);
}

} // namespace engine

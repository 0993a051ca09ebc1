// engine::AudioEngine: the one entry point of the audio system, static
// operations only. It keeps what scripts see: audio instance ids and their
// records (volume, loop flag, state, duration), the limit of live instances,
// playback profiles with limits of their own, the enabled switch, and a pool
// of four decode threads. Playing, pausing, seeking and decoding are done by
// the OpenAL back end (AudioEngineImpl), made on first use.
//
// Everything here runs on the main thread, the back end's calls into it
// included; only the decode pool's threads run elsewhere, and they touch no
// table. At start the audio system registers its own end with the
// application, whose destructor ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

namespace engine {

class AudioEngineImpl;

// A playback profile: a group of sounds with limits of its own.
struct AudioProfile {
    std::string name;
    // Most instances of the profile alive at once; 0 = no limit.
    uint32_t maxInstances = 0;
    // Least seconds between two accepted plays; 1e-4 or less = no rule.
    double minDelay = 0.0;
};

class AudioEngine {
public:
    enum class InstanceState : int32_t {
        MISSING = -1, // getState of an id without a record; never stored
        WAITING = 0,  // accepted; the sound has not started yet
        PLAYING = 1,
        PAUSED = 2,
    };

    static constexpr int INVALID_AUDIO_ID = -1;
    static constexpr int kMaxInstances = 24;
    static constexpr int kDecodeThreads = 4;

    // The engine's own record of a profile; the profile is the first member,
    // so a pointer to the record is also one to its profile.
    struct ProfileRecord {
        AudioProfile profile;
        std::list<int> ids;        // live instances, in play order
        double lastPlayTime = 0.0; // engine::secondsNow of the last accepted play
    };

    struct InstanceRecord {
        // The path as it was passed to play2d (kept by value: a finish
        // callback may play the same path while its entry is being erased).
        std::string filePath;
        ProfileRecord* profileRecord = nullptr;
        float volume = 1.0f;
        bool loop = false;
        float duration = -1.0f; // -1: not asked yet
        InstanceState state = InstanceState::WAITING;
    };

    // A decode task; called with true when it must not decode (the pool is
    // shutting down or there is none), so that its entry stops waiting.
    using DecodeTask = std::function<void(bool skipped)>;

    AudioEngine() = delete;

    static bool lazyInit();
    static void end();
    // Starts opening the OpenAL device on a thread of its own, so that the
    // first sound does not wait for it (see AudioDevice.h); the host calls it
    // as it starts. `end` closes the device if no sound ever needed it.
    static void openDeviceSoon();

    static int play2d(const std::string& filePath, bool loop = false, float volume = 1.0f,
                      const AudioProfile* profile = nullptr);
    static void setLoop(int audioID, bool loop);
    static bool isLoop(int audioID);
    static void setVolume(int audioID, float volume);
    static float getVolume(int audioID);
    static void pause(int audioID);
    static void pauseAll();
    static void resume(int audioID);
    static void resumeAll();
    static void stop(int audioID);
    static void stopAll();
    static bool setCurrentTime(int audioID, float time);
    static float getCurrentTime(int audioID);
    static float getDuration(int audioID);
    static int getState(int audioID);
    static void setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback);
    static int getMaxAudioInstance();
    static bool setMaxAudioInstance(int maxInstances);
    static void uncache(const std::string& filePath);
    static void uncacheAll();
    static AudioProfile* getProfile(int audioID);
    static AudioProfile* getProfile(const std::string& profileName);
    static AudioProfile* getDefaultProfile();
    static void preload(const std::string& filePath);
    static void preload(const std::string& filePath, const std::function<void(bool)>& callback);
    static int getPlayingAudioCount();
    static void setEnabled(bool enabled);
    static bool isEnabled();

    // Called as the scripts start (again): picks up what a restart of the
    // scripts dropped (see AudioEngineImpl::rearmAfterRestart). Nothing
    // without a back end.
    static void rearmAfterRestart();

    // --- for the back end -------------------------------------------------------
    static void dropAudioId(int audioID);
    static void queueDecodeTask(const DecodeTask& task);
    // The record of an id, or null.
    static InstanceRecord* findInstanceRecord(int audioID);

    // The four decode threads (defined with the front end).
    class DecodeWorkerPool;
};

} // namespace engine

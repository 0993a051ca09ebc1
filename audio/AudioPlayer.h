// AudioPlayer plays one audio instance on one OpenAL source. The back end
// makes one per accepted play, gives it a source, attaches the cache entry of
// the file, starts it when the entry is playable and deletes it in its poll
// tick.
//
// A whole-file entry plays from its one buffer. A streaming entry plays
// through three buffers of this player's own that start with the entry's
// three pre-decoded chunks; a refill thread decodes the file again from just
// behind those chunks and refills each buffer OpenAL has finished with,
// looping or seeking as asked. OpenAL Soft has no buffer-processed
// notification, so the thread wakes on its 75 ms timeout (or wakeRefill).
// When the source ran dry while data was left (the thread came late), the
// thread refills it and starts it again; the back end does not report such a
// stop as the end of the sound while the thread still runs.
//
// Threads: play2d runs where the entry's play callbacks run (a decode thread
// or the main thread), under the back end's mutex; destroy, setLoop and
// setTime on the main thread; refillLoop on its own thread. The play mutex
// serialises play2d with destroy; the sleep mutex covers the refill thread's
// checks and wait, and play2d's destroyed check up to the source start.
#pragma once

#include <AL/al.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class AudioDecoder;

namespace engine {

class AudioCache;

class AudioPlayer {
public:
    static constexpr int kQueueBufferCount = 3;
    // Refill thread: longest wait between looks at the source.
    static constexpr int kRefillWaitMilliseconds = 75;
    // Seconds of sound per refilled buffer (one streaming chunk).
    static constexpr float kTimeStep = 0.1f;

    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    void setCache(AudioCache* cache) { _audioCache = cache; }
    // Starts the source; false (with removal requested) when it cannot.
    bool play2d();
    // Stops the player for good; runs once. Waits for a decode of the entry
    // in progress, a play2d in progress and the refill thread.
    void destroy();
    // False once destroyed.
    bool setLoop(bool loop);
    // Streaming: jumps to `time` at the next refilled buffer. Accepted for
    // 0 <= time < duration on a player that is not destroyed.
    bool setTime(float time);
    // Wakes the refill thread early (any thread).
    void wakeRefill();

    // --- read and written by the back end -------------------------------------
    AudioCache* _audioCache = nullptr;
    std::atomic<float> _volume{1.0f};
    std::atomic<bool> _loop{false};
    std::function<void(int, const std::string&)> _finishCallback;
    std::atomic<bool> _isDestroyed{false};
    std::atomic<bool> _removeByAudioEngine{false};
    std::atomic<bool> _ready{false};
    ALuint _alSource = 0;
    // Streaming: position of the decoder, advanced per refilled buffer.
    std::atomic<float> _currTime{0.0f};
    std::atomic<bool> _streamingSource{false};
    // Set by the refill thread as its last act.
    std::atomic<bool> _isRotateThreadExited{false};

private:
    void refillLoop(uint32_t startFrame);
    ALint sourceState() const;
    // The next chunk of the file into scratch, after a pending seek, with
    // the time advanced and the loop applied; 0 frames at the end.
    uint32_t readNextChunk(AudioDecoder& decoder, char* scratch);
    // Fills the buffer with the chunk and queues it.
    void queueChunk(AudioDecoder& decoder, ALuint buffer, const char* scratch, uint32_t frames);
    // Refills the buffers a dry source has played and starts it again.
    void restartAfterUnderrun(AudioDecoder& decoder, char* scratch, bool* more);

    ALuint _bufferIds[kQueueBufferCount] = {0, 0, 0};
    std::unique_ptr<std::thread> _rotateBufferThread;
    std::condition_variable _sleepCondition;
    std::mutex _sleepMutex;
    // A seek waiting for the refill thread (seconds); negative when none.
    std::atomic<float> _pendingSeekTime{-1.0f};
    std::atomic<bool> _needWakeupRotateThread{false};
    std::mutex _play2dMutex;
    // Refill thread only: buffers queued after the source stopped.
    ALint _unheardBuffers = 0;
};

} // namespace engine

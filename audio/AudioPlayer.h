// AudioPlayer plays one audio instance on one OpenAL source. The back end
// makes one per accepted play, gives it a source, attaches the cache entry of
// the file, starts it when the entry is playable and deletes it in its poll
// tick.
//
// A whole-file entry whose buffer is filled plays from that one buffer. A
// streaming entry plays through three buffers of this player's own that start
// with the entry's three pre-decoded chunks; a refill thread decodes the file
// the entry opened (its open descriptor, never the path again) from just
// behind those chunks and refills each buffer OpenAL has
// finished with, looping or seeking as asked. A whole-file entry that became
// playable before its decode was complete is streamed the same way, the
// chunks coming from the entry's PCM as it is decoded (DecodedPcm) instead
// of from a decoder. OpenAL Soft has no buffer-processed notification, so
// the thread wakes on its 75 ms timeout (or wakeRefill). When the source ran
// dry while data was left (the thread came late), the thread refills it and
// starts it again; the back end does not report such a stop as the end of
// the sound while the thread still runs.
//
// destroy never waits: it silences the source, marks the player and wakes
// its refill thread, which then ends by itself (it is detached and frees its
// own stack). The back end deletes the player (and gives its source back)
// only once that thread has ended; the destructor waits for it.
//
// Threads: play2d runs where the entry's play callbacks run (a decode thread
// or the main thread), under the back end's mutex; destroy, setLoop and
// setTime on the main thread; refillLoop on its own thread, which reads only
// what play2d copied for it (never the entry, which may go first). The play
// mutex serialises play2d with itself; the sleep mutex covers the refill
// thread's checks and its wait. No source keeps playing after destroy:
// every start (play2d's, the refill thread's restart) looks at the
// destroyed flag before and after its alSourcePlay and undoes itself when a
// destroy came meanwhile (markDestroyed); the main thread never waits for
// another thread.
#pragma once

#include <AL/al.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/ExtAudioFile.h"

namespace engine {

class AudioCache;
struct DecodedPcm;

class AudioPlayer {
public:
    static constexpr int kQueueBufferCount = 3;
    // Refill thread: longest wait between looks at the source.
    static constexpr int kRefillWaitMilliseconds = 75;
    // Seconds of sound per refilled buffer (one streaming chunk).
    static constexpr float kTimeStep = 0.1f;

    AudioPlayer();
    // Waits for the refill thread (the back end deletes a player only once
    // it has ended), then releases the source's buffers.
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    void setCache(AudioCache* cache) { _audioCache = cache; }
    // Starts the source; false (with removal requested) when it cannot.
    bool play2d();
    // Stops the player for good; runs once and returns at once: the source
    // is silenced and the refill thread told to end.
    void destroy();
    // destroy in parts, for stopping many players with one OpenAL call:
    // markDestroyed (false when the player was destroyed before), then,
    // after the sources were stopped, releaseStoppedSource. The refill
    // thread is not woken: it ends at its next look.
    bool markDestroyed();
    void releaseStoppedSource();
    // True while a refill thread has not ended.
    bool refillRunning() const;
    // False once destroyed.
    bool setLoop(bool loop);
    // Streaming: jumps to `time` at the next refilled buffer. Accepted for
    // 0 <= time < duration on a player that is not destroyed.
    bool setTime(float time);
    // Wakes the refill thread early (any thread).
    void wakeRefill();
    // Streaming: seconds into the sound. A streamed entry answers where its
    // decoder is (advanced by 0.1 s per refilled buffer); a whole-file sound
    // streamed while it decodes answers where it is heard.
    float streamTime();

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

    // Where a streaming player's chunks come from after its first three.
    class ChunkReader;

private:
    // What the refill thread needs of the entry, copied at the start.
    struct Stream {
        std::string path;
        ALenum format = 0;
        uint32_t chunkFrames = 0;
        uint32_t sampleRate = 0;
        float duration = 0.0f;
        // Set when the chunks come from the entry's PCM.
        std::shared_ptr<const DecodedPcm> pcm;
        // The file a streaming entry decoded its chunks from (null: open
        // `path`).
        std::shared_ptr<const ExtAudioFile::Shared> file;
    };

    void refillLoop(uint32_t startFrame);
    ALint sourceState() const;
    // alSourcePlay, unless destroyed; stops the source again when a destroy
    // came during the call (see markDestroyed).
    void playUnlessDestroyed();
    // The next chunk into scratch, after a pending seek, with the time
    // advanced and the loop applied; 0 frames at the end.
    uint32_t readNextChunk(ChunkReader& reader, char* scratch, uint32_t* startFrame);
    // Fills the buffer with the chunk (whose first frame is startFrame) and
    // queues it.
    void queueChunk(ChunkReader& reader, ALuint buffer, const char* scratch, uint32_t frames, uint32_t startFrame);
    void unqueue(ALsizei count, ALuint* buffers);
    // Refills the buffers a dry source has played and starts it again.
    void restartAfterUnderrun(ChunkReader& reader, char* scratch, bool* more);

    Stream _stream;
    ALuint _bufferIds[kQueueBufferCount] = {0, 0, 0};
    // A (detached) refill thread was started.
    std::atomic<bool> _hasRefillThread{false};
    // The refill thread of a stopped player released the queue and its
    // buffers as it ended.
    bool _buffersReleased = false;
    std::condition_variable _sleepCondition;
    std::mutex _sleepMutex;
    // A seek waiting for the refill thread (seconds); negative when none.
    std::atomic<float> _pendingSeekTime{-1.0f};
    std::atomic<bool> _needWakeupRotateThread{false};
    std::mutex _play2dMutex;
    // Refill thread only: buffers queued after the source stopped.
    ALint _unheardBuffers = 0;
    // The chunks queued on the source, in queue order, mirrored under
    // _queueMutex with every queue and unqueue (for streamTime).
    struct QueuedChunk {
        uint32_t startFrame;
        uint32_t frames;
    };
    std::mutex _queueMutex;
    std::deque<QueuedChunk> _queued;
};

} // namespace engine

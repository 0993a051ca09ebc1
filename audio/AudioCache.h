// A decoded-audio cache entry: the decoded form of one audio file, shared by
// every play of it. The back end keeps one entry per path, queues its decode
// task on the engine's decode pool, and registers play callbacks (one per
// play, to start its player) and load callbacks (from preload).
//
// Two forms, chosen by the size of the file's 16-bit PCM data: up to 1 MiB the
// whole file is decoded and handed to one OpenAL buffer; above it only three
// chunks of 0.1 s are decoded and each player streams the rest itself, from
// the file the entry opened (kept open while the entry lives).
//
// A whole-file entry becomes playable as soon as its first 0.3 s are
// decoded. OpenAL Soft cannot attach memory in place (no
// alBufferDataStatic), so the plays that start before the decode is complete
// stream from the entry's PCM through queued buffers (DecodedPcm below);
// once the decode is complete the PCM is copied into the whole-file buffer,
// which every later play uses, and the entry lets go of its PCM (players
// still streaming from it keep it alive).
//
// Threads: the decode task runs on a decode thread; play callbacks run on it
// (or at once on the main thread when the entry is already decided); load
// callbacks only ever run on the main thread, through the scheduler. The
// destructor (main thread) waits until the decode task has ended or marked
// itself skipped. Lock order: read mutex, play-callback mutex, then whatever
// the play callbacks take (back end, player).
#pragma once

#include <AL/al.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/ExtAudioFile.h"

class AudioDecoder;

namespace engine {

class Scheduler;

// The PCM of a whole-file entry while it is decoded, shared with the players
// that stream from it. The decode thread writes frames in order and
// publishes how many are final; readers never look past that count.
struct DecodedPcm {
    DecodedPcm(char* bytes, uint32_t totalFrames, uint32_t bytesPerFrame)
        : bytes(bytes), totalFrames(totalFrames), bytesPerFrame(bytesPerFrame)
    {
    }
    ~DecodedPcm();
    DecodedPcm(const DecodedPcm&) = delete;
    DecodedPcm& operator=(const DecodedPcm&) = delete;

    char* const bytes; // malloc'd, totalFrames * bytesPerFrame
    const uint32_t totalFrames;
    const uint32_t bytesPerFrame;
    // Frames [0, framesReady) are final.
    std::atomic<uint32_t> framesReady{0};
    // The decode has ended: no more frames will come (framesReady is then
    // totalFrames, or less when the entry was destroyed meanwhile).
    std::atomic<bool> complete{false};
};

class AudioCache {
public:
    enum class CacheState : int32_t {
        NEW = 0,      // made; the decode task has not started
        DECODING = 1, // the decode task runs
        READY = 2,    // playable
        FAILED = 3,   // the decode task ended without becoming playable
    };

    // PCM sizes above this stream; a size equal to it is still decoded whole.
    static constexpr uint32_t kStreamingThreshold = 0x100000;
    static constexpr ALuint kInvalidBufferId = 0xFFFFFFFF;
    static constexpr int kQueueBufferCount = 3;
    // Frames in a streaming chunk of 0.1 s (computed as the players do).
    static uint32_t chunkFramesOf(uint32_t sampleRate)
    {
        return static_cast<uint32_t>(static_cast<float>(sampleRate) * 0.1f);
    }

    // Load callbacks are posted to `scheduler` (the main thread's).
    explicit AudioCache(std::shared_ptr<Scheduler> scheduler);
    ~AudioCache();
    AudioCache(const AudioCache&) = delete;
    AudioCache& operator=(const AudioCache&) = delete;

    // The decode task (a decode thread). selfId is the entry's id.
    void readDataTask(uint32_t selfId);
    // The decode task's other form: the entry was destroyed (or the pool shut
    // down) before it could decode.
    void markDecodeSkipped();

    // Main thread. Runs the callback at once (calling thread, play-callback
    // mutex held) when the entry is ready or failed, else when it becomes so.
    void addPlayCallback(const std::function<void()>& callback);
    // Main thread. At once with the outcome when the entry is decided, else
    // later on the main thread.
    void addLoadCallback(const std::function<void(bool)>& callback);

    // Main thread: whether load callbacks wait to be called; and dropping
    // them uncalled (their context is gone).
    bool loadCallbacksPending() const { return !_loadCallbacks.empty(); }
    void dropLoadCallbacks() { _loadCallbacks.clear(); }

    // Whole-file form: the PCM to stream from while the whole-file buffer is
    // not yet filled; null once it is (or for a streaming entry).
    std::shared_ptr<const DecodedPcm> pcmWhileDecoding();

    // --- read by the back end and the players ---------------------------------
    ALenum _format = -1;
    uint32_t _sampleRate = 0;
    float _duration = 0.0f;
    // The decoder's total, plus frames found past it (whole-file form).
    uint32_t _totalFrames = 0;
    // Whole-file form: frames decoded; equals _totalFrames once complete.
    std::atomic<uint32_t> _framesRead{0};
    // Whole-file form: the buffer holds the whole sound once _bufferFilled.
    ALuint _alBufferId = kInvalidBufferId;
    std::atomic<bool> _bufferFilled{false};
    // Streaming form: the first three chunks and their byte sizes.
    char* _queBuffers[kQueueBufferCount] = {nullptr, nullptr, nullptr};
    uint32_t _queBufferSize[kQueueBufferCount] = {0, 0, 0};
    // Frames per chunk; 0 marks the whole-file form.
    uint32_t _queBufferFrames = 0;
    // Streaming form: the file the chunks were decoded from, kept open: the
    // players decode the rest from it (never from a path resolved again,
    // which a hot update may have pointed at another release's file).
    std::shared_ptr<const ExtAudioFile::Shared> _streamFile;

    std::atomic<CacheState> _state{CacheState::NEW};
    // Set by the destructor; shared with the decode task and posted functions,
    // which test it after the entry may be gone.
    std::shared_ptr<std::atomic<bool>> _isDestroyed;
    // Set before the decode task is queued: the name asked for, the path it
    // resolved to then (the file the entry stands for) through the search
    // paths in force then, and the file service's count of changes of the
    // files under resolved paths before it resolved (FileUtils::changeCount).
    std::string _fileName;
    std::string _fileFullPath;
    std::shared_ptr<const std::vector<std::string>> _searchPaths;
    uint64_t _filesChangeCount = 0;
    // Process-wide count of entries made: 1 for the first.
    const uint32_t _id;
    std::atomic<bool> _isLoadingFinished{false};
    std::atomic<bool> _isSkipReadDataTask{false};

private:
    // Decodes into the entry; true when it became ready.
    bool decode(uint32_t selfId);
    bool decodeWhole(AudioDecoder& decoder, uint32_t bytesPerFrame);
    // Reads the announced frames from `from` on into the PCM, publishing
    // each step; stops early when the entry is destroyed.
    void decodeRest(AudioDecoder& decoder, DecodedPcm& pcm, uint32_t from, uint32_t step);
    // The decoded PCM into the whole-file buffer; the entry then lets go of it.
    bool fillBuffer();
    void invokingPlayCallbacks();
    void invokingLoadCallbacks();
    bool destroyed() const { return _isDestroyed->load(); }

    std::mutex _playCallbackMutex;
    std::vector<std::function<void()>> _playCallbacks;
    std::vector<std::function<void(bool)>> _loadCallbacks;
    std::mutex _readDataTaskMutex;
    std::shared_ptr<Scheduler> _scheduler;
    // Whole-file form while decoding; guarded by _pcmMutex (players take it
    // from other threads).
    std::mutex _pcmMutex;
    std::shared_ptr<DecodedPcm> _pcm;
};

} // namespace engine

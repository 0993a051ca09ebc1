// The decoded-audio cache entry (see AudioCache.h).
#include "audio/AudioCache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/AudioDecoder.h"
#include "base/Log.h"
#include "base/Scheduler.h"
#include "platform/FileUtils.h"

namespace engine {

namespace {

std::atomic<uint32_t> entriesMade{0};

constexpr auto kDestroyPoll = std::chrono::milliseconds(5);

} // namespace

DecodedPcm::~DecodedPcm()
{
    free(bytes);
}

AudioCache::AudioCache(std::shared_ptr<Scheduler> scheduler)
    : _isDestroyed(std::make_shared<std::atomic<bool>>(false)), _id(++entriesMade), _scheduler(std::move(scheduler))
{
}

AudioCache::~AudioCache()
{
    _isDestroyed->store(true);
    while (!_isLoadingFinished.load() && !_isSkipReadDataTask.load())
        std::this_thread::sleep_for(kDestroyPoll);
    // The task's last steps run after it set the finished flag.
    { std::lock_guard<std::mutex> wait(_readDataTaskMutex); }

    if (_state.load() == CacheState::READY && _alBufferId != kInvalidBufferId && alIsBuffer(_alBufferId)) {
        alDeleteBuffers(1, &_alBufferId);
        _alBufferId = kInvalidBufferId;
    }
    for (char*& chunk : _queBuffers) {
        free(chunk);
        chunk = nullptr;
    }
}

void AudioCache::readDataTask(uint32_t selfId)
{
    std::lock_guard<std::mutex> lock(_readDataTaskMutex);
    _state = CacheState::DECODING;
    const bool ready = decode(selfId);
    if (!ready && _alBufferId != kInvalidBufferId) {
        if (alIsBuffer(_alBufferId))
            alDeleteBuffers(1, &_alBufferId);
        _alBufferId = kInvalidBufferId;
    }
    // The outcome is set before the waiting plays run: a play added from now
    // on runs at once instead of joining a list that was already called.
    _state = ready ? CacheState::READY : CacheState::FAILED;
    invokingPlayCallbacks();
    invokingLoadCallbacks();
    _isLoadingFinished = true;
}

void AudioCache::markDecodeSkipped()
{
    _isSkipReadDataTask = true;
}

bool AudioCache::decode(uint32_t)
{
    AudioDecoder decoder;
    // The file the entry stands for: the path its name resolved to when it
    // was made, not the name resolved again (the search paths may have been
    // switched since, and back: the entry would then hold the other
    // folder's sound under its own paths). Once the files under resolved
    // paths have changed since (a hot update put its release in place), that
    // path may name the other release's file, or nothing: the name is then
    // looked up through the search paths it was resolved with, in the files
    // as they are now.
    FileUtils* files = FileUtils::getInstance();
    const bool opened = files->openSteadily([&](uint64_t changes) {
        decoder.close();
        const std::string path = _fileName.empty() || !_searchPaths || changes == _filesChangeCount
                                     ? _fileFullPath
                                     : files->fullPathWithSearchPaths(_fileName, *_searchPaths);
        return !path.empty() && decoder.open(path.c_str());
    });
    if (!opened)
        return false;

    const uint32_t totalFrames = decoder.getTotalFrames();
    const uint32_t bytesPerFrame = decoder.getBytesPerFrame();
    const uint32_t sampleRate = decoder.getSampleRate();
    _format = decoder.getChannelCount() > 1 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    _sampleRate = sampleRate;
    _duration = static_cast<float>(totalFrames) / static_cast<float>(sampleRate);
    _totalFrames = totalFrames;
    const uint64_t dataSize = static_cast<uint64_t>(bytesPerFrame) * totalFrames;

    if (dataSize <= kStreamingThreshold)
        return decodeWhole(decoder, bytesPerFrame);

    _queBufferFrames = chunkFramesOf(sampleRate);
    if (_queBufferFrames == 0) {
        printLog("E/AudioCache (318): (_queBufferFrames == 0) failed, message: _queBufferFrames == 0");
        return false;
    }
    const size_t chunkBytes = static_cast<size_t>(bytesPerFrame) * _queBufferFrames;
    for (int i = 0; i < kQueueBufferCount; ++i) {
        _queBuffers[i] = static_cast<char*>(malloc(chunkBytes));
        if (!_queBuffers[i]) {
            printLog("E/AudioCache: no memory for a chunk of %zu bytes: %s", chunkBytes, _fileFullPath.c_str());
            return false;
        }
        _queBufferSize[i] = static_cast<uint32_t>(chunkBytes);
        decoder.readFixedFrames(_queBufferFrames, _queBuffers[i]);
    }
    _streamFile = decoder.sharedFile();
    return true;
}

bool AudioCache::decodeWhole(AudioDecoder& decoder, uint32_t bytesPerFrame)
{
    const uint32_t totalFrames = decoder.getTotalFrames();
    const float chunkFrames = static_cast<float>(_sampleRate) * 0.1f;
    // At least one frame per step, or a rate below 4 Hz would read nothing.
    const uint32_t step = std::max<uint32_t>(1, std::min(totalFrames, static_cast<uint32_t>(chunkFrames * 3)));

    if (!decoder.seek(totalFrames)) {
        printLog("E/AudioCache (227): (!decoder.seek(totalFrames)) failed, message: AudioDecoder::seek(%u) error",
                 totalFrames);
        return false;
    }
    // Frames past the announced end go after the announced ones. They are
    // bounded by the streaming threshold, so a stream that never ends cannot
    // grow the buffer without limit.
    std::vector<char> extra;
    std::vector<char> scratch(static_cast<size_t>(bytesPerFrame) * step);
    const uint64_t maxExtraFrames = kStreamingThreshold / bytesPerFrame;
    uint64_t extraFrames = 0;
    while (extraFrames < maxExtraFrames) {
        uint32_t n = decoder.read(step, scratch.data());
        if (n == 0)
            break;
        n = static_cast<uint32_t>(std::min<uint64_t>(n, maxExtraFrames - extraFrames));
        extra.insert(extra.end(), scratch.data(), scratch.data() + static_cast<size_t>(n) * bytesPerFrame);
        extraFrames += n;
    }
    uint64_t dataSize = static_cast<uint64_t>(bytesPerFrame) * totalFrames;
    if (extraFrames > 0) {
        _totalFrames = static_cast<uint32_t>(totalFrames + extraFrames);
        dataSize = static_cast<uint64_t>(bytesPerFrame) * _totalFrames;
    }
    if (!decoder.seek(0)) {
        printLog("E/AudioCache (259): (!decoder.seek(0)) failed, message: AudioDecoder::seek(0) failed!");
        return false;
    }

    char* bytes = static_cast<char*>(calloc(static_cast<size_t>(std::max<uint64_t>(dataSize, 1)), 1));
    if (!bytes) {
        printLog("E/AudioCache: no memory for %llu bytes of PCM: %s", static_cast<unsigned long long>(dataSize),
                 _fileFullPath.c_str());
        return false;
    }
    auto pcm = std::make_shared<DecodedPcm>(bytes, _totalFrames, bytesPerFrame);
    if (extraFrames > 0)
        memcpy(bytes + (dataSize - extra.size()), extra.data(), extra.size());

    alGetError();
    alGenBuffers(1, &_alBufferId);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        _alBufferId = kInvalidBufferId;
        printLog("E/AudioCache (272): %s: attaching audio to buffer fail: %x",
                 "void engine::AudioCache::readDataTask(unsigned int)", error);
        return false;
    }
    if (destroyed())
        return false;
    {
        std::lock_guard<std::mutex> lock(_pcmMutex);
        _pcm = pcm;
    }

    // The first step, then the waiting plays start (streaming from the PCM)
    // while the rest is decoded behind them. A sound no longer than one step
    // is complete at once and plays from its buffer.
    uint32_t framesRead = 0;
    const uint32_t first = std::min(step, totalFrames);
    while (framesRead < first) {
        const uint32_t got = decoder.read(first - framesRead, bytes + static_cast<size_t>(framesRead) * bytesPerFrame);
        if (got == 0)
            break;
        framesRead += got;
    }
    _framesRead = framesRead;
    pcm->framesReady.store(framesRead);
    if (destroyed())
        return false;
    const uint32_t chunk = chunkFramesOf(_sampleRate);
    const bool startEarly = chunk > 0 && framesRead < totalFrames && framesRead >= kQueueBufferCount * chunk;
    if (startEarly) {
        _state = CacheState::READY;
        invokingPlayCallbacks();
    }
    if (framesRead == first)
        decodeRest(decoder, *pcm, framesRead, step);
    framesRead = pcm->framesReady.load();
    if (framesRead < totalFrames) {
        const size_t from = static_cast<size_t>(framesRead) * bytesPerFrame;
        memset(bytes + from, 0, static_cast<size_t>(dataSize) - from);
    }
    _framesRead = static_cast<uint32_t>(framesRead + extraFrames);
    const bool destroyedMeanwhile = destroyed();
    pcm->framesReady.store(destroyedMeanwhile ? framesRead : _totalFrames);
    pcm->complete.store(true);
    if (destroyedMeanwhile)
        return startEarly;
    // Plays that started early keep streaming from the PCM; a buffer that
    // cannot be filled leaves later plays streaming from it too.
    return fillBuffer() || startEarly;
}

void AudioCache::decodeRest(AudioDecoder& decoder, DecodedPcm& pcm, uint32_t from, uint32_t step)
{
    // The announced frames only: those found past the end are in place.
    const uint32_t totalFrames = decoder.getTotalFrames();
    uint32_t framesRead = from;
    while (framesRead < totalFrames && !destroyed()) {
        const uint32_t n = std::min(step, totalFrames - framesRead);
        const uint32_t got = decoder.read(n, pcm.bytes + static_cast<size_t>(framesRead) * pcm.bytesPerFrame);
        if (got == 0)
            break;
        framesRead += got;
        _framesRead = framesRead;
        pcm.framesReady.store(framesRead);
    }
}

bool AudioCache::fillBuffer()
{
    std::shared_ptr<DecodedPcm> pcm;
    {
        std::lock_guard<std::mutex> lock(_pcmMutex);
        pcm = _pcm;
    }
    if (!pcm)
        return false;
    // OpenAL copies the data.
    alGetError();
    alBufferData(_alBufferId, _format, pcm->bytes, static_cast<ALsizei>(static_cast<uint64_t>(pcm->totalFrames) * pcm->bytesPerFrame),
                 static_cast<ALsizei>(_sampleRate));
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        printLog("E/AudioCache (272): %s: attaching audio to buffer fail: %x",
                 "void engine::AudioCache::readDataTask(unsigned int)", error);
        return false;
    }
    std::lock_guard<std::mutex> lock(_pcmMutex);
    _bufferFilled = true;
    _pcm.reset();
    return true;
}

std::shared_ptr<const DecodedPcm> AudioCache::pcmWhileDecoding()
{
    std::lock_guard<std::mutex> lock(_pcmMutex);
    return _bufferFilled.load() ? nullptr : _pcm;
}

void AudioCache::addPlayCallback(const std::function<void()>& callback)
{
    std::lock_guard<std::mutex> lock(_playCallbackMutex);
    switch (_state.load()) {
    case CacheState::NEW:
    case CacheState::DECODING:
        _playCallbacks.push_back(callback);
        break;
    case CacheState::READY:
    case CacheState::FAILED:
        callback();
        break;
    default:
        printLog("E/AudioCache (374): Invalid state: %d", static_cast<int>(_state.load()));
        break;
    }
}

void AudioCache::addLoadCallback(const std::function<void(bool)>& callback)
{
    switch (_state.load()) {
    case CacheState::NEW:
    case CacheState::DECODING:
        _loadCallbacks.push_back(callback);
        break;
    case CacheState::READY:
        // A whole file is ready to play after its first step, while the rest
        // still decodes: "loaded" waits for the end of the decode, which
        // calls the list from the main thread.
        if (!_isLoadingFinished.load() && _scheduler)
            _loadCallbacks.push_back(callback);
        else
            callback(true);
        break;
    case CacheState::FAILED:
        callback(false);
        break;
    default:
        printLog("E/AudioCache (408): Invalid state: %d", static_cast<int>(_state.load()));
        break;
    }
}

void AudioCache::invokingPlayCallbacks()
{
    std::lock_guard<std::mutex> lock(_playCallbackMutex);
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(_playCallbacks);
    for (auto& callback : callbacks)
        callback();
}

void AudioCache::invokingLoadCallbacks()
{
    if (destroyed() || !_scheduler)
        return;
    std::shared_ptr<std::atomic<bool>> isDestroyed = _isDestroyed;
    AudioCache* self = this;
    _scheduler->postToMainThread([isDestroyed, self] {
        if (isDestroyed->load())
            return;
        // A callback may uncache this very entry: the list is taken out first
        // and the flag looked at before each call.
        std::vector<std::function<void(bool)>> callbacks;
        callbacks.swap(self->_loadCallbacks);
        const bool ready = self->_state.load() == CacheState::READY;
        for (auto& callback : callbacks) {
            if (isDestroyed->load())
                break;
            callback(ready);
        }
    });
}

} // namespace engine

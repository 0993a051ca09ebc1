// The audio player (see AudioPlayer.h).
#include "audio/AudioPlayer.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "audio/AudioCache.h"
#include "audio/AudioDecoder.h"
#include "base/Log.h"

namespace engine {

namespace {

constexpr auto kPollSleep = std::chrono::milliseconds(5);

} // namespace

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer()
{
    destroy();
    if (_streamingSource.load())
        alDeleteBuffers(kQueueBufferCount, _bufferIds);
}

bool AudioPlayer::play2d()
{
    std::lock_guard<std::mutex> playLock(_play2dMutex);
    bool started = false;
    do {
        AudioCache* cache = _audioCache;
        if (!cache || cache->_state.load() != AudioCache::CacheState::READY) {
            printLog("E/AudioPlayer (157): alBuffer isn't ready for play!");
            break;
        }
        alGetError();
        alSourcei(_alSource, AL_BUFFER, 0);
        alSourcef(_alSource, AL_PITCH, 1.0f);
        alSourcef(_alSource, AL_GAIN, _volume.load());
        alSourcei(_alSource, AL_LOOPING, AL_FALSE);

        if (cache->_queBufferFrames != 0) {
            alGenBuffers(kQueueBufferCount, _bufferIds);
            ALenum error = alGetError();
            if (error != AL_NO_ERROR) {
                printLog("E/AudioPlayer (188): %s:alGenBuffers error code:%x", "bool engine::AudioPlayer::play2d()",
                         error);
                break;
            }
            for (int i = 0; i < kQueueBufferCount; ++i) {
                alBufferData(_bufferIds[i], cache->_format, cache->_queBuffers[i],
                             static_cast<ALsizei>(cache->_queBufferSize[i]), static_cast<ALsizei>(cache->_sampleRate));
            }
            _streamingSource = true;
        } else if (_loop.load()) {
            alSourcei(_alSource, AL_LOOPING, AL_TRUE);
        }

        {
            std::lock_guard<std::mutex> sleepLock(_sleepMutex);
            if (_isDestroyed.load())
                break;
            if (_streamingSource.load()) {
                alSourceQueueBuffers(_alSource, kQueueBufferCount, _bufferIds);
                // The refill decoder starts exactly where the three chunks end.
                const uint32_t startFrame = kQueueBufferCount * cache->_queBufferFrames;
                try {
                    _rotateBufferThread.reset(new std::thread(&AudioPlayer::refillLoop, this, startFrame));
                } catch (const std::system_error&) {
                    printLog("E/AudioPlayer: no refill thread for %s", cache->_fileFullPath.c_str());
                    break;
                }
            } else {
                alSourcei(_alSource, AL_BUFFER, static_cast<ALint>(cache->_alBufferId));
            }
            alSourcePlay(_alSource);
        }

        ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            printLog("E/AudioPlayer (217): %s:alSourcePlay error code:%x", "bool engine::AudioPlayer::play2d()",
                     error);
            break;
        }
        _ready = true;
        started = true;
    } while (false);

    if (!started)
        _removeByAudioEngine = true;
    return started;
}

void AudioPlayer::refillLoop(uint32_t startFrame)
{
    AudioDecoder decoder;
    char* scratch = nullptr;
    if (decoder.open(_audioCache->_fileFullPath.c_str())) {
        const size_t chunkBytes = static_cast<size_t>(_audioCache->_queBufferFrames) * decoder.getBytesPerFrame();
        scratch = static_cast<char*>(calloc(chunkBytes > 0 ? chunkBytes : 1, 1));
    }
    if (scratch) {
        if (startFrame != 0)
            decoder.seek(startFrame);
        bool more = true;
        while (!_isDestroyed.load()) {
            ALint state = sourceState();
            if (state == AL_PLAYING) {
                ALint processed = 0;
                alGetSourcei(_alSource, AL_BUFFERS_PROCESSED, &processed);
                for (; processed > 0; --processed) {
                    const uint32_t frames = readNextChunk(decoder, scratch);
                    if (frames == 0) {
                        more = false;
                        break;
                    }
                    ALuint buffer = 0;
                    alSourceUnqueueBuffers(_alSource, 1, &buffer);
                    queueChunk(decoder, buffer, scratch, frames);
                }
                state = sourceState();
            }
            // While this thread runs, a stopped source ran dry with sound
            // still to come (the thread was late): it is refilled and started
            // again rather than ending the sound early.
            if (state == AL_STOPPED && (more || _unheardBuffers > 0))
                restartAfterUnderrun(decoder, scratch, &more);

            std::unique_lock<std::mutex> lock(_sleepMutex);
            if (_isDestroyed.load() || !more)
                break;
            if (!_needWakeupRotateThread.load())
                _sleepCondition.wait_for(lock, std::chrono::milliseconds(kRefillWaitMilliseconds));
            _needWakeupRotateThread = false;
        }
    }
    decoder.close();
    free(scratch);
    _isRotateThreadExited = true;
}

ALint AudioPlayer::sourceState() const
{
    ALint state = 0;
    alGetSourcei(_alSource, AL_SOURCE_STATE, &state);
    return state;
}

uint32_t AudioPlayer::readNextChunk(AudioDecoder& decoder, char* scratch)
{
    AudioCache* cache = _audioCache;
    const float seekTo = _pendingSeekTime.exchange(-1.0f);
    if (seekTo >= 0.0f) {
        _currTime = seekTo;
        decoder.seek(static_cast<uint32_t>(seekTo * static_cast<float>(decoder.getSampleRate())));
    } else {
        float time = _currTime.load() + kTimeStep;
        if (time > cache->_duration)
            time = _loop.load() ? 0.0f : cache->_duration;
        _currTime = time;
    }
    uint32_t frames = decoder.readFixedFrames(cache->_queBufferFrames, scratch);
    if (frames == 0 && _loop.load()) {
        decoder.seek(0);
        frames = decoder.readFixedFrames(cache->_queBufferFrames, scratch);
    }
    return frames;
}

void AudioPlayer::queueChunk(AudioDecoder& decoder, ALuint buffer, const char* scratch, uint32_t frames)
{
    alBufferData(buffer, _audioCache->_format, scratch, static_cast<ALsizei>(frames * decoder.getBytesPerFrame()),
                 static_cast<ALsizei>(decoder.getSampleRate()));
    // A stopped source does not play what is queued onto it afterwards.
    const bool stopped = sourceState() == AL_STOPPED;
    alSourceQueueBuffers(_alSource, 1, &buffer);
    if (stopped)
        ++_unheardBuffers;
}

void AudioPlayer::restartAfterUnderrun(AudioDecoder& decoder, char* scratch, bool* more)
{
    // The queue holds the buffers already heard, then those queued after the
    // source stopped. The heard ones come out and are refilled behind.
    ALint queued = 0;
    alGetSourcei(_alSource, AL_BUFFERS_QUEUED, &queued);
    const ALint heard = queued - _unheardBuffers;
    std::vector<ALuint> buffers(static_cast<size_t>(heard > 0 ? heard : 0));
    if (!buffers.empty())
        alSourceUnqueueBuffers(_alSource, static_cast<ALsizei>(buffers.size()), buffers.data());
    for (ALuint buffer : buffers) {
        if (!*more)
            break;
        const uint32_t frames = readNextChunk(decoder, scratch);
        if (frames == 0) {
            *more = false;
            break;
        }
        queueChunk(decoder, buffer, scratch, frames);
    }
    if (_unheardBuffers > 0) {
        alSourcePlay(_alSource);
        _unheardBuffers = 0;
    }
}

void AudioPlayer::wakeRefill()
{
    _needWakeupRotateThread = true;
    _sleepCondition.notify_all();
}

void AudioPlayer::destroy()
{
    if (_isDestroyed.exchange(true))
        return;
    AudioCache* cache = _audioCache;
    // An entry whose decode never started has no play in progress either.
    if (cache && cache->_state.load() != AudioCache::CacheState::NEW) {
        while (!cache->_isLoadingFinished.load())
            std::this_thread::sleep_for(kPollSleep);
        { std::lock_guard<std::mutex> wait(_play2dMutex); }
        if (_streamingSource.load() && _rotateBufferThread) {
            while (!_isRotateThreadExited.load()) {
                wakeRefill();
                std::this_thread::sleep_for(kPollSleep);
            }
            if (_rotateBufferThread->joinable())
                _rotateBufferThread->join();
            _rotateBufferThread.reset();
        }
    }
    alSourceStop(_alSource);
    alSourcei(_alSource, AL_BUFFER, 0);
    _removeByAudioEngine = true;
    _ready = false;
}

bool AudioPlayer::setLoop(bool loop)
{
    if (_isDestroyed.load())
        return false;
    _loop = loop;
    return true;
}

bool AudioPlayer::setTime(float time)
{
    if (_isDestroyed.load() || !_audioCache || !(time >= 0.0f) || !(time < _audioCache->_duration))
        return false;
    _currTime = time;
    _pendingSeekTime = time;
    return true;
}

} // namespace engine

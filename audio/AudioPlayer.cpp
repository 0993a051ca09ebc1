// The audio player (see AudioPlayer.h).
#include "audio/AudioPlayer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "audio/AudioCache.h"
#include "audio/AudioDecoder.h"
#include "base/Log.h"

namespace engine {

// The two sources of a streaming player's chunks, as its refill thread sees
// them: a decoder of its own (streaming entries) or the entry's PCM while it
// is being decoded (whole-file entries that started early).
class AudioPlayer::ChunkReader {
public:
    virtual ~ChunkReader() = default;
    virtual bool open() = 0;
    virtual uint32_t sampleRate() const = 0;
    virtual uint32_t bytesPerFrame() const = 0;
    virtual void seek(uint32_t frame) = 0;
    // Up to `frames` frames into out, the bytes of frames that did not come
    // zeroed; the count, 0 at the end.
    virtual uint32_t read(uint32_t frames, char* out) = 0;
    // The frame the next read starts at.
    uint32_t position() const { return _position; }

protected:
    uint32_t _position = 0;
};

namespace {

constexpr auto kPcmPoll = std::chrono::milliseconds(1);
constexpr auto kEndPoll = std::chrono::milliseconds(1);

class DecoderReader final : public AudioPlayer::ChunkReader {
public:
    DecoderReader(const std::string& path, std::shared_ptr<const ExtAudioFile::Shared> file)
        : _path(path), _file(std::move(file))
    {
    }
    // The file the entry's chunks came from; by its path only where the
    // audio-file service cannot share an open file.
    bool open() override { return _file ? _decoder.openShared(_file) : _decoder.open(_path.c_str()); }
    uint32_t sampleRate() const override { return _decoder.getSampleRate(); }
    uint32_t bytesPerFrame() const override { return _decoder.getBytesPerFrame(); }
    void seek(uint32_t frame) override
    {
        if (_decoder.seek(frame))
            _position = frame;
    }
    uint32_t read(uint32_t frames, char* out) override
    {
        const uint32_t got = _decoder.readFixedFrames(frames, out);
        _position += got;
        return got;
    }

private:
    std::string _path;
    std::shared_ptr<const ExtAudioFile::Shared> _file;
    AudioDecoder _decoder;
};

// Reads the PCM behind the decode thread: a chunk not yet decoded is waited
// for (the decode runs far faster than playback), and the wait ends when the
// player is destroyed.
class PcmReader final : public AudioPlayer::ChunkReader {
public:
    PcmReader(std::shared_ptr<const DecodedPcm> pcm, uint32_t sampleRate, const std::atomic<bool>& stop)
        : _pcm(std::move(pcm)), _sampleRate(sampleRate), _stop(stop)
    {
    }
    bool open() override { return true; }
    uint32_t sampleRate() const override { return _sampleRate; }
    uint32_t bytesPerFrame() const override { return _pcm->bytesPerFrame; }
    void seek(uint32_t frame) override { _position = std::min(frame, _pcm->totalFrames); }
    uint32_t read(uint32_t frames, char* out) override
    {
        const uint32_t wanted = std::min(frames, _pcm->totalFrames - _position);
        uint32_t ready = _pcm->framesReady.load();
        while (ready < _position + wanted && !_pcm->complete.load() && !_stop.load()) {
            std::this_thread::sleep_for(kPcmPoll);
            ready = _pcm->framesReady.load();
        }
        const uint32_t got = ready > _position ? std::min(wanted, ready - _position) : 0;
        const size_t bytes = static_cast<size_t>(got) * _pcm->bytesPerFrame;
        memcpy(out, _pcm->bytes + static_cast<size_t>(_position) * _pcm->bytesPerFrame, bytes);
        memset(out + bytes, 0, static_cast<size_t>(frames - got) * _pcm->bytesPerFrame);
        _position += got;
        return got;
    }

private:
    std::shared_ptr<const DecodedPcm> _pcm;
    uint32_t _sampleRate;
    const std::atomic<bool>& _stop;
};

} // namespace

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer()
{
    destroy();
    // Normally over already: the back end deletes a player once its refill
    // thread has ended.
    while (refillRunning()) {
        wakeRefill();
        std::this_thread::sleep_for(kEndPoll);
    }
    // The queue is this player's own once its refill thread has ended
    // (which released it already when the player was stopped). destroy has
    // stopped the source, and every start made since stopped it again.
    if (_buffersReleased)
        return;
    alSourcei(_alSource, AL_BUFFER, 0);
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
        // A source used before is stopped: back to its initial state, so
        // that whether this start took shows in its state (below).
        alSourceRewind(_alSource);
        alSourcef(_alSource, AL_PITCH, 1.0f);
        alSourcef(_alSource, AL_GAIN, _volume.load());
        alSourcei(_alSource, AL_LOOPING, AL_FALSE);

        // What is streamed, and its first three chunks.
        const char* chunks[kQueueBufferCount] = {};
        uint32_t sizes[kQueueBufferCount] = {};
        _stream.path = cache->_fileFullPath;
        _stream.format = cache->_format;
        _stream.duration = cache->_duration;
        _stream.sampleRate = cache->_sampleRate;
        if (cache->_queBufferFrames != 0) {
            _stream.chunkFrames = cache->_queBufferFrames;
            _stream.file = cache->_streamFile;
            for (int i = 0; i < kQueueBufferCount; ++i) {
                chunks[i] = cache->_queBuffers[i];
                sizes[i] = cache->_queBufferSize[i];
            }
        } else if ((_stream.pcm = cache->pcmWhileDecoding())) {
            // Decoding still: the first three chunks are in the PCM already.
            _stream.chunkFrames = AudioCache::chunkFramesOf(cache->_sampleRate);
            const size_t chunkBytes = static_cast<size_t>(_stream.chunkFrames) * _stream.pcm->bytesPerFrame;
            for (int i = 0; i < kQueueBufferCount; ++i) {
                chunks[i] = _stream.pcm->bytes + i * chunkBytes;
                sizes[i] = static_cast<uint32_t>(chunkBytes);
            }
        }

        if (_stream.chunkFrames != 0) {
            std::fill(std::begin(_bufferIds), std::end(_bufferIds), 0u);
            alGenBuffers(kQueueBufferCount, _bufferIds);
            // The context's error may be another player's refill thread's
            // (see below): the buffers were made when every name is one.
            ALenum error = alGetError();
            const bool made = std::all_of(std::begin(_bufferIds), std::end(_bufferIds),
                                          [](ALuint id) { return id != 0 && alIsBuffer(id); });
            if (error != AL_NO_ERROR && !made) {
                printLog("E/AudioPlayer (188): %s:alGenBuffers error code:%x", "bool engine::AudioPlayer::play2d()",
                         error);
                break;
            }
            for (int i = 0; i < kQueueBufferCount; ++i) {
                alBufferData(_bufferIds[i], _stream.format, chunks[i], static_cast<ALsizei>(sizes[i]),
                             static_cast<ALsizei>(cache->_sampleRate));
            }
            _streamingSource = true;
        } else if (_loop.load()) {
            alSourcei(_alSource, AL_LOOPING, AL_TRUE);
        }

        {
            // A destroy that came first stops the start; one that comes
            // during it is seen after alSourcePlay (see markDestroyed).
            if (_isDestroyed.load())
                break;
            if (_streamingSource.load()) {
                {
                    std::lock_guard<std::mutex> lock(_queueMutex);
                    alSourceQueueBuffers(_alSource, kQueueBufferCount, _bufferIds);
                    ALint queued = 0;
                    alGetSourcei(_alSource, AL_BUFFERS_QUEUED, &queued);
                    if (queued != kQueueBufferCount) {
                        printLog("E/AudioPlayer: %s:alSourceQueueBuffers queued %d of %d buffers",
                                 "bool engine::AudioPlayer::play2d()", queued, kQueueBufferCount);
                        break;
                    }
                    for (int i = 0; i < kQueueBufferCount; ++i)
                        _queued.push_back({i * _stream.chunkFrames, _stream.chunkFrames});
                }
                // The refill starts exactly where the three chunks end. The
                // thread is detached: it ends by itself and frees its own
                // stack, so that stopping many players costs the main thread
                // nothing (joining would unmap each stack there).
                const uint32_t startFrame = kQueueBufferCount * _stream.chunkFrames;
                try {
                    std::thread(&AudioPlayer::refillLoop, this, startFrame).detach();
                    _hasRefillThread = true;
                } catch (const std::system_error&) {
                    printLog("E/AudioPlayer: no refill thread for %s", _stream.path.c_str());
                    break;
                }
            } else {
                alSourcei(_alSource, AL_BUFFER, static_cast<ALint>(cache->_alBufferId));
                ALint attached = 0;
                alGetSourcei(_alSource, AL_BUFFER, &attached);
                if (attached != static_cast<ALint>(cache->_alBufferId)) {
                    printLog("E/AudioPlayer: %s:the source did not take buffer %u",
                             "bool engine::AudioPlayer::play2d()", cache->_alBufferId);
                    break;
                }
            }
            playUnlessDestroyed();
        }

        // OpenAL's error state is the context's, shared with the refill
        // threads of other players: an error is this start's only when the
        // source did not start. A start that took leaves the source playing,
        // or stopped already when it ran through its first chunks (or the
        // whole sound) before this look on a busy machine, its refill thread
        // then starting it again; one that failed leaves it as it was.
        ALenum error = alGetError();
        if (error != AL_NO_ERROR && sourceState() == AL_INITIAL) {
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
    std::unique_ptr<ChunkReader> reader;
    if (_stream.pcm)
        reader.reset(new PcmReader(_stream.pcm, _stream.sampleRate, _isDestroyed));
    else
        reader.reset(new DecoderReader(_stream.path, _stream.file));
    char* scratch = nullptr;
    if (reader->open()) {
        const size_t chunkBytes = static_cast<size_t>(_stream.chunkFrames) * reader->bytesPerFrame();
        scratch = static_cast<char*>(calloc(chunkBytes > 0 ? chunkBytes : 1, 1));
    }
    if (scratch) {
        if (startFrame != 0)
            reader->seek(startFrame);
        bool more = true;
        while (!_isDestroyed.load()) {
            ALint state = sourceState();
            if (state == AL_PLAYING) {
                ALint processed = 0;
                alGetSourcei(_alSource, AL_BUFFERS_PROCESSED, &processed);
                for (; processed > 0; --processed) {
                    uint32_t startFrame = 0;
                    const uint32_t frames = readNextChunk(*reader, scratch, &startFrame);
                    if (frames == 0) {
                        more = false;
                        break;
                    }
                    ALuint buffer = 0;
                    unqueue(1, &buffer);
                    queueChunk(*reader, buffer, scratch, frames, startFrame);
                }
                state = sourceState();
            }
            // While this thread runs, a stopped source ran dry with sound
            // still to come (the thread was late): it is refilled and started
            // again rather than ending the sound early.
            if (state == AL_STOPPED && (more || _unheardBuffers > 0))
                restartAfterUnderrun(*reader, scratch, &more);

            std::unique_lock<std::mutex> lock(_sleepMutex);
            if (_isDestroyed.load() || !more)
                break;
            if (!_needWakeupRotateThread.load())
                _sleepCondition.wait_for(lock, std::chrono::milliseconds(kRefillWaitMilliseconds));
            _needWakeupRotateThread = false;
        }
    }
    reader.reset();
    free(scratch);
    if (_isDestroyed.load()) {
        // Stopped: the queue and its buffers go here, off the main thread,
        // which then only gives the source back. The source is stopped
        // already (destroy, or this thread's restart) unless this thread
        // restarted it just as destroy came.
        if (sourceState() != AL_STOPPED)
            alSourceStop(_alSource);
        alSourcei(_alSource, AL_BUFFER, 0);
        alDeleteBuffers(kQueueBufferCount, _bufferIds);
        _buffersReleased = true;
    }
    // The last touch of this player: whoever deletes it waits for this.
    _isRotateThreadExited = true;
}

bool AudioPlayer::refillRunning() const
{
    return _hasRefillThread.load() && !_isRotateThreadExited.load();
}

ALint AudioPlayer::sourceState() const
{
    ALint state = 0;
    alGetSourcei(_alSource, AL_SOURCE_STATE, &state);
    return state;
}

uint32_t AudioPlayer::readNextChunk(ChunkReader& reader, char* scratch, uint32_t* startFrame)
{
    const float seekTo = _pendingSeekTime.exchange(-1.0f);
    if (seekTo >= 0.0f) {
        _currTime = seekTo;
        reader.seek(static_cast<uint32_t>(seekTo * static_cast<float>(reader.sampleRate())));
    } else {
        float time = _currTime.load() + kTimeStep;
        if (time > _stream.duration)
            time = _loop.load() ? 0.0f : _stream.duration;
        _currTime = time;
    }
    *startFrame = reader.position();
    uint32_t frames = reader.read(_stream.chunkFrames, scratch);
    if (frames == 0 && _loop.load() && !_isDestroyed.load()) {
        reader.seek(0);
        *startFrame = reader.position();
        frames = reader.read(_stream.chunkFrames, scratch);
    }
    return frames;
}

void AudioPlayer::queueChunk(ChunkReader& reader, ALuint buffer, const char* scratch, uint32_t frames,
                             uint32_t startFrame)
{
    alBufferData(buffer, _stream.format, scratch, static_cast<ALsizei>(frames * reader.bytesPerFrame()),
                 static_cast<ALsizei>(reader.sampleRate()));
    // A stopped source does not play what is queued onto it afterwards.
    const bool stopped = sourceState() == AL_STOPPED;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        alSourceQueueBuffers(_alSource, 1, &buffer);
        _queued.push_back({startFrame, frames});
    }
    if (stopped)
        ++_unheardBuffers;
}

void AudioPlayer::unqueue(ALsizei count, ALuint* buffers)
{
    std::lock_guard<std::mutex> lock(_queueMutex);
    alSourceUnqueueBuffers(_alSource, count, buffers);
    for (ALsizei i = 0; i < count && !_queued.empty(); ++i)
        _queued.pop_front();
}

float AudioPlayer::streamTime()
{
    if (!_stream.pcm)
        return _currTime.load();
    // A whole-file sound streamed while it decodes tells where it is heard,
    // as the buffer it would otherwise play from does.
    std::lock_guard<std::mutex> lock(_queueMutex);
    ALint offset = 0;
    alGetSourcei(_alSource, AL_SAMPLE_OFFSET, &offset);
    uint32_t frame = 0;
    for (const QueuedChunk& chunk : _queued) {
        frame = chunk.startFrame + static_cast<uint32_t>(std::max<ALint>(0, offset));
        if (offset < static_cast<ALint>(chunk.frames))
            break;
        offset -= static_cast<ALint>(chunk.frames);
    }
    return _stream.sampleRate ? static_cast<float>(frame) / static_cast<float>(_stream.sampleRate) : 0.0f;
}

void AudioPlayer::restartAfterUnderrun(ChunkReader& reader, char* scratch, bool* more)
{
    // The queue holds the buffers already heard, then those queued after the
    // source stopped. The heard ones come out and are refilled behind.
    ALint queued = 0;
    alGetSourcei(_alSource, AL_BUFFERS_QUEUED, &queued);
    const ALint heard = queued - _unheardBuffers;
    std::vector<ALuint> buffers(static_cast<size_t>(heard > 0 ? heard : 0));
    if (!buffers.empty())
        unqueue(static_cast<ALsizei>(buffers.size()), buffers.data());
    for (ALuint buffer : buffers) {
        if (!*more)
            break;
        uint32_t startFrame = 0;
        const uint32_t frames = readNextChunk(reader, scratch, &startFrame);
        if (frames == 0) {
            *more = false;
            break;
        }
        queueChunk(reader, buffer, scratch, frames, startFrame);
    }
    if (_unheardBuffers > 0) {
        playUnlessDestroyed();
        _unheardBuffers = 0;
    }
}

void AudioPlayer::wakeRefill()
{
    _needWakeupRotateThread = true;
    _sleepCondition.notify_all();
}

void AudioPlayer::playUnlessDestroyed()
{
    if (_isDestroyed.load())
        return;
    alSourcePlay(_alSource);
    // A destroy that set its flag after the look above may have stopped the
    // source before this start: the start is undone here.
    if (_isDestroyed.load())
        alSourceStop(_alSource);
}

void AudioPlayer::destroy()
{
    if (!markDestroyed())
        return;
    // A source that is not playing (never started, or ended) costs no stop:
    // each stop waits for the mixer's current period.
    const ALint state = sourceState();
    if (state != AL_STOPPED && state != AL_INITIAL)
        alSourceStop(_alSource);
    releaseStoppedSource();
    wakeRefill();
}

bool AudioPlayer::markDestroyed()
{
    if (_isDestroyed.exchange(true))
        return false;
    // Nothing is waited for. A start under way on another thread (play2d,
    // the refill thread's restart) looks at the flag again after its
    // alSourcePlay and stops the source itself when it finds it set; so a
    // start either sees the flag first and does not happen, or is followed
    // by that stop, or came before the caller's own stop.
    _removeByAudioEngine = true;
    _ready = false;
    return true;
}

void AudioPlayer::releaseStoppedSource()
{
    // A refill thread may still be working on the queue; it releases the
    // queue as it ends (or the destructor does).
    if (!_hasRefillThread)
        alSourcei(_alSource, AL_BUFFER, 0);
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

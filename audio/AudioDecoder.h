// AudioDecoder turns one audio file into interleaved signed 16-bit PCM frames
// (native endian) at the file's own sample rate, mono or stereo; files with
// more channels are refused. It stands on the platform's audio-file service
// (platform/linux/ExtAudioFile.h), fixes the output format, counts frames and
// guards every call with a log line; failures give false or 0 frames, nothing
// throws. A read error in the middle of a file looks like its end.
//
// A plain value object made on the stack by its one thread: the decode task
// of a cache entry and the refill thread of a streaming player each decode
// the same file with their own decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/linux/ExtAudioFile.h"

class AudioDecoder {
public:
    // Refused as a frame count and as a frame index.
    static constexpr uint32_t INVALID_FRAME_INDEX = 0xFFFFFFFF;
    // Sample rates outside 1 Hz .. this are refused: a lying header must not
    // size the players' buffers.
    static constexpr uint32_t kMaxSampleRate = 768000;

    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    bool open(const char* path);
    // Decodes a file held in memory; the bytes must outlive the decoder.
    bool openBytes(const unsigned char* bytes, size_t length);
    // The open file, for another decoder to decode too (openShared): the
    // same bytes, whatever the path names by then. Null when none is open.
    std::shared_ptr<const ExtAudioFile::Shared> sharedFile() const;
    // Decodes a file another decoder opened, from its start.
    bool openShared(const std::shared_ptr<const ExtAudioFile::Shared>& file);
    bool isOpened() const { return _isOpened; }

    // Up to framesToRead frames into pcmBuf; 0 at the end or on an error.
    uint32_t read(uint32_t framesToRead, char* pcmBuf);
    // Reads until framesToRead frames came or the file ended; the bytes of
    // the frames that did not come are zeroed. Returns the frames read.
    uint32_t readFixedFrames(uint32_t framesToRead, char* pcmBuf);
    // Positions the next read at frameOffset (the total frame count allowed).
    bool seek(uint32_t frameOffset);
    void close();

    uint32_t getTotalFrames() const { return _totalFrames; }
    uint32_t getBytesPerFrame() const { return _bytesPerFrame; }
    uint32_t getSampleRate() const { return _sampleRate; }
    uint32_t getChannelCount() const { return _channelCount; }

private:
    // A new platform file opened by `open`, then finishOpen; `what` names
    // the file in messages.
    bool openWith(const std::function<long(ExtAudioFile&)>& open, const char* what);
    // Steps after the platform open.
    bool finishOpen(const char* what);
    void clear();

    bool _isOpened = false;
    std::unique_ptr<ExtAudioFile> _file;
    uint32_t _totalFrames = 0;
    uint32_t _bytesPerFrame = 0;
    uint32_t _sampleRate = 0;
    uint32_t _channelCount = 0;
};

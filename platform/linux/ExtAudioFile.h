// The platform's audio-file service: opens a compressed or uncompressed audio
// file (or a block of its bytes), tells its sample rate, channel count and
// length in frames, and reads it as interleaved signed 16-bit frames at its
// own rate, with seeking to any frame up to its length.
//
// The Linux service reads through libsndfile (WAV, AIFF, CAF, FLAC, Ogg
// Vorbis, Opus, MP3; no AAC), with clipping on so that float data beyond full
// scale saturates instead of wrapping. Only regular files are opened: a FIFO
// or a device would block a decode thread for ever. A file is read through
// its descriptor at a position each file object keeps (pread), so several
// objects can read one open file at once.
//
// A file object belongs to the thread that made it. The factory is
// process-wide; tests install their own to feed the decoder fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class ExtAudioFile {
public:
    // The file's own data format.
    struct FileDataFormat {
        double sampleRate = 0;
        uint32_t channelsPerFrame = 0;
    };

    // An open file, kept open for as long as one holds it (see shared).
    class Shared {
    public:
        virtual ~Shared() = default;
    };

    virtual ~ExtAudioFile() = default;

    // 0 on success, else the library's error number (never 0).
    virtual long openURL(const char* path) = 0;
    // The open file this object reads, for other file objects to read too
    // (openShared): they read the bytes this one reads, whatever its path
    // names by then (the folder it was in swapped for another's, the file
    // removed). Null when no file is open (or the bytes are in memory).
    virtual std::shared_ptr<const Shared> shared() const { return nullptr; }
    // Reads the file another object shared, from its start, at a position
    // of its own; as openURL.
    virtual long openShared(const std::shared_ptr<const Shared>& file) = 0;
    // Reads the bytes in place: they must outlive the file object.
    virtual long openBytes(const unsigned char* bytes, size_t length) = 0;
    virtual bool fileDataFormat(FileDataFormat* out) = 0;
    // The length in frames as the file announces it.
    virtual bool fileLengthFrames(int64_t* out) = 0;
    // Reads up to `frames` frames of interleaved 16-bit samples (channel count
    // of the file) into `out`; *framesRead is 0 at the end. False on a read
    // error.
    virtual bool read(uint32_t frames, int16_t* out, uint32_t* framesRead) = 0;
    // Positions the next read at `frame` (the length itself is allowed).
    virtual bool seek(int64_t frame) = 0;
    virtual void dispose() = 0;

    using Factory = std::function<std::unique_ptr<ExtAudioFile>()>;
    // A new closed file object from the current factory; null when it cannot
    // be allocated.
    static std::unique_ptr<ExtAudioFile> make();
    // Replaces the factory; an empty one restores the libsndfile service.
    // Call while no decoder runs.
    static void setFactory(Factory factory);
};

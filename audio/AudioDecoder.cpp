// The audio decoder (see AudioDecoder.h).
#include "audio/AudioDecoder.h"

#include <cstring>

#include "base/Log.h"
#include "platform/linux/ExtAudioFile.h"

using engine::printLog;

AudioDecoder::AudioDecoder() = default;

AudioDecoder::~AudioDecoder()
{
    close();
}

// Any file already open is closed first, so a refused path still leaves the decoder closed; a null
// or empty path is refused before the platform service is asked.
bool AudioDecoder::open(const char* path)
{
    close();
    if (path == nullptr || path[0] == '\0') {
        printLog("E/AudioDecoder (57): (path == nullptr || strlen(path) == 0) failed, message: Invalid path!");
        return false;
    }
    return openWith([path](ExtAudioFile& file) { return file.openURL(path); }, path);
}

bool AudioDecoder::openBytes(const unsigned char* bytes, size_t length)
{
    // A null pointer gives status -1, which openWith logs and clears like any failed platform
    // open; the length is passed on unchecked.
    return openWith([bytes, length](ExtAudioFile& file) { return bytes ? file.openBytes(bytes, length) : -1L; },
                    "<memory>");
}

std::shared_ptr<const ExtAudioFile::Shared> AudioDecoder::sharedFile() const
{
    // Null until finishOpen has accepted the file, so a file that failed its format checks is
    // never shared.
    return _isOpened ? _file->shared() : nullptr;
}

bool AudioDecoder::openShared(const std::shared_ptr<const ExtAudioFile::Shared>& file)
{
    // The lambda holds `file` by reference; this works because openWith calls it at once, within
    // this call.
    return openWith([&file](ExtAudioFile& opened) { return file ? opened.openShared(file) : -1L; }, "<shared file>");
}

bool AudioDecoder::openWith(const std::function<long(ExtAudioFile&)>& open, const char* what)
{
    close();
    _file = ExtAudioFile::make();
    // A failed make counts as status -1, so every failure takes the same path: log, clear, false.
    long status = _file ? open(*_file) : -1;
    if (status != 0) {
        printLog("E/AudioDecoder (65): (status != noErr) failed, message: ExtAudioFileOpenURL FAILED, Error = %ld",
                 status);
        clear();
        return false;
    }
    // The platform open alone does not make the decoder usable; _isOpened is set only in
    // finishOpen.
    return finishOpen(what);
}

bool AudioDecoder::finishOpen(const char* what)
{
    ExtAudioFile::FileDataFormat format;
    if (!_file->fileDataFormat(&format)) {
        clear();
        return false;
    }
    if (format.channelsPerFrame > 2) {
        printLog("E/AudioDecoder (73): (fileFormat.mChannelsPerFrame > 2) failed, message: Unsupported Format, "
                 "channel count is greater than stereo!");
        clear();
        return false;
    }
    // Not-a-number fails both comparisons: test for the good range.
    if (format.channelsPerFrame == 0 || !(format.sampleRate >= 1.0 && format.sampleRate <= kMaxSampleRate)) {
        printLog("E/AudioDecoder (79): (channels == 0 || sampleRate out of 1..%u) failed, message: Unsupported "
                 "Format, %u channels at %g Hz: %s",
                 kMaxSampleRate, format.channelsPerFrame, format.sampleRate, what);
        clear();
        return false;
    }
    _sampleRate = static_cast<uint32_t>(format.sampleRate);
    _channelCount = format.channelsPerFrame;
    // Two bytes per 16-bit sample: mono frames are 2 bytes, stereo 4.
    _bytesPerFrame = 2 * format.channelsPerFrame;

    int64_t totalFrames = 0;
    if (!_file->fileLengthFrames(&totalFrames)) {
        clear();
        return false;
    }
    // A zero or negative length cannot size any buffer, so it is refused like an unreadable
    // header.
    if (totalFrames <= 0) {
        printLog("E/AudioDecoder (99): (totalFrames <= 0) failed, message: Total frames is 0, it's an invalid audio "
                 "file: %s",
                 what);
        clear();
        return false;
    }
    // Frame counts and indices are 32-bit: a longer file (or a header that
    // claims one) cannot be played without its positions wrapping.
    if (totalFrames >= static_cast<int64_t>(INVALID_FRAME_INDEX)) {
        printLog("E/AudioDecoder (101): (totalFrames >= INVALID_FRAME_INDEX) failed, message: Total frames %lld is "
                 "too large: %s",
                 static_cast<long long>(totalFrames), what);
        clear();
        return false;
    }
    _totalFrames = static_cast<uint32_t>(totalFrames);
    // Set last, after every check, so read and seek refuse a file whose format was only partly
    // accepted.
    _isOpened = true;
    return true;
}

uint32_t AudioDecoder::read(uint32_t framesToRead, char* pcmBuf)
{
    // Each refusal returns 0, the same value as the end of the file, so callers stop reading in
    // both cases.
    if (!isOpened()) {
        printLog("E/AudioDecoder (136): (!isOpened()) failed, message: decoder isn't openned");
        return 0;
    }
    if (framesToRead == 0) {
        printLog("E/AudioDecoder (138): (framesToRead == 0) failed, message: frameToRead is 0");
        return 0;
    }
    if (framesToRead == INVALID_FRAME_INDEX) {
        printLog("E/AudioDecoder (137): (framesToRead == INVALID_FRAME_INDEX) failed, message: frameToRead is "
                 "INVALID_FRAME_INDEX");
        return 0;
    }
    if (pcmBuf == nullptr) {
        printLog("E/AudioDecoder (139): (pcmBuf == nullptr) failed, message: pcmBuf is nullptr");
        return 0;
    }
    uint32_t framesRead = 0;
    // A failing platform read gives 0, so the caller sees a mid-file read error as the end of the
    // file.
    if (!_file->read(framesToRead, reinterpret_cast<int16_t*>(pcmBuf), &framesRead))
        return 0;
    // A service that claims more than was asked for is not believed.
    return framesRead <= framesToRead ? framesRead : 0;
}

uint32_t AudioDecoder::readFixedFrames(uint32_t framesToRead, char* pcmBuf)
{
    uint32_t framesRead = 0;
    // One read may return fewer frames than asked: asked 4410, it may give 4000 and then 410, so
    // this loops until the count is reached or a read gives 0.
    while (framesRead < framesToRead) {
        uint32_t n = read(framesToRead - framesRead,
                          pcmBuf + static_cast<size_t>(framesRead) * _bytesPerFrame);
        if (n == 0)
            break;
        framesRead += n;
    }
    // Stereo, asked 4410, got 4000: 410 × 4 = 1640 trailing bytes are zeroed. With a null buffer
    // every read gives 0 and nothing is written.
    if (framesRead < framesToRead && pcmBuf != nullptr) {
        memset(pcmBuf + static_cast<size_t>(framesRead) * _bytesPerFrame, 0,
               static_cast<size_t>(framesToRead - framesRead) * _bytesPerFrame);
    }
    return framesRead;
}

bool AudioDecoder::seek(uint32_t frameOffset)
{
    if (!isOpened()) {
        printLog("E/AudioDecoder (179): (!isOpened()) failed, message: decoder isn't openned");
        return false;
    }
    if (frameOffset == INVALID_FRAME_INDEX) {
        printLog("E/AudioDecoder (180): (frameOffset == INVALID_FRAME_INDEX) failed, message: frameIndex is "
                 "INVALID_FRAME_INDEX");
        return false;
    }
    // An offset equal to the total frame count is passed through: decodeWhole seeks there to read
    // frames past the announced end.
    return _file->seek(frameOffset);
}

void AudioDecoder::close()
{
    clear();
}

void AudioDecoder::clear()
{
    // The platform file is disposed before the pointer is dropped, and every format field goes
    // back to 0, so getters report nothing after a failed open.
    if (_file)
        _file->dispose();
    _file.reset();
    _isOpened = false;
    _totalFrames = 0;
    _bytesPerFrame = 0;
    _sampleRate = 0;
    _channelCount = 0;
}

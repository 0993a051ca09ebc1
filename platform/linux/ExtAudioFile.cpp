// The audio-file service over libsndfile (see ExtAudioFile.h).
#include "platform/linux/ExtAudioFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// libsndfile's "system error" number, for failures before it sees the file.
constexpr long kSystemError = SF_ERR_SYSTEM;

// A block of bytes read through libsndfile's virtual I/O.
struct MemoryStream {
    // Borrowed from the openBytes caller, who keeps the bytes alive; nothing here frees them.
    const unsigned char* bytes = nullptr;
    sf_count_t length = 0;
    // Read offset, held within [0, length] by seekWithin and by memoryRead's clamp.
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user)
{
    return static_cast<MemoryStream*>(user)->length;
}

// Moves *position as lseek would within a stream of `length` bytes; -1
// (position unchanged) for a place outside it.
sf_count_t seekWithin(sf_count_t* position, sf_count_t length, sf_count_t offset, int whence)
{
    // The whence value picks the base, then the target must land in [0, length]: with length 100
    // and position 40, SEEK_CUR -50 would reach -10 and is refused, while SEEK_END 0 lands on 100,
    // the end itself.
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = *position;
        break;
    case SEEK_END:
        base = length;
        break;
    default:
        return -1;
    }
    // Both terms are within [0, length] or the offset is refused, so the sum
    // cannot overflow.
    if (offset < -base || offset > length - base)
        return -1;
    *position = base + offset;
    return *position;
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    return seekWithin(&stream->position, stream->length, offset, whence);
}

// Copies at most the bytes left and advances by that much: length 10, position 8, count 5 copies 2
// and leaves position at 10; a later read returns 0, which libsndfile takes as end of data.
sf_count_t memoryRead(void* out, sf_count_t count, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (count <= 0)
        return 0;
    sf_count_t available = stream->length - stream->position;
    if (count > available)
        count = available;
    if (count > 0)
        memcpy(out, stream->bytes + stream->position, static_cast<size_t>(count));
    stream->position += count;
    return count;
}

// Streams are opened in read mode only, so the write callback reports that nothing was written.
sf_count_t memoryWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t memoryTell(void* user)
{
    return static_cast<MemoryStream*>(user)->position;
}

// An open file shared by the file objects that read it; closed with the
// last of them.
class SharedDescriptor final : public ExtAudioFile::Shared {
public:
    // Takes ownership of fd: the destructor closes it when the last shared_ptr to this object
    // goes.
    SharedDescriptor(int fd, sf_count_t length) : fd(fd), length(length) {}
    ~SharedDescriptor() override { ::close(fd); }
    SharedDescriptor(const SharedDescriptor&) = delete;
    SharedDescriptor& operator=(const SharedDescriptor&) = delete;

    const int fd;
    // Size taken from fstat at open; seeks beyond it are refused even if the file later grows.
    const sf_count_t length;
};

// One reader of a shared file, read through libsndfile's virtual I/O.
struct FileStream {
    std::shared_ptr<const SharedDescriptor> file;
    sf_count_t position = 0;
};

sf_count_t fileLength(void* user)
{
    return static_cast<FileStream*>(user)->file->length;
}

sf_count_t fileSeek(sf_count_t offset, int whence, void* user)
{
    auto* stream = static_cast<FileStream*>(user);
    return seekWithin(&stream->position, stream->file->length, offset, whence);
}

sf_count_t fileRead(void* out, sf_count_t count, void* user)
{
    auto* stream = static_cast<FileStream*>(user);
    sf_count_t got = 0;
    // Loops over short reads at this reader's own position; pread leaves the descriptor's offset
    // alone, so readers sharing one fd never move each other. EINTR retries, while end of file (0)
    // or another error stops with what was read so far.
    while (got < count) {
        const ssize_t n = ::pread(stream->file->fd, static_cast<char*>(out) + got, static_cast<size_t>(count - got),
                                  static_cast<off_t>(stream->position + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    stream->position += got;
    return got;
}

sf_count_t fileTell(void* user)
{
    return static_cast<FileStream*>(user)->position;
}

class SndfileAudioFile final : public ExtAudioFile {
public:
    ~SndfileAudioFile() override { dispose(); }

    long openURL(const char* path) override
    {
        dispose();
        // Non-blocking until the file is known to be a regular one: opening a
        // FIFO for reading would otherwise wait for a writer.
        int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return kSystemError;
        // Once fstat confirms a regular file, O_NONBLOCK is cleared so later reads are ordinary
        // blocking ones; any failure closes fd and answers kSystemError.
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return kSystemError;
        }
        // Allocation may fail without throwing; until the SharedDescriptor exists nothing owns fd,
        // so it is closed by hand.
        std::shared_ptr<const SharedDescriptor> file(new (std::nothrow) SharedDescriptor(fd, st.st_size));
        if (!file) {
            ::close(fd);
            return kSystemError;
        }
        return openFile(std::move(file));
    }

    // Null unless the open file came through a descriptor: after openBytes or a failed open,
    // _fileStream.file is empty.
    std::shared_ptr<const Shared> shared() const override { return _file ? _fileStream.file : nullptr; }

    long openShared(const std::shared_ptr<const Shared>& file) override
    {
        dispose();
        // Only descriptors made here are accepted; a Shared from another implementation, or null,
        // gives kSystemError.
        auto descriptor = std::dynamic_pointer_cast<const SharedDescriptor>(file);
        if (!descriptor)
            return kSystemError;
        return openFile(std::move(descriptor));
    }

    long openBytes(const unsigned char* bytes, size_t length) override
    {
        dispose();
        // The stream must be set before sf_open_virtual, which reads the header through these
        // callbacks during the call.
        _stream.bytes = bytes;
        _stream.length = static_cast<sf_count_t>(length);
        _stream.position = 0;
        SF_VIRTUAL_IO io = {memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
        SF_INFO info;
        // In read mode libsndfile expects a zeroed SF_INFO and fills it from the header.
        memset(&info, 0, sizeof info);
        _file = sf_open_virtual(&io, SFM_READ, &info, &_stream);
        // With no handle, the error comes from libsndfile's last failed open.
        if (!_file)
            return errorOf(nullptr);
        return afterOpen(info);
    }

    bool fileDataFormat(FileDataFormat* out) override
    {
        if (!_file)
            return false;
        out->sampleRate = _info.samplerate;
        out->channelsPerFrame = static_cast<uint32_t>(_info.channels);
        return true;
    }

    bool fileLengthFrames(int64_t* out) override
    {
        if (!_file)
            return false;
        *out = _info.frames;
        return true;
    }

    bool read(uint32_t frames, int16_t* out, uint32_t* framesRead) override
    {
        *framesRead = 0;
        if (!_file)
            return false;
        // Counts are in frames, so out must hold frames times the file's channel count of shorts.
        sf_count_t got = sf_readf_short(_file, out, frames);
        if (got < 0)
            return false;
        // Zero frames with an error pending is a failure; zero with none is the end of the file.
        if (got == 0 && sf_error(_file) != SF_ERR_NO_ERROR)
            return false;
        *framesRead = static_cast<uint32_t>(got);
        return true;
    }

    bool seek(int64_t frame) override
    {
        if (!_file || frame < 0)
            return false;
        // Success means libsndfile answered exactly the requested frame; a negative frame is
        // refused before the call.
        return sf_seek(_file, frame, SEEK_SET) == frame;
    }

    void dispose() override
    {
        // The handle is closed before the streams are reset, since its callbacks point into them;
        // clearing _fileStream drops this object's hold on the shared descriptor, closing fd when
        // it was the last.
        if (_file) {
            sf_close(_file);
            _file = nullptr;
        }
        memset(&_info, 0, sizeof _info);
        _stream = MemoryStream();
        _fileStream = FileStream();
    }

private:
    long openFile(std::shared_ptr<const SharedDescriptor> file)
    {
        _fileStream.file = std::move(file);
        _fileStream.position = 0;
        SF_VIRTUAL_IO io = {fileLength, fileSeek, fileRead, memoryWrite, fileTell};
        SF_INFO info;
        memset(&info, 0, sizeof info);
        _file = sf_open_virtual(&io, SFM_READ, &info, &_fileStream);
        // On failure the descriptor reference is released right away, so fd is closed unless
        // another object still shares it.
        if (!_file) {
            const long error = errorOf(nullptr);
            _fileStream = FileStream();
            return error;
        }
        return afterOpen(info);
    }

    static long errorOf(SNDFILE* file)
    {
        int error = sf_error(file);
        // Called with null after a failed open; a 0 error is mapped to kSystemError so a failed
        // open never answers 0.
        return error != 0 ? error : kSystemError;
    }

    long afterOpen(const SF_INFO& info)
    {
        // Kept so fileDataFormat and fileLengthFrames can answer later without asking libsndfile.
        _info = info;
        // Float and double data beyond full scale saturates at the 16-bit
        // bounds instead of wrapping around.
        sf_command(_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return 0;
    }

    SNDFILE* _file = nullptr;
    SF_INFO _info{};
    MemoryStream _stream;
    FileStream _fileStream;
};

std::mutex& factoryMutex()
{
    // Built on first use; initialization of function-local statics is thread-safe since C++11.
    static std::mutex mutex;
    return mutex;
}

ExtAudioFile::Factory& currentFactory()
{
    static ExtAudioFile::Factory factory;
    return factory;
}

} // namespace

std::unique_ptr<ExtAudioFile> ExtAudioFile::make()
{
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        // The factory is copied under the lock and called outside it, so a factory may itself call
        // make or setFactory without deadlock, and construction never holds the lock.
        factory = currentFactory();
    }
    if (factory)
        return factory();
    // Non-throwing allocation gives null on failure, as make promises.
    return std::unique_ptr<ExtAudioFile>(new (std::nothrow) SndfileAudioFile());
}

void ExtAudioFile::setFactory(Factory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    currentFactory() = std::move(factory);
}

// The web helper's wire protocol (see WebHelperProtocol.h).
#include "platform/linux/WebHelperProtocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace webhelper {

namespace {

// More descriptors waiting than this means the peer is misbehaving.
constexpr size_t kMaxQueuedFds = 16;

// Appends v least significant byte first, so 0x01020304 becomes bytes 04 03 02 01 whatever the
// host byte order.
void putU32(std::string& out, uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                           static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    out.append(bytes, 4);
}

// Reverses putU32; reading through unsigned char keeps bytes above 0x7f from sign-extending before
// the shifts.
uint32_t getU32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

} // namespace

Writer& Writer::u8(uint8_t v)
{
    _payload.push_back(static_cast<char>(v));
    return *this;
}

Writer& Writer::u32(uint32_t v)
{
    putU32(_payload, v);
    return *this;
}

// Sends the float's raw bit pattern as a u32, so Reader::f32 restores it bit for bit.
Writer& Writer::f32(float v)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

// Writes a length prefix and then the raw bytes, with no terminator: "abc" becomes 03 00 00 00 61
// 62 63.
Writer& Writer::str(const std::string& v)
{
    u32(static_cast<uint32_t>(v.size()));
    _payload += v;
    return *this;
}

// Writes a 12-byte header and then the payload. The header holds the payload length, the type as
// two little-endian bytes, a flags byte (byte 6, later set by Channel::send), a zero byte, and the
// view id. The payload is not cleared, so finish can be called again.
std::string Writer::finish(Message type, uint32_t view) const
{
    std::string out;
    out.reserve(kHeaderBytes + _payload.size());
    putU32(out, static_cast<uint32_t>(_payload.size()));
    const auto t = static_cast<uint16_t>(type);
    out.push_back(static_cast<char>(t & 0xff));
    out.push_back(static_cast<char>(t >> 8));
    out.push_back(0);
    out.push_back(0);
    putU32(out, view);
    out += _payload;
    return out;
}

// Comparing the remaining bytes against n, rather than _at + n against _size, cannot overflow for
// a huge n. Failure is sticky: once set, every later read returns 0 or an empty string, so a
// caller can check once at the end.
bool Reader::take(size_t n)
{
    if (_failed || _size - _at < n) {
        _failed = true;
        return false;
    }
    return true;
}

uint8_t Reader::u8()
{
    if (!take(1))
        return 0;
    return static_cast<uint8_t>(_data[_at++]);
}

uint32_t Reader::u32()
{
    if (!take(4))
        return 0;
    const uint32_t v = getU32(_data + _at);
    _at += 4;
    return v;
}

float Reader::f32()
{
    const uint32_t bits = u32();
    float v = 0;
    std::memcpy(&v, &bits, 4);
    return v;
}

// A length larger than what remains fails the reader before anything is allocated for it.
std::string Reader::str()
{
    const uint32_t n = u32();
    if (!take(n))
        return std::string();
    std::string v(_data + _at, n);
    _at += n;
    return v;
}

Channel::Channel(int fd) : _fd(fd) {}

// Closes descriptors still queued for sending, received ones that no message claimed, and the
// socket itself.
Channel::~Channel()
{
    for (const Chunk& chunk : _out)
        if (chunk.fd >= 0)
            ::close(chunk.fd);
    for (int fd : _fds)
        ::close(fd);
    if (_fd >= 0)
        ::close(_fd);
}

// Clearing other.fd leaves the descriptor owned by one Incoming only, so it is closed exactly
// once.
Incoming::Incoming(Incoming&& other) noexcept
    : type(other.type), view(other.view), payload(std::move(other.payload)), fd(other.fd)
{
    other.fd = -1;
}

Incoming::~Incoming()
{
    if (fd >= 0)
        ::close(fd);
}

// Ownership passes to the caller, who must close the returned descriptor; the destructor then
// leaves it alone.
int Incoming::takeFd()
{
    const int taken = fd;
    fd = -1;
    return taken;
}

// Only queues the message; nothing is written until flush. When a descriptor is passed, the flags
// byte is set so the receiver pairs it with this message.
void Channel::send(std::string message, int passFd)
{
    if (passFd >= 0 && message.size() >= kHeaderBytes)
        message[6] = static_cast<char>(kCarriesFd);
    Chunk chunk;
    chunk.bytes = std::move(message);
    // The close-on-exec duplicate belongs to the channel, so the caller may close passFd right
    // after send.
    chunk.fd = passFd >= 0 ? ::fcntl(passFd, F_DUPFD_CLOEXEC, 0) : -1;
    _pendingBytes += chunk.bytes.size();
    _out.push_back(std::move(chunk));
}

// Returns true when the queue empties, or when the socket would block with data still queued, so
// the caller retries later. Returns false on any other send error. Partial writes advance
// chunk.written, so the next call resumes mid-chunk.
bool Channel::flush()
{
    while (!_out.empty()) {
        Chunk& chunk = _out.front();
        iovec io{const_cast<char*>(chunk.bytes.data()) + chunk.written, chunk.bytes.size() - chunk.written};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (chunk.fd >= 0) {
            std::memset(control, 0, sizeof control);
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&msg);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &chunk.fd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
        const ssize_t n = ::sendmsg(_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (chunk.fd >= 0) {
            // The descriptor went with the first byte written.
            ::close(chunk.fd);
            chunk.fd = -1;
        }
        chunk.written += static_cast<size_t>(n);
        _pendingBytes -= static_cast<size_t>(n);
        if (chunk.written == chunk.bytes.size())
            _out.pop_front();
    }
    return true;
}

// Reads until the socket would block, appending every completed message to out. Closed means end
// of stream or a reset; Broken means a protocol or socket error.
Channel::ReadResult Channel::receive(std::vector<Incoming>& out)
{
    char buffer[65536];
    for (;;) {
        iovec io{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        // Leaves room for up to four descriptors per read; more than that arrive truncated, which
        // the MSG_CTRUNC check below treats as Broken.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(_fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return errno == ECONNRESET ? ReadResult::Closed : ReadResult::Broken;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&msg); header; header = CMSG_NXTHDR(&msg, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // The descriptor count is the control message length minus its header length: 8 bytes
            // of data give two ints.
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                _fds.push_back(fd);
            }
        }
        if (_fds.size() > kMaxQueuedFds || (msg.msg_flags & MSG_CTRUNC))
            return ReadResult::Broken;
        if (n == 0)
            return ReadResult::Closed;
        _receivedBytes += static_cast<size_t>(n);
        _in.append(buffer, static_cast<size_t>(n));
        // Whole messages are taken as they complete, so the buffer never
        // holds more than one message and a header.
        size_t at = 0;
        while (_in.size() - at >= kHeaderBytes) {
            const uint32_t length = getU32(_in.data() + at);
            // The length is checked before waiting for the rest of the message, so a claimed
            // length cannot grow the buffer beyond the limit.
            if (length > kMaxPayloadBytes)
                return ReadResult::Broken;
            if (_in.size() - at - kHeaderBytes < length)
                break;
            Incoming message;
            const auto* type = reinterpret_cast<const unsigned char*>(_in.data() + at + 4);
            message.type = static_cast<Message>(static_cast<uint16_t>(type[0] | type[1] << 8));
            message.view = getU32(_in.data() + at + 8);
            message.payload.assign(_in, at + kHeaderBytes, length);
            if (static_cast<unsigned char>(_in[at + 6]) & kCarriesFd) {
                // The descriptor came with the message's first byte.
                if (_fds.empty())
                    return ReadResult::Broken;
                message.fd = _fds.front();
                _fds.pop_front();
            }
            at += kHeaderBytes + length;
            out.push_back(std::move(message));
        }
        _in.erase(0, at);
        // A large message still coming: room for all of it at once, rather
        // than growing (and copying) the buffer as its parts come. Once it
        // went, the room goes too.
        if (_in.size() >= kHeaderBytes) {
            // This stays bounded because the loop above only stops short of a message after
            // checking that message's length.
            const size_t whole = kHeaderBytes + getU32(_in.data());
            if (whole > _in.capacity())
                _in.reserve(whole);
        } else if (_in.capacity() > sizeof buffer * 4) {
            // Copying into a fresh string and swapping drops the spare capacity left by an earlier
            // large message.
            std::string(_in).swap(_in);
        }
        // A descriptor with no message of its own waiting for it.
        if (!_fds.empty() && _in.empty())
            return ReadResult::Broken;
    }
    return ReadResult::Ok;
}

} // namespace webhelper

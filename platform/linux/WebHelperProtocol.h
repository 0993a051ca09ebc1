// The wire protocol between the runtime and its web helper (the separate
// executable that runs WPE WebKit; see WebHelper.h for why it is a separate
// process). Both ends use this file and nothing else in common: the helper
// links no engine code.
//
// The two processes share one Unix stream socket pair (a pipe in both
// directions that can also carry file descriptors). Every message is a
// 12-byte header, then its payload:
//   u32 payload length (little endian, at most kMaxPayloadBytes)
//   u16 message type, u16 reserved (0)
//   u32 view id (0 for messages about the helper itself)
// Payload fields are u32, i32, f32 (IEEE, little endian), u8 flags and
// strings (u32 byte count, then the bytes; NUL allowed). The first message
// the helper sends is Hello with kMagic and kVersion; a runtime that reads
// anything else, or any message it cannot parse, treats the helper as broken.
//
// Page frames travel in shared memory: the helper sends a FrameBuffer
// message with a memfd (two slots of stride x height bytes, premultiplied
// BGRA) whenever a view's frame size changes, and a Frame message naming the
// slot each time a frame is ready. The helper writes a slot only while the
// runtime does not hold it: the runtime holds the slot of the frame it shows
// and gives the previous one back with ReleaseFrame. The memfd is sealed
// against shrinking: the runtime reads it while the helper lives, and a file
// cut short under a mapping would kill the runtime (SIGBUS) on its next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace webhelper {

constexpr uint32_t kMagic = 0x50485657; // "WVHP"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 12;
// Pages given as text or bytes may be this large (the web view's page limit).
constexpr uint32_t kMaxPageBytes = 64u << 20;
constexpr uint32_t kMaxPayloadBytes = kMaxPageBytes + 64 * 1024;
constexpr uint16_t kCarriesFd = 1;
// A frame is at most this many pixels on a side (two of them, shared, are
// then 128 MiB).
constexpr uint32_t kMaxFrameSide = 4096;

enum class Message : uint16_t {
    // helper -> runtime
    Hello = 1,       // u32 magic, u32 version
    Pong = 2,        // u32 sequence
    Decide = 3,      // u32 decision id, str url
    Committed = 4,   // str url
    Finished = 5,    // str url
    Failed = 6,      // str url, i32 code, str description
    History = 7,     // u8 can go back, u8 can go forward
    EvalResult = 8,  // u32 request id, u8 ok, str text
    FrameBuffer = 9, // u32 generation, u32 width, u32 height, u32 stride (+ one fd)
    Frame = 10,      // u32 generation, u32 slot, u8 opaque
    // runtime -> helper
    CreateView = 100,        // f32 width, f32 height (points), f32 scale, u8 visible
    DestroyView = 101,       //
    LoadURL = 102,           // str url
    LoadHTML = 103,          // str html, str base url
    LoadBytes = 104,         // str bytes, str MIME type, str encoding, str base url
    StopLoading = 105,       //
    Reload = 106,            //
    GoBack = 107,            //
    GoForward = 108,         //
    Evaluate = 109,          // u32 request id, str script
    SetSize = 110,           // f32 width, f32 height (points), f32 scale
    SetVisible = 111,        // u8 visible
    SetScalesPageToFit = 112,// u8 flag
    Decision = 113,          // u32 decision id, u8 allow
    Touch = 114,             // u32 phase (TouchPhase), i32 touch id, f32 x, f32 y (points in the view)
    ReleaseFrame = 115,      // u32 generation, u32 slot
    Ping = 116,              // u32 sequence
    Quit = 117,              //
};

enum class TouchPhase : uint32_t { Began = 0, Moved = 1, Ended = 2, Cancelled = 3 };

// Failure codes of Failed messages (the platform's URL error kinds).
constexpr int32_t kErrorUnknown = -1;
constexpr int32_t kErrorUnsupportedURL = -1002;
constexpr int32_t kErrorCannotConnectToHost = -1004;
constexpr int32_t kErrorFileDoesNotExist = -1100;
constexpr int32_t kErrorNoPermissionsToReadFile = -1102;
constexpr int32_t kErrorServerCertificateUntrusted = -1202;
// The page's web process crashed or stopped answering, or the helper ended.
constexpr int32_t kErrorWebProcessEnded = -1005;

// Builds one message.
class Writer {
public:
    Writer& u8(uint8_t v);
    Writer& u32(uint32_t v);
    Writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Writer& f32(float v);
    Writer& str(const std::string& v);
    // The whole message: header and payload.
    std::string finish(Message type, uint32_t view) const;

private:
    std::string _payload;
};

// Reads one payload; any read past its end, or a string longer than what is
// left, sets the failed flag and answers zeros.
class Reader {
public:
    Reader(const char* data, size_t size) : _data(data), _size(size) {}
    uint8_t u8();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32();
    std::string str();
    // True when every read succeeded and the whole payload was read.
    bool complete() const { return !_failed && _at == _size; }
    bool failed() const { return _failed; }

private:
    bool take(size_t n);
    const char* _data;
    size_t _size;
    size_t _at = 0;
    bool _failed = false;
};

struct Incoming {
    Incoming() = default;
    Incoming(Incoming&& other) noexcept;
    Incoming& operator=(Incoming&&) = delete;
    ~Incoming();
    // The descriptor that came with the message (the caller then owns it),
    // -1 when none.
    int takeFd();

    Message type = Message::Hello;
    uint32_t view = 0;
    std::string payload;
    int fd = -1;
};

// One end of the socket, non-blocking: messages are queued and written as
// the socket takes them; reads collect whole messages and passed
// descriptors. Closes its socket and any descriptors it still holds.
class Channel {
public:
    explicit Channel(int fd);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int fd() const { return _fd; }
    // Queues a message; `passFd` (duplicated here, -1 for none) travels with
    // its first byte.
    void send(std::string message, int passFd = -1);
    // Writes what the socket takes now; false when the peer is gone.
    bool flush();
    bool hasPending() const { return !_out.empty(); }
    size_t pendingBytes() const { return _pendingBytes; }
    // Bytes read from the socket so far.
    size_t receivedBytes() const { return _receivedBytes; }

    enum class ReadResult { Ok, Closed, Broken };
    // Reads what is there and appends the complete messages. Broken: a
    // header announced more than kMaxPayloadBytes, descriptors came without
    // a message to carry them or the other way round, or the socket failed.
    ReadResult receive(std::vector<Incoming>& out);

private:
    struct Chunk {
        std::string bytes;
        size_t written = 0;
        int fd = -1;
    };
    int _fd;
    std::deque<Chunk> _out;
    size_t _pendingBytes = 0;
    size_t _receivedBytes = 0;
    std::string _in;
    std::deque<int> _fds;
};

} // namespace webhelper

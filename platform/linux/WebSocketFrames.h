// The WebSocket framing of the client side (RFC 6455): frames a client
// writes (always masked, never fragmented) and an incremental reader of the
// frames a server sends, with every rule a client must enforce: no mask from
// a server, no reserved bits or opcodes (no extension is ever negotiated),
// control frames short and whole, fragments in order, a bound on a message's
// size checked against each frame header before its payload is read, text
// that is UTF-8, close payloads with a valid code and a UTF-8 reason.
// Pure functions over bytes: no I/O, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wsframe {

enum Opcode : uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

// Close codes the client sends when it ends a connection itself.
constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseInvalidPayload = 1007;
constexpr uint16_t kCloseTooBig = 1009;
// Reported (never sent) when a close frame carries no code.
constexpr uint16_t kCloseNoStatus = 1005;

// Appends one whole frame (FIN set) with the payload masked by maskKey.
void appendClientFrame(std::string& out, uint8_t opcode, const char* payload, size_t length, uint32_t maskKey);
// The payload of a close frame sending the code (none for 0) and no reason.
std::string closePayload(uint16_t code);

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(const char* data, size_t length);

// One thing the reader found.
struct Event {
    enum class Kind { Message, Ping, Pong, Close, Error };
    Kind kind = Kind::Message;
    bool text = false;      // Message
    std::string payload;    // Message, Ping, Pong
    uint16_t code = 0;      // Close: the peer's code (kCloseNoStatus when none); Error: the code to close with
    std::string reason;     // Close: the peer's reason; Error: what was wrong
};

class FrameReader {
public:
    explicit FrameReader(uint64_t maxMessageBytes) : _maxMessageBytes(maxMessageBytes) {}

    // Reads from the front of [data, data + size). True when an event was
    // completed: *used bytes were consumed and *event is filled. False when
    // more bytes are needed: *used bytes (whole non-final fragments) were
    // consumed and *wanted is how many more the current frame still lacks
    // at least. After an Error event the reader must not be used again.
    bool next(const char* data, size_t size, size_t* used, Event* event, size_t* wanted);

    // Bytes held for a fragmented message in progress.
    size_t heldBytes() const { return _message.size(); }

private:
    bool fail(Event* event, uint16_t code, const char* reason);

    const uint64_t _maxMessageBytes;
    std::string _message;    // fragments of the message in progress
    bool _inMessage = false;
    bool _messageText = false;
};

} // namespace wsframe

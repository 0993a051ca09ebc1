// Client-side WebSocket framing (see WebSocketFrames.h).
#include "platform/linux/WebSocketFrames.h"

#include <cstring>

namespace wsframe {

namespace {

// XORs the mask over bytes whose first one has mask index 0, eight bytes
// at a time.
void applyMask(char* bytes, size_t length, uint32_t maskKey)
{
    // The key's bytes are taken in memory order, the same order appendClientFrame copies them onto
    // the wire, so payload byte k is XORed with wire mask byte k mod 4.
    unsigned char key[4];
    std::memcpy(key, &maskKey, 4);
    uint64_t wide;
    // Two copies of the key make an eight-byte pattern; the wide loop starts at index 0 and steps
    // by eight, so each word lines up with mask index 0. memcpy keeps the loads and stores free of
    // alignment demands.
    unsigned char pattern[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
    std::memcpy(&wide, pattern, 8);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        word ^= wide;
        std::memcpy(bytes + i, &word, 8);
    }
    // i is a multiple of eight here, so i & 3 continues the mask index where the wide loop
    // stopped; with length 11, bytes 8, 9 and 10 take key[0], key[1] and key[2].
    for (; i < length; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ key[i & 3]);
}

bool isValidCloseCode(uint16_t code)
{
    // 1004 to 1006, 1015 and everything below 1000 are refused.
    if (code >= 3000 && code <= 4999)
        return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

} // namespace

void appendClientFrame(std::string& out, uint8_t opcode, const char* payload, size_t length, uint32_t maskKey)
{
    // Two fixed bytes, at most eight bytes of extended length and four of mask make fourteen.
    unsigned char header[14];
    size_t h = 0;
    // FIN is always set: frames written here are never fragmented.
    header[h++] = static_cast<unsigned char>(0x80 | (opcode & 0x0F));
    // Client frames always carry the mask bit. Lengths up to 125 fit in the second byte; up to
    // 65535 take 126 and a 16-bit big-endian length; larger ones take 127 and 64 bits. A 300-byte
    // payload gives 0xFE, 0x01, 0x2C.
    if (length < 126) {
        header[h++] = static_cast<unsigned char>(0x80 | length);
    } else if (length <= 0xFFFF) {
        header[h++] = 0x80 | 126;
        header[h++] = static_cast<unsigned char>(length >> 8);
        header[h++] = static_cast<unsigned char>(length);
    } else {
        header[h++] = 0x80 | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            header[h++] = static_cast<unsigned char>(static_cast<uint64_t>(length) >> shift);
    }
    std::memcpy(header + h, &maskKey, 4);
    h += 4;
    out.append(reinterpret_cast<const char*>(header), h);
    // The offset is taken before appending, because the append may move the buffer; masking then
    // works in place on the copy and leaves the caller's bytes untouched.
    const size_t start = out.size();
    // An empty payload may come with a null pointer, so nothing is appended or masked.
    if (length > 0) {
        out.append(payload, length);
        applyMask(&out[start], length, maskKey);
    }
}

std::string closePayload(uint16_t code)
{
    // Zero means no status: the close frame goes out with an empty body. Any other code is written
    // big-endian, so 1000 becomes 0x03, 0xE8.
    if (code == 0)
        return std::string();
    std::string payload(2, '\0');
    payload[0] = static_cast<char>(code >> 8);
    payload[1] = static_cast<char>(code & 0xFF);
    return payload;
}

bool isValidUtf8(const char* data, size_t length)
{
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < length) {
        // ASCII runs, eight bytes at a time.
        if (i + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            // All eight high bits clear means eight ASCII bytes are accepted at once.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t need;
        uint32_t min;
        uint32_t value;
        // The lead byte fixes how many continuation bytes follow and the smallest value that
        // length may encode; 0x80 to 0xBF as a lead, and 0xF8 and above, fall to false.
        if ((c & 0xE0) == 0xC0) {
            need = 1;
            min = 0x80;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2;
            min = 0x800;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3;
            min = 0x10000;
            value = c & 0x07;
        } else {
            return false;
        }
        // The lead and all need continuation bytes must lie inside the buffer; a sequence cut off
        // at the end is refused.
        if (length - i <= need)
            return false;
        for (size_t k = 1; k <= need; ++k) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (d & 0x3F);
        }
        // min refuses overlong forms (C0 80 decodes to 0, below 0x80); surrogate halves and values
        // past 0x10FFFF are refused too. E2 82 AC decodes to 0x20AC, at least 0x800, so it passes.
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += need + 1;
    }
    return true;
}

// Returns true, as next does when an event is ready, so the caller receives an Error event
// carrying the close code and reason.
bool FrameReader::fail(Event* event, uint16_t code, const char* reason)
{
    event->kind = Event::Kind::Error;
    event->code = code;
    event->reason = reason;
    event->payload.clear();
    return true;
}

// Returns true with one event, or false with *wanted set to the bytes still needed before any
// progress. *used counts the bytes consumed, fragments already moved into _message included, so
// those must not be offered again.
bool FrameReader::next(const char* data, size_t size, size_t* used, Event* event, size_t* wanted)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t at = 0;
    *used = 0;
    for (;;) {
        const size_t left = size - at;
        if (left < 2) {
            *wanted = 2 - left;
            return false;
        }
        const unsigned char b0 = bytes[at];
        const unsigned char b1 = bytes[at + 1];
        const bool fin = (b0 & 0x80) != 0;
        const uint8_t opcode = b0 & 0x0F;
        size_t headerSize = 2;
        uint64_t length = b1 & 0x7F;
        if (length == 126)
            headerSize = 4;
        else if (length == 127)
            headerSize = 10;

        // What can be told from the first two bytes is checked before the
        // rest arrives.
        if (b0 & 0x70)
            return fail(event, kCloseProtocolError, "a reserved bit is set");
        if (b1 & 0x80)
            return fail(event, kCloseProtocolError, "the server masked a frame");
        // Control frames may arrive between a fragmented message's frames; they never touch
        // _message or _inMessage.
        const bool control = (opcode & 0x08) != 0;
        if (control) {
            if (opcode != kClose && opcode != kPing && opcode != kPong)
                return fail(event, kCloseProtocolError, "an unknown control opcode");
            if (!fin)
                return fail(event, kCloseProtocolError, "a fragmented control frame");
            if (length > 125)
                return fail(event, kCloseProtocolError, "a control frame longer than 125 bytes");
        } else if (opcode == kContinuation) {
            // Fragmentation rules are checked from the first two bytes, before the extended length
            // or payload has arrived.
            if (!_inMessage)
                return fail(event, kCloseProtocolError, "a continuation frame outside a message");
        } else if (opcode == kText || opcode == kBinary) {
            if (_inMessage)
                return fail(event, kCloseProtocolError, "a new message inside a fragmented one");
        } else {
            return fail(event, kCloseProtocolError, "an unknown data opcode");
        }

        if (left < headerSize) {
            *wanted = headerSize - left;
            return false;
        }
        if (headerSize == 4) {
            length = (static_cast<uint64_t>(bytes[at + 2]) << 8) | bytes[at + 3];
        } else if (headerSize == 10) {
            length = 0;
            for (int k = 2; k < 10; ++k)
                length = (length << 8) | bytes[at + k];
            if (length >> 63)
                return fail(event, kCloseProtocolError, "a frame length with its top bit set");
        }
        if (!control) {
            const uint64_t held = _inMessage ? _message.size() : 0;
            // Testing length alone first keeps held + length from overflowing: held never exceeds
            // the limit, so once length is within it the sum fits in 64 bits.
            if (length > _maxMessageBytes || held + length > _maxMessageBytes)
                return fail(event, kCloseTooBig, "a message longer than the client accepts");
        }
        // left is at least headerSize here, so the subtraction cannot wrap.
        if (left - headerSize < length) {
            *wanted = static_cast<size_t>(headerSize + length - left);
            return false;
        }

        const char* payload = data + at + headerSize;
        const size_t payloadSize = static_cast<size_t>(length);
        at += headerSize + payloadSize;

        if (control) {
            *used = at;
            if (opcode == kPing || opcode == kPong) {
                event->kind = opcode == kPing ? Event::Kind::Ping : Event::Kind::Pong;
                event->payload.assign(payload, payloadSize);
                return true;
            }
            event->kind = Event::Kind::Close;
            event->payload.clear();
            event->reason.clear();
            // An empty close body means no status and reports kCloseNoStatus; otherwise the body
            // must start with a two-byte big-endian code, and what follows is a UTF-8 reason.
            if (payloadSize == 0) {
                event->code = kCloseNoStatus;
                return true;
            }
            if (payloadSize == 1)
                return fail(event, kCloseProtocolError, "a close frame of one byte");
            const auto code = static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                    static_cast<unsigned char>(payload[1]));
            if (!isValidCloseCode(code))
                return fail(event, kCloseProtocolError, "a close frame with an invalid code");
            if (!isValidUtf8(payload + 2, payloadSize - 2))
                return fail(event, kCloseInvalidPayload, "a close reason that is not UTF-8");
            event->code = code;
            event->reason.assign(payload + 2, payloadSize - 2);
            return true;
        }

        if (opcode != kContinuation) {
            _inMessage = true;
            _messageText = opcode == kText;
            _message.clear();
            // A whole message in one frame skips _message entirely.
            if (fin) {
                // A whole message in one frame: one copy, straight out.
                _inMessage = false;
                *used = at;
                if (_messageText && !isValidUtf8(payload, payloadSize))
                    return fail(event, kCloseInvalidPayload, "text that is not UTF-8");
                event->kind = Event::Kind::Message;
                event->text = _messageText;
                event->payload.assign(payload, payloadSize);
                return true;
            }
        }
        _message.append(payload, payloadSize);
        *used = at;
        // A non-final fragment is consumed, and the loop reads the next frame from the same
        // buffer.
        if (!fin)
            continue;
        _inMessage = false;
        if (_messageText && !isValidUtf8(_message.data(), _message.size()))
            return fail(event, kCloseInvalidPayload, "text that is not UTF-8");
        event->kind = Event::Kind::Message;
        event->text = _messageText;
        // swap hands the assembled message over without a copy; _message then holds the event's
        // old payload, which clear and shrink_to_fit release so the capacity of a large message is
        // not kept.
        event->payload.swap(_message);
        _message.clear();
        _message.shrink_to_fit();
        return true;
    }
}

} // namespace wsframe

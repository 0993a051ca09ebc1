// The client-side WebSocket framing: the frames the client writes, and the
// reader's verdict on what a server may send, byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/WebSocketFrames.h"

using wsframe::Event;
using wsframe::FrameReader;

namespace {

// A server frame (never masked) with the given first byte and payload.
std::string frame(unsigned char first, const std::string& payload)
{
    // Server frames carry no mask bit, so the second byte holds only the length form.
    std::string out(1, static_cast<char>(first));
    // Lengths follow the three WebSocket forms: 5 is one byte; 300 is 126 then 0x01, 0x2C
    // big-endian; 70000 is 127 then eight big-endian bytes.
    if (payload.size() < 126) {
        out += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>(static_cast<uint64_t>(payload.size()) >> shift);
    }
    return out + payload;
}

// Feeds the bytes in pieces of `step` and collects every event.
std::vector<Event> readAll(const std::string& bytes, size_t step, uint64_t max = 1024)
{
    // max is the reader's message size limit; the 1024 default is what the 1009 cases exceed.
    FrameReader reader(max);
    std::vector<Event> events;
    std::string buffer;
    for (size_t at = 0; at < bytes.size(); at += step) {
        // Bytes arrive step at a time and stay in the buffer until the reader consumes them, as
        // they would from a socket.
        buffer += bytes.substr(at, step);
        for (;;) {
            size_t used = 0, wanted = 0;
            Event event;
            // One call yields at most one event; a false return leaves used bytes to drop and
            // wanted set to how much more is needed.
            bool complete = reader.next(buffer.data(), buffer.size(), &used, &event, &wanted);
            buffer.erase(0, used);
            // An incomplete result must always ask for more bytes; otherwise this loop would stall
            // without reading further input.
            if (!complete) {
                EXPECT_GT(wanted, 0u);
                break;
            }
            events.push_back(event);
            // Reading stops at the first error, so a refusal is always the last event.
            if (event.kind == Event::Kind::Error)
                return events;
        }
    }
    return events;
}

TEST(WebSocketFrames, ClientFramesAreWholeAndMasked)
{
    // The sizes sit on both sides of each length-form boundary: 125/126 and 65535/65536.
    for (size_t size : {0u, 5u, 125u, 126u, 65535u, 65536u}) {
        std::string payload(size, 'p');
        std::string out;
        wsframe::appendClientFrame(out, wsframe::kBinary, payload.data(), payload.size(), 0x01020304u);
        // Header size plus the 4 mask key bytes plus the payload gives the whole frame; 126 bytes,
        // for example, take 4 + 4 + 126 = 134.
        const size_t header = size < 126 ? 2 : size <= 0xFFFF ? 4 : 10;
        ASSERT_EQ(out.size(), header + 4 + size);
        // 0x82 is the final bit with the binary opcode; the mask bit must be set on every client
        // frame.
        EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x82);
        EXPECT_EQ(static_cast<unsigned char>(out[1]) & 0x80, 0x80);
        unsigned char key[4];
        // The key is read back from the frame, so the check does not depend on how the given
        // number is laid out in bytes.
        std::memcpy(key, &out[header], 4);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(static_cast<char>(out[header + 4 + i] ^ key[i & 3]), 'p') << size << " at " << i;
    }
    // A close code is two big-endian bytes, 1000 being 0x03 0xE8; code 0 gives an empty payload.
    EXPECT_EQ(wsframe::closePayload(1000), std::string("\x03\xE8", 2));
    EXPECT_EQ(wsframe::closePayload(0), "");
}

TEST(WebSocketFrames, Utf8)
{
    EXPECT_TRUE(wsframe::isValidUtf8("", 0));
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain ascii, longer than eight bytes", true},
        {"h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80", true},
        {std::string("a\0b", 3), true},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE2\x9C", false},          // cut short
        {"\xFF", false},
        {"abcdefg\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wsframe::isValidUtf8(c.first.data(), c.first.size()), c.second) << c.first;
}

TEST(WebSocketFrames, ReaderAcceptsWhatAServerMaySend)
{
    // Fragments with a ping between them, an empty text, a close: fed whole
    // and one byte at a time, the events are the same.
    const std::string bytes = frame(0x01, "hel") + frame(0x89, "p") + frame(0x00, "lo") + frame(0x80, "!") +
                              frame(0x81, "") + frame(0x82, std::string(300, 'b')) + frame(0x88, "\x03\xE9" "bye");
    // Whole, one byte at a time and seven at a time must give the same events, so frame boundaries
    // never depend on how reads split the input.
    for (size_t step : {bytes.size(), size_t(1), size_t(7)}) {
        std::vector<Event> events = readAll(bytes, step);
        ASSERT_EQ(events.size(), 5u) << step;
        // The ping is reported first because the text message completes only at its final
        // fragment, "!".
        EXPECT_EQ(events[0].kind, Event::Kind::Ping);
        EXPECT_EQ(events[0].payload, "p");
        EXPECT_EQ(events[1].kind, Event::Kind::Message);
        EXPECT_TRUE(events[1].text);
        EXPECT_EQ(events[1].payload, "hello!");
        EXPECT_EQ(events[2].payload, "");
        EXPECT_FALSE(events[3].text);
        EXPECT_EQ(events[3].payload.size(), 300u);
        EXPECT_EQ(events[4].kind, Event::Kind::Close);
        // 0x03 0xE9 is 1001, and the remaining bytes are the reason.
        EXPECT_EQ(events[4].code, 1001);
        EXPECT_EQ(events[4].reason, "bye");
    }
    // A close frame with no payload reports the no-status code.
    EXPECT_EQ(readAll(frame(0x88, ""), 1)[0].code, wsframe::kCloseNoStatus);
}

TEST(WebSocketFrames, ReaderRefusesWhatAServerMayNotSend)
{
    struct Case {
        std::string bytes;
        uint16_t code;
    };
    std::string masked = frame(0x81, "abcd");
    // Setting the mask bit on a server frame is refused with 1002.
    masked[1] = static_cast<char>(masked[1] | 0x80);
    std::string hugeHeader = frame(0x82, "");
    hugeHeader[1] = 127;
    // These eight bytes give a length of 0x06400000, which is 104857600; the reader refuses on the
    // header alone.
    hugeHeader += std::string("\x00\x00\x00\x00\x06\x40\x00\x00", 8);  // 100 MiB, no payload yet
    const std::vector<Case> cases = {
        {masked, 1002},
        {frame(0xC1, "x"), 1002},                     // reserved bit
        {frame(0x83, "x"), 1002},                     // reserved data opcode
        {frame(0x8B, ""), 1002},                      // reserved control opcode
        {frame(0x09, ""), 1002},                      // fragmented ping
        {frame(0x89, std::string(126, 'x')), 1002},   // long ping
        {frame(0x80, "x"), 1002},                     // continuation outside a message
        {frame(0x01, "a") + frame(0x81, "b"), 1002},  // new message inside one
        {frame(0x88, "x"), 1002},                     // close of one byte
        {frame(0x88, "\x03\xED"), 1002},              // code 1005 may not be sent
        {frame(0x88, "\x03\xE8\xFF"), 1007},          // reason not UTF-8
        {frame(0x81, "\xC3"), 1007},
        {frame(0x01, "\xE2\x9C") + frame(0x80, "x"), 1007},
        {hugeHeader, 1009},                           // refused before its payload
        {frame(0x82, std::string(1025, 'x')), 1009},
        {frame(0x02, std::string(600, 'x')) + frame(0x80, std::string(600, 'x')), 1009},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case is fed whole, so the refusal comes from content and not from how the bytes are
        // split.
        std::vector<Event> events = readAll(cases[i].bytes, cases[i].bytes.size());
        ASSERT_FALSE(events.empty()) << "case " << i;
        EXPECT_EQ(events.back().kind, Event::Kind::Error) << "case " << i;
        EXPECT_EQ(events.back().code, cases[i].code) << "case " << i << ": " << events.back().reason;
    }
}

TEST(WebSocketFrames, EndlessEmptyFragmentsHoldNothing)
{
    FrameReader reader(1024);
    std::string bytes = frame(0x01, "");
    // 100000 empty continuations after an empty non-final text frame form a message that never
    // ends and never grows.
    for (int i = 0; i < 100000; ++i)
        bytes += frame(0x00, "");
    size_t used = 0, wanted = 0;
    Event event;
    // Frames that produce no event are consumed within this one call; nothing completes, yet all
    // input is used and the reader holds no bytes.
    EXPECT_FALSE(reader.next(bytes.data(), bytes.size(), &used, &event, &wanted));
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(reader.heldBytes(), 0u);
}

} // namespace

// Parsers of what a Socket.IO server sends: the handshake reply and the
// incoming frames of both framings. They only read; the connection acts on
// the result. Every position is checked against the text, so truncated
// frames, stray types, missing separators or a namespace without its end
// yield an empty or partial result, never a read outside the text.
#pragma once

#include <cstdint>
#include <string>

#include "network/SocketIOPacket.h"

namespace engine {
namespace network {
namespace socketio {

struct HandshakeReply {
    SocketIOPacket::Framing framing = SocketIOPacket::Framing::FRAMING_0_9;
    std::string sessionId;
    int32_t heartbeatSeconds = 0;
    // How long the server may stay silent before the connection counts as
    // dead, in milliseconds; 0 when the reply announces no limit. 0.9: the
    // heartbeat timeout (the server sends heartbeats more often); 1.x: the
    // ping interval plus the ping timeout (the server answers each ping).
    int64_t silenceLimitMs = 0;
    // A 1.x polling reply that already carries the "/" connect packet ("40");
    // the server sends no second one over the WebSocket transport.
    bool connectsDefaultEndpoint = false;
};

// The body of the handshake reply: 0.9 when it holds no "}", else 1.x.
HandshakeReply parseHandshakeReply(const std::string& body);

// One incoming frame, as the connection must act on it.
struct Frame {
    enum class Kind {
        Ignored,     // heartbeats, acks, noops, unknown or empty frames
        Disconnect,  // the endpoint left (server's disconnect)
        Connect,     // the endpoint's connect
        Message,     // 0.9 message, data in `data`
        Json,        // 0.9 JSON message
        Event,       // event `name` with its arguments' JSON text in `data`
        Error,       // error text in `data`
        Reply,       // 1.x engine.io: send `data` back as a frame
    };
    Kind kind = Kind::Ignored;
    std::string endpoint = "/";
    std::string name;
    std::string data;
};

Frame parseFrame09(const std::string& text);
Frame parseFrame1x(const std::string& text);

} // namespace socketio
} // namespace network
} // namespace engine

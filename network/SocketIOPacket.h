// The text frames the Socket.IO client sends. Two framings: Socket.IO 0.9
// ("type:id:endpoint:data") and Socket.IO 1.x over engine.io protocol 2 (a
// one-digit engine.io type, for socket messages a one-digit socket type, an
// optional namespace with a comma, then a JSON array). The connection picks
// the framing once, from the handshake reply, and asks the factory for
// packets of it. Incoming frames are parsed in SocketIOFrames.
//
// No packet carries a message id; JSON is written compact by RapidJSON.
// Main thread only, one packet per send.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace network {

class SocketIOPacket {
public:
    enum class Framing : int {
        FRAMING_0_9 = 0,
        FRAMING_1_X = 1,
    };

    // A new packet of the framing with the type name set and every text empty.
    static std::unique_ptr<SocketIOPacket> makeForVersion(const std::string& typeName, Framing framing);

    SocketIOPacket();
    virtual ~SocketIOPacket() = default;

    void addArg(const std::string& arg) { args.push_back(arg); }
    void setEndpoint(const std::string& value) { endpoint = value; }
    void setEventName(const std::string& value) { eventName = value; }
    const std::string& getTypeName() const { return typeName; }

    // The frame's type number: 0.9 the index in its type table; 1.x 40 plus
    // the index among the socket message types, else the engine.io type.
    virtual int typeNumber() const;
    // The data part of the frame.
    virtual std::string payloadText() const;
    // The whole frame.
    std::string frameText() const;

protected:
    std::string eventName;
    std::vector<std::string> args;
    std::string endpoint;
    std::string endpointSeparator;
    std::string typeName;
    std::string separator;
    std::vector<std::string> typeNames;
};

class SocketIOPacketV10x : public SocketIOPacket {
public:
    SocketIOPacketV10x();
    int typeNumber() const override;
    std::string payloadText() const override;

private:
    std::vector<std::string> messageTypeNames;
};

} // namespace network
} // namespace engine

// Socket.IO frames (see SocketIOPacket.h).
#include "network/SocketIOPacket.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

namespace engine {
namespace network {

namespace {

int indexOf(const std::vector<std::string>& names, const std::string& name)
{
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Every byte of the text is written, a zero byte as \u0000.
void writeString(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

} // namespace

// Any framing other than FRAMING_1_X yields the 0.9 packet; the subclass differs only in its
// tables, separators and the two overridden methods.
std::unique_ptr<SocketIOPacket> SocketIOPacket::makeForVersion(const std::string& typeName, Framing framing)
{
    std::unique_ptr<SocketIOPacket> packet;
    if (framing == Framing::FRAMING_1_X)
        packet = std::make_unique<SocketIOPacketV10x>();
    else
        packet = std::make_unique<SocketIOPacket>();
    packet->typeName = typeName;
    return packet;
}

// The table's order gives the 0.9 type numbers: disconnect 0, connect 1, and so on through noop 8.
SocketIOPacket::SocketIOPacket()
    : separator(":"),
      typeNames({"disconnect", "connect", "heartbeat", "message", "json", "event", "ack", "error", "noop"})
{
}

int SocketIOPacket::typeNumber() const
{
    return indexOf(typeNames, typeName);
}

// A "message" sends its first argument raw. Any other type sends an object whose args are all JSON
// strings: event "move" with argument "1" gives {"name":"move","args":["1"]}.
std::string SocketIOPacket::payloadText() const
{
    if (typeName == "message")
        return args.empty() ? std::string() : args.front();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("name");
    writeString(writer, eventName);
    writer.Key("args");
    writer.StartArray();
    for (const std::string& arg : args)
        writeString(writer, arg);
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Example with endpoint "/chat" and type event. In 0.9, endpointSeparator is empty, giving
// "5::/chat:{...}". In 1.x both separators are empty except the comma, so an event gives
// "42/chat,[...]".
std::string SocketIOPacket::frameText() const
{
    std::string frame = std::to_string(typeNumber());
    frame += separator;  // the message id, always empty, follows
    frame += separator;
    // These types never carry the endpoint. In 1.x, "disconnect" is also a message type (41), and
    // it too goes out without its namespace.
    bool bareType = typeName == "heartbeat" || typeName == "disconnect" || typeName == "ack";
    if (!endpoint.empty() && endpoint != "/" && !bareType)
        frame += endpoint + endpointSeparator;
    frame += separator;
    // An event carries its name even without arguments.
    if (!args.empty() || typeName == "event")
        frame += payloadText();
    return frame;
}

// The base constructor runs first; this body then replaces its separators and its type table with
// the engine.io ones.
SocketIOPacketV10x::SocketIOPacketV10x()
    : messageTypeNames({"connect", "disconnect", "event", "ack", "error", "binarevent", "binaryack"})
{
    separator.clear();
    endpointSeparator = ",";
    typeNames = {"disconnected", "connected", "heartbeat", "pong", "message", "upgrade", "noop"};
}

int SocketIOPacketV10x::typeNumber() const
{
    // "event" is index 2 among the message types, giving 42. "pong" is not a message type, so it
    // falls back to its engine.io index, 3.
    int message = indexOf(messageTypeNames, typeName);
    return message >= 0 ? 40 + message : indexOf(typeNames, typeName);
}

// Unlike the base, there is no raw case for "message": the name always comes first, as
// ["name","arg",...].
std::string SocketIOPacketV10x::payloadText() const
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    writeString(writer, eventName);
    for (const std::string& arg : args)
        writeString(writer, arg);
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace network
} // namespace engine

// Socket.IO reply and frame parsers (see SocketIOFrames.h).
#include "network/SocketIOFrames.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstring>

namespace engine {
namespace network {
namespace socketio {

namespace {

constexpr size_t npos = std::string::npos;

// text.substr that never throws: a start past the end gives "".
std::string slice(const std::string& text, size_t start, size_t count = npos)
{
    return start >= text.size() ? std::string() : text.substr(start, count);
}

// The leading decimal digits as a number (0 when none), saturated.
int32_t leadingNumber(const std::string& text)
{
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(value);
}

int controlNumber(const std::string& text)
{
    return !text.empty() && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : 0;
}

// Removes everything through the first ':' when there is one.
void dropThroughColon(std::string* text)
{
    size_t colon = text->find(':');
    if (colon != npos)
        text->erase(0, colon + 1);
}

// The JSON string that starts at text[start] (its opening quote): its value
// and the position just after its closing quote. False when there is no
// string there, or it does not end, or it is not valid JSON.
bool readJsonString(const std::string& text, size_t start, std::string* value, size_t* after)
{
    if (start >= text.size() || text[start] != '"')
        return false;
    size_t end = start + 1;
    while (end < text.size() && text[end] != '"')
        end += text[end] == '\\' ? 2 : 1;
    if (end >= text.size())
        return false;
    rapidjson::Document string;
    string.Parse(text.data() + start, end + 1 - start);
    if (string.HasParseError() || !string.IsString())
        return false;
    value->assign(string.GetString(), string.GetStringLength());
    *after = end + 1;
    return true;
}

} // namespace

HandshakeReply parseHandshakeReply(const std::string& body)
{
    HandshakeReply reply;
    if (body.find('}') == npos) {
        // 0.9: "session:heartbeat timeout:close timeout:transports".
        std::string rest = body;
        size_t colon = rest.find(':');
        if (colon != npos) {
            reply.sessionId = rest.substr(0, colon);
            rest.erase(0, colon + 1);
        }
        colon = rest.find(':');
        if (colon != npos)
            reply.heartbeatSeconds = leadingNumber(rest.substr(0, colon));
        reply.silenceLimitMs = static_cast<int64_t>(reply.heartbeatSeconds) * 1000;
        return reply;
    }

    // 1.x: the engine.io open packet in the polling encoding, read by
    // position: "sid" first, then "upgrades" (one element), then
    // "pingInterval" in milliseconds.
    reply.framing = SocketIOPacket::Framing::FRAMING_1_X;
    size_t open = body.find('{');
    if (open == npos)
        return reply;
    std::string rest = body.substr(open);
    size_t close = body.rfind('}');
    reply.connectsDefaultEndpoint = close != npos && slice(body, close + 1).find("40") != npos;

    size_t a = rest.find(':');
    size_t b = rest.find(',');
    if (a != npos && b != npos && b >= a + 3)
        reply.sessionId = rest.substr(a + 2, b - a - 3);
    if (b == npos)
        return reply;
    rest.erase(0, b + 1);
    b = rest.find(',');
    if (b == npos)
        return reply;
    rest.erase(0, b + 1);
    a = rest.find(':');
    b = rest.find(',');
    int32_t pingInterval = 0;
    if (a != npos && b != npos && b > a) {
        pingInterval = leadingNumber(rest.substr(a + 1, b - a - 1));
        reply.heartbeatSeconds = pingInterval / 1000;
    }
    // The ping timeout is found by its name: its place varies by server.
    const char* member = "\"pingTimeout\":";
    size_t timeout = body.find(member, open);
    if (pingInterval > 0 && timeout != npos) {
        int32_t pingTimeout = leadingNumber(slice(body, timeout + std::strlen(member)));
        if (pingTimeout > 0)
            reply.silenceLimitMs = static_cast<int64_t>(pingInterval) + pingTimeout;
    }
    return reply;
}

Frame parseFrame09(const std::string& text)
{
    Frame frame;
    if (text.empty())
        return frame;
    int control = controlNumber(text);
    std::string rest = text.substr(1);
    dropThroughColon(&rest);  // the separator
    dropThroughColon(&rest);  // the message id
    size_t colon = rest.find(':');
    if (colon != npos) {
        frame.endpoint = rest.substr(0, colon);
        rest.erase(0, colon + 1);
    } else {
        frame.endpoint = rest;
    }
    if (frame.endpoint.empty())
        frame.endpoint = "/";

    switch (control) {
    case 0: frame.kind = Frame::Kind::Disconnect; break;
    case 1: frame.kind = Frame::Kind::Connect; break;
    case 3: frame.kind = Frame::Kind::Message; break;
    case 4: frame.kind = Frame::Kind::Json; break;
    case 7: frame.kind = Frame::Kind::Error; break;
    case 5: {
        // {"name":"<name>","args":[<arguments>]} without white space, or
        // {"name":"<name>"} for an event without arguments.
        frame.kind = Frame::Kind::Event;
        static const std::string kName = "{\"name\":";
        static const std::string kArgs = ",\"args\":[";
        size_t after = 0;
        if (rest.compare(0, kName.size(), kName) == 0 && readJsonString(rest, kName.size(), &frame.name, &after)) {
            if (rest.compare(after, kArgs.size(), kArgs) == 0 && after + kArgs.size() + 2 <= rest.size())
                frame.data = rest.substr(after + kArgs.size(), rest.size() - 2 - (after + kArgs.size()));
            return frame;
        }
        frame.name.clear();
        size_t i = rest.find(':');
        size_t j = rest.find(',');
        if (i != npos && j != npos && i < j) {
            if (j >= i + 3)
                frame.name = rest.substr(i + 2, j - i - 3);
            if (rest.size() >= 2 && j + 9 <= rest.size() - 2)
                frame.data = rest.substr(j + 9, rest.size() - 2 - (j + 9));
            return frame;
        }
        break;
    }
    default: return frame;  // heartbeat, ack, noop, unknown
    }
    frame.data = rest;
    return frame;
}

Frame parseFrame1x(const std::string& text)
{
    Frame frame;
    if (text.empty())
        return frame;
    int control = controlNumber(text);
    std::string rest = text.substr(1);
    if (control == 2) {  // ping: answered with a pong carrying the same data
        frame.kind = Frame::Kind::Reply;
        frame.data = "3" + rest;
        return frame;
    }
    if (control == 3) {  // pong: the probe's answer completes the upgrade
        if (rest == "probe") {
            frame.kind = Frame::Kind::Reply;
            frame.data = "5";
        }
        return frame;
    }
    if (control != 4 || rest.empty())
        return frame;

    char kind = rest[0];
    size_t slash = rest.find('/');
    size_t bracket = rest.find('[');
    // The namespace starts with "/" before any JSON array and ends at the
    // comma before its data (or the array, or the end of the frame).
    std::string endpoint;
    if (slash != npos && (bracket == npos || slash < bracket)) {
        size_t end = std::min(rest.find(',', slash), bracket);
        endpoint = rest.substr(slash, end == npos ? npos : end - slash);
    }
    frame.endpoint = endpoint.empty() ? "/" : endpoint;

    rest.erase(0, 1);
    if (frame.endpoint != "/") {
        rest.erase(0, std::min(rest.size(), frame.endpoint.size()));
        if (!rest.empty())
            rest.erase(0, 1);
    }

    switch (kind) {
    case '0': frame.kind = Frame::Kind::Connect; frame.data = rest; break;
    case '1': frame.kind = Frame::Kind::Disconnect; frame.data = rest; break;
    case '4': frame.kind = Frame::Kind::Error; frame.data = rest; break;
    case '2': {
        // ["<name>",<arguments>] (an acknowledgement id may stand before
        // the array): the name, and the arguments' JSON text.
        frame.kind = Frame::Kind::Event;
        size_t open = rest.find('[');
        size_t after = 0;
        if (open == npos || !readJsonString(rest, open + 1, &frame.name, &after)) {
            frame.name.clear();
            frame.data = rest;
            break;
        }
        if (after < rest.size() && rest[after] == ',' && after + 1 < rest.size() - 1)
            frame.data = rest.substr(after + 1, rest.size() - 1 - (after + 1));
        break;
    }
    default: break;  // acks and frames with attachments
    }
    return frame;
}

} // namespace socketio
} // namespace network
} // namespace engine

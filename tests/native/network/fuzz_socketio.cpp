// libFuzzer target for everything a Socket.IO server or a script hands the
// client as text: the URL splitter, the handshake reply and the frames of
// both framings. Any read outside the input is a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "network/ParsedUrl.h"
#include "network/SocketIOFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    engine::network::ParsedUrl::parse(text);
    engine::network::socketio::parseHandshakeReply(text);
    engine::network::socketio::parseFrame09(text);
    engine::network::socketio::parseFrame1x(text);
    return 0;
}

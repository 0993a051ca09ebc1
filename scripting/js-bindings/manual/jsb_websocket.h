// The global script class "WebSocket" (module 16 of the module list): a
// browser-like WebSocket over engine::network::WebSocket. Each script
// object owns one native socket and one JSB_WebSocketDelegate, which turns
// the socket's reports into event objects for the handlers "onopen",
// "onmessage", "onclose" and "onerror".
#pragma once

#include "base/Ref.h"
#include "network/WebSocket.h"
#include "scripting/script-engine/Value.h"

namespace se {
class Object;
}

class JSB_WebSocketDelegate : public engine::Ref, public engine::network::WebSocket::Delegate {
public:
    JSB_WebSocketDelegate();
    ~JSB_WebSocketDelegate() override;

    void handleOpen(engine::network::WebSocket* socket) override;
    void handleMessage(engine::network::WebSocket* socket,
                       const engine::network::WebSocket::Message& message) override;
    void handleClose(engine::network::WebSocket* socket) override;
    void handleError(engine::network::WebSocket* socket,
                     const engine::network::WebSocket::ErrorKind& error) override;

    void setJSDelegate(const se::Value& object) { jsDelegate = object; }
    // Listeners alive in the process.
    static int liveCount();

private:
    // The socket's script object, not rooted.
    se::Value jsDelegate;
};

bool register_websocket_class(se::Object* global);

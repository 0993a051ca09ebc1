// The global script class "WebSocket" (module 16 of the module list): a
// browser-like WebSocket over engine::network::WebSocket. Each script
// object owns one native socket and one JSB_WebSocketDelegate, which turns
// the socket's reports into event objects for the handlers "onopen",
// "onmessage", "onclose" and "onerror".
#pragma once

#include "base/Ref.h"
#include "network/WebSocket.h"
#include "scripting/script-engine/KeepAlive.h"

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

    // The socket's script object: kept alive from here until the final
    // close report, unless a report finds no handler property on it.
    void setJSDelegate(se::Object* object);
    // Listeners alive in the process.
    static int liveCount();

private:
    // The script object when a report may reach it now; null otherwise.
    se::Object* reachableTarget(engine::network::WebSocket* socket) const;
    // Lets the object go (it may then be collected, which closes the socket)
    // when the script has set none of the four handler properties.
    void releaseWhenUnheard();

    se::KeepAlive jsDelegate;
};

bool register_websocket_class(se::Object* global);

// The global script class "SocketIO" (module 17 of the module list): objects
// made by SocketIO.connect wrap an engine::network::SIOClient; "on" registers
// handlers that a JSB_SocketIODelegate per client calls with the client's
// events ("connect", "disconnect", "message", "json", "error" and the
// server's own event names), the SocketIO object as this.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "base/Ref.h"
#include "network/SocketIO.h"
#include "scripting/script-engine/KeepAlive.h"
#include "scripting/script-engine/Value.h"

namespace se {
class Object;
}

class JSB_SocketIODelegate : public engine::Ref, public engine::network::SocketIO::SIODelegate {
public:
    JSB_SocketIODelegate();
    ~JSB_SocketIODelegate() override;

    // Replaces the handler of the event; the handler (kept rooted) is tied
    // to the target's lifetime through "registerNativeRef". While the
    // connection can still report and a handler is set, the target (the
    // SocketIO object) is kept alive too.
    void addScriptHandler(const std::string& eventName, const se::Value& handler, const se::Value& target);
    // Forgets the handler of the event (its root goes).
    void removeScriptHandler(const std::string& eventName);

    void clientClosed(engine::network::SIOClient* client) override;
    void clientFailed(engine::network::SIOClient* client, const std::string& error) override;
    void dispatchScriptEvent(engine::network::SIOClient* client, const std::string& eventName,
                             const std::string& data) override;

    // Listeners alive in the process.
    static int liveCount();
    bool closeReported() const { return closed; }

private:
    bool closed = false;
    se::KeepAlive keptTarget;
    // Event name to {handler, target}.
    std::unordered_map<std::string, std::vector<se::Value>> scriptHandlers;
};

bool register_socketio_class(se::Object* global);

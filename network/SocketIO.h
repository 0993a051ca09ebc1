// The native Socket.IO client. A script connects to a URL whose path names
// an endpoint (namespace); the endpoints of one server share one connection.
//
// - SocketIO: the process-wide registry of open connections, keyed by the
//   URL's authority, and openClient, the way in.
// - SIOClientImpl: one connection to one server: the HTTP handshake (queued
//   on the HTTP client) gives the session id, the heartbeat interval and the
//   framing (0.9 or 1.x); then a WebSocket transport, heartbeats on a
//   scheduler timer, and every incoming frame routed to its endpoint's client.
// - SIOClient: one endpoint as the caller sees it: send, emit, disconnect, a
//   tag, and a listener that hears its events.
//
// A server that stays silent past the limit its handshake announced (the
// heartbeat or ping time-out) counts as gone: its connection is dropped at
// once and every client hears "disconnect". Each client hears "disconnect"
// once, and nothing from the server after it.
//
// Ownership: a connection holds itself from creation until its transport has
// closed (handleClose), and the registry holds it while registered. Its
// clients map holds the one reference a client is created with; callers that
// keep a client take their own. The transport is released at the end of the
// frame, never inside its own report.
//
// Main thread only (the handshake request itself runs on the HTTP client's
// worker thread; its reply comes back on the main thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/Ref.h"
#include "network/ParsedUrl.h"
#include "network/SocketIOPacket.h"
#include "network/WebSocket.h"

namespace engine {
namespace network {

class HttpClient;
class HttpResponse;
class SIOClient;
class SIOClientImpl;

class SocketIO {
public:
    // Hears a client's events.
    class SIODelegate {
    public:
        virtual ~SIODelegate() = default;
        virtual void clientConnected(SIOClient* client) {}
        // A 0.9 message or JSON frame, or a 1.x event, reached the client.
        virtual void messageArrived(SIOClient* client, const std::string& data) {}
        // The connection's transport closed (or a client abandoned before
        // its endpoint connected left the endpoint): nothing more follows.
        virtual void clientClosed(SIOClient* client) = 0;
        // The handshake failed, or the client sent while not connected.
        virtual void clientFailed(SIOClient* client, const std::string& error) = 0;
        // Every event of the client.
        virtual void dispatchScriptEvent(SIOClient* client, const std::string& eventName,
                                         const std::string& data) = 0;
    };

    static SocketIO* shared();

    // A client for the URL's endpoint ("/" when the URL has no path), on the
    // server's connection when there is one (open, or still in its
    // handshake: endpoints asked for in one frame share it), else on a new
    // connection whose handshake starts now. A connection is found by
    // connectionKey, so every spelling of one server's address finds it.
    // The URL's query goes with the handshake and the transport.
    // caFilePath names a certificate the handshake and the transport trust
    // besides the system's.
    static SIOClient* openClient(const std::string& url, SIODelegate& delegate,
                                 const std::string& caFilePath = std::string());

    // The registry's key for the server a URL names: http and ws (https and
    // wss) alike, the host in lower case, the scheme's default port written
    // out, the user name and password as given.
    static std::string connectionKey(const ParsedUrl& url);

    SIOClientImpl* findConnection(const std::string& key) const;
    // Takes a reference on the connection; replaces (and lets go) any other.
    void registerConnection(const std::string& key, SIOClientImpl* connection);
    // Removes the entry when it holds this connection.
    void forgetConnection(const std::string& key, SIOClientImpl* connection);

private:
    SocketIO() = default;
    ~SocketIO() = default;

    std::unordered_map<std::string, SIOClientImpl*> connections;
};

class SIOClientImpl : public Ref, public WebSocket::Delegate {
public:
    static SIOClientImpl* make(const ParsedUrl& url, const std::string& caFilePath);
    ~SIOClientImpl() override;

    // Stores the client under the path, taking over the reference the caller
    // made it with.
    void addEndpointClient(const std::string& path, SIOClient* client);
    SIOClient* clientAt(const std::string& path) const;
    bool isTransportOpen() const { return transportOpen; }

    void startHandshake();
    void onHandshakeReply(HttpClient* client, HttpResponse* response);
    // Every client hears clientFailed with the error, then the connection
    // closes (clientClosed).
    void failHandshake(const std::string& error);
    void openTransport();

    void joinEndpoint(const std::string& path);
    void sendMessageTo(const std::string& path, const std::string& text);
    void emitEventTo(const std::string& path, const std::string& eventName, const std::string& data);
    // An event without data: 1.x sends the name alone, 0.9 one empty argument.
    void emitEventTo(const std::string& path, const std::string& eventName);
    void sendPacket(const SocketIOPacket& packet);
    // The endpoint of the client connected: it is announced, or left at once
    // when the client was abandoned.
    void endpointConnected(SIOClient* client, const std::string& data);
    void sendHeartbeat(float elapsed);
    // Timer: drops the connection when the server has been silent too long.
    void checkSilence(float elapsed);
    // Leaves one endpoint, or closes the connection when it is the last one
    // (or "/").
    void leaveEndpoint(const std::string& path);
    void closeConnection();

    void handleOpen(WebSocket* socket) override;
    void handleMessage(WebSocket* socket, const WebSocket::Message& message) override;
    void handleClose(WebSocket* socket) override;
    void handleError(WebSocket* socket, const WebSocket::ErrorKind& error) override;

private:
    SIOClientImpl(const ParsedUrl& url, const std::string& caFilePath);
    void sendFrame(const std::string& frame);
    void sendEvent(const std::string& path, const std::string& eventName, const std::string* data);
    // The URL's query for the handshake and the transport: "&" and the
    // query, without the parameters the protocol sets itself; or "".
    std::string queryParameters() const;
    void dispatchFrame(const std::string& text);
    // The certificate file given at creation, through the search paths; the
    // handshake and the transport both trust it besides the system's.
    std::string resolvedCaFile() const;

    int32_t heartbeatSeconds = 0;
    int64_t silenceLimitMs = 0;
    std::chrono::steady_clock::time_point lastTraffic;
    std::string sessionId;
    ParsedUrl url;
    std::string registryKey;
    std::string caFilePath;
    bool transportOpen = false;
    SocketIOPacket::Framing framing = SocketIOPacket::Framing::FRAMING_0_9;
    WebSocket* transport = nullptr;
    std::unordered_map<std::string, SIOClient*> clients;
    bool connectsDefaultEndpoint = false;
    bool closed = false;
};

class SIOClient : public Ref {
public:
    SIOClient(const std::string& path, SIOClientImpl* owner, SocketIO::SIODelegate* listener);

    // When connected, sends; otherwise the listener's clientFailed with
    // "Client not yet connected".
    void sendMessage(const std::string& text);
    void emitEvent(const std::string& eventName, const std::string& data);
    // An event without data (see SIOClientImpl::emitEventTo).
    void emitEvent(const std::string& eventName);
    // Leaves the endpoint when connected; nothing otherwise.
    void disconnectEndpoint();
    // The caller lets the client go: it leaves its endpoint now when
    // connected, else as soon as the endpoint connects, and hears nothing
    // more (but its close).
    void abandon();

    void assignTag(const std::string& text) { tag = text; }
    const std::string& getTag() const { return tag; }
    const std::string& getPath() const { return path; }
    bool isConnected() const { return connected; }
    bool isAbandoned() const { return abandoned; }
    SocketIO::SIODelegate* getDelegate() const { return listener; }

    // Whether a connection holds the client in its map (and so will report
    // its close); a client that left its endpoint hears nothing more.
    bool isAttached() const { return attached; }

    // Used by the connection.
    void setAttached(bool value) { attached = value; }
    void onTransportOpen();
    void deliverEvent(const std::string& eventName, const std::string& data);
    void setConnected(bool value) { connected = value; }
    // Whether the client heard "disconnect": nothing from the server
    // reaches it after that.
    bool hasEnded() const { return ended; }

private:
    std::string path;
    std::string tag;
    bool connected = false;
    bool ended = false;
    bool attached = false;
    bool abandoned = false;
    SIOClientImpl* owner;
    SocketIO::SIODelegate* listener;
};

} // namespace network
} // namespace engine

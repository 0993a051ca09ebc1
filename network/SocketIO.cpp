// The native Socket.IO client (see SocketIO.h).
#include "network/SocketIO.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Log.h"
#include "base/Scheduler.h"
#include "base/UrlEncoding.h"
#include "network/HttpClient.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"
#include "network/SocketIOFrames.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"

namespace engine {
namespace network {

namespace {

using Framing = SocketIOPacket::Framing;
constexpr const char* kHeartbeatKey = "heartbeat";
constexpr const char* kSilenceKey = "silence";
// A handshake reply is a few hundred bytes; a larger one is refused
// unread (the main thread would spend seconds on a huge one).
constexpr size_t kMaxHandshakeReplyBytes = 64 * 1024;

// Session ids are short tokens (digits, base64url, hex); they go into the
// transport's URL as they are.
bool isSessionId(const std::string& id)
{
    if (id.empty() || id.size() > 256)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::strchr("-_.~=", c) != nullptr);
    });
}

// The start of a reply for an error text: printable ASCII, the rest as "?".
std::string printablePrefix(const std::string& text, size_t count)
{
    std::string out = text.substr(0, count);
    for (char& c : out) {
        if (c < 0x20 || c > 0x7e)
            c = '?';
    }
    return out;
}

// Holds a reference for the length of a scope.
class Hold {
public:
    explicit Hold(Ref* object) : _object(object)
    {
        if (_object)
            _object->holdRef();
    }
    ~Hold()
    {
        if (_object)
            _object->dropRef();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Ref* _object;
};

// The clients of a map, each held until the list goes.
class HeldClients {
public:
    explicit HeldClients(const std::unordered_map<std::string, SIOClient*>& clients)
    {
        for (const auto& entry : clients) {
            entry.second->holdRef();
            _clients.push_back(entry.second);
        }
    }
    ~HeldClients()
    {
        for (SIOClient* c : _clients)
            c->dropRef();
    }
    HeldClients(const HeldClients&) = delete;
    HeldClients& operator=(const HeldClients&) = delete;
    const std::vector<SIOClient*>& list() const { return _clients; }

private:
    std::vector<SIOClient*> _clients;
};

// Also without an application: the timer must never outlive its target.
void removeHeartbeat(void* target)
{
    if (std::shared_ptr<Scheduler> scheduler = Application::scheduler())
        scheduler->removeTimersOfTarget(target);
}

// Ends, as a failed handshake, a connection whose handshake request went
// without an answer (a restart of the scripts discards the delivery of
// its reply). It is handed to the release pool and acts when that drains,
// so its reports never run inside the discarding.
class LostHandshake : public Ref {
public:
    explicit LostHandshake(SIOClientImpl* connection) : _connection(connection) { _connection->holdRef(); }
    ~LostHandshake() override
    {
        _connection->failHandshake("the handshake got no answer");
        _connection->dropRef();
    }

private:
    SIOClientImpl* _connection;
};

// Lives in the handshake request's callback: notes whether the reply came.
struct HandshakeWatch {
    explicit HandshakeWatch(SIOClientImpl* c) : connection(c) {}
    ~HandshakeWatch()
    {
        if (!answered)
            (new LostHandshake(connection))->dropRefLater();
    }
    SIOClientImpl* connection;
    bool answered = false;
};

} // namespace

// --- registry ------------------------------------------------------------------

SocketIO* SocketIO::shared()
{
    static SocketIO* registry = new SocketIO();
    return registry;
}

SIOClient* SocketIO::openClient(const std::string& urlText, SIODelegate& delegate, const std::string& caFilePath)
{
    ParsedUrl url = ParsedUrl::parse(urlText);
    SocketIO* registry = shared();
    const std::string path = url.path.empty() ? "/" : url.path;

    const std::string key = connectionKey(url);
    SIOClientImpl* connection = registry->findConnection(key);
    if (connection) {
        if (SIOClient* old = connection->clientAt(path)) {
            // The path is taken on that connection: the old client leaves it
            // and the new one gets a connection (and handshake) of its own.
            if (old->isConnected()) {
                old->setConnected(false);
                connection->leaveEndpoint(path);
            }
            connection = nullptr;
        }
    }
    if (!connection) {
        connection = SIOClientImpl::make(url, caFilePath);
        // Registered from the start: endpoints asked for before its
        // transport opens join it (they connect once it is open).
        registry->registerConnection(key, connection);
        auto* client = new SIOClient(path, connection, &delegate);
        connection->addEndpointClient(path, client);
        connection->startHandshake();
        return client;
    }
    auto* client = new SIOClient(path, connection, &delegate);
    connection->addEndpointClient(path, client);
    connection->joinEndpoint(path);
    return client;
}

std::string SocketIO::connectionKey(const ParsedUrl& url)
{
    std::string key = url.secure ? "https://" : "http://";
    if (!url.user.empty() || !url.password.empty())
        key += url.user + (url.password.empty() ? "" : ":" + url.password) + "@";
    for (char c : url.host)
        key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    key += ":" + std::to_string(url.port != 0 ? url.port : (url.secure ? 443 : 80));
    return key;
}

SIOClientImpl* SocketIO::findConnection(const std::string& key) const
{
    auto it = connections.find(key);
    return it == connections.end() ? nullptr : it->second;
}

void SocketIO::registerConnection(const std::string& key, SIOClientImpl* connection)
{
    connection->holdRef();
    auto it = connections.find(key);
    if (it != connections.end()) {
        SIOClientImpl* previous = it->second;
        connections.erase(it);
        previous->dropRef();
    }
    connections[key] = connection;
}

void SocketIO::forgetConnection(const std::string& key, SIOClientImpl* connection)
{
    auto it = connections.find(key);
    if (it == connections.end() || it->second != connection)
        return;
    connections.erase(it);
    connection->dropRef();
}

// --- connection ----------------------------------------------------------------

SIOClientImpl* SIOClientImpl::make(const ParsedUrl& url, const std::string& caFilePath)
{
    return new SIOClientImpl(url, caFilePath);
}

SIOClientImpl::SIOClientImpl(const ParsedUrl& parsed, const std::string& ca)
    : url(parsed), registryKey(SocketIO::connectionKey(parsed)), caFilePath(ca)
{
}

SIOClientImpl::~SIOClientImpl()
{
    for (auto& entry : clients)
        entry.second->dropRef();
    clients.clear();
    // This may run inside the transport's own report: let it go later.
    if (transport)
        transport->dropRefLater();
}

void SIOClientImpl::addEndpointClient(const std::string& path, SIOClient* client)
{
    client->setAttached(true);
    auto it = clients.find(path);
    if (it != clients.end()) {
        SIOClient* previous = it->second;
        it->second = client;
        previous->setAttached(false);
        previous->dropRef();
        return;
    }
    clients[path] = client;
}

SIOClient* SIOClientImpl::clientAt(const std::string& path) const
{
    auto it = clients.find(path);
    return it == clients.end() ? nullptr : it->second;
}

void SIOClientImpl::startHandshake()
{
    HttpClient* http = HttpClient::shared();
    auto* request = new HttpRequest();
    request->setRequestType(HttpRequest::Type::GET);
    // Encoded as browsers send it (the URL's query may hold any text); the
    // transport's URL is encoded by the WebSocket client.
    request->setUrl(percentEncodedUrl(std::string(url.secure ? "https://" : "http://") + url.authority +
                                      "/socket.io/1/?EIO=2&transport=polling&b64=true" + queryParameters()));
    request->setTag("handshake");
    // A huge reply is cut off as it arrives, not held and then refused.
    request->setMaxResponseBytes(static_cast<int64_t>(kMaxHandshakeReplyBytes));
    auto watch = std::make_shared<HandshakeWatch>(this);
    request->setResponseCallback([watch](HttpClient* client, HttpResponse* response) {
        watch->answered = true;
        watch->connection->onHandshakeReply(client, response);
    });
    // The script's certificate file is trusted by this handshake alone; the
    // HTTP exchange reads it on its own thread.
    if (url.secure && !caFilePath.empty())
        request->setCaFilePath(resolvedCaFile());
    if (http)
        http->queueRequest(request);
    request->dropRef();
}

void SIOClientImpl::onHandshakeReply(HttpClient*, HttpResponse* response)
{
    Hold self(this);
    int64_t status = response->getResponseCode();
    if (!response->isSucceed() || status < 200 || status > 299) {
        failHandshake(response->isSucceed() ? formatToString("handshake failed with HTTP status %lld",
                                                             static_cast<long long>(status))
                                            : response->getErrorBuffer());
        return;
    }
    const engine::Data& body = *response->getResponseData();
    if (static_cast<size_t>(body.byteCount()) > kMaxHandshakeReplyBytes) {
        failHandshake(formatToString("the handshake reply is larger than %zu bytes", kMaxHandshakeReplyBytes));
        return;
    }
    const std::string text(reinterpret_cast<const char*>(body.bytes()), static_cast<size_t>(body.byteCount()));
    socketio::HandshakeReply reply = socketio::parseHandshakeReply(text);
    if (!isSessionId(reply.sessionId)) {
        // An error page or a proxy's answer: the transport it would name
        // cannot open, and the clients would hear only that it closed.
        failHandshake("the handshake reply is not a Socket.IO handshake: \"" + printablePrefix(text, 48) + "\"");
        return;
    }
    framing = reply.framing;
    sessionId = reply.sessionId;
    heartbeatSeconds = reply.heartbeatSeconds;
    silenceLimitMs = reply.silenceLimitMs;
    connectsDefaultEndpoint = reply.connectsDefaultEndpoint;
    openTransport();
}

void SIOClientImpl::failHandshake(const std::string& error)
{
    if (closed)
        return;
    Hold self(this);
    {
        HeldClients held(clients);
        for (SIOClient* c : held.list())
            if (c->getDelegate())
                c->getDelegate()->clientFailed(c, error);
    }
    handleClose(nullptr);
}

std::string SIOClientImpl::resolvedCaFile() const
{
    if (!url.secure || caFilePath.empty())
        return std::string();
    std::string full = FileUtils::getInstance()->fullPathForFilename(caFilePath);
    return full.empty() ? caFilePath : full;
}

void SIOClientImpl::openTransport()
{
    std::string address = std::string(url.secure ? "wss://" : "ws://") + url.authority;
    if (framing == Framing::FRAMING_1_X) {
        address += "/socket.io/1/websocket/?EIO=2&transport=websocket&sid=" + sessionId + queryParameters();
    } else {
        std::string query = queryParameters();
        address += "/socket.io/1/websocket/" + sessionId + (query.empty() ? "" : "?" + query.substr(1));
    }
    transport = new WebSocket();
    if (transport->connectTo(*this, address, nullptr, url.secure ? resolvedCaFile() : std::string()))
        return;
    transport->dropRef();
    transport = nullptr;
    // Nothing would ever report back: the clients learn of it now.
    failHandshake("cannot open the transport to " + url.authority);
}

void SIOClientImpl::sendFrame(const std::string& frame)
{
    if (transport)
        transport->sendText(frame);
}

void SIOClientImpl::sendPacket(const SocketIOPacket& packet)
{
    if (transportOpen)
        sendFrame(packet.frameText());
}

void SIOClientImpl::joinEndpoint(const std::string& path)
{
    auto packet = SocketIOPacket::makeForVersion("connect", framing);
    packet->setEndpoint(path);
    sendPacket(*packet);
}

void SIOClientImpl::sendMessageTo(const std::string& path, const std::string& text)
{
    if (framing == Framing::FRAMING_1_X)
        return emitEventTo(path, "message", text);
    auto packet = SocketIOPacket::makeForVersion("message", framing);
    packet->setEndpoint(path);
    packet->addArg(text);
    sendPacket(*packet);
}

void SIOClientImpl::emitEventTo(const std::string& path, const std::string& eventName, const std::string& data)
{
    sendEvent(path, eventName, &data);
}

void SIOClientImpl::emitEventTo(const std::string& path, const std::string& eventName)
{
    // 0.9 servers have always been sent one empty argument here.
    static const std::string none;
    sendEvent(path, eventName, framing == Framing::FRAMING_0_9 ? &none : nullptr);
}

void SIOClientImpl::sendEvent(const std::string& path, const std::string& eventName, const std::string* data)
{
    auto packet = SocketIOPacket::makeForVersion("event", framing);
    packet->setEndpoint(path == "/" ? std::string() : path);
    packet->setEventName(eventName);
    if (data)
        packet->addArg(*data);
    sendPacket(*packet);
}

std::string SIOClientImpl::queryParameters() const
{
    // The protocol's own parameters take the place of the URL's (a second
    // "transport" would make the server refuse the request).
    std::string out;
    size_t start = 0;
    while (start <= url.query.size()) {
        size_t end = url.query.find('&', start);
        if (end == std::string::npos)
            end = url.query.size();
        const std::string pair = url.query.substr(start, end - start);
        const std::string name = pair.substr(0, pair.find('='));
        if (!pair.empty() && name != "EIO" && name != "transport" && name != "sid" && name != "b64")
            out += "&" + pair;
        start = end + 1;
    }
    return out;
}

void SIOClientImpl::sendHeartbeat(float)
{
    sendPacket(*SocketIOPacket::makeForVersion("heartbeat", framing));
}

void SIOClientImpl::checkSilence(float)
{
    // Also while closing: a close the server never answers ends here too.
    if (closed || !transport || silenceLimitMs <= 0)
        return;
    auto silent = std::chrono::steady_clock::now() - lastTraffic;
    if (silent <= std::chrono::milliseconds(silenceLimitMs))
        return;
    printLog("SocketIO: %s sent nothing for %lld ms: the connection counts as closed", url.authority.c_str(),
             static_cast<long long>(silenceLimitMs));
    Hold self(this);
    // No close handshake with a server that does not answer: letting the
    // transport go drops the connection and stops its reports at once (this
    // runs on a timer, never inside one of them).
    WebSocket* socket = transport;
    transport = nullptr;
    if (socket)
        socket->dropRef();
    handleClose(nullptr);
}

void SIOClientImpl::leaveEndpoint(const std::string& path)
{
    if (clients.size() == 1 || path == "/") {
        if (transportOpen)
            closeConnection();
        return;
    }
    sendFrame(framing == Framing::FRAMING_0_9 ? "0::" + path : "41" + path);
    auto it = clients.find(path);
    if (it != clients.end()) {
        SIOClient* client = it->second;
        clients.erase(it);
        client->setAttached(false);
        client->dropRef();
    }
}

void SIOClientImpl::closeConnection()
{
    if (transport && transport->getReadyState() == WebSocket::State::OPEN)
        transport->sendText(framing == Framing::FRAMING_0_9 ? "0::" : "41");
    // The silence check stays until the transport's close.
    if (std::shared_ptr<Scheduler> scheduler = Application::scheduler())
        scheduler->removeTimer(kHeartbeatKey, this);
    transportOpen = false;
    SocketIO::shared()->forgetConnection(registryKey, this);
    if (transport)
        transport->requestClose();
}

void SIOClientImpl::handleOpen(WebSocket*)
{
    Hold self(this);
    transportOpen = true;
    if (framing == Framing::FRAMING_1_X)
        sendFrame("5");
    // No interval means no heartbeats (an interval of 0 would send one per frame).
    if (heartbeatSeconds > 0 && Application::shared()) {
        if (std::shared_ptr<Scheduler> scheduler = Application::scheduler()) {
            scheduler->addRepeatingTimer([this](float elapsed) { sendHeartbeat(elapsed); }, this,
                                         static_cast<float>(heartbeatSeconds) * 0.9f, false, kHeartbeatKey);
        }
    }
    lastTraffic = std::chrono::steady_clock::now();
    if (silenceLimitMs > 0 && Application::shared()) {
        if (std::shared_ptr<Scheduler> scheduler = Application::scheduler()) {
            // Checked a few times within the limit, at least once a second.
            float every = std::min(1.0f, static_cast<float>(silenceLimitMs) / 4000.0f);
            scheduler->addRepeatingTimer([this](float elapsed) { checkSilence(elapsed); }, this, every, false,
                                         kSilenceKey);
        }
    }
    HeldClients held(clients);
    for (SIOClient* c : held.list())
        c->onTransportOpen();
    // A 1.x server that put the "/" connect into its handshake reply sends
    // none over the transport.
    if (connectsDefaultEndpoint && transportOpen) {
        if (SIOClient* root = clientAt("/")) {
            Hold hold(root);
            endpointConnected(root, std::string());
        }
    }
}

void SIOClientImpl::endpointConnected(SIOClient* client, const std::string& data)
{
    client->setConnected(true);
    if (!client->isAbandoned()) {
        client->deliverEvent("connect", data);
        return;
    }
    // Nobody listens any more: leave the endpoint (the last one closes the
    // connection, whose close the client still hears). A client the map let
    // go hears its close now, so that its listener can go too.
    client->disconnectEndpoint();
    if (!client->isAttached() && client->getDelegate())
        client->getDelegate()->clientClosed(client);
}

void SIOClientImpl::handleMessage(WebSocket*, const WebSocket::Message& message)
{
    // Nothing is handled once the connection is closing or closed.
    if (closed || !transportOpen)
        return;
    lastTraffic = std::chrono::steady_clock::now();
    if (message.isBinary || !message.payload)
        return;
    // The text up to its first zero byte.
    const char* text = message.payload;
    size_t length = 0;
    size_t limit = message.length > 0 ? static_cast<size_t>(message.length) : 0;
    while (length < limit && text[length] != '\0')
        ++length;
    Hold self(this);
    dispatchFrame(std::string(text, length));
}

void SIOClientImpl::dispatchFrame(const std::string& text)
{
    socketio::Frame frame =
        framing == Framing::FRAMING_1_X ? socketio::parseFrame1x(text) : socketio::parseFrame09(text);
    SIOClient* client = clientAt(frame.endpoint);
    // A client stays alive through its own event even when it leaves the map.
    Hold hold(client);
    switch (frame.kind) {
    case socketio::Frame::Kind::Reply:
        sendFrame(frame.data);
        break;
    case socketio::Frame::Kind::Disconnect:
        // The server ended the endpoint: its client may not send through
        // this connection any more (it may outlive it).
        if (client)
            client->setConnected(false);
        leaveEndpoint(frame.endpoint);
        if (client)
            client->deliverEvent("disconnect", frame.data);
        break;
    case socketio::Frame::Kind::Connect:
        if (client)
            endpointConnected(client, frame.data);
        break;
    case socketio::Frame::Kind::Message:
    case socketio::Frame::Kind::Json:
        if (client) {
            if (client->getDelegate())
                client->getDelegate()->messageArrived(client, frame.data);
            client->deliverEvent(frame.kind == socketio::Frame::Kind::Json ? "json" : "message", frame.data);
        }
        break;
    case socketio::Frame::Kind::Event:
        if (client) {
            client->deliverEvent(frame.name, frame.data);
            if (framing == Framing::FRAMING_1_X && client->getDelegate())
                client->getDelegate()->messageArrived(client, frame.data);
        }
        break;
    case socketio::Frame::Kind::Error:
        if (client)
            client->deliverEvent("error", frame.data);
        break;
    case socketio::Frame::Kind::Ignored:
        break;
    }
}

void SIOClientImpl::handleClose(WebSocket*)
{
    if (closed)
        return;
    closed = true;
    transportOpen = false;
    removeHeartbeat(this);
    SocketIO::shared()->forgetConnection(registryKey, this);
    {
        HeldClients held(clients);
        for (SIOClient* c : held.list()) {
            c->setConnected(false);
            if (c->getDelegate())
                c->getDelegate()->clientClosed(c);
        }
        for (auto& entry : clients) {
            entry.second->setAttached(false);
            entry.second->dropRef();
        }
        clients.clear();
    }
    dropRef();
}

void SIOClientImpl::handleError(WebSocket*, const WebSocket::ErrorKind&)
{
    // The transport's close report follows and tells the clients.
}

// --- client --------------------------------------------------------------------

SIOClient::SIOClient(const std::string& endpoint, SIOClientImpl* connection, SocketIO::SIODelegate* delegate)
    : path(endpoint), owner(connection), listener(delegate)
{
}

void SIOClient::sendMessage(const std::string& text)
{
    if (connected)
        owner->sendMessageTo(path, text);
    else if (listener)
        listener->clientFailed(this, "Client not yet connected");
}

void SIOClient::emitEvent(const std::string& eventName, const std::string& data)
{
    if (connected)
        owner->emitEventTo(path, eventName, data);
    else if (listener)
        listener->clientFailed(this, "Client not yet connected");
}

void SIOClient::emitEvent(const std::string& eventName)
{
    if (connected)
        owner->emitEventTo(path, eventName);
    else if (listener)
        listener->clientFailed(this, "Client not yet connected");
}

void SIOClient::disconnectEndpoint()
{
    if (!connected)
        return;
    connected = false;
    owner->leaveEndpoint(path);
}

void SIOClient::abandon()
{
    if (connected)
        disconnectEndpoint();
    else
        abandoned = true;
}

void SIOClient::onTransportOpen()
{
    if (path != "/")
        owner->joinEndpoint(path);
}

void SIOClient::deliverEvent(const std::string& eventName, const std::string& data)
{
    if (ended)
        return;
    if (eventName == "disconnect") {
        ended = true;
        connected = false;
    }
    if (listener)
        listener->dispatchScriptEvent(this, eventName, data);
}

} // namespace network
} // namespace engine

// The platform's WebSocket client: Asio (with its OpenSSL streams) under
// our own client-side framing (WebSocketFrames.h); Boost.Beast writes the
// HTTP upgrade request and reads its answer. One socket per connection, all
// of them driven by one network thread of the process (one io_context),
// reports delivered on the main thread through the run loop's main queue,
// in the order they happened.
//
// What it does for a connection: resolve, connect, for wss a TLS handshake
// with the host name sent (SNI) and the peer's certificate checked against
// the system's authorities (plus an optional file of extra authorities,
// CertificateAuthorities.h) and the host name; then the WebSocket handshake
// with the offered subprotocols. Received messages are bounded
// (kMaxMessageBytes) and text is checked to be UTF-8; a breach, a dropped
// connection or any other fault ends the connection with one failure
// report. A close handshake ends it with one close report.
//
// Where the work happens: connecting, TLS and the upgrade on the network
// thread; a plain (ws://) connection, once open, leaves it and is read and
// written on the main loop itself, so a message and an answer sent from its
// handler cost no thread hop and no wake-up of another thread. A wss://
// connection stays on the network thread.
// Batching, so that a message costs far less than a system call:
// - sends made in one turn of the main loop go out together at the end of
//   that turn (those made while reports are delivered, when the delivery
//   ends), and while a write is in flight later sends join the next one;
// - everything one read brings in (often many messages) is delivered as one
//   batch; from the network thread, with one wake-up of the main thread.
// Back-pressure: once kPauseReadingBytes of received messages wait to be
// delivered, the connection stops reading (TCP then slows the peer down)
// until the main thread has taken them. The main thread delivers at most
// kDeliverBytesPerFrame (and kDeliverMessagesPerFrame) from all connections
// together between two ticks of the game (frame timer calls), so a flood
// never stops the frames; the rest waits until after the next tick (without
// a frame timer: the next turn of the loop). More than
// kMaxUnsentBytes waiting to be sent (a peer that does not read) fails the
// connection. A connection thus holds at most kPauseReadingBytes waiting
// for the scripts, plus the message being received (kMaxMessageBytes), plus
// one read (kMaxReadBytes), plus kMaxUnsentBytes on the way out.
//
// Threads: create, open, send*, close, setDelegate, readyState and protocol
// are for the main thread; the client moves the work to where the
// connection lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class WebSocketClient;

// Receives a client's reports, on the main thread.
class WebSocketClientDelegate {
public:
    virtual ~WebSocketClientDelegate() = default;
    virtual void webSocketDidOpen(WebSocketClient* client) = 0;
    virtual void webSocketDidFail(WebSocketClient* client, const std::string& description) = 0;
    virtual void webSocketDidReceiveText(WebSocketClient* client, const std::string& text) = 0;
    virtual void webSocketDidReceiveData(WebSocketClient* client, const std::string& bytes) = 0;
    virtual void webSocketDidClose(WebSocketClient* client, int code, const std::string& reason, bool clean) = 0;
};

class WebSocketClient : public std::enable_shared_from_this<WebSocketClient> {
public:
    // Largest message accepted from a server; a longer one fails the
    // connection (close code 1009 to the server).
    static constexpr uint64_t kMaxMessageBytes = 16u * 1024u * 1024u;
    // Received messages waiting for the main thread past which a
    // connection stops reading.
    static constexpr size_t kPauseReadingBytes = 1024u * 1024u;
    // Most bytes one read asks for.
    static constexpr size_t kMaxReadBytes = 1024u * 1024u;
    // What the main thread delivers between two ticks at most, all
    // connections together (at least one message).
    static constexpr size_t kDeliverBytesPerFrame = 1024u * 1024u;
    static constexpr size_t kDeliverMessagesPerFrame = 4096;
    // Bytes waiting to be sent past which the connection fails.
    static constexpr size_t kMaxUnsentBytes = 64u * 1024u * 1024u;
    // Connecting (DNS, TCP, TLS) and each handshake must finish within this.
    static constexpr int kHandshakeTimeoutSeconds = 30;
    // How long a close handshake may take before the connection is dropped.
    static constexpr int kCloseTimeoutSeconds = 5;

    enum ReadyState : int { CONNECTING = 0, OPEN = 1, CLOSING = 2, CLOSED = 3 };

    // Null when url is not a ws:// or wss:// URL with a host, or when a
    // subprotocol is not an HTTP token. The URL is percent-encoded as
    // browsers encode it (engine::percentEncodedUrl) before it is used.
    // allowsUntrustedSSLCertificates turns certificate checks off.
    static std::shared_ptr<WebSocketClient> create(const std::string& url, const std::vector<std::string>& protocols,
                                                   bool allowsUntrustedSSLCertificates,
                                                   const std::string& caFilePath = std::string());
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Not owned; reports stop at once when it is cleared.
    void setDelegate(WebSocketClientDelegate* delegate) { _delegate = delegate; }
    WebSocketClientDelegate* delegate() const { return _delegate; }

    void open();
    // Dropped unless OPEN (as the main thread sees it).
    void sendText(const std::string& text);
    void sendData(const char* bytes, size_t length);
    // OPEN: close handshake after the queued messages; CONNECTING: the
    // attempt is abandoned. A close report follows either way, and no
    // message report from now on (those received meanwhile are dropped).
    void close();

    int readyState() const { return _readyState; }
    // The subprotocol the server chose, known from the open report on.
    const std::string& protocol() const { return _protocol; }

    // True when the text is a ws or wss URL this client can connect to.
    static bool isSupportedUrl(const std::string& url);

private:
    class Session;

    WebSocketClient() = default;
    // The session's reports, on the main thread.
    void deliverOpen(const std::string& protocol);
    void deliverMessage(bool text, const std::string& payload);
    void deliverFailure(const std::string& description);
    void deliverClose(int code, const std::string& reason, bool clean);

    // Main-thread side.
    WebSocketClientDelegate* _delegate = nullptr;
    int _readyState = CONNECTING;
    std::string _protocol;

    // Network-thread side.
    std::shared_ptr<Session> _session;
};

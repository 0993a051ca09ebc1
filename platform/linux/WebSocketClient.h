// The platform's WebSocket client, on Boost.Beast with Asio's OpenSSL
// streams: one socket per connection, all of them driven by one network
// thread of the process (one io_context), reports delivered on the main
// thread through the run loop's main queue, in the order they happened.
//
// What it does for a connection: resolve, connect, for wss a TLS handshake
// with the host name sent (SNI) and the peer's certificate checked against
// the system's authorities (plus an optional file of extra authorities) and
// the host name; then the WebSocket handshake with the offered subprotocols.
// Sends go through a queue so that messages keep their order and a close
// request goes out after the messages sent before it. Received messages are
// bounded (kMaxMessageBytes) and text is checked to be UTF-8; a breach, a
// dropped connection or any other fault ends the connection with one
// failure report. A close handshake ends it with one close report.
//
// Threads: create, open, send*, close, setDelegate, readyState and protocol
// are for the main thread; the client moves the work to the network thread.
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
    // Connecting (DNS, TCP, TLS) and each handshake must finish within this.
    static constexpr int kHandshakeTimeoutSeconds = 30;

    enum ReadyState : int { CONNECTING = 0, OPEN = 1, CLOSING = 2, CLOSED = 3 };

    // Null when url is not a ws:// or wss:// URL with a host, or when a
    // subprotocol is not an HTTP token.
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
    void sendText(std::string text);
    void sendData(std::string bytes);
    // OPEN: close handshake after the queued messages; CONNECTING: the
    // attempt is abandoned. A close report follows either way.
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
    bool _opened = false;

    // Network-thread side.
    std::shared_ptr<Session> _session;
};

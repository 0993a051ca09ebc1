// The engine's WebSocket connection: connect to a ws or wss URL with an
// optional list of subprotocols, send text and binary messages, close, and
// report open, message, close and error to one listener.
//
// The protocol itself (handshake, framing, TLS, ping and close handshakes)
// is done by the platform's WebSocket client behind WebSocketImpl
// (platform/linux/), which delivers every report on the main thread. A
// failure is always followed by a close report.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Ref.h"

class WebSocketImpl;

namespace engine {
namespace network {

class WebSocket : public Ref {
public:
    enum class State : int {
        CONNECTING = 0,
        OPEN = 1,
        CLOSING = 2,
        CLOSED = 3,
    };

    // What went wrong; the platform client always reports a failed connection.
    enum class ErrorKind : int {
        CONNECTION_FAILURE = 2,
    };

    // One received message, valid only during handleMessage.
    struct Message {
        // Text: the UTF-8 text followed by a terminating zero (zero bytes
        // inside the text are kept). Binary: the received bytes.
        const char* payload = nullptr;
        // Text: the text's byte count plus 1 for the terminating zero.
        // Binary: the byte count.
        int64_t length = 0;
        int64_t reserved = 0;
        bool isBinary = false;
        void* reservedPointer = nullptr;
    };

    // The listener; the socket does not own it, and it must outlive the
    // socket's last report.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void handleOpen(WebSocket* socket) = 0;
        virtual void handleMessage(WebSocket* socket, const Message& message) = 0;
        virtual void handleClose(WebSocket* socket) = 0;
        virtual void handleError(WebSocket* socket, const ErrorKind& error) = 0;
    };

    WebSocket();
    ~WebSocket() override;

    // Starts connecting. False at once, with nothing started, for a URL that
    // is empty, is not ws:// or wss:// or names no host, and for a
    // subprotocol that is not an HTTP token. Otherwise the
    // outcome arrives later: handleOpen, or handleError then handleClose.
    // caFilePath, when not empty, names a file of certificate
    // authorities trusted for this connection beside the system's.
    bool connectTo(Delegate& listener, const std::string& url,
                   const std::vector<std::string>* protocols = nullptr, const std::string& caFilePath = "");

    // Sends one text message (every byte of text, zero bytes included) when
    // OPEN; otherwise logs and sends nothing.
    void sendText(const std::string& text);
    // Sends a copy of the bytes as one binary message when OPEN; otherwise
    // logs and sends nothing.
    void sendBinary(const unsigned char* data, uint32_t length);

    // Asks for the close handshake (after the messages already sent); the
    // close arrives later as handleClose. Logs when already closing or closed.
    void requestClose();
    // The same: the code and the reason are not sent.
    void requestClose(int code, const std::string& reason);

    State getReadyState() const;
    // The subprotocol the server chose; empty until open or when none.
    const std::string& getProtocol() const;
    Delegate* getDelegate() const;
    uint32_t getBufferedAmount() const { return 0; }
    std::string getExtensions() const { return std::string(); }

    // Every constructed, not yet destroyed socket.
    static const std::vector<WebSocket*>& liveSocketList();

private:
    WebSocketImpl* _impl = nullptr;
};

} // namespace network
} // namespace engine

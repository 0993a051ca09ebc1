// The platform side of engine::network::WebSocket: owns the platform's
// WebSocket client, adapts its reports to the engine's listener and maps
// its ready state. While isDestroyed is set (by close), every client report
// is dropped.
//
// Reference-counted like the platform object it stands for: the WebSocket
// holds one reference, and each report holds one while it runs, so a
// listener that lets the WebSocket go during a report is safe.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Ref.h"
#include "network/WebSocket.h"
#include "platform/linux/WebSocketClient.h"

class WebSocketImpl : public engine::Ref, private WebSocketClientDelegate {
public:
    using Owner = engine::network::WebSocket;
    using Delegate = engine::network::WebSocket::Delegate;

    // Makes the client for the URL and starts opening it; null when the
    // client refuses the URL. The owner and the delegate are not held.
    static WebSocketImpl* initWithURL(const std::string& url, const std::vector<std::string>& protocols,
                                      bool allowsUntrustedSSLCertificates, Owner* ws, Delegate* delegate,
                                      const std::string& caFilePath);
    ~WebSocketImpl() override;

    void sendString(const std::string& text);
    void sendData(const unsigned char* bytes, uint32_t length);
    // Reports the close at once, then closes the client; its own close
    // report is dropped.
    void close();
    // Closes the client; the close is reported when the client reports it.
    void closeAsync();

    int getReadyState() const;
    const std::string& getUrl() const { return _url; }
    const std::string& getProtocol() const { return _selectedProtocol; }
    Delegate* getDelegate() const { return _delegate; }

private:
    WebSocketImpl() = default;

    void webSocketDidOpen(WebSocketClient* client) override;
    void webSocketDidFail(WebSocketClient* client, const std::string& description) override;
    void webSocketDidReceiveText(WebSocketClient* client, const std::string& text) override;
    void webSocketDidReceiveData(WebSocketClient* client, const std::string& bytes) override;
    void webSocketDidClose(WebSocketClient* client, int code, const std::string& reason, bool clean) override;

    std::shared_ptr<WebSocketClient> _ws;
    Owner* _owner = nullptr;
    Delegate* _delegate = nullptr;
    std::string _url;
    std::string _selectedProtocol;
    bool _isDestroyed = false;
};

// The platform side of engine::network::WebSocket (see WebSocketImpl.h).
#include "platform/linux/WebSocketImpl.h"

#include "base/Log.h"

namespace {

// Holds a reference for the length of a scope.
class Hold {
public:
    // Takes a reference on construction and drops it at scope end.
    explicit Hold(engine::Ref* object) : _object(object) { _object->holdRef(); }
    ~Hold() { _object->dropRef(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    engine::Ref* _object;
};

} // namespace

// Returns null when the client rejects the URL. The delegate is set before open() so that no
// client report is missed.
WebSocketImpl* WebSocketImpl::initWithURL(const std::string& url, const std::vector<std::string>& protocols,
                                          bool allowsUntrustedSSLCertificates, Owner* ws, Delegate* delegate,
                                          const std::string& caFilePath)
{
    std::shared_ptr<WebSocketClient> client =
        WebSocketClient::create(url, protocols, allowsUntrustedSSLCertificates, caFilePath);
    if (!client)
        return nullptr;
    auto* impl = new WebSocketImpl();
    impl->_owner = ws;
    impl->_delegate = delegate;
    impl->_url = url;
    impl->_ws = std::move(client);
    impl->_ws->setDelegate(impl);
    impl->_ws->open();
    impl->_isDestroyed = false;
    return impl;
}

// Clearing the delegate stops the client from reporting to a freed object.
WebSocketImpl::~WebSocketImpl()
{
    // Letting the client go ends its connection; nothing reaches us after.
    if (_ws)
        _ws->setDelegate(nullptr);
}

void WebSocketImpl::sendString(const std::string& text)
{
    _ws->sendText(text);
}

void WebSocketImpl::sendData(const unsigned char* bytes, uint32_t length)
{
    _ws->sendData(reinterpret_cast<const char*>(bytes), length);
}

// _isDestroyed is set first so the client's own later close report is dropped; the owner is held
// because handleClose may release it.
void WebSocketImpl::close()
{
    _isDestroyed = true;
    Hold hold(_owner);
    _delegate->handleClose(_owner);
    _ws->close();
}

void WebSocketImpl::closeAsync()
{
    _ws->close();
}

int WebSocketImpl::getReadyState() const
{
    // States above 2 are reported as 3, e.g. 4 becomes 3.
    int state = _ws->readyState();
    return state > 2 ? 3 : state;
}

void WebSocketImpl::webSocketDidOpen(WebSocketClient* client)
{
    if (_isDestroyed) {
        engine::printLog("WebSocketImpl webSocketDidOpen was destroyed!");
        return;
    }
    Hold self(this);
    // An empty protocol leaves any earlier value unchanged.
    if (!client->protocol().empty())
        _selectedProtocol = client->protocol();
    _delegate->handleOpen(_owner);
}

void WebSocketImpl::webSocketDidFail(WebSocketClient* client, const std::string& description)
{
    if (_isDestroyed) {
        engine::printLog("WebSocketImpl didFailWithError was destroyed!");
        return;
    }
    Hold self(this);
    // The socket must outlive the close report that always follows.
    Hold owner(_owner);
    engine::printLog(":( Websocket Failed With Error %s", description.c_str());
    _delegate->handleError(_owner, Owner::ErrorKind::CONNECTION_FAILURE);
    // Reported as a close with code 0; the _isDestroyed check runs again there, so a listener that
    // closed during handleError gets no second report.
    webSocketDidClose(client, 0, "onerror", true);
}

void WebSocketImpl::webSocketDidReceiveText(WebSocketClient*, const std::string& text)
{
    if (_isDestroyed) {
        engine::printLog("WebSocketImpl didReceiveMessageWithString was destroyed!");
        return;
    }
    Hold self(this);
    Owner::Message message;
    // The pointer stays valid only during handleMessage. The length counts the terminating NUL:
    // "hi" gives 3, whereas binary payloads report their exact size.
    message.payload = text.c_str();
    message.length = static_cast<int64_t>(text.size()) + 1;
    message.isBinary = false;
    _delegate->handleMessage(_owner, message);
}

void WebSocketImpl::webSocketDidReceiveData(WebSocketClient*, const std::string& bytes)
{
    if (_isDestroyed) {
        engine::printLog("WebSocketImpl didReceiveMessageWithData was destroyed!");
        return;
    }
    Hold self(this);
    Owner::Message message;
    message.payload = bytes.data();
    message.length = static_cast<int64_t>(bytes.size());
    message.isBinary = true;
    _delegate->handleMessage(_owner, message);
}

void WebSocketImpl::webSocketDidClose(WebSocketClient*, int, const std::string&, bool)
{
    if (_isDestroyed) {
        engine::printLog("WebSocketImpl didCloseWithCode was destroyed!");
        return;
    }
    Hold self(this);
    _delegate->handleClose(_owner);
}

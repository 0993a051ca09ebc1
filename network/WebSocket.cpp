// engine::network::WebSocket over the platform side in WebSocketImpl.
#include "network/WebSocket.h"

#include <algorithm>

#include "base/Log.h"
#include "platform/linux/WebSocketImpl.h"

namespace engine {
namespace network {

namespace {

// The first constructor creates this list. Before then, liveSocketList returns an empty list.
std::vector<WebSocket*>* liveSockets = nullptr;

} // namespace

WebSocket::WebSocket()
{
    if (!liveSockets)
        liveSockets = new std::vector<WebSocket*>();
    liveSockets->push_back(this);
}

// The socket is removed from the registry, or an error is logged when it is not in it. The
// platform side is then released.
WebSocket::~WebSocket()
{
    auto it = liveSockets ? std::find(liveSockets->begin(), liveSockets->end(), this)
                          : std::vector<WebSocket*>::iterator();
    if (liveSockets && it != liveSockets->end())
        liveSockets->erase(it);
    else
        printLog("ERROR: WebSocket instance wasn't added to the container which saves websocket instances!");
    if (_impl)
        _impl->dropRef();
}

const std::vector<WebSocket*>& WebSocket::liveSocketList()
{
    static const std::vector<WebSocket*> none;
    return liveSockets ? *liveSockets : none;
}

bool WebSocket::connectTo(Delegate& listener, const std::string& url, const std::vector<std::string>* protocols,
                          const std::string& caFilePath)
{
    if (url.empty())
        return false;
    // A null protocols pointer offers no subprotocols.
    std::vector<std::string> offered;
    if (protocols)
        offered = *protocols;
    // The new platform side is created before the old one is released. When creation fails, _impl
    // becomes null, and getReadyState then reports CONNECTING.
    WebSocketImpl* impl = WebSocketImpl::initWithURL(url, offered, false, this, &listener, caFilePath);
    if (_impl)
        _impl->dropRef();
    _impl = impl;
    return _impl != nullptr;
}

void WebSocket::sendText(const std::string& text)
{
    // Without a platform side the state is CONNECTING, so this logs and sends nothing.
    if (getReadyState() != State::OPEN) {
        printLog("Couldn't send message since websocket wasn't opened!");
        return;
    }
    _impl->sendString(text);
}

void WebSocket::sendBinary(const unsigned char* data, uint32_t length)
{
    if (getReadyState() != State::OPEN) {
        printLog("Couldn't send message since websocket wasn't opened!");
        return;
    }
    _impl->sendData(data, length);
}

void WebSocket::requestClose()
{
    // With no platform side the state reads CONNECTING, so nothing is logged and nothing is
    // closed.
    State state = getReadyState();
    if (state == State::CLOSING || state == State::CLOSED) {
        printLog("WebSocket (%p) was closed, no need to close it again!", static_cast<void*>(this));
        return;
    }
    if (_impl)
        _impl->closeAsync();
}

void WebSocket::requestClose(int, const std::string&)
{
    requestClose();
}

WebSocket::State WebSocket::getReadyState() const
{
    // The platform's integer state is cast directly, so it must use the same numbering 0–3 as
    // State.
    return _impl ? static_cast<State>(_impl->getReadyState()) : State::CONNECTING;
}

const std::string& WebSocket::getProtocol() const
{
    // The static empty string keeps the returned reference valid when there is no platform side.
    static const std::string none;
    return _impl ? _impl->getProtocol() : none;
}

WebSocket::Delegate* WebSocket::getDelegate() const
{
    return _impl ? _impl->getDelegate() : nullptr;
}

} // namespace network
} // namespace engine

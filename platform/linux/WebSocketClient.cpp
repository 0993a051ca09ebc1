// The WebSocket client (see WebSocketClient.h): its main-thread face and a
// session's main-thread side: sends gathered into one write, and reports
// delivered within the per-tick budget. The session's other parts are
// listed in WebSocketSession.h.
#include "platform/linux/WebSocketClient.h"

#include <sys/socket.h>

#include "base/UrlEncoding.h"
#include "platform/linux/WebSocketSession.h"

namespace {

// Main thread: sessions with sends made while reports are being delivered;
// they go out when the delivery ends (an answer sent from a message
// handler leaves at once, without waiting for another turn of the loop).
int gDeliveryDepth = 0;

} // namespace

uint64_t WebSocketClient::Session::s_budgetTick = 0;
size_t WebSocketClient::Session::s_budgetBytes = 0;
size_t WebSocketClient::Session::s_budgetMessages = 0;

// --- main thread ---------------------------------------------------------------

void WebSocketClient::Session::send(uint8_t opcode, const char* bytes, size_t length)
{
    bool schedule = false;
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        if (!_acceptingData)
            return;
        if (_unsentBytes + length > kMaxUnsentBytes) {
            overflow = true;
        } else {
            const size_t before = _pending.size();
            wsframe::appendClientFrame(_pending, opcode, bytes, length, nextMask());
            _unsentBytes += _pending.size() - before;
            schedule = !_flushScheduled;
            _flushScheduled = true;
        }
    }
    auto self = shared_from_this();
    if (overflow) {
        onTransport([self] { self->failWith("more than " + std::to_string(kMaxUnsentBytes) + " bytes wait to be sent"); });
        return;
    }
    if (!schedule)
        return;
    // Everything sent while reports are delivered goes out when they are;
    // anything else at the end of this turn of the loop.
    if (gDeliveryDepth > 0)
        sendsAfterDelivery().push_back(self);
    else
        RunLoop::main().performAfterDelay([self] { self->flushFromMain(); }, 0);
}

std::vector<std::shared_ptr<WebSocketClient::Session>>& WebSocketClient::Session::sendsAfterDelivery()
{
    static auto* sessions = new std::vector<std::shared_ptr<Session>>();
    return *sessions;
}

void WebSocketClient::Session::flushFromMain()
{
    bool handOver = false;
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        _flushScheduled = false;
        // A write in flight takes what is pending when it completes.
        if (_writeInFlight || _pending.empty())
            return;
        size_t sent = 0;
        if (_directFd >= 0) {
            // Non-blocking; under the lock, so the network thread cannot
            // close the socket meanwhile.
            ssize_t n = ::send(_directFd, _pending.data(), _pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent = static_cast<size_t>(n);
            _unsentBytes -= sent;
            if (sent == _pending.size()) {
                _pending.clear();
                return;
            }
        }
        // The rest goes through the network thread, which also reports a
        // failed write.
        _writing.assign(_pending, sent, std::string::npos);
        _pending.clear();
        _writeInFlight = true;
        handOver = true;
    }
    if (handOver) {
        auto self = shared_from_this();
        onTransport([self] { self->startWrite(); });
    }
}

void WebSocketClient::Session::close()
{
    auto self = shared_from_this();
    onTransport([self] { self->requestClose(); });
}


void WebSocketClient::Session::deliverReports()
{
    {
        std::lock_guard<std::mutex> lock(_reportsMutex);
        _deliveryScheduled = false;
        for (Report& r : _reports)
            _backlog.push_back(std::move(r));
        _reports.clear();
    }
    deliverBacklog();
}

void WebSocketClient::Session::deliverBacklog()
{
    ++gDeliveryDepth;
    deliverBudgeted();
    if (--gDeliveryDepth == 0) {
        std::vector<std::shared_ptr<Session>> sessions;
        sessions.swap(sendsAfterDelivery());
        for (const std::shared_ptr<Session>& session : sessions)
            session->flushFromMain();
    }
}

void WebSocketClient::Session::deliverBudgeted()
{
    RunLoop& loop = RunLoop::main();
    // Counted from one tick of the game to the next: work run at a frame's
    // start comes before that frame's tick and shares the interval with
    // what arrived since the last tick.
    if (!loop.framesRunning() || loop.ticksDone() != s_budgetTick) {
        s_budgetTick = loop.ticksDone();
        s_budgetBytes = 0;
        s_budgetMessages = 0;
    }
    auto self = shared_from_this();
    while (!_backlog.empty()) {
        if (s_budgetMessages > 0 &&
            (s_budgetBytes >= kDeliverBytesPerFrame || s_budgetMessages >= kDeliverMessagesPerFrame)) {
            // The rest waits for the next tick.
            if (!_backlogScheduled) {
                _backlogScheduled = true;
                loop.performAfterNextTick([self] {
                    self->_backlogScheduled = false;
                    self->deliverBacklog();
                });
            }
            break;
        }
        Report r = std::move(_backlog.front());
        _backlog.pop_front();
        const bool message = r.kind == Report::Text || r.kind == Report::Binary;
        if (message) {
            _undelivered -= r.data.size();
            s_budgetBytes += r.data.size();
        }
        ++s_budgetMessages;
        // A client let go meanwhile hears nothing more.
        std::shared_ptr<WebSocketClient> client = _client.lock();
        if (!client) {
            _backlog.clear();
            return;
        }
        switch (r.kind) {
        case Report::Open: client->deliverOpen(r.data); break;
        case Report::Text: client->deliverMessage(true, r.data); break;
        case Report::Binary: client->deliverMessage(false, r.data); break;
        case Report::Failure: client->deliverFailure(r.data); break;
        case Report::Closed: client->deliverClose(r.code, r.data, r.clean); break;
        }
    }
    // Taken in: the connection may read again.
    if (_undelivered.load() < kPauseReadingBytes && _readPaused.exchange(false))
        onTransport([self] { self->readNext(); });
}


// --- the main-thread face ---------------------------------------------------

std::shared_ptr<WebSocketClient> WebSocketClient::create(const std::string& url,
                                                         const std::vector<std::string>& protocols,
                                                         bool allowsUntrustedSSLCertificates,
                                                         const std::string& caFilePath)
{
    wsclient::Endpoint endpoint;
    // The request goes out as browsers send it: text, spaces and the like
    // in the path and query percent-encoded.
    if (!wsclient::parseEndpoint(engine::percentEncodedUrl(url), &endpoint))
        return nullptr;
    for (const std::string& protocol : protocols)
        if (!wsclient::isToken(protocol))
            return nullptr;
    std::shared_ptr<WebSocketClient> client(new WebSocketClient());
    client->_session = std::make_shared<Session>(client, std::move(endpoint), protocols,
                                                 !allowsUntrustedSSLCertificates, caFilePath);
    return client;
}

bool WebSocketClient::isSupportedUrl(const std::string& url)
{
    wsclient::Endpoint endpoint;
    return wsclient::parseEndpoint(engine::percentEncodedUrl(url), &endpoint);
}

WebSocketClient::~WebSocketClient()
{
    std::shared_ptr<Session> session = _session;
    session->onTransport([session] { session->abandon(); });
}

void WebSocketClient::open()
{
    std::shared_ptr<Session> session = _session;
    net::post(wsclient::NetworkThread::context(), [session] { session->start(); });
}

void WebSocketClient::sendText(const std::string& text)
{
    if (_readyState == OPEN)
        _session->send(wsframe::kText, text.data(), text.size());
}

void WebSocketClient::sendData(const char* bytes, size_t length)
{
    if (_readyState == OPEN)
        _session->send(wsframe::kBinary, bytes, length);
}

void WebSocketClient::close()
{
    if (_readyState == CLOSING || _readyState == CLOSED)
        return;
    _readyState = CLOSING;
    // After the messages sent before it.
    _session->close();
}

void WebSocketClient::deliverOpen(const std::string& protocol)
{
    // A close asked for before the open report arrived wins: the caller
    // hears of the close only.
    if (_readyState != CONNECTING)
        return;
    _readyState = OPEN;
    _protocol = protocol;
    if (_delegate)
        _delegate->webSocketDidOpen(this);
}

void WebSocketClient::deliverMessage(bool text, const std::string& payload)
{
    // As in browsers, no message once the state is not OPEN: messages that
    // arrived before a close() but were not yet delivered are dropped.
    if (_readyState != OPEN || !_delegate)
        return;
    if (text)
        _delegate->webSocketDidReceiveText(this, payload);
    else
        _delegate->webSocketDidReceiveData(this, payload);
}

void WebSocketClient::deliverFailure(const std::string& description)
{
    _readyState = CLOSED;
    if (_delegate)
        _delegate->webSocketDidFail(this, description);
}

void WebSocketClient::deliverClose(int code, const std::string& reason, bool clean)
{
    _readyState = CLOSED;
    if (_delegate)
        _delegate->webSocketDidClose(this, code, reason, clean);
}


// The WebSocket client on Boost.Beast (see WebSocketClient.h).
//
// Each connection is a Session living on the one network thread; the
// WebSocketClient the engine holds is its main-thread face. The session
// holds the client weakly, so a client that is let go stops receiving
// reports at once and its session winds down on the network thread.
#include "platform/linux/WebSocketClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/Log.h"
#include "network/ParsedUrl.h"
#include "platform/linux/RunLoop.h"

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

// The one network thread of the WebSocket clients. It is made on first use
// and stopped when the process exits, before the run loop it reports to
// goes away; sessions still open then are simply left.
class NetworkThread {
public:
    static net::io_context& context()
    {
        static NetworkThread* thread = start();
        return thread->_io;
    }

private:
    NetworkThread() : _guard(net::make_work_guard(_io)) {}

    static NetworkThread* start()
    {
        // The run loop and OpenSSL are set up first so that their own
        // clean-up at exit runs after this thread has stopped.
        RunLoop::main();
        OPENSSL_init_ssl(0, nullptr);
        auto* thread = new NetworkThread();
        thread->_thread = std::thread([thread] { thread->run(); });
        s_running = thread;
        std::atexit([] {
            s_running->_io.stop();
            if (s_running->_thread.joinable())
                s_running->_thread.join();
        });
        return thread;
    }

    void run()
    {
        for (;;) {
            try {
                _io.run();
                break;
            } catch (const std::exception& e) {
                engine::printLog("WebSocket network thread: %s", e.what());
            }
        }
        // OpenSSL keeps per-thread state (the error queue) until told.
        OPENSSL_thread_stop();
    }

    net::io_context _io;
    net::executor_work_guard<net::io_context::executor_type> _guard;
    std::thread _thread;
    static NetworkThread* s_running;
};

NetworkThread* NetworkThread::s_running = nullptr;

struct Endpoint {
    bool secure = false;
    std::string host;        // for DNS, TLS name checks and SNI (no brackets)
    std::string hostHeader;  // as the URL wrote it, with its port when given
    std::string port;
    std::string target;      // path and query
};

bool parseEndpoint(const std::string& url, Endpoint* out)
{
    // Control characters, spaces and DEL would end up in the request line.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F)
            return false;
    engine::network::ParsedUrl parts = engine::network::ParsedUrl::parse(url);
    if (!parts.valid || !parts.hasAuthority || parts.bareHost.empty())
        return false;
    if (parts.scheme != "ws" && parts.scheme != "wss")
        return false;
    out->secure = parts.scheme == "wss";
    out->host = parts.bareHost;
    out->hostHeader = parts.host;
    if (parts.port != 0)
        out->hostHeader += ":" + std::to_string(parts.port);
    out->port = std::to_string(parts.port != 0 ? parts.port : (out->secure ? 443 : 80));
    out->target = parts.path.empty() ? "/" : parts.path;
    if (!parts.query.empty())
        out->target += "?" + parts.query;
    return true;
}

bool isIpAddress(const std::string& host)
{
    boost::system::error_code ec;
    net::ip::make_address(host, ec);
    return !ec;
}

// A subprotocol is an HTTP token: anything else could change the request.
bool isToken(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c))
            return false;
    return true;
}

// The certificates of a PEM file, or the one certificate of a DER file.
bool addAuthorities(ssl::context& tls, const std::string& path)
{
    beast::error_code ec;
    tls.load_verify_file(path, ec);
    if (!ec)
        return true;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(bytes.size()));
    if (!certificate)
        return false;
    bool added = X509_STORE_add_cert(SSL_CTX_get_cert_store(tls.native_handle()), certificate) == 1;
    X509_free(certificate);
    return added;
}

std::string joinProtocols(const std::vector<std::string>& protocols)
{
    std::string joined;
    for (const std::string& p : protocols) {
        if (!joined.empty())
            joined += ", ";
        joined += p;
    }
    return joined;
}

} // namespace

class WebSocketClient::Session : public std::enable_shared_from_this<WebSocketClient::Session> {
public:
    Session(const std::weak_ptr<WebSocketClient>& client, Endpoint endpoint, std::vector<std::string> protocols,
            bool verifyPeer, std::string caFilePath)
        : _client(client), _endpoint(std::move(endpoint)), _protocols(std::move(protocols)),
          _verifyPeer(verifyPeer), _caFilePath(std::move(caFilePath)), _resolver(NetworkThread::context())
    {
    }

    // What the main thread asks of the connection, in order: handed over
    // in batches, one wake-up of the network thread per batch.
    struct Request {
        enum Kind { Text, Binary, Close } kind;
        std::string payload;
    };
    // Main thread.
    void request(Request request);

    // A report for the main thread; delivered in batches, in order.
    struct Report {
        enum Kind { Open, Text, Binary, Failure, Closed } kind;
        std::string data;  // protocol, message, failure description or close reason
        int code = 0;
        bool clean = false;
    };
    // Main thread: hands the waiting reports to the client.
    void deliverReports();

    // Everything below runs on the network thread.
    void start();
    // The client is gone: stop without reports.
    void abandon();

private:
    using PlainStream = websocket::stream<beast::tcp_stream>;
    using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;


    template <class F>
    void withStream(F&& f)
    {
        if (_secure)
            f(*_secure);
        else if (_plain)
            f(*_plain);
    }

    void takeRequests();
    void send(bool text, std::string payload);
    void requestClose();
    void onResolved(const beast::error_code& ec, const tcp::resolver::results_type& results);
    void onConnected(const beast::error_code& ec);
    void onTlsHandshake(const beast::error_code& ec);
    void onHandshake(const beast::error_code& ec);
    void readNext();
    void onRead(const beast::error_code& ec);
    void enqueue(Request item);
    void writeNext();
    void onWritten(const beast::error_code& ec);
    void onCloseSent(const beast::error_code& ec);
    void finishClosed();

    void fail(const char* stage, const beast::error_code& ec);
    void failWith(const std::string& description);
    void shutdownTransport();

    void post(Report report);

    std::weak_ptr<WebSocketClient> _client;
    const Endpoint _endpoint;
    const std::vector<std::string> _protocols;
    const bool _verifyPeer;
    const std::string _caFilePath;

    tcp::resolver _resolver;
    std::unique_ptr<ssl::context> _tls;
    std::unique_ptr<PlainStream> _plain;
    std::unique_ptr<SecureStream> _secure;
    websocket::response_type _response;
    beast::flat_buffer _readBuffer;
    std::deque<Request> _queue;
    bool _writing = false;
    bool _open = false;
    bool _closeQueued = false;
    bool _finished = false;

    std::mutex _requestsMutex;
    std::vector<Request> _requests;
    std::mutex _reportsMutex;
    std::vector<Report> _reports;
};

void WebSocketClient::Session::post(Report report)
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(_reportsMutex);
        first = _reports.empty();
        _reports.push_back(std::move(report));
    }
    if (first) {
        auto self = shared_from_this();
        RunLoop::main().dispatchAsync([self] { self->deliverReports(); });
    }
}

void WebSocketClient::Session::deliverReports()
{
    std::vector<Report> reports;
    {
        std::lock_guard<std::mutex> lock(_reportsMutex);
        reports.swap(_reports);
    }
    for (Report& r : reports) {
        // A client let go meanwhile hears nothing more; one that lets itself
        // go in a report stops the batch.
        std::shared_ptr<WebSocketClient> client = _client.lock();
        if (!client)
            return;
        switch (r.kind) {
        case Report::Open: client->deliverOpen(r.data); break;
        case Report::Text: client->deliverMessage(true, r.data); break;
        case Report::Binary: client->deliverMessage(false, r.data); break;
        case Report::Failure: client->deliverFailure(r.data); break;
        case Report::Closed: client->deliverClose(r.code, r.data, r.clean); break;
        }
    }
}

void WebSocketClient::Session::request(Request request)
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(_requestsMutex);
        first = _requests.empty();
        _requests.push_back(std::move(request));
    }
    if (first) {
        auto self = shared_from_this();
        net::post(NetworkThread::context(), [self] { self->takeRequests(); });
    }
}

void WebSocketClient::Session::takeRequests()
{
    std::vector<Request> requests;
    {
        std::lock_guard<std::mutex> lock(_requestsMutex);
        requests.swap(_requests);
    }
    for (Request& r : requests) {
        if (r.kind == Request::Close)
            requestClose();
        else
            send(r.kind == Request::Text, std::move(r.payload));
    }
}

void WebSocketClient::Session::start()
{
    if (_finished)
        return;
    if (_endpoint.secure) {
        _tls = std::make_unique<ssl::context>(ssl::context::tls_client);
        beast::error_code ec;
        _tls->set_default_verify_paths(ec);
        if (!_caFilePath.empty() && !addAuthorities(*_tls, _caFilePath))
            return failWith("cannot read the certificate authority file " + _caFilePath);
        _tls->set_verify_mode(_verifyPeer ? ssl::verify_peer : ssl::verify_none);
        _secure = std::make_unique<SecureStream>(NetworkThread::context(), *_tls);
        if (!isIpAddress(_endpoint.host))
            SSL_set_tlsext_host_name(_secure->next_layer().native_handle(), _endpoint.host.c_str());
        if (_verifyPeer)
            _secure->next_layer().set_verify_callback(ssl::host_name_verification(_endpoint.host));
    } else {
        _plain = std::make_unique<PlainStream>(NetworkThread::context());
    }
    auto self = shared_from_this();
    _resolver.async_resolve(_endpoint.host, _endpoint.port,
                            [self](const beast::error_code& ec, const tcp::resolver::results_type& results) {
                                self->onResolved(ec, results);
                            });
}

void WebSocketClient::Session::onResolved(const beast::error_code& ec, const tcp::resolver::results_type& results)
{
    if (_finished)
        return;
    if (ec)
        return fail("cannot resolve the host", ec);
    auto self = shared_from_this();
    withStream([&](auto& ws) {
        beast::tcp_stream& transport = beast::get_lowest_layer(ws);
        transport.expires_after(std::chrono::seconds(kHandshakeTimeoutSeconds));
        transport.async_connect(results, [self](const beast::error_code& e, const tcp::endpoint&) {
            self->onConnected(e);
        });
    });
}

void WebSocketClient::Session::onConnected(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("cannot connect", ec);
    // Messages are small and latency matters more than segment count.
    withStream([](auto& ws) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    });
    if (!_secure)
        return onTlsHandshake(ec);
    beast::get_lowest_layer(*_secure).expires_after(std::chrono::seconds(kHandshakeTimeoutSeconds));
    auto self = shared_from_this();
    _secure->next_layer().async_handshake(ssl::stream_base::client,
                                          [self](const beast::error_code& e) { self->onTlsHandshake(e); });
}

void WebSocketClient::Session::onTlsHandshake(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("TLS handshake failed", ec);
    auto self = shared_from_this();
    withStream([&](auto& ws) {
        // From here the WebSocket layer keeps its own handshake and close
        // deadlines; an open connection may stay idle.
        beast::get_lowest_layer(ws).expires_never();
        websocket::stream_base::timeout timeouts =
            websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.handshake_timeout = std::chrono::seconds(kHandshakeTimeoutSeconds);
        ws.set_option(timeouts);
        std::string offered = joinProtocols(_protocols);
        ws.set_option(websocket::stream_base::decorator([offered](websocket::request_type& request) {
            if (!offered.empty())
                request.set(beast::http::field::sec_websocket_protocol, offered);
        }));
        ws.read_message_max(kMaxMessageBytes);
        ws.auto_fragment(false);
        ws.async_handshake(_response, _endpoint.hostHeader, _endpoint.target,
                           [self](const beast::error_code& e) { self->onHandshake(e); });
    });
}

void WebSocketClient::Session::onHandshake(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("WebSocket handshake failed", ec);
    std::string chosen(_response[beast::http::field::sec_websocket_protocol]);
    if (!chosen.empty()) {
        bool offered = false;
        for (const std::string& p : _protocols)
            offered = offered || p == chosen;
        if (!offered)
            return failWith("the server chose the subprotocol \"" + chosen + "\", which was not offered");
    }
    _response = websocket::response_type();
    _open = true;
    post(Report{Report::Open, chosen});
    readNext();
}

void WebSocketClient::Session::readNext()
{
    auto self = shared_from_this();
    withStream([&](auto& ws) {
        ws.async_read(_readBuffer, [self](const beast::error_code& e, size_t) { self->onRead(e); });
    });
}

void WebSocketClient::Session::onRead(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec == websocket::error::closed)
        return finishClosed();
    // Our own close handshake takes the pending read over and reports.
    if (ec == net::error::operation_aborted && _closeQueued)
        return;
    if (ec)
        return fail("connection lost", ec);
    bool text = false;
    withStream([&](auto& ws) { text = ws.got_text(); });
    std::string payload = beast::buffers_to_string(_readBuffer.data());
    _readBuffer.consume(_readBuffer.size());
    post(Report{text ? Report::Text : Report::Binary, std::move(payload)});
    readNext();
}

void WebSocketClient::Session::send(bool text, std::string payload)
{
    enqueue(Request{text ? Request::Text : Request::Binary, std::move(payload)});
}

void WebSocketClient::Session::requestClose()
{
    if (_finished)
        return;
    if (!_open) {
        // Still connecting: give up the attempt.
        _finished = true;
        shutdownTransport();
        post(Report{Report::Closed, std::string(), 1006, false});
        return;
    }
    enqueue(Request{Request::Close, std::string()});
}

void WebSocketClient::Session::abandon()
{
    if (_finished)
        return;
    _finished = true;
    shutdownTransport();
}

void WebSocketClient::Session::enqueue(Request item)
{
    if (_finished || !_open || _closeQueued)
        return;
    _closeQueued = item.kind == Request::Close;
    _queue.push_back(std::move(item));
    if (!_writing)
        writeNext();
}

void WebSocketClient::Session::writeNext()
{
    if (_finished || _queue.empty()) {
        _writing = false;
        return;
    }
    _writing = true;
    Request& item = _queue.front();
    auto self = shared_from_this();
    withStream([&](auto& ws) {
        if (item.kind == Request::Close) {
            ws.async_close(websocket::close_code::normal, [self](const beast::error_code& e) { self->onCloseSent(e); });
            return;
        }
        ws.text(item.kind == Request::Text);
        ws.async_write(net::buffer(item.payload), [self](const beast::error_code& e, size_t) { self->onWritten(e); });
    });
}

void WebSocketClient::Session::onWritten(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("cannot send", ec);
    _queue.pop_front();
    writeNext();
}

void WebSocketClient::Session::onCloseSent(const beast::error_code& ec)
{
    _writing = false;
    if (_finished)
        return;
    if (ec && ec != websocket::error::closed)
        return fail("close handshake failed", ec);
    finishClosed();
}

void WebSocketClient::Session::finishClosed()
{
    _finished = true;
    _queue.clear();
    int code = 0;
    std::string reason;
    withStream([&](auto& ws) {
        code = ws.reason().code;
        reason.assign(ws.reason().reason.data(), ws.reason().reason.size());
    });
    post(Report{Report::Closed, reason, code, true});
}

void WebSocketClient::Session::fail(const char* stage, const beast::error_code& ec)
{
    failWith(std::string(stage) + ": " + ec.message());
}

void WebSocketClient::Session::failWith(const std::string& description)
{
    if (_finished)
        return;
    _finished = true;
    shutdownTransport();
    post(Report{Report::Failure, description});
}

void WebSocketClient::Session::shutdownTransport()
{
    _queue.clear();
    _resolver.cancel();
    withStream([](auto& ws) { beast::get_lowest_layer(ws).close(); });
}

// --- the main-thread face ---------------------------------------------------

std::shared_ptr<WebSocketClient> WebSocketClient::create(const std::string& url,
                                                         const std::vector<std::string>& protocols,
                                                         bool allowsUntrustedSSLCertificates,
                                                         const std::string& caFilePath)
{
    Endpoint endpoint;
    if (!parseEndpoint(url, &endpoint))
        return nullptr;
    for (const std::string& protocol : protocols)
        if (!isToken(protocol))
            return nullptr;
    std::shared_ptr<WebSocketClient> client(new WebSocketClient());
    client->_session = std::make_shared<Session>(client, std::move(endpoint), protocols,
                                                 !allowsUntrustedSSLCertificates, caFilePath);
    return client;
}

bool WebSocketClient::isSupportedUrl(const std::string& url)
{
    Endpoint endpoint;
    return parseEndpoint(url, &endpoint);
}

WebSocketClient::~WebSocketClient()
{
    std::shared_ptr<Session> session = _session;
    net::post(NetworkThread::context(), [session] { session->abandon(); });
}

void WebSocketClient::open()
{
    std::shared_ptr<Session> session = _session;
    net::post(NetworkThread::context(), [session] { session->start(); });
}

void WebSocketClient::sendText(std::string text)
{
    if (_readyState == OPEN)
        _session->request(Session::Request{Session::Request::Text, std::move(text)});
}

void WebSocketClient::sendData(std::string bytes)
{
    if (_readyState == OPEN)
        _session->request(Session::Request{Session::Request::Binary, std::move(bytes)});
}

void WebSocketClient::close()
{
    if (_readyState == CLOSING || _readyState == CLOSED)
        return;
    _readyState = CLOSING;
    // After the messages sent before it.
    _session->request(Session::Request{Session::Request::Close, std::string()});
}

void WebSocketClient::deliverOpen(const std::string& protocol)
{
    // A close asked for before the open report arrived wins: the caller
    // hears of the close only.
    if (_readyState != CONNECTING)
        return;
    _readyState = OPEN;
    _opened = true;
    _protocol = protocol;
    if (_delegate)
        _delegate->webSocketDidOpen(this);
}

void WebSocketClient::deliverMessage(bool text, const std::string& payload)
{
    if (!_opened || _readyState == CLOSED || !_delegate)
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

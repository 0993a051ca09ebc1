// The WebSocket client (see WebSocketClient.h).
//
// Each connection is a Session living on the one network thread (a plain
// one moves to the main loop once open: its socket is released from Asio,
// which would otherwise keep it in the network thread's epoll set and wake
// that thread for every arrival); the WebSocketClient the engine holds is
// its main-thread face. The session holds the client weakly, so a client
// that is let go stops receiving reports at once and its session winds down
// where it lives.
//
// Outgoing frames are encoded (masked) by whoever sends them into one
// pending buffer under a lock; one write at a time takes the whole buffer.
// Received bytes are parsed where they land, every complete frame of a
// read at once.
#include "platform/linux/WebSocketClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/Log.h"
#include "base/Utils.h"
#include "network/ParsedUrl.h"
#include "platform/linux/CertificateAuthorities.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/WebSocketFrames.h"

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

// Main thread: sessions with sends made while reports are being delivered;
// they go out when the delivery ends (an answer sent from a message
// handler leaves at once, without waiting for another turn of the loop).
int gDeliveryDepth = 0;

// The first bytes one read asks for; a frame announced longer asks for more.
constexpr size_t kReadBytes = 64 * 1024;
// Largest handshake answer header accepted.
constexpr uint32_t kMaxHandshakeHeaderBytes = 16 * 1024;
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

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

std::string base64(const unsigned char* bytes, size_t length)
{
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes, static_cast<int>(length));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::string_view textOf(beast::string_view view)
{
    return std::string_view(view.data(), view.size());
}

// Whether a comma-separated header value holds the token (any case).
bool hasToken(std::string_view list, const char* token)
{
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (engine::equalsIgnoringAsciiCase(item, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

class WebSocketClient::Session : public std::enable_shared_from_this<WebSocketClient::Session> {
public:
    Session(const std::weak_ptr<WebSocketClient>& client, Endpoint endpoint, std::vector<std::string> protocols,
            bool verifyPeer, std::string caFilePath)
        : _client(client), _endpoint(std::move(endpoint)), _protocols(std::move(protocols)),
          _verifyPeer(verifyPeer), _caFilePath(std::move(caFilePath)), _resolver(NetworkThread::context()),
          _in(kMaxMessageBytes + 16 + kMaxReadBytes), _reader(kMaxMessageBytes)
    {
        unsigned char seed[8];
        if (RAND_bytes(seed, sizeof seed) != 1)
            std::memcpy(seed, &_maskState, sizeof seed);
        std::memcpy(&_maskState, seed, sizeof seed);
        _maskState |= 1;
    }

    // A report for the main thread; delivered in batches, in order.
    struct Report {
        enum Kind { Open, Text, Binary, Failure, Closed } kind;
        std::string data;  // protocol, message, failure description or close reason
        int code = 0;
        bool clean = false;
    };

    // Main thread.
    void send(uint8_t opcode, const char* bytes, size_t length);
    void close();
    void deliverReports();

    // Network thread.
    void start();
    // The client is gone: stop without reports.
    void abandon();

    // Runs f where the transport lives: the network thread, or the main
    // thread once a plain connection has moved there.
    template <class F>
    void onTransport(F f);

private:
    using PlainStream = beast::tcp_stream;
    using SecureStream = beast::ssl_stream<beast::tcp_stream>;

    template <class F>
    void withStream(F&& f)
    {
        if (_secure)
            f(*_secure);
        else if (_plain)
            f(*_plain);
    }
    beast::tcp_stream* lowest()
    {
        if (_secure)
            return &beast::get_lowest_layer(*_secure);
        return _plain.get();
    }

    // Main thread.
    void flushFromMain();
    void deliverBacklog();
    void deliverBudgeted();
    static std::vector<std::shared_ptr<Session>>& sendsAfterDelivery();
    // A plain connection, once open, is read and written on the main loop
    // (see adoptOnMain).
    void adoptOnMain(int fd, const std::string& protocol);
    void onWatch(unsigned revents);
    void readOnMain();
    void writeOnMain();
    void updateWatch();
    void armCloseTimeout();
    struct WatchSource {
        GSource base;
        std::shared_ptr<Session>* session;  // the watch's own reference
    };
    static int dispatchWatch(GSource* source, GSourceFunc, void*);
    static void finalizeWatch(GSource* source);

    // Network thread.
    void onResolved(const beast::error_code& ec, const tcp::resolver::results_type& results);
    void onConnected(const beast::error_code& ec);
    void onTlsHandshake(const beast::error_code& ec);
    void onUpgradeSent(const beast::error_code& ec);
    void onUpgradeAnswer(const beast::error_code& ec);
    void readNext();
    // Room for the next read; false (the connection failed) when there is none.
    bool prepareRead(net::mutable_buffer* space);
    void onRead(const beast::error_code& ec, size_t bytes);
    void parseInput();
    void requestClose();
    void onPeerClose(uint16_t code, const std::string& reason);
    void queueControl(uint8_t opcode, const std::string& payload);
    void startWrite();
    void onWritten(const beast::error_code& ec);
    void fail(const char* stage, const beast::error_code& ec);
    void failWith(const std::string& description, uint16_t closeCode = 0);
    void finishClosed(int code, const std::string& reason, bool clean);
    void shutdownTransport();
    void queueReport(Report report);
    void flushReports();

    uint32_t nextMask()
    {
        // xorshift64*: mask keys only need to be unforeseeable to the network
        // path; the seed comes from OpenSSL's generator.
        _maskState ^= _maskState >> 12;
        _maskState ^= _maskState << 25;
        _maskState ^= _maskState >> 27;
        return static_cast<uint32_t>((_maskState * 2685821657736338717ull) >> 32);
    }

    std::weak_ptr<WebSocketClient> _client;
    const Endpoint _endpoint;
    const std::vector<std::string> _protocols;
    const bool _verifyPeer;
    const std::string _caFilePath;

    // Network thread.
    tcp::resolver _resolver;
    std::unique_ptr<ssl::context> _tls;
    std::unique_ptr<PlainStream> _plain;
    std::unique_ptr<SecureStream> _secure;
    std::string _key;
    http::request<http::empty_body> _upgrade;
    std::optional<http::response_parser<http::empty_body>> _answer;
    beast::flat_buffer _in;
    wsframe::FrameReader _reader;
    size_t _wanted = 0;
    bool _open = false;
    bool _closeSent = false;
    bool _shutdownAfterWrite = false;
    bool _finished = false;   // no more reports
    bool _transportDone = false;
    bool _reportsWaiting = false;
    bool _handedOff = false;  // the main thread has the socket now

    // Main thread, for a connection on the main loop.
    bool _onMain = false;
    bool _inWatch = false;    // reports wait for the end of the watch's turn
    bool _inWatchDispatch = false;
    bool _wantRead = false;
    bool _wantWrite = false;
    int _fd = -1;
    GSource* _watch = nullptr;
    void* _watchTag = nullptr;
    unsigned _watchEvents = 0;
    size_t _writeOffset = 0;
    unsigned _closeTimer = 0;

    // Outgoing frames, any thread.
    std::mutex _outMutex;
    std::string _pending;          // frames not yet handed to a write
    std::string _writing;          // the write in flight (its owner's)
    bool _writeInFlight = false;
    bool _flushScheduled = false;
    bool _acceptingData = false;   // open, no close queued, not failed
    int _directFd = -1;            // plain socket while the main thread may write to it
    size_t _unsentBytes = 0;
    uint64_t _maskState = 0x9E3779B97F4A7C15ull;

    // Reports, handed from the network thread to the main thread.
    std::mutex _reportsMutex;
    std::vector<Report> _reports;
    bool _deliveryScheduled = false;
    std::atomic<size_t> _undelivered{0};
    std::atomic<bool> _readPaused{false};

    // Main thread.
    std::deque<Report> _backlog;
    bool _backlogScheduled = false;
    // What all connections together delivered since the last tick.
    static uint64_t s_budgetTick;
    static size_t s_budgetBytes;
    static size_t s_budgetMessages;
};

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

template <class F>
void WebSocketClient::Session::onTransport(F f)
{
    if (_onMain)
        return f();
    auto self = shared_from_this();
    net::post(NetworkThread::context(), [self, f] {
        // Handed over meanwhile: the main thread adopts the socket first (its
        // task is queued already), then this runs there.
        if (self->_handedOff)
            RunLoop::main().dispatchAsync(f);
        else
            f();
    });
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

// --- network thread: connecting ---------------------------------------------------

void WebSocketClient::Session::start()
{
    if (_finished)
        return;
    if (_endpoint.secure) {
        _tls = std::make_unique<ssl::context>(ssl::context::tls_client);
        beast::error_code ec;
        _tls->set_default_verify_paths(ec);
        if (!_caFilePath.empty()) {
            std::string pem, error;
            if (!readCertificateAuthorities(_caFilePath, &pem, &error))
                return failWith(error);
            _tls->add_certificate_authority(net::buffer(pem), ec);
            if (ec)
                return failWith("cannot use the certificate authority file " + _caFilePath.substr(0, 256));
        }
        _tls->set_verify_mode(_verifyPeer ? ssl::verify_peer : ssl::verify_none);
        _secure = std::make_unique<SecureStream>(NetworkThread::context(), *_tls);
        if (!isIpAddress(_endpoint.host))
            SSL_set_tlsext_host_name(_secure->native_handle(), _endpoint.host.c_str());
        if (_verifyPeer)
            _secure->set_verify_callback(ssl::host_name_verification(_endpoint.host));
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
    lowest()->expires_after(std::chrono::seconds(kHandshakeTimeoutSeconds));
    lowest()->async_connect(results, [self](const beast::error_code& e, const tcp::endpoint&) { self->onConnected(e); });
}

void WebSocketClient::Session::onConnected(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("cannot connect", ec);
    // Messages are small and latency matters more than segment count.
    beast::error_code ignored;
    lowest()->socket().set_option(tcp::no_delay(true), ignored);
    if (!_secure)
        return onTlsHandshake(ec);
    auto self = shared_from_this();
    _secure->async_handshake(ssl::stream_base::client, [self](const beast::error_code& e) { self->onTlsHandshake(e); });
}

void WebSocketClient::Session::onTlsHandshake(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("TLS handshake failed", ec);
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return failWith("WebSocket handshake failed: no random bytes for the key");
    _key = base64(nonce, sizeof nonce);
    _upgrade = http::request<http::empty_body>(http::verb::get, _endpoint.target, 11);
    _upgrade.set(http::field::host, _endpoint.hostHeader);
    _upgrade.set(http::field::upgrade, "websocket");
    _upgrade.set(http::field::connection, "Upgrade");
    _upgrade.set(http::field::sec_websocket_key, _key);
    _upgrade.set(http::field::sec_websocket_version, "13");
    std::string offered = joinProtocols(_protocols);
    if (!offered.empty())
        _upgrade.set(http::field::sec_websocket_protocol, offered);
    auto self = shared_from_this();
    withStream([&](auto& stream) {
        http::async_write(stream, _upgrade, [self](const beast::error_code& e, size_t) { self->onUpgradeSent(e); });
    });
}

void WebSocketClient::Session::onUpgradeSent(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("WebSocket handshake failed", ec);
    _answer.emplace();
    _answer->header_limit(kMaxHandshakeHeaderBytes);
    auto self = shared_from_this();
    // Bytes after the answer's header (frames the server sent at once) stay
    // in the input buffer for the frame reader.
    withStream([&](auto& stream) {
        http::async_read_header(stream, _in, *_answer,
                                [self](const beast::error_code& e, size_t) { self->onUpgradeAnswer(e); });
    });
}

void WebSocketClient::Session::onUpgradeAnswer(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("WebSocket handshake failed", ec);
    const auto& answer = _answer->get();
    if (answer.result_int() != 101)
        return failWith("WebSocket handshake failed: the server answered HTTP " +
                        std::to_string(answer.result_int()));
    if (!engine::equalsIgnoringAsciiCase(textOf(answer[http::field::upgrade]), "websocket") ||
        !hasToken(textOf(answer[http::field::connection]), "upgrade"))
        return failWith("WebSocket handshake failed: the answer is no WebSocket upgrade");
    unsigned char digest[SHA_DIGEST_LENGTH];
    const std::string keyed = _key + kAcceptGuid;
    SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
    if (answer[http::field::sec_websocket_accept] != base64(digest, sizeof digest))
        return failWith("WebSocket handshake failed: the server's accept key is wrong");
    if (!answer[http::field::sec_websocket_extensions].empty())
        return failWith("WebSocket handshake failed: the server chose an extension, and none was offered");
    std::string chosen(answer[http::field::sec_websocket_protocol]);
    if (!chosen.empty()) {
        bool offered = false;
        for (const std::string& p : _protocols)
            offered = offered || p == chosen;
        if (!offered)
            return failWith("the server chose the subprotocol \"" + chosen + "\", which was not offered");
    }
    _answer.reset();
    _upgrade = http::request<http::empty_body>();
    // An open connection may stay idle.
    lowest()->expires_never();
    _open = true;
    if (_plain) {
        // The main loop reads and writes a plain socket itself: a message
        // and its answer then cost no thread hop. Released, the socket
        // leaves the network thread's epoll set for good.
        beast::error_code released;
        const int fd = _plain->socket().release(released);
        if (released)
            return fail("cannot hand the connection over", released);
        _handedOff = true;
        {
            std::lock_guard<std::mutex> lock(_outMutex);
            _acceptingData = true;
            _directFd = fd;
        }
        auto self = shared_from_this();
        RunLoop::main().dispatchAsync([self, fd, chosen] { self->adoptOnMain(fd, chosen); });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        _acceptingData = true;
    }
    queueReport(Report{Report::Open, chosen});
    parseInput();
    flushReports();
    if (!_finished && !_readPaused.load())
        readNext();
}

// --- network thread: reading ------------------------------------------------------

void WebSocketClient::Session::readNext()
{
    if (_finished && !_closeSent)
        return;
    if (_transportDone)
        return;
    if (_onMain) {
        _wantRead = true;
        return updateWatch();
    }
    net::mutable_buffer space;
    if (!prepareRead(&space))
        return;
    auto self = shared_from_this();
    withStream([&](auto& stream) {
        stream.async_read_some(space, [self](const beast::error_code& e, size_t n) { self->onRead(e, n); });
    });
}

bool WebSocketClient::Session::prepareRead(net::mutable_buffer* space)
{
    try {
        *space = _in.prepare(std::min(std::max(kReadBytes, _wanted), kMaxReadBytes));
        return true;
    } catch (const std::exception&) {
        failWith("a message longer than the client accepts", wsframe::kCloseTooBig);
        return false;
    }
}

void WebSocketClient::Session::onRead(const beast::error_code& ec, size_t bytes)
{
    if (_transportDone)
        return;
    if (ec) {
        // A close handshake the peer did not finish in time, or a peer that
        // dropped the connection instead of answering our close.
        if (_closeSent && !_finished) {
            finishClosed(1006, std::string(), false);
            flushReports();
        }
        if (_finished) {
            shutdownTransport();
            return;
        }
        return fail("connection lost", ec);
    }
    _in.commit(bytes);
    parseInput();
    flushReports();
    if (_transportDone)
        return;
    if (_undelivered.load() >= kPauseReadingBytes) {
        // Stop until the main thread has taken what waits; whoever clears
        // the flag issues the next read.
        _readPaused = true;
        if (_undelivered.load() >= kPauseReadingBytes || !_readPaused.exchange(false))
            return;
    }
    readNext();
}

void WebSocketClient::Session::parseInput()
{
    size_t consumed = 0;
    const auto* data = static_cast<const char*>(_in.data().data());
    const size_t size = _in.size();
    wsframe::Event event;
    while (!_transportDone) {
        size_t used = 0;
        size_t wanted = 0;
        bool complete = _reader.next(data + consumed, size - consumed, &used, &event, &wanted);
        consumed += used;
        if (!complete) {
            _wanted = wanted;
            break;
        }
        _wanted = 0;
        switch (event.kind) {
        case wsframe::Event::Kind::Message:
            // After a close was sent, data is read and dropped until the
            // peer's close.
            if (!_closeSent && !_finished) {
                _undelivered += event.payload.size();
                queueReport(Report{event.text ? Report::Text : Report::Binary, std::move(event.payload)});
                event.payload = std::string();
            }
            break;
        case wsframe::Event::Kind::Ping: {
            if (_closeSent)
                break;
            size_t unsent;
            {
                std::lock_guard<std::mutex> lock(_outMutex);
                unsent = _unsentBytes;
            }
            // A peer that pings without reading the answers.
            if (unsent > kMaxUnsentBytes) {
                failWith("more than " + std::to_string(kMaxUnsentBytes) + " bytes wait to be sent");
                break;
            }
            queueControl(wsframe::kPong, event.payload);
            break;
        }
        case wsframe::Event::Kind::Pong:
            break;
        case wsframe::Event::Kind::Close:
            onPeerClose(event.code, event.reason);
            break;
        case wsframe::Event::Kind::Error:
            failWith("the server broke the protocol: " + event.reason, event.code);
            break;
        }
        if (event.kind == wsframe::Event::Kind::Close || event.kind == wsframe::Event::Kind::Error || _finished)
            break;
    }
    _in.consume(consumed);
}

// --- network thread: writing and closing ------------------------------------------

void WebSocketClient::Session::queueControl(uint8_t opcode, const std::string& payload)
{
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        const size_t before = _pending.size();
        wsframe::appendClientFrame(_pending, opcode, payload.data(), payload.size(), nextMask());
        _unsentBytes += _pending.size() - before;
        if (!_writeInFlight) {
            _writeInFlight = true;
            _writing.swap(_pending);
            _pending.clear();
            start = true;
        }
    }
    if (start)
        startWrite();
}

void WebSocketClient::Session::startWrite()
{
    if (_transportDone)
        return;
    if (_onMain)
        return writeOnMain();
    auto self = shared_from_this();
    withStream([&](auto& stream) {
        net::async_write(stream, net::buffer(_writing), [self](const beast::error_code& e, size_t) { self->onWritten(e); });
    });
}

void WebSocketClient::Session::onWritten(const beast::error_code& ec)
{
    if (_transportDone)
        return;
    if (ec) {
        if (_finished) {
            shutdownTransport();
            return;
        }
        return fail("cannot send", ec);
    }
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        _unsentBytes -= std::min(_unsentBytes, _writing.size());
        _writing.clear();
        if (!_pending.empty()) {
            _writing.swap(_pending);
            more = true;
        } else {
            _writeInFlight = false;
        }
    }
    if (more)
        return startWrite();
    if (_shutdownAfterWrite)
        shutdownTransport();
}

void WebSocketClient::Session::requestClose()
{
    if (_finished || _closeSent)
        return;
    if (!_open) {
        // Still connecting: give up the attempt.
        _finished = true;
        shutdownTransport();
        queueReport(Report{Report::Closed, std::string(), 1006, false});
        flushReports();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        _acceptingData = false;
    }
    // After the messages sent before it (already pending).
    _closeSent = true;
    queueControl(wsframe::kClose, wsframe::closePayload(wsframe::kCloseNormal));
    armCloseTimeout();
}

void WebSocketClient::Session::onPeerClose(uint16_t code, const std::string& reason)
{
    if (_closeSent) {
        // The answer to our close: done.
        if (!_finished)
            finishClosed(code, reason, true);
        shutdownTransport();
        return;
    }
    // The peer closes: answer with its code, then end the connection.
    _closeSent = true;
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        _acceptingData = false;
        // Frames not yet on their way are not sent after a close.
        _unsentBytes -= std::min(_unsentBytes, _pending.size());
        _pending.clear();
    }
    if (!_finished)
        finishClosed(code, reason, true);
    _shutdownAfterWrite = true;
    queueControl(wsframe::kClose, wsframe::closePayload(code == wsframe::kCloseNoStatus ? 0 : code));
    armCloseTimeout();
}

void WebSocketClient::Session::abandon()
{
    _finished = true;
    shutdownTransport();
}

void WebSocketClient::Session::finishClosed(int code, const std::string& reason, bool clean)
{
    _finished = true;
    queueReport(Report{Report::Closed, reason, code, clean});
}

void WebSocketClient::Session::fail(const char* stage, const beast::error_code& ec)
{
    failWith(std::string(stage) + ": " + ec.message());
}

void WebSocketClient::Session::failWith(const std::string& description, uint16_t closeCode)
{
    if (_finished) {
        shutdownTransport();
        return;
    }
    _finished = true;
    queueReport(Report{Report::Failure, description});
    flushReports();
    bool tellPeer = false;
    if (_open && closeCode != 0 && !_closeSent && !_transportDone) {
        std::lock_guard<std::mutex> lock(_outMutex);
        _acceptingData = false;
        _unsentBytes -= std::min(_unsentBytes, _pending.size());
        _pending.clear();
        tellPeer = !_writeInFlight;
    }
    if (!tellPeer) {
        shutdownTransport();
        return;
    }
    // Say why before going, if the peer takes it soon.
    _closeSent = true;
    _shutdownAfterWrite = true;
    queueControl(wsframe::kClose, wsframe::closePayload(closeCode));
    armCloseTimeout();
}

void WebSocketClient::Session::shutdownTransport()
{
    if (_transportDone)
        return;
    _transportDone = true;
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        _acceptingData = false;
        _directFd = -1;
        _pending.clear();
        _pending.shrink_to_fit();
    }
    if (_onMain) {
        RunLoop::main().cancelPerform(_closeTimer);
        _closeTimer = 0;
        if (_watch) {
            // Safe inside the watch's own dispatch: GLib holds it until then.
            GSource* watch = _watch;
            _watch = nullptr;
            _watchTag = nullptr;
            g_source_destroy(watch);
            g_source_unref(watch);
        }
        ::close(_fd);
        _fd = -1;
        return;
    }
    _resolver.cancel();
    // The buffers of operations still under way stay as they are: a TLS
    // read finishes its copy when it completes.
    if (beast::tcp_stream* stream = lowest())
        stream->close();
}

void WebSocketClient::Session::queueReport(Report report)
{
    std::lock_guard<std::mutex> lock(_reportsMutex);
    _reports.push_back(std::move(report));
    _reportsWaiting = true;
}

void WebSocketClient::Session::flushReports()
{
    // On the main loop the watch delivers them when its turn ends.
    if (!_reportsWaiting || _inWatch)
        return;
    _reportsWaiting = false;
    bool schedule;
    {
        std::lock_guard<std::mutex> lock(_reportsMutex);
        schedule = !_deliveryScheduled && !_reports.empty();
        if (schedule)
            _deliveryScheduled = true;
    }
    // One wake-up of the main thread for everything this read brought.
    if (schedule) {
        auto self = shared_from_this();
        RunLoop::main().dispatchAsync([self] { self->deliverReports(); });
    }
}

// --- main thread: a plain connection on the main loop ---------------------------

int WebSocketClient::Session::dispatchWatch(GSource* source, GSourceFunc, void*)
{
    auto* watch = reinterpret_cast<WatchSource*>(source);
    std::shared_ptr<Session> self = *watch->session;
    // A loop turned from inside a handler does not come back in here.
    if (self->_watch != source || !self->_watchTag || self->_inWatchDispatch)
        return G_SOURCE_CONTINUE;
    self->_inWatchDispatch = true;
    self->onWatch(g_source_query_unix_fd(source, self->_watchTag));
    self->_inWatchDispatch = false;
    return G_SOURCE_CONTINUE;
}

void WebSocketClient::Session::finalizeWatch(GSource* source)
{
    auto* watch = reinterpret_cast<WatchSource*>(source);
    delete watch->session;
    watch->session = nullptr;
}

void WebSocketClient::Session::adoptOnMain(int fd, const std::string& protocol)
{
    static GSourceFuncs funcs = {nullptr, nullptr, &Session::dispatchWatch, &Session::finalizeWatch, nullptr, nullptr};
    _onMain = true;
    _fd = fd;
    GSource* source = g_source_new(&funcs, sizeof(WatchSource));
    reinterpret_cast<WatchSource*>(source)->session = new std::shared_ptr<Session>(shared_from_this());
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "WebSocket");
    // GLib takes a source that may not recurse out of the poll set for its
    // dispatch and puts it back after, each a wake-up write to the loop's
    // eventfd: two system calls per message. Re-entry is refused above.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, g_main_context_default());
    _watch = source;
    // Frames the server sent with its answer are in the buffer already.
    _inWatch = true;
    queueReport(Report{Report::Open, protocol});
    parseInput();
    _inWatch = false;
    if (!_finished && !_readPaused.load())
        readNext();
    _reportsWaiting = false;
    deliverReports();
}

void WebSocketClient::Session::onWatch(unsigned revents)
{
    // Taken from the flags first: what runs below sets them again.
    const bool readable = _wantRead && (revents & (G_IO_IN | G_IO_HUP | G_IO_ERR));
    const bool writable = _wantWrite && (revents & (G_IO_OUT | G_IO_HUP | G_IO_ERR));
    _inWatch = true;
    if (writable)
        writeOnMain();
    if (readable && !_transportDone) {
        _wantRead = false;
        readOnMain();
    }
    _inWatch = false;
    if (_reportsWaiting) {
        // Delivered in this turn, with no thread in between.
        _reportsWaiting = false;
        deliverReports();
    }
    updateWatch();
}

void WebSocketClient::Session::readOnMain()
{
    net::mutable_buffer space;
    if (!prepareRead(&space))
        return;
    const ssize_t n = ::recv(_fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0)
        return onRead(beast::error_code(), static_cast<size_t>(n));
    if (n == 0)
        return onRead(net::error::eof, 0);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return readNext();
    onRead(beast::error_code(errno, boost::system::system_category()), 0);
}

void WebSocketClient::Session::writeOnMain()
{
    while (_writeOffset < _writing.size()) {
        const ssize_t n = ::send(_fd, _writing.data() + _writeOffset, _writing.size() - _writeOffset,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            _writeOffset += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (errno == EINTR)
                continue;
            // The rest when the socket takes more.
            _wantWrite = true;
            return updateWatch();
        }
        const int error = n < 0 ? errno : EPIPE;
        _writeOffset = 0;
        _wantWrite = false;
        return onWritten(beast::error_code(error, boost::system::system_category()));
    }
    _writeOffset = 0;
    _wantWrite = false;
    updateWatch();
    onWritten(beast::error_code());
}

void WebSocketClient::Session::updateWatch()
{
    if (!_watch || _inWatch)
        return;
    const unsigned wanted = (_wantRead ? G_IO_IN : 0) | (_wantWrite ? G_IO_OUT : 0);
    // An fd in the poll set reports a hang-up even when nothing is asked
    // for; one that waits for nothing leaves the set.
    if (wanted == 0) {
        if (_watchTag)
            g_source_remove_unix_fd(_watch, _watchTag);
        _watchTag = nullptr;
    } else if (!_watchTag) {
        _watchTag = g_source_add_unix_fd(_watch, _fd, static_cast<GIOCondition>(wanted));
    } else if (wanted != _watchEvents) {
        // Each change wakes the loop (a write to its eventfd): only real ones.
        g_source_modify_unix_fd(_watch, _watchTag, static_cast<GIOCondition>(wanted));
    }
    _watchEvents = wanted;
}

void WebSocketClient::Session::armCloseTimeout()
{
    if (!_onMain) {
        lowest()->expires_after(std::chrono::seconds(kCloseTimeoutSeconds));
        return;
    }
    if (_transportDone)
        return;
    RunLoop::main().cancelPerform(_closeTimer);
    std::weak_ptr<Session> weak = shared_from_this();
    _closeTimer = RunLoop::main().performAfterDelay([weak] {
        std::shared_ptr<Session> self = weak.lock();
        if (!self || self->_transportDone)
            return;
        self->_closeTimer = 0;
        // As a read that ends with the time-out.
        self->onRead(net::error::timed_out, 0);
    }, kCloseTimeoutSeconds);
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
    session->onTransport([session] { session->abandon(); });
}

void WebSocketClient::open()
{
    std::shared_ptr<Session> session = _session;
    net::post(NetworkThread::context(), [session] { session->start(); });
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

// The inside of the WebSocket client (see WebSocketClient.h), shared by its
// parts: the main-thread face and its side of a session
// (WebSocketClient.cpp), the connection and the upgrade handshake
// (WebSocketHandshake.cpp), reading, writing and closing on the network
// thread (WebSocketSession.cpp), and a plain connection on the main loop
// (WebSocketMainLoop.cpp). For those files only.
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
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <glib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/RunLoop.h"
#include "platform/linux/WebSocketClient.h"
#include "platform/linux/WebSocketFrames.h"

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace wsclient {

// The one network thread of the WebSocket clients. It is made on first use
// and stopped when the process exits, before the run loop it reports to
// goes away; sessions still open then are simply left.
class NetworkThread {
public:
    static net::io_context& context();

private:
    NetworkThread();
    static NetworkThread* start();
    void run();

    net::io_context _io;
    net::executor_work_guard<net::io_context::executor_type> _guard;
    std::thread _thread;
    static NetworkThread* s_running;
};

struct Endpoint {
    bool secure = false;
    std::string host;        // for DNS, TLS name checks and SNI (no brackets)
    std::string hostHeader;  // as the URL wrote it, with its port when given
    std::string port;
    std::string target;      // path and query
};

// The endpoint of a ws:// or wss:// URL with a host; false for anything else.
bool parseEndpoint(const std::string& url, Endpoint* out);
// A subprotocol is an HTTP token: anything else could change the request.
bool isToken(const std::string& text);

} // namespace wsclient

class WebSocketClient::Session : public std::enable_shared_from_this<WebSocketClient::Session> {
public:
    Session(const std::weak_ptr<WebSocketClient>& client, wsclient::Endpoint endpoint, std::vector<std::string> protocols,
            bool verifyPeer, std::string caFilePath);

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
    const wsclient::Endpoint _endpoint;
    const std::vector<std::string> _protocols;
    const bool _verifyPeer;
    const std::string _caFilePath;

    // Network thread.
    tcp::resolver _resolver;
    // The close handshake's deadline. Not the stream's own expiry: that
    // applies only to operations started after it is set, and a read (or
    // a write the peer stopped taking) is always under way already.
    net::steady_timer _closeDeadline;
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

template <class F>
void WebSocketClient::Session::onTransport(F f)
{
    if (_onMain)
        return f();
    auto self = shared_from_this();
    net::post(wsclient::NetworkThread::context(), [self, f] {
        // Handed over meanwhile: the main thread adopts the socket first (its
        // task is queued already), then this runs there.
        if (self->_handedOff)
            RunLoop::main().dispatchAsync(f);
        else
            f();
    });
}

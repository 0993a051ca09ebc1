// A WebSocket session on the network thread: the network thread itself,
// reading and parsing frames, writing and closing, and the reports handed
// to the main thread (see WebSocketSession.h).
#include "platform/linux/WebSocketSession.h"

#include <boost/asio/write.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/Log.h"
#include "platform/linux/OpenSslExit.h"

namespace {

// The first bytes one read asks for; a frame announced longer asks for more.
constexpr size_t kReadBytes = 64 * 1024;

} // namespace

namespace wsclient {

NetworkThread::NetworkThread() : _guard(net::make_work_guard(_io)) {}

net::io_context& NetworkThread::context()
{
    static NetworkThread* thread = start();
    return thread->_io;
}

NetworkThread* NetworkThread::start()
{
    // The run loop is set up first so that its own clean-up at exit runs
    // after this thread has stopped (handlers run in the reverse order of
    // their registration), and so is OpenSSL's (see OpenSslExit.h). The
    // host loads libcrypto on first use; every session needs it (the
    // handshake's key and its check).
    RunLoop::main();
    auto* thread = new NetworkThread();
    thread->_thread = std::thread([thread] { thread->run(); });
    s_running = thread;
    stopBeforeOpenSslCleanup([] {
        s_running->_io.stop();
        if (s_running->_thread.joinable())
            s_running->_thread.join();
    });
    return thread;
}

void NetworkThread::run()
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

NetworkThread* NetworkThread::s_running = nullptr;

} // namespace wsclient

WebSocketClient::Session::Session(const std::weak_ptr<WebSocketClient>& client, wsclient::Endpoint endpoint,
                                  std::vector<std::string> protocols, bool verifyPeer, std::string caFilePath)
    : _client(client), _endpoint(std::move(endpoint)), _protocols(std::move(protocols)), _verifyPeer(verifyPeer),
      _caFilePath(std::move(caFilePath)), _resolver(wsclient::NetworkThread::context()),
      _closeDeadline(wsclient::NetworkThread::context()),
      _in(kMaxMessageBytes + 16 + kMaxReadBytes), _reader(kMaxMessageBytes)
{
    unsigned char seed[8];
    if (RAND_bytes(seed, sizeof seed) != 1)
        std::memcpy(seed, &_maskState, sizeof seed);
    std::memcpy(&_maskState, seed, sizeof seed);
    _maskState |= 1;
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
    _closeDeadline.cancel();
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

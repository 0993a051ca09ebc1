// A plain WebSocket connection on the main loop: once open, its socket is
// watched by a GLib source of the default main context and read and written
// there, so a message and its answer cost no thread hop (see
// WebSocketSession.h).
#include "platform/linux/WebSocketSession.h"

#include <sys/socket.h>

#include <cerrno>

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
    if (_transportDone)
        return;
    if (!_onMain) {
        std::weak_ptr<Session> weak = shared_from_this();
        _closeDeadline.expires_after(std::chrono::seconds(kCloseTimeoutSeconds));
        _closeDeadline.async_wait([weak](const beast::error_code& ec) {
            std::shared_ptr<Session> self = weak.lock();
            if (ec || !self || self->_transportDone)
                return;
            // As a read that ends with the time-out; closing the stream
            // ends the operations still under way.
            self->onRead(net::error::timed_out, 0);
        });
        return;
    }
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

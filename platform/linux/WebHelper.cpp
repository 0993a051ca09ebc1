// The runtime's link to its web helper (see WebHelper.h).
#include "platform/linux/WebHelper.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/Log.h"
#include "platform/linux/RunLoop.h"

// Passed to posix_spawn so the helper gets the runtime's environment.
extern char** environ;

using webhelper::Message;

namespace {

// The period of onTimer: pings, hang checks, the idle stop and reaping happen at most this often.
constexpr guint kTimerMs = 250;
constexpr int64_t kPingIntervalUs = 1000000;
// A view-less helper stays this long for the next view.
constexpr int64_t kIdleStopUs = 1000000;
// A helper told to quit gets this long before it is killed.
constexpr int64_t kQuitGraceUs = 5000000;
// Unsent messages past this mean the helper stopped reading.
constexpr size_t kMaxPendingBytes = size_t(256) << 20;

std::string gExecutablePath;
// How long an owed answer may be missing before the runtime ends the helper; gPageHangSeconds goes
// to the helper as --hang-seconds.
double gHelperHangSeconds = 10.0;
double gPageHangSeconds = 5.0;

} // namespace

// GLib's callbacks, with its exact signatures.
struct WebHelperLoop {
    // A callback answering false removes its source; the code that returns false clears the stored
    // source id first, so end() does not remove it again.
    static gboolean socket(gint, GIOCondition condition, gpointer self)
    {
        return static_cast<WebHelper*>(self)->onSocket(condition) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    static gboolean timer(gpointer self)
    {
        return static_cast<WebHelper*>(self)->onTimer() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
};

void WebHelperWatch::expectAnswer(int64_t now)
{
    // An answer is owed, and the silence is counted from now.
    _owed = true;
    _silentSince = now;
}

void WebHelperWatch::heard(int64_t now)
{
    // max keeps an earlier time from moving the silence clock back.
    _silentSince = std::max(_silentSince, now);
}

void WebHelperWatch::flushed(int64_t now, size_t waitingBefore, size_t waitingAfter)
{
    // A backlog that shrinks after the socket was full shows that the helper is reading, so it
    // counts as hearing from it; a backlog that does not shrink does not.
    if (_socketFull && waitingAfter < waitingBefore)
        heard(now);
    _socketFull = waitingAfter > 0;
}

bool WebHelperWatch::hung(int64_t now)
{
    // Ticks more than kStallUs apart mean the runtime itself was stalled, so the silence restarts
    // from now and the runtime's own pause is not blamed on the helper.
    if (_lastTick && now - _lastTick > kStallUs)
        _silentSince = std::max(_silentSince, now);
    _lastTick = now;
    // With a 10-second limit and silence since t, the first tick after t + 10 s reports the hang.
    return _owed && now - _silentSince > _limitUs;
}

WebHelper& WebHelper::shared()
{
    // Never destroyed: views may outlive static destruction; the helper
    // process is ended by the exit handler instead.
    static WebHelper* helper = new WebHelper();
    return *helper;
}

void WebHelper::setHangSeconds(double helperSeconds, double pageSeconds)
{
    // A value of zero or less, or NaN, leaves the current value.
    if (helperSeconds > 0)
        gHelperHangSeconds = helperSeconds;
    if (pageSeconds > 0)
        gPageHangSeconds = pageSeconds;
}

void WebHelper::setExecutablePath(const std::string& path)
{
    gExecutablePath = path;
}

std::string WebHelper::executablePath()
{
    // The order is: a set path, then the helper beside this executable, then the path fixed when
    // building; empty when none is found.
    if (!gExecutablePath.empty())
        return gExecutablePath;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / "game-runtime-webview";
        if (access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
#ifdef ENGINE_WEB_HELPER_PATH
    if (access(ENGINE_WEB_HELPER_PATH, X_OK) == 0)
        return ENGINE_WEB_HELPER_PATH;
#endif
    return std::string();
}

bool WebHelper::start()
{
    // An existing helper is reused. Once atExit has run, no helper is started.
    if (_pid > 0)
        return true;
    if (_exiting)
        return false;
    const std::string path = executablePath();
    if (path.empty()) {
        engine::printLog("web view: the web helper executable (game-runtime-webview) was not found");
        return false;
    }
    int pair[2];
    // Both ends are close-on-exec, so no other child inherits them; the helper's duplicate made by
    // dup2 does not carry the flag.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        engine::printLog("web view: cannot make the web helper's socket");
        return false;
    }
    // The helper's end becomes its descriptor 3; nothing else of ours is
    // inherited.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    // In the child, every descriptor from 4 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    const std::string parent = std::to_string(getpid());
    char hang[32];
    // g_ascii_dtostr always writes a dot as the decimal point, whatever the locale.
    g_ascii_dtostr(hang, sizeof hang, gPageHangSeconds);
    const char* argv[] = {path.c_str(), "--fd", "3", "--parent", parent.c_str(), "--hang-seconds", hang, nullptr};
    // A process group of its own, so that a terminal's Ctrl+C reaches the
    // runtime (which then ends the helper) and not the helper first; no
    // signal blocked or ignored from the runtime.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The child gets an empty signal mask and the default action for every signal.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Group 0 means a new group whose id is the child's pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the helper's end is closed either way, so the helper's exit shows as a
    // closed socket on pair[0].
    close(pair[1]);
    if (failed) {
        close(pair[0]);
        engine::printLog("web view: cannot start the web helper %s", path.c_str());
        return false;
    }
    static bool exitHandler = false;
    // The exit handler is registered once per process, after the first successful spawn.
    if (!exitHandler) {
        exitHandler = true;
        std::atexit(&WebHelper::atExit);
    }
    // Non-blocking, so reads and writes from the main loop never block.
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    _pid = pid;
    // Callbacks and posted ends keep the generation they saw and do nothing once it has changed.
    ++_generation;
    _channel = std::make_unique<webhelper::Channel>(pair[0]);
    _helloSeen = false;
    _pingSent = 0;
    _pingSentAt = g_get_monotonic_time();
    _received = 0;
    _watch = WebHelperWatch();
    // The Hello is the first owed answer. _pingSentAt is now, so the first ping comes a full
    // interval later.
    _watch.expectAnswer(_pingSentAt);
    _idleSince = 0;
    _readWatch = g_unix_fd_add(pair[0], GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               &WebHelperLoop::socket, this);
    // One timer serves successive helpers; it is added only when none is running.
    if (!_timer)
        _timer = g_timeout_add(kTimerMs, &WebHelperLoop::timer, this);
    return true;
}

uint32_t WebHelper::attach(WebHelperPeer* peer, float width, float height, float scale, bool visible)
{
    if (_peers.size() >= kMaxViews) {
        engine::printLog("web view: %zu web views are open already; no more pages open until one closes",
                         _peers.size());
        return 0;
    }
    if (!start())
        return 0;
    // Ids start at 1, because 0 reports a failure and addresses helper-wide messages.
    const uint32_t id = ++_nextId;
    _peers[id] = peer;
    _idleSince = 0;
    send(id, Message::CreateView, webhelper::Writer().f32(width).f32(height).f32(scale).u8(visible ? 1 : 0));
    return id;
}

void WebHelper::detach(uint32_t id)
{
    // Taking the id out of _ending lets a view closed while end() tells the others miss its
    // helperEnded.
    _ending.erase(id);
    if (!_peers.erase(id))
        return;
    if (_channel) {
        // Sent directly, because send() drops messages for ids no longer in _peers.
        _channel->send(webhelper::Writer().finish(Message::DestroyView, id));
        flush();
    }
    if (_peers.empty())
        scheduleIdleStop();
}

void WebHelper::send(uint32_t id, Message type, const webhelper::Writer& payload)
{
    // Messages for unknown views, or sent after the helper ended, are dropped.
    if (!_channel || !_peers.count(id))
        return;
    _channel->send(payload.finish(type, id));
    flush();
}

bool WebHelper::flushChannel()
{
    const size_t before = _channel->pendingBytes();
    const bool there = _channel->flush();
    _watch.flushed(g_get_monotonic_time(), before, _channel->pendingBytes());
    return there;
}

void WebHelper::flush()
{
    if (!_channel)
        return;
    // Ends are deferred: a view sending a message must not hear of its
    // helper's end from inside that call.
    if (!flushChannel()) {
        endSoon("closed its socket");
        return;
    }
    // A backlog over 256 MiB.
    if (_channel->pendingBytes() > kMaxPendingBytes) {
        endSoon("stopped reading");
        return;
    }
    // The write watch is added once and stays until onSocket sees the backlog empty.
    if (_channel->hasPending() && !_writeWatch) {
        _writeWatch = g_unix_fd_add(_channel->fd(), G_IO_OUT, &WebHelperLoop::socket, this);
    }
}

bool WebHelper::onSocket(unsigned condition)
{
    if (!_channel)
        return false;
    if (condition & G_IO_OUT) {
        if (!flushChannel()) {
            _writeWatch = 0;
            end("closed its socket");
            return false;
        }
        if (_channel->hasPending())
            return true;
        _writeWatch = 0;
        return false;
    }
    std::vector<webhelper::Incoming> messages;
    const auto result = _channel->receive(messages);
    // Any received byte counts as hearing from the helper, even before a whole message has
    // arrived.
    if (_channel->receivedBytes() != _received) {
        _received = _channel->receivedBytes();
        _watch.heard(g_get_monotonic_time());
    }
    // A handler may end the helper or start a new one, so the messages left belong to an ended
    // helper and are skipped.
    const uint64_t generation = _generation;
    for (auto& message : messages) {
        if (_generation != generation)
            return false; // the helper ended while an earlier message was handled
        dispatch(message, generation);
    }
    if (_generation != generation)
        return false;
    if (result != webhelper::Channel::ReadResult::Ok) {
        _readWatch = 0;
        end(result == webhelper::Channel::ReadResult::Closed ? "exited" : "broke the protocol");
        return false;
    }
    return true;
}

void WebHelper::dispatch(webhelper::Incoming& message, uint64_t generation)
{
    webhelper::Reader reader(message.payload.data(), message.payload.size());
    // The first message must be a complete Hello with the expected magic and version; it settles
    // the answer start() made owed.
    if (!_helloSeen) {
        const uint32_t magic = reader.u32(), version = reader.u32();
        if (message.type != Message::Hello || !reader.complete() || magic != webhelper::kMagic ||
            version != webhelper::kVersion) {
            end("speaks another protocol");
            return;
        }
        _helloSeen = true;
        _watch.answered();
        return;
    }
    if (message.view == 0) {
        if (message.type == Message::Pong) {
            const uint32_t sequence = reader.u32();
            // A pong for an older ping is ignored; only the latest one settles the owed answer.
            if (reader.complete() && sequence == _pingSent)
                _watch.answered();
        }
        return;
    }
    auto it = _peers.find(message.view);
    if (it == _peers.end())
        return; // a view detached while the message was on its way
    // A peer rejecting a message ends the helper, unless its handling already ended it.
    if (!it->second->helperMessage(message, reader) && _generation == generation)
        end("sent a malformed message");
}

void WebHelper::scheduleIdleStop()
{
    // attach resets this to 0; onTimer quits the helper after kIdleStopUs with no view.
    _idleSince = g_get_monotonic_time();
}

bool WebHelper::onTimer()
{
    const int64_t now = g_get_monotonic_time();
    // Reaping first collects, on every tick, the helpers that have finished quitting.
    reapExited(false);
    if (_pid > 0) {
        _watch.setLimit(static_cast<int64_t>(gHelperHangSeconds * 1e6));
        const bool hung = _watch.hung(now);
        if (_peers.empty() && _idleSince && now - _idleSince >= kIdleStopUs) {
            // No view for a while: let the helper go (it exits when its
            // socket closes; killed if it does not).
            _channel->send(webhelper::Writer().finish(Message::Quit, 0));
            _channel->flush();
            // Recorded with now, so the helper gets kQuitGraceUs before SIGKILL. _pid is zeroed
            // before end(), so end() does not kill it.
            _quitting.emplace_back(_pid, now);
            _pid = 0;
            end(nullptr);
        } else if (_watch.owed()) {
            if (hung)
                end("stopped answering");
        } else if (now - _pingSentAt >= kPingIntervalUs) {
            ++_pingSent;
            _pingSentAt = now;
            _watch.expectAnswer(now);
            _channel->send(webhelper::Writer().u32(_pingSent).finish(Message::Ping, 0));
            flush();
        }
    }
    // The timer removes itself once no helper runs and none awaits reaping; start() adds it back.
    if (_pid <= 0 && _quitting.empty()) {
        _timer = 0;
        return false;
    }
    return true;
}

void WebHelper::endSoon(const char* why)
{
    // Only one end is posted at a time; the generation check drops it when the helper has already
    // ended or been replaced.
    if (_endPosted)
        return;
    _endPosted = true;
    const uint64_t generation = _generation;
    // A delay of 0 runs it on a later turn of the main run loop, outside the caller's call.
    RunLoop::main().performAfterDelay(
        [this, why, generation] {
            _endPosted = false;
            if (_generation == generation && _pid > 0)
                end(why);
        },
        0);
}

void WebHelper::end(const char* why)
{
    if (why)
        engine::printLog("web view: the web helper %s; its pages are gone", why);
    if (_readWatch)
        g_source_remove(_readWatch);
    if (_writeWatch)
        g_source_remove(_writeWatch);
    _readWatch = _writeWatch = 0;
    _channel.reset();
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        // Time 0 marks a helper already killed: reapExited gives it no grace and only collects it.
        _quitting.emplace_back(_pid, 0);
        _pid = 0;
    }
    ++_generation;
    reapExited(false);
    // A view told may close other views (or open new ones, in a new
    // helper): each is taken out before it is told, and one closed
    // meanwhile leaves the list through detach.
    _ending.insert(_peers.begin(), _peers.end());
    _peers.clear();
    while (!_ending.empty()) {
        WebHelperPeer* peer = _ending.begin()->second;
        _ending.erase(_ending.begin());
        peer->helperEnded();
    }
}

void WebHelper::reapExited(bool wait)
{
    const int64_t now = g_get_monotonic_time();
    for (auto it = _quitting.begin(); it != _quitting.end();) {
        pid_t pid = it->first;
        // On wait, a helper told to quit gets up to 200 polls 10 ms apart, about two seconds, to
        // exit by itself before SIGKILL.
        if (it->second && (wait || now - it->second > kQuitGraceUs)) {
            // Told to quit long ago, or the process is ending: no more grace.
            if (wait) {
                for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                    usleep(10000);
            }
            kill(pid, SIGKILL);
            it->second = 0;
        }
        // A blocking wait when the process is ending, a polling one otherwise. An entry leaves
        // once reaped, or when waitpid fails for a reason other than EINTR.
        const pid_t done = waitpid(pid, nullptr, wait ? 0 : WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            it = _quitting.erase(it);
        else
            ++it;
    }
}

void WebHelper::stop()
{
    if (_pid > 0) {
        _quitting.emplace_back(_pid, g_get_monotonic_time());
        _pid = 0;
        // end() closes the socket, which tells the helper to go, and tells every view;
        // reapExited(true) then waits for it.
        end(nullptr);
    }
    reapExited(true);
}

void WebHelper::atExit()
{
    // Unlike stop(), no view is told: the peers are dropped without helperEnded while the process
    // exits.
    WebHelper& self = shared();
    self._exiting = true;
    if (self._pid > 0) {
        // Closing the socket tells the helper to go; it gets a moment to take
        // its web processes down with it.
        self._quitting.emplace_back(self._pid, g_get_monotonic_time());
        self._pid = 0;
        if (self._readWatch)
            g_source_remove(self._readWatch);
        if (self._writeWatch)
            g_source_remove(self._writeWatch);
        self._readWatch = self._writeWatch = 0;
        self._channel.reset();
        self._peers.clear();
    }
    // Blocks until every helper told to quit has been reaped.
    self.reapExited(true);
}

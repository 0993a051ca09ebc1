// The runtime's link to its web helper: the separate executable
// (game-runtime-webview, WebHelperMain.cpp) in which WPE WebKit draws and
// runs the pages of every web view. WPE cannot live in the runtime's own
// process: it exports the same unversioned jsc_* symbols as the
// JavaScriptCore the runtime hosts, and both claim SIGUSR1, so one engine
// would run on the other's code. The runtime links no WebKit at all.
//
// One helper serves all views of the process. It is started for the first
// view, stopped a moment after the last view goes, and restarted by the
// next view after it died. A helper that dies, stops answering pings (see
// WebHelperWatch), or sends something that breaks the protocol
// (WebHelperProtocol.h) is killed and every view it served ends
// (WebHelperPeer::helperEnded); the game never waits for it. Main thread only: its socket is watched on the main
// run loop.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/WebHelperProtocol.h"

// A view living in the helper.
class WebHelperPeer {
public:
    virtual ~WebHelperPeer() = default;
    // A message for this view; false when it is malformed (the helper is
    // then taken as broken). The peer may take the message's descriptor.
    virtual bool helperMessage(webhelper::Incoming& message, webhelper::Reader& payload) = 0;
    // The helper ended (died, hung or broke the protocol): the view's page
    // is gone. The peer is already detached.
    virtual void helperEnded() = 0;
};

// When the helper counts as hung: it owes an answer (its first message, or
// the answer to a ping) and, for longer than the limit, nothing moved
// between the two processes (no byte read from it, none taken by it) while
// this side listened. The socket takes what this side writes while it has
// room, whether or not the helper reads: only bytes it takes after it was
// full show the helper taking them. Time during which this side's main thread did not run
// its timer (a long frame, a large text converted) does not count: the
// answer may be waiting unread in the socket, and a page large enough for
// its transfer to take a while keeps it moving. Times in microseconds.
class WebHelperWatch {
public:
    // A tick later than this after the one before means this side stalled.
    static constexpr int64_t kStallUs = 1000000;

    void setLimit(int64_t limitUs) { _limitUs = limitUs; }
    // An answer is owed from now (a helper started, a ping sent).
    void expectAnswer(int64_t now);
    void answered() { _owed = false; }
    bool owed() const { return _owed; }
    // Bytes moved either way.
    void heard(int64_t now);
    // A flush of what this side writes, with the bytes still waiting to be
    // written before and after it.
    void flushed(int64_t now, size_t waitingBefore, size_t waitingAfter);
    // Called at each tick of the timer: true when the helper counts as hung.
    bool hung(int64_t now);

private:
    int64_t _limitUs = 10000000;
    int64_t _silentSince = 0;
    int64_t _lastTick = 0;
    bool _owed = false;
    bool _socketFull = false;
};

class WebHelper {
public:
    static WebHelper& shared();

    // Views the helper serves at once at the most: each page costs a web
    // process of a few hundred megabytes.
    static constexpr size_t kMaxViews = 8;

    // Registers a view and creates it in the helper (starting the helper when
    // none runs). Answers the view's id, 0 when no helper can be started or
    // kMaxViews views are open.
    uint32_t attach(WebHelperPeer* peer, float width, float height, float scale, bool visible);
    // Removes the view from the helper. Unknown ids are ignored.
    void detach(uint32_t id);
    // Sends a message about a view (nothing when the view is not attached).
    void send(uint32_t id, webhelper::Message type, const webhelper::Writer& payload = webhelper::Writer());

    bool running() const { return _pid > 0; }
    pid_t pid() const { return _pid; }
    size_t viewCount() const { return _peers.size(); }

    // Seconds without an answer after which the helper counts as hung, and
    // seconds a page's web process may not answer before the helper ends it.
    // Taken by helpers started afterwards.
    static void setHangSeconds(double helperSeconds, double pageSeconds);
    // Ends the helper now (its views end); then waits for it to exit.
    void stop();

    // Where the helper executable is: the one set, else beside the running
    // executable, else where the build put it.
    static std::string executablePath();
    // Runs another helper executable from now on ("" for the default).
    static void setExecutablePath(const std::string& path);

private:
    WebHelper() = default;
    bool start();
    void end(const char* why);
    void flush();
    void dispatch(webhelper::Incoming& message, uint64_t generation);
    void scheduleIdleStop();
    void reapExited(bool wait);
    void endSoon(const char* why);
    bool onSocket(unsigned condition);
    bool onTimer();
    // Flushes the channel; true while the helper is there, noting whether
    // it took bytes.
    bool flushChannel();
    static void atExit();
    friend struct WebHelperLoop;

    pid_t _pid = 0;
    uint64_t _generation = 0;
    std::unique_ptr<webhelper::Channel> _channel;
    unsigned _readWatch = 0;
    unsigned _writeWatch = 0;
    unsigned _timer = 0;
    bool _helloSeen = false;
    uint32_t _pingSent = 0;
    int64_t _pingSentAt = 0;
    WebHelperWatch _watch;
    // Bytes read from the helper so far (its channel's count).
    size_t _received = 0;
    int64_t _idleSince = 0;
    uint32_t _nextId = 0;
    bool _exiting = false;
    bool _endPosted = false;
    std::map<uint32_t, WebHelperPeer*> _peers;
    // Views of a helper that ended, not yet told: one told may close others.
    std::map<uint32_t, WebHelperPeer*> _ending;
    // Helpers told to quit that have not been reaped yet, with the time
    // they were told.
    std::vector<std::pair<pid_t, int64_t>> _quitting;
};

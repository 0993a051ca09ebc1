// The global script class WebSocket, driven by scripts in a running
// application (whole module list) against the ws peer on loopback.
#include <gtest/gtest.h>

#include <string>

#include "network/WebSocket.h"
#include "scripting/js-bindings/manual/jsb_websocket.h"
#include "tests/native/network/ScriptAppSupport.h"
#include "tests/native/network/PeerProcess.h"

using engine::network::WebSocket;

namespace {

// Scripts record what happened in "events" (an array of strings); the
// registerNativeRef pair counts links and unlinks to the global object.
const char* kPrelude = R"(
var events = [];
function note(s) { events.push(String(s)); }
function describe(d) {
    if (d instanceof ArrayBuffer) return 'buffer[' + Array.prototype.join.call(new Uint8Array(d), ',') + ']';
    return typeof d + ':' + JSON.stringify(d);
}
var links = 0;
jsb.registerNativeRef = function (owner, child) { if (owner === this) links++; };
jsb.unregisterNativeRef = function (owner, child) { if (owner === this) links--; };
)";

// Each test gets a freshly started script app whose prelude defines the event log and the link
// counter, and it talks to one ws peer process shared by the whole suite; live sockets and
// delegates are counted against a per-test baseline.
class WebSocketBindingTest : public apptest::AppTest {
protected:
    static void SetUpTestSuite()
    {
        apptest::AppTest::SetUpTestSuite();
        // The peer starts once for the suite and is deleted in TearDownTestSuite, so every test
        // reaches the same server and its /echo, /greet and /flood paths.
        server = new peer::Process("ws", "server.js");
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override
    {
        // A port of 0 means the peer process never came up; the assertion stops this test before
        // any script runs against a dead server.
        ASSERT_GT(server->port(), 0) << "the ws peer did not start (npm ci in tests/peers/ws)";
        // Both counts are snapshots taken before the app starts, so TearDown and the tests compare
        // against this baseline rather than against zero.
        liveSockets = WebSocket::liveSocketList().size();
        liveDelegates = JSB_WebSocketDelegate::liveCount();
        // Every test starts from a new context holding only the prelude, so "events" and "links"
        // begin empty here.
        app = nettest::startScriptApp(kPrelude);
    }
    void TearDown() override
    {
        // The engine's clean-up finalizes what the scripts still hold;
        // every socket and listener is gone once its close report is in.
        apptest::AppTest::TearDown();
        // The base TearDown finalizes what scripts still hold, but sockets go away only after
        // their close reports arrive, so this pumps the loop until both counts are back to the
        // snapshot.
        EXPECT_TRUE(apptest::pumpUntil([this] {
            return WebSocket::liveSocketList().size() == liveSockets &&
                   JSB_WebSocketDelegate::liveCount() == liveDelegates;
        })) << WebSocket::liveSocketList().size() - liveSockets << " sockets left";
    }

    std::string url(const std::string& path) { return server->url("ws", path); }
    std::string quoted(const std::string& text) { return "'" + text + "'"; }
    std::string logText() { return evalText("events.join('|')"); }
    // Only the newest entry is compared, so the wait ends as soon as the log ends with the given
    // text, not when that text first appears anywhere in it.
    bool waitForLog(const std::string& last, double seconds = apptest::kEventDeadlineSeconds)
    {
        return apptest::pumpUntil([&] { return evalText("events[events.length - 1]") == last; }, seconds);
    }
    // Stderr is captured only around this one evaluation, so the returned text covers just the
    // binding's log output for this source.
    std::string evalCapturingErrors(const std::string& source, std::string* err)
    {
        ::testing::internal::CaptureStderr();
        std::string out = evalText(source);
        *err = ::testing::internal::GetCapturedStderr();
        return out;
    }

    static peer::Process* server;
    size_t liveSockets = 0;
    int liveDelegates = 0;
};

peer::Process* WebSocketBindingTest::server = nullptr;

TEST_F(WebSocketBindingTest, SendFormsArriveExactlyAndEventsCarryTheirTarget)
{
    // The log records readyState 0 and an empty protocol at construction; the peer answers with
    // "chat", the first offered subprotocol, which onopen then shows.
    evalText("var ws = new WebSocket(" + quoted(url("/echo")) + ", ['chat', 'other']);"
             "note('state ' + ws.readyState + ' ' + ws.url + ' ' + (ws.URL === ws.url) + ' [' + ws.protocol + ']');"
             // There is no binaryType: binary messages stay ArrayBuffers.
             "ws.binaryType = 'blob';"
             "ws.onopen = function (e) {"
             "  note('open ' + e.type + ' ' + (e.target === ws) + ' ' + (this === ws) + ' ' + ws.protocol);"
             "  ws.send('text \"q\" \\\\ \\u00e9');"
             "  ws.send('');"
             "  ws.send('a\\u0000b');"
             "  var big = new Uint8Array([9, 8, 7, 6, 5]);"
             "  ws.send(big.subarray(1, 3));"
             "  ws.send(new Uint8Array([1, 2, 255]).buffer);"
             // Every view sends the bytes it views.
             "  ws.send(new BigInt64Array([1n, -2n]));"
             "  ws.send(new DataView(new Uint8Array([1, 2, 3, 4, 5]).buffer, 1, 3));"
             "  ws.send({});"
             "  ws.send(42); ws.send(null); ws.send(undefined); ws.send(true);"
             "  ws.send('last');"
             "};"
             "ws.onmessage = function (e) {"
             "  note(e.type + ' ' + describe(e.data));"
             "  if (e.data === 'last') ws.close();"
             "};"
             "ws.onclose = function (e) { note('close ' + e.type + ' ' + (e.target === ws) + ' ' + ws.readyState); };"
             "ws.onerror = function (e) { note('error'); };");
    ASSERT_TRUE(waitForLog("close close true 3")) << logText();
    // Traced sends: subarray(1, 3) of [9,8,7,6,5] arrives as [8,7]; BigInt64Array [1n, -2n]
    // arrives as sixteen little-endian bytes; the DataView at offset 1, length 3 arrives as
    // [2,3,4]. Of {}, 42, null, undefined and true, only one message arrives, an empty buffer.
    EXPECT_EQ(logText(), "state 0 " + url("/echo") + " true []|"
                         "open open true true chat|"
                         "message string:\"text \\\"q\\\" \\\\ é\"|"
                         "message string:\"\"|"
                         "message string:\"a\\u0000b\"|"
                         "message buffer[8,7]|"
                         "message buffer[1,2,255]|"
                         "message buffer[1,0,0,0,0,0,0,0,254,255,255,255,255,255,255,255]|"
                         "message buffer[2,3,4]|"
                         "message buffer[]|"
                         "message string:\"last\"|"
                         "close close true 3");
    // close linked the object to the global object until its close report.
    EXPECT_EQ(evalText("links"), "0");
    // The state constants are on the constructor; bufferedAmount stays 0 and extensions is an
    // empty string after close.
    EXPECT_EQ(evalText("[WebSocket.CONNECTING, WebSocket.OPEN, WebSocket.CLOSING, WebSocket.CLOSED, "
                       "ws.bufferedAmount, JSON.stringify(ws.extensions)].join()"),
              "0,1,2,3,0,\"\"");
}

TEST_F(WebSocketBindingTest, ConstructorFormsAndRefusals)
{
    std::string err;
    const std::string source = "scripting/js-bindings/manual/jsb_websocket.cpp";

    // No arguments fail the argument count check, which allows one to three; the construction then
    // throws a TypeError and the binding logs both the count message and the failed invocation.
    EXPECT_EQ(evalCapturingErrors("try { new WebSocket(); 'made' } catch (e) { e.name }", &err), "TypeError");
    EXPECT_NE(err.find("[ERROR] (" + source + ", 379): wrong number of arguments: 0, was expecting 1<= and <=3\n"),
              std::string::npos) << err;
    EXPECT_NE(err.find("[ERROR] Failed to invoke WebSocket_constructor, location: " + source + ":382\n"),
              std::string::npos) << err;

    // An empty URL, and an http URL with an empty protocol list, both make socket init fail; each
    // is reported from a different place in the binding, as the two expected messages show.
    EXPECT_EQ(evalCapturingErrors("try { new WebSocket(''); 'made' } catch (e) { e.name }", &err), "TypeError");
    EXPECT_NE(err.find("[ERROR] (" + source + ", 361): WebSocket init failed!\n"), std::string::npos) << err;
    EXPECT_EQ(evalCapturingErrors("try { new WebSocket('http://127.0.0.1/', []); 'made' } catch (e) { e.name }", &err),
              "TypeError");
    EXPECT_NE(err.find("[ERROR] (" + source + ", 343): WebSocket init failed!\n"), std::string::npos) << err;

    // Protocols as one string give one subprotocol, as a number none; a
    // third argument that is not a string is no certificate file.
    evalText("var seen = [];"
             "[['chat'], [7], [undefined, null]].forEach(function (args, i) {"
             "  var ws = new WebSocket(" + quoted(url("/echo")) + ", args[0], args[1]);"
             "  ws.onopen = function () { seen[i] = '[' + ws.protocol + ']'; ws.close(); };"
             "  ws.onclose = function () { note('closed ' + i); };"
             "  ws.onerror = function () { seen[i] = 'error'; };"
             "});");
    // Each of the three sockets logs one entry when it closes, so three entries mean all have
    // closed and "seen" is filled in.
    ASSERT_TRUE(apptest::pumpUntil([this] { return evalText("events.length") == "3"; })) << logText();
    EXPECT_EQ(evalText("seen.join()"), "[chat],[],[]");

    // Calls with a this that is not a WebSocket reach no socket.
    EXPECT_EQ(evalCapturingErrors("WebSocket.prototype.send.call(jsb.FileUtils.getInstance(), 'x');"
                                  "String(Object.getOwnPropertyDescriptor(WebSocket.prototype, 'readyState')"
                                  ".get.call({}))",
                                  &err),
              "undefined");
    // send on an object of another native class logs "Invalid Native Object" and reaches no
    // socket; the readyState getter called on a plain object yields undefined.
    EXPECT_NE(err.find("WebSocket_send : Invalid Native Object"), std::string::npos) << err;
    // send with two arguments logs an argument count error but throws nothing, so the script
    // carries on and returns "ok"; the socket is then closed so it does not outlive the test.
    EXPECT_EQ(evalCapturingErrors("var w = new WebSocket(" + quoted(url("/echo")) + "); w.send(1, 2);"
                                  "w.onclose = function () { note('w closed'); }; w.close(); 'ok'",
                                  &err),
              "ok");
    EXPECT_NE(err.find("[ERROR] (" + source + ", 438): wrong number of arguments: 2, was expecting 1\n"),
              std::string::npos) << err;
    EXPECT_NE(err.find("[ERROR] Failed to invoke WebSocket_send, location: " + source + ":441\n"), std::string::npos)
        << err;
    ASSERT_TRUE(waitForLog("w closed"));
}

TEST_F(WebSocketBindingTest, AFailedConnectionCallsOnerrorThenOncloseAndMissingHandlersAreQuiet)
{
    // A handler a script did not set is no fault: its reports log nothing.
    peer::RefusingPort refusing;
    // The refusing port gives a connection that fails at once, which drives the error path without
    // the peer.
    std::string err;
    ::testing::internal::CaptureStderr();
    // "quiet" has an onmessage getter that closes the socket; "bare" has no handlers at all.
    // Stderr is captured from here until after pumping, so any log about a missing handler would
    // be seen.
    evalText("var bad = new WebSocket('ws://127.0.0.1:" + std::to_string(refusing.port()) + "/');"
             "bad.onopen = function () { note('open'); };"
             "bad.onerror = function (e) { note('error ' + e.type + ' ' + bad.readyState); };"
             "bad.onclose = function (e) { note('close ' + e.type + ' ' + bad.readyState); };"
             "var quiet = new WebSocket(" + quoted(url("/greet")) + ");"
             "Object.defineProperty(quiet, 'onmessage', { get: function () {"
             "  note('onmessage looked up'); quiet.close(); return undefined; } });"
             "quiet.onclose = function () { note('quiet closed'); };"
             "var bare = new WebSocket(" + quoted(url("/greet")) + ");");
    // The four expected entries are "error", "close", "onmessage looked up" and "quiet closed";
    // "bare" adds none because it sets no handler.
    bool done = apptest::pumpUntil([this] { return evalText("events.length") == "4"; });
    bool bareOpen = apptest::pumpUntil([this] { return evalText("bare.readyState") == "1"; });
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << logText();
    ASSERT_TRUE(bareOpen);
    std::string log = logText();
    // onerror comes before onclose, and both see readyState 3.
    EXPECT_NE(log.find("error error 3|close close 3"), std::string::npos) << log;
    EXPECT_EQ(log.find("open"), std::string::npos) << log;
    // The binding looks up onmessage on the object when a message arrives, which runs the getter.
    EXPECT_NE(log.find("onmessage looked up"), std::string::npos) << log;
    EXPECT_EQ(err.find("Can't get"), std::string::npos) << err;
    evalText("bare.onclose = function () { note('bare closed'); }; bare.close();");
    ASSERT_TRUE(waitForLog("bare closed")) << logText();
}

TEST_F(WebSocketBindingTest, AnOpenSocketThatIsCollectedClosesAndFreesBoth)
{
    // With handlers, an open socket the script dropped stays (as in
    // browsers); one nobody ever listened to is let go at its first report,
    // collected, and closed by its finalizer.
    evalText("(function () {"
             "  var kept = new WebSocket(" + quoted(url("/greet")) + ");"
             "  kept.onmessage = function (e) { note('kept ' + e.data); kept.close(); };"
             "  kept.onclose = function () { note('kept closed'); };"
             "  globalThis.held = new WebSocket(" + quoted(url("/echo")) + ");"
             "})();");
    // Garbage is collected on every pump so that "kept", reachable only through its handlers,
    // would be lost here if handlers did not hold it.
    ASSERT_TRUE(apptest::pumpUntil([this] {
        se::ScriptEngine::shared()->collectGarbage();
        return evalText("held.readyState") == "1";
    }));
    // Dropping the last reference to "held", which has no handlers, leaves it to the collector and
    // its finalizer.
    evalText("held = null;");
    ASSERT_TRUE(waitForLog("kept closed")) << logText();
    EXPECT_EQ(logText(), "kept hello|kept closed");
    // Collection is forced each pump until both counts return to the baseline, which requires the
    // finalizer of "held" to close and free its socket.
    ASSERT_TRUE(apptest::pumpUntil([this] {
        se::ScriptEngine::shared()->collectGarbage();
        return WebSocket::liveSocketList().size() == liveSockets && JSB_WebSocketDelegate::liveCount() == liveDelegates;
    }));
}

TEST_F(WebSocketBindingTest, ARestartWithOpenSocketsReachesNothingInTheNewContext)
{
    evalText("var a = new WebSocket(" + quoted(url("/greet")) + ");"
             "a.onopen = function () { note('open a'); a.send('echo me'); };"
             "a.onmessage = function () { note('message'); };"
             "var b = new WebSocket(" + quoted(url("/echo")) + ");");
    // "message" is logged when the reply to "echo me" arrives, so both sockets are open when the
    // relaunch starts.
    ASSERT_TRUE(waitForLog("message"));
    int launches = app->launches;
    // The launch counter rises once the new context is up.
    app->relaunch();
    ASSERT_TRUE(apptest::pumpUntil([&] { return app->launches > launches; }));
    // The new context has its own log; the old sockets' reports (echo, close)
    // must not reach it.
    apptest::pumpUntil([this] {
        // Waits up to the deadline for the old sockets to drain, so their late reports would have
        // had time to reach the new log.
        return WebSocket::liveSocketList().size() == liveSockets && JSB_WebSocketDelegate::liveCount() == liveDelegates;
    });
    // The new context only has the prelude's empty log, and the class is registered again in it.
    EXPECT_EQ(evalText("events.length"), "0");
    EXPECT_EQ(evalText("typeof WebSocket.prototype.send"), "function");
}

TEST_F(WebSocketBindingTest, AThousandSocketsAndAFloodThenARestartWithEverythingInFlight)
{
    // Each socket counts its events; a flood socket counts its messages per
    // frame (the frames keep coming: at most 1 MiB is delivered between ticks).
    evalText("var opened = 0, closed = 0, twice = 0, perFrame = 0, mostPerFrame = 0, flooded = 0;"
             "function gameTick() { perFrame = 0; }"
             "var flood = new WebSocket(" + quoted(url("/flood")) + ");"
             "flood.onmessage = function () {"
             "  flooded++; if (++perFrame > mostPerFrame) mostPerFrame = perFrame; };"
             "for (var i = 0; i < 1000; i++) (function () {"
             "  var s = new WebSocket(" + quoted(url("/echo")) + "), o = 0, c = 0;"
             "  s.onopen = function () { if (++o > 1) twice++; opened++; s.send('x'); };"
             "  s.onmessage = function () { s.send('again'); };"
             "  s.onclose = function () { if (++c > 1) twice++; closed++; };"
             "  globalThis['s' + i] = s;"
             "})();");
    // Opening all 1000 echo sockets and seeing more than 20 flood messages proves both kinds are
    // running at once; every echo socket keeps replying, so traffic never stops.
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("opened == 1000 && flooded > 20") == "true"; }))
        << evalText("opened + ' ' + flooded");
    // The budget runs from one tick to the next: one 1 MiB message at most.
    EXPECT_LE(std::stoi(evalText("mostPerFrame")), 1);
    // No socket has opened or closed twice, and none has closed yet, so everything is still in
    // flight at the relaunch.
    EXPECT_EQ(evalText("twice + ' ' + closed"), "0 0");
    int launches = app->launches;
    app->relaunch();
    ASSERT_TRUE(apptest::pumpUntil([&] { return app->launches > launches; }));
    // All 1001 sockets and their delegates must be freed by the relaunch alone.
    ASSERT_TRUE(apptest::pumpUntil([this] {
        return WebSocket::liveSocketList().size() == liveSockets && JSB_WebSocketDelegate::liveCount() == liveDelegates;
    })) << WebSocket::liveSocketList().size() - liveSockets << " sockets left";
    // None of the old sockets' reports reached the new context.
    EXPECT_EQ(evalText("events.length"), "0");
}

} // namespace

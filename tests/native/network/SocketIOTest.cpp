// The global script class SocketIO, driven by scripts in a running
// application against real servers from npm on loopback: socket.io 0.9.19
// (0.9 framing) and socket.io 1.7.4 (1.x framing), each test run for both.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "network/SocketIO.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_socketio.h"
#include "tests/native/network/ScriptAppSupport.h"
#include "tests/native/network/PeerProcess.h"

namespace {

// Scripts record what happened in "events" (strings); on(name) makes a
// handler that records "<endpoint> <name> <data as JSON>".
const char* kPrelude = R"(
var events = [];
function note(s) { events.push(String(s)); }
function recorder(client, label) {
    ['connect', 'disconnect', 'message', 'json', 'error', 'echo', 'left'].forEach(function (name) {
        client.on(name, function (data) {
            note(label + ' ' + name + ' ' + JSON.stringify(data) + (this === client ? '' : ' (wrong this)'));
        });
    });
    return client;
}
)";

struct Peer {
    const char* folder;
    const char* heartbeatTimeout;  // 0.9: seconds; 1.x: pingTimeout in ms
    const char* heartbeatInterval; // 0.9: seconds; 1.x: pingInterval in ms
    double quietSeconds;           // the heartbeat test's wait, past every deadline above
};

// Names the peer in test listings (GoogleTest would print the pointers' bytes,
// which change from build to build).
void PrintTo(const Peer& peer, std::ostream* os) { *os << peer.folder; }

class SocketIOTest : public apptest::AppTest, public ::testing::WithParamInterface<Peer> {
protected:
    static void SetUpTestSuite() { apptest::AppTest::SetUpTestSuite(); }

    void SetUp() override
    {
        liveListeners = JSB_SocketIODelegate::liveCount();
        app = nettest::startScriptApp(kPrelude);
    }
    void TearDown() override
    {
        if (!certDir.empty())
            std::filesystem::remove_all(certDir);
        apptest::AppTest::TearDown();
        // Listeners go once their connection has closed and their object
        // was collected (the engine's clean-up collects them all).
        EXPECT_TRUE(apptest::pumpUntil([this] {
            engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
            return JSB_SocketIODelegate::liveCount() == liveListeners;
        }))
            << JSB_SocketIODelegate::liveCount() - liveListeners << " listeners left";
    }

    // A test authority (ca.pem, ca.der) and a certificate for 127.0.0.1 it
    // signed, in certDir, which goes with the test.
    bool makeCertificates(std::string* cert, std::string* key)
    {
        char pattern[] = "/tmp/sio_tls_XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        certDir = pattern;
        return peer::makeSignedCertificate(certDir, cert, key);
    }
    std::unique_ptr<peer::Process> startServer(const std::vector<std::string>& extra = {})
    {
        auto server = std::make_unique<peer::Process>(GetParam().folder, "server.js", extra);
        EXPECT_GT(server->port(), 0) << "the Socket.IO peer did not start (npm ci in tests/peers/" << GetParam().folder
                                     << ")";
        return server;
    }
    // The text as a JavaScript string literal.
    std::string quoted(const std::string& text)
    {
        std::string out = "'";
        for (char c : text) {
            if (c == '\\' || c == '\'')
                out += '\\';
            out += c;
        }
        return out + "'";
    }
    std::string eventsText() { return evalText("events.join('|')"); }
    int count(const std::string& event)
    {
        return std::stoi(evalText("events.filter(function (e) { return e == " + quoted(event) + "; }).length"));
    }
    bool v09() const { return std::string(GetParam().folder) == "socketio-0.9"; }
    // Generous: TLS handshakes of the sanitizer build at a load far above the
    // core count have taken over ten seconds.
    bool waitFor(const std::string& event, double seconds = apptest::kEventDeadlineSeconds)
    {
        return apptest::pumpUntil([&] { return evalText("events.indexOf(" + quoted(event) + ") >= 0") == "true"; },
                                  seconds);
    }

    int liveListeners = 0;
    std::string certDir;
};

TEST_P(SocketIOTest, EndpointsShareAConnectionAndEchoExactly)
{
    auto server = startServer();
    ASSERT_GT(server->port(), 0);
    const std::string base = server->url("http", "");
    evalText("var root = recorder(SocketIO.connect(" + quoted(base) + "), '/');"
             "note('tag [' + root.tag + ']'); root.tag = 'main'; root.tag = 5; note('tag [' + root.tag + ']');"
             "root.emit('echo', 'too early');");
    ASSERT_TRUE(waitFor("/ connect null")) << eventsText();
    evalText("var chat = recorder(SocketIO.connect(" + quoted(base + "/chat") + "), '/chat');");
    // A 0.9 endpoint's connect frame carries the endpoint as its data.
    const bool v09 = std::string(GetParam().folder) == "socketio-0.9";
    ASSERT_TRUE(waitFor(v09 ? "/chat connect \"/chat\"" : "/chat connect null")) << eventsText();

    // Quotes, backslashes, non-ASCII text and JSON-looking text survive as
    // one string argument each way.
    evalText("chat.emit('echo', 'q\"b\\\\ \\u00e9\\u4e2d {\"a\":1}');"
             "root.send('plain message');");
    // 0.9 hands a message over as its text, 1.x as the JSON text of its argument.
    ASSERT_TRUE(waitFor(v09 ? "/ message \"plain message\"" : "/ message \"\\\"plain message\\\"\""))
        << eventsText();
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("events.some(function (e) { return e.indexOf('/chat echo') == 0; })") == "true"; }))
        << eventsText();
    EXPECT_EQ(evalText("JSON.parse(JSON.parse(events.filter(function (e) { return e.indexOf('/chat echo') == 0; })[0]"
                       ".slice('/chat echo '.length)))"),
              "q\"b\\ \xC3\xA9\xE4\xB8\xAD {\"a\":1}");

    // Leaving one endpoint of two sends its leave frame: the server tells "/".
    evalText("chat.disconnect();");
    ASSERT_TRUE(waitFor("/ left \"\\\"/chat\\\"\"")) << eventsText();
    evalText("chat.emit('echo', 'after leaving');");
    ASSERT_TRUE(waitFor("/chat error \"Client not yet connected\"")) << eventsText();

    // Leaving the last endpoint closes the transport: "disconnect" with null.
    evalText("root.disconnect();");
    ASSERT_TRUE(waitFor("/ disconnect null")) << eventsText();
    evalText("root.send('closed');");
    ASSERT_TRUE(waitFor("/ error \"Client not yet connected\"")) << eventsText();

    // The server is no longer registered: a new client makes a new connection.
    evalText("var again = recorder(SocketIO.connect(" + quoted(base) + "), 'again');");
    ASSERT_TRUE(waitFor("again connect null")) << eventsText();
    // An event without data goes without an argument (1.x), which the
    // server echoes as null; 0.9 sends one empty argument.
    evalText("again.emit('echo');");
    ASSERT_TRUE(waitFor(v09 ? "again echo \"\\\"\\\"\"" : "again echo \"null\"")) << eventsText();

    // The server ending one endpoint of two: the client hears "disconnect"
    // and cannot send any more, also after the connection is gone.
    evalText("var kicked = recorder(SocketIO.connect(" + quoted(base + "/chat") + "), 'kicked');");
    ASSERT_TRUE(waitFor(v09 ? "kicked connect \"/chat\"" : "kicked connect null")) << eventsText();
    evalText("kicked.emit('kick');");
    ASSERT_TRUE(apptest::pumpUntil([&] {
        return evalText("events.some(function (e) { return e.indexOf('kicked disconnect') == 0; })") == "true";
    })) << eventsText();
    evalText("kicked.emit('echo', 'after kick');");
    ASSERT_TRUE(waitFor("kicked error \"Client not yet connected\"")) << eventsText();
    evalText("again.disconnect();");
    ASSERT_TRUE(waitFor("again disconnect null")) << eventsText();
    evalText("kicked.emit('echo', 'after close'); note('still here');");
    ASSERT_TRUE(waitFor("still here"));

    std::string log = eventsText();
    EXPECT_EQ(log.find("too early"), std::string::npos) << log;
    EXPECT_NE(log.find("/ error \"Client not yet connected\"|"), std::string::npos) << log;
    EXPECT_NE(log.find("tag []|tag [main]"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong this"), std::string::npos) << log;
}

TEST_P(SocketIOTest, HeartbeatsKeepAConnectionWithShortServerTimeoutsAlive)
{
    auto server = startServer({"--heartbeat", GetParam().heartbeatTimeout, GetParam().heartbeatInterval});
    ASSERT_GT(server->port(), 0);
    evalText("var c = recorder(SocketIO.connect(" + quoted(server->url("http", "/chat")) + "), 'c');");
    const std::string connected =
        std::string(GetParam().folder) == "socketio-0.9" ? "c connect \"/chat\"" : "c connect null";
    ASSERT_TRUE(waitFor(connected)) << eventsText();
    apptest::pumpUntil([] { return false; }, GetParam().quietSeconds);
    EXPECT_EQ(eventsText(), connected);
    evalText("c.emit('echo', 'still here');");
    ASSERT_TRUE(waitFor("c echo \"\\\"still here\\\"\"")) << eventsText();
}

TEST_P(SocketIOTest, FailedHandshakesGiveErrorThenDisconnect)
{
    peer::RefusingPort refusing;
    auto refusingServer = startServer({"--refuse"});
    ASSERT_GT(refusingServer->port(), 0);
    // A reply far larger than any handshake is refused without being parsed.
    peer::Process hugeServer("socketio-1.x", "server.js", {"--huge-handshake", "4000000"});
    ASSERT_GT(hugeServer.port(), 0);
    evalText("var dead = recorder(SocketIO.connect('http://127.0.0.1:" + std::to_string(refusing.port()) +
             "/'), 'dead');"
             "var refused = recorder(SocketIO.connect(" + quoted(refusingServer->url("http", "/")) + "), 'refused');"
             "var huge = recorder(SocketIO.connect(" + quoted(hugeServer.url("http", "/")) + "), 'huge');");
    ASSERT_TRUE(waitFor("dead disconnect null")) << eventsText();
    ASSERT_TRUE(waitFor("refused disconnect null")) << eventsText();
    ASSERT_TRUE(waitFor("huge disconnect null")) << eventsText();
    std::string log = eventsText();
    EXPECT_NE(log.find("dead error \""), std::string::npos) << log;
    EXPECT_LT(log.find("dead error"), log.find("dead disconnect")) << log;
    EXPECT_LT(log.find("refused error \"handshake failed with HTTP status 4"), log.find("refused disconnect")) << log;
    // Cut off by the HTTP client as it arrives (by its announced length or
    // by what came), never parsed.
    EXPECT_LT(log.find("huge error \""), log.find("huge disconnect")) << log;
    EXPECT_EQ(log.find("huge connect"), std::string::npos) << log;
}

TEST_P(SocketIOTest, ASilentServerIsNoticedAndEachClientHearsDisconnectOnce)
{
    auto server = startServer({"--heartbeat", GetParam().heartbeatTimeout, GetParam().heartbeatInterval});
    ASSERT_GT(server->port(), 0);
    evalText("var root = recorder(SocketIO.connect(" + quoted(server->url("http", "/")) + "), '/');");
    ASSERT_TRUE(waitFor("/ connect null")) << eventsText();
    evalText("var chat = recorder(SocketIO.connect(" + quoted(server->url("http", "/chat")) + "), '/chat');");
    ASSERT_TRUE(waitFor(v09() ? "/chat connect \"/chat\"" : "/chat connect null")) << eventsText();

    // A frozen server keeps its connection open and says nothing: past the
    // time-out its handshake announced, the connection counts as closed.
    server->freeze();
    ASSERT_TRUE(waitFor("/ disconnect null")) << eventsText();
    ASSERT_TRUE(waitFor("/chat disconnect null")) << eventsText();
    evalText("chat.emit('echo', 'lost');");
    ASSERT_TRUE(waitFor("/chat error \"Client not yet connected\"")) << eventsText();
    server->thaw();
    apptest::pumpUntil([] { return false; }, 1.0);
    EXPECT_EQ(count("/ disconnect null"), 1) << eventsText();
    EXPECT_EQ(count("/chat disconnect null"), 1) << eventsText();
}

TEST_P(SocketIOTest, DisconnectComesOnceAndNothingAfterIt)
{
    auto server = startServer();
    ASSERT_GT(server->port(), 0);
    // The server ends the only endpoint: the endpoint's disconnect and the
    // transport's close that follows make one "disconnect".
    evalText("var root = recorder(SocketIO.connect(" + quoted(server->url("http", "/")) + "), '/');");
    ASSERT_TRUE(waitFor("/ connect null")) << eventsText();
    evalText("root.emit('kick');");
    ASSERT_TRUE(waitFor("/ disconnect null")) << eventsText();

    // Frames already received when the script disconnects are not handled:
    // the first of a flood of events disconnects, the rest is dropped.
    evalText("var flooded = SocketIO.connect(" + quoted(server->url("http", "/")) + "), cut = false;"
             "flooded.on('connect', function () { note('f connect'); flooded.emit('flood', '500'); });"
             "flooded.on('echo', function (d) {"
             "  note('f echo ' + d);"
             "  if (!cut) { cut = true; flooded.disconnect(); note('f disconnect called'); } });"
             "flooded.on('disconnect', function (d) { note('f disconnect ' + JSON.stringify(d)); });");
    ASSERT_TRUE(waitFor("f disconnect null")) << eventsText();
    apptest::pumpUntil([] { return false; }, 1.0);
    EXPECT_EQ(count("/ disconnect null"), 1) << eventsText();
    EXPECT_EQ(evalText("events.slice(events.indexOf('f disconnect called')).join('|')"),
              "f disconnect called|f disconnect null");
}

TEST_P(SocketIOTest, SecureConnectionsTrustTheGivenCertificateFileInBothHalves)
{
    std::string cert, key;
    ASSERT_TRUE(makeCertificates(&cert, &key));
    const std::string& dir = certDir;
    auto pemServer = startServer({"--tls", cert, key});
    auto derServer = startServer({"--tls", cert, key});
    auto refusedServer = startServer({"--tls", cert, key});
    ASSERT_GT(pemServer->port(), 0);
    ASSERT_GT(derServer->port(), 0);
    ASSERT_GT(refusedServer->port(), 0);
    // The file names go through the search paths, as the game's files do.
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::vector<std::string> searchPaths = files->getSearchPaths();
    files->addSearchPath(dir);

    // The handshake (HTTPS) and the transport (WSS) both trust the file:
    // PEM, or DER after an options object.
    evalText("var pem = recorder(SocketIO.connect(" + quoted(pemServer->url("https", "/chat")) + ", 'ca.pem'), 'pem');"
             "var der = recorder(SocketIO.connect(" + quoted(derServer->url("wss", "/")) + ", {}, 'ca.der'), 'der');"
             "var missing = recorder(SocketIO.connect(" + quoted(refusedServer->url("https", "/")) +
             ", 'nowhere.pem'), 'missing');"
             "var none = recorder(SocketIO.connect(" + quoted(refusedServer->url("https", "/")) + "), 'none');");
    ASSERT_TRUE(waitFor(v09() ? "pem connect \"/chat\"" : "pem connect null")) << eventsText();
    ASSERT_TRUE(waitFor("der connect null")) << eventsText();
    evalText("pem.emit('echo', 'over TLS'); der.emit('echo', 'over TLS too');");
    ASSERT_TRUE(waitFor("pem echo \"\\\"over TLS\\\"\"")) << eventsText();
    ASSERT_TRUE(waitFor("der echo \"\\\"over TLS too\\\"\"")) << eventsText();
    ASSERT_TRUE(waitFor("missing disconnect null")) << eventsText();
    ASSERT_TRUE(waitFor("none disconnect null")) << eventsText();
    std::string log = eventsText();
    EXPECT_NE(log.find("missing error \"cannot read the certificate authority file"), std::string::npos) << log;
    EXPECT_NE(log.find("none error \""), std::string::npos) << log;
    EXPECT_EQ(log.find("none connect"), std::string::npos) << log;
    evalText("pem.disconnect(); der.disconnect();");
    ASSERT_TRUE(waitFor("pem disconnect null")) << eventsText();
    ASSERT_TRUE(waitFor("der disconnect null")) << eventsText();
    files->setSearchPaths(searchPaths);
}

TEST_P(SocketIOTest, ReplacedClientsCollectionAndRestart)
{
    auto server = startServer();
    ASSERT_GT(server->port(), 0);
    const std::string chat = server->url("http", "/chat");
    const bool v09 = std::string(GetParam().folder) == "socketio-0.9";
    const std::string chatData = v09 ? "\"/chat\"" : "null";

    // A second client for a path that is taken: the first leaves (its
    // connection had only it, so it closes) and the second gets a
    // connection of its own.
    evalText("var a = recorder(SocketIO.connect(" + quoted(chat) + "), 'a');");
    ASSERT_TRUE(waitFor("a connect " + chatData)) << eventsText();
    evalText("var b = recorder(SocketIO.connect(" + quoted(chat) + "), 'b');");
    ASSERT_TRUE(waitFor("b connect " + chatData)) << eventsText();
    ASSERT_TRUE(waitFor("a disconnect null")) << eventsText();

    // A second "on" replaces the first handler.
    evalText("b.on('echo', function () { note('first handler'); });"
             "b.on('echo', function (d) { note('second handler ' + d); });"
             "b.emit('echo', 'x', 'ignored');");
    ASSERT_TRUE(waitFor("second handler \"x\"")) << eventsText();
    EXPECT_EQ(eventsText().find("first handler"), std::string::npos);

    std::string err;
    ::testing::internal::CaptureStderr();
    evalText("b.send(); SocketIO.close(1); SocketIO.close(); SocketIO.connect(); b.disconnect.call({});");
    err = ::testing::internal::GetCapturedStderr();
    const std::string source = "scripting/js-bindings/manual/jsb_socketio.cpp";
    EXPECT_NE(err.find("): Wrong number of arguments: 0, expected: 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("): Wrong number of arguments: 1, expected: 0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("): JSB SocketIO.connect: Wrong number of arguments\n"), std::string::npos) << err;
    EXPECT_NE(err.find("SocketIO_disconnect : Invalid Native Object"), std::string::npos) << err;
    EXPECT_NE(err.find("[ERROR] Failed to invoke SocketIO_send, location: " + source), std::string::npos) << err;

    // A collected client leaves its endpoint: "/" was the connection's
    // other endpoint, so leaving it closes the connection under b too.
    // (Kept while it has a handler and its connection can report: the
    // handler removes itself.)
    evalText("(function () { var g = SocketIO.connect(" + quoted(server->url("http", "/")) + ");"
             "  g.on('connect', function () { note('g connect'); g.on('connect', null); }); })();");
    ASSERT_TRUE(waitFor("g connect")) << eventsText();
    se::ScriptEngine::shared()->collectGarbage();
    ASSERT_TRUE(waitFor("b disconnect null")) << eventsText();

    // A client collected before its endpoint connected leaves the endpoint
    // as soon as it connects: "/" hears that "/chat" left; alone on its
    // connection, it closes the connection, and its listener goes.
    evalText("var r = recorder(SocketIO.connect(" + quoted(server->url("http", "/")) + "), 'r');");
    ASSERT_TRUE(waitFor("r connect null")) << eventsText();
    evalText("(function () { SocketIO.connect(" + quoted(chat) + "); })();");
    se::ScriptEngine::shared()->collectGarbage();
    ASSERT_TRUE(waitFor("r left \"\\\"/chat\\\"\"")) << eventsText();
    evalText("r.disconnect();");
    ASSERT_TRUE(waitFor("r disconnect null")) << eventsText();
    const int listeners = JSB_SocketIODelegate::liveCount();
    evalText("(function () { SocketIO.connect(" + quoted(chat) + "); })();");
    se::ScriptEngine::shared()->collectGarbage();
    EXPECT_TRUE(apptest::pumpUntil([&] {
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        return JSB_SocketIODelegate::liveCount() == listeners;
    })) << JSB_SocketIODelegate::liveCount() - listeners << " listeners left";

    // A restart with a connection open reaches nothing in the new context.
    evalText("var c = recorder(SocketIO.connect(" + quoted(chat) + "), 'c');");
    ASSERT_TRUE(waitFor("c connect " + chatData)) << eventsText();
    int launches = app->launches;
    app->relaunch();
    ASSERT_TRUE(apptest::pumpUntil([&] { return app->launches > launches; }));
    apptest::pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(evalText("events.length"), "0");
}

TEST_P(SocketIOTest, TheURLsQueryGoesWithTheHandshakeAndTheTransport)
{
    auto server = startServer();
    ASSERT_GT(server->port(), 0);
    const std::string base = server->url("http", "");
    // "/secure" admits only a handshake whose query holds the token.
    evalText("var refused = recorder(SocketIO.connect(" + quoted(base + "/secure") + "), 'refused');");
    ASSERT_TRUE(waitFor(v09() ? "refused error \"2\"" : "refused error \"\\\"unauthorized\\\"\"")) << eventsText();

    // The protocol's own parameters take the place of the URL's; the query
    // goes percent-encoded as browsers send it.
    evalText("var secure = recorder(SocketIO.connect(" +
             quoted(base + "/secure?token=abc123&transport=x&y=%20&name=\xE5\xBC\xA0 \xE4\xB8\x89") +
             "), 'secure');"
             "secure.on('echo', function (d) {"
             "  JSON.parse(JSON.parse(d)).forEach(function (u) {"
             "    if (u.indexOf('token') >= 0) note(u.replace(/sid=[^&]*/, 'sid=S').replace(/websocket\\/[^?/]+/, 'websocket/S'));"
             "  });"
             "  note('done');"
             "});");
    ASSERT_TRUE(waitFor(v09() ? "secure connect \"/secure\"" : "secure connect null")) << eventsText();
    evalText("secure.emit('urls');");
    ASSERT_TRUE(waitFor("done")) << eventsText();
    const std::string seen = evalText("events.filter(function (e) { return e.charAt(0) == '/'; }).join('|')");
    const std::string query = "token=abc123&y=%20&name=%E5%BC%A0%20%E4%B8%89";
    EXPECT_EQ(seen, v09() ? "/socket.io/1/?EIO=2&transport=polling&b64=true&" + query +
                                "|/socket.io/1/websocket/S?" + query
                          : "/socket.io/1/?EIO=2&transport=polling&b64=true&" + query +
                                "|/socket.io/1/websocket/?EIO=2&transport=websocket&sid=S&" + query);
}

// Endpoints asked for in one frame, before any connection opens, with
// different spellings of the server's address, share one session: the
// server gives each the same session id (and the first URL's query
// reached the handshake, so "/secure" admits it).
TEST_P(SocketIOTest, EndpointsAskedForInOneFrameShareOneSession)
{
    auto server = startServer();
    ASSERT_GT(server->port(), 0);
    const std::string hostPort = "127.0.0.1:" + std::to_string(server->port());
    evalText("var ids = {};"
             "function session(label, url) {"
             "  var c = SocketIO.connect(url);"
             "  c.on('connect', function () { c.emit('session'); });"
             "  c.on('echo', function (d) { ids[label] = JSON.parse(d); note(label); });"
             "  c.on('error', function (d) { note(label + ' error ' + d); });"
             "  return c;"
             "}"
             "var clients = [session('secure', " + quoted("http://" + hostPort + "/secure?token=abc123") + "),"
             "  session('root', " + quoted("WS://" + hostPort) + "),"
             "  session('chat', " + quoted(hostPort + "/chat") + ")];");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("events.length") == "3"; })) << eventsText();
    EXPECT_EQ(evalText("events.slice().sort().join()"), "chat,root,secure");
    EXPECT_EQ(evalText("ids.secure.length > 0 && ids.secure === ids.root && ids.root === ids.chat"), "true")
        << evalText("JSON.stringify(ids)");
}

TEST_P(SocketIOTest, EventsWithoutArgumentsAndQuotedNamesAreDelivered)
{
    auto server = startServer();
    ASSERT_GT(server->port(), 0);
    evalText("var c = recorder(SocketIO.connect(" + quoted(server->url("http", "/chat")) + "), 'c');"
             "c.on('start', function (d) { note('start ' + JSON.stringify(d)); });"
             "c.on('say \"hi\"', function (d) { note('quoted ' + JSON.stringify(d)); });");
    ASSERT_TRUE(waitFor(v09() ? "c connect \"/chat\"" : "c connect null")) << eventsText();
    // The server emits events of these names without arguments, then
    // tells how many arguments "args" came with.
    evalText("events = [];"
             "c.emit('bare', 'start'); c.emit('bare', 'say \"hi\"');"
             "c.emit('args'); c.emit('args', null); c.emit('args', ''); c.emit('args', 'x');");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("events.length") == "6"; })) << eventsText();
    // An event without data goes with no argument in 1.x, with one empty
    // argument in 0.9 (as those framings always did).
    EXPECT_EQ(eventsText(), v09() ? "start null|quoted null|c echo \"\\\"1\\\"\"|c echo \"\\\"1\\\"\"|"
                                    "c echo \"\\\"1\\\"\"|c echo \"\\\"1\\\"\""
                                  : "start null|quoted null|c echo \"\\\"0\\\"\"|c echo \"\\\"0\\\"\"|"
                                    "c echo \"\\\"1\\\"\"|c echo \"\\\"1\\\"\"");
}

// disconnect() from a frozen server over https (the transport's close is
// never answered) still ends with "disconnect".
TEST_P(SocketIOTest, DisconnectFromAFrozenSecureServerEnds)
{
    std::string cert, key;
    ASSERT_TRUE(makeCertificates(&cert, &key));
    auto server = startServer({"--tls", cert, key});
    ASSERT_GT(server->port(), 0);
    evalText("var c = recorder(SocketIO.connect(" + quoted(server->url("https", "/chat")) + ", " +
             quoted(certDir + "/ca.pem") + "), 'c');");
    ASSERT_TRUE(waitFor(v09() ? "c connect \"/chat\"" : "c connect null")) << eventsText();
    server->freeze();
    evalText("c.disconnect();");
    EXPECT_TRUE(waitFor("c disconnect null")) << eventsText();
    server->thaw();
}

// Server timeouts inside the heartbeat test's wait, with seconds to spare
// on each side, so that a stall of the test process or of the server under
// load ends no connection. The client beats every 0.9 of the 0.9 time-out
// and counts the server silent past the time-out; the 0.9 server answers a
// beat with its own a second later and then waits for the next beat, so
// its heartbeats come as often as the client's: a 60 s time-out leaves 6 s
// both ways (at 4 s, as once, a stall of 0.4 s ended the connection). 1.x
// wants a ping within 11 s of the last; the client pings every 0.9 s and
// hears the server's answers.
INSTANTIATE_TEST_SUITE_P(Framings, SocketIOTest,
                         ::testing::Values(Peer{"socketio-0.9", "60", "1", 70.0},
                                           Peer{"socketio-1.x", "10000", "1000", 12.0}),
                         [](const ::testing::TestParamInfo<Peer>& info) {
                             return std::string(info.param.folder).find("0.9") != std::string::npos ? "v09" : "v1x";
                         });

} // namespace

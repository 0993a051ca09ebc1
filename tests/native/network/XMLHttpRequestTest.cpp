// What the script tests cannot see of XMLHttpRequest: the roots its script
// object holds, native objects that go away with a request in flight, the
// exchanges that an abort, a time-out or the object's end cancel (seen from
// the server), the response text kept as a script string, and a burst of
// 1,000 requests.
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "CodedBodies.h"
#include "NetworkTestSupport.h"

#include "../app/AppTestSupport.h"
#include "network/HttpClient.h"
#include "network/HttpRequest.h"
#include "network/XMLHttpRequest.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"

namespace {

class XMLHttpRequestTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        app = new apptest::TestApplication();
        app->onLaunch = [] {
            jsb_register_all_modules();
            return se::ScriptEngine::shared()->launch();
        };
        app->beginRunning();
        ASSERT_TRUE(apptest::pumpUntil([this] { return app->launches > 0; }));
        ASSERT_GT(server.port(), 0);
        evalText("var base = 'http://127.0.0.1:" + std::to_string(server.port()) + "';");
    }

    // The script object held in the global variable `name`.
    se::Object* scriptObject(const std::string& name)
    {
        se::Value v;
        se::ScriptEngine::shared()->globalObject()->readProperty(name.c_str(), &v);
        return v.asObject();
    }

    // Whether the server's event log shows the event, waiting for it.
    bool serverLogged(const std::string& event)
    {
        return apptest::pumpUntil([&] { return serverLogNow().find(event) != std::string::npos; });
    }
    // The same without running the main thread meanwhile, so that no script
    // timer can fire before the server has seen the event, however long it
    // takes.
    bool serverLoggedBeforeAnyTick(const std::string& event)
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(static_cast<int>(apptest::kEventDeadlineSeconds));
        while (serverLogNow().find(event) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string serverLogNow()
    {
        return nettest::runTool({"/usr/bin/curl", "-s", "--noproxy", "*", server.url("/log")});
    }

    nettest::FixtureServer server;
};

TEST_F(XMLHttpRequestTest, RootedFromSendToTheEndOfTheRequest)
{
    struct Case {
        const char* what;
        const char* script;
        // Rooted when the script has run.
        bool rooted;
    };
    const Case cases[] = {
        {"load", "x.open('GET', base + '/slow/100?id=load'); x.send();", true},
        {"two sends", "x.open('GET', base + '/slow/100?id=two'); x.send(); x.send();", true},
        {"network failure", "x.open('GET', 'http://127.0.0.1:1/'); x.send();", true},
        // Opened again while both are in flight: they end without an event,
        // and let the object go.
        {"open in flight", "x.open('GET', base + '/slow/300?id=dropped'); x.send(); x.send();"
                           "x.open('GET', base + '/status/200');", false},
        // The next request sent from a handler of the one that ended: the
        // first one's root goes with it, the second's at its own end.
        {"retry from onerror", "x.onerror = function () { x.onerror = null; x.open('GET', base + '/status/200'); x.send(); };"
                               "x.open('GET', 'http://127.0.0.1:1/'); x.send();", true},
        {"retry from ontimeout", "x.ontimeout = function () { x.ontimeout = null; x.timeout = 100000;"
                                 "  x.open('GET', base + '/status/200'); x.send(); };"
                                 "x.timeout = 50; x.open('GET', base + '/slow/300?id=retry'); x.send();", true},
        // Nothing is sent, nothing roots it.
        {"send without open", "x.send();", false},
        {"time-out", "x.timeout = 50; x.open('GET', base + '/slow/300?id=timeout'); x.send();", true},
    };
    for (const Case& c : cases) {
        evalText(std::string("var x = new XMLHttpRequest(); x.ended = false;"
                             "x.onloadend = function () { x.ended = true; };") +
                 c.script);
        se::Object* x = scriptObject("x");
        ASSERT_NE(x, nullptr);
        if (c.rooted)
            EXPECT_GE(x->rootCount(), 1u) << c.what;
        else
            EXPECT_EQ(x->rootCount(), 0u) << c.what;
        auto* native = static_cast<XMLHttpRequest*>(x->nativePointer());
        // Every exchange's response has come back and no root is left.
        EXPECT_TRUE(apptest::pumpUntil([&] {
            return x->rootCount() == 0 && native->scriptRoots == 0 && native->getRequest()->refCount() == 1;
        })) << c.what << ": roots " << x->rootCount();
        evalText("x = null;");
    }
}

TEST_F(XMLHttpRequestTest, AnObjectDestroyedInFlightIsNeverReached)
{
    // Aborted, then destroyed while its exchange runs; the response arrives
    // later and must not touch it (the sanitizer run watches).
    for (const char* path : {"/slow/200?id=gone", "/status/200"}) {
        auto* xhr = new XMLHttpRequest();
        int called = 0;
        xhr->onload = xhr->onerror = xhr->onloadend = [&called] { ++called; };
        ASSERT_TRUE(xhr->openRequest("GET", server.url(path)));
        xhr->sendRequest();
        engine::network::HttpRequest* request = xhr->getRequest();
        request->holdRef();
        xhr->cancel();
        const int afterAbort = called;
        xhr->dropRef();
        EXPECT_TRUE(apptest::pumpUntil([&] { return request->refCount() == 1; }));
        EXPECT_EQ(called, afterAbort);
        EXPECT_FALSE(static_cast<bool>(request->getResponseCallback()));
        request->dropRef();
    }
}

// An abort, a time-out and the object's end close the connection of the
// exchange they end: an endless body is not read on to any limit.
TEST_F(XMLHttpRequestTest, AbortTimeOutAndTheEndCancelTheExchange)
{
    struct Case {
        const char* id;
        const char* setUp;
        const char* end; // script run once the server has started answering
    };
    const Case cases[] = {
        {"abort", "", "x.abort();"},
        {"timeout", "x.timeout = 300;", ""},
    };
    for (const Case& c : cases) {
        evalText(std::string("var events = []; var x = new XMLHttpRequest();") + c.setUp +
                 "['onload', 'onerror', 'onabort', 'ontimeout', 'onloadend'].forEach(function (name) {"
                 "  x[name] = function () { events.push(name); };"
                 "});"
                 "x.open('GET', base + '/endless?id=" +
                 c.id + "'); x.send();");
        // The time-out counts in frames: none runs until the server has the
        // exchange, so that it is the running exchange the time-out ends.
        ASSERT_TRUE(serverLoggedBeforeAnyTick(std::string("[\"") + c.id + "\", \"start\"")) << c.id;
        evalText(c.end);
        EXPECT_TRUE(serverLogged(std::string("[\"") + c.id + "\", \"closed\"")) << c.id;
        // Each ending was reported once; the cancelled exchange adds nothing.
        EXPECT_TRUE(apptest::pumpUntil([&] { return scriptObject("x")->rootCount() == 0; })) << c.id;
        EXPECT_EQ(evalText("events.join(' ')"),
                  std::string(c.id) == "abort" ? "onabort onloadend" : "ontimeout onloadend");
    }

    // The native object goes away with its exchange running (what a restart
    // does once the script object is finalized).
    auto* xhr = new XMLHttpRequest();
    ASSERT_TRUE(xhr->openRequest("GET", server.url("/endless?id=destroyed")));
    xhr->sendRequest();
    ASSERT_TRUE(serverLogged("[\"destroyed\", \"start\""));
    xhr->dropRef();
    EXPECT_TRUE(serverLogged("[\"destroyed\", \"closed\""));
    EXPECT_TRUE(apptest::pumpUntil([] { return engine::network::HttpClient::responseBytesHeld() == 0; }));
}

// responseText is converted into a script string once per response and
// kept, hidden from the script's enumeration; a new response replaces it.
TEST_F(XMLHttpRequestTest, TheResponseTextIsConvertedOncePerResponse)
{
    evalText("var x = new XMLHttpRequest(); var done = 0;"
             "x.onloadend = function () { done++; };"
             "x.open('GET', base + '/status/200'); x.send();");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("done") == "1"; }));
    se::Object* x = scriptObject("x");
    auto* native = static_cast<XMLHttpRequest*>(x->nativePointer());
    EXPECT_EQ(native->scriptTextVersion, 0u);
    EXPECT_EQ(evalText("x.responseText + '|' + x.response"), "status 200 page|status 200 page");
    const uint64_t kept = native->scriptTextVersion;
    EXPECT_EQ(kept, native->getResponseTextVersion());
    EXPECT_EQ(evalText("x.responseText === x.response && Object.keys(x).indexOf('__responseTextCache') < 0"), "true");
    // Scripts cannot overwrite the kept string; one that removes it gets the
    // text converted again.
    evalText("x.__responseTextCache = 'forged';");
    EXPECT_EQ(evalText("x.responseText"), "status 200 page");
    evalText("delete x.__responseTextCache;");
    EXPECT_EQ(evalText("x.responseText"), "status 200 page");

    // Back to UNSENT, opened and sent again: the new text is answered.
    evalText("x.abort(); x.open('GET', base + '/status/404'); x.send();");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("done") == "3"; }));
    EXPECT_NE(native->getResponseTextVersion(), kept);
    EXPECT_EQ(evalText("x.responseText"), "status 404 page");

    // Once the script's string is kept, it alone holds a text response's
    // bytes; what reads the text later reads that string, and a response
    // that brings no text replaces it.
    EXPECT_EQ(native->responseTextLength(), 0u);
    EXPECT_EQ(evalText("x.responseText"), "status 404 page");
    evalText("x.abort(); x.open('GET', base + '/json'); x.send();");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("done") == "5"; }));
    EXPECT_EQ(evalText("x.responseText.length"), "38");
    EXPECT_EQ(evalText("x.responseType = 'json'; x.response.list.join()"), "1,2,3");
    evalText("x.abort(); x.responseType = 'text'; x.open('GET', 'http://127.0.0.1:1/closed'); x.send();");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("done") == "7"; }));
    EXPECT_EQ(evalText("x.responseText"), "");
    evalText("x = null;");
}

// Without a script time-out a request fails only when no byte has come for
// the default time-out (shortened here to 1 s): a body that keeps flowing
// arrives however long it takes (7 s here), one that stops fails and its
// connection is closed.
TEST_F(XMLHttpRequestTest, TheDefaultTimeOutCountsOnlyTimeWithoutData)
{
    struct ShortDefault {
        ShortDefault() { XMLHttpRequest::setDefaultRequestTimeout(1.0f); }
        ~ShortDefault() { XMLHttpRequest::setDefaultRequestTimeout(10.0f); }
    };
    {
        ShortDefault shortDefault;
        evalText("var results = {};"
                 "function fetch(name, path) {"
                 "  var x = new XMLHttpRequest(); x.open('GET', base + path);"
                 "  x.onload = function () { results[name] = 'load ' + this.status + ' ' + this.responseText.length; };"
                 "  x.onerror = function () { results[name] = 'error'; };"
                 "  x.ontimeout = function () { results[name] = 'timeout'; };"
                 "  x.send();"
                 "}"
                 "fetch('flowing', '/trickle/7000'); fetch('stalled', '/stall?id=stalled');");
    }
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("Object.keys(results).length") == "2"; }));
    EXPECT_EQ(evalText("results.flowing"), "load 200 22400");
    EXPECT_EQ(evalText("results.stalled"), "error");
    EXPECT_TRUE(serverLogged("[\"stalled\", \"closed\""));
}

// The binary body reaches the script without a copy: one ArrayBuffer over
// the bytes the response brought, the same one at every read of that
// response; a new response brings a new one.
TEST_F(XMLHttpRequestTest, TheArrayBufferIsMadeOverTheReceivedBytes)
{
    evalText("var x = new XMLHttpRequest(); var done = 0; x.responseType = 'arraybuffer';"
             "x.onloadend = function () { done++; };"
             "x.open('GET', base + '/bytes'); x.send();");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("done") == "1"; }));
    auto* native = static_cast<XMLHttpRequest*>(scriptObject("x")->nativePointer());
    const unsigned char* received = native->getResponseData().bytes();
    ASSERT_NE(received, nullptr);
    se::Value buffer;
    ASSERT_TRUE(se::ScriptEngine::shared()->evalString("x.response", -1, &buffer));
    uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(buffer.isObject() && buffer.asObject()->arrayBufferBytes(&bytes, &length));
    EXPECT_EQ(bytes, received);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(evalText("var first = x.response; first === x.response"), "true");

    evalText("x.abort(); x.open('GET', base + '/status/200'); x.send();");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("done") == "3"; }));
    EXPECT_EQ(evalText("x.response !== first && new Uint8Array(x.response).length + ' ' + "
                       "new Uint8Array(first)[7]"),
              "15 65");
    evalText("x = first = null;");
}

// Large bodies (kept in a memory file from 1 MiB, announced or grown to
// it, plain, chunked, encoded, from a server or a local file) reach the
// script whole and unchanged, the binary one still without a copy.
TEST_F(XMLHttpRequestTest, LargeBodiesArriveWhole)
{
    evalText("var results = {}, kept = {};"
             "function expected(i, text) { var j = i % 251; return text ? 97 + (j * 13) % 26 : (j * 13) & 255; }"
             "function fetchLarge(name, url, type) {"
             "  var x = new XMLHttpRequest(); x.responseType = type; x.open('GET', url);"
             "  x.onload = function () {"
             "    var text = type === 'text' ? this.responseText : null;"
             "    var bytes = text === null ? new Uint8Array(this.response) : null;"
             "    var n = text === null ? bytes.length : text.length, wrong = 0;"
             "    for (var i = 0; i < n; i++)"
             "      if ((text === null ? bytes[i] : text.charCodeAt(i)) !== expected(i, text !== null)) wrong++;"
             "    results[name] = this.status + ' ' + n + ' ' + wrong; kept[name] = this;"
             "  };"
             "  x.onerror = function () { results[name] = 'error'; };"
             "  x.send();"
             "}"
             "var local = new Uint8Array(2500000);"
             "for (var i = 0; i < local.length; i++) local[i] = expected(i, false);"
             "var localPath = jsb.FileUtils.getInstance().getWritablePath() + 'pattern.bin';"
             "jsb.FileUtils.getInstance().writeDataToFile(local, localPath);");
    const struct {
        const char* name;
        std::string url;
        const char* type;
        const char* expected;
    } cases[] = {
        {"under", "base + '/pattern/1048575'", "arraybuffer", "200 1048575 0"},
        {"at", "base + '/pattern/1048576'", "arraybuffer", "200 1048576 0"},
        {"chunked", "base + '/pattern/3000017?chunked'", "arraybuffer", "200 3000017 0"},
        {"gzip", "base + '/pattern/3000017?gzip'", "arraybuffer", "200 3000017 0"},
        {"text", "base + '/pattern/3000017?text'", "text", "200 3000017 0"},
        {"local", "'file://' + localPath", "arraybuffer", "200 2500000 0"},
    };
    for (const auto& c : cases)
        evalText(std::string("fetchLarge('") + c.name + "', " + c.url + ", '" + c.type + "');");
    ASSERT_TRUE(apptest::pumpUntil(
        [&] { return evalText("Object.keys(results).length") == std::to_string(std::size(cases)); }, 120.0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evalText(std::string("results['") + c.name + "']"), c.expected);
    }
    se::Value at;
    ASSERT_TRUE(se::ScriptEngine::shared()->evalString("kept.at", -1, &at));
    auto* request = static_cast<XMLHttpRequest*>(at.asObject()->nativePointer());
    se::Value buffer;
    ASSERT_TRUE(se::ScriptEngine::shared()->evalString("kept.at.response", -1, &buffer));
    uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(buffer.isObject() && buffer.asObject()->arrayBufferBytes(&bytes, &length));
    EXPECT_EQ(bytes, request->getResponseData().bytes());
    EXPECT_EQ(length, 1048576u);
    evalText("results = kept = local = null;");
}

// A body sent in a content coding reaches the script decoded; one whose
// compressed stream stops before its end is an error, however its HTTP body
// ended (at the close of an HTTP/1.0 answer, at a Content-Length that
// matches the cut stream, at its last chunk), since the stream shows it is
// cut where a plain body could not. A coding it does not know ("UTF-8",
// "binary", "x-custom": misconfigured servers) is handed over as sent, as
// browsers do.
TEST_F(XMLHttpRequestTest, CodedBodiesAreDecodedAndACutStreamIsAnError)
{
    nettest::ScratchFolder folder;
    std::string text(1 << 20, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(97 + ((i % 251) * 13) % 26);
    std::ofstream(folder.path() + "/t.txt", std::ios::binary) << text;
    nettest::FixtureServer coded({"--root", folder.path()},
                                 std::string(ENGINE_FIXTURES_DIR) + "/network/download_server.py");
    ASSERT_GT(coded.port(), 0);
    evalText("var coded = {};"
             "function fetchCoded(name, url) {"
             "  var x = new XMLHttpRequest(); x.responseType = 'arraybuffer'; x.open('GET', url);"
             "  x.onload = function () {"
             "    var b = new Uint8Array(this.response), wrong = 0;"
             "    for (var i = 0; i < b.length; i++) if (b[i] !== 97 + ((i % 251) * 13) % 26) wrong++;"
             "    coded[name] = this.status + ' ' + b.length + ' ' + wrong;"
             "  };"
             "  x.onerror = function () { coded[name] = 'error ' + this.status; };"
             "  x.send();"
             "}");
    const struct {
        const char* query;
        const char* expected;
    } cases[] = {
        {"coding=gzip", "200 1048576 0"},
        {"coding=deflate", "200 1048576 0"},
        {"coding=deflate-raw", "200 1048576 0"},
        {"coding=gzip-members", "200 1048576 0"},
        {"coding=gzip&chunked=1", "200 1048576 0"},
        {"coding=br", "200 1048576 0"},
        {"coding=br&chunked=1", "200 1048576 0"},
        {"coding=UTF-8", "200 1048576 0"},
        {"coding=binary", "200 1048576 0"},
        {"coding=x-custom", "200 1048576 0"},
        {"coding=gzip&http10=1&cut=half", "error 0"},
        {"coding=gzip&cut=half", "error 0"},
        {"coding=deflate&chunked=1&cut=half", "error 0"},
        {"coding=br&cut=half", "error 0"},
        {"coding=br&http10=1&cut=half", "error 0"},
        // Transfer codings besides chunked (old proxies): undone as content
        // codings are, under them too; one it cannot undo fails.
        {"transfer=gzip", "200 1048576 0"},
        {"transfer=deflate", "200 1048576 0"},
        {"coding=br&transfer=gzip", "200 1048576 0"},
        {"transfer=gzip&cut=half", "error 0"},
        {"transfer=x-custom", "error 0"},
    };
    for (const auto& c : cases)
        evalText(std::string("fetchCoded('") + c.query + "', '" + coded.url("/files/t.txt?") + c.query + "');");
    ASSERT_TRUE(apptest::pumpUntil(
        [&] { return evalText("Object.keys(coded).length") == std::to_string(std::size(cases)); }));
    for (const auto& c : cases)
        EXPECT_EQ(evalText(std::string("coded['") + c.query + "']"), c.expected) << c.query;
    // What is offered is what is decoded.
    const std::string log = nettest::runTool({"/usr/bin/curl", "-s", "--noproxy", "*", coded.url("/log")});
    EXPECT_NE(log.find("\"Accept-Encoding\": \"gzip, deflate, br\""), std::string::npos) << log.substr(0, 400);
    evalText("coded = null;");
}

// A body is judged by the ratio of its whole: 80 MiB whose first 70 MiB are
// zeros (7.9 times in all, far beyond 64 times at its start) arrives whole,
// with a Content-Length or without one, while a bomb (1 GiB of zeros in
// about 1 MB of gzip, in br, in gzip twice) is an error, with a length or
// without. The files are stored coded, as an object store keeps them.
TEST_F(XMLHttpRequestTest, ABodyIsJudgedByTheRatioOfItsWhole)
{
    using namespace codedbodies;
    nettest::ScratchFolder folder;
    {
        const std::string body = zerosFirst();
        std::ofstream(folder.path() + "/zeros-first.gz", std::ios::binary) << gzipped(body);
        std::ofstream(folder.path() + "/zeros-first.br", std::ios::binary) << brotlied(body, 1);
        const std::string bomb = gigabyteOfZerosInGzip();
        std::ofstream(folder.path() + "/bomb.gz", std::ios::binary) << bomb;
        std::ofstream(folder.path() + "/bomb.gz.gz", std::ios::binary) << gzipped(bomb);
        std::ofstream(folder.path() + "/bomb.br", std::ios::binary) << brotliZeros(size_t(1) << 30);
    }
    nettest::FixtureServer coded({"--root", folder.path()},
                                 std::string(ENGINE_FIXTURES_DIR) + "/network/download_server.py");
    ASSERT_GT(coded.port(), 0);
    evalText("var judged = {};"
             "function fetchJudged(name, url) {"
             "  var x = new XMLHttpRequest(); x.responseType = 'arraybuffer'; x.open('GET', url);"
             "  x.onload = function () {"
             "    var b = new Uint8Array(this.response), wrong = 0, zeros = " +
             std::to_string(kZerosFirstZeros) + ", s = 12345;"
             "    for (var i = 0; i < zeros && i < b.length; i++) if (b[i]) wrong++;"
             "    for (var i = zeros; i < b.length; i++) {"
             "      s = (Math.imul(s, 1664525) + 1013904223) >>> 0; if (b[i] !== s >>> 24) wrong++;"
             "    }"
             "    judged[name] = this.status + ' ' + b.length + ' ' + wrong;"
             "  };"
             "  x.onerror = function () { judged[name] = 'error'; };"
             "  x.send();"
             "}");
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"zeros-first.gz?stored=gzip", "200 83886080 0"},
        {"zeros-first.gz?stored=gzip&chunked=1", "200 83886080 0"},
        {"zeros-first.br?stored=br&chunked=1", "200 83886080 0"},
        {"bomb.gz?stored=gzip", "error"},
        {"bomb.gz?stored=gzip&chunked=1", "error"},
        {"bomb.br?stored=br", "error"},
        {"bomb.gz.gz?stored=gzip,gzip", "error"},
    };
    // One at a time: three bodies of 80 MiB at once would weigh on a
    // sanitizer build's memory for nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        evalText(std::string("fetchJudged('") + c.path + "', '" + coded.url("/files/") + c.path + "');");
        ASSERT_TRUE(apptest::pumpUntil([&] { return evalText(std::string("judged['") + c.path + "'] !== undefined") == "true"; }));
        EXPECT_EQ(evalText(std::string("judged['") + c.path + "']"), c.expected);
    }
    EXPECT_TRUE(apptest::pumpUntil([] { return engine::network::HttpClient::responseBytesHeld() == 0; }));
    evalText("judged = null;");
}

// 1,000 requests sent at once: each loads exactly once, and nothing is
// called twice or late.
TEST_F(XMLHttpRequestTest, AThousandRequestsAtOnce)
{
    evalText("var counts = [], all = [];"
             "for (var i = 0; i < 1000; i++) (function (n) {"
             "  var x = new XMLHttpRequest(); counts[n] = {load: 0, end: 0, other: 0};"
             "  x.onload = function () { if (this.responseText === 'status 200 page') counts[n].load++; };"
             "  x.onloadend = function () { counts[n].end++; };"
             "  x.onerror = x.onabort = x.ontimeout = function () { counts[n].other++; };"
             "  x.open('GET', base + '/status/200?n=' + n); x.send();"
             "})(i);"
             "function ended() { return counts.filter(function (c) { return c.end > 0; }).length; }"
             "function wrong() {"
             "  return counts.filter(function (c) { return c.load !== 1 || c.end !== 1 || c.other; }).length;"
             "}");
    ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("ended()") == "1000"; })) << evalText("ended()");
    EXPECT_EQ(evalText("wrong()"), "0");
    EXPECT_TRUE(apptest::pumpUntil([] { return engine::network::HttpClient::responseBytesHeld() == 0; }));
    EXPECT_EQ(evalText("wrong()"), "0");
}

} // namespace

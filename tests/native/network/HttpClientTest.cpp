// The HTTP client against the loopback fixture server: threads and order of
// the two kinds of requests, delivery on the main thread and reference
// balance, the exchange's outcomes (status line, redirects, failures, bad
// input), TLS with an extra root from the bundle, and cookies.
#include "NetworkTestSupport.h"

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "../app/AppTestSupport.h"
#include "base/Scheduler.h"
#include "network/HttpClient.h"
#include "network/SocketIO.h"
#include "platform/Application.h"
#include "platform/linux/FileUtilsApple.h"
#include "platform/linux/HttpTransferEngine.h"

using engine::network::HttpClient;
using engine::network::HttpRequest;
using engine::network::HttpResponse;

namespace {

// A request that says when it is destroyed.
class TrackedRequest : public HttpRequest {
public:
    explicit TrackedRequest(bool* destroyed) : _destroyed(destroyed) {}
    ~TrackedRequest() override { *_destroyed = true; }

private:
    bool* _destroyed;
};

struct Outcome {
    bool arrived = false;
    bool succeeded = false;
    int64_t code = 0;
    std::string header;
    std::string body;
    std::string error;
    std::string url;
    std::thread::id thread;
};

void record(Outcome* outcome, HttpResponse* response)
{
    outcome->arrived = true;
    outcome->succeeded = response->isSucceed();
    outcome->code = response->getResponseCode();
    outcome->header.assign(response->getResponseHeader()->begin(), response->getResponseHeader()->end());
    const engine::Data* body = response->getResponseData();
    outcome->body.assign(reinterpret_cast<const char*>(body->bytes()), static_cast<size_t>(body->byteCount()));
    outcome->error = response->getErrorBuffer();
    outcome->url = response->getHttpRequest()->getUrl();
    outcome->thread = std::this_thread::get_id();
}

HttpRequest* makeRequest(const std::string& url, Outcome* outcome,
                         HttpRequest::Type type = HttpRequest::Type::GET)
{
    auto* request = new HttpRequest();
    request->setUrl(url);
    request->setRequestType(type);
    if (outcome)
        request->setResponseCallback([outcome](HttpClient*, HttpResponse* r) { record(outcome, r); });
    return request;
}

// What a Socket.IO client hears.
struct SocketIOListener : engine::network::SocketIO::SIODelegate {
    void clientClosed(engine::network::SIOClient*) override { closed = true; }
    void clientFailed(engine::network::SIOClient*, const std::string& text) override { error = text; }
    void dispatchScriptEvent(engine::network::SIOClient*, const std::string&, const std::string&) override {}
    std::string error;
    bool closed = false;
};

class HttpClientTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        app = new apptest::TestApplication();
        app->onLaunch = [] { return true; };
        app->beginRunning();
        ASSERT_TRUE(apptest::pumpUntil([this] { return app->launches > 0; }));
        ASSERT_GT(server.port(), 0);
        client = HttpClient::shared();
    }

    // Hands the request over (dropping the caller's reference at once) and
    // turns the run loop until its response has been delivered. The deadline
    // only ends a stuck exchange: under the sanitizers on a loaded machine a
    // hostile server's exchange has taken more than 15 s.
    Outcome perform(HttpRequest* request, bool queued = false, double timeout = 120.0)
    {
        Outcome outcome;
        request->setResponseCallback([&outcome](HttpClient*, HttpResponse* r) { record(&outcome, r); });
        queued ? client->queueRequest(request) : client->runRequestNow(request);
        request->dropRef();
        EXPECT_TRUE(apptest::pumpUntil([&] { return outcome.arrived; }, timeout));
        return outcome;
    }
    // The request's own time-out is the tests' deadline: a loaded machine
    // must not end an exchange the test waits for.
    Outcome get(const std::string& url, float timeout = static_cast<float>(apptest::kEventDeadlineSeconds))
    {
        HttpRequest* request = makeRequest(url, nullptr);
        request->setTimeout(timeout);
        return perform(request);
    }

    nettest::FixtureServer server;
    HttpClient* client = nullptr;
};

TEST_F(HttpClientTest, QueuedRequestsRunInOrderImmediateOnesOverlap)
{
    std::vector<std::string> delivered;
    auto track = [&](const std::string& name, int ms, bool queued) {
        HttpRequest* request = makeRequest(server.url("/slow/" + std::to_string(ms) + "?id=" + name), nullptr);
        request->setResponseCallback([&delivered, name](HttpClient*, HttpResponse* r) {
            EXPECT_EQ(r->getResponseCode(), 200);
            delivered.push_back(name);
        });
        queued ? client->queueRequest(request) : client->runRequestNow(request);
        request->dropRef();
    };
    track("q1", 300, true);
    track("q2", 10, true);
    track("i1", 600, false);
    track("i2", 10, false);
    ASSERT_TRUE(apptest::pumpUntil([&] { return delivered.size() == 4; }));
    auto position = [&](const std::string& name) {
        return std::find(delivered.begin(), delivered.end(), name) - delivered.begin();
    };
    EXPECT_LT(position("q1"), position("q2"));
    EXPECT_LT(position("i2"), position("i1")); // the fast immediate one does not wait

    // The server saw the queued exchanges one after the other and the
    // immediate ones side by side.
    const std::string log = get(server.url("/log")).body;
    auto at = [&](const std::string& event) { return log.find(event); };
    ASSERT_NE(at("[\"q2\", \"start\""), std::string::npos) << log;
    EXPECT_LT(at("[\"q1\", \"end\""), at("[\"q2\", \"start\"")) << log;
    EXPECT_LT(at("[\"i2\", \"start\""), at("[\"i1\", \"end\"")) << log;
}

TEST_F(HttpClientTest, DeliveryOnTheMainThreadAndReferenceBalance)
{
    // The caller drops its only reference at once: the request lives until
    // its callback has returned, then goes.
    bool destroyed = false;
    auto* request = new TrackedRequest(&destroyed);
    request->setUrl(server.url("/status/200"));
    Outcome outcome;
    bool aliveInCallback = false;
    request->setResponseCallback([&](HttpClient* c, HttpResponse* r) {
        EXPECT_EQ(c, client);
        record(&outcome, r);
        aliveInCallback = !destroyed;
    });
    client->queueRequest(request);
    request->dropRef();
    ASSERT_TRUE(apptest::pumpUntil([&] { return destroyed; }));
    EXPECT_TRUE(aliveInCallback);
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());

    // Without a callback the request is still performed, and released.
    bool silentDestroyed = false;
    auto* silent = new TrackedRequest(&silentDestroyed);
    silent->setUrl(server.url("/slow/1?id=silent"));
    client->runRequestNow(silent);
    silent->dropRef();
    ASSERT_TRUE(apptest::pumpUntil([&] { return silentDestroyed; }));
    EXPECT_NE(get(server.url("/log")).body.find("silent"), std::string::npos);

    // A caller keeping its reference finds it as before.
    HttpRequest* kept = makeRequest(server.url("/status/200"), nullptr);
    kept->holdRef();
    perform(kept);
    EXPECT_EQ(kept->refCount(), 1);
    kept->dropRef();

    client->queueRequest(nullptr);
    client->runRequestNow(nullptr);
}

TEST_F(HttpClientTest, DiscardedDeliveriesReleaseTheirObjectsAndKeepQueuedOrder)
{
    // What a restart does: posted deliveries are discarded unrun.
    engine::Scheduler* scheduler = engine::Application::scheduler().get();
    for (bool queued : {true, false}) {
        bool destroyed = false;
        bool called = false;
        auto* request = new TrackedRequest(&destroyed);
        request->setUrl(server.url("/status/200"));
        request->setResponseCallback([&](HttpClient*, HttpResponse*) { called = true; });
        queued ? client->queueRequest(request) : client->runRequestNow(request);
        request->dropRef();
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(static_cast<int>(apptest::kEventDeadlineSeconds));
        while (!destroyed && std::chrono::steady_clock::now() < deadline) {
            scheduler->dropPostedFunctions();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(destroyed) << (queued ? "queued" : "immediate");
        EXPECT_FALSE(called);
    }
    // The next queued request gets its own response, not a stale one.
    HttpRequest* next = makeRequest(server.url("/status/201"), nullptr);
    EXPECT_EQ(perform(next, true).code, 201);
}

// A Socket.IO handshake whose reply a restart discards: the connection ends
// as a failed handshake once the release pool drains, instead of waiting
// for ever with its clients.
TEST_F(HttpClientTest, ASocketIOHandshakeWhoseReplyIsDiscardedEndsItsConnection)
{
    engine::Scheduler* scheduler = engine::Application::scheduler().get();
    SocketIOListener listener;
    engine::network::SIOClient* client = engine::network::SocketIO::openClient(server.url("/"), listener);
    client->holdRef();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(static_cast<int>(apptest::kEventDeadlineSeconds));
    while (!listener.closed && std::chrono::steady_clock::now() < deadline) {
        scheduler->dropPostedFunctions();
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(listener.closed);
    EXPECT_EQ(listener.error, "the handshake got no answer");
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->isAttached());
    EXPECT_EQ(client->refCount(), 1); // the connection let it go
    client->dropRef();
}

// A handshake that a web server answers with a page (status 200): the
// clients hear the error, then the end, instead of only the end.
TEST_F(HttpClientTest, ASocketIOHandshakeAnsweredByAWebPageFails)
{
    SocketIOListener listener;
    engine::network::SIOClient* sio = engine::network::SocketIO::openClient(server.url("/"), listener);
    sio->holdRef();
    ASSERT_TRUE(apptest::pumpUntil([&] { return listener.closed; }));
    EXPECT_NE(listener.error.find("not a Socket.IO handshake: \"<!DOCTYPE html>"), std::string::npos)
        << listener.error;
    EXPECT_FALSE(sio->isConnected());
    sio->dropRef();
}

TEST_F(HttpClientTest, ExchangeOutcomes)
{
    const Outcome ok = get(server.url("/status/200"));
    EXPECT_TRUE(ok.succeeded);
    EXPECT_EQ(ok.header.rfind("HTTP/1.1 200 OK\n", 0), 0u) << ok.header;
    EXPECT_NE(ok.header.back(), '\n');
    EXPECT_TRUE(ok.error.empty());

    const Outcome missing = get(server.url("/status/404"));
    EXPECT_TRUE(missing.succeeded);
    EXPECT_EQ(missing.code, 404);
    EXPECT_EQ(missing.header.rfind("HTTP/1.1 404 Not Found\n", 0), 0u) << missing.header;
    EXPECT_EQ(missing.body, "status 404 page");

    // Only the last response of a redirect chain is kept.
    const Outcome redirected = get(server.url("/redirect/3"));
    EXPECT_EQ(redirected.code, 200);
    EXPECT_EQ(redirected.body, "redirected");
    EXPECT_EQ(redirected.header.find("X-Hop"), std::string::npos) << redirected.header;
    EXPECT_EQ(redirected.url, server.url("/redirect/3"));

    // Repeated fields are joined; encoded bodies arrive decoded.
    EXPECT_NE(get(server.url("/headers")).header.find("\nX-Dup: a, b"), std::string::npos);
    EXPECT_EQ(get(server.url("/gzip")).body, "compressed hello");

    struct Failure {
        std::string url;
        std::vector<std::string> headers;
        float timeout;
        const char* errorPart;
    };
    // Port 1 on loopback is closed on any test machine.
    const Failure failures[] = {
        {"http://127.0.0.1:1/", {}, 10.0f, "onnect"},
        {"ftp://127.0.0.1:21/file", {}, 10.0f, "unsupported URL: the scheme \"ftp\" is not allowed (http and https only)"},
        {"Gopher://127.0.0.1/", {}, 10.0f, "the scheme \"gopher\" is not allowed"},
        {server.url("/goto?to=FILE:///etc/hostname"), {}, 10.0f, "the scheme \"file\" is not allowed"},
        {server.url("/echo"), {"X-Injected: a\r\nX-Evil: b"}, 10.0f, "refused header field"},
        {server.url("/echo"), {"X-Bad\r\nName: a"}, 10.0f, "refused header field"},
        {server.url("/echo"), {std::string("X-Nul: a\0b", 10)}, 10.0f, "refused header field"},
        {server.url("/huge"), {}, 10.0f, "larger than"},
        {"", {}, 10.0f, "empty"},
    };
    for (const Failure& f : failures) {
        HttpRequest* request = makeRequest(f.url, nullptr);
        request->setHeaders(f.headers);
        request->setTimeout(f.timeout);
        const Outcome o = perform(request);
        EXPECT_FALSE(o.succeeded) << f.url;
        EXPECT_EQ(o.code, -1) << f.url;
        EXPECT_NE(o.error.find(f.errorPart), std::string::npos) << f.url << ": " << o.error;
        EXPECT_LT(o.error.size(), 256u);
    }
}

// The request's time-out counts time without data: a body that stops
// coming fails after it (a body that keeps coming is the XMLHttpRequest
// tests' matter).
TEST_F(HttpClientTest, AStalledBodyFailsAfterTheTimeout)
{
    const Outcome o = get(server.url("/stall"), 0.5f);
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(o.code, -1);
    EXPECT_NE(o.error.find("timed out"), std::string::npos) << o.error;
}

// What a hostile server sends ends the exchange early, and every byte the
// responses held is given back once they are delivered.
TEST_F(HttpClientTest, HostileServersAreBounded)
{
    struct Case {
        const char* path;
        const char* errorPart;
    };
    const Case cases[] = {
        {"/gzipbomb", "decodes to more than"},      // 128 MiB from 130 KB
        {"/headersforever", "response header"}, // libcurl's limit or ours (1 MiB)
        {"/huge", "larger than"},                   // announces 2^62 bytes
    };
    for (const Case& c : cases) {
        for (bool queued : {false, true}) {
            const Outcome o = perform(makeRequest(server.url(c.path), nullptr), queued);
            EXPECT_FALSE(o.succeeded) << c.path;
            EXPECT_EQ(o.code, -1) << c.path;
            EXPECT_NE(o.error.find(c.errorPart), std::string::npos) << c.path << ": " << o.error;
        }
    }
    // A small encoded body still arrives decoded.
    EXPECT_EQ(get(server.url("/gzip")).body, "compressed hello");
    EXPECT_TRUE(apptest::pumpUntil([] { return HttpClient::responseBytesHeld() == 0; }));
}

// A body in more codings than the client undoes is refused for one reason,
// whether libcurl counted them as it read the header (transfer codings, and
// the content codings it offered) or the decoder did; five are undone.
TEST_F(HttpClientTest, ABodyInSixCodingsIsRefusedForOneReason)
{
    nettest::ScratchFolder folder;
    std::ofstream(folder.path() + "/t.txt") << "in codings";
    nettest::FixtureServer coded({"--root", folder.path()},
                                 std::string(ENGINE_FIXTURES_DIR) + "/network/download_server.py");
    ASSERT_GT(coded.port(), 0);
    for (const char* query : {"coding=gzip,gzip,gzip,gzip,gzip,gzip", "transfer=gzip,gzip,gzip,gzip,gzip,gzip",
                              "coding=gzip,gzip,gzip&transfer=gzip,gzip,gzip"}) {
        const Outcome o = get(coded.url("/files/t.txt?") + query);
        EXPECT_FALSE(o.succeeded) << query;
        EXPECT_EQ(o.error, "the response body names more than 5 codings") << query;
    }
    EXPECT_EQ(get(coded.url("/files/t.txt?coding=gzip,gzip,gzip&transfer=gzip,gzip")).body, "in codings");
}

// A server's exchanges go to one network thread; another server's, while
// the first one's thread is busy, to the other one, so they never wait
// behind a large body. Nothing is left routed once they have ended.
TEST_F(HttpClientTest, AnotherServersExchangesRunOnTheOtherNetworkThread)
{
    nettest::FixtureServer other;
    ASSERT_GT(other.port(), 0);
    const std::string busy = server.url(""), quiet = other.url("");
    std::map<int, Outcome> outcomes;
    std::vector<HttpRequest*> requests;
    for (const std::string& url : {server.url("/endless?id=lanes"), other.url("/slow/60000?id=quiet")}) {
        const int n = static_cast<int>(requests.size());
        HttpRequest* request = makeRequest(url, nullptr);
        request->setResponseCallback([&outcomes, n](HttpClient*, HttpResponse* r) { record(&outcomes[n], r); });
        client->runRequestNow(request);
        requests.push_back(request);
        if (n == 0) {
            auto log = [this] {
                return nettest::runTool({"/usr/bin/curl", "-s", "--noproxy", "*", server.url("/log")});
            };
            ASSERT_TRUE(apptest::pumpUntil([&] { return log().find("[\"lanes\", \"start\"") != std::string::npos; }));
        }
    }
    const int busyLane = HttpTransferEngine::laneOf(busy);
    EXPECT_GE(busyLane, 0);
    EXPECT_EQ(HttpTransferEngine::laneOf(quiet), 1 - busyLane);
    for (HttpRequest* request : requests) {
        client->cancelRequest(request);
        request->dropRef();
    }
    ASSERT_TRUE(apptest::pumpUntil([&] { return outcomes.size() == 2 && outcomes[0].arrived && outcomes[1].arrived; }));
    EXPECT_TRUE(apptest::pumpUntil(
        [&] { return HttpTransferEngine::laneOf(busy) == -1 && HttpTransferEngine::laneOf(quiet) == -1; }));
}

// Immediate exchanges run over kept-alive connections: one after another,
// they reach the server over the same connection.
TEST_F(HttpClientTest, ImmediateExchangesReuseTheirConnection)
{
    const std::string first = get(server.url("/peer")).body;
    const std::string second = get(server.url("/peer")).body;
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

// A cancelled exchange closes its connection (the server sees the client
// go) and is delivered once, as a failure; later hand-overs of the same
// request run as usual.
TEST_F(HttpClientTest, CancelledExchangesCloseTheirConnection)
{
    auto logged = [this](const std::string& event) {
        return apptest::pumpUntil([&] { return get(server.url("/log")).body.find(event) != std::string::npos; });
    };
    HttpRequest* request = makeRequest(server.url("/endless?id=cancelled"), nullptr);
    int delivered = 0;
    Outcome outcome;
    request->setResponseCallback([&](HttpClient*, HttpResponse* r) {
        ++delivered;
        record(&outcome, r);
    });
    client->runRequestNow(request);
    ASSERT_TRUE(logged("[\"cancelled\", \"start\""));
    client->cancelRequest(request);
    ASSERT_TRUE(apptest::pumpUntil([&] { return delivered == 1; }));
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.error, "the exchange was cancelled");
    EXPECT_TRUE(outcome.body.empty());
    EXPECT_TRUE(logged("[\"cancelled\", \"closed\""));

    // Cancelling what has ended does nothing; the request runs again.
    client->cancelRequest(request);
    request->setUrl(server.url("/status/200"));
    client->runRequestNow(request);
    ASSERT_TRUE(apptest::pumpUntil([&] { return delivered == 2; }));
    EXPECT_EQ(outcome.code, 200);
    request->dropRef();
    EXPECT_TRUE(apptest::pumpUntil([] { return HttpClient::responseBytesHeld() == 0; }));
}

// Beyond the number of exchanges at once with one server, further ones wait
// in order; a waiting one that is cancelled never reaches the server, and
// each running one that ends lets the next waiting one start.
TEST_F(HttpClientTest, ExchangesBeyondAServersShareWaitInOrder)
{
    const int running = HttpTransferEngine::kMaxTransfersPerServer;
    std::vector<HttpRequest*> requests;
    std::map<int, Outcome> outcomes;
    for (int i = 0; i < running + 2; ++i) {
        HttpRequest* request = makeRequest(server.url("/endless?id=w" + std::to_string(i)), nullptr);
        request->setResponseCallback([&outcomes, i](HttpClient*, HttpResponse* r) { record(&outcomes[i], r); });
        client->runRequestNow(request);
        requests.push_back(request);
    }
    // Read past the client, whose exchanges with the server are all taken.
    auto log = [this] { return nettest::runTool({"/usr/bin/curl", "-s", "--noproxy", "*", server.url("/log")}); };
    const std::string last = "[\"w" + std::to_string(running - 1) + "\", \"start\"";
    ASSERT_TRUE(apptest::pumpUntil([&] { return log().find(last) != std::string::npos; }));
    // The one after the last running waits: cancelled, it is delivered and
    // never starts.
    client->cancelRequest(requests[running]);
    ASSERT_TRUE(apptest::pumpUntil([&] { return outcomes[running].arrived; }));
    EXPECT_EQ(outcomes[running].error, "the exchange was cancelled");
    // Ending the first running one starts the last waiting one.
    client->cancelRequest(requests[0]);
    const std::string next = "[\"w" + std::to_string(running + 1) + "\", \"start\"";
    ASSERT_TRUE(apptest::pumpUntil([&] { return log().find(next) != std::string::npos; }));
    EXPECT_EQ(log().find("[\"w" + std::to_string(running) + "\", \"start\""), std::string::npos);
    for (HttpRequest* request : requests) {
        client->cancelRequest(request);
        request->dropRef();
    }
    ASSERT_TRUE(apptest::pumpUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& e) { return e.second.arrived; }) &&
               outcomes.size() == requests.size();
    }));
    for (auto& entry : outcomes)
        EXPECT_FALSE(entry.second.succeeded) << entry.first;
    EXPECT_EQ(get(server.url("/status/200")).code, 200);
}

TEST_F(HttpClientTest, RequestShapeOnTheWire)
{
    struct Case {
        HttpRequest::Type type;
        std::string data;
        std::string method;
        std::string body;
    };
    const Case cases[] = {
        {HttpRequest::Type::GET, "ignored", "GET", ""},
        {HttpRequest::Type::POST, std::string("a\0b", 3), "POST", std::string("a\0b", 3)},
        {HttpRequest::Type::PUT, "", "PUT", ""},
        {HttpRequest::Type::PUT, "put body", "PUT", "put body"},
        {HttpRequest::Type::DELETE, "ignored", "DELETE", ""},
        {HttpRequest::Type::UNKNOWN, "ignored", "GET", ""},
    };
    for (const Case& c : cases) {
        HttpRequest* request = makeRequest(server.url("/echo"), nullptr, c.type);
        request->setRequestData(c.data.data(), c.data.size());
        request->setHeaders({"X-First:one", "X-Second: two", "NoColon"});
        const std::string echo = perform(request).body;
        EXPECT_NE(echo.find("\"method\": \"" + c.method + "\""), std::string::npos) << echo;
        std::string body = c.body;
        if (body.find('\0') != std::string::npos)
            body.replace(body.find('\0'), 1, "\\u0000");
        EXPECT_NE(echo.find("\"body\": \"" + body + "\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("[\"X-First\", \"one\"]"), std::string::npos) << echo;
        EXPECT_NE(echo.find("[\"X-Second\", \"two\"]"), std::string::npos) << echo;
        EXPECT_NE(echo.find("[\"NoColon\", \"NoColon\"]"), std::string::npos) << echo;
        EXPECT_EQ(echo.find("Expect"), std::string::npos) << echo;
    }
}

class HttpsClientTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        files = dynamic_cast<engine::FileUtilsApple*>(engine::FileUtils::getInstance());
        ASSERT_NE(files, nullptr);
        previousBundle = files->getBundlePath();
        std::filesystem::copy_file(certificates.path() + "/cert.der", bundle.path() + "/fixture.der");
        files->setBundlePath(bundle.path());
        ASSERT_GT(tls.port(), 0);
    }
    void TearDown() override
    {
        client->setSslCaFile("");
        files->setBundlePath(previousBundle);
        HttpClientTest::TearDown();
    }

    nettest::ScratchFolder certificates;
    nettest::FixtureServer tls{{"--tls", certificates.path()}};
    nettest::ScratchFolder bundle;
    engine::FileUtilsApple* files = nullptr;
    std::string previousBundle;
};

TEST_F(HttpsClientTest, SelfSignedServerNeedsItsCertificateAsAnchor)
{
    const std::string url = tls.url("/status/200", "https");
    const Outcome refused = get(url);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.code, -1);
    EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;

    // The setting names "fixture.<any extension>"; "fixture.der" is read.
    client->setSslCaFile("fixture.pem");
    for (bool queued : {false, true}) {
        HttpRequest* request = makeRequest(url, nullptr);
        const Outcome trusted = perform(request, queued);
        EXPECT_TRUE(trusted.succeeded) << trusted.error;
        EXPECT_EQ(trusted.code, 200);
    }

    // Without the anchor again, the TLS session of the trusted exchanges is
    // not resumed: the server is refused as before.
    client->setSslCaFile("");
    EXPECT_EQ(get(url).code, -1);

    // A certificate the bundle does not hold, or one outside it, trusts nothing.
    for (const char* name : {"absent.der", "../fixture.der", "/etc/ssl/certs/ca-certificates.crt"}) {
        client->setSslCaFile(name);
        const Outcome o = get(url);
        EXPECT_EQ(o.code, -1) << name;
        EXPECT_NE(o.error.find("could not be read"), std::string::npos) << name << ": " << o.error;
    }
}

// A script's certificate is trusted by the request that names it, never by
// the requests that follow: the secure Socket.IO handshake names its own.
TEST_F(HttpsClientTest, ARequestsOwnAnchorTrustsThatRequestAlone)
{
    const std::string url = tls.url("/status/200", "https");
    HttpRequest* own = makeRequest(url, nullptr);
    own->setSslCaFile("fixture.der");
    EXPECT_EQ(perform(own, true).code, 200);
    EXPECT_EQ(get(url).code, -1);

    // The Socket.IO certificate file is read as given, through the search
    // paths (the bundle here).
    SocketIOListener listener;
    engine::network::SocketIO::openClient(tls.url("/", "https"), listener, "fixture.der");
    ASSERT_TRUE(apptest::pumpUntil([&] { return listener.closed; }));
    // The fixture is no Socket.IO server: its answer shows the handshake
    // got through TLS.
    EXPECT_NE(listener.error.find("not a Socket.IO handshake"), std::string::npos) << listener.error;
    EXPECT_EQ(client->getSslCaFilename(), "");
    EXPECT_EQ(get(url).code, -1);
}

TEST_F(HttpClientTest, CookiesAreSharedAndWrittenToTheCookieFile)
{
    nettest::ScratchFolder folder;
    const std::string file = folder.path() + "/cookies.txt";
    client->setCookieFilename(file);
    EXPECT_EQ(client->getCookieFilename(), file);

    EXPECT_EQ(get(server.url("/setcookie?session=abc123&theme=dark")).code, 200);
    // Sent with the next request of the process.
    const std::string sent = get(server.url("/cookies")).body;
    EXPECT_NE(sent.find("session=abc123"), std::string::npos) << sent;
    EXPECT_NE(sent.find("theme=dark"), std::string::npos) << sent;

    ASSERT_TRUE(client->writeCookieFile());
    const std::string text = nettest::readFile(file);
    EXPECT_EQ(text.rfind("# Netscape HTTP Cookie File\n", 0), 0u);
    EXPECT_NE(text.find("127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\n"), std::string::npos) << text;

    // curl reads the file back and sends the cookies.
    int status = -1;
    const std::string echoed = nettest::runTool(
        {"/usr/bin/curl", "-s", "--noproxy", "*", "-b", file, server.url("/cookies")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(echoed.find("session=abc123"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("theme=dark"), std::string::npos) << echoed;

    client->setCookieFilename("");
    EXPECT_FALSE(client->writeCookieFile());
}

} // namespace

// engine::network::WebSocket against the ws peer (tests/peers/ws/server.js)
// on loopback, plain and over TLS with a certificate made at test time.
// Reports arrive through the run loop's main queue, which the tests turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/WebSocket.h"
#include "platform/linux/RunLoop.h"
#include "tests/native/network/PeerProcess.h"

using engine::network::WebSocket;

namespace {

// By default for an event that must come: the tests' deadline, far beyond
// any load (apptest::kEventDeadlineSeconds).
bool pumpUntil(const std::function<bool()>& done, double seconds = 240.0)
{
    // The deadline is fixed once, with seconds truncated to whole milliseconds; the default of 240
    // seconds becomes 240,000 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        // The deadline is checked only after done() fails, so a condition that already holds
        // returns true even when seconds is zero.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // A turn that returns false is followed by a 200 microsecond sleep, so waiting on an idle
        // loop does not spin at full speed.
        if (!RunLoop::main().runOnce(false))
            usleep(200);
    }
    return true;
}

// Turns the loop for a while (for "nothing more arrives" checks).
void pumpFor(double seconds)
{
    // The predicate never holds, so this always runs until the deadline; the false that pumpUntil
    // then returns is discarded.
    pumpUntil([] { return false; }, seconds);
}

// One delivered message as the test saw it: the payload without any terminator, the length as
// reported, and whether the byte after a text payload was zero.
struct Received {
    std::string bytes;
    int64_t length;
    bool isBinary;
    bool zeroTerminated;
};

class Recorder : public WebSocket::Delegate {
public:
    void handleOpen(WebSocket* socket) override
    {
        note("open");
        protocolAtOpen = socket->getProtocol();
        if (onOpen)
            onOpen(socket);
    }
    void handleMessage(WebSocket*, const WebSocket::Message& m) override
    {
        note("message");
        // A text message's reported length counts one terminating byte, so the payload is one
        // shorter; "hello" arrives with length 6 and size 5. A binary length is taken whole.
        size_t size = m.isBinary ? static_cast<size_t>(m.length) : static_cast<size_t>(m.length - 1);
        // For text, payload[size] is the byte just past the copied payload and must be '\0'.
        // Binary messages count as terminated without any check.
        messages.push_back({std::string(m.payload, size), m.length, m.isBinary, m.isBinary || m.payload[size] == '\0'});
    }
    void handleClose(WebSocket*) override { note("close"); }
    void handleError(WebSocket*, const WebSocket::ErrorKind& kind) override
    {
        note("error");
        errorKind = static_cast<int>(kind);
    }

    // True only while "close" is the last report; any report after a close would make this false
    // again.
    bool closed() const { return !events.empty() && events.back() == "close"; }
    // Joins the reports in order with commas, such as "open,message,close", for comparisons and
    // failure messages.
    std::string sequence() const
    {
        std::string s;
        for (const std::string& e : events)
            s += (s.empty() ? "" : ",") + e;
        return s;
    }

    std::vector<std::string> events;
    std::vector<Received> messages;
    std::string protocolAtOpen;
    // Stays -1 until handleError stores the reported kind as an integer.
    int errorKind = -1;
    // Set by note() when any report runs on a thread other than the one that built the Recorder.
    bool offMainThread = false;
    // Called from handleOpen after protocolAtOpen is recorded. Tests use it to send, since sends
    // made before the open are dropped.
    std::function<void(WebSocket*)> onOpen;

private:
    void note(const char* event)
    {
        if (std::this_thread::get_id() != mainThread)
            offMainThread = true;
        events.push_back(event);
    }
    // Captured when the Recorder is constructed, so the thread that builds a Recorder is the one
    // its reports are expected on.
    std::thread::id mainThread = std::this_thread::get_id();
};

class WebSocketTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. It starts a plain peer and a TLS peer, and the TLS peer uses
    // a certificate and key written to a fresh temporary folder.
    static void SetUpTestSuite()
    {
        plain = new peer::Process("ws", "server.js");
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/ws_tls_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        certDir = pattern;
        ASSERT_TRUE(peer::makeCertificate(certDir, &cert, &key));
        // The TLS peer is started from the same script as the plain one, with --tls followed by
        // the certificate and key paths.
        secure = new peer::Process("ws", "server.js", {"--tls", cert, key});
    }
    static void TearDownTestSuite()
    {
        delete plain;
        delete secure;
        // Deletes the temporary folder along with the certificate, the key and any DER copy a test
        // wrote there.
        std::filesystem::remove_all(certDir);
    }
    void SetUp() override
    {
        // A port that is not positive means the peer process never reported a listening port.
        // Every test stops here before touching a socket.
        ASSERT_GT(plain->port(), 0) << "the ws peer did not start (npm ci in tests/peers/ws)";
        ASSERT_GT(secure->port(), 0);
    }
    void TearDown() override
    {
        // Releases the reference that connect() took on each socket. The short pump afterward lets
        // any report still queued for those sockets be handled within this test.
        for (WebSocket* s : sockets)
            s->dropRef();
        // Let the reports of the sockets just released drain.
        pumpFor(0.05);
    }

    // The socket is recorded for release in TearDown even when connectTo fails. EXPECT_TRUE rather
    // than ASSERT_TRUE lets the caller still check what a refused socket reports.
    WebSocket* connect(Recorder& recorder, const std::string& url,
                       const std::vector<std::string>* protocols = nullptr, const std::string& ca = "")
    {
        auto* socket = new WebSocket();
        sockets.push_back(socket);
        // A null protocol list offers no subprotocol, and an empty ca passes no certificate to
        // trust.
        EXPECT_TRUE(socket->connectTo(recorder, url, protocols, ca)) << url;
        return socket;
    }

    static peer::Process* plain;
    static peer::Process* secure;
    static std::string certDir, cert, key;
    std::vector<WebSocket*> sockets;
};

peer::Process* WebSocketTest::plain = nullptr;
peer::Process* WebSocketTest::secure = nullptr;
std::string WebSocketTest::certDir, WebSocketTest::cert, WebSocketTest::key;

TEST_F(WebSocketTest, MessagesArriveExactlyOnTheMainThread)
{
    // Each pair is a payload and whether it is sent as binary. The cases cover an embedded NUL,
    // empty text, multi-byte UTF-8, binary with 0x00 and 0xFF bytes, and an empty binary message.
    const std::vector<std::pair<std::string, bool>> sent = {
        {"hello", false},
        {std::string("a\0b", 3), false},
        {"", false},
        {"h\xC3\xA9llo \xE2\x9C\x93", false},
        {std::string("\x00\x01\x02\xFF", 4), true},
        {"", true},
    };
    Recorder recorder;
    recorder.onOpen = [&sent](WebSocket* socket) {
        EXPECT_EQ(socket->getReadyState(), WebSocket::State::OPEN);
        for (const auto& m : sent) {
            if (m.second)
                socket->sendBinary(reinterpret_cast<const unsigned char*>(m.first.data()),
                                   static_cast<uint32_t>(m.first.size()));
            else
                socket->sendText(m.first);
        }
    };
    WebSocket* socket = connect(recorder, plain->url("ws", "/echo"));
    // Right after connectTo the socket is still CONNECTING; the open is only reported once the
    // main queue is turned.
    EXPECT_EQ(socket->getReadyState(), WebSocket::State::CONNECTING);
    EXPECT_EQ(socket->getDelegate(), &recorder);
    // The wait also ends on a close, so a connection that fails early is reported at once with its
    // sequence instead of running to the deadline.
    ASSERT_TRUE(pumpUntil([&] { return recorder.messages.size() == sent.size() || recorder.closed(); }))
        << recorder.sequence();
    ASSERT_EQ(recorder.messages.size(), sent.size()) << recorder.sequence();
    for (size_t i = 0; i < sent.size(); ++i) {
        const Received& got = recorder.messages[i];
        EXPECT_EQ(got.bytes, sent[i].first) << i;
        EXPECT_EQ(got.isBinary, sent[i].second) << i;
        // Expected lengths: "hello" gives 6, empty text gives 1, and the four-byte binary message
        // gives 4.
        EXPECT_EQ(got.length, static_cast<int64_t>(sent[i].first.size() + (sent[i].second ? 0 : 1))) << i;
        EXPECT_TRUE(got.zeroTerminated) << i;
    }
    EXPECT_EQ(socket->getBufferedAmount(), 0u);
    EXPECT_EQ(socket->getExtensions(), "");

    // A close with a code and a reason closes like one without.
    socket->requestClose(4000, "done");
    // requestClose moves the state to CLOSING at once, before any turn of the loop.
    EXPECT_EQ(socket->getReadyState(), WebSocket::State::CLOSING);
    ASSERT_TRUE(pumpUntil([&] { return recorder.closed(); }));
    // Exactly one open, six messages in the order sent and one close, with no error report between
    // them.
    EXPECT_EQ(recorder.sequence(), "open,message,message,message,message,message,message,close");
    EXPECT_EQ(socket->getReadyState(), WebSocket::State::CLOSED);
    EXPECT_EQ(socket->getBufferedAmount(), 0u);
    EXPECT_FALSE(recorder.offMainThread);

    ::testing::internal::CaptureStdout();
    // A second close request and a send after the close only write lines to stdout. The captured
    // output is searched for both lines.
    socket->requestClose();
    socket->sendText("late");
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("was closed, no need to close it again!"), std::string::npos) << log;
    EXPECT_NE(log.find("Couldn't send message since websocket wasn't opened!"), std::string::npos) << log;
}

TEST_F(WebSocketTest, SendWhileConnectingIsDroppedNotQueued)
{
    Recorder recorder;
    // The send made from the open handler is the only one expected to come back as an echo.
    recorder.onOpen = [](WebSocket* socket) { socket->sendText("after open"); };
    WebSocket* socket = connect(recorder, plain->url("ws", "/echo"));
    ::testing::internal::CaptureStdout();
    socket->sendText("while connecting");
    // A one-byte binary message, so the drop is checked for sendBinary as well as sendText.
    const unsigned char byte = 7;
    socket->sendBinary(&byte, 1);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Couldn't send message since websocket wasn't opened!"), std::string::npos);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.messages.empty(); }));
    // Turns the loop a little longer after the first echo, so an echo of either early send would
    // have time to arrive and be counted.
    pumpFor(0.1);
    // One message only: neither send made while connecting was kept for later.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].bytes, "after open");
}

TEST_F(WebSocketTest, ARefusedConnectionGivesErrorThenCloseWithoutOpen)
{
    // The refusing port must be valid before any connection is attempted against it.
    peer::RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    Recorder recorder;
    WebSocket* socket = connect(recorder, "ws://127.0.0.1:" + std::to_string(refusing.port()) + "/");
    ASSERT_TRUE(pumpUntil([&] { return recorder.closed(); }));
    // The error comes with no open before it, and the close follows it.
    EXPECT_EQ(recorder.sequence(), "error,close");
    EXPECT_EQ(recorder.errorKind, 2);
    EXPECT_EQ(socket->getReadyState(), WebSocket::State::CLOSED);
    // With no handshake done, no subprotocol is reported.
    EXPECT_EQ(socket->getProtocol(), "");
    EXPECT_FALSE(recorder.offMainThread);
}

TEST_F(WebSocketTest, TheServersSubprotocolChoiceIsReported)
{
    struct Case {
        const char* path;
        std::vector<std::string> offered;
        bool offer;
        const char* chosen;
    };
    // "/echo" picks "chat" out of the two offered, "/noproto" picks none even when offered, and no
    // offer at all gives "".
    const std::vector<Case> cases = {
        {"/echo", {"chat", "superchat"}, true, "chat"},
        {"/noproto", {"chat"}, true, ""},
        {"/echo", {}, false, ""},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // When offer is false, nullptr is passed and the empty offered list is never used.
        WebSocket* socket = connect(recorder, plain->url("ws", c.path), c.offer ? &c.offered : nullptr);
        // Waits for any first report, then requires that report to be the open alone.
        ASSERT_TRUE(pumpUntil([&] { return !recorder.events.empty(); })) << c.path;
        EXPECT_EQ(recorder.sequence(), "open") << c.path;
        EXPECT_EQ(socket->getProtocol(), c.chosen) << c.path;
        // protocolAtOpen shows the chosen subprotocol is already readable inside handleOpen, not
        // only afterward.
        EXPECT_EQ(recorder.protocolAtOpen, c.chosen) << c.path;
        socket->requestClose();
        // Each close is awaited within its iteration, while the recorder that the socket reports
        // to still exists.
        ASSERT_TRUE(pumpUntil([&] { return recorder.closed(); }));
    }
}

TEST_F(WebSocketTest, URLsThatAreNotWebSocketURLsAreRefusedAtOnce)
{
    // The list covers an empty string, other schemes, a missing host, a port with letters and a
    // URL with no scheme. Each must fail inside connectTo itself.
    const char* refused[] = {
        "",
        "http://127.0.0.1/",
        "https://127.0.0.1/",
        "ftp://127.0.0.1/",
        "ws://",
        "ws:///path",
        "ws://127.0.0.1:80ab/",
        "127.0.0.1:80/",
    };
    Recorder recorder;
    for (const char* url : refused) {
        WebSocket socket;
        EXPECT_FALSE(socket.connectTo(recorder, url)) << url;
        // A refused connectTo leaves the socket in its initial CONNECTING state with no delegate
        // stored.
        EXPECT_EQ(socket.getReadyState(), WebSocket::State::CONNECTING);
        EXPECT_EQ(socket.getDelegate(), nullptr);
        ::testing::internal::CaptureStdout();
        // A close and a send on a socket that never connected are exercised with stdout captured,
        // and the captured text is thrown away.
        socket.requestClose();
        socket.sendText("x");
        ::testing::internal::GetCapturedStdout();
    }
    // A subprotocol that is not a token could add request headers.
    for (const std::string bad : {"a\r\nEvil: 1", "", "a b", "a,b"}) {
        WebSocket socket;
        // "chat" is valid, so the refusal can only come from the bad entry beside it: a line
        // break, an empty name, a space or a comma.
        std::vector<std::string> protocols = {"chat", bad};
        EXPECT_FALSE(socket.connectTo(recorder, plain->url("ws", "/echo"), &protocols)) << bad;
    }
    pumpFor(0.05);
    // After a turn of the loop, not one report from any refused socket reached the shared
    // recorder.
    EXPECT_TRUE(recorder.events.empty());
}

// The request target goes out percent-encoded as browsers send it (what
// the server received comes back as the first message): text as its UTF-8
// bytes, spaces and quotes encoded, "%" kept, line breaks dropped.
TEST_F(WebSocketTest, URLsGoOutPercentEncodedAsBrowsersSendThem)
{
    struct Case {
        std::string path;
        const char* received;
        // Each case carries its own recorder, so all three connections can run at once.
        Recorder recorder;
    };
    // Examples of the encoding rules: a space becomes %20, each UTF-8 byte of the name becomes an
    // upper-case %XX, ' and " become %27 and %22, the existing %41 is kept, and CR LF vanish,
    // leaving "xEvil:%201".
    Case cases[] = {
        {"/url/a b?nick=\xE5\xBC\xA0\xE4\xB8\x89&x=\xC3\xBC", "/url/a%20b?nick=%E5%BC%A0%E4%B8%89&x=%C3%BC", {}},
        {"/url?q='1'&r=%41\"", "/url?q=%271%27&r=%41%22", {}},
        {"/url?x\r\nEvil: 1", "/url?xEvil:%201", {}},
    };
    // Every connection is started before any of them is waited on.
    for (Case& c : cases)
        connect(c.recorder, plain->url("ws", c.path));
    for (Case& c : cases) {
        ASSERT_TRUE(pumpUntil([&] { return !c.recorder.messages.empty() || c.recorder.closed(); })) << c.path;
        // Exactly an open and one message, the peer's report of the target it received.
        ASSERT_EQ(c.recorder.sequence(), "open,message") << c.path;
        EXPECT_EQ(c.recorder.messages[0].bytes, c.received) << c.path;
    }
}

TEST_F(WebSocketTest, ASelfSignedServerIsRefusedUnlessItsCertificateIsGiven)
{
    Recorder untrusted;
    // No certificate is given, so the self-signed peer is not trusted.
    connect(untrusted, secure->url("wss", "/echo"));
    ASSERT_TRUE(pumpUntil([&] { return untrusted.closed(); }));
    // A refused TLS handshake reports an error and a close, never an open.
    EXPECT_EQ(untrusted.sequence(), "error,close");

    Recorder missingFile;
    // A path to a certificate file that does not exist fails in the same way as giving none.
    connect(missingFile, secure->url("wss", "/echo"), nullptr, certDir + "/absent.pem");
    ASSERT_TRUE(pumpUntil([&] { return missingFile.closed(); }));
    EXPECT_EQ(missingFile.sequence(), "error,close");

    Recorder trusted;
    trusted.onOpen = [](WebSocket* socket) { socket->sendText("over tls"); };
    WebSocket* socket = connect(trusted, secure->url("wss", "/echo"), nullptr, cert);
    ASSERT_TRUE(pumpUntil([&] { return !trusted.messages.empty() || trusted.closed(); }));
    ASSERT_EQ(trusted.messages.size(), 1u) << trusted.sequence();
    EXPECT_EQ(trusted.messages[0].bytes, "over tls");
    socket->requestClose();
    ASSERT_TRUE(pumpUntil([&] { return trusted.closed(); }));
    EXPECT_EQ(trusted.sequence(), "open,message,close");

    // The same certificate in DER form serves too.
    std::string der = certDir + "/cert.der";
    // peer::run must exit with status 0, so the DER file exists before it is used.
    ASSERT_EQ(peer::run({"openssl", "x509", "-in", cert, "-outform", "DER", "-out", der}), 0);
    Recorder derTrusted;
    WebSocket* viaDer = connect(derTrusted, secure->url("wss", "/echo"), nullptr, der);
    ASSERT_TRUE(pumpUntil([&] { return !derTrusted.events.empty(); }));
    // The DER copy of the same certificate is trusted like the PEM file.
    EXPECT_EQ(derTrusted.sequence(), "open");
    viaDer->requestClose();
    ASSERT_TRUE(pumpUntil([&] { return derTrusted.closed(); }));

    // The certificate names 127.0.0.1, not "localhost": the host name check
    // refuses it even with the authority given.
    Recorder wrongName;
    // Same port and same certificate as the trusted case; only the host name in the URL differs.
    connect(wrongName, "wss://localhost:" + std::to_string(secure->port()) + "/echo", nullptr, cert);
    ASSERT_TRUE(pumpUntil([&] { return wrongName.closed(); }));
    EXPECT_EQ(wrongName.sequence(), "error,close");
}

TEST_F(WebSocketTest, HostileServersEndInErrorThenClose)
{
    // /fragments: a message that grows past the limit one fragment at a time.
    for (const char* path : {"/oversize", "/badutf8", "/midframe", "/fragments"}) {
        Recorder recorder;
        WebSocket* socket = connect(recorder, plain->url("ws", path));
        ASSERT_TRUE(pumpUntil([&] { return recorder.closed(); })) << path << ": " << recorder.sequence();
        // Each hostile path is opened first, then ends in one error and one close, with no message
        // delivered before them.
        EXPECT_EQ(recorder.sequence(), "open,error,close") << path;
        EXPECT_TRUE(recorder.messages.empty()) << path;
        EXPECT_EQ(socket->getReadyState(), WebSocket::State::CLOSED) << path;
    }
}

// Resident memory of the process, in bytes.
size_t residentBytes()
{
    // /proc/self/statm starts with the total program size and the resident size, both counted in
    // pages.
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        // A failed parse, like a failure to open the file, leaves the result at zero bytes.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    // Pages are converted to bytes with the system page size.
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(WebSocketTest, AFloodWaitsInTheNetworkNotInMemory)
{
    // The peer sends 1 MiB messages as fast as they are taken. While the
    // main thread takes nothing, the connection stops reading once its
    // bound waits (TCP holds the rest back); once it turns, each turn takes
    // a bounded amount.
    struct Counter : Recorder {
        // This override does not call Recorder's version, so no payload is copied and no "message"
        // entry is noted; only a count and a byte total are kept.
        void handleMessage(WebSocket*, const WebSocket::Message& m) override { ++count, bytes += m.length; }
        size_t count = 0;
        int64_t bytes = 0;
    } flood;
    WebSocket* socket = connect(flood, plain->url("ws", "/flood"));
    // Waits for the open, or for a first message in case one is counted before it.
    ASSERT_TRUE(pumpUntil([&] { return !flood.events.empty() || flood.count > 0; }));
    const size_t before = residentBytes();
    // Sleeps without turning the loop, so nothing is delivered for 1.5 seconds while the peer
    // keeps sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Growth is clamped to zero when the resident size shrank. The limit 64u << 20 is 67,108,864
    // bytes.
    const size_t grown = residentBytes() > before ? residentBytes() - before : 0;
    EXPECT_LT(grown, 64u << 20) << "the client read on while nothing was delivered";

    size_t mostInOneTurn = 0;
    while (flood.count < 40) {
        size_t was = flood.count;
        // runOnce(true) is used here. A turn that returns false is skipped and not counted toward
        // mostInOneTurn.
        if (!RunLoop::main().runOnce(true))
            continue;
        mostInOneTurn = std::max(mostInOneTurn, flood.count - was);
    }
    // With 1 MiB messages, a bound of two means at most 2,097,152 bytes are delivered in one turn.
    EXPECT_LE(mostInOneTurn, 2u) << "one turn delivered more than its bound";
    // Every message must be exactly 1 << 20 bytes; 40 messages make 41,943,040.
    EXPECT_EQ(flood.bytes, static_cast<int64_t>(flood.count) << 20);
    socket->requestClose();
    ASSERT_TRUE(pumpUntil([&] { return flood.closed(); }));
}

TEST_F(WebSocketTest, AtMostOneMebibyteArrivesBetweenTwoTicks)
{
    // The first tick sends four 512 KiB messages; their echoes come back
    // before the next frame starts. Whatever arrives after a tick and at the
    // next frame's start (before its tick) shares one bound.
    struct Ticks : Recorder {
        void handleMessage(WebSocket*, const WebSocket::Message& m) override
        {
            sinceTick += m.length;
            // sinceTick is cleared at each tick, while total keeps growing for the whole test.
            total += m.length;
        }
        WebSocket* socket = nullptr;
        int64_t sinceTick = 0, mostBetweenTicks = 0, total = 0;
        int ticks = 0;
        // Counts ticks that run once all of the burst has come back.
        int ticksAfterAll = 0;
    } ticks;
    WebSocket* socket = connect(ticks, plain->url("ws", "/echo"));
    ticks.socket = socket;
    ASSERT_TRUE(pumpUntil([&] { return !ticks.events.empty(); }));
    ASSERT_EQ(ticks.sequence(), "open");
    // 4 × 512 × 1024 = 2,097,152 bytes, twice the bound checked below.
    constexpr int64_t kBurst = 4 * 512 * 1024;
    FrameTimer timer(
        [](void* context, FrameTimer*) {
            auto* t = static_cast<Ticks*>(context);
            // The bytes received since the previous tick are folded into the maximum before the
            // counter is reset.
            t->mostBetweenTicks = std::max(t->mostBetweenTicks, t->sinceTick);
            t->sinceTick = 0;
            // Only the first tick sends, with four 524,288-byte binary messages.
            if (t->ticks++ == 0) {
                const std::string half(512 * 1024, 'm');
                for (int i = 0; i < 4; ++i)
                    t->socket->sendBinary(reinterpret_cast<const unsigned char*>(half.data()),
                                          static_cast<uint32_t>(half.size()));
            }
            // A tick that finds the whole burst back has already folded the last interval into
            // mostBetweenTicks, so the wait below can end.
            if (t->total == kBurst)
                ++t->ticksAfterAll;
        },
        &ticks);
    // Asks for four frames a second, so a frame's start and its tick come around at that pace.
    timer.setPreferredFramesPerSecond(4);
    timer.addToRunLoop();
    ASSERT_TRUE(pumpUntil([&] { return ticks.ticksAfterAll > 0; })) << ticks.total;
    // The timer is stopped before the checks, so its callback no longer changes the counters.
    timer.invalidate();
    EXPECT_EQ(ticks.total, kBurst);
    // At most 1,048,576 bytes between two ticks, so the 2 MiB echo has to span at least two
    // intervals.
    EXPECT_LE(ticks.mostBetweenTicks, int64_t{1} << 20);
    socket->requestClose();
    ASSERT_TRUE(pumpUntil([&] { return ticks.closed(); }));
}

TEST_F(WebSocketTest, EndlessEmptyFragmentsKeepTheConnectionUntilItCloses)
{
    Recorder recorder;
    WebSocket* socket = connect(recorder, plain->url("ws", "/emptyfragments"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.events.empty(); }));
    // Half a second of turns with the peer sending empty fragments brings neither a message nor an
    // error.
    pumpFor(0.5);
    EXPECT_EQ(recorder.sequence(), "open");
    socket->requestClose();
    ASSERT_TRUE(pumpUntil([&] { return recorder.closed(); }));
    // A close requested by the client while fragments keep coming gives a single close report.
    EXPECT_EQ(recorder.sequence(), "open,close");
}

TEST_F(WebSocketTest, ServerCloseAndCloseWhileConnectingReportOneClose)
{
    Recorder byServer;
    byServer.onOpen = [](WebSocket* socket) { socket->sendText("x"); };
    connect(byServer, plain->url("ws", "/close"));
    ASSERT_TRUE(pumpUntil([&] { return byServer.closed(); }));
    // The server's close ends the connection with no message reported and no error.
    EXPECT_EQ(byServer.sequence(), "open,close");

    Recorder early;
    WebSocket* socket = connect(early, plain->url("ws", "/echo"));
    // A close is requested before the handshake has been reported.
    socket->requestClose();
    // Even while connecting, a close request moves the state to CLOSING at once.
    EXPECT_EQ(socket->getReadyState(), WebSocket::State::CLOSING);
    ASSERT_TRUE(pumpUntil([&] { return early.closed(); }));
    // The extra turns would catch an open or a second close reported after the first close.
    pumpFor(0.05);
    // A single close, with no open and no error before it.
    EXPECT_EQ(early.sequence(), "close");
}

// A close the server never answers (it is frozen: the connection stays up
// and nothing comes back) ends with the close report after the close
// time-out, over TLS as in plain, also with 16 MiB still waiting to go out.
TEST_F(WebSocketTest, ACloseTheServerNeverAnswersEndsAfterTheTimeOut)
{
    // Fresh peers are used for this test, so freezing them leaves the suite's shared peers as they
    // were.
    peer::Process plainPeer("ws", "server.js");
    peer::Process securePeer("ws", "server.js", {"--tls", cert, key});
    ASSERT_GT(plainPeer.port(), 0);
    ASSERT_GT(securePeer.port(), 0);
    struct Case {
        const char* name;
        std::string url;
        size_t waiting;
        Recorder recorder;
        WebSocket* socket = nullptr;
    };
    // The third case queues 16u << 20 = 16,777,216 bytes to go out just before the close.
    Case cases[] = {
        {"ws", plainPeer.url("ws", "/echo"), 0, {}},
        {"wss", securePeer.url("wss", "/echo"), 0, {}},
        {"wss with data waiting", securePeer.url("wss", "/echo"), 16u << 20, {}},
    };
    for (Case& c : cases)
        c.socket = connect(c.recorder, c.url, nullptr, cert);
    for (Case& c : cases) {
        ASSERT_TRUE(pumpUntil([&] { return !c.recorder.events.empty(); })) << c.name;
        ASSERT_EQ(c.recorder.sequence(), "open") << c.name;
    }
    // Both peers are frozen only after every case has reported its open.
    plainPeer.freeze();
    securePeer.freeze();
    for (Case& c : cases) {
        // Empty for the first two cases, which send nothing before the close.
        const std::string data(c.waiting, 'x');
        if (!data.empty())
            c.socket->sendBinary(reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size()));
        c.socket->requestClose();
    }
    for (Case& c : cases) {
        // EXPECT rather than ASSERT, so every case is still checked when one of them never closes.
        EXPECT_TRUE(pumpUntil([&] { return c.recorder.closed(); })) << c.name << ": " << c.recorder.sequence();
        EXPECT_EQ(c.recorder.sequence(), "open,close") << c.name;
        EXPECT_EQ(c.socket->getReadyState(), WebSocket::State::CLOSED) << c.name;
    }
}

// As in browsers, no message is reported once the state is not OPEN: a
// close() while a burst is being delivered drops the rest of it.
TEST_F(WebSocketTest, NoMessageAfterClose)
{
    struct Closer : Recorder {
        void handleMessage(WebSocket* socket, const WebSocket::Message& m) override
        {
            // The base version is called so the message is noted and recorded before the state is
            // checked.
            Recorder::handleMessage(socket, m);
            if (socket->getReadyState() != WebSocket::State::OPEN)
                ++notOpen;
            // The close is requested from inside the third message's handler. Any message reported
            // after that would raise notOpen or show up in the sequence.
            if (messages.size() == 3)
                socket->requestClose();
        }
        int notOpen = 0;
    };
    Closer plainCloser, secureCloser;
    // The plain and TLS bursts run at the same time, and one wait covers both.
    connect(plainCloser, plain->url("ws", "/burst"));
    connect(secureCloser, secure->url("wss", "/burst"), nullptr, cert);
    EXPECT_TRUE(pumpUntil([&] { return plainCloser.closed() && secureCloser.closed(); }));
    for (Closer* closer : {&plainCloser, &secureCloser}) {
        EXPECT_EQ(closer->sequence(), "open,message,message,message,close");
        EXPECT_EQ(closer->notOpen, 0);
        ASSERT_EQ(closer->messages.size(), 3u);
        // The third message kept must be "3".
        EXPECT_EQ(closer->messages[2].bytes, "3");
    }
}

// A socket let go while open reports nothing more, and the connection ends.
TEST_F(WebSocketTest, ReleasingAnOpenSocketStopsItsReports)
{
    Recorder recorder;
    // Created directly, not through connect(), so TearDown does not release this socket a second
    // time.
    auto* socket = new WebSocket();
    ASSERT_TRUE(socket->connectTo(recorder, plain->url("ws", "/greet")));
    // The count of live sockets is taken after connectTo, while this socket is still among them.
    size_t live = WebSocket::liveSocketList().size();
    ASSERT_TRUE(pumpUntil([&] { return !recorder.events.empty(); }));
    // Drops the reference taken by new; the count below shows the socket leaves the live list at
    // once.
    socket->dropRef();
    EXPECT_EQ(WebSocket::liveSocketList().size(), live - 1);
    pumpFor(0.1);
    // After the release, no error or close may follow; only the open and messages reported before
    // it are allowed.
    for (const std::string& e : recorder.events)
        EXPECT_TRUE(e == "open" || e == "message") << recorder.sequence();
}

} // namespace

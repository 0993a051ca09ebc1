// Who keeps whom alive once a script function is handed to native code, for
// every class that takes one. The usual script writes the callback as a
// closure over its own object, and then drops the object: the table says,
// per class, whether the object is then collected (and its threads,
// sockets and listeners go with it) or kept by design while the callback is
// set and collected once the callback is cleared. Objects are watched with
// WeakRef between separate evaluations and collected with
// jsb.garbageCollect().
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "network/WebSocket.h"
#include "scripting/js-bindings/auto/jsb_engine_extension_auto.h"
#include "scripting/js-bindings/auto/jsb_video_auto.h"
#include "scripting/js-bindings/manual/jsb_socketio.h"
#include "tests/native/network/NetworkTestSupport.h"
#include "tests/native/network/PeerProcess.h"
#include "tests/native/network/ScriptAppSupport.h"
#include "tests/native/support/StackScrub.h"

namespace {

std::string threadName(const std::string& task)
{
    std::ifstream comm("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The threads this runtime started: they keep the program's own name. The
// script engine, GLib and the GL driver name theirs, and start and end them
// on schedules of their own (the collector's helpers end after a while of
// idleness), which says nothing about what a native object left running.
size_t threadCount()
{
    static const std::string programName = threadName(std::to_string(getpid()));
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.' && threadName(entry->d_name) == programName;
        closedir(dir);
    }
    return count;
}

const char* kPrelude = R"(
var watched = null, ready = false;
function watch(object) { watched = new WeakRef(object); }
)";

struct Row {
    const char* name;
    // Makes `o` with a callback closing over it, calls watch(o) and sets
    // ready = true once whatever it started has settled; keeps no reference.
    std::string make;
    // Clears the callback of watched.deref() when the class keeps its object
    // alive by design while a callback is set; empty when it does not.
    std::string clear;
};

class CallbackOwnershipTest : public apptest::AppTest {
protected:
    static void SetUpTestSuite()
    {
        apptest::AppTest::SetUpTestSuite();
        ws = new peer::Process("ws", "server.js");
        sio = new peer::Process("socketio-1.x", "server.js");
        http = new nettest::FixtureServer();
    }
    static void TearDownTestSuite()
    {
        delete ws;
        delete sio;
        delete http;
    }
    void SetUp() override { app = nettest::startScriptApp(kPrelude); }

    bool collected()
    {
        for (int i = 0; i < 3; ++i) {
            testsupport::scrubStack();
            evalText("jsb.garbageCollect()");
        }
        return evalText("watched.deref() === undefined") == "true";
    }
    // Collects and turns the run loop until the condition holds.
    bool settles(const std::function<bool()>& done)
    {
        return apptest::pumpUntil([&] {
            testsupport::scrubStack();
            evalText("jsb.garbageCollect()");
            engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
            return done();
        });
    }

    static peer::Process* ws;
    static peer::Process* sio;
    static nettest::FixtureServer* http;
};

peer::Process* CallbackOwnershipTest::ws = nullptr;
peer::Process* CallbackOwnershipTest::sio = nullptr;
nettest::FixtureServer* CallbackOwnershipTest::http = nullptr;

TEST_F(CallbackOwnershipTest, ObjectsWhoseCallbackClosesOverThem)
{
    ASSERT_GT(ws->port(), 0) << "the ws peer did not start (npm ci in tests/peers/ws)";
    ASSERT_GT(sio->port(), 0) << "the Socket.IO peer did not start (npm ci in tests/peers/socketio-1.x)";
    ASSERT_GT(http->port(), 0);
    peer::RefusingPort refusing;
    const std::string dir = testing::TempDir() + "callback-ownership/";
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x";
    const Row rows[] = {
        // Its callbacks live through their child link alone.
        {"Downloader",
         "var o = new jsb.Downloader(); watch(o);"
         "o.setOnTaskError(function () { o.errors = 1; ready = true; });"
         "o.setOnTaskProgress(function () { o.progress = 1; });"
         "o.setOnFileTaskSuccess(function () { o.done = 1; });"
         "o.createDownloadFileTask('" + refused + "', '" + dir + "d.txt');",
         ""},
        {"SpineAnimation",
         "var o = spine.SpineAnimation.create(); watch(o);"
         "o.setCompleteListenerNative(function () { o.clearTracks(); }); ready = true;",
         ""},
        {"XMLHttpRequest",
         "var o = new XMLHttpRequest(); watch(o);"
         "o.onload = function () { o.seen = o.responseText; };"
         "o.onloadend = function () { ready = true; };"
         "o.open('GET', '" + http->url("/json") + "'); o.send();",
         ""},
        // Kept while it can report; its close report lets it go.
        {"WebSocket",
         "var o = new WebSocket('" + ws->url("ws", "/echo") + "'); watch(o);"
         "o.onopen = function () { o.send('x'); };"
         "o.onmessage = function () { o.close(); };"
         "o.onclose = function () { o.closed = true; ready = true; };",
         ""},
        // Handlers stay rooted while set, by design.
        {"SocketIO",
         "var o = SocketIO.connect('" + sio->url("http", "/") + "'); watch(o);"
         "o.on('connect', function () { o.tag = 'connected'; ready = true; });",
         "watched.deref().on('connect', null); watched.deref().disconnect();"},
        {"VideoPlayer",
         "var o = new jsb.VideoPlayer(); watch(o);"
         "o.addEventListener('ended', function () { o.stop(); }); ready = true;",
         "watched.deref().addEventListener('ended', null);"},
        {"WebView",
         "var o = new jsb.WebView(); watch(o);"
         "o.setOnDidFinishLoading(function () { o.reload(); }); ready = true;",
         "watched.deref().setOnDidFinishLoading(null);"},
        {"AssetsManager",
         "var o = new jsb.AssetsManager('missing.manifest', '" + dir + "hot'); watch(o);"
         "o.setEventCallback(function () { o.getState(); }); ready = true;",
         "watched.deref().setEventCallback(null);"},
        {"middleware.Texture2D",
         "var o = new middleware.Texture2D(); watch(o);"
         "o.setTexParamCallback(function () { o.getPixelsWide(); }); ready = true;",
         "watched.deref().setTexParamCallback(null);"},
    };
    evalText("jsb.FileUtils.getInstance().createDirectory('" + dir + "')");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first round starts what a service keeps for the process (a
        // shared I/O or resolver thread); the second one is measured.
        size_t threads = 0, sockets = 0;
        int listeners = 0;
        for (int round = 0; round < 2; ++round) {
            settles([] { return true; });
            threads = threadCount();
            sockets = engine::network::WebSocket::liveSocketList().size();
            listeners = JSB_SocketIODelegate::liveCount();
            evalText("ready = false; (function () { " + row.make + " })();");
            ASSERT_TRUE(apptest::pumpUntil([&] { return evalText("ready") == "true"; }));
            if (!row.clear.empty()) {
                EXPECT_FALSE(collected()) << "kept while its callback is set";
                evalText(row.clear);
            }
            EXPECT_TRUE(collected());
        }
        // What the native object ran goes with it.
        EXPECT_TRUE(settles([&] {
            return threadCount() <= threads && engine::network::WebSocket::liveSocketList().size() <= sockets &&
                   JSB_SocketIODelegate::liveCount() <= listeners;
        })) << threadCount() - threads << " threads, "
            << engine::network::WebSocket::liveSocketList().size() - sockets << " sockets, "
            << JSB_SocketIODelegate::liveCount() - listeners << " Socket.IO listeners left";
    }
}

// The downloader of the usual script, thirty times over: none of them, nor
// their worker threads, outlives the script's last reference.
TEST_F(CallbackOwnershipTest, SelfReferencingDownloadersLeaveNoThreads)
{
    settles([] { return true; });
    const size_t threads = threadCount();
    evalText("var downloaders = [];"
             "for (var i = 0; i < 30; ++i) (function () {"
             "  var d = new jsb.Downloader();"
             "  d.setOnTaskError(function () { d.failed = true; });"
             "  downloaders.push(new WeakRef(d));"
             "})();");
    EXPECT_TRUE(settles([&] {
        return evalText("downloaders.every(function (w) { return w.deref() === undefined; })") == "true" &&
               threadCount() <= threads;
    })) << threadCount() - threads << " threads left";
}

// A callback the downloader holds itself is not handed to the scripts'
// registry (jsb.registerNativeRef) as well: that would keep every callback
// ever replaced for as long as the downloader lives.
TEST_F(CallbackOwnershipTest, AReplacedDownloaderCallbackIsLetGo)
{
    evalText("jsb.registerNativeRef = function (owner, child) {"
             "  (owner.refs = owner.refs || []).push(child); };"
             "var d = new jsb.Downloader();"
             "(function () { var f = function () {}; watch(f); d.setOnTaskProgress(f); })();"
             "d.setOnTaskProgress(function () {});");
    EXPECT_TRUE(collected());
    EXPECT_EQ(evalText("typeof d.refs"), "undefined");
    evalText("delete jsb.registerNativeRef; d = null;");
}

// A player holds far more outside the script heap (its movie's pipeline,
// threads and frames) than in it: each one made tells the collector so,
// or dropped players would wait for garbage of the scripts' own making.
TEST_F(CallbackOwnershipTest, EachVideoPlayerTellsTheCollectorWhatItCosts)
{
    const size_t before = jsb_video_reportedExtraMemory();
    evalText("for (var i = 0; i < 3; ++i) new jsb.VideoPlayer();");
    EXPECT_EQ(jsb_video_reportedExtraMemory() - before, 3u * 6 * 1024 * 1024);
}

// A manager keeps its release outside the script heap (the manifest's text
// and records): each one made tells the collector at least as much as its
// release's manifest weighs, so that dropped managers go with their
// releases as soon as that memory would.
TEST_F(CallbackOwnershipTest, EachAssetsManagerTellsTheCollectorWhatItsReleaseCosts)
{
    const std::string dir = testing::TempDir() + "manager-cost/";
    std::string manifest = "{\"version\": \"1.0\", \"assets\": {";
    for (int i = 0; i < 5000; ++i)
        manifest += std::string(i ? "," : "") + "\"a/file" + std::to_string(i) +
                    ".png\": {\"path\": \"a/file" + std::to_string(i) +
                    ".png\", \"md5\": \"0123456789abcdef0123456789abcdef\", \"size\": 100}";
    manifest += "}}";
    evalText("jsb.FileUtils.getInstance().createDirectory('" + dir + "');");
    std::ofstream(dir + "big.manifest") << manifest;
    const size_t before = jsb_extension_reportedExtraMemory();
    evalText("for (var i = 0; i < 3; ++i) new jsb.AssetsManager('" + dir + "big.manifest', '" + dir + "store');");
    EXPECT_GE(jsb_extension_reportedExtraMemory() - before, 3 * manifest.size());
}

} // namespace

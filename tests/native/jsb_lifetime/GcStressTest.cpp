// Script objects under constant collection: the engine's collector runs
// without pause on its own thread from the first context on, so any object
// that native code makes and fills without a root, or any object it reaches
// after the collector condemned it, is freed under its feet (a crash in the
// collector, or a record with wrong contents). Each test runs a whole
// application (every module) with scripts that make many such objects, or
// drop the objects that a connection, a request or a download reports to.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cmath>
#include <string>

#include "base/Value.h"
#include "hotupdate/Manifest.h"
#include "kits/dragonbones/Geometry.h"
#include "kits/dragonbones/UserData.h"
#include "kits/spine/Animation.h"
#include "kits/spine/SkeletonData.h"
#include "network/Downloader.h"
#include "network/WebSocket.h"
#include "scripting/js-bindings/auto/jsb_engine_dragonbones_auto.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_conversions_downloader.h"
#include "scripting/js-bindings/manual/jsb_manifest_conversions.h"
#include "scripting/js-bindings/manual/jsb_spine_conversions.h"
#include "scripting/js-bindings/manual/jsb_websocket.h"
#include "tests/native/network/NetworkTestSupport.h"
#include "tests/native/network/PeerProcess.h"
#include "tests/native/network/ScriptAppSupport.h"

namespace {

// Must be set before the first virtual machine exists.
const bool kCollectsContinuously = jsc_options_set_boolean("collectContinuously", TRUE);

// __pack(kind, i): one record of the kind, made natively by its converter
// from values that depend on i, so that a record freed and reused shows.
bool packForTest(se::State& s)
{
    const se::ValueList& args = s.arguments();
    if (args.size() != 2 || !args[0].isString() || !args[1].isNumber())
        return false;
    const std::string kind = args[0].asString();
    const int i = args[1].asInt32();
    const std::string n = std::to_string(i);
    se::Value* out = &s.result();
    if (kind == "downloadTask") {
        engine::network::DownloadTask task;
        task.identifier = "id" + n;
        task.requestURL = "http://127.0.0.1/" + n;
        task.storagePath = "/tmp/" + n;
        return jsb_pack_download_task(task, out);
    }
    if (kind == "manifestAsset") {
        engine::extension::ManifestAsset asset;
        asset.md5 = "md5-" + n;
        asset.path = "path/" + n;
        asset.compressed = i % 2 == 0;
        asset.size = static_cast<float>(i);
        asset.downloadState = i % 5;
        return jsb_pack_manifest_asset(asset, out);
    }
    if (kind == "valueMap") {
        engine::ValueList list;
        for (int k = 0; k < 3; ++k)
            list.push_back(engine::Value("e" + n + "-" + std::to_string(k)));
        engine::ValueDict inner;
        inner["list"] = engine::Value(list);
        inner["n"] = engine::Value(i);
        engine::ValueDict dict;
        dict["name"] = engine::Value("map" + n);
        dict["inner"] = engine::Value(inner);
        return jsb_pack_value_map(dict, out);
    }
    if (kind == "intKeyMap") {
        engine::ValueIntDict dict;
        dict[i] = engine::Value("v" + n);
        dict[-1] = engine::Value(i);
        return jsb_pack_value_map_int_key(dict, out);
    }
    if (kind == "stringVector")
        return jsb_pack_string_vector({"a" + n, "b" + n, "c" + n}, out);
    if (kind == "data") {
        engine::Data data;
        const std::string bytes = "bytes" + n;
        data.copyBytes(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int64_t>(bytes.size()));
        return jsb_pack_data(data, out);
    }
    if (kind == "vec4")
        return jsb_pack_vec4(engine::Float4{static_cast<float>(i), 1, 2, 3}, out);
    if (kind == "size")
        return jsb_pack_size(engine::Float2{static_cast<float>(i), 7}, out);
    if (kind == "spineEvent") {
        const std::string name = "event" + n;
        spEventData data{name.c_str(), i, 0.5f, "text"};
        spEvent event{&data, 1.0f, i, 0.25f, nullptr};
        return jsb_pack_spine_event(&event, out);
    }
    if (kind == "dragonBonesUserData") {
        auto* data = dragonBones::BaseObject::borrowObject<dragonBones::UserData>();
        data->ints = {i, i + 1};
        data->strings = {"s" + n};
        bool ok = jsb_dragonbones::packUserData(data, out);
        data->returnToPool();
        return ok;
    }
    if (kind == "json") {
        se::ObjectHolder parsed(se::Object::makeFromJson("{\"json\": \"" + n + "\", \"list\": [" + n + "]}"));
        out->assignObject(parsed, true);
        return true;
    }
    return false;
}
SE_FUNCTION(packForTest)

// What each record must hold for index i; the scripts check every field.
const char* kPrelude = R"(
var expected = {
    downloadTask: function (r, i) { return r.identifier === 'id' + i && r.requestURL === 'http://127.0.0.1/' + i &&
                                           r.storagePath === '/tmp/' + i; },
    manifestAsset: function (r, i) { return r.md5 === 'md5-' + i && r.path === 'path/' + i &&
                                            r.compressed === (i % 2 === 0) && r.size === i &&
                                            r.downloadState === i % 5; },
    valueMap: function (r, i) { return r.name === 'map' + i && r.inner.n === i && r.inner.list.length === 3 &&
                                       r.inner.list[2] === 'e' + i + '-2'; },
    intKeyMap: function (r, i) { return r[i] === 'v' + i && r[-1] === i; },
    stringVector: function (r, i) { return r.join() === ['a' + i, 'b' + i, 'c' + i].join(); },
    data: function (r, i) { return String.fromCharCode.apply(null, r) === 'bytes' + i; },
    vec4: function (r, i) { return r.x === i && r.y === 1 && r.z === 2 && r.w === 3; },
    size: function (r, i) { return r.width === i && r.height === 7; },
    spineEvent: function (r, i) { return r.data.name === 'event' + i && r.data.intValue === i && r.intValue === i &&
                                         r.time === 1 && r.floatValue === 0.25 && r.data.stringValue === 'text'; },
    dragonBonesUserData: function (r, i) { return r.ints.join() === i + ',' + (i + 1) && r.strings[0] === 's' + i; },
    json: function (r, i) { return r.json === String(i) && r.list[0] === i; }
};
function packMany(kind, count) {
    var kept = [], bad = 0;
    for (var i = 0; i < count; ++i) {
        var r = __pack(kind, i);
        if (i % 3 === 0) kept.push(r);
        else if (!expected[kind](r, i)) bad++;
    }
    for (var k = 0; k < kept.length; ++k)
        if (!expected[kind](kept[k], k * 3)) bad++;
    return bad;
}
var events = { opened: 0, messages: 0, closed: 0, errors: 0, loaded: 0, connected: 0, done: 0 };
)";

class GcStressTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kCollectsContinuously);
        app = new apptest::TestApplication();
        app->onLaunch = [this] {
            jsb_register_all_modules();
            return app->launchScripts();
        };
        app->afterEngineLaunch = [](se::Object* global) { global->addFunction("__pack", SE_ENTRY(packForTest)); };
        app->script = kPrelude;
        app->beginRunning();
        ASSERT_TRUE(apptest::pumpUntil([this] { return app->launches > 0; }));
    }

    int count(const char* name) { return std::stoi(evalText(std::string("events.") + name)); }
    // Turns the run loop, collecting all the while, until the script's
    // counter reaches the number.
    bool pumpCollectingUntil(const char* name, int wanted, double seconds = apptest::kEventDeadlineSeconds)
    {
        return apptest::pumpUntil([&] {
            evalText("jsb.garbageCollect()");
            return count(name) >= wanted;
        }, seconds);
    }
};

// Every converter that makes objects or arrays natively, many times in a
// row: each record keeps every field it was given.
TEST_F(GcStressTest, RecordsMadeNativelyKeepTheirContents)
{
    for (const char* kind : {"downloadTask", "manifestAsset", "valueMap", "intKeyMap", "stringVector", "data",
                             "vec4", "size", "spineEvent", "dragonBonesUserData", "json"}) {
        EXPECT_EQ(evalText(std::string("packMany('") + kind + "', 1500)"), "0") << kind;
    }
}

// The script's own loop of task creations (the game's way of queueing many
// downloads): every task object it gets back is whole.
TEST_F(GcStressTest, ManyDownloadTasksInOneLoop)
{
    peer::RefusingPort refusing;
    const std::string base = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    EXPECT_EQ(evalText("(function () {"
                       "  var d = new jsb.Downloader(), bad = 0, kept = [];"
                       "  d.setOnTaskError(function () {});"
                       "  for (var i = 0; i < 10000; ++i) {"
                       "    var t = d.createDownloadFileTask('" + base + "' + i, '/nonexistent/' + i, 'id' + i);"
                       "    if (i % 7 === 0) kept.push(t);"
                       "    else if (t.identifier !== 'id' + i) bad++;"
                       "  }"
                       "  kept.forEach(function (t, k) {"
                       "    if (t.identifier !== 'id' + k * 7 || t.requestURL !== '" + base + "' + k * 7) bad++;"
                       "  });"
                       "  return bad; })()"),
              "0");
}

// Sockets opened inside a function, with handlers and no reference kept:
// each opens, hears its echo and closes, with the collector running.
TEST_F(GcStressTest, WebSocketsNobodyHoldsReportToTheEnd)
{
    peer::Process server("ws", "server.js");
    ASSERT_GT(server.port(), 0) << "the ws peer did not start (npm ci in tests/peers/ws)";
    const size_t sockets = engine::network::WebSocket::liveSocketList().size();
    evalText("(function () {"
             "  function open(i) {"
             "    var ws = new WebSocket('" + server.url("ws", "/echo") + "');"
             "    ws.onopen = function () { events.opened++; ws.send('hello ' + i); };"
             "    ws.onmessage = function (e) { if (e.data === 'hello ' + i) events.messages++; ws.close(); };"
             "    ws.onerror = function () { events.errors++; };"
             "    ws.onclose = function () { events.closed++; };"
             "  }"
             "  for (var i = 0; i < 30; ++i) open(i);"
             "  for (var k = 0; k < 10; ++k) new WebSocket('" + server.url("ws", "/echo") + "');"
             "})()");
    EXPECT_TRUE(pumpCollectingUntil("closed", 30));
    EXPECT_EQ(count("opened"), 30);
    EXPECT_EQ(count("messages"), 30);
    EXPECT_EQ(count("errors"), 0);
    // The ten without handlers are let go once open, and their finalizers
    // close them.
    EXPECT_TRUE(apptest::pumpUntil([&] {
        evalText("jsb.garbageCollect()");
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        return engine::network::WebSocket::liveSocketList().size() == sockets;
    })) << engine::network::WebSocket::liveSocketList().size() - sockets << " sockets left";
}

// Requests sent and dropped at once: each one's handlers run to the end.
TEST_F(GcStressTest, RequestsNobodyHoldsLoad)
{
    nettest::FixtureServer server;
    ASSERT_GT(server.port(), 0);
    evalText("for (var i = 0; i < 30; ++i) (function (i) {"
             "  var x = new XMLHttpRequest();"
             "  x.open('GET', '" + server.url("/slow/") + "' + (i % 5) * 20);"
             "  x.onload = function () { if (x.responseText === 'slow ' + (i % 5) * 20) events.loaded++; };"
             "  x.onloadend = function () { events.done++; };"
             "  x.send();"
             "})(i)");
    EXPECT_TRUE(pumpCollectingUntil("done", 30));
    EXPECT_EQ(count("loaded"), 30);
}

// Socket.IO clients the script keeps no reference to still hear "connect",
// whether or not their handlers refer to them.
TEST_F(GcStressTest, SocketIOClientsNobodyHoldsConnect)
{
    peer::Process server("socketio-1.x", "server.js");
    ASSERT_GT(server.port(), 0) << "the Socket.IO peer did not start (npm ci in tests/peers/socketio-1.x)";
    evalText("for (var i = 0; i < 10; ++i) (function () {"
             "  var sio = SocketIO.connect('" + server.url("http", "/") + "');"
             "  sio.on('connect', function () { events.connected++; sio.emit('echo', 'x'); });"
             "  sio.on('echo', function (data) { events.messages++; sio.disconnect(); });"
             "})();"
             "for (var k = 0; k < 10; ++k)"
             "  SocketIO.connect('" + server.url("http", "/") + "').on('connect', function () { events.done++; });");
    EXPECT_TRUE(pumpCollectingUntil("messages", 10));
    EXPECT_TRUE(pumpCollectingUntil("done", 10));
    EXPECT_EQ(count("connected"), 10);
}

// Downloaders dropped with their tasks in flight report every task.
TEST_F(GcStressTest, DownloadersNobodyHoldsReportTheirTasks)
{
    nettest::FixtureServer server({"--root", std::string(ENGINE_FIXTURES_DIR) + "/network/downloads"},
                                  std::string(ENGINE_FIXTURES_DIR) + "/network/download_server.py");
    ASSERT_GT(server.port(), 0);
    const std::string dir = testing::TempDir() + "gc-stress-downloads/";
    evalText("jsb.FileUtils.getInstance().createDirectory('" + dir + "');"
             "for (var i = 0; i < 10; ++i) (function (i) {"
             "  var d = new jsb.Downloader();"
             "  d.setOnFileTaskSuccess(function (task) { if (task.identifier === 't' + i) events.done++; });"
             "  d.setOnTaskError(function () { events.errors++; d = null; });"
             "  d.createDownloadFileTask('" + server.url("/files/data.txt?chunk=4096&delay=5") + "', '" + dir +
             "' + i + '.txt', 't' + i);"
             "})(i)");
    EXPECT_TRUE(pumpCollectingUntil("done", 10));
    EXPECT_EQ(count("errors"), 0);
}

} // namespace

// WebSocket messages per second and round-trip time against the ws echo
// peer (tests/peers/ws): a script's WebSocket in the running engine beside a
// ws client in Node doing the same script work against the same server, in
// alternating rounds, with the medians and their ratios; and the native
// class alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "network/WebSocket.h"
#include "bench/ScriptBenchApplication.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "tests/native/network/PeerProcess.h"

using engine::network::WebSocket;

namespace {

constexpr int kBatch = 1000;

peer::Process& echoServer()
{
    static peer::Process* server = new peer::Process("ws", "server.js");
    return *server;
}

class Counter : public WebSocket::Delegate {
public:
    void handleOpen(WebSocket*) override { open = true; }
    void handleMessage(WebSocket*, const WebSocket::Message&) override { ++received; }
    void handleClose(WebSocket*) override { closed = true; }
    void handleError(WebSocket*, const WebSocket::ErrorKind&) override {}
    bool open = false;
    bool closed = false;
    long received = 0;
};

template <class F>
void turnUntil(F done)
{
    while (!done())
        RunLoop::main().runOnce(true);
}

struct Connection {
    Counter counter;
    WebSocket* socket = new WebSocket();
    Connection()
    {
        socket->connectTo(counter, echoServer().url("ws", "/echo"));
        turnUntil([this] { return counter.open || counter.closed; });
    }
    ~Connection()
    {
        socket->requestClose();
        turnUntil([this] { return counter.closed; });
        socket->dropRef();
    }
};

bool opened(const Connection& c, benchmark::State& state)
{
    if (!c.counter.open)
        state.SkipWithError("no echo server (npm ci in tests/peers/ws)");
    return c.counter.open;
}

void BM_WebSocketRoundTrip(benchmark::State& state)
{
    Connection c;
    if (!opened(c, state))
        return;
    const std::string payload(32, 'x');
    for (auto _ : state) {
        long want = c.counter.received + 1;
        c.socket->sendText(payload);
        turnUntil([&] { return c.counter.received == want; });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WebSocketRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WebSocketPipelined(benchmark::State& state)
{
    Connection c;
    if (!opened(c, state))
        return;
    const std::string payload(32, 'x');
    for (auto _ : state) {
        long want = c.counter.received + kBatch;
        for (int i = 0; i < kBatch; ++i)
            c.socket->sendText(payload);
        turnUntil([&] { return c.counter.received == want; });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WebSocketPipelined)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Figures {
    double roundTripUs = 0;
    double perSecond = 0;
};

// One run of the Node client (tests/peers/ws/bench-client.js); zeros when
// it could not run.
Figures nodeRound(int rounds)
{
    Figures figures;
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return figures;
        std::string script = peer::peersDir() + "/ws/bench-client.js";
        std::string url = echoServer().url("ws", "/echo");
        std::string count = std::to_string(rounds);
        char* argv[] = {const_cast<char*>("node"), script.data(), url.data(), count.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            return figures;
        }
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        waitpid(pid, nullptr, 0);
        size_t at = text.find("roundtrip_us ");
        if (at != std::string::npos)
            std::sscanf(text.c_str() + at, "roundtrip_us %lf", &figures.roundTripUs);
        at = text.find("pipelined_per_s ");
        if (at != std::string::npos)
            std::sscanf(text.c_str() + at, "pipelined_per_s %lf", &figures.perSecond);
    }
    return figures;
}

double evalNumber(const std::string& source)
{
    se::Value v;
    se::ScriptEngine::shared()->evalString(source.c_str(), -1, &v, "bench.js");
    return v.isNumber() ? v.asNumber() : -1;
}

// Turns the loop until the script's global flag is set. The flag is read as
// a property, not evaluated as a script: a game's loop compiles nothing per
// turn, and a compile per turn would be counted in every round trip.
void turnUntilScript(const char* flag)
{
    for (;;) {
        se::Value v;
        se::ScriptEngine::shared()->globalObject()->readProperty(flag, &v);
        if (v.isNumber() && v.asNumber() > 0)
            return;
        RunLoop::main().runOnce(true);
    }
}

// The same work as bench-client.js, timed inside the script the same way.
const char* kScriptClient = R"(
var payload = new Array(33).join('x'), socket = null, finished = 0, roundTripUs = 0, perSecond = 0;
function openSocket(url) { socket = new WebSocket(url); socket.onopen = function () { finished = 1; }; }
function runRound(rounds) {
    finished = 0;
    var left = rounds, start = performance.now();
    socket.onmessage = function () {
        if (--left > 0) return socket.send(payload);
        roundTripUs = (performance.now() - start) * 1000 / rounds;
        pipelined(Math.max(1, Math.floor(rounds / 1000)));
    };
    socket.send(payload);
}
function pipelined(batches) {
    var got = 0, left = batches, start = performance.now();
    socket.onmessage = function () {
        if (++got < 1000) return;
        got = 0;
        if (--left > 0) return sendBatch();
        perSecond = batches * 1000 / ((performance.now() - start) / 1000);
        finished = 1;
    };
    sendBatch();
}
function sendBatch() { for (var i = 0; i < 1000; i++) socket.send(payload); }
)";

// The application, made and launched on first use, kept for the process.
void launchOnce()
{
    static ScriptBenchApplication* app = nullptr;
    if (app)
        return;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    app = new ScriptBenchApplication();
    app->beginRunning();
    while (!app->launched)
        RunLoop::main().runOnce(true);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Rounds of the script client and the Node client, alternating.
void BM_ScriptBesideNode(benchmark::State& state)
{
    const int rounds = 5000;
    const int alternations = static_cast<int>(state.range(0));
    launchOnce();
    se::ScriptEngine::shared()->evalString(kScriptClient);
    se::ScriptEngine::shared()->evalString(("openSocket('" + echoServer().url("ws", "/echo") + "')").c_str());
    turnUntilScript("finished");
    std::vector<double> scriptRt, scriptRate, nodeRt, nodeRate;
    for (auto _ : state) {
        for (int i = 0; i < alternations; ++i) {
            se::ScriptEngine::shared()->evalString(("runRound(" + std::to_string(rounds) + ")").c_str());
            turnUntilScript("finished");
            scriptRt.push_back(evalNumber("roundTripUs"));
            scriptRate.push_back(evalNumber("perSecond"));
            Figures node = nodeRound(rounds);
            if (node.perSecond <= 0) {
                state.SkipWithError("cannot run the Node client (npm ci in tests/peers/ws)");
                return;
            }
            nodeRt.push_back(node.roundTripUs);
            nodeRate.push_back(node.perSecond);
        }
    }
    const double rt = median(scriptRt), nrt = median(nodeRt), rate = median(scriptRate), nrate = median(nodeRate);
    state.counters["script_roundtrip_us"] = rt;
    state.counters["node_roundtrip_us"] = nrt;
    state.counters["roundtrip_ratio"] = rt / nrt;
    state.counters["script_per_s"] = rate;
    state.counters["node_per_s"] = nrate;
    state.counters["throughput_ratio"] = rate / nrate;
    std::printf("script round trip %.1f us, Node %.1f us: %.2fx (target <= 1.2x)\n"
                "script pipelined %.0f/s, Node %.0f/s: %.2fx (target >= 1.0x)\n",
                rt, nrt, rt / nrt, rate, nrate, rate / nrate);
    std::fflush(stdout);
}
BENCHMARK(BM_ScriptBesideNode)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond);

size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct FrameWatch {
    std::chrono::steady_clock::time_point last;
    double longestMs = 0;
    long frames = 0;
    std::vector<double> gaps;
    static void fired(void* self, FrameTimer*)
    {
        auto* watch = static_cast<FrameWatch*>(self);
        auto now = std::chrono::steady_clock::now();
        if (watch->frames++ > 0) {
            double gap = std::chrono::duration<double, std::milli>(now - watch->last).count();
            watch->gaps.push_back(gap);
            watch->longestMs = std::max(watch->longestMs, gap);
        }
        watch->last = now;
    }
};

// A peer streaming 1 MiB messages to a script whose handler takes 10 ms,
// with 60 frames a second running: the resident memory it adds and the
// longest gap between two frames.
void BM_ScriptFloodWithSlowHandler(benchmark::State& state)
{
    launchOnce();
    se::ScriptEngine::shared()->evalString(
        ("var flooded = 0, floodOpen = 0;"
         "var flood = new WebSocket('" + echoServer().url("ws", "/flood") + "');"
         "flood.onopen = function () { floodOpen = 1; };"
         "flood.onmessage = function () {"
         "  flooded++; var t = performance.now(); while (performance.now() - t < 10) {} };").c_str());
    turnUntilScript("floodOpen");
    FrameWatch watch;
    FrameTimer timer(&FrameWatch::fired, &watch);
    timer.setPreferredFramesPerSecond(60);
    timer.addToRunLoop();
    const size_t before = residentBytes();
    size_t most = before;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            RunLoop::main().runOnce(true);
            most = std::max(most, residentBytes());
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    timer.invalidate();
    se::ScriptEngine::shared()->evalString("flood.close();");
    const double flooded = evalNumber("flooded");
    std::sort(watch.gaps.begin(), watch.gaps.end());
    const double p99 = watch.gaps.empty() ? 0 : watch.gaps[watch.gaps.size() * 99 / 100];
    const double p50 = watch.gaps.empty() ? 0 : watch.gaps[watch.gaps.size() / 2];
    state.counters["median_frame_gap_ms"] = p50;
    state.counters["p99_frame_gap_ms"] = p99;
    state.counters["longest_frame_gap_ms"] = watch.longestMs;
    state.counters["resident_growth_mib"] = static_cast<double>(most - before) / (1 << 20);
    state.counters["messages_per_s"] = flooded / seconds;
    std::printf("flood with a 10 ms handler: frame gap median %.1f ms, 99th percentile %.1f ms, longest %.1f ms; "
                "resident growth %.1f MiB; %.0f messages/s\n",
                p50, p99, watch.longestMs, static_cast<double>(most - before) / (1 << 20), flooded / seconds);
    std::fflush(stdout);
}
BENCHMARK(BM_ScriptFloodWithSlowHandler)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

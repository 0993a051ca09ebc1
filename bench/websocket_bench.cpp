// WebSocket messages per second, round-trip time and CPU per message
// against the ws echo peer (tests/peers/ws): a script's WebSocket in the
// running engine beside one warm ws client process in Node doing the same
// script work against the same server, in pairs of passes whose order
// alternates, with the medians of the pair ratios and the load; and the
// native class alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "Median.h"
#include "network/WebSocket.h"
#include "bench/ScriptBenchApplication.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "tests/native/network/PeerProcess.h"

using engine::network::WebSocket;

namespace {

// The number of messages sent together before each wait in the pipelined benchmark.
constexpr int kBatch = 1000;

peer::Process& echoServer()
{
    // The server is created on the first call and never deleted, so every benchmark and the Node
    // client share one server for the whole run.
    static peer::Process* server = new peer::Process("ws", "server.js");
    return *server;
}

// Records only open, close and the number of messages received. Errors are dropped, so a failed
// connection shows up only as open staying false.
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
    // The condition is checked before each turn, so a condition that already holds costs no turn
    // at all.
    while (!done())
        RunLoop::main().runOnce(true);
}

struct Connection {
    // counter is declared before socket, so it is built first and is still alive while the
    // destructor waits for the close callback.
    Counter counter;
    WebSocket* socket = new WebSocket();
    Connection()
    {
        socket->connectTo(counter, echoServer().url("ws", "/echo"));
        // The constructor returns once the connection is either open or closed, and opened() then
        // tells the two apart.
        turnUntil([this] { return counter.open || counter.closed; });
    }
    ~Connection()
    {
        // The destructor waits for handleClose before dropping its reference, so no callback can
        // reach the counter after it is gone.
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
        // received counts every echo since the connection opened, so each iteration waits for
        // exactly one more.
        long want = c.counter.received + 1;
        c.socket->sendText(payload);
        turnUntil([&] { return c.counter.received == want; });
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is used because the wait happens inside the run loop, where little CPU time passes.
BENCHMARK(BM_WebSocketRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WebSocketPipelined(benchmark::State& state)
{
    Connection c;
    if (!opened(c, state))
        return;
    const std::string payload(32, 'x');
    for (auto _ : state) {
        // All 1,000 sends are queued before the loop is turned, so their echoes arrive while
        // further sends are still pending.
        long want = c.counter.received + kBatch;
        for (int i = 0; i < kBatch; ++i)
            c.socket->sendText(payload);
        turnUntil([&] { return c.counter.received == want; });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WebSocketPipelined)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pass that could not run leaves these at zero, and the callers test perSecond <= 0 to detect
// that.
struct Figures {
    double roundTripUs = 0;
    double perSecond = 0;
    double cpuUsPerMessage = 0;
};

// The Node client (tests/peers/ws/bench-client.js) as one warm process with
// its connection open, running a pass on request, as the engine's script
// does in its own long-lived process.
class NodeClient {
public:
    NodeClient()
    {
        // The parent writes in[1], which becomes the child's stdin, and reads out[0], which comes
        // from the child's stdout. O_CLOEXEC keeps the parent's ends out of the child, while the
        // dup2 copies onto descriptors 0 and 1 are not close-on-exec.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::string script = peer::peersDir() + "/ws/bench-client.js";
        std::string url = echoServer().url("ws", "/echo");
        char* argv[] = {const_cast<char*>("node"), script.data(), url.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = posix_spawnp(&_pid, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed in the parent whether or not the spawn succeeded; otherwise
        // a read on _out could never see end-of-file.
        close(in[0]);
        close(out[1]);
        // On failure _pid is 0 and both descriptors stay -1, so every later pass returns zeros.
        if (rc != 0) {
            _pid = 0;
            close(in[1]);
            close(out[0]);
            return;
        }
        _in = in[1];
        _out = out[0];
    }
    ~NodeClient()
    {
        if (_in >= 0)
            close(_in);  // it ends when its input does
        if (_out >= 0)
            close(_out);
        if (_pid > 0)
            waitpid(_pid, nullptr, 0);
    }

    // One pass of `rounds` round trips and as many pipelined messages;
    // zeros when the client cannot run.
    Figures pass(int rounds)
    {
        Figures figures;
        const std::string line = std::to_string(rounds) + "\n";
        if (_pid <= 0 || write(_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return figures;
        std::string text;
        size_t end;
        // Reading goes on until _pending holds a newline. Bytes after that newline stay in
        // _pending for the next pass, and n <= 0 (end of input or an error) gives zeros.
        while ((end = _pending.find('\n')) == std::string::npos) {
            char buffer[256];
            const ssize_t n = read(_out, buffer, sizeof buffer);
            if (n <= 0)
                return figures;
            _pending.append(buffer, static_cast<size_t>(n));
        }
        text = _pending.substr(0, end);
        _pending.erase(0, end + 1);
        double cpuUs = 0, messages = 0;
        // For example, "roundtrip_us 50 pipelined_per_s 80000 cpu_us 300000 messages 10000" gives
        // 300000 / 10000 = 30 µs per message. If messages is 0 or missing, CPU per message stays
        // 0.
        if (std::sscanf(text.c_str(), "roundtrip_us %lf pipelined_per_s %lf cpu_us %lf messages %lf",
                        &figures.roundTripUs, &figures.perSecond, &cpuUs, &messages) == 4 &&
            messages > 0)
            figures.cpuUsPerMessage = cpuUs / messages;
        return figures;
    }

private:
    pid_t _pid = 0;
    int _in = -1;
    int _out = -1;
    std::string _pending;
};

// User and system time of this whole process (every thread), in us.
double processCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds of user and system time are added together; for example 1.2 s user
    // and 0.3 s system give 1,500,000 µs.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

double loadAverage()
{
    // This is the first field of /proc/loadavg, the one-minute load average, or -1 if the file
    // cannot be read.
    double one = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = -1;
        std::fclose(f);
    }
    return one;
}

double evalNumber(const std::string& source)
{
    se::Value v;
    // The source is evaluated as a script named "bench.js". Any result that is not a number comes
    // back as -1.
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
        // Only a positive number ends the wait; a flag that is missing or zero keeps the loop
        // turning.
        if (v.isNumber() && v.asNumber() > 0)
            return;
        RunLoop::main().runOnce(true);
    }
}

// The same work as bench-client.js, timed inside the script the same way.
const char* kScriptClient = R"(
var payload = new Array(33).join('x'), socket = null, finished = 0, roundTripUs = 0, perSecond = 0;
var passDone = new Int32Array(1);
function openSocket(url) { socket = new WebSocket(url); socket.onopen = function () { finished = 1; }; }
function runRound(rounds) {
    finished = 0; passDone[0] = 0;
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
        finished = 1; passDone[0] = 1;
    };
    sendBatch();
}
function sendBatch() { for (var i = 0; i < 1000; i++) socket.send(payload); }
)";

// The application, made and launched on first use, kept for the process.
void launchOnce()
{
    // The application is never deleted, and every later call returns at once. The first call turns
    // the loop until the application reports that it has launched.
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

double median(const std::vector<double>& values)
{
    return benchsupport::medianOf(values);
}

// Passes of the script client and of one warm Node client, in pairs whose
// order alternates; every ratio is the median of the pairs' ratios.
void BM_ScriptBesideNode(benchmark::State& state)
{
    const int rounds = 5000;
    const int pairs = static_cast<int>(state.range(0));
    launchOnce();
    // The script client is defined as globals in the shared engine. Its open handler sets finished
    // to 1, which is what turnUntilScript waits for.
    se::ScriptEngine::shared()->evalString(kScriptClient);
    se::ScriptEngine::shared()->evalString(("openSocket('" + echoServer().url("ws", "/echo") + "')").c_str());
    turnUntilScript("finished");
    // The pass's end is read from the bytes of a typed array the script
    // writes: no script call per turn of the loop, which Node's client does
    // not pay either.
    se::Value flagArray;
    uint8_t* flagBytes = nullptr;
    size_t flagLength = 0;
    se::ScriptEngine::shared()->globalObject()->readProperty("passDone", &flagArray);
    if (!flagArray.isObject() || !flagArray.asObject()->typedArrayBytes(&flagBytes, &flagLength) ||
        flagLength < sizeof(int32_t)) {
        state.SkipWithError("no pass flag");
        return;
    }
    // The pointer is volatile so every check in the wait loop rereads the element the script
    // writes while the loop turns.
    const volatile int32_t* passDone = reinterpret_cast<const volatile int32_t*>(flagBytes);
    NodeClient node;
    // Each pass is `rounds` round trips plus max(1, rounds/1000) batches of 1000 pipelined
    // messages. With rounds = 5000 that is 5000 + 5 × 1000 = 10,000 messages.
    const double messagesPerPass = rounds + std::max(1, rounds / 1000) * 1000.0;
    auto scriptPass = [&] {
        Figures figures;
        const double cpuBefore = processCpuUs();
        // runRound sets passDone[0] to 0 before evalString returns, so the wait below cannot end
        // early on the 1 left by the previous pass.
        se::ScriptEngine::shared()->evalString(("runRound(" + std::to_string(rounds) + ")").c_str());
        while (*passDone == 0)
            RunLoop::main().runOnce(true);
        // The process CPU used over the pass, including every engine thread, is spread over all
        // its messages; for example 300,000 µs over 10,000 messages is 30 µs each.
        figures.cpuUsPerMessage = (processCpuUs() - cpuBefore) / messagesPerPass;
        figures.roundTripUs = evalNumber("roundTripUs");
        figures.perSecond = evalNumber("perSecond");
        return figures;
    };
    // Warm-up of both sides, not counted.
    scriptPass();
    if (node.pass(rounds).perSecond <= 0) {
        state.SkipWithError("cannot run the Node client (npm ci in tests/peers/ws)");
        return;
    }
    const double loadBefore = loadAverage();
    std::vector<Figures> script, nodeSide;
    std::vector<double> rtRatio, cpuRatio, rateRatio;
    for (auto _ : state) {
        for (int i = 0; i < pairs; ++i) {
            Figures ours, theirs;
            // Even-numbered pairs run the script first and odd ones run Node first, so with 10
            // pairs each side goes first five times.
            if (i % 2 == 0) {
                ours = scriptPass();
                theirs = node.pass(rounds);
            } else {
                theirs = node.pass(rounds);
                ours = scriptPass();
            }
            if (theirs.perSecond <= 0 || ours.perSecond <= 0) {
                state.SkipWithError("a pass failed");
                return;
            }
            script.push_back(ours);
            nodeSide.push_back(theirs);
            // Each ratio is script over Node: above 1 means the script is slower for round-trip
            // time, costlier for CPU, and faster for throughput. The median of these ratios need
            // not equal the ratio of the two medians printed beside it.
            rtRatio.push_back(ours.roundTripUs / theirs.roundTripUs);
            cpuRatio.push_back(ours.cpuUsPerMessage / theirs.cpuUsPerMessage);
            rateRatio.push_back(ours.perSecond / theirs.perSecond);
        }
    }
    // medianOf takes a pointer to a Figures member, so one lambda serves all three fields on both
    // sides.
    auto medianOf = [](const std::vector<Figures>& v, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : v)
            values.push_back(f.*field);
        return median(values);
    };
    const double rt = medianOf(script, &Figures::roundTripUs), nrt = medianOf(nodeSide, &Figures::roundTripUs);
    const double cpu = medianOf(script, &Figures::cpuUsPerMessage), ncpu = medianOf(nodeSide, &Figures::cpuUsPerMessage);
    const double rate = medianOf(script, &Figures::perSecond), nrate = medianOf(nodeSide, &Figures::perSecond);
    state.counters["script_roundtrip_us"] = rt;
    state.counters["node_roundtrip_us"] = nrt;
    state.counters["roundtrip_ratio"] = median(rtRatio);
    state.counters["script_cpu_us_per_msg"] = cpu;
    state.counters["node_cpu_us_per_msg"] = ncpu;
    state.counters["cpu_ratio"] = median(cpuRatio);
    state.counters["throughput_ratio"] = median(rateRatio);
    // The target figures are only printed; nothing checks them against the results.
    std::printf("%d pairs of %d round trips + %d pipelined, one warm Node process, load %.1f -> %.1f\n"
                "round trip: script %.1f us, Node %.1f us; median of pair ratios %.2fx (target <= 1.2x)\n"
                "CPU per message (whole process): script %.2f us, Node %.2f us; median of pair ratios %.2fx "
                "(target <= 1.2x)\n"
                "pipelined: script %.0f/s, Node %.0f/s; median of pair ratios %.2fx\n",
                pairs, rounds, static_cast<int>(messagesPerPass) - rounds, loadBefore, loadAverage(), rt, nrt,
                median(rtRatio), cpu, ncpu, median(cpuRatio), rate, nrate, median(rateRatio));
    std::fflush(stdout);
}
// With a single iteration, all 10 pairs, which is 20 timed passes, run inside one benchmark
// iteration.
BENCHMARK(BM_ScriptBesideNode)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

size_t residentBytes()
{
    // The second field of /proc/self/statm is the resident size in pages, and it is multiplied by
    // the page size. If the file cannot be read the result is 0.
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
    // On its first firing the callback only records the time. Each later firing adds one gap:
    // firings at 0, 16.7 and 50 ms give gaps of 16.7 and 33.3 ms, and 33.3 ms is the longest.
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
    // Each message keeps the script thread busy for 10 ms, so frames have to wait their turn
    // behind the handler.
    se::ScriptEngine::shared()->evalString(
        ("var flooded = 0, floodOpen = 0;"
         "var flood = new WebSocket('" + echoServer().url("ws", "/flood") + "');"
         "flood.onopen = function () { floodOpen = 1; };"
         "flood.onmessage = function () {"
         "  flooded++; var t = performance.now(); while (performance.now() - t < 10) {} };").c_str());
    turnUntilScript("floodOpen");
    FrameWatch watch;
    FrameTimer timer(&FrameWatch::fired, &watch);
    // At 60 frames a second the ideal gap is about 16.7 ms, the figure the measured gaps are
    // compared against.
    timer.setPreferredFramesPerSecond(60);
    timer.addToRunLoop();
    // The baseline is taken after the flood socket has opened, and most begins there, so the
    // growth figure is never negative.
    const size_t before = residentBytes();
    size_t most = before;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The loop turns for five seconds of wall time, sampling resident memory after every turn
        // to find the peak.
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            RunLoop::main().runOnce(true);
            most = std::max(most, residentBytes());
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The timer is stopped before watch goes out of scope, so no firing can reach it after the
    // function returns.
    timer.invalidate();
    se::ScriptEngine::shared()->evalString("flood.close();");
    const double flooded = evalNumber("flooded");
    std::sort(watch.gaps.begin(), watch.gaps.end());
    // The percentiles are taken by index into the sorted gaps: with 300 gaps, p99 is element 297
    // and p50 is element 150.
    const double p99 = watch.gaps.empty() ? 0 : watch.gaps[watch.gaps.size() * 99 / 100];
    const double p50 = watch.gaps.empty() ? 0 : watch.gaps[watch.gaps.size() / 2];
    state.counters["median_frame_gap_ms"] = p50;
    state.counters["p99_frame_gap_ms"] = p99;
    state.counters["longest_frame_gap_ms"] = watch.longestMs;
    state.counters["resident_growth_mib"] = static_cast<double>(most - before) / (1 << 20);
    // The rate divides the handler count by the actual length of the window, which can run
    // slightly past five seconds.
    state.counters["messages_per_s"] = flooded / seconds;
    std::printf("flood with a 10 ms handler: frame gap median %.1f ms, 99th percentile %.1f ms, longest %.1f ms; "
                "resident growth %.1f MiB; %.0f messages/s\n",
                p50, p99, watch.longestMs, static_cast<double>(most - before) / (1 << 20), flooded / seconds);
    std::fflush(stdout);
}
BENCHMARK(BM_ScriptFloodWithSlowHandler)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

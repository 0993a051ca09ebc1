// WebSocket messages per second and round-trip time against the ws echo
// peer, and the same two figures from a ws client in Node (its counters).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "network/WebSocket.h"
#include "platform/linux/RunLoop.h"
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

// The Node client's own figures, as counters.
void BM_NodeWsClient(benchmark::State& state)
{
    for (auto _ : state) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        std::string script = peer::peersDir() + "/ws/bench-client.js";
        std::string url = echoServer().url("ws", "/echo");
        char* argv[] = {const_cast<char*>("node"), script.data(), url.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            state.SkipWithError("cannot run node");
            return;
        }
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        waitpid(pid, nullptr, 0);
        double value = 0;
        size_t at = text.find("roundtrip_us ");
        if (at != std::string::npos && std::sscanf(text.c_str() + at, "roundtrip_us %lf", &value) == 1)
            state.counters["roundtrip_us"] = value;
        at = text.find("pipelined_per_s ");
        if (at != std::string::npos && std::sscanf(text.c_str() + at, "pipelined_per_s %lf", &value) == 1)
            state.counters["pipelined_per_s"] = value;
    }
}
BENCHMARK(BM_NodeWsClient)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// XMLHttpRequest.send() of a typed array, on the main thread, beside the
// least a script pays to keep the bytes as they are at that moment: slice()
// of the same array (one copy into fresh memory). A script times each call
// with performance.now(); the POST goes to the loopback server
// (bench/loopback_http_server.cpp), which reads and drops the body. Each
// pair is one send and one slice, the side going first alternating from
// pair to pair; after each side the exchange is let end, the script's
// garbage collected and the deferred releases given up (as at a frame's
// end), so neither side keeps the other's memory. A 16-byte body shows the
// call's own cost. One request
// is sent first to open the connection and warm the network thread. The
// sides' medians, the median of the pairs' ratios and the load are printed,
// for an 8 MiB and a 1 MiB body.
//
//     bench_xhr_send [--rounds N]
#include "NetworkBench.h"

#include "base/Ref.h"

namespace {

void runSize(netbench::ScriptApp& app, const std::string& url, size_t bytes, int rounds)
{
    app.eval("var body = new Uint8Array(" + std::to_string(bytes) +
             ");"
             "for (var i = 0; i < body.length; i++) body[i] = i * 7 & 255;");
    std::vector<double> sends, slices, ratios;
    for (int round = 0; round < rounds; ++round) {
        double send = -1, slice = -1;
        for (int turn = 0; turn < 2; ++turn) {
            if ((round + turn) % 2 == 0) {
                send = app.number("timeSend('" + url + "')");
                app.turnUntil([&] { return app.global("ended") == 1; });
            } else {
                slice = app.number("timeSlice()");
            }
            // As a frame's end: the collected request let go, with its body.
            app.eval("copy = null; xhr = null;");
            se::ScriptEngine::shared()->collectGarbage();
            if (engine::DeferredReleaseRegistry* registry = engine::DeferredReleaseRegistry::shared())
                if (engine::DeferredReleasePool* pool = registry->currentPool())
                    pool->drain();
        }
        if (app.global("failed") != 0) {
            std::printf("a send failed\n");
            return;
        }
        sends.push_back(send);
        slices.push_back(slice);
        ratios.push_back(send / slice);
    }
    std::printf("%5.1f MiB: send() %.2f ms, slice() %.2f ms: %.2fx (pairs' ratios median; target <= 1.5x) load %s\n",
                static_cast<double>(bytes) / (1 << 20), netbench::median(sends), netbench::median(slices),
                netbench::median(ratios), benchsupport::loadAverages().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = netbench::roundsFrom(argc, argv, 15);
    const auto server = netbench::startLoopbackServer();
    if (server->port() <= 0)
        return 1;
    std::printf("load at start: %s\n", benchsupport::loadAverages().c_str());
    netbench::ScriptApp app;
    app.eval("var body = null, copy = null, xhr = null, ended = 0, failed = 0;"
             "function timeSend(url) {"
             "  xhr = new XMLHttpRequest(); xhr.open('POST', url); ended = 0;"
             "  xhr.onload = function () { ended = 1; };"
             "  xhr.onerror = xhr.ontimeout = function () { failed = 1; ended = 1; };"
             "  var t0 = performance.now();"
             "  xhr.send(body);"
             "  return performance.now() - t0;"
             "}"
             "function timeSlice() {"
             "  var t0 = performance.now();"
             "  copy = body.slice();"
             "  return performance.now() - t0;"
             "}");
    const std::string url = server->url("/status/200");
    app.eval("body = new Uint8Array(16); timeSend('" + url + "');");
    app.turnUntil([&] { return app.global("ended") == 1; });
    runSize(app, url, size_t(8) << 20, rounds);
    runSize(app, url, size_t(1) << 20, rounds);
    runSize(app, url, 16, rounds);
    return 0;
}

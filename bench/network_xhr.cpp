// XMLHttpRequest under load, against the loopback server
// (bench/loopback_http_server.cpp):
// - latency: 200 requests sent at once by a script, send to "onload" per
//   request, beside the curl tool fetching the same 200 URLs in parallel
//   (--parallel --parallel-immediate --parallel-max 200; each transfer's
//   own time_total), in alternating rounds: medians of the rounds' median
//   and 99th percentile, and their ratios;
// - a 12.6 MB JSON text: "onload" of the request, then the first read of
//   responseText (the conversion into a script string) and later reads;
// - the UTF-8 to UTF-16 conversion alone, in ns per byte, on that text and
//   on a text of mixed scripts;
// - hostile peers: the growth of the process's peak resident memory while
//   requests to an endless body (sent as fast as loopback carries it) are
//   aborted or time out, while a gzip bomb arrives, and while 1,000
//   requests run at once.
// The scheduler is turned in a tight loop, so the figures are those of the
// transport and the delivery; in a running game a response also waits for
// the next frame (up to one frame interval).
//
//     bench_network_xhr [--rounds N]
#include "NetworkBench.h"

#include <fstream>
#include <sstream>

#include "scripting/script-engine/Utf.h"

namespace {

constexpr int kConcurrent = 200;
constexpr size_t kTextBytes = 12600000;

struct Latencies {
    double median = 0;
    double p99 = 0;
};

Latencies xhrRound(netbench::ScriptApp& app)
{
    app.eval("sendAll(" + std::to_string(kConcurrent) + ");");
    app.turnUntil([&] { return app.global("pending") == 0; });
    return {app.number("percentile(0.5)"), app.number("percentile(0.99)")};
}

Latencies curlRound(const std::string& config)
{
    int status = -1;
    const std::string out = netbench::runTool({"/usr/bin/curl", "-s", "--noproxy", "*", "--parallel",
                                               "--parallel-immediate", "--parallel-max",
                                               std::to_string(kConcurrent), "-K", config},
                                              &status);
    std::vector<double> times;
    std::istringstream lines(out);
    for (double t; lines >> t;)
        times.push_back(t * 1000);
    if (status != 0 || times.size() != kConcurrent)
        return {-1, -1};
    return {netbench::percentile(times, 0.5), netbench::percentile(times, 0.99)};
}

// VmHWM or VmRSS of this process, in MB.
double memoryMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atof(line.c_str() + prefix.size()) / 1024.0;
    }
    return -1;
}

// Runs the script (and `later` after delay seconds) until `ended` (a global)
// reaches `count`, and answers by how much the peak resident memory rose
// above what was resident before.
double peakGrowthMb(netbench::ScriptApp& app, const std::string& script, int count, const std::string& later = "",
                    double delay = 0)
{
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak
    const double before = memoryMb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    app.eval("ended = 0;" + script);
    bool laterRan = later.empty();
    app.turnUntil([&] {
        if (!laterRan && netbench::secondsSince(start) >= delay) {
            app.eval(later);
            laterRan = true;
        }
        return app.global("ended") >= count;
    });
    return memoryMb("VmHWM") - before;
}

double nsPerByte(const std::string& text)
{
    std::vector<char16_t> units(text.size());
    const int passes = 5;
    std::vector<double> times;
    for (int i = 0; i < passes; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const size_t n = se::utf8ToUtf16Units(text.data(), text.size(), units.data());
        times.push_back(netbench::secondsSince(start) * 1e9 / static_cast<double>(text.size()));
        if (n == 0)
            return -1;
    }
    return netbench::median(times);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = netbench::roundsFrom(argc, argv, 15);
    const auto server = netbench::startLoopbackServer();
    if (server->port() <= 0)
        return 1;
    netbench::ScriptApp app;
    app.defineSendAll(server->url("/status/200"));
    const netbench::CurlConfig curlConfig(server->url("/status/200"), kConcurrent, "write-out = \"%{time_total}\\n\"\n");
    const std::string config = curlConfig.path();

    xhrRound(app);
    curlRound(config);
    std::vector<double> xhrMedian, xhrP99, curlMedian, curlP99;
    for (int r = 0; r < rounds; ++r) {
        const Latencies x = xhrRound(app);
        xhrMedian.push_back(x.median);
        xhrP99.push_back(x.p99);
        const Latencies c = curlRound(config);
        if (c.median >= 0) {
            curlMedian.push_back(c.median);
            curlP99.push_back(c.p99);
        }
    }
    const double xm = netbench::median(xhrMedian), xp = netbench::median(xhrP99);
    const double cm = netbench::median(curlMedian), cp = netbench::median(curlP99);
    std::printf("%d requests at once, median of %d alternating rounds (XHR failures: %.0f)\n", kConcurrent, rounds,
                app.number("failures"));
    std::printf("  XMLHttpRequest   median %7.2f ms   99th percentile %7.2f ms\n", xm, xp);
    std::printf("  curl --parallel  median %7.2f ms   99th percentile %7.2f ms%s\n", cm, cp,
                curlMedian.empty() ? "  [curl failed]" : "");
    std::printf("  XHR / curl: median %.2fx (target <= 1.3), 99th percentile %.2fx\n", cm > 0 ? xm / cm : 0.0,
                cp > 0 ? xp / cp : 0.0);

    // A large text: delivery, first read (conversion), later reads. The
    // server makes the text at its first request: that one is not timed.
    const std::string textUrl = server->url("/text/" + std::to_string(kTextBytes));
    for (int pass = 0; pass < 2; ++pass) {
        app.eval("var big = new XMLHttpRequest(); var bigLoaded = 0;"
                 "big.open('GET', '" +
                 textUrl +
                 "');"
                 "big.onload = function () { bigLoaded = 1; };"
                 "big.onerror = function () { bigLoaded = -1; };"
                 "var bigSent = performance.now(); big.send();");
        app.turnUntil([&] { return app.global("bigLoaded") != 0; });
    }
    const double loadMs = app.number("performance.now() - bigSent");
    const double firstMs = app.number("var t0 = performance.now(); var n = big.responseText.length; "
                                      "performance.now() - t0");
    const double laterUs = app.number("var t0 = performance.now(); for (var i = 0; i < 1000; i++) "
                                      "n += big.responseText.length; (performance.now() - t0)");
    std::printf("%.1f MB JSON text: onload after %.1f ms; first responseText read %.2f ms, later reads %.2f us\n",
                kTextBytes / 1e6, loadMs, firstMs, laterUs);

    std::string ascii(kTextBytes, '\0');
    {
        std::string row = "{\"id\":12345,\"name\":\"item\",\"tags\":[\"a\",\"b\"]},";
        for (size_t i = 0; i < ascii.size(); ++i)
            ascii[i] = row[i % row.size()];
    }
    std::string mixed;
    while (mixed.size() < kTextBytes)
        mixed += "{\"name\":\"caf\xc3\xa9 \xd0\xbc\xd0\xb8\xd1\x80 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"},";
    std::printf("UTF-8 to UTF-16: %.2f ns/byte on JSON text, %.2f ns/byte on mixed scripts (target < 1)\n",
                nsPerByte(ascii), nsPerByte(mixed));
    ascii = mixed = std::string();
    app.eval("big = null;");

    // Hostile peers.
    app.eval("var ended = 0, base = '" + server->url("") +
             "';"
             "var sent = [];"
             "function hostile(path, n, timeout) {"
             "  sent = [];"
             "  for (var i = 0; i < n; i++) {"
             "    var x = new XMLHttpRequest(); x.open('GET', base + path);"
             "    x.onloadend = function () { ended++; };"
             "    if (timeout) x.timeout = timeout;"
             "    x.send(); sent.push(x);"
             "  }"
             "}");
    const double aborted = peakGrowthMb(app, "hostile('/endless', 4, 0);", 4,
                                        "sent.forEach(function (x) { x.abort(); });", 0.5);
    const double timedOut = peakGrowthMb(app, "hostile('/endless', 4, 1000);", 4);
    const double bomb = peakGrowthMb(app, "hostile('/gzipbomb', 1, 0);", 1);
    const double burst = peakGrowthMb(app, "hostile('/status/200', 1000, 0);", 1000);
    std::printf("peak memory growth: 4 endless bodies aborted after 0.5 s %.0f MB; 4 timed out after 1 s %.0f MB; "
                "a gzip bomb (256 MiB in %.0f KB) %.0f MB; 1,000 requests at once %.0f MB\n",
                aborted, timedOut, 260.0, bomb, burst);
    return 0;
}

// XMLHttpRequest under load, against the loopback server
// (bench/loopback_http_server.cpp), beside libcurl as a client that is
// already running: one multi handle in this process, kept for the whole
// run, with the HTTP client's connection limits (8 at once to a server, 64
// in all). Rounds alternate which side goes first; every ratio is the
// median of the rounds' pair ratios; the machine's load is printed.
// - latency: 200 requests sent at once by a script, send to "onload" per
//   request, beside the 200 transfers added to the warm multi at once (start
//   to each end): the ratios of the rounds' median and 99th percentile;
// - (large bodies beside curl: bench_xhr_body, each side in a process of
//   its own);
// - small requests while a large body arrives: 4 chains of small requests
//   to a second server, 99th percentile while a 300 MiB body comes from the
//   first, against the same with nothing else running;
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

#include <algorithm>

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

Latencies curlRound(netbench::WarmCurl& curl, const std::string& url)
{
    std::vector<double> times = curl.fetchAll(url, kConcurrent);
    if (std::count(times.begin(), times.end(), -1.0) > 0)
        return {-1, -1};
    return {netbench::percentile(times, 0.5), netbench::percentile(times, 0.99)};
}

// The small requests' 99th percentile (ms) with a large body arriving from
// the other server meanwhile (bigUrl) or not (empty): 4 chains of requests,
// for the large body's time (at least 20 requests) or, alone, `minimum` requests.
double smallP99(netbench::ScriptApp& app, const std::string& smallUrl, const std::string& bigUrl, double minimum)
{
    app.eval("startSmall('" + smallUrl + "', 4);");
    if (!bigUrl.empty()) {
        app.eval("fetchBig('" + bigUrl + "');");
        app.turnUntil([&] { return app.global("bigDone") != 0 && app.global("smallCount") >= 20; });
    } else {
        app.turnUntil([&] { return app.global("smallCount") >= minimum; });
    }
    app.eval("smallStop = true;");
    app.turnUntil([&] { return app.global("smallRunning") == 0; });
    app.eval("bigXhr = null;");
    se::ScriptEngine::shared()->collectGarbage();
    return app.number("smallPercentile(0.99)");
}

// Runs the script (and `later` after delay seconds) until `ended` (a global)
// reaches `count`, and answers by how much the peak resident memory rose
// above what was resident before.
double peakGrowthMb(netbench::ScriptApp& app, const std::string& script, int count, const std::string& later = "",
                    double delay = 0)
{
    netbench::resetPeak();
    const double before = netbench::residentMb("VmRSS");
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
    return netbench::residentMb("VmHWM") - before;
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
    const auto other = netbench::startLoopbackServer();
    if (server->port() <= 0 || other->port() <= 0)
        return 1;
    std::printf("load at start: %s\n", benchsupport::loadAverages().c_str());
    netbench::ScriptApp app;
    app.defineSendAll(server->url("/status/200"));
    app.eval("var bigDone = 0, bigBytes = 0, bigXhr = null;"
             "function fetchBig(url) {"
             "  bigDone = 0; bigBytes = 0;"
             "  var x = new XMLHttpRequest(); x.responseType = 'arraybuffer'; x.open('GET', url);"
             "  x.onload = function () { bigBytes = this.response.byteLength; bigDone = 1; };"
             "  x.onerror = function () { bigDone = -1; };"
             "  x.send(); bigXhr = x;"
             "}"
             "var small = [], smallRunning = 0, smallStop = false, smallCount = 0;"
             "function smallLoop(url) {"
             "  var x = new XMLHttpRequest(); x.open('GET', url); var t0 = performance.now();"
             "  x.onloadend = function () {"
             "    small.push(performance.now() - t0); smallCount++;"
             "    if (smallStop) smallRunning--; else smallLoop(url);"
             "  };"
             "  x.send();"
             "}"
             "function startSmall(url, n) {"
             "  small = []; smallStop = false; smallCount = 0; smallRunning = n;"
             "  for (var i = 0; i < n; i++) smallLoop(url);"
             "}"
             "function smallPercentile(p) {"
             "  var sorted = small.slice().sort(function (a, b) { return a - b; });"
             "  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];"
             "}");
    netbench::WarmCurl curl;
    const std::string statusUrl = server->url("/status/200");

    // A round of each first: connections open, caches warm.
    xhrRound(app);
    curlRound(curl, statusUrl);
    std::vector<double> xhrMedian, xhrP99, curlMedian, curlP99, medianRatios, p99Ratios;
    for (int r = 0; r < rounds; ++r) {
        Latencies x, c;
        if (r % 2 == 0) {
            x = xhrRound(app);
            c = curlRound(curl, statusUrl);
        } else {
            c = curlRound(curl, statusUrl);
            x = xhrRound(app);
        }
        xhrMedian.push_back(x.median);
        xhrP99.push_back(x.p99);
        if (c.median > 0) {
            curlMedian.push_back(c.median);
            curlP99.push_back(c.p99);
            medianRatios.push_back(x.median / c.median);
            p99Ratios.push_back(x.p99 / c.p99);
        }
    }
    std::printf("%d requests at once, %d alternating rounds (XHR failures: %.0f, curl rounds failed: %zu)\n",
                kConcurrent, rounds, app.number("failures"), static_cast<size_t>(rounds) - curlMedian.size());
    std::printf("  XMLHttpRequest    median %7.2f ms   99th percentile %7.2f ms\n", netbench::median(xhrMedian),
                netbench::median(xhrP99));
    std::printf("  libcurl, warm     median %7.2f ms   99th percentile %7.2f ms\n", netbench::median(curlMedian),
                netbench::median(curlP99));
    std::printf("  XHR / libcurl (median of pair ratios): median %.2fx (target <= 1.3), 99th percentile %.2fx\n",
                netbench::median(medianRatios), netbench::median(p99Ratios));

    const int bodyRounds = std::max(3, rounds / 3);
    // Small requests to the other server, alone and while 300 MiB arrive.
    {
        const std::string smallUrl = other->url("/status/200");
        const std::string bigUrl = server->url("/bytes/" + std::to_string(int64_t(300) << 20));
        const double minimum = 200;
        smallP99(app, smallUrl, "", minimum);
        std::vector<double> idle, busy, ratios;
        for (int r = 0; r < bodyRounds; ++r) {
            double i, b;
            if (r % 2 == 0) {
                i = smallP99(app, smallUrl, "", minimum);
                b = smallP99(app, smallUrl, bigUrl, minimum);
            } else {
                b = smallP99(app, smallUrl, bigUrl, minimum);
                i = smallP99(app, smallUrl, "", minimum);
            }
            idle.push_back(i);
            busy.push_back(b);
            if (i > 0)
                ratios.push_back(b / i);
        }
        std::printf("small requests to another server, 99th percentile: alone %.2f ms, while 300 MiB arrive "
                    "%.2f ms; ratio %.2fx (median of %d pairs; target <= 2)\n",
                    netbench::median(idle), netbench::median(busy), netbench::median(ratios), bodyRounds);
    }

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
    std::printf("load at end: %s\n", benchsupport::loadAverages().c_str());
    return 0;
}

// 1,000 small GET requests on loopback, three ways, in alternating rounds
// against the same server (bench/loopback_http_server.cpp):
// - the HTTP client's queue: 1,000 queued requests, from queueing to the
//   last delivered callback (one kept-alive connection, one at a time);
// - XMLHttpRequest: 1,000 sent at once by a script, from the first send to
//   the last "onload";
// - libcurl already running in this process (one multi handle kept for the
//   whole run) fetching the same 1,000 URLs one after another (one
//   kept-alive connection, as the queue).
// Rounds alternate their order; prints the medians, the ratios queue/curl
// and XHR/queue as medians of the rounds' ratios, and the load.
//
//     bench_network_http [--rounds N]
#include "NetworkBench.h"

#include "network/HttpClient.h"

namespace {

constexpr int kRequests = 1000;

double queuedRound(const std::string& url, netbench::ScriptApp& app, int* failures)
{
    auto* client = engine::network::HttpClient::shared();
    int delivered = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        auto* request = new engine::network::HttpRequest();
        request->setUrl(url);
        request->setRequestType(engine::network::HttpRequest::Type::GET);
        request->setResponseCallback([&](engine::network::HttpClient*, engine::network::HttpResponse* r) {
            *failures += r->getResponseCode() == 200 ? 0 : 1;
            ++delivered;
        });
        client->queueRequest(request);
        request->dropRef();
    }
    app.turnUntil([&] { return delivered == kRequests; });
    return netbench::secondsSince(start);
}

double xhrRound(netbench::ScriptApp& app)
{
    const auto start = std::chrono::steady_clock::now();
    app.eval("sendAll(" + std::to_string(kRequests) + ");");
    app.turnUntil([&] { return app.global("pending") == 0; });
    return netbench::secondsSince(start);
}

double curlRound(netbench::WarmCurl& curl, const std::string& url)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        if (curl.fetchAll(url, 1)[0] < 0)
            return -1;
    }
    return netbench::secondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = netbench::roundsFrom(argc, argv, 15);
    const auto server = netbench::startLoopbackServer();
    if (server->port() <= 0)
        return 1;
    netbench::ScriptApp app;
    const std::string url = server->url("/status/200");
    app.defineSendAll(url);
    netbench::WarmCurl warm;
    std::printf("load at start: %s\n", benchsupport::loadAverages().c_str());

    // One round of each first, to open connections and warm caches.
    int failures = 0;
    queuedRound(url, app, &failures);
    xhrRound(app);
    curlRound(warm, url);
    failures = 0;
    std::vector<double> queued, xhr, curl, queueRatios, xhrRatios;
    for (int r = 0; r < rounds; ++r) {
        double q = 0, x = 0, c = 0;
        if (r % 2 == 0) {
            q = queuedRound(url, app, &failures);
            x = xhrRound(app);
            c = curlRound(warm, url);
        } else {
            c = curlRound(warm, url);
            x = xhrRound(app);
            q = queuedRound(url, app, &failures);
        }
        queued.push_back(q);
        xhr.push_back(x);
        xhrRatios.push_back(x / q);
        if (c > 0) {
            curl.push_back(c);
            queueRatios.push_back(q / c);
        }
    }
    failures += static_cast<int>(app.number("failures"));

    const double q = netbench::median(queued) * 1000, x = netbench::median(xhr) * 1000,
                 c = netbench::median(curl) * 1000;
    std::printf("%d requests, median of %d alternating rounds (failures: %d)\n", kRequests, rounds, failures);
    std::printf("  HTTP client queue     %8.1f ms  (%.0f requests/s)\n", q, kRequests / q * 1000);
    std::printf("  XMLHttpRequest burst  %8.1f ms  (%.0f requests/s)\n", x, kRequests / x * 1000);
    std::printf("  libcurl, warm         %8.1f ms  (%.0f requests/s)%s\n", c, kRequests / c * 1000,
                curl.empty() ? "  [curl failed]" : "");
    std::printf("  queue / libcurl  %.2fx  (median of pair ratios; target <= 1.5)\n", netbench::median(queueRatios));
    std::printf("  XHR / queue      %.2fx  (median of pair ratios; target <= 1.5)\n", netbench::median(xhrRatios));
    std::printf("load at end: %s\n", benchsupport::loadAverages().c_str());
    return 0;
}

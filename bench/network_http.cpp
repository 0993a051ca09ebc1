// 1,000 small GET requests on loopback, three ways, in alternating rounds
// against the same server (bench/loopback_http_server.cpp):
// - the HTTP client's queue: 1,000 queued requests, from queueing to the
//   last delivered callback (one kept-alive connection, one at a time);
// - XMLHttpRequest: 1,000 sent at once by a script, from the first send to
//   the last "onload";
// - the curl tool fetching the same 1,000 URLs one after another in one
//   process (one kept-alive connection).
// Prints the medians and the ratios queue/curl and XHR/queue.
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

double curlRound(const std::string& config)
{
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    netbench::runTool({"/usr/bin/curl", "-s", "--noproxy", "*", "-K", config}, &status);
    const double seconds = netbench::secondsSince(start);
    return status == 0 ? seconds : -1;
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
    const netbench::CurlConfig curlConfig(url, kRequests);
    const std::string config = curlConfig.path();

    // One round of each first, to open connections and warm caches.
    int failures = 0;
    queuedRound(url, app, &failures);
    xhrRound(app);
    curlRound(config);
    failures = 0;
    std::vector<double> queued, xhr, curl;
    for (int r = 0; r < rounds; ++r) {
        queued.push_back(queuedRound(url, app, &failures));
        xhr.push_back(xhrRound(app));
        const double c = curlRound(config);
        if (c >= 0)
            curl.push_back(c);
    }
    failures += static_cast<int>(app.number("failures"));

    const double q = netbench::median(queued) * 1000, x = netbench::median(xhr) * 1000,
                 c = netbench::median(curl) * 1000;
    std::printf("%d requests, median of %d alternating rounds (failures: %d)\n", kRequests, rounds, failures);
    std::printf("  HTTP client queue     %8.1f ms  (%.0f requests/s)\n", q, kRequests / q * 1000);
    std::printf("  XMLHttpRequest burst  %8.1f ms  (%.0f requests/s)\n", x, kRequests / x * 1000);
    std::printf("  curl, one process     %8.1f ms  (%.0f requests/s)%s\n", c, kRequests / c * 1000,
                curl.empty() ? "  [curl failed]" : "");
    std::printf("  queue / curl  %.2fx  (target <= 1.5)\n", c > 0 ? q / c : 0.0);
    std::printf("  XHR / queue   %.2fx  (target <= 1.5)\n", q > 0 ? x / q : 0.0);
    return 0;
}

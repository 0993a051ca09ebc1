// Requests per second of 1,000 queued small GET requests to the loopback
// fixture server, from queueing to the last delivered callback, beside the
// curl tool fetching the same 1,000 URLs one after another in one process
// (both reuse one kept-alive connection). The fixture server is the same for
// both, so the ratio shows the client's own cost.
#include "base/Scheduler.h"
#include "network/HttpClient.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"
#include "../tests/native/network/NetworkTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace {

constexpr int kRequests = 1000;

class BenchApplication : public engine::Application {
public:
    BenchApplication() : Application("bench", 32, 32) {}
    bool launched = false;
    bool applicationDidFinishLaunching() override
    {
        launched = true;
        return false; // the benchmark drives the scheduler itself
    }
};

nettest::FixtureServer& server()
{
    static nettest::FixtureServer* s = new nettest::FixtureServer();
    return *s;
}

void BM_QueuedRequests(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    auto* app = new BenchApplication();
    app->beginRunning();
    while (!app->launched)
        RunLoop::main().runOnce(true);
    engine::Scheduler* scheduler = engine::Application::scheduler().get();
    auto* client = engine::network::HttpClient::shared();
    const std::string url = server().url("/status/200");
    int failures = 0;
    for (auto _ : state) {
        int delivered = 0;
        for (int i = 0; i < kRequests; ++i) {
            auto* request = new engine::network::HttpRequest();
            request->setUrl(url);
            request->setRequestType(engine::network::HttpRequest::Type::GET);
            request->setResponseCallback([&](engine::network::HttpClient*, engine::network::HttpResponse* r) {
                failures += r->getResponseCode() == 200 ? 0 : 1;
                ++delivered;
            });
            client->queueRequest(request);
            request->dropRef();
        }
        while (delivered < kRequests)
            scheduler->advance(0);
    }
    state.counters["failures"] = failures;
    state.SetItemsProcessed(state.iterations() * kRequests);
    delete app;
}
BENCHMARK(BM_QueuedRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_CurlTool(benchmark::State& state)
{
    nettest::ScratchFolder folder;
    const std::string config = folder.path() + "/urls.txt";
    {
        std::ofstream out(config);
        const std::string url = server().url("/status/200");
        for (int i = 0; i < kRequests; ++i)
            out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    for (auto _ : state) {
        int status = -1;
        nettest::runTool({"/usr/bin/curl", "-s", "--noproxy", "*", "-K", config}, &status);
        if (status != 0)
            state.SkipWithError("curl failed");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

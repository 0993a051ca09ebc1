// Send-to-onload latency of 200 XMLHttpRequests sent at once by a script to
// the loopback fixture server, median and 99th percentile. The scheduler is
// advanced in a tight loop, so the figures are those of the transport and
// the delivery; in a running game a response also waits for the next frame
// (up to one frame interval).
#include "base/Scheduler.h"
#include "bench/ScriptBenchApplication.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "../tests/native/network/NetworkTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

double evalNumber(const std::string& source)
{
    se::Value v;
    se::ScriptEngine::shared()->evalString(source.c_str(), -1, &v, "bench.js");
    return v.isNumber() ? v.asNumber() : -1;
}

void BM_ConcurrentXhrLatency(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    nettest::FixtureServer server;
    auto* app = new ScriptBenchApplication();
    app->beginRunning();
    while (!app->launched)
        RunLoop::main().runOnce(true);
    engine::Scheduler* scheduler = engine::Application::scheduler().get();
    const int count = static_cast<int>(state.range(0));
    se::ScriptEngine::shared()->evalString(
        ("var url = '" + server.url("/status/200") + "';"
         "var latencies = [], pending = 0, failures = 0;"
         "function sendAll(n) {"
         "  latencies = []; pending = n;"
         "  for (var i = 0; i < n; i++) {"
         "    var x = new XMLHttpRequest();"
         "    x.open('GET', url);"
         "    x.sentAt = performance.now();"
         "    x.onload = function () {"
         "      latencies.push(performance.now() - this.sentAt);"
         "      if (this.status !== 200) failures++;"
         "      pending--;"
         "    };"
         "    x.onerror = function () { failures++; pending--; };"
         "    x.send();"
         "  }"
         "}"
         "function percentile(p) {"
         "  var sorted = latencies.slice().sort(function (a, b) { return a - b; });"
         "  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];"
         "}")
            .c_str());
    double median = 0, p99 = 0;
    for (auto _ : state) {
        evalNumber("sendAll(" + std::to_string(count) + "); 0");
        while (evalNumber("pending") > 0) {
            scheduler->advance(0);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        median += evalNumber("percentile(0.5)");
        p99 += evalNumber("percentile(0.99)");
    }
    state.counters["median_ms"] = median / static_cast<double>(state.iterations());
    state.counters["p99_ms"] = p99 / static_cast<double>(state.iterations());
    state.counters["failures"] = evalNumber("failures");
    delete app;
}
BENCHMARK(BM_ConcurrentXhrLatency)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

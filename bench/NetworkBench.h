// Pieces shared by the HTTP benchmarks: the loopback server
// (bench/loopback_http_server.cpp) as a child process, an application with
// the script engine whose scheduler the benchmark turns, a script that sends
// many requests at once, medians, and the curl tool with its configuration. The benchmarks run their contenders in alternating rounds on
// the same server and print the medians and their ratios.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "../tests/native/network/NetworkTestSupport.h"

namespace netbench {

using testsupport::runTool;

// The loopback server as a child process (it ends with this process).
inline std::unique_ptr<nettest::FixtureServer> startLoopbackServer()
{
    auto server = nettest::FixtureServer::program({LOOPBACK_HTTP_SERVER});
    if (server->port() <= 0)
        std::fprintf(stderr, "the loopback server did not start\n");
    return server;
}

// A curl configuration fetching one URL `count` times, in a scratch folder
// removed with it; `extra` lines are added to every transfer.
class CurlConfig {
public:
    CurlConfig(const std::string& url, int count, const std::string& extra = "")
    {
        std::ofstream out(path());
        for (int i = 0; i < count; ++i)
            out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n" << extra;
    }
    std::string path() const { return _folder.path() + "/urls.txt"; }

private:
    nettest::ScratchFolder _folder;
};

// An application with all script modules, launched; the benchmark turns its
// scheduler itself (as fast as it can: a game would add up to a frame).
class ScriptApp : public engine::Application {
public:
    ScriptApp() : Application("bench", 32, 32)
    {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        beginRunning();
        while (!_launched)
            RunLoop::main().runOnce(true);
    }
    bool applicationDidFinishLaunching() override
    {
        jsb_register_all_modules();
        _launched = se::ScriptEngine::shared()->launch();
        return false;
    }

    void eval(const std::string& source)
    {
        se::ScriptEngine::shared()->evalString(source.c_str(), static_cast<ssize_t>(source.size()), nullptr,
                                               "bench.js");
    }
    double number(const std::string& source)
    {
        se::Value v;
        se::ScriptEngine::shared()->evalString(source.c_str(), static_cast<ssize_t>(source.size()), &v,
                                               "bench.js");
        return v.isNumber() ? v.asNumber() : -1;
    }
    // Defines sendAll(n): n requests to url sent at once, each counted down
    // in `pending` at its end, with its send-to-"onload" time in
    // `latencies` and failures counted in `failures`; and percentile(p) of
    // the latencies.
    void defineSendAll(const std::string& url)
    {
        eval("var url = '" + url + "';"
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
             "}");
    }
    // A global variable's number (read without evaluating a script, which
    // costs more than a delivery).
    double global(const char* name)
    {
        se::Value v;
        se::ScriptEngine::shared()->globalObject()->readProperty(name, &v);
        return v.isNumber() ? v.asNumber() : -1;
    }
    // Runs posted functions and timers (by the time that passes) until
    // done() holds, pausing 50 us between turns: a busy loop would take a
    // core from the network threads it waits for (a game's loop sleeps
    // between frames, and makes a response wait up to a frame).
    template <class Done>
    void turnUntil(Done done)
    {
        engine::Scheduler* scheduler = engine::Application::scheduler().get();
        auto last = std::chrono::steady_clock::now();
        while (!done()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            const auto now = std::chrono::steady_clock::now();
            scheduler->advance(std::chrono::duration<float>(now - last).count());
            last = now;
        }
    }

private:
    bool _launched = false;
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rounds from the command line ("--rounds N"), else the default.
inline int roundsFrom(int argc, char** argv, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds")
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

} // namespace netbench

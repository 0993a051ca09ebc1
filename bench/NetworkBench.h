// Pieces shared by the HTTP benchmarks: the loopback server
// (bench/loopback_http_server.cpp) as a child process, an application with
// the script engine whose scheduler the benchmark turns, a script that sends
// many requests at once, medians, and a warm libcurl multi handle in this
// process with the HTTP client's connection limits. The benchmarks run their contenders in alternating
// rounds on the same server and print the medians and their ratios.
#pragma once

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Scheduler.h"
#include "platform/linux/CurlSetup.h"
#include "platform/linux/HttpTransferEngine.h"
#include "bench/Median.h"
#include "bench/ProcessTreeCpu.h"
#include "bench/ScriptBenchApplication.h"
#include "platform/linux/RunLoop.h"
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

// An application with all script modules, launched; the benchmark turns its
// scheduler itself (as fast as it can: a game would add up to a frame).
class ScriptApp : public ScriptBenchApplication {
public:
    ScriptApp()
    {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        beginRunning();
        while (!launched)
            RunLoop::main().runOnce(true);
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
};

// libcurl as a client that is already running: one multi handle kept for
// the whole benchmark (its connections stay open between rounds) with the
// limits the HTTP client's transfer engine applies (8 transfers at once to
// a server, 64 in all).
class WarmCurl {
public:
    WarmCurl()
    {
        CurlSetup::globalInit();
        _multi = curl_multi_init();
        curl_multi_setopt(_multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(HttpTransferEngine::kMaxTransfersPerServer));
        curl_multi_setopt(_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(HttpTransferEngine::kMaxTransfers));
        curl_multi_setopt(_multi, CURLMOPT_MAXCONNECTS, static_cast<long>(HttpTransferEngine::kMaxTransfers));
    }
    ~WarmCurl()
    {
        for (CURL* easy : _handles)
            curl_easy_cleanup(easy);
        curl_multi_cleanup(_multi);
    }
    WarmCurl(const WarmCurl&) = delete;
    WarmCurl& operator=(const WarmCurl&) = delete;

    // Fetches url n times at once; each transfer's milliseconds from the
    // start to its end (-1 for a failure). Bodies are counted and dropped.
    // Like the HTTP client, it runs at most kMaxTransfersPerServer of them at
    // once and starts a waiting one on the turn another ends (left to the
    // multi handle's own limit, a waiting transfer starts only on a later
    // turn).
    std::vector<double> fetchAll(const std::string& url, int n)
    {
        while (static_cast<int>(_handles.size()) < n)
            _handles.push_back(curl_easy_init());
        std::vector<Body> bodies(static_cast<size_t>(n));
        std::vector<double> times(static_cast<size_t>(n), -1);
        const auto start = std::chrono::steady_clock::now();
        int next = 0;
        auto addNext = [&] {
            add(_handles[static_cast<size_t>(next)], url, &bodies[static_cast<size_t>(next)]);
            ++next;
        };
        while (next < n && next < HttpTransferEngine::kMaxTransfersPerServer)
            addNext();
        drive(n, [&](CURL* easy, CURLcode result) {
            for (int i = 0; i < n; ++i) {
                if (_handles[static_cast<size_t>(i)] == easy && result == CURLE_OK)
                    times[static_cast<size_t>(i)] = secondsSinceStart(start) * 1000;
            }
            if (next < n)
                addNext();
        });
        return times;
    }

private:
    struct Body {
        size_t size = 0;
    };

    static double secondsSinceStart(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Bodies are counted and dropped.
    static size_t onBytes(char*, size_t size, size_t count, void* context)
    {
        static_cast<Body*>(context)->size += size * count;
        return size * count;
    }

    void add(CURL* easy, const std::string& url, Body* body)
    {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WarmCurl::onBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_multi_add_handle(_multi, easy);
    }

    template <class Ended>
    void drive(int count, Ended ended)
    {
        int left = count;
        while (left > 0) {
            int running = 0;
            curl_multi_perform(_multi, &running);
            int queued = 0;
            bool anyEnded = false;
            while (CURLMsg* message = curl_multi_info_read(_multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                CURL* easy = message->easy_handle;
                const CURLcode result = message->data.result;
                curl_multi_remove_handle(_multi, easy);
                ended(easy, result);
                anyEnded = true;
                --left;
            }
            // Transfers added as others ended start on the next turn at once.
            if (left > 0 && !anyEnded)
                curl_multi_poll(_multi, nullptr, 0, 1000, nullptr);
        }
    }

    CURLM* _multi = nullptr;
    std::vector<CURL*> _handles;
};

// A field of this process's status in MiB ("VmRSS", "VmHWM"), -1 when absent.
inline double residentMb(const char* field)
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

// Resets this process's peak resident size (VmHWM) to what is resident now.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU seconds (user and system) this process has used so far.
inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double median(const std::vector<double>& values)
{
    return benchsupport::medianOf(values);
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

// Rounds from the command line ("--rounds N", or the given name), else the
// default.
inline int roundsFrom(int argc, char** argv, int fallback, const char* name = "--rounds")
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

} // namespace netbench

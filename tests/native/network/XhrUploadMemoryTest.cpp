// Uploads as a game makes them, in the real host: the memory a request
// holds for its body is given back when the request ends, not when the
// collector happens to finalize the script object the game dropped.
#include "../support/HostProcess.h"
#include "NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// VmRSS of a running process, in KiB; -1 when it cannot be read.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1)
            return kib;
    }
    return -1;
}

// A game that makes `rounds` copies of one 8 MiB array, each after the last
// one ended: POSTed to `url` by a new request it drops once the request has
// ended ("send"), or kept by slice() in place of the last slice ("slice").
// It says "UPLOADS DONE" after the last.
std::string uploadingGame(const std::string& mode, const std::string& url, int rounds)
{
    return "var mode = '" + mode + "', url = '" + url + "', rounds = " + std::to_string(rounds) + ";\n" + R"(
var body = new Uint8Array(8 << 20);
for (var i = 0; i < body.length; i++) body[i] = i * 7 & 255;
var done = 0, waiting = false, copy = null;
globalThis.gameTick = function () {
    if (waiting || done > rounds) return;
    if (done === rounds) { done++; console.log('UPLOADS DONE'); return; }
    if (mode === 'slice') { copy = body.slice(); done++; return; }
    var x = new XMLHttpRequest();
    x.open('POST', url);
    x.onloadend = function () { waiting = false; done++; };
    x.onerror = x.ontimeout = function () { console.log('UPLOAD FAILED'); };
    waiting = true;
    x.send(body);
};
)";
}

TEST(XhrUploadMemory, ARequestGivesItsBodyBackWhenItEnds)
{
#if defined(__SANITIZE_THREAD__)
    // Every byte the host's own code touches has shadow memory that stays
    // resident after the bytes are freed: its size says nothing of what the
    // host keeps.
    GTEST_SKIP() << "the resident size of a ThreadSanitizer build counts its shadow memory";
#endif
    nettest::FixtureServer server;
    ASSERT_GT(server.port(), 0);
    // 24 bodies of 8 MiB: 192 MiB if each stayed with its dropped request.
    constexpr int kRounds = 24;
    long resident[2] = {-1, -1};
    const char* modes[2] = {"send", "slice"};
    for (int side = 0; side < 2; ++side) {
        testsupport::HostScratch scratch;
        ASSERT_FALSE(scratch.path.empty());
        std::ofstream(scratch.path + "/bundle/main.js") << uploadingGame(modes[side], server.url("/status/200"), kRounds);
        pid_t pid = 0;
        std::string log;
        bool failed = false;
        const int status = testsupport::runHost(
            {GAME_RUNTIME_PATH, "--bundle", scratch.path + "/bundle", "--writable", scratch.path + "/writable",
             "--control"},
            {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_DRIVERS=null", "ALSOFT_LOGLEVEL=0"},
            [&](const std::string& line) {
                failed = failed || line.find("JS: UPLOAD FAILED") != std::string::npos;
                if (line.find("JS: UPLOADS DONE") == std::string::npos)
                    return std::string();
                resident[side] = residentKiB(pid);
                return std::string("quit\n");
            },
            &log, &pid);
        EXPECT_EQ(status, 0) << log;
        EXPECT_FALSE(failed) << log;
        ASSERT_GT(resident[side], 0) << modes[side] << " never finished:\n" << log;
    }
    std::printf("resident after %d bodies of 8 MiB: send %ld MiB, slice %ld MiB\n", kRounds, resident[0] / 1024,
                resident[1] / 1024);
    // The same game copying its bytes with slice() holds one more copy and
    // whatever of the others its collections have not freed yet; the one
    // uploading them holds at most the blocks kept ready for the next body.
    EXPECT_LE(resident[0], resident[1] + 64 * 1024)
        << "send " << resident[0] / 1024 << " MiB, slice " << resident[1] / 1024 << " MiB";
}

} // namespace

// Text crossing between native code and the scripts, beside JavaScriptCore's
// own floor for the same bytes, each side in a fresh process:
//
//  - in (native to script): the runtime's conversion of a UTF-8 text into a
//    script string (se::jsglue::toJsValue of a se::Value, as every binding
//    result and property write does) against two floors: JavaScriptCore's
//    own JSStringCreateWithUTF8CString and JSValueMakeString (which widens
//    every text into a UTF-16 buffer first, keeping the 8-bit bytes for
//    ASCII, and copies once more into the script's string), and a plain
//    copy of the same bytes into fresh memory from malloc (what one pass
//    over the text into new pages costs, with no conversion at all); the
//    runtime and JavaScriptCore end with a flat script string (the runtime's long texts are joined by the engine,
//    which flattens them at their first use: the flattening is timed too);
//  - out (script to native): se::jsglue::jsValueToUtf8, as every argument
//    conversion does, against JSValueToStringCopy and JSStringGetUTF8CString
//    into a buffer of JSStringGetMaximumUTF8CStringSize from malloc; the
//    script string is made the floor's way on both sides (8-bit for ASCII,
//    16-bit for the mixed text).
//  Texts of 1, 16 and 64 MiB: JSON-like ASCII, and the same with Latin,
//  Cyrillic, CJK and emoji characters. The first crossing of each process
//  is timed (its pages are fresh, as at a game's first read); pairs
//  alternate which side goes first; printed: both sides' medians, the
//  median of the pairs' ratios, the ns per byte (for linearity), the peak
//  memory a side added, and the load.
//
//  - text body: an XMLHttpRequest of a 64 MiB and a 256 MiB JSON text (the
//    server makes texts up to 256 MiB) from the loopback server
//    (bench/loopback_http_server.cpp) in a fresh runtime whose onload reads
//    responseText and uses it; the peak resident memory
//    above the idle runtime beside the body's size, and the first read of
//    responseText;
//  - files: jsb.FileUtils writeStringToFile, getStringFromFile and
//    isFileExist with a 16 MiB text, in a fresh runtime, beside the in and
//    out floors of that size.
//
//     bench_script_text [--pairs N]
#include <JavaScriptCore/JavaScript.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NetworkBench.h"
#include "scripting/script-engine/JsGlue.h"
#include "scripting/script-engine/SeApi.h"

namespace {

std::string makeText(const std::string& kind, size_t bytes)
{
    const std::string row = kind == "ascii" ? "{\"id\":12345,\"name\":\"item\",\"tags\":[\"a\",\"b\"]},"
                                            : "{\"name\":\"caf\xc3\xa9 \xd0\xbc\xd0\xb8\xd1\x80 \xe6\x97\xa5\xe6\x9c\xac "
                                              "\xf0\x9f\x98\x80\"},";
    std::string text;
    text.reserve(bytes + row.size());
    while (text.size() + row.size() <= bytes)
        text += row;
    text.append(bytes - text.size(), ' ');
    return text;
}

// --- one side, in its own process ------------------------------------------------

// Prints "ms <milliseconds> peak <MiB added>".
int runCrossing(const std::string& side, const std::string& direction, const std::string& kind, size_t bytes)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    if (!engine->setUp())
        return 1;
    JSGlobalContextRef ctx = se::jsglue::context();
    std::string text = makeText(kind, bytes);
    double ms = 0;
    netbench::resetPeak();
    double before = netbench::residentMb("VmRSS");
    if (direction == "in") {
        se::Value value(std::move(text));
        text = std::string();
        netbench::resetPeak();
        before = netbench::residentMb("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        if (side == "copy") {
            const std::string& bytesIn = value.asString();
            auto* copy = static_cast<char*>(std::malloc(bytesIn.size()));
            if (!copy)
                return 1;
            std::memcpy(copy, bytesIn.data(), bytesIn.size());
            ms = netbench::secondsSince(start) * 1000;
            // Read after the clock stopped, so the copy is not left out.
            if (static_cast<unsigned char>(copy[bytesIn.size() - 1]) != static_cast<unsigned char>(bytesIn.back()))
                return 1;
            std::free(copy);
        } else {
            JSValueRef made;
            if (side == "runtime") {
                made = se::jsglue::toJsValue(ctx, value);
            } else {
                JSStringRef string = JSStringCreateWithUTF8CString(value.asString().c_str());
                made = JSValueMakeString(ctx, string);
                JSStringRelease(string);
            }
            JSStringRef flat = JSValueToStringCopy(ctx, made, nullptr);
            ms = netbench::secondsSince(start) * 1000;
            if (JSStringGetLength(flat) == 0)
                return 1;
            JSStringRelease(flat);
        }
    } else {
        JSStringRef string = JSStringCreateWithUTF8CString(text.c_str());
        JSValueRef value = JSValueMakeString(ctx, string);
        JSStringRelease(string);
        JSValueProtect(ctx, value);
        text = std::string();
        netbench::resetPeak();
        before = netbench::residentMb("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        size_t got = 0;
        std::string out;
        char* buffer = nullptr;
        if (side == "runtime") {
            se::jsglue::jsValueToUtf8(ctx, value, &out);
            got = out.size();
        } else {
            JSStringRef copy = JSValueToStringCopy(ctx, value, nullptr);
            const size_t most = JSStringGetMaximumUTF8CStringSize(copy);
            buffer = static_cast<char*>(std::malloc(most));
            got = buffer ? JSStringGetUTF8CString(copy, buffer, most) - 1 : 0;
            JSStringRelease(copy);
        }
        ms = netbench::secondsSince(start) * 1000;
        std::free(buffer);
        if (got < bytes)
            return 1;
    }
    std::printf("ms %.3f peak %.1f\n", ms, netbench::residentMb("VmHWM") - before);
    std::fflush(stdout);
    return 0;
}

// A fresh runtime receiving a text body: prints "read <ms> peak <MiB>".
int runBody(const std::string& url, size_t bytes)
{
    netbench::ScriptApp app;
    app.eval("var done = 0, readMs = 0, seen = 0;"
             "function fetchText(url) {"
             "  var x = new XMLHttpRequest(); x.open('GET', url);"
             "  x.onload = function () {"
             "    var t0 = performance.now(); var t = this.responseText; readMs = performance.now() - t0;"
             "    seen = t.length + t.charCodeAt(t.length - 1); done = 1;"
             "  };"
             "  x.onerror = function () { done = -1; };"
             "  x.send();"
             "}");
    // One small request first: connections, threads and caches warm.
    app.eval("fetchText('" + url + "/text/1000');");
    app.turnUntil([&] { return app.global("done") != 0; });
    app.eval("done = 0;");
    se::ScriptEngine::shared()->collectGarbage();
    netbench::resetPeak();
    const double idle = netbench::residentMb("VmRSS");
    app.eval("fetchText('" + url + "/text/" + std::to_string(bytes) + "');");
    app.turnUntil([&] { return app.global("done") != 0; });
    if (app.global("done") != 1 || app.global("seen") < static_cast<double>(bytes))
        return 1;
    std::printf("read %.3f peak %.1f\n", app.number("readMs"), netbench::residentMb("VmHWM") - idle);
    std::fflush(stdout);
    return 0;
}

// A fresh runtime writing, reading and testing a 16 MiB text as a file:
// prints "write <ms> read <ms> exist <ms>".
int runFiles(const std::string& folder, size_t bytes)
{
    netbench::ScriptApp app;
    app.eval("var f = jsb.FileUtils.getInstance(), text = " + std::string("'{\"id\":12345,\"name\":\"item\"},'.repeat(") +
             std::to_string(bytes / 26) + ") + 'x'; text.charCodeAt(1);");
    const std::string path = folder + "/text.json";
    const double write = app.number("var t0 = performance.now(); f.writeStringToFile(text, '" + path +
                                    "'); performance.now() - t0");
    const double read = app.number("var t0 = performance.now(); var back = f.getStringFromFile('" + path +
                                   "'); back.charCodeAt(back.length - 1); performance.now() - t0");
    const double exist = app.number("var t0 = performance.now(); f.isFileExist(text); performance.now() - t0");
    if (app.number("back.length") != app.number("text.length"))
        return 1;
    std::printf("write %.3f read %.3f exist %.3f\n", write, read, exist);
    std::fflush(stdout);
    unlink(path.c_str());
    return 0;
}

// --- the parent ------------------------------------------------------------------------

std::string gSelf;

struct Crossing {
    double runtime = 0, floor = 0, ratio = 0, runtimePeak = 0, floorPeak = 0;
    // In only: the plain copy into fresh memory.
    double copy = 0, copyRatio = 0, copyPeak = 0;
};

// Runs the sides of one crossing in fresh processes, pairs (triples, going
// in) turning which side goes first.
Crossing crossing(const std::string& direction, const std::string& kind, size_t mib, int pairs)
{
    const std::string bytes = std::to_string(mib << 20);
    std::vector<std::string> sides = {"runtime", "floor"};
    if (direction == "in")
        sides.push_back("copy");
    std::vector<double> runtime, floor, copy, ratios, copyRatios, runtimePeak, floorPeak, copyPeak;
    for (int p = 0; p < pairs; ++p) {
        std::vector<std::vector<double>> got(sides.size());
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            const size_t side = (static_cast<size_t>(p) + turn) % sides.size();
            got[side] = childNumbers({gSelf, "--side", sides[side], "--direction", direction, "--kind", kind,
                                      "--bytes", bytes},
                                     {"ms", "peak"});
        }
        bool failed = false;
        for (const auto& g : got)
            failed = failed || g[0] < 0;
        if (failed) {
            std::printf("  (a pair failed)\n");
            continue;
        }
        runtime.push_back(got[0][0]);
        floor.push_back(got[1][0]);
        ratios.push_back(got[0][0] / got[1][0]);
        runtimePeak.push_back(got[0][1]);
        floorPeak.push_back(got[1][1]);
        if (sides.size() > 2) {
            copy.push_back(got[2][0]);
            copyRatios.push_back(got[0][0] / got[2][0]);
            copyPeak.push_back(got[2][1]);
        }
    }
    Crossing c;
    c.runtime = netbench::median(runtime);
    c.floor = netbench::median(floor);
    c.ratio = netbench::median(ratios);
    c.runtimePeak = netbench::median(runtimePeak);
    c.floorPeak = netbench::median(floorPeak);
    c.copy = netbench::median(copy);
    c.copyRatio = netbench::median(copyRatios);
    c.copyPeak = netbench::median(copyPeak);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    gSelf = selfExecutable();
    if (gSelf.empty())
        return 1;

    std::string side, direction, kind, url, folder;
    size_t bytes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--side")
            side = value;
        else if (name == "--direction")
            direction = value;
        else if (name == "--kind")
            kind = value;
        else if (name == "--bytes")
            bytes = std::strtoull(value.c_str(), nullptr, 10);
        else if (name == "--url")
            url = value;
        else if (name == "--folder")
            folder = value;
    }
    if (side == "body")
        return runBody(url, bytes);
    if (side == "files")
        return runFiles(folder, bytes);
    if (!side.empty())
        return runCrossing(side, direction, kind, bytes);

    const int pairs = netbench::roundsFrom(argc, argv, 10, "--pairs");
    std::printf("load at start: %s\n", benchsupport::loadAverages().c_str());
    std::printf("text crossing, %d pairs, each side in a fresh process (first crossing; medians; ratio = median of "
                "the pairs' ratios; target <= 2x the JavaScriptCore floor; in: also beside a plain copy of the bytes "
                "into fresh memory)\n",
                pairs);
    Crossing at16[2][2];
    for (const char* dir : {"in", "out"}) {
        for (const char* k : {"ascii", "mixed"}) {
            for (size_t mib : {1, 16, 64}) {
                const Crossing c = crossing(dir, k, mib, pairs);
                const double perByte = 1e6 / static_cast<double>(mib << 20);
                std::printf("  %-3s %-5s %2zu MiB: runtime %8.2f ms (%.2f ns/B, peak +%.0f MiB)  floor %8.2f ms "
                            "(%.2f ns/B, peak +%.0f MiB)  ratio %.2fx",
                            dir, k, mib, c.runtime, c.runtime * perByte, c.runtimePeak, c.floor, c.floor * perByte,
                            c.floorPeak, c.ratio);
                if (std::string(dir) == "in")
                    std::printf("  plain copy %8.2f ms (peak +%.0f MiB)  ratio %.2fx", c.copy, c.copyPeak,
                                c.copyRatio);
                std::printf("\n");
                std::fflush(stdout);
                if (mib == 16)
                    at16[std::string(dir) == "out"][std::string(k) == "mixed"] = c;
            }
        }
    }
    std::printf("load: %s\n", benchsupport::loadAverages().c_str());

    {
        const auto server = netbench::startLoopbackServer();
        if (server->port() > 0) {
            const std::string base = server->url("");
            for (size_t mib : {64, 256}) {
                std::vector<double> reads, peaks;
                for (int p = 0; p < std::max(3, pairs / 2); ++p) {
                    std::vector<double> got =
                        childNumbers({gSelf, "--side", "body", "--url", base, "--bytes", std::to_string(mib << 20)},
                                     {"read", "peak"});
                    if (got[0] >= 0) {
                        reads.push_back(got[0]);
                        peaks.push_back(got[1]);
                    }
                }
                std::printf("text body %zu MiB (XMLHttpRequest, %zu runs): first responseText read %.1f ms; peak "
                            "resident memory above the idle runtime %.0f MiB = %.2fx the body (target <= 2x)\n",
                            mib, reads.size(), netbench::median(reads), netbench::median(peaks),
                            netbench::median(peaks) / static_cast<double>(mib));
                std::fflush(stdout);
            }
        }
    }

    {
        char folder[] = "/tmp/bench-text-XXXXXX";
        if (mkdtemp(folder)) {
            std::vector<double> writes, reads, exists;
            for (int p = 0; p < std::max(3, pairs / 2); ++p) {
                std::vector<double> got = childNumbers({gSelf, "--side", "files", "--folder", folder, "--bytes",
                                                        std::to_string(size_t(16) << 20)},
                                                       {"write", "read", "exist"});
                if (got[0] >= 0) {
                    writes.push_back(got[0]);
                    reads.push_back(got[1]);
                    exists.push_back(got[2]);
                }
            }
            rmdir(folder);
            std::printf("files, 16 MiB of ASCII (%zu runs): writeStringToFile %.1f ms (out floor %.1f ms), "
                        "getStringFromFile %.1f ms (in floor %.1f ms), isFileExist of the text %.2f ms\n",
                        writes.size(), netbench::median(writes), at16[1][0].floor, netbench::median(reads),
                        at16[0][0].floor, netbench::median(exists));
        }
    }
    std::printf("load at end: %s\n", benchsupport::loadAverages().c_str());
    return 0;
}

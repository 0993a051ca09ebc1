// Whole files through jsb.FileUtils beside Node doing the same reads and
// writes of the same files, each side in a fresh process:
//
//  - bytes in: getDataFromFile against fs.readFileSync(path) (a Buffer);
//  - bytes out: writeDataToFile of a filled Uint8Array against
//    fs.writeFileSync(path, array);
//  - text in: getStringFromFile against fs.readFileSync(path, 'utf8'); the
//    result's last character is read, so both sides end with a string the
//    script can use (the runtime's long texts are joined by the engine,
//    which makes them one string at their first use: timed too);
//  - text out: writeStringToFile of a string against
//    fs.writeFileSync(path, string) (which makes the whole UTF-8 text first).
//  JSON-like ASCII and mixed text (Latin, Cyrillic, CJK, emoji); 16 and 64
//  MiB. The runtime side is a fresh runtime with the module list launched
//  (as a game has it); Node is `node -e` with the same script around the
//  call. Each side times only the call (performance.now() before and after,
//  in the script) and reads its peak resident memory above what it held
//  just before the call (VmHWM after resetting it through
//  /proc/self/clear_refs, against VmRSS). The array or string written is
//  made and its pages touched before the clock starts; a written file is
//  removed first, so both sides create a new file. The files live in one
//  folder (/tmp by default: --folder DIR), read warm from the page cache.
//  Pairs alternate which side goes first; printed: both sides' medians, the
//  median of the pairs' ratios, the peaks and the load.
//
//     bench_jsb_file_bytes [--pairs N] [--mib M] [--folder DIR] [--only OP]
//     (OP: readBytes, writeBytes, readText or writeText; all by default)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NetworkBench.h"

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

// The script around the call, the same for both sides: `files` is the
// side's object with readBytes, writeBytes, readText and writeText, `op`
// the operation, `source` the file read (or the text file whose text is
// written), `target` the file written, `size` its size; `peak()` resets the
// peak and answers the resident MiB, `high()` the peak's MiB. It leaves
// "ms <ms> peak <MiB>" in `line`.
const char* kScript = R"JS(
var prepared = null;
if (op === 'writeBytes') {
  prepared = new Uint8Array(size);
  prepared.fill(7);
} else if (op === 'writeText') {
  prepared = files.readText(source);
  prepared.charCodeAt(prepared.length - 1);
}
files.remove(target);
var before = peak();
var t0 = performance.now();
var got = null, seen = 0;
if (op === 'readBytes') {
  got = files.readBytes(source);
  seen = got.length;
} else if (op === 'writeBytes') {
  seen = files.writeBytes(prepared, target) ? size : -1;
} else if (op === 'readText') {
  got = files.readText(source);
  got.charCodeAt(got.length - 1);
  seen = got.length;
} else {
  seen = files.writeText(prepared, target) ? prepared.length : -1;
}
var ms = performance.now() - t0;
var line = seen > 0 ? 'ms ' + ms.toFixed(3) + ' peak ' + (high() - before).toFixed(1) : 'failed';
files.remove(target);
)JS";

// The runtime's side, in its own process.
int runRuntime(const std::string& op, const std::string& source, const std::string& target, size_t size)
{
    netbench::ScriptApp app;
    // The peak readings are native functions: the script's own file calls
    // are what is measured.
    se::Object* global = se::ScriptEngine::shared()->globalObject();
    global->addFunction("__benchPeak", [](JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                          JSValueRef*) -> JSValueRef {
        netbench::resetPeak();
        return JSValueMakeNumber(ctx, netbench::residentMb("VmRSS"));
    });
    global->addFunction("__benchHigh", [](JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                          JSValueRef*) -> JSValueRef {
        return JSValueMakeNumber(ctx, netbench::residentMb("VmHWM"));
    });
    app.eval("var f = jsb.FileUtils.getInstance();"
             "var files = {"
             "  readBytes: function (p) { return f.getDataFromFile(p); },"
             "  writeBytes: function (a, p) { return f.writeDataToFile(a, p); },"
             "  readText: function (p) { return f.getStringFromFile(p); },"
             "  writeText: function (s, p) { return f.writeStringToFile(s, p); },"
             "  remove: function (p) { f.removeFile(p); }"
             "};"
             "function peak() { return __benchPeak(); }"
             "function high() { return __benchHigh(); }");
    app.eval("var op = '" + op + "', source = '" + source + "', target = '" + target +
             "', size = " + std::to_string(size) + ";");
    app.eval(kScript);
    se::Value line;
    se::ScriptEngine::shared()->globalObject()->readProperty("line", &line);
    std::printf("%s\n", line.isString() ? line.asString().c_str() : "failed");
    std::fflush(stdout);
    return 0;
}

const char* kNodeSide = R"JS(
var fs = require('fs');
var op = process.argv[1], source = process.argv[2], target = process.argv[3], size = Number(process.argv[4]);
function status(field) {
  var m = fs.readFileSync('/proc/self/status', 'latin1').match(new RegExp(field + ':\\s+(\\d+)'));
  return Number(m[1]) / 1024;
}
function peak() { fs.writeFileSync('/proc/self/clear_refs', '5'); return status('VmRSS'); }
function high() { return status('VmHWM'); }
var files = {
  readBytes: function (p) { return fs.readFileSync(p); },
  writeBytes: function (a, p) { fs.writeFileSync(p, a); return true; },
  readText: function (p) { return fs.readFileSync(p, 'utf8'); },
  writeText: function (s, p) { fs.writeFileSync(p, s); return true; },
  remove: function (p) { fs.rmSync(p, { force: true }); }
};
)JS";

std::string gSelf;

std::vector<double> runtimeRun(const std::string& op, const std::string& source, const std::string& target,
                               size_t size)
{
    return childNumbers({gSelf, "--side", "runtime", "--op", op, "--source", source, "--target", target, "--bytes",
                         std::to_string(size)},
                        {"ms", "peak"});
}

std::vector<double> nodeRun(const std::string& op, const std::string& source, const std::string& target, size_t size)
{
    const std::string script = std::string(kNodeSide) + kScript + "console.log(line);";
    return childNumbers({"/usr/bin/node", "-e", script, op, source, target, std::to_string(size)}, {"ms", "peak"});
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    gSelf = selfExecutable();
    if (gSelf.empty())
        return 1;
    std::string side, op, source, target, folder = "/tmp", only;
    size_t bytes = 0;
    std::vector<size_t> sizes{16, 64};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--side")
            side = value;
        else if (name == "--op")
            op = value;
        else if (name == "--source")
            source = value;
        else if (name == "--target")
            target = value;
        else if (name == "--bytes")
            bytes = std::strtoull(value.c_str(), nullptr, 10);
        else if (name == "--folder")
            folder = value;
        else if (name == "--only")
            only = value;
        else if (name == "--mib")
            sizes = {std::strtoull(value.c_str(), nullptr, 10)};
    }
    if (side == "runtime")
        return runRuntime(op, source, target, bytes);

    const int pairs = netbench::roundsFrom(argc, argv, 10, "--pairs");
    std::string dir = folder + "/bench-file-bytes-XXXXXX";
    if (!mkdtemp(&dir[0]))
        return 1;
    std::printf("load at start: %s\n", benchsupport::loadAverages().c_str());
    std::printf("whole files through jsb.FileUtils beside node -e doing the same, each side in a fresh process, files "
                "in %s, %d alternating pairs (medians; ratio = median of the pairs' ratios; targets: bytes <= 1.3x, "
                "text <= 1.5x, bytes in: peak one copy of the file)\n",
                folder.c_str(), pairs);
    struct Row {
        const char* op;
        const char* kind;
    };
    const Row rows[] = {{"readBytes", "ascii"}, {"writeBytes", "ascii"}, {"readText", "ascii"},
                        {"readText", "mixed"},  {"writeText", "ascii"},  {"writeText", "mixed"}};
    for (size_t mib : sizes) {
        const size_t size = mib << 20;
        const std::string ascii = dir + "/ascii.txt", mixed = dir + "/mixed.txt", written = dir + "/written";
        if (!writeFile(ascii, makeText("ascii", size)) || !writeFile(mixed, makeText("mixed", size)))
            return 1;
        for (const Row& row : rows) {
            if (!only.empty() && only != row.op)
                continue;
            const std::string file = std::string(row.kind) == "ascii" ? ascii : mixed;
            std::vector<double> runtime, node, ratios, runtimePeak, nodePeak;
            for (int p = 0; p < pairs; ++p) {
                std::vector<double> r, n;
                if (p % 2 == 0) {
                    r = runtimeRun(row.op, file, written, size);
                    n = nodeRun(row.op, file, written, size);
                } else {
                    n = nodeRun(row.op, file, written, size);
                    r = runtimeRun(row.op, file, written, size);
                }
                if (r[0] < 0 || n[0] < 0) {
                    std::printf("  (a pair failed)\n");
                    continue;
                }
                runtime.push_back(r[0]);
                node.push_back(n[0]);
                ratios.push_back(r[0] / n[0]);
                runtimePeak.push_back(r[1]);
                nodePeak.push_back(n[1]);
            }
            std::printf("  %-10s %-5s %3zu MiB: runtime %8.2f ms (peak +%.0f MiB)  node %8.2f ms (peak +%.0f MiB)  "
                        "ratio %.2fx  load %s\n",
                        row.op, row.kind, mib, netbench::median(runtime), netbench::median(runtimePeak),
                        netbench::median(node), netbench::median(nodePeak), netbench::median(ratios),
                        benchsupport::loadAverages().c_str());
            std::fflush(stdout);
        }
        unlink(ascii.c_str());
        unlink(mixed.c_str());
    }
    rmdir(dir.c_str());
    std::printf("load at end: %s\n", benchsupport::loadAverages().c_str());
    return 0;
}

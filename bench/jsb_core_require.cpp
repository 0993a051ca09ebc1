// requireModule cost: a cached module (file read plus cache lookup, no
// evaluation) and the rewrite scan of nested requireModule calls over a
// 1 MB one-line module text, with and without calls in it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/script-engine/SeApi.h"

namespace {

// A 1 MB single line: minified-looking code with a nested call every
// `spacing` bytes (none when spacing is 0).
std::string oneLineModule(size_t spacing)
{
    std::string text;
    // Room for the 1 MiB of text plus some slack, since the last append can carry the length a
    // little past 1 MiB.
    text.reserve((1 << 20) + 64);
    const std::string filler = "var a=b(c,d)+e[f]*(g-h)/i;if(j){k(l)}else{m=n?o:p};";
    const std::string call = ";var q=requireModule('./dep/util');";
    size_t sinceCall = 0;
    while (text.size() < (1u << 20)) {
        // A spacing of 0 never inserts a call. Otherwise a call goes in only once at least
        // `spacing` bytes of filler have built up, so the text never starts with one. With 1024
        // and a 51-byte filler, that is 21 fillers (1071 bytes) between calls.
        if (spacing && sinceCall >= spacing) {
            text += call;
            sinceCall = 0;
        }
        text += filler;
        sinceCall += filler.size();
    }
    return text;
}

void BM_RewriteScan(benchmark::State& state)
{
    // The benchmark argument is the call spacing: 0 or 1024.
    const std::string text = oneLineModule(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string out = jsb_rewrite_module_requires(text);
        // The rewritten text is handed to DoNotOptimize so that the rewrite is not dropped as
        // unused work.
        benchmark::DoNotOptimize(out.data());
    }
    // Bytes are counted from the input text, so the reported rate is the input scanned per second,
    // whatever size the output turns out to be.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) ? "a call every ~1 KB" : "no calls");
}
BENCHMARK(BM_RewriteScan)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_RequireModuleCached(benchmark::State& state)
{
    // The pattern has to be a writable array, because mkdtemp fills in the XXXXXX part in place.
    char pattern[] = "/tmp/jsb_core_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string dir = pattern;
    const size_t size = static_cast<size_t>(state.range(0));
    {
        std::ofstream out(dir + "/cached.js", std::ios::binary);
        std::string body = "exports.v = 1;";
        // The body grows one statement at a time until it reaches at least `size`, so the file can
        // run a few bytes past the argument.
        while (body.size() < size)
            body += "exports.v += 1;";
        out << body;
    }
    engine::FileUtils::getInstance()->setSearchPaths({dir + "/"});
    jsb_init_file_operation_delegate();
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    // The hook and the registrar are added before launch.
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    engine->addBindingRegistrar(jsb_register_global_variables);
    engine->launch();
    se::Value exports;
    // This first require, outside the timed loop, loads the module, so the loop measures only the
    // cached path.
    doModuleRequire("cached", &exports, "");
    for (auto _ : state) {
        bool ok = doModuleRequire("cached", &exports, "");
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(std::to_string(size) + " byte module");
    // Teardown runs in reverse of setup: the engine is cleaned up before the class registry it
    // used is destroyed, and the scratch folder is removed last.
    engine->cleanup();
    jsb_class_registry_destroy();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RequireModuleCached)->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

} // namespace

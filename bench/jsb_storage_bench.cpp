// setItem and getItem per second as scripts see them: a script loop calls
// sys.localStorage on a launched engine whose store is a database file in a
// fresh temporary folder (each set is its own committed transaction), and on
// an in-memory database for the binding's own share of the cost. And the
// usual loop over every key, for (i = 0; i < length; i++) key(i), on stores
// of 1,000 to 30,000 keys: its cost per key must not grow with the store.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "StoreFill.h"
#include "storage/LocalStorage.h"

namespace {

constexpr int kCallsPerRun = 1000;

const char* kScript =
    "function benchSet(n) { var s = sys.localStorage; for (var i = 0; i < n; ++i) s.setItem('key' + (i % 100), 'value ' + i); }\n"
    "function benchGet(n) { var s = sys.localStorage, r; for (var i = 0; i < n; ++i) r = s.getItem('key' + (i % 100)); return r; }\n"
    "function benchList() { var s = sys.localStorage, r; for (var i = 0; i < s.length; i++) r = s.key(i); return r; }\n"
    "benchSet(100);\n";

class Engine {
public:
    explicit Engine(bool inMemory)
    {
        char pattern[] = "/tmp/jsb-storage-bench-XXXXXX";
        _dir = mkdtemp(pattern);
        engine::FileUtils::getInstance()->setWritablePath(_dir);
        _engine = se::ScriptEngine::shared();
        jsb_register_all_modules();
        _engine->launch();
        if (inMemory) {
            engine::kvStoreClose();
            engine::kvStoreOpen("");
        }
        _engine->evalString(kScript);
    }
    ~Engine()
    {
        _engine->cleanup();
        std::filesystem::remove_all(_dir);
    }
    void run(const char* call) { _engine->evalString(call); }
    std::string storePath() const { return _dir + "/jsb.sqlite"; }

private:
    std::string _dir;
    se::ScriptEngine* _engine;
};

void runCalls(benchmark::State& state, const char* call)
{
    Engine engine(state.range(0) == 1);
    for (auto _ : state)
        engine.run(call);
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    state.SetLabel(state.range(0) == 1 ? "in memory" : "database file");
}

void BM_LocalStorageSetItem(benchmark::State& state) { runCalls(state, "benchSet(1000)"); }
void BM_LocalStorageGetItem(benchmark::State& state) { runCalls(state, "benchGet(1000)"); }

BENCHMARK(BM_LocalStorageSetItem)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalStorageGetItem)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LocalStorageListKeys(benchmark::State& state)
{
    Engine engine(false);
    engine.run("sys.localStorage.clear()");
    benchsupport::fillStoreFile(engine.storePath(), state.range(0));
    for (auto _ : state) {
        // A write first: the listing starts from a store that kept nothing.
        state.PauseTiming();
        engine.run("sys.localStorage.setItem('saved key 0', 'moved to the end')");
        state.ResumeTiming();
        engine.run("benchList()");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LocalStorageListKeys)->Arg(1000)->Arg(10000)->Arg(30000)->ArgName("keys")->Unit(benchmark::kMillisecond);

} // namespace

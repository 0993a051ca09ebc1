// setItem and getItem per second as scripts see them: a script loop calls
// sys.localStorage on a launched engine whose store is a database file in a
// fresh temporary folder (each set is its own committed transaction), and on
// an in-memory database for the binding's own share of the cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "storage/LocalStorage.h"

namespace {

constexpr int kCallsPerRun = 1000;

const char* kScript =
    "function benchSet(n) { var s = sys.localStorage; for (var i = 0; i < n; ++i) s.setItem('key' + (i % 100), 'value ' + i); }\n"
    "function benchGet(n) { var s = sys.localStorage, r; for (var i = 0; i < n; ++i) r = s.getItem('key' + (i % 100)); return r; }\n"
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

} // namespace

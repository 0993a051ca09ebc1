// Key-value store throughput: setItem and getItem as the script binding
// drives them, on an in-memory database and on a database file (each set is
// its own committed transaction there).
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Argument 0: in memory; 1: a file in a fresh temporary directory.
class Store {
public:
    explicit Store(bool onFile)
    {
        if (onFile) {
            char pattern[] = "/tmp/kvstore-bench-XXXXXX";
            _dir = mkdtemp(pattern);
            _path = _dir + "/jsb.sqlite";
        }
        engine::kvStoreOpen(_path);
    }
    ~Store()
    {
        engine::kvStoreClose();
        if (!_dir.empty()) {
            std::remove(_path.c_str());
            rmdir(_dir.c_str());
        }
    }

private:
    std::string _dir;
    std::string _path;
};

void BM_setItem(benchmark::State& state)
{
    Store store(state.range(0) != 0);
    const std::string value(64, 'v');
    int64_t i = 0;
    for (auto _ : state) {
        engine::kvStorePut("key" + std::to_string(i++ % 1000), value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_setItem)->Arg(0)->Arg(1)->ArgName("file");

void BM_getItem(benchmark::State& state)
{
    Store store(state.range(0) != 0);
    for (int i = 0; i < 1000; ++i) {
        engine::kvStorePut("key" + std::to_string(i), std::string(64, 'v'));
    }
    std::string value;
    int64_t i = 0;
    for (auto _ : state) {
        bool found = engine::kvStoreGet("key" + std::to_string(i++ % 1000), value);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_getItem)->Arg(0)->Arg(1)->ArgName("file");

} // namespace

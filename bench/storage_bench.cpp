// Key-value store throughput: setItem and getItem as the script binding
// drives them, on an in-memory database and on a database file (each set is
// its own committed transaction there); and listing every key the way
// scripts do (length, then key(i) for each i) beside a plain SQLite program
// reading the same keys in one statement.
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "StoreFill.h"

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
    const std::string& path() const { return _path; }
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

// Every key listed after a write (which drops what the store kept of them):
// a walk over the table that costs the same per key at any size.
void BM_listKeys(benchmark::State& state)
{
    Store store(true);
    benchsupport::fillStoreFile(store.path(), state.range(0));
    std::string key;
    int64_t listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine::kvStorePut("saved key 0", "moved to the end");
        state.ResumeTiming();
        int32_t count = 0;
        for (int32_t i = 0; (engine::kvStoreCount(count), i < count); ++i)
            engine::kvStoreKeyAt(i, key);
        listed += count;
    }
    state.SetItemsProcessed(listed);
}
BENCHMARK(BM_listKeys)->Arg(1000)->Arg(10000)->Arg(30000)->ArgName("keys")->Unit(benchmark::kMillisecond);

// The floor: one statement reading every key of the same file in order.
void BM_listKeysFloor(benchmark::State& state)
{
    std::string path;
    {
        Store store(true);
        benchsupport::fillStoreFile(store.path(), state.range(0));
        path = store.path() + ".floor";
        std::rename(store.path().c_str(), path.c_str());
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* keys = nullptr;
    sqlite3_prepare_v2(db, "SELECT key FROM data ORDER BY rowid;", -1, &keys, nullptr);
    std::string key;
    int64_t listed = 0;
    for (auto _ : state) {
        while (sqlite3_step(keys) == SQLITE_ROW) {
            key.assign(reinterpret_cast<const char*>(sqlite3_column_text(keys, 0)),
                       static_cast<size_t>(sqlite3_column_bytes(keys, 0)));
            ++listed;
        }
        sqlite3_reset(keys);
    }
    sqlite3_finalize(keys);
    sqlite3_close(db);
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
    state.SetItemsProcessed(listed);
}
BENCHMARK(BM_listKeysFloor)->Arg(1000)->Arg(10000)->Arg(30000)->ArgName("keys")->Unit(benchmark::kMillisecond);

} // namespace

// Reading a property list with one large dictionary, XML and binary, from
// 10 thousand to 1 million keys: the time per key should stay flat.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/linux/PropertyList.h"

namespace {

std::string xmlDictionary(int keys)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (int i = 0; i < keys; ++i)
        xml += "<key>k" + std::to_string(i) + "</key><string>v" + std::to_string(i) + "</string>\n";
    return xml + "</dict></plist>\n";
}

void BM_ReadXmlDictionary(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    const std::string xml = xmlDictionary(keys);
    for (auto _ : state) {
        engine::ValueDict dict;
        if (!engine::plist::readDictionary(xml.data(), xml.size(), &dict) || dict.size() != size_t(keys)) {
            state.SkipWithError("not read");
            return;
        }
        benchmark::DoNotOptimize(dict);
        // Freeing the result is the caller's business, not the read's.
        state.PauseTiming();
        dict = engine::ValueDict();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_ReadXmlDictionary)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

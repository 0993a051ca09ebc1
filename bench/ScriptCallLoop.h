// Runs a script function that makes a fixed number of calls per invocation
// and reports the time per call as "ns_per_call".
#pragma once

#include <benchmark/benchmark.h>

#include "scripting/script-engine/SeApi.h"

namespace benchsupport {

inline void runScriptCallLoop(benchmark::State& state, const se::Value& fn, int callsPerIteration)
{
    for (auto _ : state)
        fn.asObject()->invoke(se::emptyValueList, nullptr);
    state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * callsPerIteration,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace benchsupport

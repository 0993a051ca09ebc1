// The long run of the random factory calls (factory_calls.js): built with the
// tests, never run by them. Meant for the sanitizer build:
//   build-asan/tests/dragonbones_factory_soak [--calls N] [--seeds FIRST-LAST]
// runs N calls (default 125000) for each seed (default 1-8, a million calls
// in all), restarting the engine after each, and prints one line per seed.
// Exit status 0 when every seed ran clean, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/native/jsb_dragonbones/FactoryCallDriver.h"

int main(int argc, char** argv)
{
    long calls = 125000;
    unsigned first = 1, last = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0) {
            calls = std::atol(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seeds") == 0) {
            if (std::sscanf(argv[i + 1], "%u-%u", &first, &last) == 1)
                last = first;
        } else {
            std::fprintf(stderr, "usage: %s [--calls N] [--seeds FIRST-LAST]\n", argv[0]);
            return 2;
        }
    }
    dbcalls::Driver driver(ENGINE_SOURCE_DIR);
    if (!driver.ready()) {
        std::fprintf(stderr, "the driver or its fixtures could not be loaded\n");
        return 1;
    }
    bool clean = true;
    long total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned seed = first; seed <= last; ++seed) {
        const auto begin = std::chrono::steady_clock::now();
        dbcalls::SeedResult result = driver.run(seed, calls);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        total += calls;
        std::printf("seed %u: %ld calls, %.1f s, %s\n  %s\n", seed, calls, seconds,
                    result.failure.empty() ? "clean" : ("FAILED: " + result.failure).c_str(), result.counts.c_str());
        std::fflush(stdout);
        clean = clean && result.failure.empty();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld calls over seeds %u-%u in %.1f s: %s\n", total, first, last, seconds, clean ? "clean" : "FAILED");
    return clean ? 0 : 1;
}

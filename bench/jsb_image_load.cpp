// jsb.loadImage of a 2048x2048 colour JPEG, from the script call to the
// callback (decode on a worker straight to RGBA, posted completion, the
// Uint8Array made over the decoded pixels), beside engine::Image decoding
// the same file on the calling thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/Image.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/script-engine/SeApi.h"

namespace {

// Side of the square test picture; the script's callback must report 2048 x 2048 x 4 = 16,777,216
// bytes for an iteration to count.
const int kSide = 2048;
std::string gJpegPath;

// Builds the RGBA picture in memory, writes it once to big.jpg in a fresh temporary folder and
// keeps the path in gJpegPath; main calls it after creating the Application and before any
// benchmark runs.
void makeJpeg()
{
    std::vector<unsigned char> pixels(static_cast<size_t>(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * kSide + x) * 4];
            // The channels wrap at 256, so the gradients repeat across the picture: x = 300 stores
            // 44.
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>((x ^ y) * 7);
            p[3] = 255;
        }
    char dir[] = "/tmp/jsb_image_bench_XXXXXX";
    if (!mkdtemp(dir))
        abort();
    gJpegPath = std::string(dir) + "/big.jpg";
    engine::Image* image = new engine::Image();
    // Any failure aborts, because both benchmarks need the file.
    if (!image->initWithRawPixels(pixels.data(), static_cast<int64_t>(pixels.size()), kSide, kSide, 8, false) ||
        !image->writeToImageFile(gJpegPath))
        abort();
    image->dropRef();
}

void BM_ImageDecodeDirect(benchmark::State& state)
{
    // Each iteration decodes the whole file on this thread; getData goes to DoNotOptimize so the
    // decode's result counts as used.
    for (auto _ : state) {
        engine::Image* image = new engine::Image();
        if (!image->initWithImageFile(gJpegPath))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image->getData());
        image->dropRef();
    }
}
BENCHMARK(BM_ImageDecodeDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsbLoadImage(benchmark::State& state)
{
    // The engine is launched once per benchmark run, not per iteration; the hooks and registrar
    // are added around launch in the same order as in the other engine benchmarks, and cleanup
    // follows the loop.
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    engine->addBindingRegistrar(jsb_register_global_variables);
    engine->launch();
    engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    // Each evaluation resets got to 0 before the load starts, so the loop below waits for this
    // iteration's callback.
    const std::string start = "var got = 0; jsb.loadImage('" + gJpegPath +
                              "', function (i) { got = i.data.length; }); 0";
    for (auto _ : state) {
        engine->evalString(start.c_str());
        se::Value got;
        // A frame-like pump: the main thread sleeps between advances.
        do {
            usleep(500);
            engine::Application::scheduler()->advance(0);
            engine->evalString("got", -1, &got);
        } while (got.asDisplayString() == "0");
        // The comparison is on display strings, "16777216" for a 2048 side.
        if (got.asDisplayString() != std::to_string(kSide * kSide * 4))
            state.SkipWithError("wrong length");
    }
    engine->cleanup();
}
BENCHMARK(BM_JsbLoadImage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The zero overwrite flag keeps any value already in the caller's environment.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    engine::Application* application = new engine::Application("bench", 32, 32);
    makeJpeg();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete application;
    // Removes the whole mkdtemp folder, not just the file.
    std::filesystem::remove_all(std::filesystem::path(gJpegPath).parent_path());
    return 0;
}

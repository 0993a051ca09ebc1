// Decoding a 2048x2048 picture through engine::Image against calling libpng,
// libjpeg and libwebp directly on the same bytes with the same output format
// (target: the engine within 1.2x of the library).
//
// The pictures are made in memory at start-up (smooth gradients with fine
// noise, roughly what a game texture compresses like), so nothing large is
// committed.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "platform/Image.h"
#include "tests/native/image/LibraryCodec.h"

namespace {

// 2048 x 2048 RGBA is 16777216 bytes of decoded pixels.
constexpr int kSide = 2048;

// Builds a picture in which red rises with x, green rises with y, blue alternates 200 and 40 in
// 64-pixel squares, and alpha falls along the diagonal. Red, green and alpha get noise and are
// clamped to 0-255. A fixed seed gives the same pixels every run.
std::vector<unsigned char> makeRgba() {
    std::vector<unsigned char> pixels(static_cast<size_t>(kSide) * kSide * 4);
    std::mt19937 random(5);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * kSide + x) * 4];
            // `random() % 9` gives 0-8, so the noise is -4 to 4.
            const int noise = static_cast<int>(random() % 9) - 4;
            p[0] = static_cast<unsigned char>(std::clamp((x * 255) / kSide + noise, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp((y * 255) / kSide + noise, 0, 255));
            // At x=70, y=10 the sum is 1 + 0 = 1, which is odd, so blue is 200.
            p[2] = static_cast<unsigned char>(((x / 64 + y / 64) % 2) ? 200 : 40);
            // At (0,0) alpha is 255 plus noise. At (2047,2047), 4094*255/4096 is 254, so alpha is
            // 1 plus noise, clamped.
            p[3] = static_cast<unsigned char>(std::clamp(255 - (x + y) * 255 / (2 * kSide) + noise, 0, 255));
        }
    }
    return pixels;
}

// libpng write callback. The io pointer is the vector registered through png_set_write_fn, and
// each chunk is appended to its end.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes 8-bit RGBA, not interlaced, with default compression and filtering, one row at a time.
std::vector<unsigned char> encodePng(const std::vector<unsigned char>& rgba) {
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back here and aborts, so this must be set before any call that can
    // fail.
    if (setjmp(png_jmpbuf(png))) abort();
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) {
        // Row y starts at byte y * kSide * 4 of the RGBA buffer.
        png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<size_t>(y) * kSide * 4]));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// JPEG has no alpha channel, so the row callback copies the first three bytes of each pixel and
// drops the fourth. The last argument does nothing with the compress struct.
std::vector<unsigned char> encodeJpeg(const std::vector<unsigned char>& rgba) {
    std::vector<unsigned char> out;
    imagetest::libjpegEncode(
        nullptr, &out, kSide, kSide,
        [&](int y, unsigned char* rgb) {
            const unsigned char* in = &rgba[static_cast<size_t>(y) * kSide * 4];
            for (int x = 0; x < kSide; ++x) memcpy(rgb + x * 3, in + x * 4, 3);
        },
        [](jpeg_compress_struct*) {});
    return out;
}

// Lossy WebP at quality 80 with a row stride of kSide * 4. The buffer libwebp allocates is copied
// out and then freed with WebPFree.
std::vector<unsigned char> encodeWebp(const std::vector<unsigned char>& rgba) {
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeRGBA(rgba.data(), kSide, kSide, kSide * 4, 80.0f, &output);
    std::vector<unsigned char> out(output, output + size);
    WebPFree(output);
    return out;
}

// The three encoded forms of one picture, made in the constructor.
struct Samples {
    std::vector<unsigned char> png, jpeg, webp;
    Samples() {
        const auto rgba = makeRgba();
        png = encodePng(rgba);
        jpeg = encodeJpeg(rgba);
        webp = encodeWebp(rgba);
    }
};

// A function-local static, so the three encodings are built once on first use. That first use
// happens before any benchmark's timed loop begins.
const Samples& samples() {
    static const Samples s;
    return s;
}

// Each iteration makes a new Image, decodes into it, touches its data and releases it with
// dropRef. Allocation and teardown are therefore timed, as in the library variants that free their
// buffers inside the loop.
void decodeWithEngine(benchmark::State& state, const std::vector<unsigned char>& bytes) {
    for (auto _ : state) {
        auto* image = new engine::Image();
        if (!image->initWithEncodedBytes(bytes.data(), static_cast<int64_t>(bytes.size()))) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(image->getData());
        image->dropRef();
    }
    // Throughput is counted as the full RGBA size, 16 MiB per iteration, for every variant, so the
    // reported rates line up.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_PngEngine(benchmark::State& state) { decodeWithEngine(state, samples().png); }

void BM_PngLibpng(benchmark::State& state) {
    const auto& bytes = samples().png;
    for (auto _ : state) {
        size_t size = 0;
        unsigned char* pixels = imagetest::libpngDecode(bytes.data(), bytes.size(), false, &size);
        if (!pixels) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_JpegEngine(benchmark::State& state) { decodeWithEngine(state, samples().jpeg); }

void BM_JpegLibjpeg(benchmark::State& state) {
    const auto& bytes = samples().jpeg;
    for (auto _ : state) {
        size_t size = 0;
        // JCS_RGB asks for three-channel RGB output.
        unsigned char* pixels = imagetest::libjpegDecode(bytes.data(), bytes.size(), JCS_RGB, &size);
        if (!pixels) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_WebpEngine(benchmark::State& state) { decodeWithEngine(state, samples().webp); }

void BM_WebpLibwebp(benchmark::State& state) {
    const auto& bytes = samples().webp;
    for (auto _ : state) {
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.output.colorspace = MODE_rgbA;  // the engine's premultiplied output
        if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) abort();
        benchmark::DoNotOptimize(config.output.u.RGBA.rgba);
        WebPFreeDecBuffer(&config.output);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

}  // namespace

// Results are reported in milliseconds per decode.
BENCHMARK(BM_PngEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebpEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebpLibwebp)->Unit(benchmark::kMillisecond);

// What decoding costs. Metadata that claims more than the file holds: a
// tiny image whose text, profile, scale, calibration or private chunk (PNG),
// comment marker (JPEG), tag (TIFF) or optional chunk (WebP) announces
// hundreds of megabytes must cost no more memory than its declared pixels.
// A JPEG is read in a bounded number of scans, and a progressive one does
// not hold its coefficients and its pixels whole at once. The files are
// built here (the JPEGs by libjpeg), a few dozen bytes to a few hundred
// kilobytes each. The cost is observed through the sanitizer's allocation
// hook (the largest single allocation) where there is one, and through the
// peak resident size (reset before each decode) everywhere.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fstream>

#include <jpeglib.h>
#include <malloc.h>

#include "platform/Image.h"
#include "tests/native/image/LibraryCodec.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMAGE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define IMAGE_TEST_ASAN 1
#endif
#ifdef IMAGE_TEST_ASAN
// The sanitizer runtime's allocation hooks (not every compiler ships the
// header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// What the claims in these files add up to: 724,578,362 bytes, as in the
// file that first showed the fault.
constexpr uint32_t kClaim = 724578362u;

std::atomic<bool> gWatching{false};
std::atomic<size_t> gLargest{0};

#ifdef IMAGE_TEST_ASAN
void onMalloc(const volatile void*, size_t size) {
    if (!gWatching.load(std::memory_order_relaxed)) return;
    size_t seen = gLargest.load(std::memory_order_relaxed);
    while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
    }
}
void onFree(const volatile void*) {}
#endif

// VmRSS or VmHWM of this process, in kilobytes.
long residentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

void putBig32(Bytes* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(v >> shift));
}

void putLittle16(Bytes* out, uint32_t v) {
    out->push_back(static_cast<unsigned char>(v));
    out->push_back(static_cast<unsigned char>(v >> 8));
}

void putLittle32(Bytes* out, uint32_t v) {
    putLittle16(out, v & 0xFFFF);
    putLittle16(out, v >> 16);
}

// A chunk whose length field says `claimed` while `data` is all it holds.
void pngChunk(Bytes* out, const char* type, const Bytes& data, uint32_t claimed) {
    putBig32(out, claimed);
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    putBig32(out, static_cast<uint32_t>(crc32(0L, out->data() + start, static_cast<uInt>(out->size() - start))));
}

// A 1x1 RGBA PNG with one chunk of `type` before or after the pixel data.
Bytes pngWith(const char* type, uint32_t claimed, bool afterPixels) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    pngChunk(&png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}, 13);
    const unsigned char row[5] = {0, 10, 20, 30, 255};
    Bytes packed(64);
    uLongf packedLength = packed.size();
    compress(packed.data(), &packedLength, row, sizeof row);
    packed.resize(packedLength);
    const Bytes metadata = {'k', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'};
    const uint32_t length = claimed ? claimed : static_cast<uint32_t>(metadata.size());
    if (!afterPixels) pngChunk(&png, type, metadata, length);
    pngChunk(&png, "IDAT", packed, static_cast<uint32_t>(packed.size()));
    if (afterPixels) pngChunk(&png, type, metadata, length);
    pngChunk(&png, "IEND", {}, 0);
    return png;
}

// A 1x1 grey TIFF whose ImageDescription claims `claimed` characters.
Bytes tiffWith(uint32_t claimed) {
    Bytes tiff = {'I', 'I', 42, 0};
    putLittle32(&tiff, 8);
    const uint32_t entries[][4] = {
        {256, 4, 1, 1}, {257, 4, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {270, 2, claimed, 200}, {273, 4, 1, 210}, {278, 4, 1, 1}, {279, 4, 1, 1},
    };
    putLittle16(&tiff, 9);
    for (const auto& e : entries) {
        putLittle16(&tiff, e[0]);
        putLittle16(&tiff, e[1]);
        putLittle32(&tiff, e[2]);
        putLittle32(&tiff, e[3]);
    }
    putLittle32(&tiff, 0);
    tiff.resize(211, 0x80);
    return tiff;
}

// A baseline JPEG header with a comment marker: its 16-bit length is the
// most any JPEG marker can claim.
Bytes jpegWithComment() {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xFF, 'x'};
    return jpeg;
}

// An extended WebP (VP8X, 1x1) whose profile chunk claims `claimed` bytes.
Bytes webpWith(uint32_t claimed) {
    Bytes webp = {'R', 'I', 'F', 'F'};
    putLittle32(&webp, 0);  // patched below
    const char* rest = "WEBPVP8X";
    webp.insert(webp.end(), rest, rest + 8);
    putLittle32(&webp, 10);
    webp.push_back(0x20);  // a profile follows
    webp.insert(webp.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0});
    webp.insert(webp.end(), {'I', 'C', 'C', 'P'});
    putLittle32(&webp, claimed);
    webp.insert(webp.end(), 16, 0);
    const uint32_t riff = static_cast<uint32_t>(webp.size() - 8);
    std::memcpy(webp.data() + 4, &riff, 4);
    return webp;
}

struct Cost {
    size_t largestAllocation;  // 0 without the sanitizer's hook
    long peakGrowthKb;
};

Cost decode(const Bytes& bytes, bool rgbAsRgba = false) {
    // Large blocks always come fresh from the system and go straight back,
    // and what earlier work left in the heap goes back first, so that what
    // was freed before cannot hide what this decode takes.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = residentKb("VmRSS");
    gLargest = 0;
    gWatching = true;
    auto* image = new engine::Image();
    image->setRgbAsRgba(rgbAsRgba);
    image->initWithEncodedBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    image->dropRef();
    gWatching = false;
    return {gLargest.load(), residentKb("VmHWM") - before};
}

// A colour JPEG written by libjpeg: width x height of smooth colour with
// some texture, in one baseline scan when `scans` is negative, in the
// standard progressive scans when it is 0, or else in that many
// progressive scans (66 to 127): the DC of all three
// components, the first component's 63 AC coefficients one scan each, the
// second's first coefficients one scan each with the rest of its band in
// one more, and the third's band.
Bytes jpegWith(int width, int height, int scans) {
    std::vector<jpeg_scan_info> script;
    auto prepare = [&](jpeg_compress_struct* cinfo) {
        if (scans < 0) {
            return;
        }
        if (scans == 0) {
            jpeg_simple_progression(cinfo);
            return;
        }
        auto band = [&](int component, int first, int last) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = component;
            scan.Ss = first;
            scan.Se = last;
            script.push_back(scan);
        };
        jpeg_scan_info dc{};
        dc.comps_in_scan = 3;
        dc.component_index[0] = 0;
        dc.component_index[1] = 1;
        dc.component_index[2] = 2;
        script.push_back(dc);
        for (int k = 1; k <= 63; ++k) band(0, k, k);
        const int singles = scans - 66;
        for (int k = 1; k <= singles; ++k) band(1, k, k);
        band(1, singles + 1, 63);
        band(2, 1, 63);
        cinfo->scan_info = script.data();
        cinfo->num_scans = static_cast<int>(script.size());
    };
    auto row = [&](int y, unsigned char* rgb) {
        for (int x = 0; x < width; ++x) {
            rgb[x * 3] = static_cast<unsigned char>(x * 255 / width);
            rgb[x * 3 + 1] = static_cast<unsigned char>(y * 255 / height);
            rgb[x * 3 + 2] = static_cast<unsigned char>((x * 7 + y * 13) % 64 + ((x / 32 + y / 32) % 2) * 128);
        }
    };
    Bytes out;
    imagetest::libjpegEncode(nullptr, &out, width, height, row, prepare);
    return out;
}

// Pixels of a JPEG as libjpeg alone gives them, in RGB.
Bytes libjpegPixels(const Bytes& jpeg) {
    size_t size = 0;
    unsigned char* pixels = imagetest::libjpegDecode(jpeg.data(), jpeg.size(), JCS_RGB, &size);
    Bytes out(pixels, pixels + (pixels ? size : 0));
    free(pixels);
    return out;
}

class ImageMetadata : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#ifdef IMAGE_TEST_ASAN
        __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#endif
    }
};

}  // namespace

TEST_F(ImageMetadata, ClaimsBeyondTheFileCostNoMemory) {
    struct Case {
        std::string what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Ancillary chunks libpng knows, a private one, and a critical one it
    // does not know (which reaches it and fails the decode).
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "sCAL", "pCAL", "prVt", "XxXx"}) {
        cases.push_back({std::string(type) + " before the pixels", pngWith(type, kClaim, false)});
        cases.push_back({std::string(type) + " after the pixels", pngWith(type, kClaim, true)});
    }
    cases.push_back({"TIFF description", tiffWith(kClaim)});
    cases.push_back({"JPEG comment", jpegWithComment()});
    cases.push_back({"WebP profile", webpWith(kClaim)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " (" + std::to_string(c.bytes.size()) + " bytes)");
        // Whether the pixels still decode is the decoder's business (libtiff
        // ignores a description it cannot read); what they cost is not.
        const Cost cost = decode(c.bytes);
        // A few hundred kilobytes of decoder state at most; the claim is
        // hundreds of megabytes.
        EXPECT_LT(cost.largestAllocation, size_t(4) << 20);
        EXPECT_LT(cost.peakGrowthKb, 64 * 1024);
    }
}

TEST_F(ImageMetadata, HonestMetadataStillDecodes) {
    for (const char* type : {"tEXt", "zTXt", "sCAL", "prVt"}) {
        for (bool after : {false, true}) {
            SCOPED_TRACE(std::string(type) + (after ? " after" : " before"));
            auto* image = new engine::Image();
            const Bytes png = pngWith(type, 0, after);
            EXPECT_TRUE(image->initWithEncodedBytes(png.data(), static_cast<int64_t>(png.size())));
            ASSERT_EQ(image->getDataLen(), 4);
            EXPECT_EQ(std::memcmp(image->getData(), "\x0a\x14\x1e\xff", 4), 0);
            image->dropRef();
        }
    }
}

// The transparency chunk is read wherever it lies among skipped chunks.
TEST_F(ImageMetadata, TransparencyAfterSkippedChunksStillApplies) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    pngChunk(&png, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 3, 0, 0, 0}, 13);  // 2x1, palette
    pngChunk(&png, "PLTE", {10, 20, 30, 40, 50, 60}, 6);
    const Bytes text = {'k', 0, 'v'};
    pngChunk(&png, "tEXt", text, 3);
    pngChunk(&png, "prVt", text, 3);
    pngChunk(&png, "tRNS", {0x80}, 1);  // the first colour half transparent
    const unsigned char row[3] = {0, 0, 1};
    Bytes packed(64);
    uLongf packedLength = packed.size();
    compress(packed.data(), &packedLength, row, sizeof row);
    packed.resize(packedLength);
    pngChunk(&png, "IDAT", packed, static_cast<uint32_t>(packed.size()));
    pngChunk(&png, "IEND", {}, 0);

    auto* image = new engine::Image();
    ASSERT_TRUE(image->initWithEncodedBytes(png.data(), static_cast<int64_t>(png.size())));
    EXPECT_EQ(image->getRenderFormat(), engine::Image::PixelFormat::RGBA8888);
    ASSERT_EQ(image->getDataLen(), 8);
    EXPECT_EQ(std::memcmp(image->getData(), "\x0a\x14\x1e\x80\x28\x32\x3c\xff", 8), 0);
    image->dropRef();
}

// A JPEG may hold up to kMaxJpegScans scans; one more fails the decode, as
// a file that repeats its scans does, however small.
TEST(ImageJpegScans, MoreScansThanTheBoundFail) {
    static_assert(engine::Image::kMaxJpegScans == 100, "the scripts below are built around the bound");
    struct Case {
        int scans;
        bool decodes;
    };
    for (const Case c : {Case{0, true}, Case{100, true}, Case{101, false}, Case{127, false}}) {
        SCOPED_TRACE(c.scans);
        const Bytes jpeg = jpegWith(24, 16, c.scans);
        auto* image = new engine::Image();
        EXPECT_EQ(image->initWithEncodedBytes(jpeg.data(), static_cast<int64_t>(jpeg.size())), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->getData()),
                                  static_cast<size_t>(image->getDataLen())),
                      std::string(reinterpret_cast<const char*>(libjpegPixels(jpeg).data()), 24 * 16 * 3));
        }
        image->dropRef();
    }
}

// A progressive JPEG keeps its coefficients (2 bytes a sample; 3 bytes a
// pixel at the usual 4:2:0 sampling) until its last scan has been read,
// then turns them into pixels from top to bottom: the rows it has passed go
// back as the pixels fill in, so the decode holds about the larger of the
// two, well below both together. The pixels are those libjpeg gives alone.
// What the decode adds is measured beside a baseline JPEG of the same
// picture, which holds no coefficients: the same pixels, the same decoder
// and the same allocator and sanitizer costs on both sides.
TEST(ImageJpegScans, ProgressiveCoefficientsGoBackAsThePixelsFillIn) {
    const int width = 4096, height = 2048;
    const Bytes jpeg = jpegWith(width, height, 0);
    const long coefficientsKb = static_cast<long>(width) * height * 3 / 1024;

    auto* image = new engine::Image();
    ASSERT_TRUE(image->initWithEncodedBytes(jpeg.data(), static_cast<int64_t>(jpeg.size())));
    const Bytes expected = libjpegPixels(jpeg);
    ASSERT_EQ(static_cast<size_t>(image->getDataLen()), expected.size());
    EXPECT_EQ(std::memcmp(image->getData(), expected.data(), expected.size()), 0);
    image->dropRef();

    const Bytes baseline = jpegWith(width, height, -1);
    const long pixelsOnlyKb = decode(baseline).peakGrowthKb;
    const Cost cost = decode(jpeg);
    EXPECT_LT(cost.peakGrowthKb, pixelsOnlyKb + coefficientsKb / 2)
        << "coefficients " << coefficientsKb << " KB, the baseline decode " << pixelsOnlyKb << " KB";
}

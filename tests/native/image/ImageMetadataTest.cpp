// Metadata that claims more than the file holds: a tiny image whose text,
// profile or private chunk (PNG), comment marker (JPEG), tag (TIFF) or
// optional chunk (WebP) announces hundreds of megabytes must cost no more
// memory than its declared pixels. The files are built here, a few dozen
// bytes each. The cost is observed through the sanitizer's allocation hook
// (the largest single allocation) where there is one, and through the peak
// resident size everywhere.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "platform/Image.h"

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

long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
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

Cost decode(const Bytes& bytes) {
    const long before = peakResidentKb();
    gLargest = 0;
    gWatching = true;
    auto* image = new engine::Image();
    image->initWithEncodedBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    image->dropRef();
    gWatching = false;
    return {gLargest.load(), peakResidentKb() - before};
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
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "prVt"}) {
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
    for (const char* type : {"tEXt", "zTXt", "prVt"}) {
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

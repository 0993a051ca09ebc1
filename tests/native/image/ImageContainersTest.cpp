// Texture containers built byte by byte: PVR v2/v3 level tables and format
// rules, PKM, DDS, and the TGA reader's run-length and bounds handling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/ImageContainers.h"
#include "tests/native/image/ImageTestUtil.h"

using engine::Image;
using engine::TgaImage;
using engine::TgaReader;
using PF = Image::PixelFormat;
using FT = Image::FileType;

namespace {

using Bytes = std::vector<unsigned char>;

// Writes v as four little-endian bytes at at..at+3; the vector must already hold them, since
// nothing is resized. For example, 0x01020304 lands as 04 03 02 01.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// Low word first, then high word, so the eight bytes form one little-endian 64-bit value.
void putLe64(Bytes& b, size_t at, uint64_t v) {
    putLe32(b, at, static_cast<uint32_t>(v));
    putLe32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Packs up to four channel letters into the low 32 bits, first letter in the lowest byte, and
// their bit counts into the high 32 bits in the same order. For example, channels("la", {8, 8})
// puts 'l' in byte 0, 'a' in byte 1, and 8 in bytes 4 and 5.
uint64_t channels(const char* letters, std::initializer_list<int> bits) {
    uint64_t v = 0;
    for (int i = 0; letters[i]; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(letters[i])) << (8 * i);
    int i = 0;
    for (int b : bits) v |= static_cast<uint64_t>(b) << (32 + 8 * i++);
    return v;
}

// Version 3 header of 52 bytes: tag 'P','V','R',3, flags at 4, the 64-bit format at 8, height at
// 24, width at 28, the fields at 32, 36 and 40 set to 1, the level count at 44 and the metadata
// length at 48. The zeroed metadata block follows, then payload bytes counting 0, 1, 2 and so on
// modulo 256. The vector's size always follows the arguments, so header fields patched later can
// claim more than it holds.
Bytes pvr3(uint64_t format, uint32_t width, uint32_t height, uint32_t mipmaps, size_t payload,
           uint32_t flags = 0, uint32_t metadata = 0) {
    Bytes b(52 + metadata + payload, 0);
    b[0] = 'P'; b[1] = 'V'; b[2] = 'R'; b[3] = 3;
    putLe32(b, 4, flags);
    putLe64(b, 8, format);
    putLe32(b, 24, height);
    putLe32(b, 28, width);
    putLe32(b, 32, 1);
    putLe32(b, 36, 1);
    putLe32(b, 40, 1);
    putLe32(b, 44, mipmaps);
    putLe32(b, 48, metadata);
    for (size_t i = 0; i < payload; ++i) b[52 + metadata + i] = static_cast<unsigned char>(i);
    return b;
}

// Version 2 header of 52 bytes: header size 52 at 0, height at 4, width at 8, pixel type at 16,
// data length at 20, the tag "PVR!" at 44 and 1 at 48. Unlike pvr3, the payload is left all zero.
Bytes pvr2(uint32_t pixelType, uint32_t width, uint32_t height, uint32_t dataLength, size_t payload) {
    Bytes b(52 + payload, 0);
    putLe32(b, 0, 52);
    putLe32(b, 4, height);
    putLe32(b, 8, width);
    putLe32(b, 16, pixelType);
    putLe32(b, 20, dataLength);
    memcpy(b.data() + 44, "PVR!", 4);
    putLe32(b, 48, 1);
    return b;
}

// 128-byte header: tag "DDS ", 124 at 4, height at 12, width at 16, level count at 28 and the
// four-character code at 84, followed by a zeroed payload.
Bytes dds(const char* fourCC, uint32_t width, uint32_t height, uint32_t mipmaps, size_t payload) {
    Bytes b(128 + payload, 0);
    memcpy(b.data(), "DDS ", 4);
    putLe32(b, 4, 124);
    putLe32(b, 12, height);
    putLe32(b, 16, width);
    putLe32(b, 28, mipmaps);
    memcpy(b.data() + 84, fourCC, 4);
    return b;
}

// A copy of a container file that keeps `payload` bytes after its header.
Bytes cutPayload(Bytes b, size_t header, size_t payload) {
    // Taking b by value leaves the caller's fixture untouched; resize drops the tail, or pads with
    // zeros if asked for more.
    b.resize(header + payload);
    return b;
}

// A copy with one 32-bit field overwritten; calls nest, as in the DDS case that patches both width
// and height.
Bytes patched(Bytes b, size_t at, uint32_t value) {
    putLe32(b, at, value);
    return b;
}

// 18-byte header followed by idLength filler bytes of 0xEE: ID length at 0, image type at 2, width
// and height as 16-bit little-endian at 12 and 14, bits per pixel at 16, descriptor at 17. Pixel
// data is appended by each caller.
Bytes tgaHeader(int type, int width, int height, int depth, int descriptor, int idLength = 0) {
    Bytes b(18 + idLength, 0);
    b[0] = static_cast<unsigned char>(idLength);
    b[2] = static_cast<unsigned char>(type);
    b[12] = width & 0xFF; b[13] = width >> 8;
    b[14] = height & 0xFF; b[15] = height >> 8;
    b[16] = static_cast<unsigned char>(depth);
    b[17] = static_cast<unsigned char>(descriptor);
    for (int i = 0; i < idLength; ++i) b[18 + i] = 0xEE;
    return b;
}

// Owns one Image for a case: the constructor decodes, and the destructor drops the reference even
// when an ASSERT leaves the test early. ok keeps the decode result, and the image stays readable
// after a refusal, as the PKM and GL cases need.
struct Decoded {
    Image* image = new Image();
    bool ok = false;
    explicit Decoded(const Bytes& b) { ok = image->initWithEncodedBytes(b.data(), static_cast<int64_t>(b.size())); }
    ~Decoded() { image->dropRef(); }
    Image* operator->() const { return image; }
};

// Lengths of the level records, in order, counted by getNumberOfMipmaps.
std::vector<uint32_t> levelLengths(const Image* image) {
    std::vector<uint32_t> out;
    for (int i = 0; i < image->getNumberOfMipmaps(); ++i) out.push_back(image->getMipmaps()[i].len);
    return out;
}

// Besides collecting offsets, checks that each level's address is the data start plus its offset,
// so pointers and offsets cannot drift apart.
std::vector<uint32_t> levelOffsets(const Image* image) {
    std::vector<uint32_t> out;
    for (int i = 0; i < image->getNumberOfMipmaps(); ++i) {
        EXPECT_EQ(image->getMipmaps()[i].address, image->getData() + image->getMipmaps()[i].offset);
        out.push_back(image->getMipmaps()[i].offset);
    }
    return out;
}

// Every support flag set, so PVRTC, ETC1 and BGRA cases get past the GL check.
Image::GlSupport everything() { return {true, true, true, true}; }

class Containers : public ::testing::Test {
protected:
    // Clears the stub so later tests, including the TgaReader ones outside this fixture, see no
    // leftover query.
    void TearDown() override { Image::setGlSupportQuery(nullptr); }
    void SetUp() override {
        // What a GL without PVRTC, ETC1 or BGRA8888 answers.
        Image::setGlSupportQuery([] { return Image::GlSupport{false, false, false, true}; });
    }
};

}  // namespace

// Uncompressed levels take their own pixels down to 1x1; PVRTC levels at
// least 2x2 blocks, ETC1 levels at least one block.
TEST_F(Containers, PvrV3LevelTable) {
    // The default stub refuses PVRTC and ETC1, so the table first turns every capability on.
    Image::setGlSupportQuery(everything);
    struct Case {
        const char* what;
        uint64_t format;
        uint32_t width, height;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {"RGBA8888 4x4", channels("rgba", {8, 8, 8, 8}), 4, 4, {64, 16, 4}},
        {"RGB888 5x3", channels("rgb", {8, 8, 8}), 5, 3, {45, 6, 3}},
        {"RGB565 1x8", channels("rgb", {5, 6, 5}), 1, 8, {16, 8, 4, 2}},
        {"PVRTC 4bpp 16x16", 3, 16, 16, {128, 32, 32, 32, 32}},
        {"PVRTC 2bpp 32x16", 1, 32, 16, {128, 32, 32, 32}},
        {"ETC1 8x8", 6, 8, 8, {32, 8, 8, 8}},
    };
    // Offsets are running sums of the expected lengths. For RGBA8888 4x4: 64 = 4*4*4, 16 = 2*2*4,
    // 4 = 1*1*4, so offsets are 0, 64, 80 over an 84-byte payload. For PVRTC 2bpp 32x16, 32*16*2/8
    // = 128, and every later level stays at the 32-byte minimum.
    for (const auto& c : cases) {
        uint32_t payload = 0;
        std::vector<uint32_t> offsets;
        for (uint32_t length : c.lengths) {
            offsets.push_back(payload);
            payload += length;
        }
        Decoded d(pvr3(c.format, c.width, c.height, static_cast<uint32_t>(c.lengths.size()), payload));
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d->getFileType(), FT::Pvr);
        EXPECT_EQ(levelLengths(d.image), c.lengths) << c.what;
        EXPECT_EQ(levelOffsets(d.image), offsets) << c.what;
        // One byte under the summed length (83 for RGBA8888) ends inside the last level and must
        // be refused.
        Decoded cut(pvr3(c.format, c.width, c.height, static_cast<uint32_t>(c.lengths.size()), payload - 1));
        EXPECT_FALSE(cut.ok) << c.what;
    }
}

// A real non-square chain: 8x2, 4x1, 2x1 and 1x1 at 64, 16, 8 and 4 bytes,
// under its own version 3 header and under a version 2 header whose data
// length is the same 92 bytes.
TEST_F(Containers, NonSquarePvrChainKeepsEachLevelAtItsOffset) {
    const Bytes v3 = imagetest::readFile(imagetest::fixture("mips-8x2.pvr"));
    ASSERT_EQ(v3.size(), 52u + 92);
    // Same 8x2 image and 92-byte data length under a version 2 header; the copy below moves the
    // fixture's level bytes over the zeroed payload.
    Bytes v2 = pvr2(0x12, 8, 2, 92, 92);
    std::copy(v3.begin() + 52, v3.end(), v2.begin() + 52);
    // Both headers must give the same chain: 8*2*4 = 64, 4*1*4 = 16, 2*1*4 = 8 and 1*1*4 = 4, at
    // running offsets 0, 64, 80 and 88.
    for (const Bytes& file : {v3, v2}) {
        Decoded d(file);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d->getRenderFormat(), PF::RGBA8888);
        EXPECT_EQ(levelLengths(d.image), (std::vector<uint32_t>{64, 16, 8, 4}));
        EXPECT_EQ(levelOffsets(d.image), (std::vector<uint32_t>{0, 64, 80, 88}));
        EXPECT_TRUE(Bytes(d->getData(), d->getData() + d->getDataLen()) == Bytes(v3.begin() + 52, v3.end()));
    }
}

// Real files (tests/fixtures/image/README.md) load whole, with a 1x1 level
// of its own 4 bytes; every copy cut short, or whose header claims more than
// it holds, is refused rather than loaded with a short level.
TEST_F(Containers, CutPvrFilesAreRefused) {
    const Bytes mips = imagetest::readFile(imagetest::fixture("mips-rgba8888.pvr"));
    const Bytes v2 = imagetest::readFile(imagetest::fixture("rgba4444.pvr"));
    // 256 + 64 + 16 + 4 = 340 payload bytes, four RGBA8888 levels down to 1x1; the version 2 file
    // holds one 13x7 level at 2 bytes a pixel, 182 bytes.
    ASSERT_EQ(mips.size(), 52u + 256 + 64 + 16 + 4);
    ASSERT_EQ(v2.size(), 52u + 13 * 7 * 2);

    Decoded whole(mips);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole->getRenderFormat(), PF::RGBA8888);
    EXPECT_EQ(levelLengths(whole.image), (std::vector<uint32_t>{256, 64, 16, 4}));
    // The 1x1 level sits after 256 + 64 + 16 = 336 bytes.
    EXPECT_EQ(whole->getMipmaps()[3].offset, 336u);
    EXPECT_TRUE(Bytes(whole->getData(), whole->getData() + whole->getDataLen()) == Bytes(mips.begin() + 52, mips.end()));
    Decoded wholeV2(v2);
    ASSERT_TRUE(wholeV2.ok);
    EXPECT_EQ(wholeV2->getRenderFormat(), PF::RGBA4444);
    EXPECT_EQ(levelLengths(wholeV2.image), (std::vector<uint32_t>{182}));

    auto cut = [](const Bytes& b, size_t payload) { return cutPayload(b, 52, payload); };
    const Bytes narrow = imagetest::readFile(imagetest::fixture("mips-8x2.pvr"));
    // 16384*16384*4 bytes are claimed, yet only 192 remain.
    Bytes huge = cut(mips, 192);  // a 16384x16384 single level over 192 bytes
    putLe32(huge, 24, 16384);
    putLe32(huge, 28, 16384);
    putLe32(huge, 44, 1);
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"v3 cut to 16 payload bytes", cut(mips, 16)},
        {"v3 one byte short", cut(mips, 339)},
        {"v3 cut after the first level", cut(mips, 256)},
        {"v3 without its 1x1 level", cut(mips, 336)},
        {"v3 header of 16384x16384", huge},
        {"v3 header counting a fifth level", patched(mips, 44, 5)},
        {"v3 8x2 without its 1x1 level", cut(narrow, 88)},
        {"v3 8x2 cut inside its 4x1 level", cut(narrow, 72)},
        {"v2 cut to 16 payload bytes", cut(v2, 16)},
        {"v2 one byte short", cut(v2, 181)},
        {"v2 data length past the payload", patched(v2, 20, 184)},
        {"v2 data length short of its one level", patched(v2, 20, 100)},
    };
    // Each case differs from a loadable file by one cut or one patched field: 339 is 340 - 1, 336
    // drops the 4-byte 1x1 level, 181 is 182 - 1, and data lengths 184 and 100 miss the 182-byte
    // level in each direction.
    for (const auto& c : cases) {
        Decoded d(c.bytes);
        EXPECT_FALSE(d.ok) << c.what;
    }

    // Compressed levels likewise: PVRTC 4 bpp at 8x8 takes 32 bytes.
    Image::setGlSupportQuery(everything);
    // 8*8*4/8 = 32 bytes are needed, so 31 is one short.
    Decoded pvrtc(pvr3(3, 8, 8, 1, 31));
    EXPECT_FALSE(pvrtc.ok);
}

TEST_F(Containers, PvrV3FormatsFlagsAndHeaders) {
    // Flags value 2 marks premultiplied alpha; 8*8 pixels at 2 bytes give the 128-byte payload.
    Decoded premultiplied(pvr3(channels("rgba", {4, 4, 4, 4}), 8, 8, 1, 128, 2));
    ASSERT_TRUE(premultiplied.ok);
    EXPECT_EQ(premultiplied->getRenderFormat(), PF::RGBA4444);
    EXPECT_TRUE(premultiplied->hasPremultipliedAlpha());

    // 20 metadata bytes sit between header and pixels; the data length of 8 (2*2 pixels at 2
    // bytes) shows they are skipped rather than counted as pixels.
    Decoded metadata(pvr3(channels("la", {8, 8}), 2, 2, 1, 8, 0, 20));
    ASSERT_TRUE(metadata.ok);
    EXPECT_EQ(metadata->getRenderFormat(), PF::AI88);
    EXPECT_EQ(metadata->getDataLen(), 8);

    struct Rejected {
        const char* what;
        Bytes bytes;
    } rejected[] = {
        {"metadata longer than the file", pvr3(channels("rgba", {8, 8, 8, 8}), 2, 2, 1, 16)},
        {"metadata length near 4 GiB", pvr3(channels("rgba", {8, 8, 8, 8}), 2, 2, 1, 16)},
        {"more than 16 levels", pvr3(channels("rgba", {8, 8, 8, 8}), 2, 2, 17, 64)},
        {"no levels", pvr3(channels("rgba", {8, 8, 8, 8}), 2, 2, 0, 64)},
        {"unknown channel layout", pvr3(channels("rgba", {8, 8, 8, 7}), 2, 2, 1, 64)},
        {"width above the cap", pvr3(channels("rgba", {8, 8, 8, 8}), 16385, 1, 1, 64)},
        {"zero height", pvr3(channels("rgba", {8, 8, 8, 8}), 4, 0, 1, 64)},
        {"no payload", pvr3(channels("rgba", {8, 8, 8, 8}), 4, 4, 1, 0)},
        {"BGRA without GL support", pvr3(channels("bgra", {8, 8, 8, 8}), 2, 2, 1, 16)},
    };
    // Both files are built plain and then patched: 17 metadata bytes exceed the 16 that follow,
    // and 0xFFFFFFF0 plus the 52-byte header passes 2^32.
    putLe32(rejected[0].bytes, 48, 17);
    putLe32(rejected[1].bytes, 48, 0xFFFFFFF0u);
    for (const auto& r : rejected) {
        Decoded d(r.bytes);
        EXPECT_FALSE(d.ok) << r.what;
    }
}

// Runs under SetUp's GL without PVRTC or ETC1; stdout is captured so the exact refusal line is
// compared.
TEST_F(Containers, CompressedFormatsTheGlCannotTakeFailWithALogLine) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* log;
    } cases[] = {
        {"v3 ETC1", pvr3(6, 4, 4, 1, 8), "Image: ETC1 texture data is not supported by this GL\n"},
        {"v3 PVRTC 4bpp", pvr3(2, 8, 8, 1, 32), "Image: PVRTC texture data is not supported by this GL\n"},
        {"v2 PVRTC 2bpp", pvr2(0x18, 8, 8, 32, 32), "Image: PVRTC texture data is not supported by this GL\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        Decoded d(c.bytes);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d->getRenderFormat(), PF::None) << c.what;  // never relabelled as plain pixels
        EXPECT_EQ(out, c.log) << c.what;
    }

    // With full support the same kind of file loads: 8x8 at 4 bits a pixel is one 32-byte level,
    // and the 2x2 BGRA file refused in the earlier test now loads.
    Image::setGlSupportQuery(everything);
    Decoded pvrtc(pvr3(3, 8, 8, 1, 32));
    ASSERT_TRUE(pvrtc.ok);
    EXPECT_EQ(pvrtc->getRenderFormat(), PF::PVRTC4A);
    EXPECT_EQ(levelLengths(pvrtc.image), (std::vector<uint32_t>{32}));
    Decoded bgra(pvr3(channels("bgra", {8, 8, 8, 8}), 2, 2, 1, 16));
    EXPECT_TRUE(bgra.ok);
    EXPECT_EQ(bgra->getRenderFormat(), PF::BGRA8888);
}

TEST_F(Containers, PvrV2) {
    // 4x4 at 2 bytes a pixel is 32, then 8 for 2x2 and 2 for 1x1, a total of 42; a data length of
    // 41 ends inside the 1x1 level.
    Decoded rgb565(pvr2(0x13, 4, 4, 42, 42));
    ASSERT_TRUE(rgb565.ok);
    EXPECT_EQ(rgb565->getRenderFormat(), PF::RGB565);
    EXPECT_FALSE(rgb565->hasPremultipliedAlpha());
    EXPECT_EQ(levelLengths(rgb565.image), (std::vector<uint32_t>{32, 8, 2}));
    Decoded endsInsideALevel(pvr2(0x13, 4, 4, 41, 42));
    EXPECT_FALSE(endsInsideALevel.ok);

    // Each 4x4 level is 64 bytes here, so a data length of 64 admits only the first level even
    // though 200 bytes follow.
    Decoded headerLimit(pvr2(0x12, 4, 4, 64, 200));  // levels stop at the header's data length
    ASSERT_TRUE(headerLimit.ok);
    EXPECT_EQ(levelLengths(headerLimit.image), (std::vector<uint32_t>{64}));

    // 1000 one-byte levels would be possible, but the table stops at kMaxMipmaps records.
    Decoded manyLevels(pvr2(0x16, 1, 1, 1000, 1000));  // 1-byte levels: stopped at 16 records
    ASSERT_TRUE(manyLevels.ok);
    EXPECT_EQ(manyLevels->getNumberOfMipmaps(), Image::kMaxMipmaps);

    Decoded type14(pvr2(0x14, 4, 4, 64, 64));
    EXPECT_FALSE(type14.ok);
    Decoded bgra(pvr2(0x1A, 4, 4, 64, 64));
    EXPECT_FALSE(bgra.ok);
    Decoded empty(pvr2(0x12, 4, 4, 0, 64));
    EXPECT_FALSE(empty.ok);
}

// Bytes 6 and 7 are the format; big-endian 16-bit fields follow: encoded width 8 and height 8,
// then real width 7 and height 5. 8 is 7 rounded up to a 4-pixel block, and 32 = four 4x4 blocks
// of 8 bytes.
TEST_F(Containers, PkmStoresItsSizeAndIsRefused) {
    Bytes pkm = {'P', 'K', 'M', ' ', '1', '0', 0, 0, 0, 8, 0, 8, 0, 7, 0, 5};
    pkm.resize(16 + 32);
    EXPECT_TRUE(engine::pkmHeaderValid(pkm.data()));
    testing::internal::CaptureStdout();
    Decoded d(pkm);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(d.ok);
    // The decode fails, yet type and real size are already taken from the header.
    EXPECT_EQ(d->getFileType(), FT::Etc);
    EXPECT_EQ(d->getWidth(), 7);
    EXPECT_EQ(d->getHeight(), 5);

    Bytes wide = pkm;
    wide[9] = 12;  // encoded width 12 for a real width of 7
    EXPECT_FALSE(engine::pkmHeaderValid(wide.data()));
    Bytes format = pkm;
    format[7] = 1;
    EXPECT_FALSE(engine::pkmHeaderValid(format.data()));
}

// DXT1 8x8 is 2x2 blocks of 8 bytes = 32, then one 8-byte block each for 4x4, 2x2 and 1x1, giving
// 56 in all.
TEST_F(Containers, DdsLevelsAndRejections) {
    Decoded dxt1(dds("DXT1", 8, 8, 4, 56));
    ASSERT_TRUE(dxt1.ok);
    EXPECT_EQ(levelLengths(dxt1.image), (std::vector<uint32_t>{32, 8, 8, 8}));

    // 5x3 rounds up to 2x1 blocks of 16 bytes = 32; the 64-byte payload is more than one level
    // needs.
    Decoded dxt5(dds("DXT5", 5, 3, 0, 64));  // a count of 0 means one level
    ASSERT_TRUE(dxt5.ok);
    EXPECT_EQ(dxt5->getRenderFormat(), PF::S3TC_DXT5);
    EXPECT_EQ(levelLengths(dxt5.image), (std::vector<uint32_t>{32}));

    // 4x4, 2x2 and 1x1 each take one 8-byte block, 24 bytes, and the chain stops there despite the
    // count of 40.
    Decoded manyLevels(dds("DXT1", 4, 4, 40, 24));  // the chain ends at 1x1, whatever the count says
    ASSERT_TRUE(manyLevels.ok);
    EXPECT_EQ(levelLengths(manyLevels.image), (std::vector<uint32_t>{8, 8, 8}));

    // 100 bytes is short of the 128-byte header.
    Bytes shortHeader = dds("DXT1", 8, 8, 1, 0);
    shortHeader.resize(100);
    Decoded shortDds(shortHeader);
    EXPECT_FALSE(shortDds.ok);
    Decoded unknownCode(dds("ATI2", 8, 8, 1, 64));
    EXPECT_FALSE(unknownCode.ok);
    Decoded huge(dds("DXT1", 40000, 8, 1, 64));
    EXPECT_FALSE(huge.ok);
    Decoded noPayload(dds("DXT1", 8, 8, 1, 0));
    EXPECT_FALSE(noPayload.ok);
}

// Real files (tests/fixtures/image/README.md) load with every level at its
// place; a copy cut short of any level, or whose header claims more than it
// holds, is refused rather than loaded with a short level. Uncompressed DDS
// files have no compressed format to upload as and are refused whole or cut.
TEST_F(Containers, CutDdsFilesAreRefused) {
    const Bytes dxt1 = imagetest::readFile(imagetest::fixture("dxt1.dds"));
    const Bytes dxt5 = imagetest::readFile(imagetest::fixture("dxt5-16x4.dds"));
    const Bytes rgba = imagetest::readFile(imagetest::fixture("rgba-8x2.dds"));
    // dxt5 at 16x4 is 4x1 blocks of 16 bytes = 64, 8x2 is 32, and 4x1, 2x1 and 1x1 each one
    // 16-byte block: 144 in all. rgba 8x2 is 64 + 16 + 8 + 4 = 92.
    ASSERT_EQ(dxt1.size(), 128u + 32 + 8 + 8 + 8);
    ASSERT_EQ(dxt5.size(), 128u + 64 + 32 + 16 + 16 + 16);
    ASSERT_EQ(rgba.size(), 128u + 64 + 16 + 8 + 4);

    Decoded whole(dxt5);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole->getRenderFormat(), PF::S3TC_DXT5);
    EXPECT_EQ(whole->getWidth(), 16);
    EXPECT_EQ(whole->getHeight(), 4);
    EXPECT_EQ(levelLengths(whole.image), (std::vector<uint32_t>{64, 32, 16, 16, 16}));
    EXPECT_EQ(levelOffsets(whole.image), (std::vector<uint32_t>{0, 64, 96, 112, 128}));
    Decoded wholeDxt1(dxt1);
    EXPECT_TRUE(wholeDxt1.ok);

    auto cut = [](const Bytes& b, size_t payload) { return cutPayload(b, 128, payload); };
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"DXT1 one byte short", cut(dxt1, 55)},
        {"DXT1 cut inside its first level", cut(dxt1, 16)},
        {"DXT1 cut after its first level", cut(dxt1, 32)},
        {"DXT5 one byte short", cut(dxt5, 143)},
        {"DXT5 without its 1x1 level", cut(dxt5, 128)},
        {"DXT5 cut inside its 8x2 level", cut(dxt5, 80)},
        {"DXT5 header of 16x8", patched(dxt5, 12, 8)},
        {"DXT5 header of 16384x16384", patched(patched(dxt5, 12, 16384), 16, 16384)},
        {"uncompressed, whole", rgba},
        {"uncompressed, without its 1x1 level", cut(rgba, 88)},
    };
    // 55 and 143 are each one under the total, 80 ends inside the 8x2 level spanning 64 to 96, and
    // a height of 8 needs 128 + 32 + 16 + 16 + 16 = 208 bytes against 144.
    for (const auto& c : cases) {
        Decoded d(c.bytes);
        EXPECT_FALSE(d.ok) << c.what;
    }
}

// Type 10 is run-length true colour. A packet byte with its high bit set repeats one pixel (low 7
// bits + 1 = 3 copies for 0x82); otherwise that many + 1 raw pixels follow (2 for 0x01). Pixels
// are stored B,G,R and come out R,G,B.
TEST(TgaReaderTest, RunLengthRepeatAndRawPackets) {
    Bytes b = tgaHeader(10, 5, 1, 24, 0);
    const Bytes packets = {0x82, 1, 2, 3,            // three copies of B=1 G=2 R=3
                           0x01, 4, 5, 6, 7, 8, 9};  // two raw pixels
    b.insert(b.end(), packets.begin(), packets.end());
    TgaImage* tga = TgaReader::decodeBuffer(b.data(), static_cast<int64_t>(b.size()));
    ASSERT_NE(tga, nullptr);
    ASSERT_EQ(tga->status, TgaImage::kOk);
    const Bytes expected = {3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7};
    EXPECT_EQ(Bytes(tga->imageData, tga->imageData + 15), expected);
    // decodeBuffer hands back malloc'd memory, so the test frees both the pixels and the struct.
    free(tga->imageData);
    free(tga);
}

TEST(TgaReaderTest, RunsStayInsideTheImageAndTheData) {
    // A repeat packet claiming 128 pixels for a 2x1 image writes two.
    Bytes over = tgaHeader(10, 2, 1, 32, 0);
    // 0xFF claims 127 + 1 = 128 copies; only 2 fit, 8 bytes, and the second packet is never
    // reached. BGRA 1,2,3,4 comes out RGBA 3,2,1,4.
    over.insert(over.end(), {0xFF, 1, 2, 3, 4, 0xFF, 9, 9, 9, 9});
    Decoded overrun(over);
    ASSERT_TRUE(overrun.ok);
    EXPECT_EQ(overrun->getDataLen(), 8);
    EXPECT_EQ(Bytes(overrun->getData(), overrun->getData() + 8), (Bytes{3, 2, 1, 4, 3, 2, 1, 4}));

    // Data that ends early keeps what was decoded; the rest is zero.
    Bytes early = tgaHeader(10, 4, 1, 24, 0);
    // 0x03 promises 4 raw pixels but only 5 bytes follow: one whole pixel is decoded, the partial
    // one is dropped, and the remaining 9 of 12 bytes stay zero.
    early.insert(early.end(), {0x03, 1, 2, 3, 4, 5});
    Decoded truncated(early);
    ASSERT_TRUE(truncated.ok);
    EXPECT_EQ(Bytes(truncated->getData(), truncated->getData() + 12), (Bytes{3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TgaReaderTest, TopRowsAreFlippedAndTheIdFieldSkipped) {
    // Descriptor 0x20 gives top-first rows, and the 5 ID bytes lie before the pixels. Rows
    // 10,20,30 / 40,50,60 / 70,80,90 come out in reverse row order, each swapped from BGR to RGB:
    // 90,80,70 first.
    Bytes b = tgaHeader(2, 1, 3, 24, 0x20, 5);
    b.insert(b.end(), {10, 20, 30, 40, 50, 60, 70, 80, 90});
    Decoded d(b);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->getFileType(), FT::Tga);
    EXPECT_EQ(d->getRenderFormat(), PF::RGB888);
    EXPECT_EQ(Bytes(d->getData(), d->getData() + 9), (Bytes{90, 80, 70, 60, 50, 40, 30, 20, 10}));
}

TEST(TgaReaderTest, StatusCodes) {
    struct Case {
        const char* what;
        Bytes bytes;
        int status;
    } cases[] = {
        {"short header", Bytes(17, 0), TgaImage::kBadHeader},
        {"colour mapped", tgaHeader(1, 1, 1, 8, 0), TgaImage::kColorMapped},
        {"run-length grey", tgaHeader(11, 1, 1, 8, 0), TgaImage::kUnsupported},
        {"pixels missing", tgaHeader(2, 2, 2, 32, 0), TgaImage::kShortData},
        {"40-bit pixels", tgaHeader(2, 1, 1, 40, 0), TgaImage::kBadHeader},
        {"zero width", tgaHeader(2, 0, 1, 24, 0), TgaImage::kBadHeader},
        {"width above the cap", tgaHeader(2, 20000, 1, 24, 0), TgaImage::kBadHeader},
    };
    // Each failure still yields a status struct with null pixels, freed here; the same bytes must
    // also fail through Image. 2x2 at 32 bits needs 16 pixel bytes and has none.
    for (const auto& c : cases) {
        TgaImage* tga = TgaReader::decodeBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        ASSERT_NE(tga, nullptr) << c.what;
        EXPECT_EQ(tga->status, c.status) << c.what;
        EXPECT_EQ(tga->imageData, nullptr) << c.what;
        free(tga);
        Decoded d(c.bytes);
        EXPECT_FALSE(d.ok) << c.what;
    }
    // A null buffer yields no struct at all, unlike the status cases above.
    EXPECT_EQ(TgaReader::decodeBuffer(nullptr, 10), nullptr);

    // The 3 grey bytes are read, but Image has no format for grey at 24 bits, so the decode fails.
    Bytes grey24 = tgaHeader(3, 1, 1, 24, 0);  // read, but no image format for grey at 24 bits
    grey24.insert(grey24.end(), {1, 2, 3});
    Decoded d(grey24);
    EXPECT_FALSE(d.ok);
}

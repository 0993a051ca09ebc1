// Decoding of the committed fixtures (made by ImageMagick, cwebp, tiffcp and
// gzip, see tests/fixtures/image/README.md), signature detection, the EGZ and
// gzip wrappers, raw pixels and PNG/JPEG writing checked by outside tools.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <png.h>
#include <sys/stat.h>

#include "base/Ref.h"
#include "platform/Image.h"
#include "tests/native/image/ImageTestUtil.h"

using engine::Image;
using PF = Image::PixelFormat;
using FT = Image::FileType;
using namespace imagetest;

namespace {

// Owns one new Image for the scope of a test: the destructor drops the reference the holder took
// by creating it, and operator-> forwards calls, so tests write image->... as with a raw pointer.
// A copy would hold the same pointer and drop it twice, so holders here are only declared, never
// copied or returned.
struct ImageHolder {
    Image* image = new Image();
    ~ImageHolder() { image->dropRef(); }
    Image* operator->() const { return image; }
};

// Takes everything after the first dot, so "src-rgba.png.gz" gives ".png.gz" and is expected to
// report Png like the plain file. A name without a dot makes find return npos, and substr then
// throws std::out_of_range. Any extension not listed expects Unknown.
FT expectedFileType(const std::string& name) {
    const std::string ext = name.substr(name.find('.'));
    if (ext == ".png" || ext == ".png.gz") return FT::Png;
    if (ext == ".jpg") return FT::Jpg;
    if (ext == ".tif") return FT::Tiff;
    if (ext == ".webp") return FT::Webp;
    if (ext == ".dds") return FT::S3tc;
    if (ext == ".tga") return FT::Tga;
    return FT::Unknown;
}

// One line of expected.txt: the fixture name, the name formatName gives for its render format, its
// width and height, and the pixel check.
struct Expectation {
    std::string file;
    std::string format;
    int width;
    int height;
    std::string check;  // CRC-32 in hex, or "premultiplied:REFERENCE"
};

// Fields are split on whitespace. A line that lacks a field, or whose width or height is not a
// number, is skipped without notice. A missing file gives an empty list, which the size assertion
// in the fixture test then catches.
std::vector<Expectation> loadExpectations() {
    std::vector<Expectation> out;
    std::ifstream in(fixture("expected.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Expectation e;
        if (fields >> e.file >> e.format >> e.width >> e.height >> e.check) {
            out.push_back(e);
        }
    }
    return out;
}

// Every straight colour premultiplied by its alpha matches within one step.
void expectPremultipliedOf(const Image& premultiplied, const Image& straight) {
    // Assumes 4-byte pixels with alpha last: the loop steps by 4 and reads alpha at offset 3.
    // Alpha must match exactly, and each colour must lie within one step of premultiply(straight,
    // alpha).
    ASSERT_EQ(premultiplied.getDataLen(), straight.getDataLen());
    const unsigned char* p = premultiplied.getData();
    const unsigned char* s = straight.getData();
    for (int64_t i = 0; i < straight.getDataLen(); i += 4) {
        const int a = s[i + 3];
        ASSERT_EQ(p[i + 3], a) << "pixel " << i / 4;
        for (int c = 0; c < 3; ++c) {
            ASSERT_NEAR(p[i + c], premultiply(s[i + c], a), 1) << "pixel " << i / 4 << " channel " << c;
        }
    }
}

// libpng write callback: png_get_io_ptr returns the vector that was passed to png_set_write_fn, so
// each block libpng emits is appended in order.
void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Output goes only to memory, so a flush has nothing to do.
void flushNothing(png_structp) {}

// A 3x2 PNG of three palette colours and no transparency chunk.
std::vector<unsigned char> paletteOnlyPng() {
    std::vector<unsigned char> out;
    // With null error callbacks, libpng reports an error by longjmp to the setjmp below. That
    // branch frees both structs and returns an empty vector, which the test that uses it then
    // fails to decode.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendPngBytes, flushNothing);
    png_set_IHDR(png, info, 3, 2, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Rows use only indices 0 to 2. With no tRNS chunk the picture has no transparency, which is
    // why RgbAsRgba lists it among the pictures it expects to widen.
    png_color palette[3] = {{200, 10, 20}, {30, 220, 40}, {50, 60, 240}};
    png_set_PLTE(png, info, palette, 3);
    png_write_info(png, info);
    // At 8-bit palette depth each row is three index bytes, one per pixel.
    png_byte rows[2][3] = {{0, 1, 2}, {2, 1, 0}};
    for (auto& row : rows) png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

// Premultiplied entries are compared pixel by pixel with their straight reference file. All other
// entries are compared by the CRC-32 of the whole data buffer.
TEST(ImageFixtures, EachDecodesToItsFormatSizeAndPixels) {
    const auto expectations = loadExpectations();
    // loadExpectations skips bad lines silently, so a short or empty expected.txt is caught here
    // rather than passing with no cases.
    ASSERT_GE(expectations.size(), 16u);
    for (const auto& e : expectations) {
        SCOPED_TRACE(e.file);
        ImageHolder image;
        ASSERT_TRUE(image->initWithImageFile(fixture(e.file)));
        EXPECT_EQ(image->getFilePath(), fixture(e.file));
        EXPECT_EQ(image->getFileType(), expectedFileType(e.file));
        EXPECT_STREQ(formatName(image->getRenderFormat()), e.format.c_str());
        EXPECT_EQ(image->getWidth(), e.width);
        EXPECT_EQ(image->getHeight(), e.height);
        if (e.check.rfind("premultiplied:", 0) == 0) {
            EXPECT_TRUE(image->hasPremultipliedAlpha());
            ImageHolder reference;
            ASSERT_TRUE(reference->initWithImageFile(fixture(e.check.substr(strlen("premultiplied:")))));
            expectPremultipliedOf(*image.image, *reference.image);
        } else {
            // DXT1 data is stored in whole 8-byte blocks of 4x4 pixels, so its length need not
            // equal width x height x 4 / 8. A 2x2 picture still takes a full block of 8 bytes
            // where the formula gives 2.
            if (image->getRenderFormat() != PF::S3TC_DXT1) {
                EXPECT_EQ(image->getDataLen(),
                          static_cast<int64_t>(e.width) * e.height * image->bitsPerPixel() / 8);
            }
            EXPECT_FALSE(image->hasPremultipliedAlpha());
            char crc[16];
            // %08x pads to eight lowercase hex digits, so a CRC of 0xab12cd becomes "00ab12cd" and
            // matches the recorded text. The 16-byte buffer holds the eight digits and the
            // terminator.
            snprintf(crc, sizeof crc, "%08x", crc32Of(image->getData(), image->getDataLen()));
            EXPECT_EQ(crc, e.check);
        }
    }
}

TEST(ImageFixtures, DdsRecordsItsMipmapLevels) {
    ImageHolder image;
    ASSERT_TRUE(image->initWithImageFile(fixture("dxt1.dds")));
    ASSERT_EQ(image->getNumberOfMipmaps(), 4);
    // The first level is four 8-byte DXT1 blocks. Each smaller level is one whole block, so its
    // length stays at 8. The offsets add up to 0, 32, 40 and 48.
    const uint32_t lengths[] = {32, 8, 8, 8};
    uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(image->getMipmaps()[i].len, lengths[i]);
        EXPECT_EQ(image->getMipmaps()[i].offset, offset);
        EXPECT_EQ(image->getMipmaps()[i].address, image->getData() + offset);
        offset += lengths[i];
    }
    EXPECT_TRUE(image->isCompressedFormat());
    EXPECT_EQ(image->pixelFormatInfo().internalFormat, 0x83F1u);  // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT family
}

// The two fixtures store their rows in opposite orders. Decoding must bring both to the same row
// order, so the two buffers match byte for byte.
TEST(ImageFixtures, BothTgaRowOrdersGiveTheSamePixels) {
    ImageHolder bottom, top;
    ASSERT_TRUE(bottom->initWithImageFile(fixture("r32-bottom.tga")));
    ASSERT_TRUE(top->initWithImageFile(fixture("t32-top.tga")));
    ASSERT_EQ(bottom->getDataLen(), top->getDataLen());
    EXPECT_EQ(0, memcmp(bottom->getData(), top->getData(), static_cast<size_t>(top->getDataLen())));
}

// A failed open must leave the image with no data, so getData stays null.
TEST(ImageFixtures, MissingOrEmptyFileIsFalse) {
    ImageHolder image;
    EXPECT_FALSE(image->initWithImageFile(fixture("no-such-file.png")));
    EXPECT_EQ(image->getData(), nullptr);
}

// Each signature is tried at a length the detector accepts and at one it must reject. PNG, for
// example, is accepted at 9 bytes but not at 8, its bare 8-byte signature. The PVR v2 tag sits at
// offset 44, yet 51 bytes must still give Unknown.
TEST(ImageDetect, SignaturesNeedTheirFullLength) {
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0};
    std::vector<unsigned char> jpg = {0xFF, 0xD8, 0xFF, 0xE0, 0};
    std::vector<unsigned char> tiffLe = {'I', 'I', 0x2A, 0, 8};
    std::vector<unsigned char> tiffBe = {'M', 'M', 0, 0x2A, 0};
    std::vector<unsigned char> webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 0};
    std::vector<unsigned char> pvr2(52, 0);
    memcpy(pvr2.data() + 44, "PVR!", 4);
    std::vector<unsigned char> pvr3(52, 0);
    memcpy(pvr3.data(), "PVR\x03", 4);
    std::vector<unsigned char> pkm = {'P', 'K', 'M', ' ', '1', '0', 0, 0, 0, 8, 0, 8, 0, 7, 0, 5};
    std::vector<unsigned char> dds(16, 0);
    memcpy(dds.data(), "DDS ", 4);

    // Each case holds a pointer to a shared buffer plus a length no longer than that buffer, so
    // one buffer serves both the accepted and the rejected length.
    struct Case {
        const std::vector<unsigned char>* bytes;
        size_t length;
        FT expected;
    } cases[] = {
        {&png, 9, FT::Png},    {&png, 8, FT::Unknown},  {&jpg, 5, FT::Jpg},       {&jpg, 4, FT::Unknown},
        {&tiffLe, 5, FT::Tiff}, {&tiffBe, 5, FT::Tiff}, {&tiffLe, 4, FT::Unknown}, {&webp, 13, FT::Webp},
        {&webp, 12, FT::Unknown}, {&pvr2, 52, FT::Pvr}, {&pvr2, 51, FT::Unknown}, {&pvr3, 52, FT::Pvr},
        {&pkm, 16, FT::Etc},   {&pkm, 15, FT::Unknown}, {&dds, 16, FT::S3tc},     {&dds, 3, FT::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Image::detectFileType(c.bytes->data(), static_cast<int64_t>(c.length)), c.expected)
            << "case of length " << c.length << " starting " << int(c.bytes->at(0));
    }
    // A null pointer with a nonzero length must give Unknown.
    EXPECT_EQ(Image::detectFileType(nullptr, 10), FT::Unknown);
}

TEST(ImageDecode, NullOrEmptyInputIsFalse) {
    ImageHolder image;
    const unsigned char byte = 0;
    // A null pointer with a length and a real pointer with length 0 must both fail.
    EXPECT_FALSE(image->initWithEncodedBytes(nullptr, 10));
    EXPECT_FALSE(image->initWithEncodedBytes(&byte, 0));
}

TEST(ImageDecode, EgzContainerUnwrapsToThePng) {
    const auto png = readFile(fixture("src-rgba.png"));
    // compressBound leaves room for the worst case, and the resize below trims the vector to the
    // real packed size. The 16-byte header holds "EGZ!" at offset 0 and the unpacked size
    // big-endian in bytes 12 to 15. The rest of the header stays zero from the vector's
    // initialisation.
    uLongf packedLength = compressBound(png.size());
    std::vector<unsigned char> egz(16 + packedLength);
    ASSERT_EQ(compress2(egz.data() + 16, &packedLength, png.data(), png.size(), 9), Z_OK);
    egz.resize(16 + packedLength);
    memcpy(egz.data(), "EGZ!", 4);  // type 0, version 0, reserved
    const uint32_t size = static_cast<uint32_t>(png.size());
    // For example, a PNG of 0x0001F2A3 bytes gives the bytes 00 01 F2 A3.
    egz[12] = size >> 24;
    egz[13] = (size >> 16) & 0xFF;
    egz[14] = (size >> 8) & 0xFF;
    egz[15] = size & 0xFF;
    // A copy is kept to prove the decode leaves the input bytes unchanged.
    const auto original = egz;

    ImageHolder wrapped, plain;
    ASSERT_TRUE(wrapped->initWithEncodedBytes(egz.data(), static_cast<int64_t>(egz.size())));
    ASSERT_TRUE(plain->initWithEncodedBytes(png.data(), static_cast<int64_t>(png.size())));
    EXPECT_EQ(wrapped->getFileType(), FT::Png);
    ASSERT_EQ(wrapped->getDataLen(), plain->getDataLen());
    EXPECT_EQ(0, memcmp(wrapped->getData(), plain->getData(), static_cast<size_t>(plain->getDataLen())));
    EXPECT_EQ(egz, original);  // the caller's bytes are left alone

    // Dropping 8 bytes removes the zlib stream's 4-byte Adler-32 trailer and some of its data.
    egz.resize(egz.size() - 8);  // a cut stream fails the whole decode
    ImageHolder cut;
    EXPECT_FALSE(cut->initWithEncodedBytes(egz.data(), static_cast<int64_t>(egz.size())));
}

TEST(ImageDecode, BrokenGzipFails) {
    auto gz = readFile(fixture("src-rgba.png.gz"));
    // Half of a gzip file must fail the decode.
    gz.resize(gz.size() / 2);
    ImageHolder image;
    EXPECT_FALSE(image->initWithEncodedBytes(gz.data(), static_cast<int64_t>(gz.size())));
}

TEST(ImageDecode, DimensionCapRefusesLargeImages) {
    // The cap is global state. EXPECT is used inside the loop, so a failing case cannot return
    // before the reset to 0 below. Otherwise later tests would run with the 12-pixel cap.
    Image::setMaxDimension(12);  // the fixtures are 13 pixels wide
    for (const char* name : {"src-rgba.png", "color.jpg", "lzw.tif", "alpha.webp", "t24-bottom.tga"}) {
        ImageHolder image;
        EXPECT_FALSE(image->initWithImageFile(fixture(name))) << name;
        EXPECT_EQ(image->getData(), nullptr) << name;
    }
    Image::setMaxDimension(0);  // back to the default
    EXPECT_EQ(Image::maxDimension(), Image::kDefaultMaxDimension);
    ImageHolder image;
    EXPECT_TRUE(image->initWithImageFile(fixture("src-rgba.png")));
}

// Asked for RGBA, colour pictures without alpha decode to the colour bytes
// of their RGB decode, each pixel followed by 255; pictures of other kinds
// decode as they always do (TGA is widened by its caller).
TEST(ImageDecode, RgbAsRgbaGivesTheColourBytesWithOpaqueAlpha) {
    struct Case {
        std::string what;
        std::vector<unsigned char> bytes;
        bool widened;
    };
    // The widened flag marks pictures whose plain decode must be RGB888 and whose RGBA decode adds
    // an opaque alpha. Every other case must keep both its format and its bytes.
    std::vector<Case> cases = {{"palette PNG without tRNS", paletteOnlyPng(), true}};
    for (const char* name : {"color.jpg", "rgb16.png", "opaque.webp"}) {
        cases.push_back({name, readFile(fixture(name)), true});
    }
    for (const char* name : {"gray.jpg", "gray1.png", "palette-trns.png", "src-rgba.png", "alpha.webp",
                             "r24-top.tga", "lzw.tif"}) {
        cases.push_back({name, readFile(fixture(name)), false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageHolder plain, rgba;
        rgba->setRgbAsRgba(true);
        ASSERT_TRUE(plain->initWithEncodedBytes(c.bytes.data(), static_cast<int64_t>(c.bytes.size())));
        ASSERT_TRUE(rgba->initWithEncodedBytes(c.bytes.data(), static_cast<int64_t>(c.bytes.size())));
        EXPECT_EQ(rgba->getWidth(), plain->getWidth());
        EXPECT_EQ(rgba->getHeight(), plain->getHeight());
        // Asking for RGBA must not change the premultiplied flag.
        EXPECT_EQ(rgba->hasPremultipliedAlpha(), plain->hasPremultipliedAlpha());
        std::string expected(reinterpret_cast<const char*>(plain->getData()),
                             static_cast<size_t>(plain->getDataLen()));
        if (c.widened) {
            ASSERT_EQ(plain->getRenderFormat(), PF::RGB888);
            EXPECT_EQ(rgba->getRenderFormat(), PF::RGBA8888);
            std::string widened;
            // Appends 0xFF after every 3 bytes. The pixel (10, 20, 30) becomes (10, 20, 30, 255),
            // and a length of 3n becomes 4n.
            for (size_t i = 0; i < expected.size(); i += 3) widened += expected.substr(i, 3) + '\xff';
            expected = widened;
        } else {
            EXPECT_EQ(rgba->getRenderFormat(), plain->getRenderFormat());
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rgba->getData()), static_cast<size_t>(rgba->getDataLen())),
                  expected);
    }
}

TEST(ImageRaw, RawPixels) {
    // Three by two RGBA pixels take 3 x 2 x 4 = 24 bytes, filled with i*7 cut to a byte.
    std::vector<unsigned char> pixels(3 * 2 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);

    ImageHolder zero;
    // A zero width or height must fail and leave no data.
    EXPECT_FALSE(zero->initWithRawPixels(pixels.data(), 24, 0, 2, 8, false));
    EXPECT_EQ(zero->getData(), nullptr);
    EXPECT_FALSE(zero->initWithRawPixels(pixels.data(), 24, 3, 0, 8, false));

    ImageHolder shortBuffer;  // fewer bytes than width x height x 4 are refused, not over-read
    EXPECT_FALSE(shortBuffer->initWithRawPixels(pixels.data(), 23, 3, 2, 8, false));
    // (-3) x (-2) x 4 is also 24, equal to the length. So the check must refuse negative sizes
    // themselves, not only a product that is too large.
    EXPECT_FALSE(shortBuffer->initWithRawPixels(pixels.data(), 24, -3, -2, 8, false));

    ImageHolder image;
    ASSERT_TRUE(image->initWithRawPixels(pixels.data(), 24, 3, 2, 8, true));
    EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
    EXPECT_EQ(image->getDataLen(), 24);
    EXPECT_TRUE(image->hasPremultipliedAlpha());
    // The pixels are copied: the image's buffer must differ from the caller's while holding the
    // same bytes.
    EXPECT_NE(image->getData(), pixels.data());
    EXPECT_EQ(0, memcmp(image->getData(), pixels.data(), 24));
}

TEST(ImageFormats, QueriesOfEveryFormatAreSafe) {
    struct Case {
        PF format;
        int bpp;
        bool alpha;
        bool compressed;
        uint32_t internalFormat;
    } cases[] = {
        {PF::None, 0, false, false, 0},           {PF::BGRA8888, 32, true, false, 0x80E1},
        {PF::RGBA8888, 32, true, false, 0x1908},  {PF::RGB888, 24, false, false, 0x1907},
        {PF::RGB565, 16, false, false, 0x1907},   {PF::A8, 8, false, false, 0x1906},
        {PF::I8, 8, false, false, 0x1909},        {PF::AI88, 16, true, false, 0x190A},
        {PF::RGBA4444, 16, true, false, 0x1908},  {PF::RGB5A1, 16, true, false, 0x1908},
        {PF::PVRTC4, 4, false, true, 0x8C00},     {PF::PVRTC4A, 4, true, true, 0x8C02},
        {PF::PVRTC2, 2, false, true, 0x8C01},     {PF::PVRTC2A, 2, true, true, 0x8C03},
        {PF::ETC, 4, false, true, 0x8D64},        {PF::S3TC_DXT1, 4, false, true, 0x83F1},
        {PF::S3TC_DXT3, 8, true, true, 0x83F2},   {PF::S3TC_DXT5, 8, true, true, 0x83F3},
    };
    for (const auto& c : cases) {
        const auto& info = Image::infoForFormat(c.format);
        EXPECT_EQ(info.bpp, c.bpp) << formatName(c.format);
        EXPECT_EQ(info.alpha, c.alpha) << formatName(c.format);
        EXPECT_EQ(info.compressed, c.compressed) << formatName(c.format);
        EXPECT_EQ(info.internalFormat, c.internalFormat) << formatName(c.format);
    }
    // An Image that was never initialised must answer as the None row does: 0 bits, no alpha, not
    // compressed.
    ImageHolder empty;
    EXPECT_EQ(empty->bitsPerPixel(), 0);
    EXPECT_FALSE(empty->hasAlphaChannel());
    EXPECT_FALSE(empty->isCompressedFormat());
}

// ---------------------------------------------------------------- writing

class ImageWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces XXXXXX in place, so pattern holds the real directory name afterwards. A
        // failed ASSERT in SetUp stops the test before its body runs.
        char pattern[] = "/tmp/image-write-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // Only files are expected directly in dir; unlink removes no subdirectory, and rmdir then
    // fails on a directory that is not empty.
    void TearDown() override {
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* entry = readdir(d)) {
                if (entry->d_name[0] != '.') unlink((dir + "/" + entry->d_name).c_str());
            }
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    // Names that start with '.' are skipped, which drops "." and "..". The order is whatever
    // readdir gives, so callers compare only lists of one name or none.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* entry = readdir(d)) {
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            }
            closedir(d);
        }
        return names;
    }
    std::string dir;
};

TEST_F(ImageWrite, PngInCapitalsKeepsAlphaAndDecodesBackExactly) {
    ImageHolder source;
    ASSERT_TRUE(source->initWithImageFile(fixture("src-rgba.png")));
    // The extension in capitals must still select PNG.
    const std::string path = dir + "/OUT.PNG";
    ASSERT_TRUE(source->writeToImageFile(path));

    const std::string described = runTool({"file", "-b", path});
    EXPECT_NE(described.find("PNG image data, 13 x 7, 8-bit/color RGBA"), std::string::npos) << described;
    EXPECT_EQ(runTool({"identify", "-format", "%m %w %h", path}), "PNG 13 7");

    ImageHolder back;
    ASSERT_TRUE(back->initWithImageFile(path));
    EXPECT_EQ(back->getRenderFormat(), PF::RGBA8888);
    ASSERT_EQ(back->getDataLen(), source->getDataLen());
    EXPECT_EQ(0, memcmp(back->getData(), source->getData(), static_cast<size_t>(source->getDataLen())));
    EXPECT_EQ(entries(), std::vector<std::string>{"OUT.PNG"});  // no temporary left behind
}

// The second argument true asks for alpha to be dropped. Both files are compared with the RGBA
// source, so opaque.webp must hold the same colours as src-rgba.png.
TEST_F(ImageWrite, PngDropAlphaAndRgbSourcesWriteRgb) {
    ImageHolder rgba, rgb;
    ASSERT_TRUE(rgba->initWithImageFile(fixture("src-rgba.png")));
    ASSERT_TRUE(rgb->initWithImageFile(fixture("opaque.webp")));
    ASSERT_TRUE(rgba->writeToImageFile(dir + "/dropped.png", true));
    ASSERT_TRUE(rgb->writeToImageFile(dir + "/rgb.png"));
    for (const char* name : {"dropped.png", "rgb.png"}) {
        const std::string described = runTool({"file", "-b", dir + "/" + name});
        EXPECT_NE(described.find("8-bit/color RGB,"), std::string::npos) << described;
        ImageHolder back;
        ASSERT_TRUE(back->initWithImageFile(dir + "/" + name));
        EXPECT_EQ(back->getRenderFormat(), PF::RGB888);
        // 13 x 7 = 91 pixels. Each 3-byte pixel written must equal the first three bytes of the
        // matching 4-byte source pixel.
        for (int64_t p = 0; p < 13 * 7; ++p) {
            ASSERT_EQ(0, memcmp(back->getData() + p * 3, rgba->getData() + p * 4, 3)) << name << " pixel " << p;
        }
    }
}

TEST_F(ImageWrite, JpegExtensionWritesJpegWithoutAlpha) {
    ImageHolder source;
    ASSERT_TRUE(source->initWithImageFile(fixture("src-rgba.png")));
    const std::string path = dir + "/out.jpeg";
    ASSERT_TRUE(source->writeToImageFile(path));
    // runTool runs the external file tool. The extension alone must pick JPEG with three
    // components and a baseline scan.
    const std::string described = runTool({"file", "-b", path});
    EXPECT_NE(described.find("JPEG image data"), std::string::npos) << described;
    EXPECT_NE(described.find("components 3"), std::string::npos) << described;
    EXPECT_NE(described.find("baseline"), std::string::npos) << described;

    ImageHolder back;
    ASSERT_TRUE(back->initWithImageFile(path));
    EXPECT_EQ(back->getRenderFormat(), PF::RGB888);
    ASSERT_EQ(back->getWidth(), 13);
    // Highest quality: every channel within a few steps of the source colour.
    for (int64_t p = 0; p < 13 * 7; ++p) {
        for (int c = 0; c < 3; ++c) {
            ASSERT_NEAR(back->getData()[p * 3 + c], source->getData()[p * 4 + c], 4) << "pixel " << p;
        }
    }
}

// alpha.webp decodes premultiplied. Its written file must come back as the straight pixels of
// src-rgba.png.
TEST_F(ImageWrite, PremultipliedPixelsAreWrittenStraight) {
    ImageHolder premultiplied, straight;
    ASSERT_TRUE(premultiplied->initWithImageFile(fixture("alpha.webp")));
    ASSERT_TRUE(premultiplied->hasPremultipliedAlpha());
    ASSERT_TRUE(straight->initWithImageFile(fixture("src-rgba.png")));
    const std::string path = dir + "/straight.png";
    ASSERT_TRUE(premultiplied->writeToImageFile(path));
    ImageHolder back;
    ASSERT_TRUE(back->initWithImageFile(path));
    ASSERT_EQ(back->getDataLen(), straight->getDataLen());
    const unsigned char* b = back->getData();
    const unsigned char* s = straight->getData();
    for (int64_t i = 0; i < straight->getDataLen(); i += 4) {
        ASSERT_EQ(b[i + 3], s[i + 3]);
        // Straight colour comes back up to the precision the alpha left.
        const int tolerance = s[i + 3] == 0 ? 255 : 255 / s[i + 3] + 1;
        for (int c = 0; c < 3; ++c) {
            ASSERT_NEAR(b[i + c], s[i + c], tolerance) << "pixel " << i / 4;
        }
    }
}

TEST_F(ImageWrite, WideImagesRoundTrip) {
    // Rows longer than the side cap in bytes (5000 RGBA pixels) are still fine.
    const int width = 5000;
    // 5000 pixels x 4 bytes gives rows of 20,000 bytes; two rows make 40,000 bytes. The i*31 + i/7
    // pattern, cut to a byte, keeps neighbouring bytes different, so a shifted or misread row
    // would show.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * 2 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 31 + i / 7);
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawPixels(pixels.data(), static_cast<int64_t>(pixels.size()), width, 2, 8, false));
    ASSERT_TRUE(source->writeToImageFile(dir + "/wide.png"));
    ImageHolder back;
    ASSERT_TRUE(back->initWithImageFile(dir + "/wide.png"));
    EXPECT_EQ(back->getWidth(), width);
    ASSERT_EQ(back->getDataLen(), static_cast<int64_t>(pixels.size()));
    EXPECT_EQ(0, memcmp(back->getData(), pixels.data(), pixels.size()));
}

TEST_F(ImageWrite, FailuresAreReported) {
    ImageHolder source, grey, empty;
    ASSERT_TRUE(source->initWithImageFile(fixture("src-rgba.png")));
    ASSERT_TRUE(grey->initWithImageFile(fixture("gray.jpg")));
    // A missing directory, an empty path, grey pixels and an image without data must each fail,
    // and none may leave a file behind.
    EXPECT_FALSE(source->writeToImageFile(dir + "/missing-dir/out.png"));
    EXPECT_FALSE(source->writeToImageFile(""));
    EXPECT_FALSE(grey->writeToImageFile(dir + "/grey.png"));  // only RGBA and RGB pixels are written
    EXPECT_FALSE(empty->writeToImageFile(dir + "/empty.png"));
    EXPECT_TRUE(entries().empty());

    // A failed write leaves an existing file as it was.
    const std::string path = dir + "/keep.png";
    ASSERT_TRUE(source->writeToImageFile(path));
    const auto before = readFile(path);
    // Removing write permission on the directory stops any new file from being made beside
    // keep.png. The mode is restored before the assertions, so that TearDown can still delete the
    // files.
    chmod(dir.c_str(), 0500);
    const bool wrote = source->writeToImageFile(path);
    chmod(dir.c_str(), 0700);
    if (geteuid() != 0) {  // root ignores the directory's mode
        EXPECT_FALSE(wrote);
    }
    // Whether the write was refused or not, keep.png must hold exactly its earlier bytes.
    EXPECT_EQ(readFile(path), before);
}

// Every file of the damaged-image corpus (truncated, byte-flipped and
// header-smashed copies of the fixtures, written into the build tree by
// tests/fixtures/image/make-corpus.py) either decodes to a consistent image or
// fails cleanly. Meant to run under the sanitizer build, where any read or
// write outside a buffer stops the test.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/ImageContainers.h"
#include "tests/native/image/ImageTestUtil.h"

using engine::Image;

namespace {

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(ENGINE_IMAGE_CORPUS_DIR)) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sums every byte so that the sanitizer sees each one read.
unsigned touch(const unsigned char* bytes, int64_t length) {
    unsigned sum = 0;
    for (int64_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

void checkConsistent(const Image& image, const std::string& name) {
    ASSERT_NE(image.getData(), nullptr) << name;
    ASSERT_GT(image.getDataLen(), 0) << name;
    ASSERT_GE(image.getWidth(), 1) << name;
    ASSERT_GE(image.getHeight(), 1) << name;
    ASSERT_LE(image.getWidth(), Image::maxDimension()) << name;
    ASSERT_LE(image.getHeight(), Image::maxDimension()) << name;
    if (!image.isCompressedFormat() && image.getNumberOfMipmaps() == 0) {
        EXPECT_EQ(image.getDataLen(),
                  static_cast<int64_t>(image.getWidth()) * image.getHeight() * image.bitsPerPixel() / 8)
            << name;
    }
    ASSERT_LE(image.getNumberOfMipmaps(), Image::kMaxMipmaps) << name;
    for (int i = 0; i < image.getNumberOfMipmaps(); ++i) {
        const auto& level = image.getMipmaps()[i];
        EXPECT_EQ(level.address, image.getData() + level.offset) << name;
        EXPECT_LE(static_cast<int64_t>(level.offset) + level.len, image.getDataLen()) << name << " level " << i;
    }
    // Levels of an uncompressed PVR or a DDS image follow one another from
    // the start of the data, each whole: width x height pixels, or whole 4x4
    // blocks. A cut copy fails.
    const bool pvr = image.getFileType() == Image::FileType::Pvr && !image.isCompressedFormat();
    if (pvr || image.getFileType() == Image::FileType::S3tc) {
        const int64_t blockBytes = image.getRenderFormat() == Image::PixelFormat::S3TC_DXT1 ? 8 : 16;
        int64_t width = image.getWidth();
        int64_t height = image.getHeight();
        int64_t offset = 0;
        for (int i = 0; i < image.getNumberOfMipmaps(); ++i) {
            const int64_t size = pvr ? width * height * image.bitsPerPixel() / 8
                                     : ((width + 3) / 4) * ((height + 3) / 4) * blockBytes;
            EXPECT_EQ(image.getMipmaps()[i].offset, offset) << name << " level " << i;
            EXPECT_EQ(image.getMipmaps()[i].len, size) << name << " level " << i;
            offset += size;
            width = std::max<int64_t>(width / 2, 1);
            height = std::max<int64_t>(height / 2, 1);
        }
    }
    touch(image.getData(), image.getDataLen());
}

}  // namespace

TEST(ImageCorpus, DamagedFilesDecodeOrFailCleanly) {
    // What a GL with every optional format answers, so the container paths
    // past the support checks are exercised too.
    Image::setGlSupportQuery([] { return Image::GlSupport{true, false, true, true}; });
    const auto names = corpusFiles();
    ASSERT_GE(names.size(), 300u) << "corpus missing: " << ENGINE_IMAGE_CORPUS_DIR;
    int decoded = 0;
    for (const auto& name : names) {
        const auto bytes = imagetest::readFile(std::string(ENGINE_IMAGE_CORPUS_DIR) + "/" + name);
        // An exact-size heap copy, so a read one past the end is caught.
        const size_t length = bytes.size();
        auto* copy = static_cast<unsigned char*>(malloc(std::max<size_t>(length, 1)));
        ASSERT_NE(copy, nullptr);
        if (length) memcpy(copy, bytes.data(), length);

        auto* image = new Image();
        testing::internal::CaptureStdout();
        const bool ok = image->initWithEncodedBytes(copy, static_cast<int64_t>(length));
        testing::internal::GetCapturedStdout();
        if (ok) {
            ++decoded;
            checkConsistent(*image, name);
        }
        image->dropRef();

        // The TGA reader sees every file too, whatever its signature says.
        if (engine::TgaImage* tga = engine::TgaReader::decodeBuffer(copy, static_cast<int64_t>(length))) {
            if (tga->status == engine::TgaImage::kOk) {
                ASSERT_NE(tga->imageData, nullptr) << name;
                touch(tga->imageData, static_cast<int64_t>(tga->width) * tga->height * (tga->pixelDepth / 8));
            }
            free(tga->imageData);
            free(tga);
        }
        free(copy);
    }
    Image::setGlSupportQuery(nullptr);
    // Intact seeds and many harmless mutations must still decode.
    EXPECT_GT(decoded, 100);
}

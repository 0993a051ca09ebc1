// Texture containers: PVR (versions 2 and 3), ETC1 in a PKM header, S3TC in a
// DDS file, and the hand-over of a decoded TGA. Except for TGA the payload is
// not decoded: it is copied as it is and described by one record per mipmap
// level, for upload as (compressed) GL texture data.
//
// Headers are read only after their full size is known to be present, every
// level lies inside the copied payload, and at most kMaxMipmaps levels are
// recorded. A PVR or DDS file is refused unless every level holds all its
// data. Compressed formats the GL cannot take are refused with a log line
// rather than passed on under another format's name.
#include "platform/ImageContainers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/Log.h"
#include "platform/Image.h"

namespace engine {

namespace {

constexpr int64_t kPvrHeaderSize = 52;
constexpr int64_t kDdsHeaderSize = 128;

uint32_t readLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t readLe64(const unsigned char* p) {
    return static_cast<uint64_t>(readLe32(p)) | (static_cast<uint64_t>(readLe32(p + 4)) << 32);
}

int readBe16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

using PF = Image::PixelFormat;

PF pvrV2Format(uint32_t pixelType) {
    switch (pixelType) {
        case 0x10: return PF::RGBA4444;
        case 0x11: return PF::RGB5A1;
        case 0x12: return PF::RGBA8888;
        case 0x13: return PF::RGB565;
        case 0x15: return PF::RGB888;
        case 0x16: return PF::I8;
        case 0x17: return PF::AI88;
        case 0x18: return PF::PVRTC2A;
        case 0x19: return PF::PVRTC4A;
        case 0x1A: return PF::BGRA8888;
        case 0x1B: return PF::A8;
        default: return PF::None;
    }
}

// Version 3 pixel formats: channel letters in the low four bytes (first
// channel lowest), the bits of each channel in the high four.
constexpr uint64_t pvrV3Channels(char c0, char c1, char c2, char c3, int b0, int b1, int b2, int b3) {
    return static_cast<uint64_t>(static_cast<unsigned char>(c0)) |
           (static_cast<uint64_t>(static_cast<unsigned char>(c1)) << 8) |
           (static_cast<uint64_t>(static_cast<unsigned char>(c2)) << 16) |
           (static_cast<uint64_t>(static_cast<unsigned char>(c3)) << 24) | (static_cast<uint64_t>(b0) << 32) |
           (static_cast<uint64_t>(b1) << 40) | (static_cast<uint64_t>(b2) << 48) | (static_cast<uint64_t>(b3) << 56);
}

PF pvrV3Format(uint64_t pixelFormat) {
    switch (pixelFormat) {
        case 0: return PF::PVRTC2;
        case 1: return PF::PVRTC2A;
        case 2: return PF::PVRTC4;
        case 3: return PF::PVRTC4A;
        case 6: return PF::ETC;
        case pvrV3Channels('b', 'g', 'r', 'a', 8, 8, 8, 8): return PF::BGRA8888;
        case pvrV3Channels('r', 'g', 'b', 'a', 8, 8, 8, 8): return PF::RGBA8888;
        case pvrV3Channels('r', 'g', 'b', 'a', 4, 4, 4, 4): return PF::RGBA4444;
        case pvrV3Channels('r', 'g', 'b', 'a', 5, 5, 5, 1): return PF::RGB5A1;
        case pvrV3Channels('r', 'g', 'b', 0, 5, 6, 5, 0): return PF::RGB565;
        case pvrV3Channels('r', 'g', 'b', 0, 8, 8, 8, 0): return PF::RGB888;
        case pvrV3Channels('a', 0, 0, 0, 8, 0, 0, 0): return PF::A8;
        case pvrV3Channels('l', 0, 0, 0, 8, 0, 0, 0): return PF::I8;
        case pvrV3Channels('l', 'a', 0, 0, 8, 8, 0, 0): return PF::AI88;
        default: return PF::None;
    }
}

// Bytes of one PVR level. Uncompressed levels are stored at their own size,
// width x height pixels, down to 1x1. PVRTC counts 8x4 blocks (2 bpp) or
// 4x4 blocks (4 bpp), at least 2 each way, as its GL upload takes them: a
// 1x1 PVRTC level is 32 bytes. ETC1 counts whole 4x4 blocks of 8 bytes, at
// least one (a level below 4x4 is one block).
int64_t pvrLevelSize(PF format, int64_t width, int64_t height) {
    const int64_t bpp = Image::infoForFormat(format).bpp;
    switch (format) {
        case PF::PVRTC2:
        case PF::PVRTC2A: return std::max<int64_t>(width / 8, 2) * std::max<int64_t>(height / 4, 2) * (32 * bpp / 8);
        case PF::PVRTC4:
        case PF::PVRTC4A: return std::max<int64_t>(width / 4, 2) * std::max<int64_t>(height / 4, 2) * (16 * bpp / 8);
        case PF::ETC: return ((width + 3) / 4) * ((height + 3) / 4) * (16 * bpp / 8);
        default: return width * height * (bpp / 8);
    }
}

// Whole bytes a pixel takes (1 for the compressed formats, whose blocks take
// less): the size checks made with it keep every level's size in range.
int64_t pvrBytesPerPixel(PF format) {
    return std::max(Image::infoForFormat(format).bpp / 8, 1);
}

// Whether `available` payload bytes hold every level whole. Version 3 counts
// its levels, and every one must be there; version 2 records levels up to
// its data length, which must not end inside one. A cut file fails here
// rather than load with a level shorter than its pixels (which the GL upload
// and the decode budget would take at the header's word).
bool pvrLevelsWhole(PF format, int64_t width, int64_t height, uint32_t levelCount, int64_t available,
                    bool countedLevels) {
    int64_t offset = 0;
    for (uint32_t level = 0; level < levelCount && level < Image::kMaxMipmaps && (countedLevels || offset < available);
         ++level) {
        offset += pvrLevelSize(format, width, height);
        if (offset > available) {
            return false;
        }
        width = std::max<int64_t>(width >> 1, 1);
        height = std::max<int64_t>(height >> 1, 1);
    }
    return true;
}

const char* compressedName(PF format) {
    return format == PF::ETC ? "ETC1" : "PVRTC";
}

}  // namespace

bool pkmHeaderValid(const unsigned char* header) {
    if (memcmp(header, "PKM ", 4) != 0 || memcmp(header + 4, "10", 2) != 0 || readBe16(header + 6) != 0) {
        return false;
    }
    const int encodedWidth = readBe16(header + 8);
    const int encodedHeight = readBe16(header + 10);
    const int width = readBe16(header + 12);
    const int height = readBe16(header + 14);
    return encodedWidth >= width && encodedWidth - width < 4 && encodedHeight >= height &&
           encodedHeight - height < 4;
}

int pkmWidth(const unsigned char* header) { return readBe16(header + 12); }
int pkmHeight(const unsigned char* header) { return readBe16(header + 14); }

Image::PixelFormat Image::convertIfUnsupported(PixelFormat format) {
    const GlSupport support = glSupport();
    bool supported = true;
    switch (format) {
        case PF::PVRTC4:
        case PF::PVRTC4A:
        case PF::PVRTC2:
        case PF::PVRTC2A: supported = support.pvrtc; break;
        case PF::ETC: supported = support.etc1; break;
        default: break;
    }
    if (!supported) {
        printLog("Image: %s texture data is not supported by this GL", compressedName(format));
        return PF::None;
    }
    return format;
}

bool Image::recordPvrLevels(uint32_t levelCount, int64_t payloadLength) {
    int64_t width = _width;
    int64_t height = _height;
    int64_t offset = 0;
    _numberOfMipmaps = 0;
    for (uint32_t level = 0; level < levelCount && level < kMaxMipmaps && offset < payloadLength; ++level) {
        const int64_t length = std::min(pvrLevelSize(_renderFormat, width, height), payloadLength - offset);
        _mipmaps[level].address = _data + offset;
        _mipmaps[level].offset = static_cast<uint32_t>(offset);
        _mipmaps[level].len = static_cast<uint32_t>(length);
        ++_numberOfMipmaps;
        offset += length;
        width = std::max<int64_t>(width >> 1, 1);
        height = std::max<int64_t>(height >> 1, 1);
    }
    return _numberOfMipmaps > 0;
}

bool Image::decodePvr(const unsigned char* bytes, int64_t length) {
    return decodePvrV2(bytes, length) || decodePvrV3(bytes, length);
}

bool Image::decodePvrV2(const unsigned char* bytes, int64_t length) {
    if (!bytes || length < kPvrHeaderSize || memcmp(bytes + 44, "PVR!", 4) != 0) {
        return false;
    }
    _hasPremultipliedAlpha = false;
    const uint32_t height = readLe32(bytes + 4);
    const uint32_t width = readLe32(bytes + 8);
    const uint32_t pixelType = readLe32(bytes + 16) & 0xFF;
    const uint32_t dataLength = readLe32(bytes + 20);
    const GlSupport support = glSupport();

    if (!support.npot && (!isPowerOfTwo(width) || !isPowerOfTwo(height))) {
        return false;
    }
    PixelFormat format = pvrV2Format(pixelType);
    if (format == PF::None) {
        return false;
    }
    format = convertIfUnsupported(format);
    if (format == PF::None || infoForFormat(format).bpp == 0) {
        return false;
    }
    if (format == PF::BGRA8888 && !support.bgra8888) {
        return false;
    }
    // The header's data length is what the levels take: a payload shorter
    // than that is a cut file.
    const int64_t payload = length - kPvrHeaderSize;
    if (!imageSizeAcceptable(width, height, pvrBytesPerPixel(format), nullptr) || dataLength == 0 ||
        dataLength > payload || payload > std::numeric_limits<uint32_t>::max() ||
        !pvrLevelsWhole(format, width, height, kMaxMipmaps, dataLength, false)) {
        return false;
    }
    unsigned char* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(payload)));
    if (!copy) {
        return false;
    }
    memcpy(copy, bytes + kPvrHeaderSize, static_cast<size_t>(payload));
    free(_data);
    _data = copy;
    _dataLen = payload;
    _renderFormat = format;
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    return recordPvrLevels(kMaxMipmaps, dataLength);
}

bool Image::decodePvrV3(const unsigned char* bytes, int64_t length) {
    if (!bytes || length < kPvrHeaderSize || readLe32(bytes) != 0x03525650) {
        return false;
    }
    PixelFormat format = pvrV3Format(readLe64(bytes + 8));
    if (format == PF::None) {
        return false;
    }
    const GlSupport support = glSupport();
    if (format == PF::BGRA8888 && !support.bgra8888) {
        return false;
    }
    format = convertIfUnsupported(format);
    if (format == PF::None || infoForFormat(format).bpp == 0) {
        return false;
    }
    const uint32_t flags = readLe32(bytes + 4);
    const uint32_t height = readLe32(bytes + 24);
    const uint32_t width = readLe32(bytes + 28);
    const uint32_t mipmapCount = readLe32(bytes + 44);
    const uint32_t metadataLength = readLe32(bytes + 48);
    if (metadataLength > static_cast<uint64_t>(length - kPvrHeaderSize)) {
        return false;
    }
    const int64_t payload = length - kPvrHeaderSize - metadataLength;
    if (!imageSizeAcceptable(width, height, pvrBytesPerPixel(format), nullptr) || payload <= 0 ||
        payload > std::numeric_limits<uint32_t>::max() || mipmapCount < 1 || mipmapCount > kMaxMipmaps ||
        !pvrLevelsWhole(format, width, height, mipmapCount, payload, true)) {
        return false;
    }
    unsigned char* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(payload)));
    if (!copy) {
        return false;
    }
    memcpy(copy, bytes + kPvrHeaderSize + metadataLength, static_cast<size_t>(payload));
    free(_data);
    _data = copy;
    _dataLen = payload;
    _renderFormat = format;
    _hasPremultipliedAlpha = (flags & 2) != 0;
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    return recordPvrLevels(mipmapCount, payload);
}

bool Image::decodeEtc(const unsigned char* bytes, int64_t length) {
    if (bytes && length >= kPkmHeaderSize && pkmHeaderValid(bytes)) {
        _width = pkmWidth(bytes);
        _height = pkmHeight(bytes);
    }
    // ETC1 data is never handed to the GL here; say why instead of failing silently.
    convertIfUnsupported(PF::ETC);
    return false;
}

bool Image::decodeS3tc(const unsigned char* bytes, int64_t length) {
    if (!bytes || length < kDdsHeaderSize) {
        return false;
    }
    const uint32_t height = readLe32(bytes + 12);
    const uint32_t width = readLe32(bytes + 16);
    const uint32_t headerMipmaps = readLe32(bytes + 28);
    const unsigned char* fourCC = bytes + 84;

    PixelFormat format;
    int64_t blockBytes = 16;
    if (memcmp(fourCC, "DXT1", 4) == 0) {
        format = PF::S3TC_DXT1;
        blockBytes = 8;
    } else if (memcmp(fourCC, "DXT3", 4) == 0) {
        format = PF::S3TC_DXT3;
    } else if (memcmp(fourCC, "DXT5", 4) == 0) {
        format = PF::S3TC_DXT5;
    } else {
        return false;  // no pixel format to upload the payload as
    }
    const int64_t payload = length - kDdsHeaderSize;
    if (!imageSizeAcceptable(width, height, 1, nullptr) || payload <= 0 ||
        payload > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    // The levels the header counts, each in whole 4x4 blocks; the chain ends
    // when both sides have been halved to 0. A payload short of any of them
    // is a cut file.
    const uint32_t levelCount = headerMipmaps <= 1 ? 1 : headerMipmaps;
    int64_t levelSizes[kMaxMipmaps];
    int levels = 0;
    int64_t needed = 0;
    for (int64_t w = width, h = height;
         (w != 0 || h != 0) && static_cast<uint32_t>(levels) < levelCount && levels < kMaxMipmaps; w >>= 1, h >>= 1) {
        levelSizes[levels] = std::max<int64_t>((w + 3) / 4, 1) * std::max<int64_t>((h + 3) / 4, 1) * blockBytes;
        needed += levelSizes[levels++];
    }
    if (needed > payload) {
        return false;
    }
    unsigned char* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(payload)));
    if (!copy) {
        return false;
    }
    memcpy(copy, bytes + kDdsHeaderSize, static_cast<size_t>(payload));
    free(_data);
    _data = copy;
    _dataLen = payload;
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    _renderFormat = format;
    _hasPremultipliedAlpha = false;

    int64_t offset = 0;
    for (int level = 0; level < levels; ++level) {
        _mipmaps[level].address = _data + offset;
        _mipmaps[level].offset = static_cast<uint32_t>(offset);
        _mipmaps[level].len = static_cast<uint32_t>(levelSizes[level]);
        offset += levelSizes[level];
    }
    _numberOfMipmaps = levels;
    return true;
}

bool Image::decodeTga(TgaImage* tga) {
    if (!tga || tga->status != TgaImage::kOk || !tga->imageData) {
        return false;
    }
    PixelFormat format = PF::None;
    if (tga->type == 2 || tga->type == 10) {
        switch (tga->pixelDepth) {
            case 32: format = PF::RGBA8888; break;
            case 24: format = PF::RGB888; break;
            case 16: format = PF::RGB5A1; break;
            default: break;
        }
    } else if (tga->type == 3 && tga->pixelDepth == 8) {
        format = PF::I8;
    }
    if (format == PF::None) {
        free(tga->imageData);
        tga->imageData = nullptr;
        return false;
    }
    free(_data);
    _data = tga->imageData;
    tga->imageData = nullptr;
    _width = tga->width;
    _height = tga->height;
    _dataLen = static_cast<int64_t>(tga->width) * tga->height * (tga->pixelDepth / 8);
    _renderFormat = format;
    _fileType = FileType::Tga;
    _hasPremultipliedAlpha = false;
    return true;
}

}  // namespace engine

// Image: turns an encoded picture (PNG, JPEG, TIFF, WebP, or one of the
// texture containers PVR, PKM, DDS, TGA) into a pixel buffer ready for a GL
// texture upload, and writes RGBA/RGB pixels back out as PNG or JPEG.
//
// Decoding may run on any thread; one image is used by one thread at a time.
// Every size read from a file is checked in 64-bit arithmetic and each side is
// capped (maxDimension) so that hostile headers cannot ask for huge blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Ref.h"

namespace engine {

struct TgaImage;

class Image : public Ref {
public:
    enum class FileType {
        Jpg = 0,
        Png = 1,
        Tiff = 2,
        Webp = 3,
        Pvr = 4,
        Etc = 5,
        S3tc = 6,
        Tga = 7,
        Unknown = 9,
    };

    enum class PixelFormat {
        None = -1,
        BGRA8888 = 1,
        RGBA8888 = 2,
        RGB888 = 3,
        RGB565 = 4,
        A8 = 5,
        I8 = 6,
        AI88 = 7,
        RGBA4444 = 8,
        RGB5A1 = 9,
        PVRTC4 = 10,
        PVRTC4A = 11,
        PVRTC2 = 12,
        PVRTC2A = 13,
        ETC = 14,
        S3TC_DXT1 = 15,
        S3TC_DXT3 = 16,
        S3TC_DXT5 = 17,
    };

    struct PixelFormatInfo {
        uint32_t internalFormat;
        uint32_t format;
        uint32_t type;
        int bpp;
        bool compressed;
        bool alpha;
    };

    struct MipmapInfo {
        unsigned char* address = nullptr;
        uint32_t offset = 0;
        uint32_t len = 0;
    };

    static constexpr int kMaxMipmaps = 16;
    static constexpr int kDefaultMaxDimension = 16384;
    // Most scans a JPEG may hold. Standard progressive scripts use 10 (6 for
    // greyscale) and optimising encoders stay within a few dozen; each scan
    // is read over the whole picture again, so a file that repeats scans
    // could otherwise keep a decoder busy for as long as it likes.
    static constexpr int kMaxJpegScans = 100;

    // What the GL can take. Answered by the engine configuration; tests and
    // tools without a GL context install their own answer.
    struct GlSupport {
        bool pvrtc = false;
        bool etc1 = false;
        bool bgra8888 = false;
        bool npot = true;
    };
    using GlSupportQuery = GlSupport (*)();
    // nullptr restores the configuration-backed default.
    static void setGlSupportQuery(GlSupportQuery query);
    static GlSupport glSupport();

    // Largest width or height any decoder accepts (16384 unless raised by a setting).
    static void setMaxDimension(int pixels);
    static int maxDimension();

    Image();
    ~Image() override;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Colour pictures without alpha (JPEG, PNG, WebP) decode straight to
    // RGBA8888 with opaque alpha instead of RGB888: the same colour bytes,
    // each pixel followed by 255, in one block. For callers that would widen
    // them anyway (the script image loader). Off unless set; set it before
    // an initializer.
    void setRgbAsRgba(bool enabled) { _rgbAsRgba = enabled; }

    bool initWithImageFile(const std::string& path);
    bool initWithEncodedBytes(const unsigned char* bytes, int64_t length);
    bool initWithRawPixels(const unsigned char* bytes, int64_t length, int width, int height,
                           int bitsPerComponent, bool premultiplied);

    static FileType detectFileType(const unsigned char* bytes, int64_t length);

    const PixelFormatInfo& pixelFormatInfo() const;
    int bitsPerPixel() const;
    bool hasAlphaChannel() const;
    bool isCompressedFormat() const;

    // Writes PNG when the lower-cased path contains ".png", JPEG otherwise.
    // True only when the whole file reached the path.
    bool writeToImageFile(const std::string& path, bool dropAlpha = false);

    // Container readers (ImageContainers.cpp).
    bool decodePvr(const unsigned char* bytes, int64_t length);
    bool decodePvrV2(const unsigned char* bytes, int64_t length);
    bool decodePvrV3(const unsigned char* bytes, int64_t length);
    bool decodeEtc(const unsigned char* bytes, int64_t length);
    bool decodeS3tc(const unsigned char* bytes, int64_t length);
    bool decodeTga(TgaImage* tga);
    // The format itself when the GL can take it, None when it cannot.
    static PixelFormat convertIfUnsupported(PixelFormat format);

    // Table record of any format; formats outside the table answer a record
    // that does not bring callers down (zero GL values, not uploadable).
    static const PixelFormatInfo& infoForFormat(PixelFormat format);

    unsigned char* getData() const { return _data; }
    int64_t getDataLen() const { return _dataLen; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    FileType getFileType() const { return _fileType; }
    PixelFormat getRenderFormat() const { return _renderFormat; }
    const MipmapInfo* getMipmaps() const { return _mipmaps; }
    int getNumberOfMipmaps() const { return _numberOfMipmaps; }
    bool hasPremultipliedAlpha() const { return _hasPremultipliedAlpha; }
    const std::string& getFilePath() const { return _filePath; }

    // Hands the data block (from malloc) to the caller, who frees it; the
    // image keeps its size and format but no longer has data.
    unsigned char* releaseData();

private:
    bool decodePng(const unsigned char* bytes, int64_t length);
    bool decodeJpg(const unsigned char* bytes, int64_t length);
    bool decodeTiff(const unsigned char* bytes, int64_t length);
    bool decodeWebp(const unsigned char* bytes, int64_t length);
    bool decodeTypedBytes(const unsigned char* bytes, int64_t length);
    bool recordPvrLevels(uint32_t levelCount, int64_t payloadLength);
    void reset();

    unsigned char* _data = nullptr;
    int64_t _dataLen = 0;
    int _width = 0;
    int _height = 0;
    FileType _fileType = FileType::Unknown;
    PixelFormat _renderFormat = PixelFormat::None;
    MipmapInfo _mipmaps[kMaxMipmaps];
    int _numberOfMipmaps = 0;
    bool _hasPremultipliedAlpha = false;
    bool _rgbAsRgba = false;
    std::string _filePath;
};

// True when both sides are in 1..maxDimension() and width x height x
// bytesPerPixel fits the address space; *size receives that product.
bool imageSizeAcceptable(int64_t width, int64_t height, int64_t bytesPerPixel, size_t* size);

}  // namespace engine

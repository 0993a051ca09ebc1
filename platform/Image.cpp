// Image: signature detection, the PNG/JPEG/TIFF/WebP decoders, raw pixels and
// PNG/JPEG writing. The texture containers live in ImageContainers.cpp and the
// TGA reader in ImageTga.cpp.
//
// libpng and libjpeg report errors by longjmp: the functions that set a jump
// point hold no C++ objects with destructors, and every value changed after
// the jump point is volatile or lives in a struct reached through a pointer.
#include "platform/Image.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "base/ZipUtils.h"
#include "platform/DecodeBudget.h"
#include "platform/ImageContainers.h"
#include "platform/ImageGlSupport.h"
#include "platform/FileUtils.h"

namespace engine {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Process-wide table, constant-initialised so that it exists before main.
constexpr Image::PixelFormatInfo kFormatTable[] = {
    /* 0 unused */ {0, 0, 0, 0, false, false},
    /* BGRA8888 */ {0x80E1, 0x80E1, 0x1401, 32, false, true},
    /* RGBA8888 */ {0x1908, 0x1908, 0x1401, 32, false, true},
    /* RGB888   */ {0x1907, 0x1907, 0x1401, 24, false, false},
    /* RGB565   */ {0x1907, 0x1907, 0x8363, 16, false, false},
    /* A8       */ {0x1906, 0x1906, 0x1401, 8, false, false},
    /* I8       */ {0x1909, 0x1909, 0x1401, 8, false, false},
    /* AI88     */ {0x190A, 0x190A, 0x1401, 16, false, true},
    /* RGBA4444 */ {0x1908, 0x1908, 0x8033, 16, false, true},
    /* RGB5A1   */ {0x1908, 0x1908, 0x8034, 16, false, true},
    /* PVRTC4   */ {0x8C00, kNone, kNone, 4, true, false},
    /* PVRTC4A  */ {0x8C02, kNone, kNone, 4, true, true},
    /* PVRTC2   */ {0x8C01, kNone, kNone, 2, true, false},
    /* PVRTC2A  */ {0x8C03, kNone, kNone, 2, true, true},
};

// Formats outside the table: queried by callers of successful S3TC images,
// so they answer the compressed GL enumerations rather than nothing.
constexpr Image::PixelFormatInfo kNoneInfo = {0, 0, 0, 0, false, false};
constexpr Image::PixelFormatInfo kEtcInfo = {0x8D64, kNone, kNone, 4, true, false};
constexpr Image::PixelFormatInfo kDxt1Info = {0x83F1, kNone, kNone, 4, true, false};
constexpr Image::PixelFormatInfo kDxt3Info = {0x83F2, kNone, kNone, 8, true, true};
constexpr Image::PixelFormatInfo kDxt5Info = {0x83F3, kNone, kNone, 8, true, true};

std::atomic<int> gMaxDimension{Image::kDefaultMaxDimension};
std::atomic<Image::GlSupportQuery> gGlSupportQuery{nullptr};

}  // namespace

bool imageSizeAcceptable(int64_t width, int64_t height, int64_t bytesPerPixel, size_t* size) {
    const int64_t cap = Image::maxDimension();
    if (width < 1 || height < 1 || width > cap || height > cap || bytesPerPixel < 1) {
        return false;
    }
    // Each factor is below 2^31, so the product of the first two fits; the
    // third is checked against what is left.
    const int64_t pixels = width * height;
    if (pixels > std::numeric_limits<int64_t>::max() / bytesPerPixel) {
        return false;
    }
    const int64_t bytes = pixels * bytesPerPixel;
    if (static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max() / 2) {
        return false;
    }
    if (size) {
        *size = static_cast<size_t>(bytes);
    }
    return true;
}

void Image::setMaxDimension(int pixels) {
    gMaxDimension.store(pixels > 0 ? pixels : kDefaultMaxDimension);
}

int Image::maxDimension() { return gMaxDimension.load(); }

void Image::setGlSupportQuery(GlSupportQuery query) { gGlSupportQuery.store(query); }

Image::GlSupport Image::glSupport() {
    GlSupportQuery query = gGlSupportQuery.load();
    return query ? query() : configuredGlSupport();
}

Image::Image() = default;

Image::~Image() { free(_data); }

void Image::reset() {
    free(_data);
    _data = nullptr;
    _dataLen = 0;
    _width = 0;
    _height = 0;
    _fileType = FileType::Unknown;
    _renderFormat = PixelFormat::None;
    for (auto& level : _mipmaps) {
        level = MipmapInfo{};
    }
    _numberOfMipmaps = 0;
    _hasPremultipliedAlpha = false;
}

unsigned char* Image::releaseData() {
    unsigned char* data = _data;
    _data = nullptr;
    _dataLen = 0;
    for (auto& level : _mipmaps) {
        level.address = nullptr;
    }
    return data;
}

const Image::PixelFormatInfo& Image::infoForFormat(PixelFormat format) {
    const int index = static_cast<int>(format);
    if (index >= 1 && index <= static_cast<int>(PixelFormat::PVRTC2A)) {
        return kFormatTable[index];
    }
    switch (format) {
        case PixelFormat::ETC: return kEtcInfo;
        case PixelFormat::S3TC_DXT1: return kDxt1Info;
        case PixelFormat::S3TC_DXT3: return kDxt3Info;
        case PixelFormat::S3TC_DXT5: return kDxt5Info;
        default: return kNoneInfo;
    }
}

const Image::PixelFormatInfo& Image::pixelFormatInfo() const { return infoForFormat(_renderFormat); }
int Image::bitsPerPixel() const { return pixelFormatInfo().bpp; }
bool Image::hasAlphaChannel() const { return pixelFormatInfo().alpha; }
bool Image::isCompressedFormat() const { return pixelFormatInfo().compressed; }

bool Image::initWithImageFile(const std::string& path) {
    _filePath = path;
    Data data = FileUtils::getInstance()->getDataFromFile(path);
    if (data.hasNoBytes()) {
        return false;
    }
    return initWithEncodedBytes(data.bytes(), data.byteCount());
}

bool Image::initWithEncodedBytes(const unsigned char* bytes, int64_t length) {
    if (!bytes || length < 1) {
        return false;
    }
    reset();

    unsigned char* inflated = nullptr;
    int64_t inflatedLength = 0;
    if (Unpacker::isEgz(bytes, length)) {
        // The keyed variant unmasks in place; work on a copy so the caller's
        // buffer (possibly a cached file) is left as it was.
        unsigned char* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
        if (!copy) {
            return false;
        }
        memcpy(copy, bytes, static_cast<size_t>(length));
        inflatedLength = Unpacker::inflateEgz(copy, length, &inflated);
        free(copy);
        if (inflatedLength <= 0 || !inflated) {
            free(inflated);
            return false;
        }
    } else if (Unpacker::isGzip(bytes, length)) {
        if (length > std::numeric_limits<int32_t>::max()) {
            return false;
        }
        inflatedLength = Unpacker::inflateBuffer(bytes, static_cast<uint32_t>(length), &inflated);
        if (inflatedLength <= 0 || !inflated) {
            free(inflated);
            return false;
        }
    }

    const bool ok = inflated ? decodeTypedBytes(inflated, inflatedLength) : decodeTypedBytes(bytes, length);
    free(inflated);
    return ok;
}

bool Image::decodeTypedBytes(const unsigned char* bytes, int64_t length) {
    _fileType = detectFileType(bytes, length);
    switch (_fileType) {
        case FileType::Png: return decodePng(bytes, length);
        case FileType::Jpg: return decodeJpg(bytes, length);
        case FileType::Tiff: return decodeTiff(bytes, length);
        case FileType::Webp: return decodeWebp(bytes, length);
        case FileType::Pvr: return decodePvr(bytes, length);
        case FileType::Etc: return decodeEtc(bytes, length);
        case FileType::S3tc: return decodeS3tc(bytes, length);
        default: break;
    }
    TgaImage* tga = TgaReader::decodeBuffer(bytes, length);
    const bool ok = decodeTga(tga);
    if (tga) {
        free(tga->imageData);
        free(tga);
    }
    return ok;
}

Image::FileType Image::detectFileType(const unsigned char* bytes, int64_t length) {
    static const unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (!bytes || length < 1) {
        return FileType::Unknown;
    }
    if (length > 8 && memcmp(bytes, kPngSignature, 8) == 0) {
        return FileType::Png;
    }
    if (length >= 5 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        return FileType::Jpg;
    }
    if (length > 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 0x2A && bytes[3] == 0x00) ||
                       (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0x00 && bytes[3] == 0x2A))) {
        return FileType::Tiff;
    }
    if (length > 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WEBP", 4) == 0) {
        return FileType::Webp;
    }
    if (length >= 52 && (memcmp(bytes + 44, "PVR!", 4) == 0 ||
                         (bytes[0] == 0x50 && bytes[1] == 0x56 && bytes[2] == 0x52 && bytes[3] == 0x03))) {
        return FileType::Pvr;
    }
    // Container headers are read only when at least their first 16 bytes exist.
    if (length >= kPkmHeaderSize && pkmHeaderValid(bytes)) {
        return FileType::Etc;
    }
    if (length >= 16 && bytes[0] == 'D' && bytes[1] == 'D' && bytes[2] == 'S') {
        return FileType::S3tc;
    }
    return FileType::Unknown;
}

// ---------------------------------------------------------------- PNG

namespace {

// libpng reads the file through a view that holds only the chunks the
// decoder needs: the signature, the critical chunks (IHDR, PLTE, IDAT, IEND,
// and any other critical one, which libpng refuses) and the transparency
// chunk. Every other chunk is passed over unread, whatever its name: text,
// profiles, scale and calibration data, private chunks. libpng would
// otherwise allocate (and clear) whatever length such a chunk claims before
// finding the data missing, and its limit on chunk sizes does not stop all
// of its handlers.
struct PngSource {
    const unsigned char* bytes;
    size_t length;
    size_t offset;     // next byte of the file to hand over
    size_t chunkLeft;  // bytes of the current chunk still to hand over
};

constexpr size_t kPngSignatureSize = 8;

bool pngChunkNeeded(const unsigned char* type) {
    const bool critical = (type[0] & 0x20) == 0;
    return critical || memcmp(type, "tRNS", 4) == 0;
}

// At a chunk boundary: passes over the chunks that are not needed and makes
// the next needed one current. A chunk that claims more than the file has
// left ends what there is to read.
void pngNextNeededChunk(PngSource* source) {
    while (source->length - source->offset >= 8) {
        const unsigned char* header = source->bytes + source->offset;
        const uint64_t claimed = (static_cast<uint64_t>(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) |
                                 header[3];
        const uint64_t whole = claimed + 12;  // length, type, data, CRC
        const size_t left = source->length - source->offset;
        if (pngChunkNeeded(header + 4)) {
            source->chunkLeft = whole < left ? static_cast<size_t>(whole) : left;
            return;
        }
        if (whole > left) {
            source->offset = source->length;
            return;
        }
        source->offset += static_cast<size_t>(whole);
    }
    // The last few bytes are no whole header; libpng fails on them.
    source->chunkLeft = source->length - source->offset;
}

void pngReaderCallback(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    while (count > 0) {
        const bool signature = source->offset < kPngSignatureSize;
        size_t available;
        if (signature) {
            available = kPngSignatureSize - source->offset;
        } else {
            if (source->chunkLeft == 0) {
                pngNextNeededChunk(source);
            }
            available = source->chunkLeft;
        }
        if (available > source->length - source->offset) {
            available = source->length - source->offset;
        }
        if (available == 0) {
            png_error(png, "pngReaderCallback failed");
        }
        const size_t piece = count < available ? count : available;
        memcpy(out, source->bytes + source->offset, piece);
        source->offset += piece;
        if (!signature) {
            source->chunkLeft -= piece;
        }
        out += piece;
        count -= piece;
    }
}

// Decoders stay silent: a failed decode is answered by the return value.
void pngQuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngQuietWarning(png_structp, png_const_charp) {}

struct PngResult {
    unsigned char* pixels = nullptr;
    size_t length = 0;
    int width = 0;
    int height = 0;
    Image::PixelFormat format = Image::PixelFormat::None;
    png_bytep* rows = nullptr;
    bool rgbAsRgba = false;
};

// Holds the jump point; no C++ object with a destructor lives in this frame.
bool readPng(PngSource* source, PngResult* result) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuietError, pngQuietWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        free(result->pixels);
        result->pixels = nullptr;
        free(result->rows);
        result->rows = nullptr;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const png_uint_32 cap = static_cast<png_uint_32>(Image::maxDimension());
    png_set_user_limits(png, cap, cap);
    // Only the needed chunks reach libpng (see PngSource); of those, a
    // critical chunk it does not know fails the decode, and each is held to
    // the size of the input, which is all the data a chunk can really have.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_chunk_malloc_max(png, source->length);
    png_set_read_fn(png, source, pngReaderCallback);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    result->width = static_cast<int>(width);
    result->height = static_cast<int>(height);

    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth == 16) {
        png_set_strip_16(png);
    }
    if (bitDepth < 8) {
        png_set_packing(png);
    }
    const bool rgb = colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_PALETTE;
    if (result->rgbAsRgba && rgb && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    switch (png_get_color_type(png, info)) {
        case PNG_COLOR_TYPE_GRAY: result->format = Image::PixelFormat::I8; break;
        case PNG_COLOR_TYPE_RGB: result->format = Image::PixelFormat::RGB888; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: result->format = Image::PixelFormat::AI88; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: result->format = Image::PixelFormat::RGBA8888; break;
        default: png_error(png, "unexpected colour type");
    }

    const size_t rowBytes = png_get_rowbytes(png, info);
    const int bytesPerPixel = Image::infoForFormat(result->format).bpp / 8;
    size_t total = 0;
    if (!imageSizeAcceptable(width, height, bytesPerPixel, &total) ||
        rowBytes != static_cast<size_t>(width) * bytesPerPixel) {
        png_error(png, "row size out of range");
    }
    if (!DecodeBudget::acquire(total, "PNG")) {
        png_error(png, "over the decode budget");
    }
    result->pixels = static_cast<unsigned char*>(malloc(total));
    result->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
    if (!result->pixels || !result->rows) {
        png_error(png, "out of memory");
    }
    for (png_uint_32 row = 0; row < height; ++row) {
        result->rows[row] = result->pixels + row * rowBytes;
    }
    png_read_image(png, result->rows);
    png_read_end(png, nullptr);
    result->length = total;

    free(result->rows);
    result->rows = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool Image::decodePng(const unsigned char* bytes, int64_t length) {
    static const unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (length < 8 || memcmp(bytes, kPngSignature, 8) != 0) {
        return false;
    }
    PngSource source{bytes, static_cast<size_t>(length), 0, 0};
    PngResult result;
    result.rgbAsRgba = _rgbAsRgba;
    const bool ok = readPng(&source, &result);
    _width = result.width;
    _height = result.height;
    if (!ok) {
        return false;
    }
    _data = result.pixels;
    _dataLen = static_cast<int64_t>(result.length);
    _renderFormat = result.format;
    _hasPremultipliedAlpha = false;
    return true;
}

// ---------------------------------------------------------------- JPEG

namespace {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    longjmp(manager->jump, 1);
}

void jpegQuietMessage(j_common_ptr) {}

// A JPEG may hold at most Image::kMaxJpegScans scans: past that the decode
// fails like any other libjpeg error. libjpeg calls the progress monitor as
// it reads each row of blocks of each scan.
void jpegLimitScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > Image::kMaxJpegScans) {
        (*cinfo->err->error_exit)(cinfo);
    }
}

// A JPEG of several scans (progressive, or one scan per component) keeps
// the coefficients of the whole picture until every scan has been read; the
// output pass then turns them into pixels from top to bottom. The rows of
// blocks that pass has gone by are never read again: their pages go back to
// the system as it goes, so that the coefficients and the pixels are not
// both held whole at the end of the decode.
//
// libjpeg hands out each coefficient array's rows through the memory
// manager's access_virt_barray, which is wrapped for this. Only pages that
// lie wholly inside rows already passed are given back, and only while the
// rows seen so far are evenly spaced in one block, with a spacing that is
// the row size of one of the picture's components: anything else (rows
// spread over several blocks, an unexpected order) stops the giving back.
class CoefficientRelease {
public:
    void install(j_decompress_ptr cinfo) {
        _access = cinfo->mem->access_virt_barray;
        for (int ci = 0; ci < cinfo->num_components && ci < MAX_COMPONENTS; ++ci) {
            const jpeg_component_info& component = cinfo->comp_info[ci];
            const size_t blocks = (component.width_in_blocks + component.h_samp_factor - 1) /
                                  component.h_samp_factor * component.h_samp_factor;
            _rowSizes[_rowSizeCount++] = blocks * sizeof(JBLOCK);
        }
        cinfo->client_data = this;
        cinfo->mem->access_virt_barray = access;
    }

    // From here on, reads (not writes) of the arrays are the output pass.
    void startOutput() { _output = true; }

private:
    struct Array {
        jvirt_barray_ptr array = nullptr;
        bool stopped = false;
        JDIMENSION firstRow = 0;     // the first row seen, and its address
        uintptr_t firstAddress = 0;
        JDIMENSION lastRow = 0;      // the last row seen, and its address
        uintptr_t lastAddress = 0;
        JDIMENSION lastStart = 0;
        size_t rowBytes = 0;         // learnt from two neighbouring rows
        uintptr_t releasedUpTo = 0;  // pages below this went back
    };

    static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                              boolean writable) {
        auto* self = static_cast<CoefficientRelease*>(cinfo->client_data);
        JBLOCKARRAY rows = self->_access(cinfo, array, start, count, writable);
        if (self->_output && !writable && rows && count > 0) {
            self->passed(array, rows, start, count);
        }
        return rows;
    }

    bool isRowSize(size_t bytes) const {
        for (int i = 0; i < _rowSizeCount; ++i) {
            if (_rowSizes[i] == bytes) return true;
        }
        return false;
    }

    Array* find(jvirt_barray_ptr array) {
        for (Array& entry : _arrays) {
            if (entry.array == array) return &entry;
            if (!entry.array) {
                entry.array = array;
                return &entry;
            }
        }
        return nullptr;
    }

    void passed(jvirt_barray_ptr array, JBLOCKARRAY rows, JDIMENSION start, JDIMENSION count) {
        Array* entry = find(array);
        if (!entry || entry->stopped) return;
        if (entry->firstAddress != 0 && start < entry->lastStart) {
            entry->stopped = true;
            return;
        }
        entry->lastStart = start;
        for (JDIMENSION i = 0; i < count; ++i) {
            const JDIMENSION row = start + i;
            const uintptr_t address = reinterpret_cast<uintptr_t>(rows[i]);
            if (entry->firstAddress == 0) {
                entry->firstRow = entry->lastRow = row;
                entry->firstAddress = entry->lastAddress = address;
                continue;
            }
            if (row <= entry->lastRow) continue;
            if (row != entry->lastRow + 1 || address <= entry->lastAddress) {
                entry->stopped = true;
                return;
            }
            if (entry->rowBytes == 0) {
                if (!isRowSize(address - entry->lastAddress)) {
                    entry->stopped = true;
                    return;
                }
                entry->rowBytes = address - entry->lastAddress;
            } else if (address != entry->lastAddress + entry->rowBytes) {
                entry->stopped = true;
                return;
            }
            entry->lastRow = row;
            entry->lastAddress = address;
        }
        if (entry->rowBytes == 0 || start <= entry->firstRow) return;
        // Rows firstRow .. start - 1 are done with.
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t doneEnd = entry->firstAddress + (start - entry->firstRow) * entry->rowBytes;
        uintptr_t from = (entry->firstAddress + page - 1) / page * page;
        if (from < entry->releasedUpTo) from = entry->releasedUpTo;
        const uintptr_t to = doneEnd / page * page;
        if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) {
            entry->releasedUpTo = to;
        }
    }

    JBLOCKARRAY (*_access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
    size_t _rowSizes[MAX_COMPONENTS] = {};
    int _rowSizeCount = 0;
    Array _arrays[MAX_COMPONENTS];
    bool _output = false;
};

struct JpegResult {
    unsigned char* pixels = nullptr;
    size_t length = 0;
    int width = 0;
    int height = 0;
    Image::PixelFormat format = Image::PixelFormat::None;
    bool rgbAsRgba = false;
};

bool readJpeg(const unsigned char* bytes, size_t length, JpegResult* result) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    jpeg_progress_mgr progress{};
    CoefficientRelease release;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegErrorExit;
    errors.pub.output_message = jpegQuietMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(result->pixels);
        result->pixels = nullptr;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = jpegLimitScans;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);

    bool rgba = false;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        result->format = Image::PixelFormat::I8;
    } else {
        cinfo.out_color_space = JCS_RGB;
        result->format = Image::PixelFormat::RGB888;
#ifdef JCS_EXTENSIONS
        // libjpeg-turbo writes the opaque alpha byte itself.
        if (result->rgbAsRgba) {
            cinfo.out_color_space = JCS_EXT_RGBA;
            result->format = Image::PixelFormat::RGBA8888;
            rgba = true;
        }
#endif
    }
    size_t declared = 0;
    if (!imageSizeAcceptable(cinfo.image_width, cinfo.image_height, rgba ? 4 : 3, &declared) ||
        !DecodeBudget::acquire(declared, "JPEG")) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Progressive files keep the whole image's coefficients while decoding:
    // more than the budget fails the decode instead of growing without end.
    cinfo.mem->max_memory_to_use = static_cast<long>(DecodeBudget::capacity());
    release.install(&cinfo);
    jpeg_start_decompress(&cinfo);
    release.startOutput();

    result->width = static_cast<int>(cinfo.output_width);
    result->height = static_cast<int>(cinfo.output_height);
    size_t total = 0;
    if (!imageSizeAcceptable(cinfo.output_width, cinfo.output_height, cinfo.output_components, &total)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    result->pixels = static_cast<unsigned char*>(malloc(total));
    if (!result->pixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result->pixels + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    result->length = total;
    return true;
}

}  // namespace

bool Image::decodeJpg(const unsigned char* bytes, int64_t length) {
    JpegResult result;
    result.rgbAsRgba = _rgbAsRgba;
    const bool ok = readJpeg(bytes, static_cast<size_t>(length), &result);
    _width = result.width;
    _height = result.height;
    if (!ok) {
        return false;
    }
    _renderFormat = result.format;
    _data = result.pixels;
    _dataLen = static_cast<int64_t>(result.length);
    _hasPremultipliedAlpha = false;
    return true;
}

// ---------------------------------------------------------------- TIFF

namespace {

struct TiffSource {
    const unsigned char* bytes;
    uint64_t size;
    uint64_t offset;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t count) {
    auto* source = static_cast<TiffSource*>(handle);
    if (count < 0 || static_cast<uint64_t>(count) > source->size - source->offset) {
        return 0;
    }
    // Copied in pieces of at most 2^31 bytes.
    uint64_t left = static_cast<uint64_t>(count);
    unsigned char* target = static_cast<unsigned char*>(out);
    while (left > 0) {
        const uint64_t piece = left < (1ULL << 31) ? left : (1ULL << 31);
        memcpy(target, source->bytes + source->offset, piece);
        source->offset += piece;
        target += piece;
        left -= piece;
    }
    return count;
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }

// Standard seek semantics: positions from the end are size + offset, and a
// position is valid up to the end of the data (reads there return nothing).
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    const int64_t delta = static_cast<int64_t>(offset);
    int64_t position;
    switch (whence) {
        case SEEK_SET: position = delta; break;
        case SEEK_CUR: position = static_cast<int64_t>(source->offset) + delta; break;
        case SEEK_END: position = static_cast<int64_t>(source->size) + delta; break;
        default: return static_cast<toff_t>(-1);
    }
    if (position < 0 || static_cast<uint64_t>(position) > source->size) {
        return static_cast<toff_t>(-1);
    }
    source->offset = static_cast<uint64_t>(position);
    return source->offset;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool Image::decodeTiff(const unsigned char* bytes, int64_t length) {
    TiffSource source{bytes, static_cast<uint64_t>(length), 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        return false;
    }
    // No single allocation of libtiff (tag arrays, strip tables, strip
    // buffers) may exceed the pixel budget; larger claims fail the open.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(DecodeBudget::capacity()));
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("file.tif", "r", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                  tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        return false;
    }

    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    _renderFormat = PixelFormat::RGBA8888;

    bool ok = false;
    size_t total = 0;
    if (imageSizeAcceptable(width, height, 4, &total) && DecodeBudget::acquire(total, "TIFF")) {
        unsigned char* pixels = static_cast<unsigned char*>(malloc(total));
        // The raster is 32-bit words holding R, G, B, A in byte order on a
        // little-endian machine; libtiff associates (premultiplies) alpha.
        if (pixels && TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t*>(pixels),
                                                ORIENTATION_TOPLEFT, 0)) {
            _data = pixels;
            _dataLen = static_cast<int64_t>(total);
            _hasPremultipliedAlpha = true;
            ok = true;
        } else {
            free(pixels);
        }
    }
    TIFFClose(tif);
    return ok;
}

// ---------------------------------------------------------------- WebP

bool Image::decodeWebp(const unsigned char* bytes, int64_t length) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return false;
    }
    const size_t size = static_cast<size_t>(length);
    if (WebPGetFeatures(bytes, size, &config.input) != VP8_STATUS_OK) {
        return false;
    }
    if (config.input.width == 0 || config.input.height == 0) {
        return false;
    }
    _width = config.input.width;
    _height = config.input.height;

    const bool alpha = config.input.has_alpha != 0;
    const bool rgba = alpha || _rgbAsRgba;
    const int bytesPerPixel = rgba ? 4 : 3;
    size_t total = 0;
    if (!imageSizeAcceptable(_width, _height, bytesPerPixel, &total) || !DecodeBudget::acquire(total, "WebP")) {
        return false;
    }
    unsigned char* pixels = static_cast<unsigned char*>(malloc(total));
    if (!pixels) {
        return false;
    }
    config.output.colorspace = alpha ? MODE_rgbA : (rgba ? MODE_RGBA : MODE_RGB);
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = _width * bytesPerPixel;
    config.output.u.RGBA.size = total;
    if (WebPDecode(bytes, size, &config) != VP8_STATUS_OK) {
        free(pixels);
        return false;
    }
    _renderFormat = rgba ? PixelFormat::RGBA8888 : PixelFormat::RGB888;
    _hasPremultipliedAlpha = alpha;
    _data = pixels;
    _dataLen = static_cast<int64_t>(total);
    return true;
}

// ---------------------------------------------------------------- raw pixels

bool Image::initWithRawPixels(const unsigned char* bytes, int64_t length, int width, int height,
                              int bitsPerComponent, bool premultiplied) {
    if (width == 0 || height == 0) {
        return false;
    }
    size_t total = 0;
    // The copy is width x height x 4 bytes: a shorter buffer is refused
    // rather than read past its end.
    if (!bytes || !imageSizeAcceptable(width, height, 4, &total) || length < static_cast<int64_t>(total)) {
        return false;
    }
    unsigned char* pixels = static_cast<unsigned char*>(malloc(total));
    if (!pixels) {
        return false;
    }
    reset();
    memcpy(pixels, bytes, total);
    _data = pixels;
    _dataLen = static_cast<int64_t>(total);
    _width = width;
    _height = height;
    _renderFormat = PixelFormat::RGBA8888;
    _hasPremultipliedAlpha = premultiplied;
    return true;
}

// ---------------------------------------------------------------- writing

namespace {

// Output rows: RGB or RGBA, straight alpha.
struct RowSource {
    const unsigned char* pixels;
    int width;
    int height;
    int inChannels;   // 3 or 4
    int outChannels;  // 3 or 4
    bool unpremultiply;
    unsigned char* scratch;  // one output row

    const unsigned char* row(int y) const {
        const unsigned char* in = pixels + static_cast<size_t>(y) * width * inChannels;
        if (inChannels == outChannels && !unpremultiply) {
            return in;
        }
        unsigned char* out = scratch;
        for (int x = 0; x < width; ++x, in += inChannels, out += outChannels) {
            if (unpremultiply && inChannels == 4 && outChannels == 4) {
                const unsigned a = in[3];
                if (a == 0) {
                    out[0] = out[1] = out[2] = 0;
                } else {
                    for (int c = 0; c < 3; ++c) {
                        const unsigned v = (in[c] * 255u + a / 2) / a;
                        out[c] = static_cast<unsigned char>(v > 255 ? 255 : v);
                    }
                }
                out[3] = static_cast<unsigned char>(a);
            } else {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                if (outChannels == 4) {
                    out[3] = inChannels == 4 ? in[3] : 255;
                }
            }
        }
        return scratch;
    }
};

bool writePng(FILE* file, const RowSource* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuietError, pngQuietWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, rows->width, rows->height, 8,
                 rows->outChannels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < rows->height; ++y) {
        png_write_row(png, const_cast<png_bytep>(rows->row(y)));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writeJpeg(FILE* file, const RowSource* rows) {
    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegErrorExit;
    errors.pub.output_message = jpegQuietMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(rows->width);
    cinfo.image_height = static_cast<JDIMENSION>(rows->height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // The highest quality: full-resolution colour as well, still baseline.
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows->row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool Image::writeToImageFile(const std::string& path, bool dropAlpha) {
    if (!_data || path.empty() ||
        (_renderFormat != PixelFormat::RGBA8888 && _renderFormat != PixelFormat::RGB888)) {
        return false;
    }
    const int inChannels = _renderFormat == PixelFormat::RGBA8888 ? 4 : 3;
    size_t needed = 0;
    if (!imageSizeAcceptable(_width, _height, inChannels, &needed) || _dataLen < static_cast<int64_t>(needed)) {
        return false;
    }

    // Not saved in a folder an update is replacing: it would go with it.
    FolderHolds::Change change({path});
    if (FileUtils::changeRefused(change, "saving an image at", path)) {
        return false;
    }

    std::string lower = path;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const bool png = lower.find(".png") != std::string::npos;
    const int outChannels = (!png || dropAlpha || !hasAlphaChannel()) ? 3 : 4;

    RowSource rows{_data, _width, _height, inChannels, outChannels,
                   outChannels == 4 && _hasPremultipliedAlpha, nullptr};
    rows.scratch = static_cast<unsigned char*>(malloc(static_cast<size_t>(_width) * 4));
    if (!rows.scratch) {
        return false;
    }

    // Written next to the target and renamed over it, so the path holds
    // either the old file or the whole new one.
    static std::atomic<unsigned> tempCounter{0};
    const std::string temp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(tempCounter++);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        free(rows.scratch);
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temp.c_str());
        free(rows.scratch);
        return false;
    }
    bool ok = png ? writePng(file, &rows) : writeJpeg(file, &rows);
    free(rows.scratch);
    ok = fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

}  // namespace engine

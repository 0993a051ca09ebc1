// TGA reader: true-colour (type 2), grey (type 3) and run-length true-colour
// (type 10) images, 8 to 32 bits per pixel. Pixels come out as stored with
// the blue/red order of 24- and 32-bit pixels turned into RGB; images stored
// top row first are flipped so that every result starts with the bottom row.
//
// Every read is checked against the buffer, runs never write past the image,
// and pixels a truncated run-length stream never reaches stay zero.
#include "platform/ImageContainers.h"

#include <cstdlib>
#include <cstring>

#include "platform/Image.h"

namespace engine {

namespace {

// Header type codes from byte 2. Type 1 is rejected with kColorMapped, and any type other than 2,
// 3 and 10 is rejected with kUnsupported.
constexpr int kTypeColorMapped = 1;
constexpr int kTypeTrueColor = 2;
constexpr int kTypeGrey = 3;
constexpr int kTypeRunLength = 10;

// Little-endian 16-bit read with the low byte first: the bytes 0x20 0x03 give 800.
int readLe16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Exchanges bytes 0 and 2 in place, turning stored blue-green-red order into red-green-blue. A
// fourth (alpha) byte is left where it is.
void swapRedBlue(unsigned char* pixel) {
    const unsigned char first = pixel[0];
    pixel[0] = pixel[2];
    pixel[2] = first;
}

}  // namespace

// Does not check the offset against the buffer; readPixels does. With no identification field and
// a colour map of 256 entries of 24 bits, the pixels start at 18 + 0 + 256 * 3 = 786.
int64_t TgaReader::readHeader(const unsigned char* bytes, int64_t length, TgaImage* tga) {
    if (!bytes || length < kHeaderSize) {
        return -1;
    }
    const int idLength = bytes[0];
    const int colorMapType = bytes[1];
    const int colorMapLength = readLe16(bytes + 5);
    const int colorMapEntryBits = bytes[7];
    tga->type = bytes[2];
    const int width = readLe16(bytes + 12);
    const int height = readLe16(bytes + 14);
    tga->pixelDepth = bytes[16];
    // Bit 5 of the descriptor byte marks images stored top row first; decodeBuffer flips them.
    tga->rowsFromTop = (bytes[17] & 0x20) != 0;
    // Sides above 32767 do not fit the record; the decoder's cap is lower anyway.
    tga->width = static_cast<int16_t>(width > 0x7FFF ? 0 : width);
    tga->height = static_cast<int16_t>(height > 0x7FFF ? 0 : height);

    int64_t offset = kHeaderSize + idLength;
    if (colorMapType == 1) {
        // A colour map is skipped only when the map type is exactly 1; entry sizes round up to
        // whole bytes, so 15-bit entries take 2.
        offset += static_cast<int64_t>(colorMapLength) * ((colorMapEntryBits + 7) / 8);
    }
    return offset;
}

bool TgaReader::readPixels(const unsigned char* bytes, int64_t length, int64_t offset, TgaImage* tga) {
    // decodeBuffer admits only depths 8, 16, 24 and 32, so this is 1 to 4 and fits the 4-byte
    // pixel buffer below.
    const int bytesPerPixel = tga->pixelDepth / 8;
    const int64_t pixelCount = static_cast<int64_t>(tga->width) * tga->height;
    unsigned char* out = tga->imageData;
    // Grey and 16-bit pixels are copied unchanged.
    const bool swap = tga->pixelDepth >= 24;

    if (tga->type == kTypeRunLength) {
        int64_t written = 0;
        int64_t position = offset;
        // Stops when the image is full or the input ends. Pixels never reached keep the zeroes
        // from decodeBuffer's calloc.
        while (written < pixelCount && position < length) {
            const unsigned char packet = bytes[position++];
            // The low seven bits plus one give 1 to 128 pixels. Packet 0x85 repeats one pixel 6
            // times, and 0x05 is followed by 6 literal pixels.
            int64_t count = (packet & 0x7F) + 1;
            // A packet that claims more pixels than remain fills only the rest of the image.
            if (count > pixelCount - written) {
                count = pixelCount - written;
            }
            if (packet & 0x80) {
                // A repeat packet needs one whole pixel after it; otherwise decoding stops with
                // what was written.
                if (length - position < bytesPerPixel) {
                    break;
                }
                unsigned char pixel[4];
                memcpy(pixel, bytes + position, bytesPerPixel);
                position += bytesPerPixel;
                if (swap) {
                    swapRedBlue(pixel);
                }
                for (int64_t i = 0; i < count; ++i, ++written) {
                    memcpy(out + written * bytesPerPixel, pixel, bytesPerPixel);
                }
            } else {
                for (int64_t i = 0; i < count; ++i, ++written) {
                    if (length - position < bytesPerPixel) {
                        return true;  // the data ran out: what was written stays
                    }
                    unsigned char* pixel = out + written * bytesPerPixel;
                    memcpy(pixel, bytes + position, bytesPerPixel);
                    position += bytesPerPixel;
                    if (swap) {
                        swapRedBlue(pixel);
                    }
                }
            }
        }
        return true;
    }

    // Uncompressed data must cover the whole image: 4 x 2 pixels at 24 bits need 24 bytes.
    const int64_t total = pixelCount * bytesPerPixel;
    // An offset past the end, for example from a large colour map, also counts as short data.
    if (offset > length || length - offset < total) {
        tga->status = TgaImage::kShortData;
        return false;
    }
    memcpy(out, bytes + offset, static_cast<size_t>(total));
    if (swap) {
        for (int64_t i = 0; i < total; i += bytesPerPixel) {
            swapRedBlue(out + i);
        }
    }
    return true;
}

// Swaps row y with row height-1-y through one row-sized buffer. For a height of 5, rows 0 and 4
// and rows 1 and 3 swap, and row 2 stays. A failed allocation is reported as kBadHeader.
bool TgaReader::flipRows(TgaImage* tga) {
    const size_t rowBytes = static_cast<size_t>(tga->width) * (tga->pixelDepth / 8);
    unsigned char* row = static_cast<unsigned char*>(malloc(rowBytes));
    if (!row) {
        tga->status = TgaImage::kBadHeader;
        return false;
    }
    for (int y = 0; y < tga->height / 2; ++y) {
        unsigned char* top = tga->imageData + static_cast<size_t>(y) * rowBytes;
        unsigned char* bottom = tga->imageData + static_cast<size_t>(tga->height - 1 - y) * rowBytes;
        memcpy(row, top, rowBytes);
        memcpy(top, bottom, rowBytes);
        memcpy(bottom, row, rowBytes);
    }
    free(row);
    tga->rowsFromTop = false;
    return true;
}

// Steps in order: header, type, depth and size, allocation, pixels, flip. Each failure sets a
// status and still returns the record.
TgaImage* TgaReader::decodeBuffer(const unsigned char* bytes, int64_t length) {
    if (!bytes) {
        return nullptr;
    }
    // Zeroing the record leaves imageData null on every early return, so the caller's free of it
    // does nothing there.
    auto* tga = static_cast<TgaImage*>(calloc(1, sizeof(TgaImage)));
    if (!tga) {
        return nullptr;
    }
    const int64_t offset = readHeader(bytes, length, tga);
    if (offset < 0) {
        tga->status = TgaImage::kBadHeader;
        return tga;
    }
    if (tga->type == kTypeColorMapped) {
        tga->status = TgaImage::kColorMapped;
        return tga;
    }
    if (tga->type != kTypeTrueColor && tga->type != kTypeGrey && tga->type != kTypeRunLength) {
        tga->status = TgaImage::kUnsupported;
        return tga;
    }
    // imageSizeAcceptable fills size for accepted sides and bytes per pixel; a rejection becomes
    // kBadHeader.
    size_t size = 0;
    const int depth = tga->pixelDepth;
    if ((depth != 8 && depth != 16 && depth != 24 && depth != 32) ||
        !imageSizeAcceptable(tga->width, tga->height, depth / 8, &size)) {
        tga->status = TgaImage::kBadHeader;
        return tga;
    }
    tga->imageData = static_cast<unsigned char*>(calloc(1, size));
    if (!tga->imageData) {
        tga->status = TgaImage::kBadHeader;
        return tga;
    }
    // readPixels has already set kShortData when it fails.
    if (!readPixels(bytes, length, offset, tga)) {
        free(tga->imageData);
        tga->imageData = nullptr;
        return tga;
    }
    tga->status = TgaImage::kOk;
    // A failed flip overwrites kOk with the kBadHeader that flipRows set.
    if (tga->rowsFromTop && !flipRows(tga)) {
        free(tga->imageData);
        tga->imageData = nullptr;
    }
    return tga;
}

}  // namespace engine

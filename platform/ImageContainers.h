// Helpers of the texture-container readers: the PKM (ETC1) header checks and
// the TGA reader, which decodes true-colour, grey and run-length TGA files
// into plain pixels.
#pragma once

#include <cstdint>

namespace engine {

constexpr int kPkmHeaderSize = 16;

// Each takes at least kPkmHeaderSize bytes.
bool pkmHeaderValid(const unsigned char* header);
int pkmWidth(const unsigned char* header);
int pkmHeight(const unsigned char* header);

// Result of TgaReader::decodeBuffer; malloc'ed, freed by the caller with free
// (after freeing imageData when it was not taken over).
struct TgaImage {
    enum Status : int32_t {
        kOk = 0,
        kShortData = 2,     // uncompressed pixel data shorter than the image
        kColorMapped = 3,   // type 1 images are not read
        kBadHeader = 4,     // header unreadable or unusable, or out of memory
        kUnsupported = 5,   // any type other than 2, 3 and 10
    };
    int32_t status;
    uint8_t type;
    uint8_t pixelDepth;
    int16_t width;
    int16_t height;
    unsigned char* imageData;  // malloc'ed, width x height x pixelDepth / 8 bytes
    bool rowsFromTop;
};

class TgaReader {
public:
    static constexpr int kHeaderSize = 18;

    // A new record for any non-null buffer (its status tells the outcome);
    // null for null bytes or when the record cannot be allocated.
    static TgaImage* decodeBuffer(const unsigned char* bytes, int64_t length);

    // Fills the header fields and returns the offset of the pixel data
    // (after the identification field and any colour map), or -1.
    static int64_t readHeader(const unsigned char* bytes, int64_t length, TgaImage* tga);
    static bool readPixels(const unsigned char* bytes, int64_t length, int64_t offset, TgaImage* tga);
    static bool flipRows(TgaImage* tga);
};

}  // namespace engine

// Helpers shared by the image tests: fixture paths, file reading, CRC-32 and
// running an outside tool (through an argument vector, no shell).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "../support/RunTool.h"

namespace imagetest {

// Joins the compile-time ENGINE_FIXTURES_DIR with "/image/" and the name, so fixture("a.png")
// gives that directory followed by "/image/a.png".
inline std::string fixture(const std::string& name) { return std::string(ENGINE_FIXTURES_DIR) + "/image/" + name; }

// Reads in binary mode so no newline translation alters the bytes; a file that cannot be opened
// leaves the stream failed, and the range is then empty.
inline std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A seed of 0 starts a fresh CRC-32 rather than continuing an earlier one.
inline uint32_t crc32Of(const unsigned char* bytes, int64_t length) {
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(length)));
}

using testsupport::runTool;

// Any format not listed, including one added to the enum later, prints as "None".
inline const char* formatName(engine::Image::PixelFormat format) {
    using PF = engine::Image::PixelFormat;
    switch (format) {
        case PF::BGRA8888: return "BGRA8888";
        case PF::RGBA8888: return "RGBA8888";
        case PF::RGB888: return "RGB888";
        case PF::RGB565: return "RGB565";
        case PF::A8: return "A8";
        case PF::I8: return "I8";
        case PF::AI88: return "AI88";
        case PF::RGBA4444: return "RGBA4444";
        case PF::RGB5A1: return "RGB5A1";
        case PF::PVRTC4: return "PVRTC4";
        case PF::PVRTC4A: return "PVRTC4A";
        case PF::PVRTC2: return "PVRTC2";
        case PF::PVRTC2A: return "PVRTC2A";
        case PF::ETC: return "ETC";
        case PF::S3TC_DXT1: return "S3TC_DXT1";
        case PF::S3TC_DXT3: return "S3TC_DXT3";
        case PF::S3TC_DXT5: return "S3TC_DXT5";
        default: return "None";
    }
}

// Adding 127 rounds c*a/255 to the nearest integer instead of truncating: c=255, a=255 gives
// 65152/255 = 255, and c=200, a=128 gives 25727/255 = 100.
inline int premultiply(int c, int a) { return (c * a + 127) / 255; }

}  // namespace imagetest

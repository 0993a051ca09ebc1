// Bodies in content codings for the decoding tests, made by zlib and
// brotli's encoder: compressed streams of any form, and the bodies that show
// how a body's ratio is judged (a legitimate one whose start compresses far
// better than its whole, and compression bombs).
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace codedbodies {

// data compressed with the given window bits (31 gzip, 15 zlib, -15 bare).
inline std::string compressed(const std::string& data, int windowBits, int level = 6)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string gzipped(const std::string& data) { return compressed(data, 31); }

inline std::string brotlied(const std::string& data, int quality = 5)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(&out[0])));
    out.resize(size);
    return out;
}

// `size` zero bytes in br, made a MiB at a time (quality 1).
inline std::string brotliZeros(size_t size)
{
    BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, 1);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    uint8_t buffer[65536];
    for (size_t left = size;;) {
        const size_t piece = std::min(left, zeros.size());
        left -= piece;
        size_t availableIn = piece;
        const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(zeros.data());
        const BrotliEncoderOperation op = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        do {
            size_t availableOut = sizeof buffer;
            uint8_t* nextOut = buffer;
            EXPECT_TRUE(
                BrotliEncoderCompressStream(encoder, op, &availableIn, &nextIn, &availableOut, &nextOut, nullptr));
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - availableOut);
        } while (availableIn > 0 || BrotliEncoderHasMoreOutput(encoder) ||
                 (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(encoder)));
        if (left == 0)
            break;
    }
    BrotliEncoderDestroyInstance(encoder);
    return out;
}

// Bytes that do not compress: those of a linear congruential generator
// (state * 1664525 + 1013904223, its top byte), from the seed 12345. A script
// makes the same with Math.imul.
inline std::string randomBytes(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// 80 MiB: 70 MiB of zeros, then 10 MiB of randomBytes. Compressed, about
// 7.9 times in all, and far more than 64 times over its first 70 MiB.
constexpr size_t kZerosFirstZeros = size_t(70) << 20;
inline std::string zerosFirst() { return std::string(kZerosFirstZeros, '\0') + randomBytes(size_t(10) << 20); }

// A compression bomb: 1 GiB of zeros in about 1 MB of gzip (members of a
// MiB each, one after another).
inline std::string gigabyteOfZerosInGzip()
{
    const std::string member = gzipped(std::string(1 << 20, '\0'));
    std::string body;
    body.reserve(member.size() * 1024);
    for (int i = 0; i < 1024; ++i)
        body += member;
    return body;
}

} // namespace codedbodies

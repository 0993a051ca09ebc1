// Compression and base64 helpers against gzip, zlib and coreutils base64.
#include "base/Base64.h"
#include "base/ZipUtils.h"

#include "TestSupport.h"

#include <zlib.h>

#include <cstring>
#include <random>

using engine::Unpacker;
using filetest::FilesTest;
using filetest::readFile;
using filetest::run;
using filetest::writeFile;

namespace {

// Compressible but not trivial bytes.
std::string sampleBytes(size_t size, unsigned seed = 1) {
    // The fixed seed makes the bytes the same on every run. Each byte is one of the 8 letters from
    // 'a' to 'h', about 3 bits per byte, so the data compresses well but not to almost nothing.
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[i] = char('a' + rng() % 8);
    }
    return out;
}

// compressBound gives a size the output always fits in. compress2 overwrites bound with the real
// length, and the string is cut to it. The output is zlib-wrapped, not gzip.
std::string zlibCompress(const std::string& in) {
    uLongf bound = compressBound(uLong(in.size()));
    std::string out(bound, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &bound, reinterpret_cast<const Bytef*>(in.data()),
              uLong(in.size()), 6);
    out.resize(bound);
    return out;
}

// Builds the 16-byte container header: a 4-byte magic, then big-endian 16-bit type and version,
// four zero bytes, and the big-endian 32-bit inflated size, followed by the payload. For example,
// a size of 100000 (0x186A0) is written as 00 01 86 A0.
std::string egz(const char* magic, uint16_t type, uint16_t version, uint32_t size, const std::string& payload) {
    std::string out(magic, 4);
    out += char(type >> 8);
    out += char(type & 0xFF);
    out += char(version >> 8);
    out += char(version & 0xFF);
    out += std::string(4, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += char((size >> shift) & 0xFF);
    }
    return out + payload;
}

// The container is taken by value so that the call gets a writable buffer while the caller's
// string stays as it was. out starts as the bogus address 1, so on failure the check proves
// inflateEgz set it to nullptr. On success the buffer belongs to the caller and is released with
// free.
int64_t inflateEgzString(std::string container, std::string* result) {
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    int64_t n = Unpacker::inflateEgz(reinterpret_cast<unsigned char*>(&container[0]), container.size(), &out);
    if (n >= 0) {
        result->assign(reinterpret_cast<char*>(out), size_t(n));
        free(out);
    } else {
        EXPECT_EQ(out, nullptr);
    }
    return n;
}

} // namespace

TEST_F(FilesTest, GzipFromGzipToolInflates) {
    std::string original = sampleBytes(1 << 20);
    writeFile(path("one-mib"), original);
    ASSERT_EQ(run({"gzip", "-c", path("one-mib")}, "", path("one-mib.gz")), 0);
    std::string gz = readFile(path("one-mib.gz"));
    const unsigned char* in = reinterpret_cast<const unsigned char*>(gz.data());
    EXPECT_TRUE(Unpacker::isGzip(in, gz.size()));

    // Through blocks of 256 KiB, 512 KiB and 1 MiB, and from a tiny hint.
    for (size_t hint : {size_t(0), size_t(1), size_t(262144)}) {
        unsigned char* out = nullptr;
        // A hint of 262144 stands for the plain call with no hint; hints 0 and 1 go through the
        // hint variant and must still produce the full 1 MiB.
        int64_t n = hint == 262144 ? Unpacker::inflateBuffer(in, uint32_t(gz.size()), &out)
                                   : Unpacker::inflateBufferWithHint(in, uint32_t(gz.size()), &out, hint);
        ASSERT_EQ(n, int64_t(original.size())) << hint;
        EXPECT_EQ(std::memcmp(out, original.data(), original.size()), 0);
        free(out);
    }

    // zlib-wrapped data inflates through the same call.
    std::string z = zlibCompress(original);
    unsigned char* out = nullptr;
    EXPECT_EQ(Unpacker::inflateBuffer(reinterpret_cast<const unsigned char*>(z.data()), uint32_t(z.size()), &out),
              int64_t(original.size()));
    free(out);

    // Truncated or damaged streams fail (and never spin).
    const std::string bad[] = {gz.substr(0, gz.size() / 2), gz.substr(0, gz.size() - 4), gz.substr(0, 10),
                               std::string("\x1f\x8b") + std::string(100, 'x'), ""};
    // The bad streams are half a file, a file missing its last 4 bytes (part of the gzip trailer),
    // the first 10 bytes only (the gzip header), the gzip magic followed by junk, and an empty
    // input. Each must return 0 and reset out from its bogus value of 1 to nullptr.
    for (const std::string& b : bad) {
        unsigned char* o = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(Unpacker::inflateBuffer(reinterpret_cast<const unsigned char*>(b.data()), uint32_t(b.size()), &o),
                  0);
        EXPECT_EQ(o, nullptr);
    }
}

// Gzip is recognised by its two magic bytes. The container needs its whole 16-byte header, and
// only the magics "EGZ!" and "EGZp" are accepted.
TEST(Unpacker, Recognition) {
    const unsigned char gz[] = {0x1F, 0x8B};
    EXPECT_TRUE(Unpacker::isGzip(gz, 2));
    EXPECT_FALSE(Unpacker::isGzip(gz, 1));
    std::string header = egz("EGZ!", 0, 0, 0, "");
    EXPECT_TRUE(Unpacker::isEgz(reinterpret_cast<const unsigned char*>(header.data()), 16));
    EXPECT_FALSE(Unpacker::isEgz(reinterpret_cast<const unsigned char*>(header.data()), 15));
    header = egz("EGZp", 0, 0, 0, "");
    EXPECT_TRUE(Unpacker::isEgz(reinterpret_cast<const unsigned char*>(header.data()), 16));
    header = egz("EGZx", 0, 0, 0, "");
    EXPECT_FALSE(Unpacker::isEgz(reinterpret_cast<const unsigned char*>(header.data()), 16));
}

// Plain containers are accepted at versions 0 to 2. The size field must match the inflated length
// exactly, so being 1 too small or 1 too large is refused, and the payload must be zlib, not gzip.
TEST(Unpacker, EgzContainers) {
    std::string original = sampleBytes(100000, 7);
    std::string payload = zlibCompress(original);
    uint32_t size = uint32_t(original.size());
    std::string result;

    for (uint16_t version : {0, 1, 2}) {
        ASSERT_EQ(inflateEgzString(egz("EGZ!", 0, version, size, payload), &result), int64_t(size));
        EXPECT_EQ(result, original);
    }
    struct Bad {
        const char* why;
        std::string container;
    } bad[] = {
        {"version 3", egz("EGZ!", 0, 3, size, payload)},
        {"compression 1", egz("EGZ!", 1, 0, size, payload)},
        {"keyed version 1", egz("EGZp", 0, 1, size, payload)},
        {"short", egz("EGZ!", 0, 0, size, payload).substr(0, 15)},
        {"size too small", egz("EGZ!", 0, 0, size - 1, payload)},
        {"size too large", egz("EGZ!", 0, 0, size + 1, payload)},
        {"absurd size", egz("EGZ!", 0, 0, 0xFFFFFFF0u, payload)},
        {"truncated", egz("EGZ!", 0, 0, size, payload.substr(0, payload.size() / 2))},
        {"gzip payload", egz("EGZ!", 0, 0, size, std::string("\x1f\x8b", 2) + payload)},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(inflateEgzString(b.container, &result), -1) << b.why;
    }
}

TEST(Unpacker, KeyedEgzRoundTrip) {
    const uint32_t key[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};
    Unpacker::setEgzpKey(key);

    std::string original = sampleBytes(300000, 3);
    std::string container = egz("EGZp", 0, 0, uint32_t(original.size()), zlibCompress(original));
    // The test needs more than 600 words after byte 12, so that words 511, 512, 513, 575 and 576
    // all exist.
    ASSERT_GT(container.size(), 12u + 4 * 600);
    // Masking is its own inverse: mask the plain container the way a tool would.
    std::string plain = container;
    // Masking starts at byte 12, so word 0 is the big-endian size field. The count (size - 12) / 4
    // leaves any trailing bytes past the last whole word unmasked. The key set here is
    // process-wide, and the test leaves it set when it ends.
    Unpacker::unmaskEgzp(reinterpret_cast<uint32_t*>(&container[12]), (container.size() - 12) / 4);
    auto word = [](const std::string& s, size_t i) {
        uint32_t w;
        std::memcpy(&w, s.data() + 12 + 4 * i, 4);
        return w;
    };
    // The first 512 words and then every 64th word are masked; others are not.
    EXPECT_NE(word(container, 0), word(plain, 0));
    EXPECT_NE(word(container, 511), word(plain, 511));
    EXPECT_NE(word(container, 512), word(plain, 512));
    EXPECT_EQ(word(container, 513), word(plain, 513));
    EXPECT_EQ(word(container, 575), word(plain, 575));
    // 576 is 9 × 64, the next masked word after 512 (8 × 64), while 513 and 575 fall between them
    // and stay plain.
    EXPECT_NE(word(container, 576), word(plain, 576));

    std::string result;
    // inflateEgz unmasks the EGZp container with the current key before inflating it.
    ASSERT_EQ(inflateEgzString(container, &result), int64_t(original.size()));
    EXPECT_EQ(result, original);

    // Under another key the same container does not unwrap.
    const uint32_t otherKey[4] = {1, 2, 3, 4};
    Unpacker::setEgzpKey(otherKey);
    // With the wrong key, the unmasked words, the size field among them, come out wrong, and the
    // call returns -1.
    EXPECT_EQ(inflateEgzString(container, &result), -1);
    Unpacker::setEgzpKey(key);
}

TEST_F(FilesTest, Base64MatchesCoreutils) {
    // Sizes 0 to 4 cover every padding case. 57 bytes encode to exactly 76 characters, one full
    // line, so 58 and 59 spill onto a second line.
    for (size_t size : {0, 1, 2, 3, 4, 57, 58, 59, 1000, 65537}) {
        std::string original = sampleBytes(size, unsigned(size));
        for (char& c : original) {
            // 37 is odd, so multiplying by it modulo 256 maps the 8 letters to 8 distinct bytes.
            c = char(c * 37); // spread over all byte values
        }
        writeFile(path("raw"), original);
        ASSERT_EQ(run({"base64", path("raw")}, "", path("raw.b64")), 0);
        std::string text = readFile(path("raw.b64")); // wrapped at 76 columns
        unsigned char* out = nullptr;
        // coreutils wraps its output with newlines, which the decoder has to skip.
        uint32_t n = engine::base64DecodeAlloc(reinterpret_cast<const unsigned char*>(text.data()),
                                                uint32_t(text.size()), &out);
        ASSERT_NE(out, nullptr) << size;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), original) << size;
        free(out);
    }
}

TEST(Base64, PaddingAndIncompleteGroups) {
    struct Case {
        std::string text;
        int status;
        std::string decoded;
    } cases[] = {
        {"QQ==", 0, "A"},
        {"QQ", 0, ""},          // incomplete group without "=" is dropped
        {"QUI=", 0, "AB"},
        {"QUJD", 0, "ABC"},
        {"QU\nJD\r\nRA==", 0, "ABCD"},
        {"QUJDRA==ignored", 0, "ABCD"},
        {std::string("QUJD\0RA==", 9), 0, "ABCD"},
        {"QUJDR=", 1, "ABC"},   // one leftover character before "="
        {"Q=", 1, ""},
    };
    for (const Case& c : cases) {
        unsigned char out[32];
        // n starts at 99 so that each case shows the call really sets it.
        uint32_t n = 99;
        testing::internal::CaptureStderr();
        int status = engine::base64Decode(reinterpret_cast<const unsigned char*>(c.text.data()), uint32_t(c.text.size()),
                                          out, &n);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.decoded) << c.text;
        // The message goes to stderr only when the status is 1; a dropped incomplete group without
        // "=" is silent.
        EXPECT_EQ(err, c.status ? "base64Decode: encoding incomplete: at least 2 bits missing" : "") << c.text;
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    testing::internal::CaptureStderr();
    // The allocating variant returns 0 and a null buffer for input that the plain decoder flags
    // with status 1.
    EXPECT_EQ(engine::base64DecodeAlloc(reinterpret_cast<const unsigned char*>("Q="), 2, &out), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
}

// A small stream that inflates past the limit fails instead of taking the
// machine's memory (a 1 MB gzip holds 1 GB of zeros); raising the limit
// lets the same data through.
TEST(Unpacker, InflationStopsAtTheLimit) {
    // The 4 MiB of zeros compress to under 8 KiB. That is far past a 1 MiB limit once inflated,
    // yet well within the 8 MiB limit set later.
    const std::string zeros(4 << 20, '\0');
    const std::string packed = zlibCompress(zeros);
    ASSERT_LT(packed.size(), 8192u);
    unsigned char* out = nullptr;

    Unpacker::setMaxInflatedBytes(1 << 20);
    testing::internal::CaptureStdout();
    // Over the limit, inflateBuffer returns 0 and nullptr, the container path returns -1, and both
    // messages go to standard output.
    EXPECT_EQ(Unpacker::inflateBuffer(reinterpret_cast<const unsigned char*>(packed.data()), uint32_t(packed.size()),
                                      &out),
              0);
    EXPECT_EQ(out, nullptr);
    std::string result;
    EXPECT_EQ(inflateEgzString(egz("EGZ!", 0, 0, uint32_t(zeros.size()), packed), &result), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("inflated data passes the limit of 1048576 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("over the limit"), std::string::npos) << log;

    Unpacker::setMaxInflatedBytes(8 << 20);
    EXPECT_EQ(Unpacker::inflateBuffer(reinterpret_cast<const unsigned char*>(packed.data()), uint32_t(packed.size()),
                                      &out),
              int64_t(zeros.size()));
    free(out);
    EXPECT_EQ(inflateEgzString(egz("EGZ!", 0, 0, uint32_t(zeros.size()), packed), &result), int64_t(zeros.size()));
    // Setting the limit to 0 brings back the default rather than allowing nothing, so later tests
    // run with the default limit.
    Unpacker::setMaxInflatedBytes(0);
    EXPECT_EQ(Unpacker::maxInflatedBytes(), Unpacker::kDefaultMaxInflatedBytes);
}

// The decoding of content-coded bodies on its own: every form of stream fed
// in pieces of every size (a body may arrive a byte at a time), streams that
// stop early or are no stream, codings it does not know, and stacked ones.
// Streams are made by zlib and brotli's encoder here; the transfers' own
// tests serve them over loopback.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "platform/linux/HttpContentDecoder.h"

namespace {

// data compressed with the given window bits (31 gzip, 15 zlib, -15 bare).
std::string compressed(const std::string& data, int windowBits)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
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

std::string gzipped(const std::string& data) { return compressed(data, 31); }

std::string brotlied(const std::string& data, int quality = 5)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(&out[0])));
    out.resize(size);
    return out;
}

// A gzip member whose header carries a comment of `length` letters and
// whose data is empty: it decodes to nothing however long it is.
std::string gzipMemberWithComment(size_t length)
{
    std::string member("\x1f\x8b\x08\x10\0\0\0\0\0\xff", 10);
    member.append(length, 'c');
    member += std::string("\0\x03\0", 3) + std::string(8, '\0'); // empty deflate data, crc and length 0
    return member;
}

std::string sample()
{
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the sample\n";
    return text;
}

struct Result {
    bool wrote = true;
    bool finished = false;
    std::string output;
    std::string error;
};

// Feeds body to a decoder for `codings` in pieces of `piece` bytes.
Result decode(const std::string& codings, const std::string& body, size_t piece)
{
    HttpContentDecoder decoder(codings);
    Result r;
    const HttpContentDecoder::Sink sink = [&r](const char* bytes, size_t n) {
        r.output.append(bytes, n);
        return true;
    };
    for (size_t at = 0; at < body.size() && r.wrote; at += piece)
        r.wrote = decoder.write(body.data() + at, std::min(piece, body.size() - at), sink);
    r.finished = r.wrote && decoder.finish();
    r.error = decoder.error();
    return r;
}

TEST(HttpContentDecoderTest, EveryFormDecodesWholeInPiecesOfAnySize)
{
    const std::string text = sample();
    const std::string half1 = text.substr(0, text.size() / 2), half2 = text.substr(text.size() / 2);
    const struct {
        const char* what;
        std::string codings;
        std::string body;
    } cases[] = {
        {"gzip", "gzip", gzipped(text)},
        {"x-gzip, any case", "X-GZip", gzipped(text)},
        {"deflate as a zlib stream", "deflate", compressed(text, 15)},
        {"deflate as a bare stream", "deflate", compressed(text, -15)},
        {"gzip members one after another", "gzip", gzipped(half1) + gzipped(half2)},
        {"bytes after the stream's end are dropped", "gzip", gzipped(text) + "trailing junk"},
        {"br", "br", brotlied(text)},
        {"br, any case, its best quality", "BR", brotlied(text, 11)},
        {"bytes after a br stream's end are dropped", "br", brotlied(text) + "trailing junk"},
        {"stacked codings, the last applied undone first", "deflate, gzip", gzipped(compressed(text, 15))},
        {"br under gzip", "br, gzip", gzipped(brotlied(text))},
        {"gzip under br", "x-gzip, br", brotlied(gzipped(text))},
        {"two fields' values joined, identity among them", "gzip, identity,gzip", gzipped(gzipped(text))},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(4093), c.body.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Result r = decode(c.codings, c.body, piece);
            EXPECT_TRUE(r.finished) << r.error;
            EXPECT_TRUE(r.output == text) << r.output.size() << " bytes";
        }
    }
}

TEST(HttpContentDecoderTest, AStreamThatStopsEarlyOrIsNoStreamIsRefused)
{
    const std::string text = sample();
    const std::string body = gzipped(text);
    std::string corrupt = body;
    corrupt[body.size() / 2] ^= 0x55;
    const std::string br = brotlied(text);
    const struct {
        const char* what;
        std::string codings;
        std::string body;
        const char* error;
    } cases[] = {
        {"one byte of gzip", "gzip", body.substr(0, 1), "ends inside its gzip stream"},
        {"the gzip header alone", "gzip", body.substr(0, 10), "ends inside its gzip stream"},
        {"half a gzip stream", "gzip", body.substr(0, body.size() / 2), "ends inside its gzip stream"},
        {"all but the gzip trailer's last byte", "gzip", body.substr(0, body.size() - 1),
         "ends inside its gzip stream"},
        {"half a zlib stream", "deflate", compressed(text, 15).substr(0, 5000), "ends inside its deflate stream"},
        {"half a bare deflate stream", "deflate", compressed(text, -15).substr(0, 5000),
         "ends inside its deflate stream"},
        {"a second gzip member cut", "gzip", gzipped("one") + gzipped(text).substr(0, 40),
         "ends inside its gzip stream"},
        {"the inner of two codings cut", "deflate, gzip", gzipped(compressed(text, 15).substr(0, 5000)),
         "ends inside its deflate stream"},
        {"a damaged gzip stream", "gzip", corrupt, "is no valid gzip data"},
        {"plain text sent as gzip", "gzip", text, "is no valid gzip data"},
        {"one byte of br", "br", br.substr(0, 1), "ends inside its br stream"},
        {"half a br stream", "br", br.substr(0, br.size() / 2), "ends inside its br stream"},
        {"all but a br stream's last byte", "br", br.substr(0, br.size() - 1), "ends inside its br stream"},
        {"br under gzip, the br cut", "br, gzip", gzipped(br.substr(0, 5000)), "ends inside its br stream"},
        // br has no header to tell it by; an HTML page's first bytes are no
        // stream's (some text may be a stream's beginning, and be cut).
        {"an HTML page sent as br", "br", "<html><body>" + text + "</body></html>", "is no valid br data"},
        {"five codings", "gzip, gzip, gzip, gzip, gzip", text, "names more than 4 content codings"},
        // Compression bombs stop once past 64 MiB, also where an inner
        // coding makes nothing of what the outer one decodes to.
        {"80 MiB of zeros in br", "br", brotlied(std::string(80 << 20, '\0'), 1),
         "decodes to more than 64 times its encoded size"},
        {"80 MiB of gzip comment in gzip", "gzip, gzip", gzipped(gzipMemberWithComment(80 << 20)),
         "decodes to more than 64 times its encoded size"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(4093)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Result r = decode(c.codings, c.body, piece);
            EXPECT_FALSE(r.finished);
            EXPECT_EQ(r.error, c.error);
        }
    }
}

// Codings it does not know go through untouched, as does a body without
// one; a coded body of no bytes at all is empty, not cut.
TEST(HttpContentDecoderTest, UnknownCodingsPassThroughUntouched)
{
    const std::string text = sample();
    const struct {
        std::string codings;
        std::string body;
        std::string expected;
        bool decodes;
    } cases[] = {
        {"", text, text, false},
        {"identity", text, text, false},
        {"UTF-8", text, text, false},
        {"binary", text, text, false},
        {"x-custom", text, text, false},
        {"zstd", text, text, false},
        {"gzip, x-custom", text, text, false},
        // Undone down to the coding it does not know.
        {"x-custom, gzip", gzipped(text), text, true},
        {"gzip", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.codings + "\"");
        EXPECT_EQ(HttpContentDecoder(c.codings).decodes(), c.decodes);
        const Result r = decode(c.codings, c.body, 4093);
        EXPECT_TRUE(r.finished) << r.error;
        EXPECT_TRUE(r.output == c.expected);
    }
}

} // namespace

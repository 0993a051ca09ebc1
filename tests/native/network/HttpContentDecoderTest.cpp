// The decoding of content-coded bodies on its own: every form of stream fed
// in pieces of every size (a body may arrive a byte at a time), streams that
// stop early or are no stream, codings it does not know, and stacked ones.
// Streams are made by zlib and brotli's encoder here; the transfers' own
// tests serve them over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CodedBodies.h"
#include "platform/linux/HttpContentDecoder.h"

namespace {

using namespace codedbodies;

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
    // What the decoder held at most while the body came: decoded bytes
    // beyond the bound for the bytes written so far, and bytes waiting.
    int64_t mostBeyondBound = 0;
    int64_t mostWaiting = 0;
};

// Feeds body to a decoder for `codings` (and transfer codings) in pieces of
// `piece` bytes. With `expected`, the decoded bytes are compared with it as
// they come, and output is "same" when they were all of it, else "differs".
Result decode(const std::string& codings, const std::string& body, size_t piece,
              const std::string& transferCodings = std::string(), const std::string* expected = nullptr)
{
    HttpContentDecoder decoder(codings, transferCodings);
    Result r;
    int64_t decoded = 0;
    bool same = true;
    const HttpContentDecoder::Sink sink = [&](const char* bytes, size_t n) {
        if (!expected)
            r.output.append(bytes, n);
        else
            same = same && static_cast<size_t>(decoded) + n <= expected->size() &&
                   std::memcmp(bytes, expected->data() + decoded, n) == 0;
        decoded += static_cast<int64_t>(n);
        return true;
    };
    for (size_t at = 0; at < body.size() && r.wrote; at += piece) {
        r.wrote = decoder.write(body.data() + at, std::min(piece, body.size() - at), sink);
        const int64_t bound = std::max(HttpContentDecoder::kDecodedAllowance,
                                       HttpContentDecoder::kMaxDecodedRatio * decoder.encodedBytes());
        r.mostBeyondBound = std::max(r.mostBeyondBound, decoded - bound);
        r.mostWaiting = std::max(r.mostWaiting, decoder.waitingBytes());
    }
    r.finished = r.wrote && decoder.finish(sink);
    r.error = decoder.error();
    if (expected)
        r.output = same && decoded == static_cast<int64_t>(expected->size()) ? "same" : "differs";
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
        {"five codings, as libcurl takes", "gzip, br, gzip, deflate, gzip",
         gzipped(compressed(gzipped(brotlied(gzipped(text))), 15))},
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
        std::string transfer = std::string();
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
        {"six codings", "gzip, gzip, gzip, gzip, gzip, gzip", text, "names more than 5 codings"},
        {"six with a transfer coding", "gzip, gzip, gzip, gzip, gzip", text, "names more than 5 codings", "gzip"},
        {"a transfer coding it cannot undo", "", text,
         "is sent in a transfer coding the client cannot undo (x-custom)", "x-custom, chunked"},
        {"a gzip transfer coding cut", "", body.substr(0, body.size() / 2), "ends inside its gzip stream",
         "gzip, chunked"},
        // Compression bombs go no further than 64 MiB, also where an inner
        // coding makes nothing of what the outer one decodes to.
        {"80 MiB of zeros in br", "br", brotlied(std::string(80 << 20, '\0'), 1),
         "decodes to more than 64 times its encoded size"},
        {"80 MiB of gzip comment in gzip", "gzip, gzip", gzipped(gzipMemberWithComment(80 << 20)),
         "decodes to more than 64 times its encoded size"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(4093)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Result r = decode(c.codings, c.body, piece, c.transfer);
            EXPECT_FALSE(r.finished);
            EXPECT_EQ(r.error, c.error);
        }
    }
}

// A body is judged by the ratio of the whole: one whose start compresses far
// better than 64 times (70 MiB of zeros) and whose whole does not arrives
// whole, however it is cut into pieces, while a bomb is refused. While
// either comes, no coding has decoded beyond 64 times the bytes written so
// far (past 64 MiB), and the bytes waiting stay within 16 MiB.
TEST(HttpContentDecoderTest, ABodyIsJudgedByItsWholeRatio)
{
    const std::string random = randomBytes(size_t(10) << 20);
    const std::string zerosFirst = codedbodies::zerosFirst();
    const std::string gigaGzip = gigabyteOfZerosInGzip();
    const std::string twoGigaThenRandom = gigaGzip + gigaGzip + compressed(random + random, 31, 0);
    const std::string zerosFirstGzip = gzipped(zerosFirst);
    const std::string refused = "decodes to more than 64 times its encoded size";
    const std::string zerosFirstBr = brotlied(zerosFirst, 1), zerosFirstGzipBr = brotlied(zerosFirstGzip, 1);
    const std::string gigaBr = brotliZeros(size_t(1) << 30), gigaGzipGzip = gzipped(gigaGzip);
    const struct {
        const char* what;
        const char* codings;
        const std::string& body;
        size_t piece;
        const char* error; // null: whole
    } cases[] = {
        {"zeros first, gzip, 16 KiB pieces", "gzip", zerosFirstGzip, 16384, nullptr},
        {"zeros first, gzip, one piece", "gzip", zerosFirstGzip, size_t(1) << 30, nullptr},
        {"zeros first, br", "br", zerosFirstBr, 16384, nullptr},
        {"zeros first, gzip under br", "gzip, br", zerosFirstGzipBr, 16384, nullptr},
        {"1 GiB of zeros in gzip", "gzip", gigaGzip, 16384, refused.c_str()},
        {"1 GiB of zeros in br", "br", gigaBr, 16384, refused.c_str()},
        {"1 GiB of zeros in gzip, in gzip", "gzip, gzip", gigaGzipGzip, 16384, refused.c_str()},
        // A run of 2 GiB beyond 64 times: more than 16 MiB would wait.
        {"2 GiB of zeros, then random bytes", "gzip", twoGigaThenRandom, 262144,
         "decodes to more than 64 times the bytes received, with 16 MiB of them waiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = decode(c.codings, c.body, c.piece, std::string(), &zerosFirst);
        if (c.error) {
            EXPECT_FALSE(r.finished);
            EXPECT_EQ(r.error, c.error);
        } else {
            EXPECT_TRUE(r.finished) << r.error;
            EXPECT_EQ(r.output, "same");
        }
        EXPECT_LE(r.mostBeyondBound, 0);
        EXPECT_LE(r.mostWaiting, static_cast<int64_t>(HttpContentDecoder::kMaxWaitingBytes));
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

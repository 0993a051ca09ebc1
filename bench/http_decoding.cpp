// The decoding of a gzip- or br-coded HTTP body as the transfers do it
// (HttpContentDecoder, fed the pieces libcurl hands over: 256 KiB), beside
// the floor: zlib's inflate (or brotli's decoder) alone over the same pieces
// into one reused buffer, which is the least any decoder of those bytes
// does. Both sides only count the decoded bytes. 64 MiB of two kinds of text
// (JSON-like, and letters at random that compress to about 60%), 15 pairs
// alternating which side goes first; the medians of each side's thread CPU
// and of the pairs' ratios, with the load.
//
//     bench_http_decoding [PAIRS]
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "Median.h"
#include "ProcessTreeCpu.h"
#include "platform/linux/HttpContentDecoder.h"

namespace {

// Size of every slice fed to both sides, so the decoder and the floor see the same chunk
// boundaries. A 600 KiB body, for example, goes in as 256, 256 and 88 KiB.
constexpr size_t kPiece = 256 * 1024;

// Counts only CPU time spent by the calling thread, so time spent waiting or on other threads is
// left out. For example, 1 s plus 500000000 ns gives 1500 ms.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Compresses the whole text in one deflate call. Window bits 31 (15 plus 16) make zlib write a
// gzip header and trailer rather than a bare zlib stream. The output is sized from deflateBound so
// a single Z_FINISH call can finish, and it is then cut to total_out.
std::string gzipped(const std::string& data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One-shot brotli encode at quality 5 with the default window. `size` goes in as the capacity of
// `out` and comes back as the number of bytes written, which the string is trimmed to.
std::string brotlied(const std::string& data)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(&out[0]));
    out.resize(size);
    return out;
}

// Feeds the body to HttpContentDecoder in kPiece slices. The sink only adds up lengths and returns
// true to go on. finish flushes the rest, and a failed finish gives -1, which main rejects because
// it never equals the text's size.
int64_t decodeOurs(const char* coding, const std::string& body)
{
    HttpContentDecoder decoder(coding);
    int64_t total = 0;
    const HttpContentDecoder::Sink sink = [&total](const char*, size_t n) {
        total += static_cast<int64_t>(n);
        return true;
    };
    for (size_t at = 0; at < body.size(); at += kPiece)
        decoder.write(body.data() + at, std::min(kPiece, body.size() - at), sink);
    return decoder.finish(sink) ? total : -1;
}

// Floor for gzip. It uses the same window bits 31 so the gzip header is parsed, the same slices,
// and one output block of the decoder's kOutputBlock size that is overwritten on each call and
// never kept.
int64_t inflateAlone(const std::string& body)
{
    z_stream z{};
    inflateInit2(&z, 31);
    std::vector<unsigned char> out(HttpContentDecoder::kOutputBlock);
    int64_t total = 0;
    int result = Z_OK;
    // Takes no further slices once the stream has ended.
    for (size_t at = 0; at < body.size() && result != Z_STREAM_END; at += kPiece) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
        z.avail_in = static_cast<uInt>(std::min(kPiece, body.size() - at));
        // Calls inflate again while the slice still has input left or the last call filled the
        // whole block, since more output may be pending. The loop stops on an error or at the end
        // of the stream.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = inflate(&z, Z_NO_FLUSH);
            // The part of the block this call wrote is its size minus what is still free.
            total += static_cast<int64_t>(out.size() - z.avail_out);
        } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    }
    inflateEnd(&z);
    // Only a stream that reached its end counts; a cut-off body returns -1.
    return result == Z_STREAM_END ? total : -1;
}

// Floor for br, using default allocators. It uses the same slices and the same reused output block
// as the gzip floor.
int64_t unbrotliAlone(const std::string& body)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(HttpContentDecoder::kOutputBlock);
    int64_t total = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    // Moves to the next slice only while the decoder asks for more input; success or an error ends
    // the loop.
    for (size_t at = 0; at < body.size() && result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT; at += kPiece) {
        size_t availableIn = std::min(kPiece, body.size() - at);
        const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(body.data() + at);
        // NEEDS_MORE_OUTPUT means the block filled up. The call runs again with the block emptied
        // and with the input pointers the last call advanced.
        do {
            size_t availableOut = out.size();
            uint8_t* nextOut = out.data();
            result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            total += static_cast<int64_t>(out.size() - availableOut);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    }
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS ? total : -1;
}

// Ties a Content-Encoding name handed to HttpContentDecoder to its encoder, its floor function and
// the floor's label in the output.
struct Coding {
    const char* name;
    std::string (*encode)(const std::string&);
    int64_t (*floor)(const std::string&);
    const char* floorName;
};

} // namespace

int main(int argc, char** argv)
{
    // Number of measured pairs; one extra warm-up pair runs before them.
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
    // A fixed seed makes both texts the same on every run.
    std::mt19937 random(7);
    std::string json, letters;
    // Appends records with rising ids until the text reaches at least 64 MiB. Its exact final
    // length is what every decode must return.
    for (int i = 0; json.size() < (size_t(64) << 20); ++i)
        json += "{\"id\": " + std::to_string(i) + ", \"name\": \"item " + std::to_string(random() % 100000) +
                "\", \"tags\": [\"a\", \"b\"]},\n";
    letters.resize(size_t(64) << 20);
    for (char& c : letters)
        c = static_cast<char>('a' + (random() & 15));
    // Printed before and after the runs so results from a loaded machine can be spotted.
    std::printf("load %s\n", benchsupport::loadAverages().c_str());
    const Coding codings[] = {{"gzip", gzipped, inflateAlone, "inflate alone"},
                              {"br", brotlied, unbrotliAlone, "brotli's decoder alone"}};
    for (const Coding& coding : codings) {
        for (const auto& kind : {std::make_pair("JSON-like", &json), std::make_pair("random letters", &letters)}) {
            // Encoded once per coding and text, outside the timed part.
            const std::string body = coding.encode(*kind.second);
            std::vector<double> ours, floor, ratios;
            for (int i = 0; i < pairs + 1; ++i) {
                double a = 0, b = 0;
                for (int side = 0; side < 2; ++side) {
                    // Even pairs run the decoder first and odd pairs the floor first, so ordering
                    // effects fall on both sides alike. Pair 1, for example, runs the floor first.
                    const bool oursFirst = i % 2 == 0;
                    const bool runOurs = (side == 0) == oursFirst;
                    const double start = threadCpuMs();
                    const int64_t n = runOurs ? decodeOurs(coding.name, body) : coding.floor(body);
                    const double ms = threadCpuMs() - start;
                    // Any count other than the text's length, including -1, stops the run with
                    // exit status 1.
                    if (n != static_cast<int64_t>(kind.second->size())) {
                        std::fprintf(stderr, "decoded %lld bytes, not %zu\n", static_cast<long long>(n),
                                     kind.second->size());
                        return 1;
                    }
                    (runOurs ? a : b) = ms;
                }
                if (i == 0)
                    continue; // warm-up pair
                ours.push_back(a);
                floor.push_back(b);
                // One ratio per pair, and its median is reported rather than the ratio of the
                // medians. A value above 1 means the decoder took more CPU than the floor.
                ratios.push_back(a / b);
            }
            std::printf("%s %s, 64 MiB from %.1f MiB: decoder %.1f ms, %s %.1f ms, ratio %.3f (quartiles %.3f-%.3f)\n",
                        coding.name, kind.first, body.size() / 1048576.0, benchsupport::medianOf(ours), coding.floorName,
                        benchsupport::medianOf(floor), benchsupport::medianOf(ratios),
                        benchsupport::spreadOf(ratios).lowerQuartile, benchsupport::spreadOf(ratios).upperQuartile);
        }
    }
    std::printf("load %s\n", benchsupport::loadAverages().c_str());
    return 0;
}

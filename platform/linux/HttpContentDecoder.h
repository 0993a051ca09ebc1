// HttpContentDecoder: the decoding of a response body sent in a content
// coding, as the platform's URL loading does it for every transfer (data and
// download tasks alike), over zlib and libbrotli. libcurl's own decoding is
// off for every transfer (CurlSetup): it fails a body in a coding it does not
// know, and takes a compressed stream that stops early for a whole body.
//
// What it decodes (kOffered, what the transfers ask for): "gzip" (also
// "x-gzip") and "deflate", each as the bytes show them: a gzip member
// (several members one after another, as gzip writes them), a zlib stream,
// or a bare deflate stream (which some servers send as "deflate"); and "br",
// one brotli stream. Several codings are undone last first. A content coding
// it does not know ("zstd", "UTF-8", "binary", "x-custom", ...) is not
// undone: its bytes are handed on as they came, as browsers do. "identity" is
// no coding.
//
// Transfer codings (Transfer-Encoding) other than "chunked", which libcurl
// undoes, are undone the same way, after the content codings were applied
// and so before them: old proxies send "gzip, chunked". A transfer coding it
// cannot undo refuses the body: its bytes are not the content, and nothing
// else could undo them.
//
// A body is whole when every stream that began came to its end; a body of
// no bytes at all is empty, not cut. Bytes after the end of a stream that
// start no next gzip member are dropped.
//
// Compression bombs: the body is judged by its whole ratio. A stream may
// decode to at most kMaxDecodedRatio times the bytes of the whole body as it
// came (or kDecodedAllowance, if more), at every coding of a stack. While it
// arrives, no coding has decoded more than that bound for the bytes received
// so far: what would take it further waits, undecoded, until more bytes have
// come or the body has ended, when what still waits refuses the body. So a
// body that starts with a run that compresses far better than the rest
// (empty regions of a texture, a table of zeros) arrives whole, and a bomb
// never holds more than the bound for what came, plus the bytes waiting,
// at most kMaxWaitingBytes (more refuses the body at once).
//
// One transfer's: not thread-safe, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class HttpContentDecoder {
public:
    static constexpr int64_t kMaxDecodedRatio = 64;
    static constexpr int64_t kDecodedAllowance = int64_t(64) << 20;
    // Coded bytes held undecoded at most, while the decoded ones are at the
    // bound for what came: a run of up to 1 GiB that compresses more than
    // kMaxDecodedRatio times is taken.
    static constexpr size_t kMaxWaitingBytes = size_t(16) << 20;
    // More codings than this on one body (content and transfer codings
    // together) are refused, not undone, as libcurl refuses them.
    static constexpr size_t kMaxCodings = 5;
    // Why such a body is refused ("names more than 5 codings"), also when
    // libcurl refuses it first (CurlSetup::refusedForCodings).
    static std::string tooManyCodings();
    // Bytes offered to the sink at most at once.
    static constexpr size_t kOutputBlock = 64 * 1024;
    // The Accept-Encoding value of a transfer that takes any coding decoded
    // here (the platform's own offer).
    static constexpr const char* kOffered = "gzip, deflate, br";

    // Takes the decoded bytes; false stops the decoding (the sink's own
    // failure, which write then reports).
    using Sink = std::function<bool(const char* bytes, size_t length)>;

    // For a response whose Content-Encoding fields hold `codings` and whose
    // Transfer-Encoding fields hold `transferCodings` (each the fields'
    // values joined with commas; empty when there is none).
    explicit HttpContentDecoder(const std::string& codings, const std::string& transferCodings = std::string());
    ~HttpContentDecoder();
    HttpContentDecoder(const HttpContentDecoder&) = delete;
    HttpContentDecoder& operator=(const HttpContentDecoder&) = delete;

    // Whether Transfer-Encoding fields holding `transferCodings` name a
    // coding besides "chunked": the body then ends with its connection,
    // whatever Content-Length says.
    static bool namesTransferCoding(const std::string& transferCodings);

    // Whether any coding is undone (or the body is refused for its
    // codings): when not, write hands every byte on as it came and the
    // body's length is the one the server announced.
    bool decodes() const { return !_stages.empty() || !_refusal.empty(); }

    // Decodes the next bytes of the body into sink, as far as the bound
    // lets it (see above). False when they cannot be decoded (error() says
    // why) or the sink refused them; once false, every later call is false
    // too.
    bool write(const char* bytes, size_t length, const Sink& sink);
    // The body has ended: decodes what waited, then true when the body came
    // whole (see above), else false with error().
    bool finish(const Sink& sink);
    // Why the body was refused, as the end of a sentence about it ("ends
    // inside its gzip stream", "is no valid br data"); empty when it was not
    // (or the sink refused).
    const std::string& error() const { return _error; }

    int64_t encodedBytes() const { return _encoded; }
    int64_t decodedBytes() const { return _decoded; }
    // Bytes received and not decoded yet (waiting for the bound to grow).
    int64_t waitingBytes() const;

private:
    struct Stage;

    // The most any stage may have decoded now.
    int64_t bound() const;
    // Decodes what the stages hold, the last stage's first: a stage that
    // still holds bytes keeps the ones before it waiting.
    bool advance(const Sink& sink);
    // Decodes what it can of `in` at stage `index` into the next stage or
    // the sink; *used is what it took (less than length only when the bound
    // stopped it, or a later stage).
    bool run(size_t index, const unsigned char* in, size_t length, size_t* used, const Sink& sink);
    bool inflateInto(Stage& s, size_t index, const unsigned char* in, size_t length, size_t* used,
                     const Sink& sink);
    bool unbrotliInto(Stage& s, size_t index, const unsigned char* in, size_t length, size_t* used,
                      const Sink& sink);
    // What a stage does after handing on its output: goes on, stops (the
    // next stage could not take it all, and keeps the rest), or fails.
    enum class Turn { Go, Stop, Failed };
    // Hands on the `made` bytes a turn of stage `index` left in its output.
    Turn handOn(size_t index, Stage& s, size_t made, const Sink& sink);
    bool refuse(const std::string& why);

    // In decoding order: the last coding applied (the bytes that come) first.
    std::vector<std::unique_ptr<Stage>> _stages;
    std::string _error;
    // Set when the codings alone refuse the body (too many, a transfer
    // coding it cannot undo).
    std::string _refusal;
    bool _failed = false;
    int64_t _encoded = 0;
    int64_t _decoded = 0;
};

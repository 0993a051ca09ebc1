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
// one brotli stream. Several codings are undone last first. A coding it does
// not know ("zstd", "UTF-8", "binary", "x-custom", ...) is not undone: its
// bytes are handed on as they came, as browsers do. "identity" is no coding.
//
// A body is whole when every stream that began came to its end; a body of
// no bytes at all is empty, not cut. Bytes after the end of a stream that
// start no next gzip member are dropped. A stream that decodes to more than
// kMaxDecodedRatio times the bytes that came (past kDecodedAllowance) is
// refused, at every coding of a stack: a compression bomb stops early
// instead of filling memory or disk, or keeping a thread busy with bytes an
// inner coding skips.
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
    // More codings than this on one body are refused, not undone.
    static constexpr size_t kMaxCodings = 4;
    // Bytes offered to the sink at most at once.
    static constexpr size_t kOutputBlock = 64 * 1024;
    // The Accept-Encoding value of a transfer that takes any coding decoded
    // here (the platform's own offer).
    static constexpr const char* kOffered = "gzip, deflate, br";

    // Takes the decoded bytes; false stops the decoding (the sink's own
    // failure, which write then reports).
    using Sink = std::function<bool(const char* bytes, size_t length)>;

    // For a response whose Content-Encoding fields hold `codings` (the
    // fields' values joined with commas; empty when there is none).
    explicit HttpContentDecoder(const std::string& codings);
    ~HttpContentDecoder();
    HttpContentDecoder(const HttpContentDecoder&) = delete;
    HttpContentDecoder& operator=(const HttpContentDecoder&) = delete;

    // Whether any coding is undone: when not, write hands every byte on as
    // it came and the body's length is the one the server announced.
    bool decodes() const { return !_stages.empty() || _tooManyCodings; }

    // Decodes the next bytes of the body into sink. False when they cannot
    // be decoded (error() says why) or the sink refused them; once false,
    // every later call is false too.
    bool write(const char* bytes, size_t length, const Sink& sink);
    // The body has ended: true when it came whole (see above), else false
    // with error().
    bool finish();
    // Why the body was refused, as the end of a sentence about it ("ends
    // inside its gzip stream", "is no valid br data"); empty when it was not
    // (or the sink refused).
    const std::string& error() const { return _error; }

    int64_t encodedBytes() const { return _encoded; }
    int64_t decodedBytes() const { return _decoded; }

private:
    struct Stage;

    // Feeds bytes to stage `index`, whose output goes to the next stage or
    // to the sink (deliver).
    bool feed(size_t index, const char* bytes, size_t length, const Sink& sink);
    bool inflateInto(Stage& s, size_t index, const unsigned char* in, size_t length, const Sink& sink);
    bool unbrotliInto(Stage& s, size_t index, const unsigned char* in, size_t length, const Sink& sink);
    bool deliver(size_t index, const char* bytes, size_t length, const Sink& sink);
    bool refuse(const std::string& why);

    // In decoding order: the last coding applied (the bytes that come) first.
    std::vector<std::unique_ptr<Stage>> _stages;
    std::string _error;
    bool _tooManyCodings = false;
    bool _failed = false;
    int64_t _encoded = 0;
    int64_t _decoded = 0;
};

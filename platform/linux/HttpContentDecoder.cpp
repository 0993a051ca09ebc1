// The decoding of content-coded response bodies (see HttpContentDecoder.h).
//
// Each coding undone is one stage: a zlib inflater for gzip and deflate, a
// brotli decoder for br, made when the stage's first bytes come. An
// inflater's form (gzip, zlib or bare deflate) is read off its first two
// bytes, which are held until both have come (a body may arrive a byte at a
// time); after a stream's end the next two bytes tell whether another gzip
// member follows. A brotli stream shows its own end, and nothing follows it.
#include "platform/linux/HttpContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>

#include "base/Utils.h"

namespace {

// The two bytes start a gzip member.
bool isGzipStart(const unsigned char* b)
{
    return b[0] == 0x1f && b[1] == 0x8b;
}

// The two bytes are a zlib stream's header (deflate method, a window zlib
// takes, and the check that makes the pair a multiple of 31).
bool isZlibStart(const unsigned char* b)
{
    return (b[0] & 0x0f) == 8 && (b[0] >> 4) <= 7 && ((b[0] << 8) | b[1]) % 31 == 0;
}

std::string trimmed(const std::string& text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

} // namespace

struct HttpContentDecoder::Stage {
    std::string name; // "gzip", "deflate" or "br"
    const bool isBrotli;
    z_stream z{};
    BrotliDecoderState* brotli = nullptr;
    bool started = false; // the inflater or decoder is set up
    bool ended = false;   // the current stream came to its end
    bool dropping = false; // past the last stream: what comes is dropped
    unsigned char held[2] = {0, 0};
    size_t heldCount = 0;
    std::vector<unsigned char> out;
    int64_t produced = 0; // bytes handed on to the next stage or the sink

    explicit Stage(std::string coding) : name(std::move(coding)), isBrotli(name == "br") {}
    ~Stage()
    {
        if (brotli)
            BrotliDecoderDestroyInstance(brotli);
        else if (started)
            inflateEnd(&z);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
};

HttpContentDecoder::HttpContentDecoder(const std::string& codings)
{
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= codings.size()) {
        size_t comma = codings.find(',', from);
        if (comma == std::string::npos)
            comma = codings.size();
        const std::string name = engine::asciiLowercase(trimmed(codings.substr(from, comma - from)));
        if (!name.empty() && name != "identity")
            names.push_back(name);
        from = comma + 1;
    }
    // Undone from the last applied; a coding not known ends the undoing, its
    // bytes (and those of every coding under it) go on as they are.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string& name = *it;
        if (name != "gzip" && name != "x-gzip" && name != "deflate" && name != "br")
            break;
        if (_stages.size() == kMaxCodings) {
            _tooManyCodings = true;
            _stages.clear();
            return;
        }
        _stages.push_back(std::make_unique<Stage>(name == "x-gzip" ? "gzip" : name));
    }
}

HttpContentDecoder::~HttpContentDecoder() = default;

bool HttpContentDecoder::refuse(const std::string& why)
{
    _failed = true;
    if (_error.empty())
        _error = why;
    return false;
}

bool HttpContentDecoder::write(const char* bytes, size_t length, const Sink& sink)
{
    if (_failed)
        return false;
    if (length == 0)
        return true;
    _encoded += static_cast<int64_t>(length);
    if (_tooManyCodings)
        return refuse("names more than " + std::to_string(kMaxCodings) + " content codings");
    if (!_stages.empty())
        return feed(0, bytes, length, sink);
    _decoded += static_cast<int64_t>(length);
    if (!sink(bytes, length)) {
        _failed = true;
        return false;
    }
    return true;
}

bool HttpContentDecoder::feed(size_t index, const char* bytes, size_t length, const Sink& sink)
{
    Stage& s = *_stages[index];
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    return s.isBrotli ? unbrotliInto(s, index, in, length, sink) : inflateInto(s, index, in, length, sink);
}

bool HttpContentDecoder::inflateInto(Stage& s, size_t index, const unsigned char* in, size_t length,
                                     const Sink& sink)
{
    while (length > 0 || (s.heldCount == 2 && (!s.started || s.ended))) {
        if (s.dropping)
            return true;
        const bool atStart = !s.started || s.ended;
        if (atStart) {
            while (s.heldCount < 2 && length > 0) {
                s.held[s.heldCount++] = *in++;
                --length;
            }
            if (s.heldCount < 2)
                return true;
            if (s.ended) {
                if (!isGzipStart(s.held)) {
                    s.dropping = true;
                    return true;
                }
                if (inflateReset2(&s.z, 15 + 16) != Z_OK)
                    return refuse("cannot be decoded");
                s.ended = false;
            } else {
                const int windowBits = isGzipStart(s.held) ? 15 + 16 : isZlibStart(s.held) ? 15 : -15;
                if (inflateInit2(&s.z, windowBits) != Z_OK)
                    return refuse("cannot be decoded: out of memory");
                s.started = true;
                s.out.resize(kOutputBlock);
            }
        }
        // The held bytes first (their own pass), then those given.
        unsigned char first[2] = {s.held[0], s.held[1]};
        const bool fromHeld = atStart;
        s.z.next_in = fromHeld ? first : const_cast<unsigned char*>(in);
        s.z.avail_in = fromHeld ? 2u : static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        const uInt given = s.z.avail_in;
        if (fromHeld)
            s.heldCount = 0;
        int result = Z_OK;
        do {
            s.z.next_out = s.out.data();
            s.z.avail_out = static_cast<uInt>(s.out.size());
            result = inflate(&s.z, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return refuse("is no valid " + s.name + " data");
            const size_t produced = s.out.size() - s.z.avail_out;
            if (produced > 0 && !deliver(index, reinterpret_cast<const char*>(s.out.data()), produced, sink))
                return false;
        } while (result != Z_STREAM_END && (s.z.avail_out == 0 || (s.z.avail_in > 0 && result != Z_BUF_ERROR)));
        const size_t used = given - s.z.avail_in;
        if (result == Z_STREAM_END)
            s.ended = true;
        if (fromHeld) {
            // What the stream did not take of the two held bytes is held again.
            for (size_t i = used; i < 2; ++i)
                s.held[s.heldCount++] = first[i];
        } else {
            in += used;
            length -= used;
        }
        if (!s.ended && s.z.avail_in > 0 && result == Z_BUF_ERROR)
            return refuse("is no valid " + s.name + " data");
    }
    return true;
}

bool HttpContentDecoder::unbrotliInto(Stage& s, size_t index, const unsigned char* in, size_t length,
                                      const Sink& sink)
{
    if (s.ended || length == 0)
        return true;
    if (!s.started) {
        s.brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (!s.brotli)
            return refuse("cannot be decoded: out of memory");
        s.started = true;
        s.out.resize(kOutputBlock);
    }
    size_t availableIn = length;
    const uint8_t* nextIn = in;
    for (;;) {
        size_t availableOut = s.out.size();
        uint8_t* nextOut = s.out.data();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(s.brotli, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        const size_t produced = s.out.size() - availableOut;
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(s.brotli);
            const bool memory = code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
                                code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES;
            return refuse(memory ? "cannot be decoded: out of memory" : "is no valid br data");
        }
        if (produced > 0 && !deliver(index, reinterpret_cast<const char*>(s.out.data()), produced, sink))
            return false;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // What comes after the stream's end is dropped.
            s.ended = true;
            return true;
        }
        // Wanting more input, the decoder has taken in all that was given.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return true;
        // Wanting more room while it made nothing would never end (the
        // decoder does not answer so, but a loop must not trust it).
        if (produced == 0)
            return refuse("is no valid br data");
    }
}

// Every stage's output is bounded, not only the last one's: an inner coding
// may turn a stage's output into nothing (a gzip header's comment, brotli's
// metadata blocks), which would keep the thread busy without a byte for the
// sink to count.
bool HttpContentDecoder::deliver(size_t index, const char* bytes, size_t length, const Sink& sink)
{
    Stage& s = *_stages[index];
    s.produced += static_cast<int64_t>(length);
    if (s.produced > kDecodedAllowance && s.produced > kMaxDecodedRatio * _encoded)
        return refuse("decodes to more than " + std::to_string(kMaxDecodedRatio) + " times its encoded size");
    if (index + 1 < _stages.size())
        return feed(index + 1, bytes, length, sink);
    _decoded += static_cast<int64_t>(length);
    if (!sink(bytes, length)) {
        _failed = true;
        return false;
    }
    return true;
}

bool HttpContentDecoder::finish()
{
    if (_failed)
        return false;
    for (const auto& stage : _stages) {
        const Stage& s = *stage;
        const bool begun = s.started || s.heldCount > 0;
        if (begun && !s.ended && !s.dropping)
            return refuse("ends inside its " + s.name + " stream");
    }
    return true;
}

// The decoding of content-coded response bodies (see HttpContentDecoder.h).
//
// Each coding undone is one stage: a zlib inflater for gzip and deflate, a
// brotli decoder for br, made when the stage's first bytes come. An
// inflater's form (gzip, zlib or bare deflate) is read off its first two
// bytes, which are held until both have come (a body may arrive a byte at a
// time); after a stream's end the next two bytes tell whether another gzip
// member follows. A brotli stream shows its own end, and nothing follows it.
//
// The bound: a stage decodes into an output window no larger than what the
// bound leaves it, so it stops exactly there. Its input not taken then waits
// in the stage (coded bytes at the first stage; at a later one, part of the
// block the stage before it made), and so do the stages before it, until
// the bound has grown (more bytes came) or the body has ended. A decoder may
// also keep output of its own for a window it did not have (moreOutput), which
// the next turn asks for.
#include "platform/linux/HttpContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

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

// The codings a list of field values names, in the order applied, lower
// case, without "identity" and empty entries.
std::vector<std::string> codingNames(const std::string& list)
{
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string name = engine::asciiLowercase(trimmed(list.substr(from, comma - from)));
        if (!name.empty() && name != "identity")
            names.push_back(name);
        from = comma + 1;
    }
    return names;
}

bool isUndone(const std::string& name)
{
    return name == "gzip" || name == "x-gzip" || name == "deflate" || name == "br";
}

} // namespace

struct HttpContentDecoder::Stage {
    std::string name; // "gzip", "deflate" or "br"
    const bool isBrotli;
    z_stream z{};
    BrotliDecoderState* brotli = nullptr;
    bool started = false;  // the inflater or decoder is set up
    bool ended = false;    // the current stream came to its end
    bool dropping = false; // past the last stream: what comes is dropped
    // The decoder filled the window it had: it may hold more output.
    bool moreOutput = false;
    unsigned char held[2] = {0, 0};
    size_t heldCount = 0;
    std::vector<unsigned char> out;
    int64_t produced = 0; // bytes handed on to the next stage or the sink
    // Input that waits for room, from waitingFrom on (taken from the front
    // without moving the rest each time).
    std::vector<unsigned char> waiting;
    size_t waitingFrom = 0;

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

    size_t waitingSize() const { return waiting.size() - waitingFrom; }
    const unsigned char* waitingBytes() const { return waiting.data() + waitingFrom; }
    void wait(const unsigned char* bytes, size_t length)
    {
        if (waitingFrom > 0 && waitingFrom >= waiting.size() / 2) {
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(waitingFrom));
            waitingFrom = 0;
        }
        waiting.insert(waiting.end(), bytes, bytes + length);
    }
    void taken(size_t length)
    {
        waitingFrom += length;
        if (waitingFrom == waiting.size()) {
            waiting.clear();
            waitingFrom = 0;
        }
    }
    // The stream began and has not come to its end.
    bool open() const { return (started || heldCount > 0) && !ended && !dropping; }
};

HttpContentDecoder::HttpContentDecoder(const std::string& codings, const std::string& transferCodings)
{
    std::vector<std::string> names = codingNames(codings);
    // Applied over the content codings; libcurl has undone "chunked".
    for (const std::string& name : codingNames(transferCodings)) {
        if (name == "chunked")
            continue;
        if (!isUndone(name)) {
            _refusal = "is sent in a transfer coding the client cannot undo (" + name + ")";
            return;
        }
        names.push_back(name);
    }
    // Undone from the last applied; a content coding not known ends the
    // undoing, its bytes (and those of every coding under it) go on as they are.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string& name = *it;
        if (!isUndone(name))
            break;
        if (_stages.size() == kMaxCodings) {
            _refusal = tooManyCodings();
            _stages.clear();
            return;
        }
        _stages.push_back(std::make_unique<Stage>(name == "x-gzip" ? "gzip" : name));
    }
}

HttpContentDecoder::~HttpContentDecoder() = default;

std::string HttpContentDecoder::tooManyCodings()
{
    return "names more than " + std::to_string(kMaxCodings) + " codings";
}

bool HttpContentDecoder::namesTransferCoding(const std::string& transferCodings)
{
    for (const std::string& name : codingNames(transferCodings)) {
        if (name != "chunked")
            return true;
    }
    return false;
}

int64_t HttpContentDecoder::bound() const
{
    return std::max(kDecodedAllowance, kMaxDecodedRatio * _encoded);
}

int64_t HttpContentDecoder::waitingBytes() const
{
    int64_t total = 0;
    for (const auto& stage : _stages)
        total += static_cast<int64_t>(stage->waitingSize());
    return total;
}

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
    if (!_refusal.empty())
        return refuse(_refusal);
    if (_stages.empty()) {
        _decoded += static_cast<int64_t>(length);
        if (!sink(bytes, length)) {
            _failed = true;
            return false;
        }
        return true;
    }
    // The bound grew: what waited goes first.
    if (!advance(sink))
        return false;
    Stage& first = *_stages[0];
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    size_t used = 0;
    if (waitingBytes() == 0 && !run(0, in, length, &used, sink))
        return false;
    if (used == length)
        return true;
    if (first.waitingSize() + (length - used) > kMaxWaitingBytes)
        return refuse("decodes to more than " + std::to_string(kMaxDecodedRatio) +
                      " times the bytes received, with " + std::to_string(kMaxWaitingBytes >> 20) +
                      " MiB of them waiting");
    first.wait(in + used, length - used);
    return true;
}

bool HttpContentDecoder::advance(const Sink& sink)
{
    for (size_t i = _stages.size(); i-- > 0;) {
        Stage& s = *_stages[i];
        if (s.waitingSize() == 0 && !s.moreOutput)
            continue;
        size_t used = 0;
        if (!run(i, s.waitingBytes(), s.waitingSize(), &used, sink))
            return false;
        s.taken(used);
        if (s.waitingSize() > 0)
            return true;
    }
    return true;
}

bool HttpContentDecoder::run(size_t index, const unsigned char* in, size_t length, size_t* used, const Sink& sink)
{
    Stage& s = *_stages[index];
    return s.isBrotli ? unbrotliInto(s, index, in, length, used, sink)
                      : inflateInto(s, index, in, length, used, sink);
}

bool HttpContentDecoder::inflateInto(Stage& s, size_t index, const unsigned char* in, size_t length, size_t* used,
                                     const Sink& sink)
{
    size_t at = 0;
    for (;;) {
        if (s.dropping) {
            at = length;
            break;
        }
        if (!s.started || s.ended) {
            while (s.heldCount < 2 && at < length)
                s.held[s.heldCount++] = in[at++];
            if (s.heldCount < 2)
                break;
            if (s.ended) {
                if (!isGzipStart(s.held)) {
                    s.dropping = true;
                    s.heldCount = 0;
                    continue;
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
        // The held bytes first, then those given.
        const bool fromHeld = s.heldCount > 0;
        const size_t given = fromHeld ? s.heldCount : std::min<size_t>(length - at, size_t(1) << 30);
        if (given == 0 && !s.moreOutput)
            break;
        const int64_t room = std::max<int64_t>(0, bound() - s.produced);
        s.z.next_in = fromHeld || given == 0 ? s.held : const_cast<unsigned char*>(in + at);
        s.z.avail_in = static_cast<uInt>(given);
        s.z.next_out = s.out.data();
        s.z.avail_out = static_cast<uInt>(std::min<int64_t>(static_cast<int64_t>(s.out.size()), room));
        const uInt window = s.z.avail_out;
        const int result = inflate(&s.z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return refuse("is no valid " + s.name + " data");
        const size_t took = given - s.z.avail_in;
        const size_t made = window - s.z.avail_out;
        if (fromHeld) {
            std::memmove(s.held, s.held + took, s.heldCount - took);
            s.heldCount -= took;
        } else {
            at += took;
        }
        s.moreOutput = result != Z_STREAM_END && s.z.avail_out == 0;
        if (result == Z_STREAM_END)
            s.ended = true;
        const Turn turn = handOn(index, s, made, sink);
        if (turn == Turn::Failed)
            return false;
        if (turn == Turn::Stop)
            break;
        if (took == 0 && made == 0 && !s.ended) {
            if (room == 0)
                break; // waits for the bound to grow
            if (given > 0)
                return refuse("is no valid " + s.name + " data");
            s.moreOutput = false;
            break;
        }
    }
    *used = at;
    return true;
}

bool HttpContentDecoder::unbrotliInto(Stage& s, size_t index, const unsigned char* in, size_t length, size_t* used,
                                      const Sink& sink)
{
    static const uint8_t kNoInput = 0;
    size_t at = 0;
    if (!s.started && length > 0) {
        s.brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (!s.brotli)
            return refuse("cannot be decoded: out of memory");
        s.started = true;
        s.out.resize(kOutputBlock);
    }
    while (s.started) {
        if (s.ended) {
            // What comes after the stream's end is dropped.
            at = length;
            break;
        }
        size_t availableIn = length - at;
        if (availableIn == 0 && !s.moreOutput)
            break;
        const uint8_t* nextIn = availableIn > 0 ? in + at : &kNoInput;
        const int64_t room = std::max<int64_t>(0, bound() - s.produced);
        size_t availableOut = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(s.out.size()), room));
        const size_t window = availableOut;
        uint8_t* nextOut = s.out.data();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(s.brotli, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(s.brotli);
            const bool memory = code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
                                code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES;
            return refuse(memory ? "cannot be decoded: out of memory" : "is no valid br data");
        }
        const size_t made = window - availableOut;
        at = length - availableIn;
        s.moreOutput = result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            s.ended = true;
        const Turn turn = handOn(index, s, made, sink);
        if (turn == Turn::Failed)
            return false;
        if (turn == Turn::Stop)
            break;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            break; // it took in all that was given
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && made == 0) {
            if (room == 0)
                break; // waits for the bound to grow
            // Wanting more room while it made nothing would never end (the
            // decoder does not answer so, but a loop must not trust it).
            return refuse("is no valid br data");
        }
    }
    *used = at;
    return true;
}

// Every stage's output is bounded, not only the last one's: an inner coding
// may turn a stage's output into nothing (a gzip header's comment, brotli's
// metadata blocks), which would keep the thread busy without a byte for the
// sink to count.
HttpContentDecoder::Turn HttpContentDecoder::handOn(size_t index, Stage& s, size_t made, const Sink& sink)
{
    if (made == 0)
        return Turn::Go;
    const unsigned char* bytes = s.out.data();
    s.produced += static_cast<int64_t>(made);
    if (index + 1 < _stages.size()) {
        // The next stage holds nothing waiting: this one runs only then.
        size_t used = 0;
        if (!run(index + 1, bytes, made, &used, sink))
            return Turn::Failed;
        if (used == made)
            return Turn::Go;
        _stages[index + 1]->wait(bytes + used, made - used);
        return Turn::Stop;
    }
    _decoded += static_cast<int64_t>(made);
    if (!sink(reinterpret_cast<const char*>(bytes), made)) {
        _failed = true;
        return Turn::Failed;
    }
    return Turn::Go;
}

bool HttpContentDecoder::finish(const Sink& sink)
{
    if (_failed)
        return false;
    if (!_refusal.empty())
        return refuse(_refusal);
    // The bound is final now: what still waits beyond it is the body's excess.
    if (!advance(sink))
        return false;
    for (const auto& stage : _stages) {
        const Stage& s = *stage;
        if (s.waitingSize() > 0 || (s.open() && s.produced >= bound()))
            return refuse("decodes to more than " + std::to_string(kMaxDecodedRatio) + " times its encoded size");
        if (s.open())
            return refuse("ends inside its " + s.name + " stream");
    }
    return true;
}

// The text reader of manifests: a manifest file read straight into one
// block of memory (JsonText, TextRead; a large one also walked through a
// small window, FileWindow), parsed there in place by RapidJSON
// (parseInPlace) within the nesting limit (DepthLimit), into a document
// whose chunks are large blocks (LargeBlockAllocator). The strings of the
// document, and of the asset records read from the text, point into it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

// Vector scanning of strings; every x86-64 processor has SSE2.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "hotupdate/LargeBlocks.h"
#include "hotupdate/Manifest.h"
#include "hotupdate/ManifestShape.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

// The document's chunks and its parse stack: each block starts with its
// size, which freeing it needs.
struct LargeBlockAllocator {
    static const bool kNeedFree = true;
    static constexpr size_t kHeader = 16;

    void* Malloc(size_t size)
    {
        if (size == 0 || size > static_cast<size_t>(-1) - kHeader)
            return nullptr;
        auto* block = static_cast<char*>(allocateBlock(size + kHeader));
        if (!block)
            return nullptr;
        const size_t total = size + kHeader;
        std::memcpy(block, &total, sizeof total);
        return block + kHeader;
    }
    void* Realloc(void* original, size_t, size_t newSize)
    {
        if (!original)
            return Malloc(newSize);
        if (newSize == 0) {
            Free(original);
            return nullptr;
        }
        void* grown = Malloc(newSize);
        if (!grown)
            return nullptr;
        std::memcpy(grown, original, std::min(sizeOf(original), newSize));
        Free(original);
        return grown;
    }
    static void Free(void* block)
    {
        if (block)
            freeBlock(static_cast<char*>(block) - kHeader, sizeOf(block) + kHeader);
    }

private:
    static size_t sizeOf(void* block)
    {
        size_t total;
        std::memcpy(&total, static_cast<char*>(block) - kHeader, sizeof total);
        return total - kHeader;
    }
};

using JsonAllocator = rapidjson::MemoryPoolAllocator<LargeBlockAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, LargeBlockAllocator>;
using JsonValue = JsonDocument::ValueType;

inline std::string textOf(const JsonValue& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

inline std::string_view viewOf(const JsonValue& value)
{
    return std::string_view(value.GetString(), value.GetStringLength());
}

inline std::string keyOf(const JsonValue::Member& member)
{
    return textOf(member.name);
}

// Forwards the parser's events to the document while counting how deep the
// containers nest, and stops the parse past the limit (before the parser
// descends into the container, so the parse's own depth is bounded too).
class DepthLimit {
public:
    explicit DepthLimit(JsonDocument& target) : _target(target) {}

    bool Null() { return _target.Null(); }
    bool Bool(bool b) { return _target.Bool(b); }
    bool Int(int i) { return _target.Int(i); }
    bool Uint(unsigned u) { return _target.Uint(u); }
    bool Int64(int64_t i) { return _target.Int64(i); }
    bool Uint64(uint64_t u) { return _target.Uint64(u); }
    bool Double(double d) { return _target.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return _target.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return _target.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return _target.Key(s, n, copy); }
    bool StartObject() { return enter() && _target.StartObject(); }
    bool EndObject(rapidjson::SizeType n)
    {
        --_depth;
        return _target.EndObject(n);
    }
    bool StartArray() { return enter() && _target.StartArray(); }
    bool EndArray(rapidjson::SizeType n)
    {
        --_depth;
        return _target.EndArray(n);
    }

    bool tooDeep() const { return _tooDeep; }

private:
    bool enter()
    {
        if (++_depth > kMaxManifestDepth) {
            _tooDeep = true;
            return false;
        }
        return true;
    }

    JsonDocument& _target;
    int _depth = 0;
    bool _tooDeep = false;
};

struct BlockFree {
    size_t size = 0;
    void operator()(char* block) const { freeBlock(block, size); }
};

// One JSON text, parsed in place: the strings of its document and of the
// asset records read from it point into it.
struct JsonText {
    // The zero padding ends the text and covers the vector scan's last
    // 16-byte load.
    static constexpr size_t kPadding = 16;

    std::unique_ptr<char, BlockFree> bytes;
    size_t size = 0;

    // Text bytes the block holds.
    size_t capacity() const { return bytes ? bytes.get_deleter().size - kPadding : 0; }

    // size bytes and the padding; false when the memory cannot be had.
    bool allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) - kPadding)
            return false;
        // The block comes zeroed, the padding with it.
        bytes = std::unique_ptr<char, BlockFree>(static_cast<char*>(allocateBlock(n + kPadding)), BlockFree{n + kPadding});
        size = bytes ? n : 0;
        return bytes != nullptr;
    }
};

// A file read straight into a JsonText: no other copy of the text is made.
class JsonTextSink : public ResizableBuffer {
public:
    explicit JsonTextSink(JsonText* text) : _text(text) {}
    bool resize(size_t n) override;
    void* bytes() const override { return _text->bytes.get(); }

private:
    JsonText* _text;
};

// A "\\u" escape of a high surrogate that no low surrogate escape follows
// becomes the escape of a lone low surrogate (its second digit moved up by
// 4), which the parser takes as it takes any lone low surrogate: as the
// three bytes of that code point, which no valid text holds. The parser
// would refuse the lone high surrogate, and with it the whole text, where
// the entry that holds it is refused alone.
void markLoneHighSurrogates(char* text, size_t size);

// Parses the text in place for the handler; an error too when anything but
// blanks follows the root value (a NUL inside the text ends the stream early,
// which counts as junk too; the parse writes only inside the strings it has
// read), and for a text with a byte from 0x1A to 0x1F anywhere
// (findStrayControlByte). The parse descends by recursion, a fifth faster than the
// iterative one: every handler refuses a container past kMaxManifestDepth
// before the parser enters it, which bounds the stack it uses (a few
// hundred bytes a level). The parser reads the given stream over the text,
// which the handler may move on: past [skipFrom, skipTo), a part of the
// text the quick scan read in the common shape (which holds neither those
// bytes nor a \u escape), which is then not looked at.
template <class Handler>
inline rapidjson::ParseResult parseInPlace(JsonText& text, rapidjson::InsituStringStream& stream, Handler& handler,
                                           const char* skipFrom = nullptr, const char* skipTo = nullptr)
{
    char* const bytes = text.bytes.get();
    const size_t head = skipFrom ? static_cast<size_t>(skipFrom - bytes) : text.size;
    const size_t tail = skipFrom ? static_cast<size_t>(skipTo - bytes) : text.size;
#if defined(RAPIDJSON_SSE2)
    // Only the parser's vector scan lets these bytes through.
    size_t stray = findStrayControlByte(bytes, head);
    if (stray == head)
        stray = tail + findStrayControlByte(bytes + tail, text.size - tail);
    if (stray != text.size)
        return rapidjson::ParseResult(rapidjson::kParseErrorStringInvalidEncoding, stray);
#endif
    markLoneHighSurrogates(bytes, head);
    markLoneHighSurrogates(bytes + tail, text.size - tail);
    rapidjson::Reader reader;
    rapidjson::ParseResult result =
            reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag>(stream, handler);
    if (!result.IsError()) {
        size_t end = stream.Tell();
        while (end < text.size && std::isspace(static_cast<unsigned char>(text.bytes.get()[end])))
            ++end;
        if (end != text.size)
            result.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    return result;
}

template <class Handler>
inline rapidjson::ParseResult parseInPlace(JsonText& text, Handler& handler)
{
    rapidjson::InsituStringStream stream(text.bytes.get());
    return parseInPlace(text, stream, handler);
}

// A manifest file being read into a JsonText, sized to the file at once (in
// the block the text holds when that is large enough); its bytes arrive
// from the start while the reader goes through them.
class TextRead : public TextArrival {
public:
    explicit TextRead(JsonText* text) : _text(text), _sink(text) {}
    // Finishes the read: the text is not freed before.
    ~TextRead() override { finish(); }

    // False when the file is missing or cannot be read.
    bool start(FileUtils* files, const std::string& path);
    size_t waitFor(size_t n) override { return _reading.waitFor(n); }
    // Fresh memory filled next (see FileReading::prepare).
    void prepare(void* block, size_t size) { _reading.prepare(block, size); }
    // What is not yet made present is left.
    void stopPreparing() { _reading.stopPreparing(); }
    // Waits for the whole file: false when it could not all be read, or is
    // empty.
    bool finish();

private:
    JsonText* _text;
    JsonTextSink _sink; // before the reading, which resizes it until it finishes
    FileReading _reading;
    bool _started = false;
    bool _finished = false;
    bool _whole = false;
};

// Reads the file into the text, in the block it holds when that is large
// enough; false when the file is missing, empty or unreadable.
bool readTextFile(FileUtils* files, const std::string& path, JsonText* text);

// A manifest file walked through a window of memory (TextWindow), a
// fraction of the file's size.
class FileWindow : public TextWindow {
public:
    // False when the file cannot be opened, is empty, or the memory cannot
    // be had.
    bool open(FileUtils* files, const std::string& path, size_t capacity);
    // Reads until the window is full or the file all read, and ends the
    // bytes with the padding; false when a read stopped short.
    bool fill();
    const char* begin() const { return _bytes.get(); }
    const char* end() const { return _bytes.get() + _held; }
    bool last() const { return _parts.whole(); }

    bool slide(const char* p, const char** begin, const char** end, bool* last) override;

private:
    FileParts _parts;
    std::unique_ptr<char[]> _bytes;
    size_t _capacity = 0;
    size_t _held = 0;
};

} // namespace extension
} // namespace engine

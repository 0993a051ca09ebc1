// A quick check of a manifest text in its common shape, for the version of a
// shipped manifest beside a cached release: the updater only needs to know
// that the file would load and what its "version" says, and a 100,000-asset
// manifest is checked here in about a third of the time the full parser
// takes. The same walk lets a reader take the root's members it wants as it
// meets them (the asset list, read straight into records).
//
// The check accepts only texts the parser certainly accepts: a root object
// within the nesting limit, strings whose escapes are the one-letter ones,
// plain numbers of at most 18 digits before and after the point (no
// exponent), the three literals, blanks (space, tab, CR, LF) between tokens
// and after the root. Anything else (an error, a \u escape, an exponent, a
// control byte...) it leaves to the parser.
//
// Texts are followed by at least 16 readable bytes, the first of them a NUL
// (the vector scan's last load reads past the end).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {
namespace extension {

enum class ManifestShape {
    Plain,  // the parser accepts the text; the version is as it would read it
    Unsure, // the parser decides
};

class TextArrival;
class ArrivingText;

// Checks size bytes of text (still arriving, when arrival is given). For
// Plain, *version is the root's first "version" member's text ("" when there
// is none or it is not a text).
ManifestShape checkManifestShape(const char* text, size_t size, std::string* version, TextArrival* arrival = nullptr);
// The same check of a text as the walk may read it (through a window, or
// still arriving). The version is written into *version, in the memory it
// holds, as the walk meets it: for Unsure *version may hold anything.
ManifestShape checkManifestShape(ArrivingText& text, std::string* version);

// Takes root members in place of the walk (walkManifestShape).
class RootMemberReader {
public:
    enum class Take {
        Walk,   // the walk reads the value
        Taken,  // the reader moved *value past it, in the shape
        Done,   // the reader has what it wants: the walk ends there
        Unsure, // the walk ends: the parser decides on the text
    };

    virtual ~RootMemberReader() = default;
    // key as written between its quotes; *value at the value's first byte.
    // A key with an escape is never a name made of letters: the escapes the
    // walk takes read as no letter, and the key as written holds a
    // backslash.
    virtual Take member(std::string_view key, const char** value) = 0;
};

// A text still being read: its bytes arrive from its start.
class TextArrival {
public:
    virtual ~TextArrival() = default;
    // Waits until the first n bytes have arrived, or no more will: the
    // bytes from the start that have (they may be read after it).
    virtual size_t waitFor(size_t n) = 0;
};

// A text walked through a window of it, for a text larger than the memory
// its walk is given: the bytes the walk still needs move to the window's
// start, and more of the text is read after them.
class TextWindow {
public:
    virtual ~TextWindow() = default;
    // The walk is at p, inside the window: the window's bytes from p on
    // move to its start and more are read after them. *begin and *end are
    // the bytes the window then holds (p's byte first), followed by at
    // least 16 readable bytes, the first a NUL; *last whether they reach
    // the text's end. False when the text could not be read further.
    virtual bool slide(const char* p, const char** begin, const char** end, bool* last) = 0;
};

// The bytes of a text a walk may read: all of them, or, of a text still
// being read, those that have arrived. A walk asks before each token (or
// record), and once at its end, whether it may go on from p: it may not
// when the bytes before p had not all arrived when it last asked (the walk
// may have read bytes that came later); otherwise the bytes up to a margin
// after p (64 KiB) are waited for, so that only a token longer than the
// margin fails so. The byte at p itself is read again after the question.
//
// Of a text read through a window, a walk sees the window's bytes. Only a
// walk that lets p move (mayGoOn(const char**)) goes on past them: the
// window slides, and p moves with its byte.
class ArrivingText {
public:
    // arrival null: the text is all there.
    ArrivingText(const char* text, size_t size, TextArrival* arrival)
        : _text(text), _end(text + size), _ready(arrival ? text : _end), _arrival(arrival)
    {
    }
    // The window holds [begin, end); last: the text ends there.
    ArrivingText(TextWindow* window, const char* begin, const char* end, bool last)
        : _text(begin), _end(end), _ready(end), _window(window), _last(last)
    {
    }

    // The bytes the walk may read now (of a window, what it holds).
    const char* begin() const { return _text; }
    const char* end() const { return _end; }

    bool mayGoOn(const char* p)
    {
        if ((_ready == _end && _last) || (p <= _ready && static_cast<size_t>(_ready - p) >= kMargin))
            return true;
        return waitBeyond(p);
    }
    // As mayGoOn; of a window, p's byte may move (and begin() and end()
    // with it).
    bool mayGoOn(const char** p)
    {
        if (!_window || _last || *p > _end || static_cast<size_t>(_end - *p) >= kMargin)
            return mayGoOn(*p);
        return slide(p);
    }
    // Whether p is the text's end, every byte before it there to read.
    bool endsAt(const char* p) { return p == _end && (_window ? _last : mayGoOn(p)); }

    static constexpr size_t kMargin = size_t(64) << 10;

private:
    bool waitBeyond(const char* p);
    bool slide(const char** p);

    const char* _text;
    const char* _end;
    const char* _ready;
    TextArrival* _arrival = nullptr;
    TextWindow* _window = nullptr;
    bool _last = true; // the text ends at _end
};

// Walks the text as checkManifestShape does, offering each root member to
// the reader: Plain when the root closed in the shape, or the reader said
// Done (the text after that point is not looked at). The reader reads only
// what the text lets it (ArrivingText).
ManifestShape walkManifestShape(ArrivingText& text, RootMemberReader* reader);

// The offset of the first byte from 0x1A to 0x1F in the text, size when
// there is none. JSON allows them nowhere, but the parser's vector scan of
// strings lets them through where they fall in an aligned block of 16
// bytes: a text holding one is refused before the parser sees it, wherever
// it lies in memory.
size_t findStrayControlByte(const char* text, size_t size);

// Steps of the walk for readers. Each moves *p past what it read, and
// answers false (leaving *p anywhere) for anything outside the shape.
namespace shape {

// Past blanks; a NUL stops it.
const char* skipBlanks(const char* p);
// *p at an opening quote; *raw the bytes between the quotes as written.
bool readString(const char** p, std::string_view* raw, bool* escaped);
// *p at a number's first byte; *integer when it has no fraction, and then
// *value is its value.
bool readNumber(const char** p, bool* integer, long long* value);
// *p at "true", "false" or "null" (which *literal tells: 't', 'f', 'n').
bool readLiteral(const char** p, char* literal);

} // namespace shape

} // namespace extension
} // namespace engine

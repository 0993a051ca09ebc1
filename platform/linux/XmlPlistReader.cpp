// One-pass XML property-list reader (see XmlPlistReader.h).
#include "platform/linux/XmlPlistReader.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace engine {
namespace plist {
namespace {

// Only the four XML whitespace characters count, whatever the locale, so a form feed or vertical
// tab is content, not space.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Encodes a code point as one to four UTF-8 bytes; readEntity has already refused zero, surrogates
// and anything past 0x10FFFF. Example: U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 &
// 0x3F) = 0xA9.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Filled by readTag and reused from one tag to the next. `end` and `selfClosing` are set again on
// each read, so a stale flag never leaks into the next tag.
struct Tag {
    std::string name;
    bool end = false;          // </name>
    bool selfClosing = false;  // <name/>
};

// A cursor over [bytes, bytes + size) that never owns the bytes and never reads past _end. When a
// method fails, the position is left wherever it stopped, and the caller then gives up the whole
// parse.
class Reader {
public:
    Reader(const char* bytes, size_t size) : _p(bytes), _end(bytes + size) {}

    bool startsWith(const char* text) const
    {
        size_t n = std::strlen(text);
        // A prefix that is cut off by the end of input compares as false, so the memcmp never runs
        // past _end.
        return static_cast<size_t>(_end - _p) >= n && std::memcmp(_p, text, n) == 0;
    }

    bool atEnd() const { return _p >= _end; }

    // Moves past `terminator`; false when it never comes.
    bool skipPast(const char* terminator)
    {
        size_t n = std::strlen(terminator);
        // memmem looks only in the unread rest. When nothing is found, _p stays where it was.
        const void* hit = memmem(_p, static_cast<size_t>(_end - _p), terminator, n);
        if (!hit)
            return false;
        _p = static_cast<const char*>(hit) + n;
        return true;
    }

    // Whitespace, comments, processing instructions and the document type
    // declaration between elements.
    bool skipMisc()
    {
        // Runs of whitespace, comments, processing instructions and doctypes are skipped in any
        // order until something else comes. The only failure is one of them left unterminated.
        for (;;) {
            while (_p < _end && isSpace(*_p))
                ++_p;
            if (startsWith("<!--")) {
                _p += 4;
                if (!skipPast("-->"))
                    return false;
            } else if (startsWith("<?")) {
                _p += 2;
                if (!skipPast("?>"))
                    return false;
            } else if (startsWith("<!DOCTYPE")) {
                // An internal subset in brackets may hold '>' of its own.
                const char* close = static_cast<const char*>(std::memchr(_p, '>', static_cast<size_t>(_end - _p)));
                const char* bracket = static_cast<const char*>(std::memchr(_p, '[', static_cast<size_t>(_end - _p)));
                if (bracket && (!close || bracket < close)) {
                    // Example: in `<!DOCTYPE plist [ ... ]>` the '[' comes before any '>', so the
                    // cursor jumps past the first ']' and then past the next '>'.
                    _p = bracket + 1;
                    if (!skipPast("]"))
                        return false;
                }
                if (!skipPast(">"))
                    return false;
            } else {
                return true;
            }
        }
    }

    // A start, end or empty-element tag at the current position.
    bool readTag(Tag* tag)
    {
        // The caller runs skipMisc first, so leading space before the '<' has already been
        // consumed.
        if (_p >= _end || *_p != '<')
            return false;
        ++_p;
        tag->end = _p < _end && *_p == '/';
        if (tag->end)
            ++_p;
        const char* name = _p;
        // The name stops at '/', so `<true/>` gives the name "true" and leaves "/>" for the loop
        // below.
        while (_p < _end && !isSpace(*_p) && *_p != '>' && *_p != '/')
            ++_p;
        // "<>" and "</>" have no name and are refused.
        if (_p == name)
            return false;
        tag->name.assign(name, static_cast<size_t>(_p - name));
        tag->selfClosing = false;
        // Attributes are not used; quoted values may hold '>' or '/'.
        while (_p < _end) {
            char c = *_p;
            if (c == '"' || c == '\'') {
                const char* close = static_cast<const char*>(std::memchr(_p + 1, c, static_cast<size_t>(_end - _p - 1)));
                if (!close)
                    return false;
                _p = close + 1;
            } else if (c == '/' && _p + 1 < _end && _p[1] == '>' && !tag->end) {
                tag->selfClosing = true;
                _p += 2;
                return true;
            } else if (c == '>') {
                ++_p;
                return true;
            } else {
                ++_p;
            }
        }
        // The input ran out inside the tag.
        return false;
    }

    // Character data up to the next end tag, entities and CDATA sections
    // decoded and comments dropped; a child element is an error.
    bool readText(std::string* out)
    {
        // Each pass copies a run of plain characters, then deals with the '<' or '&' that stopped
        // it. On success _p is left on the "</", so readTag can read the end tag next.
        out->clear();
        while (_p < _end) {
            const char* stop = _p;
            while (stop < _end && *stop != '<' && *stop != '&')
                ++stop;
            out->append(_p, static_cast<size_t>(stop - _p));
            _p = stop;
            if (_p >= _end)
                return false;
            if (*_p == '&') {
                if (!readEntity(out))
                    return false;
            } else if (startsWith("</")) {
                return true;
            } else if (startsWith("<![CDATA[")) {
                const char* start = _p + 9;
                _p = start;
                if (!skipPast("]]>"))
                    return false;
                // CDATA content is copied as it stands, with no entity decoding; `_p - 3` leaves
                // the "]]>" out. Example: "<![CDATA[a<b]]>" appends "a<b".
                out->append(start, static_cast<size_t>(_p - 3 - start));
            } else if (startsWith("<!--")) {
                _p += 4;
                if (!skipPast("-->"))
                    return false;
            } else {
                // Any other '<', such as a child element or a processing instruction, fails, so
                // simple elements never nest.
                return false;
            }
        }
        return false;
    }

private:
    bool readEntity(std::string* out)
    {
        // _p is on the '&'. The ';' must lie at most 12 bytes on, so names are at most 11
        // characters; "&#x10FFFF;" still fits.
        const char* semicolon = static_cast<const char*>(std::memchr(_p, ';', static_cast<size_t>(_end - _p)));
        if (!semicolon || semicolon - _p > 12)
            return false;
        std::string name(_p + 1, static_cast<size_t>(semicolon - _p - 1));
        _p = semicolon + 1;
        if (name == "lt")
            *out += '<';
        else if (name == "gt")
            *out += '>';
        else if (name == "amp")
            *out += '&';
        else if (name == "quot")
            *out += '"';
        else if (name == "apos")
            *out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            // Example: "&#x41;" gives the digits "41" in base 16, which is 65, which appends 'A'.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const char* digits = name.c_str() + (hex ? 2 : 1);
            // "&#;" and "&#x;" have no digits and are refused.
            if (!*digits)
                return false;
            char* stop = nullptr;
            unsigned long cp = std::strtoul(digits, &stop, hex ? 16 : 10);
            // Trailing characters ("&#12a;"), code point zero, values past 0x10FFFF and UTF-16
            // surrogates are all refused.
            if (*stop || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            appendUtf8(*out, static_cast<uint32_t>(cp));
        } else {
            return false;
        }
        return true;
    }

    // The next byte to read; _end is one past the last byte.
    const char* _p;
    const char* _end;
};

// A container being filled: a dictionary (with the key waiting for its
// value) or an array. A dictionary's entries are gathered in order and
// hashed once their number is known, so the table is sized once.
struct Frame {
    // Decides which of `entries` and `list` is used. `key` and `haveKey` hold a <key> until its
    // value arrives through `complete`.
    bool isDict = false;
    std::vector<std::pair<std::string, Value>> entries;
    ValueList list;
    std::string key;
    bool haveKey = false;

    // Moves the contents out, so the frame is popped straight afterwards and never used again.
    Value finish()
    {
        if (!isDict)
            return Value(std::move(list));
        ValueDict dict;
        // The entry count is an upper bound on the table size, because duplicate keys collapse.
        dict.reserve(entries.size());
        // A key given twice keeps its last value.
        for (auto& entry : entries)
            dict[std::move(entry.first)] = std::move(entry.second);
        return Value(std::move(dict));
    }
};

// Surrounding XML whitespace is trimmed first, and unparsable text gives 0. Examples: "0xFFFFFFFF"
// reads as 4294967295, and its low 32 bits give -1. "-5" goes through strtoll and comes back as
// -5.
int32_t integerValue(const std::string& text)
{
    std::string t = text;
    size_t a = 0, b = t.size();
    while (a < b && isSpace(t[a]))
        ++a;
    while (b > a && isSpace(t[b - 1]))
        --b;
    t = t.substr(a, b - a);
    errno = 0;
    // Decimal, or hexadecimal after "0x": a leading zero does not make
    // octal ("08" is 8). Negative numbers as signed, others as unsigned
    // 64-bit; the value keeps the low 32 bits, read as signed.
    const bool negative = !t.empty() && t[0] == '-';
    const size_t digits = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // The sign is skipped here only to detect "0x". strtoll and strtoull accept the sign and the
    // "0x" prefix themselves when the base is 16.
    const bool hex = t.size() > digits + 1 && t[digits] == '0' && (t[digits + 1] == 'x' || t[digits + 1] == 'X');
    const int base = hex ? 16 : 10;
    uint64_t number = negative ? static_cast<uint64_t>(std::strtoll(t.c_str(), nullptr, base))
                               : std::strtoull(t.c_str(), nullptr, base);
    return static_cast<int32_t>(static_cast<uint32_t>(number));
}

// strtod skips leading whitespace and ignores trailing text. Text with no number at all gives 0.0.
double realValue(const std::string& text)
{
    // strtod follows the locale's decimal point; property lists use '.'.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    // The C locale is created once per process and kept for good. If creating it failed, the
    // current locale's strtod is used instead.
    return cLocale ? strtod_l(text.c_str(), nullptr, cLocale) : std::strtod(text.c_str(), nullptr);
}

} // namespace

bool readXmlPlist(const char* bytes, size_t size, Value* out, int maxDepth)
{
    // On every failure *out is left untouched; it is written only after the whole input has been
    // checked.
    if (!bytes || size == 0)
        return false;
    // A UTF-8 byte order mark is dropped.
    if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
        bytes += 3;
        size -= 3;
    }
    Reader in(bytes, size);
    Tag tag;
    if (!in.skipMisc() || !in.readTag(&tag) || tag.end)
        return false;
    // The <plist> tag's attributes are skipped by readTag. `<plist/>` holds no root and is
    // refused.
    const bool wrapped = tag.name == "plist";
    if (wrapped) {
        if (tag.selfClosing || !in.skipMisc() || !in.readTag(&tag) || tag.end)
            return false;
    }

    // One frame per open container, so the size of `stack` is the current nesting depth that
    // maxDepth limits.
    std::vector<Frame> stack;
    Value root;
    bool haveRoot = false;
    std::string text;

    // Hands a finished value to its container, or makes it the root.
    auto complete = [&](Value value) {
        if (stack.empty()) {
            root = std::move(value);
            haveRoot = true;
            return true;
        }
        Frame& top = stack.back();
        if (top.isDict) {
            if (!top.haveKey)
                return false;
            top.entries.emplace_back(std::move(top.key), std::move(value));
            top.haveKey = false;
        } else {
            top.list.push_back(std::move(value));
        }
        return true;
    };
    // The text of a simple element whose start tag was just read.
    auto elementText = [&](const Tag& start, std::string* content) {
        content->clear();
        if (start.selfClosing)
            return true;
        Tag close;
        return in.readText(content) && in.readTag(&close) && close.end && close.name == start.name;
    };

    // Each pass uses up one tag; for a simple element that includes its text and its end tag.
    for (;;) {
        // `tag` is a start tag of a value, a key, or the end of a container.
        if (tag.end) {
            if (stack.empty())
                return false;
            Frame& top = stack.back();
            // A mismatched end tag fails, and so does a dictionary that closes with a key still
            // waiting, as in `<dict><key>a</key></dict>`.
            if (tag.name != (top.isDict ? "dict" : "array") || (top.isDict && top.haveKey))
                return false;
            Value finished = top.finish();
            stack.pop_back();
            if (!complete(std::move(finished)))
                return false;
        } else if (tag.name == "dict" || tag.name == "array") {
            const bool isDict = tag.name == "dict";
            // An empty container is completed at once without a frame, so it does not count toward
            // maxDepth.
            if (tag.selfClosing) {
                if (!complete(isDict ? Value(ValueDict()) : Value(ValueList())))
                    return false;
            } else {
                // Example: with maxDepth 2, the third nested `<array>` arrives when two frames are
                // open and is refused. A maxDepth of zero or less refuses every container that has
                // content.
                if (static_cast<int>(stack.size()) >= maxDepth)
                    return false;
                stack.emplace_back();
                stack.back().isDict = isDict;
            }
        } else if (tag.name == "key") {
            // A key outside a dictionary, or two keys in a row, fails.
            if (stack.empty() || !stack.back().isDict || stack.back().haveKey || !elementText(tag, &text))
                return false;
            // Copied, because `text` is reused by the next element.
            stack.back().key = text;
            stack.back().haveKey = true;
        } else if (tag.name == "string") {
            if (!elementText(tag, &text) || !complete(Value(text)))
                return false;
        } else if (tag.name == "integer") {
            if (!elementText(tag, &text) || !complete(Value(static_cast<int>(integerValue(text)))))
                return false;
        } else if (tag.name == "real") {
            if (!elementText(tag, &text) || !complete(Value(realValue(text))))
                return false;
        } else if (tag.name == "true" || tag.name == "false") {
            // The element's text is read and ignored: only the tag name decides the value.
            if (!elementText(tag, &text) || !complete(Value(tag.name == "true")))
                return false;
        } else if (tag.name == "date" || tag.name == "data") {
            // The text is read only to reach the end tag; the value stays empty.
            if (!elementText(tag, &text) || !complete(Value()))
                return false;
        } else {
            // Any other element name is refused.
            return false;
        }

        // The root is set only when a value completes with no container open, so the value ends
        // here, before any more input is read.
        if (haveRoot)
            break;
        if (!in.skipMisc() || !in.readTag(&tag))
            return false;
    }

    if (wrapped) {
        Tag close;
        if (!in.skipMisc() || !in.readTag(&close) || !close.end || close.name != "plist")
            return false;
    }
    // After the root only whitespace, comments, processing instructions or a doctype may follow; a
    // second element fails.
    if (!in.skipMisc() || !in.atEnd())
        return false;
    *out = std::move(root);
    return true;
}

} // namespace plist
} // namespace engine

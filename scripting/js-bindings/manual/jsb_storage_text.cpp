// Generalized UTF-8 for the local store (see jsb_storage_text.h).
#include "scripting/js-bindings/manual/jsb_storage_text.h"

#include <cstring>

#include "scripting/script-engine/JsGlue.h"
#include "scripting/script-engine/Utf.h"

namespace jsb_storage_text {

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Whether the bytes at `at` are the 3-byte form of a surrogate.
bool surrogateAt(const unsigned char* bytes, size_t length, size_t at)
{
    // `at + 2 < length` keeps all three bytes inside the buffer; a second byte of A0..BF after ED
    // marks a surrogate (D800..DFFF), while ordinary ED characters below D800 have 80..9F there.
    return at + 2 < length && bytes[at] == 0xED && bytes[at + 1] >= 0xA0 && bytes[at + 1] <= 0xBF &&
           (bytes[at + 2] & 0xC0) == 0x80;
}

} // namespace

void fromUnits(const char16_t* units, size_t count, std::string* out)
{
    // `run` marks the first unit not yet written, so plain stretches reach se::utf16ToUtf8 whole
    // and are split only at a lone surrogate.
    size_t run = 0;
    size_t i = 0;
    while (i < count) {
        const char16_t u = units[i];
        if (u < 0xD800 || u > 0xDFFF) {
            ++i;
            continue;
        }
        // A high unit followed by a low one is a proper pair and stays in the run; a lone low
        // unit, or a high one at the end or before a non-low unit, falls through.
        if (isHigh(u) && i + 1 < count && isLow(units[i + 1])) {
            i += 2;
            continue;
        }
        se::utf16ToUtf8(units + run, i - run, out);
        // For 0xD800: 0xE0|0xD gives ED, 0x80|0x20 gives A0, 0x80|0 gives 80, so the bytes are ED
        // A0 80.
        out->push_back(static_cast<char>(0xE0 | (u >> 12)));
        out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
        run = ++i;
    }
    // Writes the tail; without lone surrogates this is the whole input in one call.
    se::utf16ToUtf8(units + run, count - run, out);
}

void toUnits(const char* text, size_t length, std::u16string* out)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t run = 0;
    size_t i = 0;
    while (i < length) {
        // Only an ED byte can start a surrogate form, so the scan jumps from one to the next.
        const void* lead = std::memchr(bytes + i, 0xED, length - i);
        if (!lead)
            break;
        i = static_cast<size_t>(static_cast<const unsigned char*>(lead) - bytes);
        if (!surrogateAt(bytes, length, i)) {
            ++i;
            continue;
        }
        se::utf8ToUtf16(text + run, i - run, out);
        // Reverses fromUnits: ED A0 80 gives 0xD000 | (0x20 << 6) | 0 = 0xD800.
        out->push_back(static_cast<char16_t>(0xD000 | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F)));
        run = i += 3;
    }
    se::utf8ToUtf16(text + run, length - run, out);
}

void fromScript(JSStringRef string, std::string* out)
{
    fromUnits(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string), out);
}

JSStringRef toScript(const std::string& bytes)
{
    // Text without any surrogate form is plain UTF-8: the common way.
    bool plain = true;
    // Every ED byte is tested, since an ordinary ED character may come before a surrogate form.
    for (size_t at = bytes.find('\xED'); at != std::string::npos; at = bytes.find('\xED', at + 1)) {
        if (surrogateAt(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), at)) {
            plain = false;
            break;
        }
    }
    if (plain)
        return se::jsglue::utf8ToJsString(bytes);
    std::u16string units;
    toUnits(bytes.data(), bytes.size(), &units);
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

} // namespace jsb_storage_text

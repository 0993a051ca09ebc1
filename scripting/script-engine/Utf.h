// Lossless text conversion between UTF-8 and UTF-16 with explicit lengths:
// NUL survives, and a lone surrogate or an invalid byte sequence becomes
// U+FFFD instead of cutting or emptying the text (JavaScriptCore's own UTF-8
// calls do both).
#pragma once

#include <cstddef>
#include <string>

namespace se {

// Appends the UTF-8 form of the UTF-16 units to *out, grown once to its
// exact length. Runs of ASCII go eight units at a time.
void utf16ToUtf8(const char16_t* units, size_t count, std::string* out);
// Appends the UTF-16 form of the UTF-8 bytes to *out.
void utf8ToUtf16(const char* bytes, size_t length, std::u16string* out);
// Writes the UTF-16 form of the UTF-8 bytes to out, which has room for
// `length` units (never more are needed); answers the units written. Runs
// of ASCII go eight bytes at a time.
size_t utf8ToUtf16Units(const char* bytes, size_t length, char16_t* out);

// Whether every byte is below 0x80.
bool isAscii(const char* bytes, size_t length);
// Whether every byte is below 0x80 and none is NUL.
bool isAsciiWithoutNul(const char* bytes, size_t length);
// Where a piece of at most `most` bytes of the text that starts at `from`
// ends: never between a lead byte and the continuation bytes it takes, so
// that converting the pieces one by one gives what converting the whole
// text gives (most must be at least 4).
size_t utf8PieceEnd(const char* bytes, size_t length, size_t from, size_t most);

} // namespace se

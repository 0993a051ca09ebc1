// Texts of sys.localStorage between script strings and the store's bytes.
//
// Script strings are any sequence of UTF-16 units, lone surrogates included
// (saves made of packed binary or 16-bit compressor output hold them). The
// store keeps them in generalized UTF-8 (WTF-8): well-formed text is plain
// UTF-8 byte for byte, and only a lone surrogate takes the 3-byte form UTF-8
// would give it were it a character (ED A0..BF xx). Reading turns exactly
// those forms back into the surrogates; everything else goes through the
// script layer's own conversions, so rows written before, or by other tools,
// read back as they always did.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <string>

namespace jsb_storage_text {

// Appends the store's bytes for the UTF-16 units to *out.
void fromUnits(const char16_t* units, size_t count, std::string* out);
// Appends the UTF-16 units for the store's bytes to *out.
void toUnits(const char* bytes, size_t length, std::u16string* out);

// The store's bytes for a script string.
void fromScript(JSStringRef string, std::string* out);
// A new script string (the caller releases it) for the store's bytes.
JSStringRef toScript(const std::string& bytes);

} // namespace jsb_storage_text

// A quick check of a manifest text in its common shape, for the version of a
// shipped manifest beside a cached release: the updater only needs to know
// that the file would load and what its "version" says, and a 100,000-asset
// manifest is checked here in about a third of the time the full parser
// takes.
//
// The check accepts only texts the parser certainly accepts: a root object
// within the nesting limit, strings whose escapes are the one-letter ones,
// plain numbers of at most 18 digits before and after the point (no
// exponent), the three literals, blanks (space, tab, CR, LF) between tokens
// and after the root. Anything else (an error, a \u escape, an exponent, a
// control byte, a root key with an escape...) it leaves to the parser.
#pragma once

#include <cstddef>
#include <string>

namespace engine {
namespace extension {

enum class ManifestShape {
    Plain,  // the parser accepts the text; the version is as it would read it
    Unsure, // the parser decides
};

// Checks size bytes of text, followed by at least 16 readable bytes (the
// vector scan's last load). For Plain, *version is the root's first
// "version" member's text ("" when there is none or it is not a text).
ManifestShape checkManifestShape(const char* text, size_t size, std::string* version);

} // namespace extension
} // namespace engine

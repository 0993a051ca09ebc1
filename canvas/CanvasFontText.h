// Reading a canvas font text such as "bold 24px Courier": the optional "bold"
// directly before a pixel size and the family after it. Everything else in
// the text is ignored.
#pragma once

#include <string>

namespace engine {

struct CanvasFontText {
    bool matched = false;
    bool bold = false;
    std::string size;    // digits with an optional fraction and exponent, e.g. "24.5", "1e2"
    std::string family;  // a run of word characters and hyphens, or a
                         // double-quoted name ending the text, quotes kept
};

// The first match of (bold)?\s*(\d+(\.\d+)?([eE][+-]?\d+)?)px\s+([\w-]+|"[\w -]+"$)
// in the text, found without a backtracking matcher and in linear time.
CanvasFontText parseCanvasFontText(const std::string& text);

} // namespace engine

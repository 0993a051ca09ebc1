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
    std::string family;  // the first family of the list, without quotes
};

// The first place in the text where "bold" (optional), spaces, a size, "px",
// at least one space and a family follow each other. The family is the first
// of a comma-separated list: a name between double or single quotes (what
// follows the closing quote is not read), or words of any characters but
// spaces, commas and quotes, up to the first comma or the end, joined by
// single spaces. Found without a backtracking matcher and in linear time.
CanvasFontText parseCanvasFontText(const std::string& text);

} // namespace engine

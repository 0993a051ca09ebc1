// CSS colour texts as scripts assign them to a canvas's "fillStyle" and
// "strokeStyle": names, "#" hexadecimal forms and the rgb/rgba/hsl/hsla
// functions. A pure function of the text; anything it does not recognise is
// opaque black.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct CssColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    float a = 1.0f;
};

struct CssNamedColor {
    const char* name;  // lower case
    CssColor color;
};

// "transparent" followed by the 147 CSS colour keywords in alphabetical order;
// filled before main runs and only read afterwards.
extern const std::vector<CssNamedColor> cssNamedColors;

CssColor parseCssColor(const std::string& text);

} // namespace engine

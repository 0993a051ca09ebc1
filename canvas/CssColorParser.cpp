// CSS colour parsing. Numbers are read with the C library's strtoll/strtof,
// which take the longest prefix they accept and give 0 when there is none, so
// partly malformed components still read as something ("12.7" is 12, "abz" in
// hexadecimal is 0xab). All colour arithmetic is in single precision.
#include "canvas/CssColorParser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <sstream>

#include "base/Utils.h"

namespace engine {

namespace {

const CssColor kOpaqueBlack{0, 0, 0, 1.0f};

// strtof in the "C" locale: a toolkit that switches LC_NUMERIC must not turn
// "0.5" into 0.
float parseFloatPrefix(const std::string& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) {
        return std::strtof(text.c_str(), nullptr);
    }
    return strtof_l(text.c_str(), nullptr, cLocale);
}

bool endsWithPercent(const std::string& text)
{
    return !text.empty() && text.back() == '%';
}

uint8_t clampToByte(float v)
{
    if (!(v > 0.0f)) {  // also NaN
        return 0;
    }
    if (v > 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(v);
}

uint8_t parseCssByteComponent(const std::string& text)
{
    if (endsWithPercent(text)) {
        return clampToByte(std::round(parseFloatPrefix(text) / 100.0f * 255.0f));
    }
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < 0) {
        return 0;
    }
    return v > 255 ? 255 : static_cast<uint8_t>(v);
}

float parseCssUnitComponent(const std::string& text)
{
    float v = parseFloatPrefix(text);
    if (endsWithPercent(text)) {
        v /= 100.0f;
    }
    if (!(v >= 0.0f)) {  // also NaN, which would otherwise reach the drawing as alpha
        return 0.0f;
    }
    return v > 1.0f ? 1.0f : v;
}

float cssHueToRgb(float m1, float m2, float h)
{
    if (h < 0.0f) {
        h += 1.0f;
    } else if (h > 1.0f) {
        h -= 1.0f;
    }
    if (h * 6.0f < 1.0f) {
        return m1 + (m2 - m1) * h * 6.0f;
    }
    if (h * 2.0f < 1.0f) {
        return m2;
    }
    if (h * 3.0f < 2.0f) {
        return m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
    }
    return m1;
}

// Pieces as a line reader cuts them: empty pieces between adjacent delimiters
// count, a final delimiter adds no empty piece, an empty text gives none.
std::vector<std::string> splitString(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter)) {
        pieces.push_back(piece);
    }
    return pieces;
}

// A hue in turns brought into 0..1 by whole turns. Stepping one turn at a time
// never ends for infinities and takes forever for huge values, where single
// precision can no longer tell h from h - 1: those are reduced first.
float normaliseHue(float hue)
{
    if (!std::isfinite(hue)) {
        return 0.0f;
    }
    if (std::fabs(hue) > 1.0e6f) {
        hue -= std::floor(hue);
    }
    while (hue < 0.0f) {
        hue += 1.0f;
    }
    while (hue > 1.0f) {
        hue -= 1.0f;
    }
    return hue;
}

CssColor parseHexColor(const std::string& text)
{
    CssColor color;  // channels 0, alpha 1 unless the form is recognised
    unsigned long long v = static_cast<unsigned long long>(std::strtoll(text.c_str() + 1, nullptr, 16));
    if (text.size() == 4 && v < 0x1000) {
        color.r = static_cast<uint8_t>(((v >> 8) & 15) * 17);
        color.g = static_cast<uint8_t>(((v >> 4) & 15) * 17);
        color.b = static_cast<uint8_t>((v & 15) * 17);
    } else if (text.size() == 7 && v < 0x1000000) {
        color.r = static_cast<uint8_t>(v >> 16);
        color.g = static_cast<uint8_t>((v >> 8) & 255);
        color.b = static_cast<uint8_t>(v & 255);
    }
    return color;
}

CssColor parseFunctionalColor(const std::string& name, const std::vector<std::string>& pieces)
{
    CssColor color;
    bool withAlpha;
    if ((name == "rgba" && pieces.size() == 4) || (name == "rgb" && pieces.size() == 3)) {
        color.r = parseCssByteComponent(pieces[0]);
        color.g = parseCssByteComponent(pieces[1]);
        color.b = parseCssByteComponent(pieces[2]);
        withAlpha = name == "rgba";
    } else if ((name == "hsla" && pieces.size() == 4) || (name == "hsl" && pieces.size() == 3)) {
        float hue = normaliseHue(parseFloatPrefix(pieces[0]) / 360.0f);
        float s = parseCssUnitComponent(pieces[1]);
        float l = parseCssUnitComponent(pieces[2]);
        float m2 = l <= 0.5f ? l * (s + 1.0f) : l + s - l * s;
        float m1 = l * 2.0f - m2;
        color.r = clampToByte(std::round(cssHueToRgb(m1, m2, hue + 1.0f / 3.0f) * 255.0f));
        color.g = clampToByte(std::round(cssHueToRgb(m1, m2, hue) * 255.0f));
        color.b = clampToByte(std::round(cssHueToRgb(m1, m2, hue - 1.0f / 3.0f) * 255.0f));
        withAlpha = name == "hsla";
    } else {
        return kOpaqueBlack;
    }
    color.a = withAlpha ? parseCssUnitComponent(pieces[3]) : 1.0f;
    if (color.a > 1.0f) {
        color.a = 1.0f;
    } else if (color.a <= 0.0f) {
        color.a = 0.0f;
    }
    return color;
}

} // namespace

CssColor parseCssColor(const std::string& text)
{
    std::string str = asciiLowercase(text);
    str.erase(std::remove(str.begin(), str.end(), ' '), str.end());

    for (const CssNamedColor& named : cssNamedColors) {
        if (str == named.name) {
            return named.color;
        }
    }

    if (!str.empty() && str[0] == '#') {
        return parseHexColor(str);
    }

    size_t open = str.find('(');
    size_t close = str.find(')');
    if (open != std::string::npos && close != std::string::npos && close == str.size() - 1) {
        std::string params = str.substr(open + 1, close - open - 1);
        return parseFunctionalColor(str.substr(0, open), splitString(params, ','));
    }
    return kOpaqueBlack;
}

} // namespace engine

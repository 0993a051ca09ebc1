// Parsing of the host's command line (see HostOptions.h).
#include "shell/HostOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// errno is cleared first so that only an ERANGE from this strtod counts: "1e999" fails, as do "3x"
// (text left over) and an empty or null text. The double is then narrowed to float; a value beyond
// float's range becomes infinite, which the callers' range checks reject.
bool parseFloat(const char* text, float* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value))
        return false;
    *out = static_cast<float>(value);
    return true;
}

bool parseUnsigned(const char* text, uint64_t maximum, uint64_t* out)
{
    // Signs are refused up front because strtoull accepts a leading '-' and negates the value, so
    // "-1" would otherwise read as the largest 64-bit number.
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    // Against a maximum of 1000, "1001" fails; a number too large for 64 bits sets ERANGE and
    // fails too.
    if (errno != 0 || *end != '\0' || value > maximum)
        return false;
    *out = value;
    return true;
}

} // namespace

// One static text; the caller prints it for --help and after a parse error.
const char* hostUsage()
{
    return "usage: game-runtime [options]\n"
           "  --bundle DIR        application bundle (boot scripts and resources)\n"
           "  --writable DIR      writable folder (default: per-user data folder)\n"
           "  --settings FILE     settings file (script key, container key, service ids)\n"
           "  --size WxH          screen size in points (default 375x812)\n"
           "  --scale S           screen scale (default 3)\n"
           "  --fps N             frames per second (default 60)\n"
           "  --frames N          stop after N frames with exit status 0\n"
           "  --capture FILE.png  write the last presented frame when the run ends\n"
           "                      (exit status 1 when it cannot be written)\n"
           "  --control           read commands from standard input:\n"
           "                      background | foreground | quit |\n"
           "                      touches began|moved|ended|cancelled ID:X,Y [ID:X,Y ...] |\n"
           "                      type TEXT | compose TEXT | commit | backspace | return |\n"
           "                      confirm | dismiss (the focused text input) |\n"
           "                      alertbutton (the button of the alert on top)\n"
           "  --help              this text\n";
}

bool parseHostOptions(int argc, const char* const* argv, HostOptions* out, std::string* error)
{
    // Filled in a local copy that reaches *out only at the end, so a failed parse leaves *out
    // untouched. A repeated option overrides its earlier value.
    HostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Takes the next argument as the value and advances i past it, so the loop never reads a
        // value as an option. An option given as the last argument fails with a message.
        auto value = [&](const char** v) {
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        // --help only sets a flag and parsing goes on, so an unknown option after it still fails.
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--control") {
            options.control = true;
        } else if (name == "--bundle") {
            if (!value(&v))
                return false;
            options.bundle = v;
        } else if (name == "--writable") {
            if (!value(&v))
                return false;
            options.writable = v;
        } else if (name == "--settings") {
            if (!value(&v))
                return false;
            options.settings = v;
        } else if (name == "--capture") {
            if (!value(&v))
                return false;
            options.capture = v;
        } else if (name == "--size") {
            if (!value(&v))
                return false;
            // Splits at the first 'x': "375x812" gives width 375 and height 812. "x812" leaves an
            // empty width and "375x" an empty height, and both fail in parseFloat.
            const char* x = std::strchr(v, 'x');
            std::string w = x ? std::string(v, x - v) : std::string();
            float width = 0, height = 0;
            if (!x || !parseFloat(w.c_str(), &width) || !parseFloat(x + 1, &height) || width < 1 || height < 1 ||
                width > 16384 || height > 16384) {
                *error = "--size wants WxH in points, e.g. 375x812";
                return false;
            }
            options.widthPoints = width;
            options.heightPoints = height;
        } else if (name == "--scale") {
            if (!value(&v))
                return false;
            float scale = 0;
            if (!parseFloat(v, &scale) || scale <= 0 || scale > 8) {
                *error = "--scale wants a number above 0 and at most 8";
                return false;
            }
            options.scale = scale;
        } else if (name == "--fps") {
            if (!value(&v))
                return false;
            uint64_t fps = 0;
            // Zero is refused here even though HostOptions reads 0 as the loop's default, so that
            // default is reached only by leaving the option out.
            if (!parseUnsigned(v, 1000, &fps) || fps == 0) {
                *error = "--fps wants a whole number from 1 to 1000";
                return false;
            }
            options.fps = static_cast<int>(fps);
        } else if (name == "--frames") {
            if (!value(&v))
                return false;
            uint64_t frames = 0;
            // Any 64-bit count is accepted, 0 included, which HostOptions reads as no frame limit.
            if (!parseUnsigned(v, UINT64_MAX, &frames)) {
                *error = "--frames wants a whole number";
                return false;
            }
            options.frames = frames;
        } else {
            *error = "unknown option " + name;
            return false;
        }
    }
    // The backing store is the size in pixels; keep it within what GL takes.
    if (std::floor(options.widthPoints * options.scale) > 16384 ||
        std::floor(options.heightPoints * options.scale) > 16384) {
        *error = "--size times --scale exceeds 16384 pixels";
        // The defaults give 375x812 points at scale 3, or 1125x2436 pixels. 16384 points at scale
        // 2 would be 32768 pixels and is refused, while floor lets 5461.4 points at scale 3
        // (16384.2 pixels) pass.
        return false;
    }
    *out = options;
    return true;
}

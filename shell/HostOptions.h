// Command-line options of the Linux host, which runs the application
// headless: where the bundle and the writable folder are, the settings file,
// the simulated screen, the frame rate and count, a screenshot at exit, and
// line commands on standard input.
#pragma once

#include <cstdint>
#include <string>

struct HostOptions {
    std::string bundle;        // --bundle DIR; empty: next to the executable
    std::string writable;      // --writable DIR; empty: per-user data folder
    std::string settings;      // --settings FILE; empty: no keys
    float widthPoints = 375;   // --size WxH (points)
    float heightPoints = 812;
    float scale = 3;           // --scale S
    int fps = 0;               // --fps N; 0: the loop's own default
    uint64_t frames = 0;       // --frames N; 0: until quit or a signal
    std::string capture;       // --capture FILE.png
    bool control = false;      // --control
    bool help = false;         // --help
};

// Parses argv into *out. False with a one-line reason in *error for an
// unknown option, a missing value or a value out of range.
bool parseHostOptions(int argc, const char* const* argv, HostOptions* out, std::string* error);

// The usage text printed for --help and after a bad option.
const char* hostUsage();

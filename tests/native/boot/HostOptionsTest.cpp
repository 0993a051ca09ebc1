// The host's command line: accepted forms and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "shell/HostOptions.h"

namespace {

// Runs the host's parser on the given options as if they came from a command line, so each test
// lists only its options.
bool parse(std::vector<const char*> args, HostOptions* out, std::string* error)
{
    // The program name takes the place of argv[0], so the given options start at position one as
    // in a real command line.
    args.insert(args.begin(), "game-runtime");
    return parseHostOptions(static_cast<int>(args.size()), args.data(), out, error);
}

} // namespace

TEST(HostOptions, DefaultsAndEveryOption)
{
    HostOptions o;
    std::string error;
    // With no options the defaults stand: 375 by 812 points at scale 3, with frames left at 0.
    ASSERT_TRUE(parse({}, &o, &error));
    EXPECT_EQ(o.widthPoints, 375);
    EXPECT_EQ(o.heightPoints, 812);
    EXPECT_EQ(o.scale, 3);
    EXPECT_EQ(o.frames, 0u);

    // "--size" joins width and height with an x, so "320x480" gives 320 and 480; "--control" takes
    // no value.
    ASSERT_TRUE(parse({"--bundle", "b", "--writable", "w", "--settings", "s.json", "--size", "320x480", "--scale",
                       "2", "--fps", "30", "--frames", "120", "--capture", "o.png", "--control"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.bundle, "b");
    EXPECT_EQ(o.writable, "w");
    EXPECT_EQ(o.settings, "s.json");
    EXPECT_EQ(o.widthPoints, 320);
    EXPECT_EQ(o.heightPoints, 480);
    EXPECT_EQ(o.scale, 2);
    EXPECT_EQ(o.fps, 30);
    EXPECT_EQ(o.frames, 120u);
    EXPECT_EQ(o.capture, "o.png");
    EXPECT_TRUE(o.control);

    // A later option overrides an earlier one (the example script relies on it).
    ASSERT_TRUE(parse({"--frames", "120", "--frames", "5"}, &o, &error));
    EXPECT_EQ(o.frames, 5u);
}

TEST(HostOptions, Refusals)
{
    // Each case must be refused: a missing, negative or non-numeric value, a zero or too-large
    // number, a size without both parts, or an unknown option.
    const std::vector<std::vector<const char*>> bad = {
        {"--frames"},          {"--frames", "-1"},  {"--frames", "ten"},  {"--size", "375"},
        {"--size", "0x10"},    {"--size", "ax10"},  {"--scale", "0"},     {"--scale", "nan"},
        {"--fps", "0"},        {"--fps", "5000"},   {"--whatever"},       {"--size", "8000x8000"},
    };
    for (const auto& args : bad) {
        HostOptions o;
        std::string error;
        // Printing args[0] tells which case failed.
        EXPECT_FALSE(parse(args, &o, &error)) << args[0];
        // A refusal must also leave a message.
        EXPECT_FALSE(error.empty());
    }
}

// Runs the real host on a small game that clears the screen green and asks
// the shell, through the bridge, for a toast or a splash; the game ends the
// run itself (close()) in the frame where its moment has come, and the test
// checks that the capture shows what a player would see then. The overlays
// change with the time since the game asked for them: a run whose frames
// stalled, or whose moment came late, tells nothing of that moment and is
// run again.
#include "../support/CapturedFrame.h"
#include "../support/HostProcess.h"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Frame = testsupport::CapturedFrame;
using testsupport::readPng;

// A 20 x 20 picture: the left half opaque red, the right half transparent.
bool writeSplash(const std::string& path)
{
    std::vector<uint8_t> rgba(20 * 20 * 4, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x) {
            uint8_t* p = &rgba[(y * 20 + x) * 4];
            p[0] = 255;
            p[3] = 255;
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 20;
    image.height = 20;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

const char* kBuiltin = "console.log('builtin ready');\n";

// How long a test tries for a run that reached its moment in time.
constexpr int kDeadlineSeconds = 240;

// Clears to green every frame; runs `setup` once and, in the frame where
// `ready(elapsedMs)` first holds, says when that was and the longest time
// between two of its later frames so far, and ends the run.
std::string gameScript(const std::string& setup, const std::string& ready)
{
    return "var gl = __gl; var bridge = new JavaScriptObjCBridge(); var t0 = -1, last = -1, gap = 0;\n"
           "globalThis.gameTick = function () {\n"
           "  gl.clearColor(0, 0.5, 0, 1); gl.clear(0x4000);\n"
           "  var now = performance.now();\n"
           "  if (t0 < 0) { t0 = now; " + setup + " }\n"
           "  else if (last > t0) gap = Math.max(gap, now - last);\n"
           "  last = now;\n"
           "  var elapsed = now - t0;\n"
           "  if (" + ready + ") {\n"
           "    console.log('CAPTURE AT ' + Math.round(elapsed) + ' ms, frames at most ' + Math.round(gap) + ' ms apart');\n"
           "    close();\n"
           "  }\n"
           "};\n";
}

class OverlayCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/overlay-capture-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        folder = dir;
        fs::create_directories(folder + "/bundle/jsb-adapter");
        std::ofstream(folder + "/bundle/jsb-adapter/jsb-builtin.js") << kBuiltin;
        ASSERT_TRUE(writeSplash(folder + "/bundle/splash.png"));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Runs the host on main.js until the game ends it at the moment
    // `ready(elapsedMs)` first holds, again until a run has reached that
    // moment by `atMostMs` with its frames after the first (which asks for
    // the overlay and draws its text) at most `gapMs` apart (the shell's
    // timers run between frames, and a stall holds them back); answers
    // whether such a run wrote its capture.
    bool runUntilCapture(const std::string& setup, const std::string& ready, int atMostMs, Frame* frame,
                         int gapMs = std::numeric_limits<int>::max())
    {
        std::ofstream(folder + "/bundle/main.js") << gameScript(setup, ready);
        const std::string png = folder + "/capture.png";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
        do {
            log.clear();
            std::error_code ec;
            fs::remove(png, ec);
            const int status = testsupport::runHost(
                {GAME_RUNTIME_PATH, "--bundle", folder + "/bundle", "--writable", folder + "/writable", "--settings",
                 std::string(ENGINE_SOURCE_DIR) + "/settings/sample-settings.json", "--size", "200x300", "--scale",
                 "1", "--frames", "3600", "--capture", png},
                {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2"}, nullptr, &log);
            int at = 0, gap = 0;
            const size_t said = log.find("JS: CAPTURE AT ");
            if (said == std::string::npos ||
                std::sscanf(log.c_str() + said, "JS: CAPTURE AT %d ms, frames at most %d ms apart", &at, &gap) != 2 ||
                !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return false;
            if (at <= atMostMs && gap <= gapMs)
                return readPng(png, frame);
        } while (std::chrono::steady_clock::now() < until);
        ADD_FAILURE() << "no run reached its moment by " << atMostMs << " ms with its frames at most " << gapMs
                      << " ms apart";
        return false;
    }

    std::string folder;
    std::string log;
};

bool isGreen(const uint8_t* p)
{
    return p[0] < 20 && p[1] > 110 && p[1] < 145 && p[2] < 20;
}

TEST_F(OverlayCaptureTest, ToastShowsItsTextOverTheGame)
{
    Frame frame;
    ASSERT_TRUE(runUntilCapture(
        "bridge.callStaticMethod('CBToast', 'showToast:location:showTime:', 'HELLO', 'center', 30);",
        "elapsed > 300", 2000, &frame)) // it fades out over 30 s
        << log;
    ASSERT_EQ(frame.width, 200);
    ASSERT_EQ(frame.height, 300);
    EXPECT_TRUE(isGreen(frame.at(100, 40))) << log;
    // The label's top edge is at half the screen height; its dark grey
    // background shows above the text, and the text is white.
    const uint8_t* background = frame.at(100, 153);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(background[c], 85, 12) << "channel " << c;
    int white = 0;
    for (int y = 150; y < 190; ++y)
        for (int x = 60; x < 140; ++x)
            if (frame.at(x, y)[0] > 200 && frame.at(x, y)[1] > 200 && frame.at(x, y)[2] > 200)
                ++white;
    EXPECT_GT(white, 20) << "no text in the toast";
}

TEST_F(OverlayCaptureTest, IndicatorToastDarkensTheGameUnderIt)
{
    Frame frame;
    ASSERT_TRUE(runUntilCapture(
        "bridge.callStaticMethod('CBToast', 'showIndicatorToast:location:showTime:', 'WAIT', 'top', 1);",
        "elapsed > 300", 60000, &frame)) // shown until hidden
        << log;
    // Black at 0.85 over the green, near the view's top-left corner (45 from the top).
    const uint8_t* p = frame.at(100, 47);
    EXPECT_LT(p[1], 40);
    EXPECT_GT(p[1], 5);
}

TEST_F(OverlayCaptureTest, SplashThenTheGameFadesIn)
{
    Frame early;
    // Two seconds of splash, then the game fades in over two more: a frame
    // before the two seconds shows the splash whole, however late the
    // shell's timer comes, and one at about three seconds, with no stall
    // to hold the timer back, the fade half done.
    const std::string splash = "bridge.callStaticMethod('Ravevid', 'setAppSplash:', 'splash.png');";
    ASSERT_TRUE(runUntilCapture(splash, "elapsed > 1000", 1900, &early)) << log;
    // The image's opaque half covers the game; through its transparent half
    // the game's view is still hidden.
    const uint8_t* red = early.at(40, 150);
    EXPECT_GT(red[0], 240);
    EXPECT_LT(red[1], 15);
    const uint8_t* hidden = early.at(160, 150);
    EXPECT_LT(hidden[1], 10) << "the game shows before the fade";

    Frame middle;
    log.clear();
    ASSERT_TRUE(runUntilCapture(splash, "elapsed > 3000", 3250, &middle, 250)) << log;
    EXPECT_GT(middle.at(40, 150)[0], 240);
    const int green = middle.at(160, 150)[1];
    EXPECT_GT(green, 128 * 0.2) << "the game has not begun to fade in";
    EXPECT_LT(green, 128 * 0.9) << "the fade is already over";
}

} // namespace

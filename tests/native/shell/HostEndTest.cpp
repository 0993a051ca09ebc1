// The real host's run ends the same way whatever ends it: the frame count,
// the "quit" control command, or the game itself through close() (in a
// frame or between frames). Each writes the capture asked for; a capture
// that cannot be written, or a run that presented no frame, is an error
// line and exit status 1.
#include "../support/CapturedFrame.h"
#include "../support/HostProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class HostEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.empty()); }

    // Runs the host on main.js with `extra` options and a capture to
    // `capture`, answering "quit" when the game prints "QUIT NOW" and a
    // touch when it prints "TOUCH NOW". Answers the wait status; the output
    // goes to `log`.
    int run(const std::string& mainScript, const std::vector<std::string>& extra, const std::string& capture,
            const std::string& size = "40x30")
    {
        std::ofstream(folder + "/bundle/main.js", std::ios::trunc) << mainScript;
        std::vector<std::string> args = {GAME_RUNTIME_PATH,
                                         "--bundle",
                                         folder + "/bundle",
                                         "--writable",
                                         folder + "/writable",
                                         "--settings",
                                         std::string(ENGINE_SOURCE_DIR) + "/settings/sample-settings.json",
                                         "--size",
                                         size,
                                         "--scale",
                                         "1",
                                         "--capture",
                                         capture};
        args.insert(args.end(), extra.begin(), extra.end());
        log.clear();
        return testsupport::runHost(
            args, {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2"},
            [](const std::string& line) {
                if (line.find("JS: QUIT NOW") != std::string::npos)
                    return std::string("quit\n");
                if (line.find("JS: TOUCH NOW") != std::string::npos)
                    return std::string("touches began 1:5,5\n");
                return std::string();
            },
            &log);
    }

    testsupport::HostScratch scratch;
    const std::string& folder = scratch.path;
    std::string log;
};

// Clears to blue every frame; at frame `at` runs `atFrame`. A run still
// going a minute after that says so and closes (the runs that end
// themselves end long before, however slowly a starved machine draws),
// and so does a frame after the game's closeGame() (which closes again).
std::string blueGame(const std::string& atFrame, const std::string& more = "", int at = 3)
{
    return "var gl = __gl; var frame = 0, closed = false, atTime = -1;\n"
           "function closeGame() { closed = true; close(); }\n"
           "globalThis.gameTick = function () {\n"
           "  if (closed) { console.log('a frame after close()'); close(); }\n"
           "  gl.clearColor(0, 0, 1, 1); gl.clear(0x4000);\n"
           "  if (++frame === " +
           std::to_string(at) + ") { atTime = performance.now(); " + atFrame +
           " }\n"
           "  if (atTime >= 0 && performance.now() - atTime > 60000) { console.log('still running'); close(); }\n"
           "};\n" +
           more;
}

// The frame limit only ends a run that neither ended nor closed itself.
const std::vector<std::string> kUntilEnded = {"--frames", "36000", "--control"};

bool isBlue(const testsupport::CapturedFrame& frame)
{
    if (frame.width != 40 || frame.height != 30)
        return false;
    const uint8_t* p = frame.at(20, 15);
    return p[0] < 10 && p[1] < 10 && p[2] > 245 && p[3] == 255;
}

TEST_F(HostEndTest, EveryEndingWritesTheCapture)
{
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        std::string heard = ""; // a line the game must have printed
    } cases[] = {
        {"--frames", blueGame(""), {"--frames", "5"}},
        {"quit", blueGame("console.log('QUIT NOW');"), kUntilEnded},
        {"close() in a frame", blueGame("closeGame();"), kUntilEnded},
        {"close() between frames",
         blueGame("console.log('TOUCH NOW');",
                  "jsb.onTouchStart = function () { console.log('touched'); closeGame(); };"),
         kUntilEnded, "JS: touched\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string png = folder + "/capture.png";
        std::error_code ec;
        fs::remove(png, ec);
        const int status = run(c.script, c.options, png);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
        testsupport::CapturedFrame frame;
        ASSERT_TRUE(testsupport::readPng(png, &frame)) << log;
        EXPECT_TRUE(isBlue(frame)) << log;
        EXPECT_NE(log.find("host: captured 40x30 frame to " + png), std::string::npos) << log;
        EXPECT_EQ(log.find("still running"), std::string::npos) << log;
        EXPECT_EQ(log.find("a frame after close()"), std::string::npos) << log;
        EXPECT_NE(log.find(c.heard), std::string::npos) << log;
    }
}

bool near(const uint8_t* p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12;
}

// A text-input box the game opened is in the capture with its keyboard,
// however soon after its opening the run ends: in the frame that opened it,
// before the text it is drawn with is ready, and by the frame count as by
// close() or quit. At 320x480 points the box lies above the 291-point
// keyboard: y 149-189 (one-line), 69-189 (multi-line).
TEST_F(HostEndTest, TheCaptureShowsTheBoxTheGameOpened)
{
    auto open = [](bool multiple) {
        return std::string("jsb.showInputBox({defaultValue: 'Hello', maxLength: 20, multiple: ") +
               (multiple ? "true" : "false") + "});";
    };
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        bool multiple = false;
    } cases[] = {
        {"close() in the first frame", blueGame(open(false) + "closeGame();", "", 1), kUntilEnded},
        {"close() at frame 60", blueGame(open(false) + "closeGame();", "", 60), kUntilEnded},
        {"opened at frame 1, --frames 3", blueGame(open(false), "", 1), {"--frames", "3"}},
        {"multi-line, quit", blueGame(open(true) + "console.log('QUIT NOW');", "", 1), kUntilEnded, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string png = folder + "/capture.png";
        std::error_code ec;
        fs::remove(png, ec);
        const int status = run(c.script, c.options, png, "320x480");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
        EXPECT_EQ(log.find("a frame after close()"), std::string::npos) << log;
        testsupport::CapturedFrame frame;
        if (!testsupport::readPng(png, &frame) || frame.width != 320 || frame.height != 480) {
            ADD_FAILURE() << "no 320x480 capture\n" << log;
            continue;
        }
        const int top = c.multiple ? 69 : 149, keyboardTop = 189;
        EXPECT_TRUE(near(frame.at(160, top - 4), 0, 0, 255)) << "the game above the box";
        EXPECT_TRUE(near(frame.at(200, keyboardTop - 10), 255, 255, 255)) << "the box";
        // Red 31, green 160, blue 20 at alpha 0.8 over the box's white.
        EXPECT_TRUE(near(frame.at(263, top + 5), 76, 179, 67)) << "the confirm button";
        int ink = 0;
        for (int y = top + 2; y < top + 38; ++y)
            for (int x = 2; x < 100; ++x)
                ink += frame.at(x, y)[0] < 100;
        EXPECT_GT(ink, 40) << "its text";
        for (int y : {keyboardTop + 2, 478})
            EXPECT_TRUE(near(frame.at(160, y), 209, 212, 217)) << "the keyboard at " << y;
    }
}

TEST_F(HostEndTest, ACaptureThatCannotBeWrittenFailsTheRun)
{
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        std::string capture;
        const char* error;
    } cases[] = {
        {"--frames, no such folder", blueGame(""), {"--frames", "5"}, folder + "/missing/capture.png",
         "game-runtime: cannot write the capture to "},
        {"quit, no such folder", blueGame("console.log('QUIT NOW');"), kUntilEnded, folder + "/missing/capture.png",
         "game-runtime: cannot write the capture to "},
        {"close(), no such folder", blueGame("closeGame();"), kUntilEnded, folder + "/missing/capture.png",
         "game-runtime: cannot write the capture to "},
        {"close(), a folder in the way", blueGame("closeGame();"), kUntilEnded, folder + "/bundle",
         "game-runtime: cannot write the capture to "},
        {"close() before any frame", "close();", kUntilEnded, folder + "/capture.png",
         "game-runtime: no frame was presented; nothing captured to "},
        // On a screen lower than the keyboard the box lies above its top.
        {"a box off the screen", blueGame("jsb.showInputBox({defaultValue: '', maxLength: 9, multiple: false});"
                                          "closeGame();"),
         kUntilEnded, folder + "/capture.png", "game-runtime: the text-input box does not show in the last frame; "
                                               "nothing captured to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = run(c.script, c.options, c.capture);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << log;
        EXPECT_NE(log.find(c.error + c.capture + "\n"), std::string::npos) << log;
        EXPECT_FALSE(fs::is_regular_file(c.capture)) << log;
        EXPECT_EQ(log.find("still running"), std::string::npos) << log;
        EXPECT_EQ(log.find("a frame after close()"), std::string::npos) << log;
    }
}

} // namespace

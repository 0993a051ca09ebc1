// The real host's run ends the same way whatever ends it: the frame count,
// the "quit" control command, or the game itself through close() (in a
// frame or between frames). Each writes the capture asked for; a capture
// that cannot be written, or a run that presented no frame, is an error
// line and exit status 1.
#include "../support/CapturedFrame.h"
#include "../support/HostProcess.h"

#include <gtest/gtest.h>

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
    int run(const std::string& mainScript, const std::vector<std::string>& extra, const std::string& capture)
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
                                         "40x30",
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

// Clears to blue every frame; at frame 3 runs `atThree`. A run still going
// at frame 500 says so (the runs that end themselves end long before), and
// so does a frame after the game's closeGame().
std::string blueGame(const std::string& atThree, const std::string& more = "")
{
    return "var gl = __gl; var frame = 0, closed = false;\n"
           "function closeGame() { closed = true; close(); }\n"
           "globalThis.gameTick = function () {\n"
           "  if (closed) console.log('a frame after close()');\n"
           "  gl.clearColor(0, 0, 1, 1); gl.clear(0x4000);\n"
           "  if (++frame === 3) { " +
           atThree +
           " }\n"
           "  if (frame === 500) console.log('still running at frame 500');\n"
           "};\n" +
           more;
}

const std::vector<std::string> kUntilEnded = {"--frames", "600", "--control"};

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

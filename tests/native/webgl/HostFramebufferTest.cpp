// The host's own framebuffer against scripts, through the real host and its
// captured frame: a script cannot delete it (a framebuffer deleted twice, or
// "_flushCommands" deletions of small names), and after a restart that
// left a script framebuffer bound the new scripts draw to the screen again.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Result of one host run: the frame's size and RGBA bytes read back from the PNG, the process's
// combined output, and its exit code, which stays -1 when the pipe could not be opened or the
// process did not exit normally. An empty rgba means no frame could be read.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::string log;
    int exitCode = -1;
};

// Boots a bundle made of main.js alone for a few frames; the last frame is
// captured.
Capture runHost(const std::string& mainJs, int frames)
{
    Capture capture;
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/host-framebuffer-XXXXXX";
    const char* dir = mkdtemp(pattern);
    // On failure the default Capture goes back, and expectGreen then stops at its exit-code check.
    if (!dir)
        return capture;
    const std::string folder = dir;
    fs::create_directories(folder + "/bundle/jsb-adapter");
    // The adapter script gives the tests' scripts the global gl they call, bound to __gl.
    std::ofstream(folder + "/bundle/jsb-adapter/jsb-builtin.js") << "var gl = __gl;\n";
    std::ofstream(folder + "/bundle/main.js") << mainJs;
    const std::string png = folder + "/frame.png";
    // Every path is single-quoted for the shell, and 2>&1 folds stderr into the pipe so the host's
    // errors land in the log. The frame is 32x24 at scale 1.
    const std::string command = "cd '" + folder + "' && EGL_PLATFORM=surfaceless LP_NUM_THREADS=2 '" +
                                GAME_RUNTIME_PATH + "' --bundle '" + folder + "/bundle' --writable '" + folder +
                                "/writable' --size 32x24 --scale 1 --frames " + std::to_string(frames) +
                                " --capture '" + png + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
        char chunk[4096];
        size_t n;
        // The loop reads to end of file, so by the time pclose runs the host has closed its
        // output.
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            capture.log.append(chunk, n);
        const int status = pclose(pipe);
        // A host killed by a signal has no exit status, so it is recorded as -1.
        capture.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, png.c_str())) {
        // The format is set after begin_read so libpng converts whatever the file holds to 4 bytes
        // a pixel. The 32x24 frame then needs 32*24*4 = 3072 bytes.
        image.format = PNG_FORMAT_RGBA;
        capture.width = static_cast<int>(image.width);
        capture.height = static_cast<int>(image.height);
        capture.rgba.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, capture.rgba.data(), 0, nullptr))
            capture.rgba.clear();
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the helper.
    fs::remove_all(folder, ec);
    return capture;
}

// Every pixel of the frame is green (the view keeps 5-6-5 bits at most).
void expectGreen(const Capture& capture)
{
    // ASSERT only leaves this helper, so callers get no further checks after a failure here.
    ASSERT_EQ(capture.exitCode, 0) << capture.log;
    ASSERT_FALSE(capture.rgba.empty()) << "no frame captured\n" << capture.log;
    size_t wrong = 0;
    for (size_t i = 0; i < capture.rgba.size(); i += 4) {
        // Stepping by 4 reads R, G and B and skips alpha. A margin of 8 from 0 or 255 absorbs the
        // rounding of reduced channel depths.
        if (capture.rgba[i] > 8 || capture.rgba[i + 1] < 247 || capture.rgba[i + 2] > 8)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "pixels not green; first pixel " << int(capture.rgba[0]) << ","
                         << int(capture.rgba[1]) << "," << int(capture.rgba[2]) << "\n"
                         << capture.log;
}

// Draws green to the screen every frame.
const char* const kDrawGreen = "globalThis.gameTick = function () {"
                               "  gl.bindFramebuffer(0x8D40, null);"
                               "  gl.clearColor(0, 1, 0, 1); gl.clear(0x4000);"
                               "};\n";

// Deleting twice, binding a deleted framebuffer, and deleting names 0 to 7 through _flushCommands
// must all leave the screen's framebuffer in place. The green frame captured after 4 frames shows
// that drawing to null still reaches the screen.
TEST(HostFramebuffer, ScriptsCannotDeleteTheScreensFramebuffer)
{
    const std::string script =
        std::string("var fb = gl.createFramebuffer(); gl.deleteFramebuffer(fb); gl.deleteFramebuffer(fb);\n"
                    "gl.bindFramebuffer(0x8D40, fb); gl.deleteFramebuffer(fb);\n"
                    "for (var name = 0; name < 8; ++name) gl._flushCommands(2, new Float32Array([27, name]), 0);\n") +
        kDrawGreen;
    expectGreen(runHost(script, 4));
}

TEST(HostFramebuffer, ARestartWithAScriptFramebufferBoundDrawsToTheScreenAgain)
{
    // A boot counter in the writable folder survives the restart. The first boot leaves a script
    // framebuffer bound, with scissor and colour-mask state, then restarts from its tick. The
    // second boot logs and draws green.
    const std::string script =
        std::string("var fu = jsb.FileUtils.getInstance(), path = fu.getWritablePath() + 'boots.txt';\n"
                    "var boot = (parseInt(fu.getStringFromFile(path), 10) || 0) + 1;\n"
                    "fu.writeStringToFile(String(boot), path);\n"
                    "if (boot === 1) {\n"
                    "  var fb = gl.createFramebuffer(), rb = gl.createRenderbuffer();\n"
                    "  gl.bindRenderbuffer(0x8D41, rb); gl.renderbufferStorage(0x8D41, 0x8D62, 4, 4);\n"
                    "  gl.bindFramebuffer(0x8D40, fb); gl.framebufferRenderbuffer(0x8D40, 0x8CE0, 0x8D41, rb);\n"
                    "  gl.enable(0x0C11); gl.scissor(0, 0, 1, 1); gl.colorMask(0, 0, 0, 0);\n"
                    "  globalThis.gameTick = function () { __restartVM(); };\n"
                    "} else {\n"
                    "  console.log('second boot');\n") +
        kDrawGreen + "}\n";
    // Eight frames leave room for the first boot's tick, the restart, and several frames of the
    // second boot before capture.
    Capture capture = runHost(script, 8);
    // The log line proves the second boot ran, so a green frame cannot come from the first boot
    // alone.
    EXPECT_NE(capture.log.find("JS: second boot"), std::string::npos) << capture.log;
    expectGreen(capture);
}

} // namespace

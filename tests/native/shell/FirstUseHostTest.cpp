// The real host loads the libraries of rarely used services when a script
// first uses them, not at start: a game that draws nothing runs with none of
// them loaded, and a game that draws text loads the text libraries then and
// draws. The dynamic loader's own trace (LD_DEBUG=files) tells what was
// loaded.
#include "../support/HostProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class FirstUseHostTest : public ::testing::Test {
protected:
    // The scratch folder must exist, because `run` writes the bundle and the loader trace into it.
    void SetUp() override { ASSERT_FALSE(folder.empty()); }

    // Runs the host for two frames on `main`; the libraries it loaded.
    std::set<std::string> run(const std::string& main)
    {
        std::ofstream(folder + "/bundle/main.js") << main;
        // LD_DEBUG_OUTPUT makes the loader write its trace to files named `loader.<pid>`, one per
        // process, not to the pipe; surfaceless EGL and the null audio driver let the host run
        // without a display or sound device.
        const std::string command = "EGL_PLATFORM=surfaceless LP_NUM_THREADS=2 ALSOFT_DRIVERS=null ALSOFT_LOGLEVEL=0 "
                                    "LD_DEBUG=files LD_DEBUG_OUTPUT='" + folder + "/loader' '" +
                                    std::string(GAME_RUNTIME_PATH) + "' --bundle '" + folder + "/bundle' --writable '" +
                                    folder + "/writable' --frames 2 2>&1";
        // Clears the log so that each run's log holds only that run's output.
        log.clear();
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return {};
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            log.append(chunk, n);
        pclose(pipe);
        std::set<std::string> loaded;
        // Reads every `loader*` file, since each process the host starts writes its own.
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("loader", 0) != 0)
                continue;
            std::ifstream trace(entry.path());
            std::string line;
            while (std::getline(trace, line)) {
                const size_t at = line.find("file=");
                // Only "generating link map" lines mark a library being mapped; the name runs from
                // after "file=" to the next space, so "file=libcairo.so.2 [0];  generating link
                // map" gives "libcairo.so.2".
                if (at != std::string::npos && line.find("generating link map") != std::string::npos)
                    loaded.insert(line.substr(at + 5, line.find(' ', at) - at - 5));
            }
            // Deleting the trace keeps this run's libraries out of the next run's set.
            fs::remove(entry.path());
        }
        return loaded;
    }

    testsupport::HostScratch scratch;
    // Declared after `scratch`, so it binds to a path that is already built.
    const std::string& folder = scratch.path;
    std::string log;
};

const char* const kRarelyUsed[] = {
    "libcurl.so.4",    "libssl.so.3",    "libcrypto.so.3",    "libgstreamer-1.0.so.0", "libsndfile.so.1",
    "libcairo.so.2",   "libpango-1.0.so.0", "libpangocairo-1.0.so.0", "libfontconfig.so.1", "libjpeg.so.62",
    "libpng16.so.16",  "libtiff.so.6",   "libwebp.so.7",      "libminizip.so.1",      "libplist-2.0.so.3",
    "libbrotlidec.so.1",
};

} // namespace

TEST_F(FirstUseHostTest, NothingLoadedUntilUsed)
{
    std::set<std::string> loaded = run("globalThis.gameTick = function () {};");
    // The script engine must appear in the trace, so the absences checked next come from a working
    // trace and not from an empty one.
    ASSERT_TRUE(loaded.count("libjavascriptcoregtk-4.1.so.0")) << log;
    for (const char* library : kRarelyUsed)
        EXPECT_EQ(loaded.count(library), 0u) << library;

    // The canvas callback counts pixels whose alpha byte is nonzero, so "lit pixels: true" shows
    // that the text really drew.
    loaded = run(R"(
        var canvas = new jsb.CanvasRenderingContext2D(64, 32), lit = 0;
        canvas._setCanvasBufferUpdatedCallback(function (rgba) {
            lit = 0;
            for (var i = 3; i < rgba.length; i += 4) if (rgba[i]) lit++;
        });
        canvas.font = '20px sans-serif';
        canvas.fillStyle = '#ffffff';
        canvas.fillText('Hi', 4, 24);
        console.log('lit pixels: ' + (lit > 0));
        globalThis.gameTick = function () {};
    )");
    EXPECT_NE(log.find("JS: lit pixels: true"), std::string::npos) << log;
    EXPECT_TRUE(loaded.count("libpangocairo-1.0.so.0"));
    EXPECT_TRUE(loaded.count("libcairo.so.2"));
    // Drawing text must not pull in the network library along with the text ones.
    EXPECT_EQ(loaded.count("libcurl.so.4"), 0u);
}

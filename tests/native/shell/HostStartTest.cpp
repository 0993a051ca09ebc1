// The real host started on hostile inputs from outside the game: a settings
// file whose fields have the wrong type, and a bundle whose project.json and
// script-supplied JSON are nested hundreds of thousands of levels deep.
#include "../support/HostProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch folder from `HostScratch`; `SetUp` puts a `main.js` with an empty
// `gameTick` in its bundle so the host always has a game to start, and a test may overwrite it.
class HostStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.empty());
        std::ofstream(folder + "/bundle/main.js") << "globalThis.gameTick = function () {};";
    }

    // Runs the host for one frame; answers its exit status, output in `log`.
    int run(const std::string& settings)
    {
        // The command goes through the shell: the two variables prefix only this run, the paths
        // are single-quoted, and `2>&1` joins stderr to stdout so `log` holds both streams;
        // `--frames 2` keeps a healthy start short.
        const std::string command = "EGL_PLATFORM=surfaceless LP_NUM_THREADS=2 '" + std::string(GAME_RUNTIME_PATH) +
                                    "' --bundle '" + folder + "/bundle' --writable '" + folder +
                                    "/writable' --settings '" + settings + "' --frames 2 2>&1";
        // `popen` failing answers -1, a value no real exit status (0 to 255) can take.
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return -1;
        char chunk[4096];
        size_t n;
        // Reads until end of file, that is until the host's output is closed, so `log` holds
        // everything the run printed.
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            log.append(chunk, n);
        const int status = pclose(pipe);
        // A run ended by a signal also answers -1, so a crash never passes for the expected status
        // 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testsupport::HostScratch scratch;
    const std::string& folder = scratch.path;
    std::string log;
};

TEST_F(HostStartTest, SettingsOfTheWrongTypeStopTheStartByName)
{
    // Each pair is a settings text and the quoted field name the refusal must mention; the nested
    // case expects the inner name `"id"`, not `"channelUser"`.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"statisticsEndpoint": 42})", "\"statisticsEndpoint\""},
        {R"({"channelUser": {"id": 7}})", "\"id\""},
        {R"({"maxInflatedBytes": "a lot"})", "\"maxInflatedBytes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::ofstream(folder + "/settings.json") << c.first;
        log.clear();
        EXPECT_EQ(run(folder + "/settings.json"), 2) << log;
        EXPECT_NE(log.find(c.second), std::string::npos) << log;
        // No mention of `gameTick` means the start stopped before the game's script was reached.
        EXPECT_EQ(log.find("gameTick"), std::string::npos);
    }
    // 200000 opening brackets and no closing ones; the host must answer status 2 with a depth
    // message, and only the first 400 characters of the output are shown on failure because it may
    // be long.
    const std::string deep(200000, '[');
    std::ofstream(folder + "/settings.json") << deep;
    log.clear();
    EXPECT_EQ(run(folder + "/settings.json"), 2) << log.substr(0, 400);
    EXPECT_NE(log.find("nested deeper than"), std::string::npos) << log.substr(0, 400);
}

TEST_F(HostStartTest, DeeplyNestedJsonFromTheBundleAndScriptsIsRefused)
{
    // `serviceClassPath` holds 200000 opening brackets; unlike bad settings, this only gives a
    // "cannot read" line and the run still ends with status 0.
    std::ofstream(folder + "/bundle/project.json") << "{\"serviceClassPath\":" << std::string(200000, '[');
    // The deep call must return undefined, and the shallow call after it must still return
    // something, showing the bridge keeps working after the refusal.
    std::ofstream(folder + "/bundle/main.js")
        << "var bridge = new JavaScriptObjCBridge();\n"
           "var r = bridge.callStaticMethod('RootViewController', 'dictionaryWithJsonString:', '['.repeat(300000));\n"
           "console.log('deep json gives ' + typeof r);\n"
           "var ok = bridge.callStaticMethod('RootViewController', 'dictionaryWithJsonString:', '{\"a\":[1]}');\n"
           "console.log('shallow json gives ' + typeof ok);\n"
           "globalThis.gameTick = function () {};\n";
    EXPECT_EQ(run(std::string(ENGINE_SOURCE_DIR) + "/settings/sample-settings.json"), 0) << log.substr(0, 2000);
    EXPECT_NE(log.find("cannot read"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("JS: deep json gives undefined"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("JS: shallow json gives"), std::string::npos) << log.substr(0, 2000);
}

} // namespace

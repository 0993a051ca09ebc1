// Local XMLHttpRequests (the game's own files, read on the network thread)
// while the release in force is made or changes: each response is a file of
// the release in force, whole. Managers made one after another never show a
// reader the shipped copy of a file storage holds, and a folder swapped
// under the reads (as a hot update puts its release in place: one exchange,
// or two renames) gives each read one side's file whole, never a failure, a
// cut or a mix.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "ScriptAppSupport.h"
#include "hotupdate/HotUpdateFiles.h"
#include "platform/FileUtils.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& contents)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// A manifest of one asset, x.txt, holding `contents`.
std::string manifestOf(const std::string& version, const std::string& contents)
{
    return "{\"version\": \"" + version + "\", \"assets\": {\"x.txt\": {\"path\": \"x.txt\", \"md5\": \"" +
           engine::extension::md5OfText(contents) + "\", \"size\": " + std::to_string(contents.size()) + "}}}\n";
}

// Reads x.txt by a relative URL again and again, `inFlight` at a time, and
// counts the responses that are not one of `wanted`.
const char* kReader = R"(
var reads = 0, wrong = [], inFlight = 0, reading = true;
function read() {
    var x = new XMLHttpRequest();
    ++inFlight;
    x.open('GET', 'x.txt');
    x.onloadend = function () {
        --inFlight;
        ++reads;
        if (wanted.indexOf(x.status + ' ' + x.responseText) < 0 && wrong.length < 5)
            wrong.push(x.status + ' "' + x.responseText.substr(0, 16) + '" (' + x.responseText.length + ')');
        if (reading)
            read();
    };
    x.send();
}
for (var i = 0; i < 16; ++i)
    read();
)";

class LocalRequestsAcrossReleasesTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/local-requests-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = std::string(pattern) + "/";
        app = nettest::startScriptApp("");
        ASSERT_GT(app->launches, 0);
        saved = engine::FileUtils::getInstance()->getOriginalSearchPaths();
    }

    void TearDown() override
    {
        if (app && app->launches > 0) {
            evalText("reading = false;");
            apptest::pumpUntil([this] { return evalText("inFlight") == "0"; });
        }
        engine::FileUtils::getInstance()->setSearchPaths(saved);
        apptest::AppTest::TearDown();
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    // Stops the reads and waits for those in flight.
    void stopReading()
    {
        evalText("reading = false;");
        ASSERT_TRUE(apptest::pumpUntil([this] { return evalText("inFlight") == "0"; }));
    }

    std::string scratch;
    std::vector<std::string> saved;
};

} // namespace

// A game reads x.txt, which its update (2.0, in storage) changed, while it
// makes manager after manager of that storage: each one finds the shipped
// manifest beside storage's, and no read meanwhile gives the shipped x.txt.
TEST_F(LocalRequestsAcrossReleasesTest, ManagersMadeMeanwhileNeverShowTheShippedCopy)
{
    writeFile(scratch + "app/project.manifest", manifestOf("1.0", "shipped"));
    writeFile(scratch + "app/x.txt", "shipped");
    writeFile(scratch + "store/project.manifest", manifestOf("2.0", "updated"));
    writeFile(scratch + "store/x.txt", "updated");
    const std::string make = "new jsb.AssetsManager('project.manifest', '" + scratch + "store');";
    evalText("jsb.FileUtils.getInstance().setSearchPaths(['" + scratch + "app/']);" + make +
             "var wanted = ['200 updated'];" + kReader);
    int rounds = 0;
    ASSERT_TRUE(apptest::pumpUntil([&] {
        evalText("for (var i = 0; i < 10; ++i) " + make);
        return ++rounds >= 300 && std::stol(evalText("reads")) >= 3000;
    }));
    stopReading();
    EXPECT_EQ(evalText("wrong.join(', ')"), "") << "of " << evalText("reads") << " reads";
    EXPECT_EQ(evalText("new jsb.AssetsManager('project.manifest', '" + scratch +
                       "store').getLocalManifest().getVersion()"),
              "2.0");
}

// The folder the reads resolve into is swapped for another one and back, by
// one exchange and by two renames (storage's path then names nothing for a
// moment), between the network thread's resolving, opening and reading.
TEST_F(LocalRequestsAcrossReleasesTest, AFolderSwappedUnderTheReadsGivesOneSideWhole)
{
    const std::string live = scratch + "live", next = scratch + "next", aside = scratch + "aside";
    const std::string a(3000, 'A'), b(7000, 'B');
    writeFile(live + "/x.txt", a);
    writeFile(next + "/x.txt", b);
    evalText("jsb.FileUtils.getInstance().setSearchPaths(['" + live + "/']);"
             "var wanted = ['200 " + a + "', '200 " + b + "'];" +
             kReader);
    engine::FileUtils* files = engine::FileUtils::getInstance();
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "one exchange" : "a pair of renames");
        const long before = std::stol(evalText("reads"));
        int swaps = 0;
        ASSERT_TRUE(apptest::pumpUntil([&] {
            for (int i = 0; i < 50; ++i, ++swaps) {
                files->changeUnderReaders([&] {
                    if (exchange) {
                        renameat2(AT_FDCWD, live.c_str(), AT_FDCWD, next.c_str(), RENAME_EXCHANGE);
                    } else {
                        rename(live.c_str(), aside.c_str());
                        rename(next.c_str(), live.c_str());
                        rename(aside.c_str(), next.c_str());
                    }
                });
            }
            return swaps >= 5000 && std::stol(evalText("reads")) - before >= 3000;
        }));
        EXPECT_EQ(evalText("wrong.join(', ')"), "") << "of " << evalText("reads") << " reads";
    }
    stopReading();
}

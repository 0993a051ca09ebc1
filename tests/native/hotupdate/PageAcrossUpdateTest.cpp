// A web page of the game across an update, run through the real host and
// its web helper as the docs say a game must do it: the update that changes
// a file of the page brings the whole page in one folder (one archive of the
// page's folder; the rest of the release stays as shipped), and the game
// loads the page again after event 8. The page reports, through the game's
// scheme, which of its files it ran: the shipped page before the update,
// the new page whole (none of its files missing) after it.
#include "UpdateTestSupport.h"


using hutest::Asset;
using hutest::Release;
using hutest::replaced;

namespace {

// The page of release `version`: its html, a script every release keeps as
// it is, and one the update changes.
std::vector<std::string> pageOf(const std::string& version)
{
    return {"help/index.html=<html><body><script src=\"keep.js\"></script><script src=\"app.js\"></script>"
            "<script>location.href = 'game://page?html=" + version +
                "&keep=' + (typeof KEEP === 'undefined' ? 'missing' : KEEP) + '&app=' + "
                "(typeof APP === 'undefined' ? 'missing' : APP);</script></body></html>",
            "help/keep.js=var KEEP = 'kept';", "help/app.js=var APP = '" + version + "';"};
}

// Loads the page, updates, and loads it again from the frame of event 8.
const char* kGame = R"(var am = new jsb.AssetsManager('project.manifest', 'STORE');
var view = new jsb.WebView();
var loads = 0;
view.setJavascriptInterfaceScheme('game');
view.setOnJSCallback(function (v, url) {
    console.log('PAGE ' + url + ' under ' + am.getLocalManifest().getVersion());
    if (++loads === 1) {
        am.setEventCallback(function (e) {
            var code = e.getEventCode();
            if (code === 8)
                view.loadFile('help/index.html');
            else if (code !== 3 && code !== 5 && code !== 6)
                console.log('FAILED event ' + code + ' ' + e.getAssetId() + ' ' + e.getMessage());
        });
        am.update();
    } else {
        console.log('PAGES DONE');
    }
});
view.setOnDidFailLoading(function (v, url) { console.log('FAILED the load of ' + url); });
view.loadFile('help/index.html');
)";

} // namespace

TEST_F(UpdateTest, APageUpdatedWholeAndLoadedAgainAfterEvent8IsTheNewOne)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#else
    // 1.0 ships the page as files (and its archive only in the manifest);
    // 2.0 changes app.js, so its archive holds the whole page again.
    const std::string shippedPage = hutest::makeZip(scratch, pageOf("1.0"));
    const std::string newPage = hutest::makeZip(scratch, pageOf("2.0"));
    Release shippedRelease = release("1.0", {Asset{"help", "help.zip", shippedPage, true, ""},
                                             Asset{"data.txt", "data.txt", "data", false, ""}});
    shippedRelease.versionUrl.clear();
    Release next = release("2.0", {Asset{"help", "help.zip", newPage, true, ""},
                                   Asset{"data.txt", "data.txt", "data", false, ""}});
    next.versionUrl.clear();
    serve(next);
    write("app/project.manifest", shippedRelease.manifestText());
    write("app/data.txt", "data");
    for (const std::string& entry : pageOf("1.0"))
        write("app/" + entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    write("app/jsb-adapter/jsb-builtin.js", "");
    write("app/main.js", replaced(kGame, "STORE", scratch + "store"));
    std::filesystem::create_directories(scratch + "writable");

    std::string log;
    ASSERT_TRUE(hutest::runGameUntil(GAME_RUNTIME_PATH, scratch, {"ALSOFT_DRIVERS=null"}, "PAGES DONE", &log)) << log;
    EXPECT_EQ(log.find("JS: FAILED"), std::string::npos) << log;
    const size_t before = log.find("JS: PAGE game://page?html=1.0&keep=kept&app=1.0 under 1.0\n");
    EXPECT_NE(before, std::string::npos) << log;
    EXPECT_NE(log.find("JS: PAGE game://page?html=2.0&keep=kept&app=2.0 under 2.0\n", before), std::string::npos)
        << log;
    EXPECT_EQ(hutest::readFile(storage + "help/keep.js"), "var KEEP = 'kept';");
#endif
}

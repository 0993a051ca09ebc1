// A game that reads every file of its release on every frame while it
// updates itself, driven through the real host: from update() until the
// frame that delivers event 8 every read gives the release the manager
// reports (the old one), and from that frame on the new one; never a file of
// the other release, never "" for a file the release holds, and
// isFileExist agrees. Two updates in a row, 1.0 (shipped) to 2.0 (storage
// empty before) and 2.0 to 3.0, whose files are changed, kept from storage,
// dropped (the shipped file shows through again), left to the shipped file,
// and added. A game that puts storage first in its search paths at boot, and
// one that leaves them to the manager (the bundle's root ""), each with 300
// and 2,000 files.
#include "UpdateTestSupport.h"

using hutest::Asset;
using hutest::Release;
using hutest::replaced;

namespace {

// File i and what a game reads of it under release r (1, 2, 3), by i % 5:
// changed by every release; changed by 2.0 and kept by 3.0; changed by 2.0
// and dropped by 3.0 (the shipped file then); left to the shipped file by
// 2.0 and changed by 3.0; added by 3.0. "" when there is no such file. The
// game's script says the same.
std::string nameOf(int i)
{
    return "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
}

// Whether release r's manifest lists file i.
bool lists(int i, int r)
{
    return !(i % 5 == 2 && r == 3) && !(i % 5 == 4 && r < 3);
}

std::string holds(int i, int r)
{
    const std::string n = nameOf(i);
    switch (i % 5) {
    case 0:
        return std::to_string(r) + ":" + n;
    case 1:
        return (r == 1 ? "1:" : "2:") + n;
    case 2:
        return (r == 2 ? "2:" : "1:") + n;
    case 3:
        return (r == 3 ? "3:" : "1:") + n;
    default:
        return r == 3 ? "3:" + n : "";
    }
}

const char* kGame = R"(var fu = jsb.FileUtils.getInstance();
STORAGE_FIRST
function nameOf(i) { return 'd' + (i % 7) + '/f' + i + '.txt'; }
function holds(i, r) {
    var n = nameOf(i);
    switch (i % 5) {
    case 0: return r + ':' + n;
    case 1: return (r == 1 ? 1 : 2) + ':' + n;
    case 2: return (r == 2 ? 2 : 1) + ':' + n;
    case 3: return (r == 3 ? 3 : 1) + ':' + n;
    default: return r == 3 ? '3:' + n : '';
    }
}
var am = null, reads = 0, wrong = 0, updates = 0, startNext = true, ended = false;
function check(when) {
    var r = {'1.0': 1, '2.0': 2, '3.0': 3}[am.getLocalManifest().getVersion()];
    for (var i = 0; i < FILES; ++i) {
        var want = holds(i, r), got = fu.getStringFromFile(nameOf(i)), there = fu.isFileExist(nameOf(i));
        ++reads;
        if (got !== want || there !== (want !== '')) {
            if (wrong++ < 10)
                console.log('WRONG ' + when + ' under ' + r + ': ' + nameOf(i) + ' read "' + got + '", exists ' +
                            there + '; the release holds "' + want + '"');
        }
    }
}
function end(line) {
    ended = true;
    console.log(line);
    console.log('END');
}
function start() {
    am = new jsb.AssetsManager('project.manifest', 'STORE');
    check('new');
    am.setEventCallback(function (e) {
        var code = e.getEventCode();
        if (code == 8) {
            check('event8');
            ++updates;
            startNext = true;
        } else if (code != 3 && code != 5 && code != 6) {
            end('FAILED event ' + code + ' ' + e.getAssetId() + ' ' + e.getMessage());
        }
    });
    am.update();
    check('update');
}
globalThis.gameTick = function () {
    if (ended)
        return;
    if (startNext) {
        startNext = false;
        if (updates == 2)
            end('READS ' + reads + ' WRONG ' + wrong + ' VERSION ' + am.getLocalManifest().getVersion());
        else
            start();
        return;
    }
    check('frame');
};
)";

} // namespace

TEST_F(UpdateTest, EveryFrameReadsTheReleaseInForceWholeThroughUpdates)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#else
    struct Case {
        int files;
        bool storageFirst;
    };
    int index = 0;
    for (const Case& c : {Case{300, true}, Case{300, false}, Case{2000, true}, Case{2000, false}}) {
        SCOPED_TRACE(std::to_string(c.files) + " files, " +
                     (c.storageFirst ? "storage first" : "search paths left to the manager"));
        const std::string base = scratch + "game" + std::to_string(index) + "/";
        const std::string tag = std::to_string(index++);
        // The releases, each fetched from a package folder of its own.
        std::vector<Asset> assets[4];
        for (int i = 0; i < c.files; ++i) {
            for (int r = 1; r <= 3; ++r) {
                if (!lists(i, r))
                    continue;
                const std::string contents = holds(i, r);
                assets[r].push_back(Asset{nameOf(i), nameOf(i), contents, false, ""});
                if (r == 1)
                    hutest::writeFile(base + "app/" + nameOf(i), contents);
                else if (contents != holds(i, r - 1))
                    write("served/pkg" + tag + "-" + std::to_string(r) + "/" + nameOf(i), contents);
            }
        }
        Release shippedRelease = release("1.0", assets[1]);
        shippedRelease.versionUrl.clear();
        shippedRelease.manifestUrl = url("p" + tag + "-2.manifest");
        Release second = release("2.0", assets[2]);
        second.versionUrl.clear();
        second.packageUrl = url("pkg" + tag + "-2/");
        second.manifestUrl = url("p" + tag + "-3.manifest");
        Release third = release("3.0", assets[3]);
        third.versionUrl.clear();
        third.packageUrl = url("pkg" + tag + "-3/");
        third.manifestUrl = url("p" + tag + "-3.manifest");
        write("served/p" + tag + "-2.manifest", second.manifestText());
        write("served/p" + tag + "-3.manifest", third.manifestText());
        hutest::writeFile(base + "app/project.manifest", shippedRelease.manifestText());
        hutest::writeFile(base + "app/jsb-adapter/jsb-builtin.js", "");
        const std::string store = base + "store/";
        std::string game = replaced(kGame, "FILES", std::to_string(c.files));
        game = replaced(game, "STORE", store);
        game = replaced(game, "STORAGE_FIRST",
                        c.storageFirst ? "fu.setSearchPaths(['" + store + "'].concat(fu.getSearchPaths()));" : "");
        hutest::writeFile(base + "app/main.js", game);
        std::filesystem::create_directories(base + "writable");

        hutest::Child host(GAME_RUNTIME_PATH,
                           {"--bundle", base + "app", "--writable", base + "writable", "--frames", "36000"},
                           {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_DRIVERS=null",
                            "ALSOFT_LOGLEVEL=0"});
        std::string line, result;
        while (host.readLine(&line) && line != "JS: END") {
            if (line.rfind("JS: READS ", 0) == 0 || line.rfind("JS: FAILED ", 0) == 0)
                result = line.substr(4);
        }
        const std::string wrongLines = [&] {
            std::string out;
            size_t at = 0;
            while ((at = host.output.find("JS: WRONG", at)) != std::string::npos) {
                const size_t end = host.output.find('\n', at);
                out += host.output.substr(at, end - at) + "\n";
                at = end;
            }
            return out;
        }();
        ASSERT_EQ(result.rfind("READS ", 0), 0u) << result << "\n" << wrongLines;
        EXPECT_NE(result.find(" WRONG 0 VERSION 3.0"), std::string::npos) << result << "\n" << wrongLines;
        // Reads went on through both updates: at least one frame of each
        // besides the checks at new, update() and event 8.
        EXPECT_GT(std::stol(result.substr(6)), static_cast<long>(c.files) * 8) << result;
    }
#endif
}

// A game that saves with sys.localStorage on every frame while it updates
// itself, driven through the real host: a storage folder that holds the
// writable folder (the folder itself, "." inside it, an ancestor, a link to
// it) is refused as the manager is made, and an update into a folder inside
// the writable folder installs while every save that returned stays in a
// store that passes SQLite's integrity check. An update replaces its storage
// folder whole: with the writable folder as storage, the store's rollback
// journal was carried into the new release while a save was under way and
// rolled the store back after the switch, undoing saves and damaging pages.
#include "UpdateTestSupport.h"

#include <sqlite3.h>

using hutest::Asset;
using hutest::Release;
using hutest::replaced;

namespace {

const char* kGame = R"(var fu = jsb.FileUtils.getInstance();
var writable = fu.getWritablePath();
// Storage folders that hold the writable folder: no manager of theirs works.
var refused = 0;
[writable, '.', writable + '..', writable + 'update/..', 'LINK'].forEach(function (path) {
    var m = new jsb.AssetsManager('project.manifest', path);
    if (m.getStoragePath() !== '' || m.getState() !== 0) {
        console.log('FAILED storage "' + path + '" taken as ' + m.getStoragePath() + ', state ' + m.getState());
        return;
    }
    var heard = [];
    m.setEventCallback(function (e) { heard.push(e.getEventCode()); });
    m.update();
    if (heard.join() === '0')
        ++refused;
    else
        console.log('FAILED storage "' + path + '": update() raised ' + heard.join());
});
console.log('REFUSED ' + refused);

var saves = 0, ended = false;
function save() {
    sys.localStorage.setItem('save' + saves, 'value ' + saves);
    sys.localStorage.setItem('last', String(saves));
    ++saves;
}
function end(line) {
    ended = true;
    console.log(line);
    console.log('END');
}
var am = new jsb.AssetsManager('project.manifest', writable + 'update');
am.setEventCallback(function (e) {
    var code = e.getEventCode();
    save();
    if (code == 8)
        end('SAVES ' + saves + ' VERSION ' + am.getLocalManifest().getVersion());
    else if (code != 3 && code != 5 && code != 6)
        end('FAILED event ' + code + ' ' + e.getAssetId() + ' ' + e.getMessage());
});
am.update();
globalThis.gameTick = function () {
    if (!ended)
        save();
};
)";

// Runs a statement on the store and answers its rows, one text per row
// (the first column).
std::vector<std::string> rowsOf(sqlite3* db, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return {"cannot prepare " + sql + ": " + sqlite3_errmsg(db)};
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        rows.push_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return rows;
}

} // namespace

TEST_F(UpdateTest, SavesMadeThroughAnUpdateStayAndStorageNeverHoldsTheWritableFolder)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#else
    const std::string base = scratch + "game/";
    const std::string writable = base + "writable/";
    std::filesystem::create_directories(writable);
    std::filesystem::create_directory_symlink(writable, scratch + "alias");
    std::vector<Asset> assets;
    for (int i = 0; i < 60; ++i)
        assets.push_back(hutest::plain("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
                                       std::string(3000 + i, static_cast<char>('a' + i % 26))));
    Release shippedRelease = release("1.0");
    shippedRelease.versionUrl.clear();
    Release next = release("2.0", assets);
    next.versionUrl.clear();
    serve(next);
    hutest::writeFile(base + "app/project.manifest", shippedRelease.manifestText());
    hutest::writeFile(base + "app/jsb-adapter/jsb-builtin.js", "");
    hutest::writeFile(base + "app/main.js", replaced(kGame, "LINK", scratch + "alias"));

    std::string result, refused;
    {
        hutest::Child host(GAME_RUNTIME_PATH,
                           {"--bundle", base + "app", "--writable", writable, "--frames", "360000"},
                           {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_DRIVERS=null",
                            "ALSOFT_LOGLEVEL=0"});
        std::string line;
        while (host.readLine(&line) && line != "JS: END") {
            if (line.rfind("JS: REFUSED ", 0) == 0)
                refused = line.substr(4);
            if (line.rfind("JS: SAVES ", 0) == 0 || (result.empty() && line.rfind("JS: FAILED ", 0) == 0))
                result = line.substr(4);
        }
        // The process ends as a killed game does: every save that returned
        // is on disk.
        ASSERT_EQ(refused, "REFUSED 5") << host.output;
        ASSERT_EQ(result.rfind("SAVES ", 0), 0u) << host.output;
        EXPECT_NE(result.find(" VERSION 2.0"), std::string::npos) << result;
    }
    const long saves = std::stol(result.substr(6));
    // Saves went on through the update: at least one frame besides those
    // of its events.
    EXPECT_GT(saves, static_cast<long>(assets.size()));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((writable + "jsb.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(rowsOf(db, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
    EXPECT_EQ(rowsOf(db, "SELECT value FROM data WHERE key = 'last';"),
              std::vector<std::string>{std::to_string(saves - 1)});
    std::vector<std::string> lost;
    for (long i = 0; i < saves; ++i) {
        if (rowsOf(db, "SELECT value FROM data WHERE key = 'save" + std::to_string(i) + "';") !=
            std::vector<std::string>{"value " + std::to_string(i)})
            lost.push_back("save" + std::to_string(i));
    }
    sqlite3_close(db);
    EXPECT_TRUE(lost.empty()) << lost.size() << " saves lost, the first " << lost.front();
    // Nothing was made for a refused storage path.
    EXPECT_FALSE(std::filesystem::exists(scratch + "game/writable_temp"));
    EXPECT_FALSE(std::filesystem::exists(scratch + "alias_temp"));
    auto tree = hutest::treeOf(writable + "update");
    tree.erase("project.manifest");
    std::map<std::string, std::string> expected;
    for (const Asset& a : assets)
        expected[a.path] = a.contents;
    EXPECT_EQ(tree, expected);
#endif
}

// Managers of one process that share a storage folder: one checks or updates
// it at a time (the others are refused with event 1 and say why), none
// deletes or judges what another uses, every one takes the release another
// puts in place, and a launch check whose storage changed under it judges
// nothing. A game that makes managers every frame beside its updates and
// checks, driven through the real host.
#include "UpdateTestSupport.h"

#include <future>

#include "base/AsyncTaskPool.h"
#include "hotupdate/AssetsManagerExInternal.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using hutest::Asset;
using hutest::plain;
using hutest::Release;
using hutest::replaced;
using hutest::Updater;

namespace {

std::string inUse(const std::string& storage)
{
    return "Another manager of this process is checking or updating " + storage + "; try again once it has ended";
}

} // namespace

// Each case starts from the shipped release 1.0 with 2.0 served; the two
// managers share the storage folder. One of them installs 2.0 and never
// hears of the other; the other is refused while it works (event 1 saying
// why), takes 2.0 as its release, and then finds nothing newer.
TEST_F(UpdateTest, ManagersOfOneStorageFolderWorkOneAtATime)
{
    using Event = EventAssetsManagerEx;
    write("app/project.manifest", release("1.0", {plain("a.txt", "a1"), plain("b.txt", "b1")}).manifestText());
    serve(release("2.0", {plain("a.txt", "a2"), plain("b.txt", "b1"), plain("c.txt", "c2")}));
    struct Case {
        const char* name;
        // Runs the case; answers the manager that installs.
        std::function<Updater*(Updater& a, Updater& b)> run;
        bool refused; // the other heard event 1 first
    };
    const Case cases[] = {
        {"two updates at once",
         [](Updater& a, Updater& b) {
             a.manager->update();
             b.manager->update();
             return &a;
         },
         true},
        {"a check while an update runs",
         [](Updater& a, Updater& b) {
             a.manager->update();
             b.manager->checkUpdate();
             return &a;
         },
         true},
        {"an update while a check runs, and again once it has ended",
         [](Updater& a, Updater& b) {
             a.manager->checkUpdate();
             b.manager->update();
             EXPECT_TRUE(hutest::pumpUntil([&] { return a.saw(Event::EVENT_NEWER_VERSION); }));
             EXPECT_EQ(a.codes(), std::vector<int>{Event::EVENT_NEWER_VERSION});
             b.manager->update();
             return &b;
         },
         true},
        {"an update of one after the other's failed: the failed one's transfer is dropped",
         [&](Updater& a, Updater& b) {
             std::filesystem::rename(scratch + "served/pkg", scratch + "served/held");
             b.manager->update();
             EXPECT_TRUE(hutest::pumpUntil([&] { return b.ended(); }));
             EXPECT_EQ(b.manager->getState(), AssetsManagerEx::STATE_BROKEN);
             std::filesystem::rename(scratch + "served/held", scratch + "served/pkg");
             a.manager->update();
             EXPECT_TRUE(hutest::pumpUntil(
                     [&] { return a.manager->getState() == AssetsManagerEx::STATE_TRANSFERRING || a.ended(); }));
             EXPECT_EQ(b.manager->getState(), AssetsManagerEx::STATE_IDLE);
             b.events.clear();
             return &a;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hutest::waitForWorkers();
        std::filesystem::remove_all(storage);
        std::filesystem::remove_all(temp);
        Updater a(shipped, storage);
        Updater b(shipped, storage);
        Updater* installer = c.run(a, b);
        Updater& other = installer == &a ? b : a;
        ASSERT_TRUE(hutest::pumpUntil([&] { return installer->ended(); }));
        // The second manager was refused first: event 1, saying why.
        if (c.refused) {
            ASSERT_FALSE(b.events.empty());
            EXPECT_EQ(b.events.front().code, Event::EVENT_MANIFEST_FETCH_FAILED);
            EXPECT_EQ(b.events.front().message, inUse(storage));
            EXPECT_EQ(b.events.front().assetId, "");
            if (installer == &b)
                b.events.erase(b.events.begin());
        }
        EXPECT_EQ(installer->codes().back(), Event::EVENT_ALL_DONE);
        for (int failure : {Event::EVENT_MANIFEST_FETCH_FAILED, Event::EVENT_MANIFEST_UNREADABLE,
                            Event::EVENT_ASSET_FAILED, Event::EVENT_FINISHED_WITH_FAILURES})
            EXPECT_FALSE(installer->saw(failure)) << failure;
        // The release put in place is the other's too.
        EXPECT_EQ(other.manager->getState(), AssetsManagerEx::STATE_IDLE);
        EXPECT_EQ(other.manager->getLocalManifest()->getVersion(), "2.0");
        EXPECT_EQ(hutest::treeOf(storage).count("c.txt"), 1u);
        other.events.clear();
        other.manager->checkUpdate();
        ASSERT_TRUE(hutest::pumpUntil([&] { return !other.codes().empty(); }));
        EXPECT_EQ(other.codes(), std::vector<int>{Event::EVENT_NOTHING_NEWER});
        files->setSearchPaths(savedSearchPaths);
    }
}

// Managers made at every turn while another updates, and kept: none of them
// deletes what the update uses or sets storage aside, the update installs,
// and each takes its release. A script's loadRemoteManifest while the
// update runs answers false.
TEST_F(UpdateTest, ManagersMadeDuringAnUpdateLeaveItAlone)
{
    using Event = EventAssetsManagerEx;
    write("app/project.manifest", release("1.0", {plain("a.txt", "a1"), plain("b.txt", "b1")}).manifestText());
    std::vector<Asset> assets;
    for (int i = 0; i < 60; ++i)
        assets.push_back(plain("f" + std::to_string(i) + ".txt", "file " + std::to_string(i)));
    serve(release("2.0", assets));
    Updater first(shipped, storage);
    std::vector<std::unique_ptr<Updater>> kept;
    first.manager->update();
    bool refusedRemote = false;
    ASSERT_TRUE(hutest::pumpUntil([&] {
        kept.push_back(std::make_unique<Updater>(shipped, storage));
        if (!refusedRemote && first.manager->getState() == AssetsManagerEx::STATE_TRANSFERRING) {
            auto* remote = new engine::extension::Manifest(release("3.0", assets).manifestText(), storage);
            EXPECT_FALSE(kept.back()->manager->loadRemoteManifest(remote));
            remote->dropRef();
            refusedRemote = true;
        }
        return first.ended();
    }));
    EXPECT_TRUE(refusedRemote);
    EXPECT_EQ(first.codes().back(), Event::EVENT_ALL_DONE);
    EXPECT_FALSE(first.saw(Event::EVENT_MANIFEST_UNREADABLE));
    EXPECT_FALSE(first.saw(Event::EVENT_ASSET_FAILED));
    for (int i = 0; i < 4; ++i)
        kept.push_back(std::make_unique<Updater>(shipped, storage));
    hutest::waitForWorkers();
    hutest::pumpOnce();
    for (const auto& k : kept) {
        EXPECT_EQ(k->manager->getLocalManifest()->getVersion(), "2.0");
        EXPECT_TRUE(k->events.empty());
    }
    EXPECT_EQ(hutest::treeOf(storage).size(), 61u);
}

// Storage's record of its files' sizes goes while the launch's check of a
// large release waits for its worker (a cleaner, or storage replaced): the
// check judges nothing, and the release stays in force.
TEST_F(UpdateTest, ALaunchCheckWhoseStorageRecordWentJudgesNothing)
{
    write("app/project.manifest", release("1.0", {plain("a.txt", "a1"), plain("b.txt", "b1")}).manifestText());
    installRelease(release("2.0", {plain("a.txt", "a2"), plain("b.txt", "b2")}));
    ASSERT_TRUE(std::filesystem::exists(storage + ".hotupdate/stored"));
    const size_t atOnceBefore = engine::extension::hotupdate::gStorageCheckedAtOnceBelow;
    engine::extension::hotupdate::gStorageCheckedAtOnceBelow = 0;
    // The worker is held until the record has gone.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    engine::AsyncTaskPool::shared()->submit(engine::AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr,
                                            [released] { released.wait(); });
    {
        Updater u(shipped, storage);
        std::filesystem::remove(storage + ".hotupdate/stored");
        go.set_value();
        hutest::waitForWorkers();
        hutest::pumpOnce();
        EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
        EXPECT_TRUE(std::filesystem::exists(storage + "project.manifest"));
        u.manager->checkUpdate();
        ASSERT_TRUE(hutest::pumpUntil([&] { return !u.codes().empty(); }));
        EXPECT_EQ(u.codes(), std::vector<int>{EventAssetsManagerEx::EVENT_NOTHING_NEWER});
    }
    engine::extension::hotupdate::gStorageCheckedAtOnceBelow = atOnceBefore;
}

namespace {

// The game: a manager updates the release in force to the next one, @UPDATES@
// times (each release names the next as its remote manifest), each once a
// check has been answered since the last; every frame it makes @MADE@
// managers of the same storage folder and keeps one, and one kept manager
// checks. An update refused because another manager works is tried again
// the next frame. At the end every kept manager must report the last
// release, and a new one too.
const char* kGame = R"(var fu = jsb.FileUtils.getInstance();
var kept = [], updater = null, updates = 0, retry = false, ended = false, checker = 0;
var refusals = 0, answers = 0, answered = true, frame = 0;
var REFUSED = 'Another manager of this process is checking or updating @STORE@/; try again once it has ended';
function end(line) {
    if (ended)
        return;
    ended = true;
    console.log(line);
    console.log('END');
}
function watch(am, name) {
    am.setEventCallback(function (e) {
        var code = e.getEventCode();
        if (this !== am)
            end('FAILED ' + name + ': this is not the manager');
        if (code == 1 && e.getMessage() == REFUSED) {
            ++refusals;
            if (am === updater)
                retry = true;
        } else if (code == 8 && am === updater) {
            ++updates;
            updater = null;
            answered = false;
        } else if (code == 3 || code == 4) {
            if (am !== updater) {
                ++answers;
                answered = true;
            }
        } else if (code != 5 && code != 6) {
            end('FAILED ' + name + ' event ' + code + ' ' + e.getAssetId() + ' ' + e.getMessage());
        }
    });
}
function make(keep) {
    var am = new jsb.AssetsManager('project.manifest', '@STORE@');
    if (keep) {
        watch(am, 'kept ' + kept.length);
        kept.push(am);
    }
    return am;
}
// Two updates asked at once: the later one is refused.
updater = make(true);
var second = make(true);
updater.update();
second.update();
globalThis.gameTick = function () {
    if (ended)
        return;
    ++frame;
    if (retry) {
        retry = false;
        updater.update();
    }
    if (!updater && updates == @UPDATES@) {
        var last = make(false), stale = [];
        for (var i = 0; i < kept.length; ++i) {
            if (kept[i].getLocalManifest().getVersion() != last.getLocalManifest().getVersion())
                stale.push(i + ':' + kept[i].getLocalManifest().getVersion());
        }
        end('UPDATES ' + updates + ' REFUSED ' + refusals + ' ANSWERED ' + answers + ' VERSION ' + last.getLocalManifest().getVersion() + ' KEPT ' + kept.length +
            ' STALE [' + stale.join(' ') + '] STORED ' + fu.getStringFromFile('@STORE@/project.manifest').length);
        return;
    }
    // Between two updates, a check is answered first.
    if (!updater && answered) {
        updater = make(true);
        updater.update();
    }
    for (var m = 0; m < @MADE@; ++m)
        make(m == 0);
    // One kept manager checks, while the update runs and between updates.
    var c = kept[checker++ % kept.length];
    if (c !== updater && c.getState() != 13)
        c.checkUpdate();
    if (frame % 8 == 0)
        jsb.garbageCollect();
};
)";

} // namespace

// Issue: managers made every frame beside an update and a check, kept across
// each switch: every update installs, nothing is set aside, nothing crashes,
// and every kept manager ends on the last release. A release of 1,100 assets
// (each update changing 20) puts a launch's check of storage on a worker.
TEST_F(UpdateTest, ManagersMadeEveryFrameBesideUpdatesAndChecks)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#else
    constexpr int kAssets = 1100;
    constexpr int kUpdates = 4;
    auto nameOf = [](int i) { return "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt"; };
    // Release r changes files 0 to 19; the others stay as shipped.
    auto releaseNumber = [&](int r) {
        std::vector<Asset> assets;
        for (int i = 0; i < kAssets; ++i)
            assets.push_back(Asset{nameOf(i), nameOf(i), std::to_string(i < 20 ? r : 1) + ":" + nameOf(i), false, ""});
        Release made = release(std::to_string(r) + ".0", assets);
        made.versionUrl.clear();
        made.packageUrl = url("pkg" + std::to_string(r) + "/");
        made.manifestUrl = url("p" + std::to_string(std::min(r + 1, kUpdates + 1)) + ".manifest");
        for (int i = 0; i < 20 && r > 1; ++i)
            write("served/pkg" + std::to_string(r) + "/" + nameOf(i), std::to_string(r) + ":" + nameOf(i));
        return made;
    };
    for (int r = 2; r <= kUpdates + 1; ++r)
        write("served/p" + std::to_string(r) + ".manifest", releaseNumber(r).manifestText());
    const std::string base = scratch + "game/";
    hutest::writeFile(base + "app/project.manifest", releaseNumber(1).manifestText());
    hutest::writeFile(base + "app/jsb-adapter/jsb-builtin.js", "");
    const std::string store = base + "store";
    std::string game = replaced(kGame, "@STORE@", store);
    game = replaced(game, "@UPDATES@", std::to_string(kUpdates));
    game = replaced(game, "@MADE@", "5");
    hutest::writeFile(base + "app/main.js", game);
    std::filesystem::create_directories(base + "writable");

    hutest::Child host(GAME_RUNTIME_PATH, {"--bundle", base + "app", "--writable", base + "writable", "--frames", "200000"},
                       {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_DRIVERS=null", "ALSOFT_LOGLEVEL=0"});
    std::string line, result;
    while (host.readLine(&line) && line != "JS: END") {
        if (line.rfind("JS: UPDATES ", 0) == 0 || line.rfind("JS: FAILED ", 0) == 0)
            result = line.substr(4);
    }
    EXPECT_EQ(result.rfind("UPDATES 4 ", 0), 0u) << result << "\n" << host.output.substr(0, 20000);
    EXPECT_NE(result.find(" VERSION 5.0 "), std::string::npos) << result;
    EXPECT_NE(result.find(" STALE [] "), std::string::npos) << result;
    EXPECT_EQ(host.output.find("set aside"), std::string::npos) << host.output.substr(0, 20000);
    EXPECT_EQ(hutest::readFile(store + "/d0/f0.txt"), "5:d0/f0.txt");
#endif
}

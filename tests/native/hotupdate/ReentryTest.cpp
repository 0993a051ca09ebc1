// Every public call of the manager made from inside the handler of every
// event code, in releases that end each way (all done, finished with
// failures, nothing newer, manifest missing or unreadable, no local
// manifest): whatever the call, each step happens once, the counters stay
// consistent, and storage holds either the whole old release or the whole
// new one. The runs of one release go side by side, each with its own
// folders and its own copy of the served files.
#include "UpdateTestSupport.h"

#include <algorithm>
#include <set>

#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/EventAssetsManagerEx.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using engine::extension::Manifest;
using engine::extension::ManifestAsset;
using hutest::Asset;
using hutest::Release;

namespace {

// The calls made from inside an event handler; each run makes exactly one of them, at the first
// event that carries its code.
enum class Call {
    CheckUpdate,
    Update,
    PrepareUpdate,
    DownloadFailedAssets,
    LoadLocalManifest,
    LoadRemoteManifest,
    ClearEventCallback,
    RejectingVerify,
    OneTaskAtATime,
    Getters,
    Drop,
};

// Each call with the name used in traces; runScenario makes one run per entry for every code a
// scenario lists, so a scenario with the four codes 3, 5, 6 and 8 starts 44 managers.
const std::vector<std::pair<Call, const char*>> kCalls = {
    {Call::CheckUpdate, "checkUpdate"},
    {Call::Update, "update"},
    {Call::PrepareUpdate, "prepareUpdate"},
    {Call::DownloadFailedAssets, "downloadFailedAssets"},
    {Call::LoadLocalManifest, "loadLocalManifest"},
    {Call::LoadRemoteManifest, "loadRemoteManifest"},
    {Call::ClearEventCallback, "setEventCallback(null)"},
    {Call::RejectingVerify, "setVerifyCallback(refuse)"},
    {Call::OneTaskAtATime, "setMaxConcurrentTask(1)"},
    {Call::Getters, "getters"},
    {Call::Drop, "drop the manager"},
};

// One event as the handler saw it, with the manager's file counters read at that moment, or 0 and
// 0 once the manager was dropped.
struct Seen {
    int code;
    std::string assetId;
    int downloaded;
    int total;
};

// One manager and what happened to it; the handler and the settle check reach it through a raw
// pointer, while the owning vector keeps it alive until runScenario returns.
struct UpdateRun {
    int code = 0;
    Call call = Call::Getters;
    const char* callName = "";
    std::string base;
    std::string shipped;
    AssetsManagerEx* manager = nullptr;
    // Set before the call is made, so a call that raises the same code again does not inject a
    // second time.
    bool injected = false;
    std::vector<Seen> events;
    // The first event, kept: it tells whether its manager still lives.
    EventAssetsManagerEx* kept = nullptr;
    // How many polls in a row found the run at rest; reset to 0 whenever it is busy.
    int stableTurns = 0;

    std::string name() const { return std::string(callName) + " at event " + std::to_string(code); }
    // A dropped manager counts as at rest; any state outside the five listed means a step is still
    // under way.
    bool settled() const
    {
        if (!manager)
            return true;
        const int s = manager->getState();
        return s == AssetsManagerEx::STATE_NEW || s == AssetsManagerEx::STATE_IDLE ||
               s == AssetsManagerEx::STATE_OUTDATED || s == AssetsManagerEx::STATE_CURRENT ||
               s == AssetsManagerEx::STATE_BROKEN;
    }
    int count(int code) const
    {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [code](const Seen& s) { return s.code == code; }));
    }
};

// Makes the run's call on its manager from inside the handler; Drop releases the test's reference
// and nulls the pointer, so later events and the checks treat the manager as gone.
void inject(UpdateRun& run)
{
    AssetsManagerEx* m = run.manager;
    switch (run.call) {
    case Call::CheckUpdate:
        m->checkUpdate();
        break;
    case Call::Update:
        m->update();
        break;
    case Call::PrepareUpdate:
        m->prepareUpdate();
        break;
    case Call::DownloadFailedAssets:
        m->downloadFailedAssets();
        break;
    case Call::LoadLocalManifest:
        m->loadLocalManifest(run.shipped);
        break;
    case Call::LoadRemoteManifest: {
        // A manifest that only names a version; the manager must refuse it at every event, and the
        // test's reference is released either way.
        auto* remote = new Manifest("{\"version\": \"9.0\"}", run.base);
        EXPECT_FALSE(m->loadRemoteManifest(remote)) << run.name();
        remote->dropRef();
        break;
    }
    case Call::ClearEventCallback:
        m->setEventCallback(nullptr);
        break;
    case Call::RejectingVerify:
        m->setVerifyCallback([](const std::string&, ManifestAsset) { return false; });
        break;
    case Call::OneTaskAtATime:
        m->setMaxConcurrentTask(1);
        break;
    case Call::Getters:
        // Downloaded bytes may exceed the total by one before the check fails.
        EXPECT_LE(m->getDownloadedFiles(), m->getTotalFiles()) << run.name();
        EXPECT_GE(m->getDownloadedFiles(), 0) << run.name();
        EXPECT_LE(m->getDownloadedBytes(), m->getTotalBytes() + 1) << run.name();
        m->getLocalManifest();
        m->getRemoteManifest();
        m->getStoragePath();
        break;
    case Call::Drop:
        m->dropRef();
        run.manager = nullptr;
        break;
    }
}

// An uncompressed asset whose name and path are the same.
Asset plain(const std::string& path, const std::string& contents) { return Asset{path, path, contents, false, ""}; }

} // namespace

class ReentryTest : public UpdateTest {
protected:
    struct Scenario {
        const char* name;
        bool check;                 // start with checkUpdate, else update
        bool withLocal = true;      // a shipped manifest that loads
        std::vector<int> codes;     // events to call from
        std::function<void(Release& remote, Release& local)> build;
        bool canFinish;             // the new release may end up in storage
    };

    // The old release, cached in storage: "keep" stays, "a" changes, "gone"
    // is dropped by the new one.
    Release oldRelease(const std::string& root) const
    {
        // Every URL sits under the run's own root, so runs going side by side never fetch one
        // another's files.
        Release r = release("1.0", {plain("keep.txt", "kept"), plain("a.txt", "old a"), plain("gone.txt", "gone")});
        r.packageUrl = url(root + "pkg/");
        r.manifestUrl = url(root + "project.manifest");
        r.versionUrl = url(root + "version.manifest");
        return r;
    }

    void runScenario(const Scenario& scenario, std::set<int>* codesCalledFrom)
    {
        SCOPED_TRACE(scenario.name);
        std::vector<std::unique_ptr<UpdateRun>> runs;
        std::map<std::string, std::string> oldTree, newTree;
        int index = 0;
        for (int code : scenario.codes) {
            for (const auto& call : kCalls) {
                auto run = std::make_unique<UpdateRun>();
                run->code = code;
                run->call = call.first;
                run->callName = call.second;
                // The scenario name and a running index, e.g. "done0/" to "done43/", give each run
                // its folders and served files.
                const std::string root = std::string(scenario.name) + std::to_string(index++) + "/";
                run->base = scratch + root;
                run->shipped = run->base + "app/project.manifest";

                Release old = oldRelease(root);
                // The remote starts as a copy of the cached release at 2.0; build may reshape it
                // and may also repoint the cached release's URLs.
                Release remote = old;
                remote.version = "2.0";
                scenario.build(remote, old);
                // The shipped manifest is 0.9 with no assets, older than the 1.0 cached in
                // storage; without withLocal it is not JSON at all.
                Release shipped = old;
                shipped.version = "0.9";
                shipped.assets.clear();
                hutest::writeFile(run->shipped, scenario.withLocal ? shipped.manifestText() : "{ not a manifest");
                hutest::writeFile(run->base + "store/project.manifest", old.manifestText());
                for (const Asset& a : old.assets)
                    hutest::writeFile(run->base + "store/" + a.path, a.contents);
                write("served/" + root + "project.manifest", remote.manifestText());
                // The version manifest is whatever manifestText(false) gives for the remote.
                write("served/" + root + "version.manifest", remote.manifestText(false));
                for (const Asset& a : remote.assets)
                    write("served/" + root + "pkg/" + a.path, a.contents);
                // The expected trees are built from the first run only; every run of a scenario
                // seeds the same files and applies the same build.
                if (oldTree.empty()) {
                    oldTree = hutest::treeOf(run->base + "store");
                    oldTree.erase("project.manifest");
                    newTree = oldTree;
                    newTree.erase("gone.txt");
                    for (const Asset& a : remote.assets)
                        if (!a.compressed)
                            newTree[a.path] = a.contents;
                    // The archive is expected unpacked into its own entries, dotfile included,
                    // with no trace of the archive itself.
                    newTree["z/inner.txt"] = "inner";
                    newTree["z/.dot"] = "dot";
                }

                UpdateRun* r = run.get();
                r->manager = new AssetsManagerEx(r->shipped, r->base + "store");
                r->manager->setEventCallback([r](EventAssetsManagerEx* e) {
                    // The first event is held so that, once the manager may be gone, the test can
                    // still ask whether it lives.
                    if (!r->kept)
                        r->kept = static_cast<EventAssetsManagerEx*>(e->holdRef());
                    // The step that raised the event the manager was dropped
                    // from ends as it began; the manager goes with it.
                    AssetsManagerEx* m = r->manager;
                    r->events.push_back({e->getEventCode(), e->getAssetId(), m ? m->getDownloadedFiles() : 0,
                                         m ? m->getTotalFiles() : 0});
                    // Only the first event with the run's code triggers the call.
                    if (!r->injected && e->getEventCode() == r->code) {
                        r->injected = true;
                        inject(*r);
                    }
                });
                runs.push_back(std::move(run));
            }
        }
        // All runs start together and are pumped together until each has settled.
        for (auto& run : runs) {
            if (scenario.check)
                run->manager->checkUpdate();
            else
                run->manager->update();
        }
        // Settled: a resting state seen on several turns in a row (a call
        // queued from a handler runs on the next turn).
        ASSERT_TRUE(hutest::pumpUntil(
            [&] {
                bool all = true;
                for (auto& run : runs) {
                    // A call queued from a handler runs on a later turn and makes the run busy
                    // again, so only five quiet polls in a row count as settled.
                    run->stableTurns = run->settled() ? run->stableTurns + 1 : 0;
                    all = all && run->stableTurns >= 5;
                }
                return all;
            },
            60));

        for (auto& run : runs) {
            SCOPED_TRACE(run->name());
            // Recorded only when the code was really raised; the test's last check needs every
            // code reached somewhere.
            if (run->injected)
                codesCalledFrom->insert(run->code);
            // Counters never say more files are done than there are.
            for (const Seen& s : run->events) {
                EXPECT_LE(s.downloaded, s.total);
                EXPECT_GE(s.downloaded, 0);
            }
            // At most one end of the whole update, and nothing of a transfer
            // after it.
            EXPECT_LE(run->count(EventAssetsManagerEx::EVENT_ALL_DONE), 1);
            bool ended = false;
            std::set<std::string> doneInTransfer;
            for (const Seen& s : run->events) {
                if (ended) {
                    // Once the whole update has ended, only the two version events may follow.
                    EXPECT_TRUE(s.code == EventAssetsManagerEx::EVENT_NOTHING_NEWER ||
                                s.code == EventAssetsManagerEx::EVENT_NEWER_VERSION)
                        << "event " << s.code << " after the update ended";
                }
                if (s.code == EventAssetsManagerEx::EVENT_ALL_DONE)
                    ended = true;
                // Within one transfer each asset ends once.
                if (s.code == EventAssetsManagerEx::EVENT_ASSET_DONE ||
                    s.code == EventAssetsManagerEx::EVENT_ASSET_FAILED) {
                    // insert returns false for an asset that already ended in this transfer.
                    EXPECT_TRUE(doneInTransfer.insert(s.assetId).second) << s.assetId << " ended twice";
                }
                // A finish with failures closes the transfer, so a retry from downloadFailedAssets
                // may end the same assets again.
                if (s.code == EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES)
                    doneInTransfer.clear();
            }
            // The manifest is fetched once per request that needs it.
            int manifestFetches = 0;
            // The server log holds every run's requests; the run's unique root picks out its own
            // manifest fetches.
            const std::string root = run->base.substr(scratch.size());
            for (const auto& request : server->log())
                manifestFetches += request.path == "/files/" + root + "project.manifest";
            EXPECT_LE(manifestFetches, 1);

            // Storage holds one whole release: the new one exactly when the
            // update says it finished.
            auto tree = hutest::treeOf(run->base + "store");
            // Every run must leave the manifest in storage, whatever its call did.
            EXPECT_EQ(tree.erase("project.manifest"), 1u);
            // A run whose handler was cleared before the end never sees that event, yet its live
            // manager can still report the current 2.0.
            const bool finished =
                run->count(EventAssetsManagerEx::EVENT_ALL_DONE) == 1 ||
                (run->manager && run->manager->getState() == AssetsManagerEx::STATE_CURRENT &&
                 run->manager->getLocalManifest()->getVersion() == "2.0");
            if (finished) {
                EXPECT_TRUE(scenario.canFinish);
                EXPECT_EQ(tree, newTree);
                EXPECT_FALSE(std::filesystem::exists(run->base + "store_temp/.hotupdate"));
                if (run->manager) {
                    EXPECT_EQ(run->manager->getDownloadedFiles(), run->manager->getTotalFiles());
                }
            } else if (!run->manager) {
                // A dropped manager's last step ends as it began, so storage may hold either whole
                // release.
                EXPECT_TRUE(tree == oldTree || (scenario.canFinish && tree == newTree));
            } else {
                EXPECT_EQ(tree, oldTree);
            }
            if (run->call == Call::Drop && run->injected) {
                ASSERT_NE(run->kept, nullptr);
                // The event held since the start must no longer reach a manager once the handler
                // dropped it.
                EXPECT_EQ(run->kept->getAssetsManagerEx(), nullptr) << "the dropped manager still lives";
            }
            // Releases the held event and any manager the run still owns.
            if (run->kept)
                run->kept->dropRef();
            if (run->manager)
                run->manager->dropRef();
            run->manager = nullptr;
        }
    }
};

TEST_F(ReentryTest, EveryCallFromInsideEveryEvent)
{
    // An archive with a folder entry, a plain file and a dotfile; newTree expects the two files
    // under z.
    const std::string pack = hutest::makeZip(scratch, {"z/", "z/inner.txt=inner", "z/.dot=dot"});
    // Keeps one file, changes another, adds a hidden file, a file under a dotted folder and the
    // archive; gone.txt is left out, so the update drops it.
    auto fullRelease = [&](Release& remote, Release&) {
        remote.assets = {plain("keep.txt", "kept"), plain("a.txt", "new a"), plain(".hidden.txt", "hidden"),
                         plain("res/.cfg/x.txt", "config"), Asset{"pack", "pack.zip", pack, true, ""}};
    };
    // Each scenario lists only the codes its run can raise, and canFinish says whether the new
    // release may reach storage.
    std::vector<Scenario> scenarios = {
        {"done", false, true, {3, 5, 6, 8}, fullRelease, true},
        {"check", true, true, {3, 5}, fullRelease, true},
        {"failures", false, true, {3, 5, 6, 7, 9, 10},
         [&](Release& remote, Release&) {
             // An asset named missing and an archive that is not one; the run ends with failures
             // and may not finish.
             remote.assets = {plain("keep.txt", "kept"), plain("a.txt", "new a"),
                              Asset{"missing", "missing.txt", "never served", false, ""},
                              Asset{"pack", "pack.zip", "PK not an archive", true, ""}};
         },
         false},
        {"current", false, true, {4, 5}, [](Release& remote, Release&) { remote.version = "1.0"; }, false},
        {"nomanifest", false, true, {1, 5},
         [&](Release&, Release& local) {
             // With no version URL the manager goes straight to the manifest, here a path nothing
             // serves.
             local.versionUrl.clear();
             local.manifestUrl = url("no/such.manifest");
         },
         false},
        {"unreadable", false, true, {2, 5},
         [&](Release&, Release& local) {
             local.versionUrl.clear();
             // Served as junk, so the fetched manifest cannot be parsed.
             local.manifestUrl = url("junk.manifest");
         },
         false},
        {"nolocal", false, false, {0}, fullRelease, false},
    };
    write("served/junk.manifest", "{ this is not json");
    std::set<int> codesCalledFrom;
    for (const Scenario& scenario : scenarios)
        runScenario(scenario, &codesCalledFrom);
    // Every code from 0 to 10 must have been called from in at least one scenario.
    EXPECT_EQ(codesCalledFrom, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

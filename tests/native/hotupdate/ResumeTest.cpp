// An update killed with SIGKILL (during the transfer, during an extraction)
// resumes in the next run: it fetches only what its record does not mark as
// done, and ends with the same tree as an update that ran through. One killed
// at any step of its commit leaves one release whole in storage (a switch
// cut short between two renames is mended as the host starts, before the
// game's scripts read the storage folder, or by the next manager that
// loads): no reader ever finds a mix of two releases. The update runs in a
// child process (hotupdate_update_child).
#include "UpdateTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/EventAssetsManagerEx.h"
#include "hotupdate/Manifest.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using engine::extension::Manifest;
using engine::extension::ManifestAsset;
using hutest::Asset;
using hutest::Release;

using hutest::Child;

// Killed half-way, the next run resumes from the record of the update, and
// fetches again what the record marks done but the temporary folder no
// longer holds as fetched: a file gone, and what a power cut leaves that a
// kill cannot (the record reached the disk, the files it names had not:
// emptied, cut short, or of their size with other bytes), checked by the
// manifest's md5, or by its size for an asset whose md5 is no digest.
TEST_F(UpdateTest, KilledDuringTheTransferResumesWithWhatIsMissing)
{
    write("app/project.manifest", release("1.0").manifestText());
    std::vector<Asset> assets;
    for (int i = 0; i < 40; ++i)
        assets.push_back(Asset{"a" + std::to_string(i), "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
                               std::string(2000 + i, static_cast<char>('a' + i % 26)), false,
                               i % 4 == 3 ? "not-a-digest" : ""});
    serve(release("2.0", assets));

    std::set<std::string> recordedDone;
    std::vector<std::string> byMd5, bySize;
    // What the record on disk marks as done must not be fetched again.
    auto readRecord = [&] {
        recordedDone.clear();
        byMd5.clear();
        bySize.clear();
        engine::extension::Manifest record(temp + "project.manifest.temp");
        if (!record.isLoaded() || !record.isUpdating())
            return;
        for (const auto& entry : *record.assetMap()) {
            if (entry.second.downloadState != engine::extension::ManifestAsset::ASSET_DOWNLOADED)
                continue;
            const std::string path(entry.second.path);
            recordedDone.insert(path);
            (entry.second.md5 == "not-a-digest" ? bySize : byMd5).push_back(path);
        }
    };
    {
        // Held as it is handed its 25th file; the record's writes (by its
        // worker) asked before then land, and it is killed once one marking
        // enough files done has.
        Child first(shipped, storage, 2, {"HOTUPDATE_STALL_AFTER=24"});
        std::string line;
        bool stalled = false;
        while (!stalled && first.readLine(&line))
            stalled = line == "STALLED";
        ASSERT_TRUE(stalled) << first.output;
        ASSERT_TRUE(hutest::pumpUntil([&] {
            readRecord();
            return byMd5.size() >= 4 && bySize.size() >= 1;
        }));
        first.killNow();
    }
    readRecord();
    ASSERT_GE(byMd5.size(), 4u);
    ASSERT_GE(bySize.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(storage + "project.manifest"));
    const struct {
        std::string path;
        std::function<void(const std::string& file)> spoil;
    } lost[] = {
        {byMd5[0], [](const std::string& file) { ASSERT_TRUE(std::filesystem::remove(file)); }},
        {byMd5[1], [](const std::string& file) { std::filesystem::resize_file(file, 0); }},
        {byMd5[2], [](const std::string& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); }},
        {byMd5[3],
         [](const std::string& file) { hutest::writeFile(file, std::string(std::filesystem::file_size(file), '?')); }},
        {bySize[0], [](const std::string& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); }},
    };
    for (const auto& file : lost) {
        file.spoil(temp + file.path);
        recordedDone.erase(file.path);
    }

    server->clearLog();
    Child second(shipped, storage, 2);
    ASSERT_EQ(second.finish(), 0) << second.output;
    EXPECT_NE(second.output.find("Resuming from previous unfinished update, " +
                                 std::to_string(40 - recordedDone.size()) + " files remains to be finished."),
              std::string::npos)
        << second.output;
    EXPECT_NE(second.output.find("DONE 12"), std::string::npos) << second.output;
    std::vector<std::string> fetched = assetRequests();
    EXPECT_EQ(fetched.size(), 40 - recordedDone.size());
    for (const auto& file : lost)
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), file.path), 1) << file.path;
    for (const std::string& path : fetched)
        EXPECT_EQ(recordedDone.count(path), 0u) << path;

    auto tree = hutest::treeOf(storage);
    tree.erase("project.manifest");
    tree.erase("version.manifest");
    std::map<std::string, std::string> expected;
    for (const Asset& a : assets)
        expected[a.path] = a.contents;
    EXPECT_EQ(tree, expected);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// Killed just after the remote manifest arrived, as the update is about to
// begin from it, the next run still resumes the interrupted update and
// fetches only what its record does not mark done. The manifest was
// downloaded over the record's name, where it stood (not synchronised)
// until the worker wrote the record again: a kill in that window left a
// manifest no update had begun from, and the next run started afresh.
TEST_F(UpdateTest, KilledAsTheRemoteManifestArrivesStillResumes)
{
    Release shippedRelease = release("1.0");
    // No version file: the one event 3 comes from the manifest.
    shippedRelease.versionUrl.clear();
    write("app/project.manifest", shippedRelease.manifestText());
    std::vector<Asset> assets;
    for (int i = 0; i < 20; ++i)
        assets.push_back(hutest::plain("f" + std::to_string(i) + ".txt", std::string(500 + i, 'a' + i % 26)));
    const Release next = release("2.0", assets);
    serve(next);
    // The record of an interrupted update to 2.0, its first 8 files fetched.
    {
        Manifest record(next.manifestText(), temp);
        ASSERT_TRUE(record.isLoaded());
        record.setUpdating(true);
        for (int i = 0; i < 20; ++i)
            record.setAssetState(assets[i].key, i < 8 ? engine::extension::ManifestAsset::ASSET_DOWNLOADED
                                                      : engine::extension::ManifestAsset::ASSET_NOT_STARTED);
        for (int i = 0; i < 8; ++i)
            hutest::writeFile(temp + assets[i].path, assets[i].contents);
        ASSERT_TRUE(record.writeToFile(temp + "project.manifest.temp"));
    }
    {
        Child first(shipped, storage, 2, {"HOTUPDATE_STALL_AT_EVENT=3"});
        std::string line;
        bool stalled = false;
        while (!stalled && first.readLine(&line))
            stalled = line == "STALLED";
        ASSERT_TRUE(stalled) << first.output;
        first.killNow();
    }
    server->clearLog();
    Child second(shipped, storage, 2);
    ASSERT_EQ(second.finish(), 0) << second.output;
    EXPECT_NE(second.output.find("Resuming from previous unfinished update, 12 files remains to be finished."),
              std::string::npos)
        << second.output;
    EXPECT_NE(second.output.find("DONE 12"), std::string::npos) << second.output;
    std::vector<std::string> fetched = assetRequests();
    std::sort(fetched.begin(), fetched.end());
    std::vector<std::string> missing;
    for (int i = 8; i < 20; ++i)
        missing.push_back(assets[i].path);
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(fetched, missing);
    auto tree = hutest::treeOf(storage);
    tree.erase("project.manifest");
    std::map<std::string, std::string> expected;
    for (const Asset& a : assets)
        expected[a.path] = a.contents;
    EXPECT_EQ(tree, expected);
}

TEST_F(UpdateTest, KilledDuringAnExtractionResumesToTheSameTree)
{
    write("app/project.manifest", release("1.0").manifestText());
    // Big enough that the extraction is still writing when the kill comes.
    std::vector<std::string> entries = {"p/"};
    for (int i = 0; i < 80; ++i)
        entries.push_back("p/" + std::to_string(i) + ".bin:150000");
    const std::string pack = hutest::makeZip(scratch, entries);
    serve(release("2.0", {Asset{"pack", "pack.zip", pack, true, ""}, Asset{"x", "x.txt", "x", false, ""}}));
    // The reference tree: the same archive extracted by Python's zipfile.
    write("reference/pack.zip", pack);
    ASSERT_EQ(hutest::runTool({"/usr/bin/python3", "-m", "zipfile", "-e", scratch + "reference/pack.zip",
                                        scratch + "reference/out"}),
              0);
    auto expected = hutest::treeOf(scratch + "reference/out");
    expected["x.txt"] = "x";

    {
        Child first(shipped, storage, 1);
        std::string line;
        bool verified = false;
        while (!verified && first.readLine(&line))
            verified = line == "VERIFY pack.zip";
        ASSERT_TRUE(verified) << first.output;
        // The first entries are out: the extraction is under way.
        // Archives extract into a folder of their own, named by the key's digest.
        const std::string extracted = temp + ".hotupdate/extract/" + hutest::md5Of("pack") + "/p/1.bin";
        ASSERT_TRUE(hutest::pumpUntil([&] { return std::filesystem::exists(extracted); }));
        first.killNow();
        EXPECT_EQ(first.output.find("EVENT 6 pack"), std::string::npos) << "killed after the extraction ended";
    }
    EXPECT_FALSE(std::filesystem::exists(storage + "project.manifest"));

    Child second(shipped, storage, 1);
    ASSERT_EQ(second.finish(), 0) << second.output;
    EXPECT_NE(second.output.find("DONE 12"), std::string::npos) << second.output;
    auto tree = hutest::treeOf(storage);
    tree.erase("project.manifest");
    tree.erase("version.manifest");
    EXPECT_EQ(tree, expected);
}

namespace {

// Release 1.5 in storage, an update to 2.0 that changes its four files,
// drops one, adds a folder new to storage and an archive; every file's text
// names its release. The game's own copy of each file says "v10".
class CommitKillTest : public UpdateTest {
protected:
    const std::vector<std::string> common = {"f0.txt", "f1.txt", "d/f2.txt", "d/f3.txt"};
    // What a reader looks at: the files of both releases, the dropped one, and
    // the two only 2.0 has.
    const std::vector<std::string> readNames = {"f0.txt",   "f1.txt",    "d/f2.txt",   "d/f3.txt",
                                                "gone.txt", "new/n.txt", "z/inner.txt"};
    std::vector<Asset> oldAssets, newAssets;

    void SetUp() override
    {
        UpdateTest::SetUp();
        for (const std::string& name : common) {
            oldAssets.push_back(Asset{name, name, "v15", false, ""});
            newAssets.push_back(Asset{name, name, "v20", false, ""});
        }
        oldAssets.push_back(Asset{"gone.txt", "gone.txt", "v15", false, ""});
        newAssets.push_back(Asset{"new/n.txt", "new/n.txt", "v20", false, ""});
        newAssets.push_back(Asset{"pack", "pack.zip", hutest::makeZip(scratch, {"z/", "z/inner.txt=v20"}), true, ""});
        serve(release("2.0", newAssets));
    }

    // What each of readNames reads as, in a storage folder holding one
    // release whole ("v15" or "v20"), storage first in the search paths.
    std::string wholeRead(const std::string& label) const
    {
        std::string read;
        for (const std::string& name : readNames) {
            std::string text = label;
            if ((name == "gone.txt" && label == "v20") || (name != "gone.txt" && !isCommon(name) && label == "v15"))
                text = "";
            read += (read.empty() ? "" : "|") + name + "=" + text;
        }
        return read;
    }
    bool isCommon(const std::string& name) const
    {
        return std::find(common.begin(), common.end(), name) != common.end();
    }

    // Lays out a case under scratch/<name>/ and runs the update, killed
    // after commit step `step` (0: not killed), with `env` added to the
    // child's environment; answers the child's status.
    int runKilled(const std::string& name, int step, std::string* output, std::vector<std::string> env = {})
    {
        base = scratch + name + "/";
        app = base + "app/";
        store = base + "store/";
        writable = base + "writable/";
        hutest::writeFile(app + "project.manifest", release("1.0").manifestText());
        for (const std::string& file : common)
            hutest::writeFile(app + file, "v10");
        hutest::writeFile(app + "jsb-adapter/jsb-builtin.js", "");
        // The usual boot of a game that updates itself: storage first in the
        // search paths, before anything else runs.
        std::string names;
        for (const std::string& file : readNames)
            names += std::string(names.empty() ? "" : ", ") + "'" + file + "'";
        hutest::writeFile(app + "main.js",
                          "var fu = jsb.FileUtils.getInstance();\n"
                          "fu.setSearchPaths(['" + store + "'].concat(fu.getSearchPaths()));\n"
                          "console.log('READ ' + [" + names + "].map(function (n) {\n"
                          "    return n + '=' + fu.getStringFromFile(n);\n"
                          "}).join('|'));\n"
                          "globalThis.gameTick = function () {};\n");
        hutest::writeFile(store + "project.manifest", release("1.5", oldAssets).manifestText());
        for (const Asset& a : oldAssets)
            hutest::writeFile(store + a.path, a.contents);
        std::filesystem::create_directories(writable);
        if (step > 0)
            env.push_back("HOTUPDATE_KILL_AT_COMMIT_STEP=" + std::to_string(step));
        Child child(app + "project.manifest", base + "store", 32, env, base + "writable");
        const int status = child.finish();
        *output = child.output;
        return status;
    }

    // The host booted on the case's game: what its main.js read.
    std::string hostRead()
    {
#ifdef GAME_RUNTIME_PATH
        Child host(GAME_RUNTIME_PATH, {"--bundle", app, "--writable", writable, "--frames", "2"},
                   {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_DRIVERS=null", "ALSOFT_LOGLEVEL=0"});
        std::string line, read;
        while (host.readLine(&line)) {
            if (line.rfind("JS: READ ", 0) == 0)
                read = line.substr(9);
        }
        EXPECT_EQ(host.finish(), 0) << host.output;
        return read;
#else
        return std::string();
#endif
    }

    // A manager made on the case: the version in force, with storage's tree
    // checked to be that release's whole.
    std::string managerRead()
    {
        auto* manager = new AssetsManagerEx(app + "project.manifest", base + "store");
        EXPECT_EQ(manager->getState(), AssetsManagerEx::STATE_IDLE);
        const std::string version = manager->getLocalManifest()->getVersion();
        EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), store);
        std::map<std::string, std::string> expected;
        for (const Asset& a : version == "2.0" ? newAssets : oldAssets)
            expected[a.compressed ? "z/inner.txt" : a.path] = a.compressed ? "v20" : a.contents;
        auto tree = hutest::treeOf(store);
        tree.erase("project.manifest");
        EXPECT_EQ(tree, expected) << version;
        EXPECT_FALSE(std::filesystem::exists(base + "store_temp/.hotupdate/commit.manifest"));
        // What a commit moved aside and a kill left is deleted.
        hutest::waitForWorkers();
        EXPECT_TRUE(!std::filesystem::exists(store + ".hotupdate/discarded") ||
                    std::filesystem::is_empty(store + ".hotupdate/discarded"));
        manager->dropRef();
        files->setSearchPaths(savedSearchPaths);
        return version;
    }

    std::string base, app, store, writable;
};

} // namespace

// Killed after each step of its commit in turn (each link of the release
// built beside storage, its record of sizes, its mark and its manifest, the listing, the
// switch of the two folders, the temporary folder moved aside, the
// listing's end, what it replaced deleted), the next run's readers find one
// release whole: the host as it boots (before the game's scripts read
// storage through the search paths), and a manager made at once. Each
// reader goes first in every other case. The same where the file system
// has no exchange of two folders: the switch is two renames, and a kill
// between them (storage's path naming nothing) is mended as the host starts
// or the manager loads.
TEST_F(CommitKillTest, KilledAtAnyStepNoReaderFindsTwoReleases)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#endif
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "one exchange" : "two renames");
        const std::vector<std::string> env =
                exchange ? std::vector<std::string>{} : std::vector<std::string>{"HOTUPDATE_NO_EXCHANGE=1"};
        int steps = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE("killed after commit step " + std::to_string(step));
            std::string output;
            const int status =
                    runKilled(std::string(exchange ? "x" : "r") + std::to_string(step), step, &output, env);
            if (status == 0) {
                EXPECT_NE(output.find("DONE 12"), std::string::npos) << output;
                steps = step - 1;
                break;
            }
            ASSERT_EQ(status, -SIGKILL) << output;
            ASSERT_NE(output.find("EVENT 5  Start to update"), std::string::npos) << "killed before the commit";
            ASSERT_LT(step, 100);
            std::string hostSaw, version;
            if (step % 2 == 1) {
                hostSaw = hostRead();
                version = managerRead();
            } else {
                version = managerRead();
                hostSaw = hostRead();
            }
            ASSERT_TRUE(version == "1.5" || version == "2.0") << version;
            EXPECT_EQ(hostSaw, wholeRead(version == "2.0" ? "v20" : "v15"));
            // The list of commits under way is empty again.
            EXPECT_TRUE(!std::filesystem::exists(writable + ".hotupdate-commits") ||
                        std::filesystem::is_empty(writable + ".hotupdate-commits"));
        }
        // Six links (four files, a folder's file, an archive's file), the
        // record of sizes, the mark and the manifest, the listing, the
        // switch (one step, or two renames), the temporary folder moved
        // aside, the listing's end, the deletion of what was replaced.
        EXPECT_EQ(steps, exchange ? 14 : 15);
    }
}

// A game that keeps storage first in its search paths (as it set them after
// an earlier update) boots after a commit killed at any step: it reads, makes
// its manager, reads, resumes the update, and reads again as the update ends
// and on the next frame. Every read gives each file as the release the
// manager reports at that moment holds it, among them a file storage's
// release left to the shipped one that the update changes, and one it
// changed that the update drops (a path resolved before the update must not
// outlive it: it would read the old release's file, or nothing).
TEST_F(CommitKillTest, EveryReadOfABootAfterAKilledCommitIsOfTheReleaseInForce)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#else
    newAssets.push_back(Asset{"s.txt", "s.txt", "v20", false, ""});
    serve(release("2.0", newAssets));
    // What each release gives, storage first: the shipped game holds the
    // four common files, s.txt (which 1.5 leaves as it is and 2.0 changes)
    // and gone.txt (which 1.5 changes and 2.0 drops, so the shipped one
    // serves again).
    auto expected = [this](const std::string& version) {
        const std::string label = version == "2.0" ? "v20" : version == "1.5" ? "v15" : "v10";
        std::string read;
        for (const std::string& name : readNames) {
            std::string text = label;
            if (name == "gone.txt" && label != "v15")
                text = "v10";
            else if (!isCommon(name) && name != "gone.txt" && label != "v20")
                text = "";
            read += name + "=" + text + "|";
        }
        return read + "s.txt=" + (label == "v20" ? "v20" : "v10");
    };
    std::string names;
    for (const std::string& file : readNames)
        names += "'" + file + "', ";
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed after commit step " + std::to_string(step));
        std::string output;
        const int status = runKilled("boot" + std::to_string(step), step, &output);
        if (status == 0)
            break;
        ASSERT_EQ(status, -SIGKILL) << output;
        ASSERT_LT(step, 100);
        hutest::writeFile(app + "s.txt", "v10");
        hutest::writeFile(app + "gone.txt", "v10");
        hutest::writeFile(app + "main.js",
                          "var fu = jsb.FileUtils.getInstance();\n"
                          "var names = [" + names + "'s.txt'];\n"
                          "fu.setSearchPaths(['" + store + "'].concat(fu.getSearchPaths()));\n"
                          "function read(when, am) {\n"
                          "    console.log('READ ' + when + ' ' + (am ? am.getLocalManifest().getVersion() : '-') + ' ' +\n"
                          "        names.map(function (n) { return n + '=' + fu.getStringFromFile(n); }).join('|'));\n"
                          "}\n"
                          "read('boot');\n"
                          "var am = new jsb.AssetsManager('project.manifest', '" + store + "');\n"
                          "read('new', am);\n"
                          "var ended = 0;\n"
                          "am.setEventCallback(function (e) {\n"
                          "    var code = e.getEventCode();\n"
                          "    if (code != 3 && code != 5 && code != 6 && !ended) { read('event' + code, am); ended = 1; }\n"
                          "});\n"
                          "am.update();\n"
                          "globalThis.gameTick = function () {\n"
                          "    if (ended == 1) { ended = 2; read('later', am); console.log('END'); }\n"
                          "};\n");
        Child host(GAME_RUNTIME_PATH, {"--bundle", app, "--writable", writable, "--frames", "14400"},
                   {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_DRIVERS=null", "ALSOFT_LOGLEVEL=0"});
        std::vector<std::string> reads;
        std::string line;
        while (host.readLine(&line) && line != "JS: END") {
            if (line.rfind("JS: READ ", 0) == 0)
                reads.push_back(line.substr(9));
        }
        ASSERT_EQ(reads.size(), 4u) << host.output;
        // At boot: the release the manager then reports.
        const std::string atNew = reads[1].substr(4, reads[1].find(' ', 4) - 4);
        EXPECT_EQ(reads[0], "boot - " + expected(atNew));
        for (size_t i = 1; i < reads.size(); ++i) {
            const size_t first = reads[i].find(' '), second = reads[i].find(' ', first + 1);
            const std::string version = reads[i].substr(first + 1, second - first - 1);
            EXPECT_EQ(reads[i].substr(second + 1), expected(version)) << reads[i];
        }
        // The update ends with the new release in force.
        EXPECT_TRUE(reads[2] == "event8 2.0 " + expected("2.0") || reads[2] == "event4 2.0 " + expected("2.0"))
                << reads[2];
    }
#endif
}

// A commit an earlier version of the updater cut short (its journal in the
// temporary folder, its files moved into storage one by one) is not rolled
// forward: listed without its journal's digest nothing had moved, and the
// journal goes; listed with it, files may have moved, and storage, holding
// neither release whole, is set aside (the shipped release serves, the next
// update fetches the release whole); a journal that had already become
// storage's manifest leaves only the tidying up. The host as it boots and a
// manager made at once (each first in turn) see the same.
TEST_F(CommitKillTest, ACommitAnEarlierVersionCutShortIsNeverFinishedIntoAMix)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#endif
    const std::string shippedRead =
            "f0.txt=v10|f1.txt=v10|d/f2.txt=v10|d/f3.txt=v10|gone.txt=|new/n.txt=|z/inner.txt=";
    struct Case {
        const char* what;
        bool digest;      // the listing names the journal's digest
        int moved;        // files moved into storage
        bool journalGone; // the journal became storage's manifest (with every file moved) or was lost
        const char* version; // in force afterwards
    };
    const Case cases[] = {
        {"listed without the journal's digest", false, 0, false, "1.5"},
        {"listed with the digest, two files moved", true, 2, false, "1.0"},
        {"listed with the digest, the journal lost after two files moved", true, 2, true, "1.0"},
        {"the journal became storage's manifest", true, 4, true, "2.0"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool hostFirst = index % 2 == 0;
        std::string output;
        // The state an earlier version left is laid over one listed by this
        // one (the listing's text is the same) with the update's files and
        // its record in the temporary folder. The record is written by the
        // IO worker, and the commit cancels its writes still pending: its
        // first write is made to land before the transfer starts.
        ASSERT_EQ(runKilled("earlier" + std::to_string(index++), 0, &output,
                            {"HOTUPDATE_KILL_AFTER=listing", "HOTUPDATE_SHOW_RECORD=1"}),
                  -SIGKILL)
                << output;
        const std::string temp = base + "store_temp/";
        std::filesystem::remove_all(temp + ".hotupdate/next");
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(writable + ".hotupdate-commits"))
            entries.push_back(e.path().string());
        ASSERT_EQ(entries.size(), 1u);
        const std::string journal = temp + ".hotupdate/commit.manifest";
        // The journal holds the release as storage would (every asset in
        // place), whichever write of the record landed last.
        Manifest record(temp + "project.manifest.temp");
        ASSERT_TRUE(record.isLoaded()) << output;
        std::vector<std::string> keys;
        for (const auto& entry : *record.assetMap())
            keys.emplace_back(entry.first);
        for (const std::string& key : keys)
            record.setAssetState(key, ManifestAsset::ASSET_DOWNLOADED);
        record.setUpdating(false);
        ASSERT_TRUE(record.writeToFile(journal));
        if (c.digest)
            hutest::writeFile(entries[0], hutest::readFile(entries[0]) + "\n" + hutest::md5Of(hutest::readFile(journal)));
        for (int i = 0; i < c.moved; ++i)
            std::filesystem::rename(temp + common[i], store + common[i]);
        if (c.journalGone && c.moved == 4) {
            // The whole release moved, the dropped file deleted, and the
            // journal put in place of storage's manifest.
            std::filesystem::create_directories(store + "new");
            std::filesystem::rename(temp + "new/n.txt", store + "new/n.txt");
            hutest::writeFile(store + "z/inner.txt", "v20");
            std::filesystem::remove(store + "gone.txt");
            std::filesystem::rename(journal, store + "project.manifest");
        } else if (c.journalGone) {
            std::filesystem::remove(journal);
        }
        const std::string expectedRead = std::string(c.version) == "1.0"   ? shippedRead
                                         : std::string(c.version) == "1.5" ? wholeRead("v15")
                                                                           : wholeRead("v20");
        if (hostFirst) {
            EXPECT_EQ(hostRead(), expectedRead);
        }
        const std::string ownWritable = files->getWritablePath();
        files->setWritablePath(writable);
        auto* manager = new AssetsManagerEx(app + "project.manifest", base + "store");
        EXPECT_EQ(manager->getLocalManifest()->getVersion(), c.version);
        manager->dropRef();
        files->setWritablePath(ownWritable);
        files->setSearchPaths(savedSearchPaths);
        if (!hostFirst) {
            EXPECT_EQ(hostRead(), expectedRead);
        }
        EXPECT_FALSE(std::filesystem::exists(journal));
        EXPECT_TRUE(std::filesystem::is_empty(writable + ".hotupdate-commits"));
        if (std::string(c.version) == "1.0") {
            hutest::waitForWorkers();
            EXPECT_EQ(hutest::treeOf(store), (std::map<std::string, std::string>{}));
            // Fetched again, whole.
            Child again(app + "project.manifest", base + "store", 32, {}, base + "writable");
            EXPECT_EQ(again.finish(), 0);
            EXPECT_NE(again.output.find("DONE 12"), std::string::npos) << again.output;
            EXPECT_EQ(managerRead(), "2.0");
            EXPECT_EQ(hostRead(), wholeRead("v20"));
        }
    }
}

// A list entry the host cannot read (empty, not a path it wrote, a link) is
// left alone; the manager of its storage mends the commit and takes the
// entry out. Until then the game reads what the kill left: here, killed
// between the two renames of a switch without exchange, no storage folder,
// so the shipped release whole.
TEST_F(CommitKillTest, AListEntryTheHostCannotReadIsLeftForTheManager)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#endif
    write("outside/entry", "/etc");
    const std::function<void(const std::string&)> spoil[] = {
        [](const std::string& entry) { hutest::writeFile(entry, ""); },
        [](const std::string& entry) { hutest::writeFile(entry, "\x01garbage"); },
        [this](const std::string& entry) {
            std::filesystem::remove(entry);
            std::filesystem::create_symlink(scratch + "outside/entry", entry);
        },
    };
    int index = 0;
    for (const auto& how : spoil) {
        SCOPED_TRACE(index);
        std::string output;
        ASSERT_EQ(runKilled("entry" + std::to_string(index++), 0, &output,
                            {"HOTUPDATE_NO_EXCHANGE=1", "HOTUPDATE_KILL_AFTER=aside"}),
                  -SIGKILL)
                << output;
        ASSERT_FALSE(std::filesystem::exists(store));
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(writable + ".hotupdate-commits"))
            entries.push_back(e.path().string());
        ASSERT_EQ(entries.size(), 1u);
        how(entries[0]);
        EXPECT_EQ(hostRead(), "f0.txt=v10|f1.txt=v10|d/f2.txt=v10|d/f3.txt=v10|gone.txt=|new/n.txt=|z/inner.txt=");
        EXPECT_NE(std::filesystem::symlink_status(entries[0]).type(), std::filesystem::file_type::not_found);
        // The manager runs in the game's process: its writable folder is the game's.
        const std::string ownWritable = files->getWritablePath();
        files->setWritablePath(writable);
        EXPECT_EQ(managerRead(), "2.0");
        files->setWritablePath(ownWritable);
        EXPECT_TRUE(std::filesystem::is_empty(writable + ".hotupdate-commits"));
        EXPECT_EQ(hutest::readFile(scratch + "outside/entry"), "/etc");
    }
}

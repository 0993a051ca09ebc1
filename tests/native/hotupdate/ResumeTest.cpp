// An update killed with SIGKILL (during the transfer, during an extraction)
// resumes in the next run: it fetches only what its record does not mark as
// done, and ends with the same tree as an update that ran through. One killed
// during its commit is finished by the next manager that loads: the game
// never starts on a mix of two releases. The update runs in a child process
// (hotupdate_update_child).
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
using hutest::Asset;
using hutest::Release;

namespace {

// A running child with its standard output read line by line.
class Child {
public:
    // `env`: entries added to this process's environment.
    Child(const std::string& shipped, const std::string& storage, int maxConcurrent,
          const std::vector<std::string>& env = {})
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> argv = {HOTUPDATE_CHILD, shipped, storage, std::to_string(maxConcurrent)};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(&a[0]);
        args.push_back(nullptr);
        std::vector<std::string> environment(env);
        for (char** e = environ; *e; ++e)
            environment.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        if (posix_spawn(&_pid, HOTUPDATE_CHILD, &actions, nullptr, args.data(), envp.data()) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        _out = fdopen(fds[0], "r");
    }
    ~Child()
    {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        if (_out)
            fclose(_out);
    }

    // The next line, without its end; false at the end of the output.
    bool readLine(std::string* line)
    {
        char buffer[4096];
        if (!_out || !fgets(buffer, sizeof buffer, _out))
            return false;
        *line = buffer;
        if (!line->empty() && line->back() == '\n')
            line->pop_back();
        output += *line + "\n";
        return true;
    }
    void killNow()
    {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
    // Reads to the end and answers the exit status.
    int finish()
    {
        std::string line;
        while (readLine(&line)) {
        }
        int status = 0;
        waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -100;
    }

    std::string output;

private:
    pid_t _pid = -1;
    FILE* _out = nullptr;
};

} // namespace

TEST_F(UpdateTest, KilledDuringTheTransferResumesWithWhatIsMissing)
{
    write("app/project.manifest", release("1.0").manifestText());
    std::vector<Asset> assets;
    for (int i = 0; i < 40; ++i)
        assets.push_back(Asset{"a" + std::to_string(i), "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
                               std::string(2000 + i, static_cast<char>('a' + i % 26)), false, ""});
    serve(release("2.0", assets));

    {
        Child first(shipped, storage, 2);
        std::string line;
        int done = 0;
        while (done < 24 && first.readLine(&line))
            done += line.rfind("EVENT 6 ", 0) == 0;
        ASSERT_EQ(done, 24) << first.output;
        first.killNow();
    }
    // What the record on disk marks as done must not be fetched again.
    engine::extension::Manifest record(temp + "project.manifest.temp");
    ASSERT_TRUE(record.isLoaded());
    ASSERT_TRUE(record.isUpdating());
    std::set<std::string> recordedDone;
    for (const auto& entry : *record.assetMap())
        if (entry.second.downloadState == engine::extension::ManifestAsset::ASSET_DOWNLOADED)
            recordedDone.insert(entry.second.path);
    EXPECT_GE(recordedDone.size(), 8u);
    EXPECT_FALSE(std::filesystem::exists(storage + "project.manifest"));
    // One file the record marks done is gone from the temporary folder
    // meanwhile: it is fetched again, never reported as in place.
    const std::string lost = *recordedDone.begin();
    ASSERT_TRUE(std::filesystem::remove(temp + lost));
    recordedDone.erase(lost);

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
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), lost), 1);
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

TEST_F(UpdateTest, KilledDuringTheCommitTheNextLoadFinishesIt)
{
    write("outside/target.txt", "untouched");
    // Release 1.0 in storage; 2.0 changes all thirty of its files, drops one,
    // adds ten, a dot-file and an archive.
    std::vector<Asset> oldAssets, newAssets;
    for (int i = 0; i < 30; ++i) {
        oldAssets.push_back(Asset{"f" + std::to_string(i), "f/" + std::to_string(i) + ".txt",
                                  "old " + std::to_string(i), false, ""});
        newAssets.push_back(Asset{"f" + std::to_string(i), "f/" + std::to_string(i) + ".txt",
                                  "new " + std::to_string(i), false, ""});
    }
    oldAssets.push_back(Asset{"gone", "gone.txt", "dropped by 2.0", false, ""});
    for (int i = 0; i < 10; ++i)
        newAssets.push_back(Asset{"n" + std::to_string(i), "n" + std::to_string(i) + ".txt", "added", false, ""});
    newAssets.push_back(Asset{".hidden", ".hidden.txt", "hidden", false, ""});
    newAssets.push_back(Asset{"pack", "pack.zip", hutest::makeZip(scratch, {"z/", "z/inner.txt=inner"}), true, ""});
    serve(release("2.0", newAssets));
    std::map<std::string, std::string> oldTree, newTree;
    for (const Asset& a : oldAssets)
        oldTree[a.path] = a.contents;
    for (const Asset& a : newAssets)
        if (!a.compressed)
            newTree[a.path] = a.contents;
    newTree["z/inner.txt"] = "inner";
    // Commit renames: the journal, 42 files, the manifest.
    const int renames = 1 + 42 + 1;

    struct Case {
        const char* name;
        bool cached;     // release 1.0 cached in storage (else a first update)
        int killAt;      // the commit rename after which the process dies
        bool blockRoll;  // a link in the way of the next load's roll-forward
    } cases[] = {
        {"journal-only", true, 1, false},   {"first-file", true, 2, false},     {"half", true, 23, false},
        {"all-but-manifest", true, renames - 1, false}, {"after-manifest", true, renames, false},
        {"first-update", false, 12, false}, {"blocked-then-cleared", true, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = scratch + c.name + "/";
        const std::string app = base + "app/project.manifest";
        const std::string store = base + "store/";
        Release shipped = release("1.0");
        if (!c.cached)
            shipped.assets = {};
        hutest::writeFile(app, shipped.manifestText());
        if (c.cached) {
            hutest::writeFile(store + "project.manifest", release("1.0", oldAssets).manifestText());
            for (const Asset& a : oldAssets)
                hutest::writeFile(store + a.path, a.contents);
        }
        {
            Child child(app, base + "store", 32, {"HOTUPDATE_KILL_AT_COMMIT_RENAME=" + std::to_string(c.killAt)});
            ASSERT_EQ(child.finish(), -SIGKILL) << child.output;
            EXPECT_EQ(child.output.find("EVENT 8"), std::string::npos) << child.output;
        }
        // Killed half-way: storage alone is a mix (unless nothing or all moved).
        if (c.blockRoll)
            std::filesystem::create_symlink(scratch + "outside/target.txt", store + "n9.txt");

        // The manager finishes the commit while it reads its manifests, before
        // it takes them over.
        auto* manager = new AssetsManagerEx(app, base + "store");
        ASSERT_TRUE(hutest::awaitLocalManifests(manager));
        auto tree = hutest::treeOf(store);
        tree.erase("project.manifest");
        if (c.blockRoll) {
            // The roll-forward cannot finish: storage is set aside, the
            // shipped release serves, nothing outside changes.
            EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");
            EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), base + "app/");
            EXPECT_EQ(hutest::readFile(scratch + "outside/target.txt"), "untouched");
            for (const std::string& path : files->getSearchPaths())
                EXPECT_NE(path, store);
            manager->dropRef();
            files->setSearchPaths(savedSearchPaths);
            std::filesystem::remove(store + "n9.txt");
            manager = new AssetsManagerEx(app, base + "store");
            ASSERT_TRUE(hutest::awaitLocalManifests(manager));
            tree = hutest::treeOf(store);
            tree.erase("project.manifest");
        }
        EXPECT_EQ(manager->getLocalManifest()->getVersion(), "2.0");
        EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), store);
        EXPECT_EQ(tree, newTree);
        EXPECT_FALSE(std::filesystem::exists(base + "store_temp/.hotupdate"));
        // The next check finds nothing newer.
        bool current = false;
        manager->setEventCallback([&current](EventAssetsManagerEx* e) {
            current = current || e->getEventCode() == EventAssetsManagerEx::EVENT_NOTHING_NEWER;
        });
        manager->checkUpdate();
        EXPECT_TRUE(hutest::pumpUntil([&] { return current; }));
        manager->dropRef();
        files->setSearchPaths(savedSearchPaths);
    }
}

// An update killed with SIGKILL (during the transfer, during an extraction)
// resumes in the next run: it fetches only what its record does not mark as
// done, and ends with the same tree as an update that ran through. One killed
// at any step of its commit is finished as the host starts, before the
// game's scripts read the storage folder, or by the next manager that loads:
// no reader ever finds a mix of two releases. The update runs in a child
// process (hotupdate_update_child).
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
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& env = {})
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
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
        if (posix_spawn(&_pid, program.c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        _out = fdopen(fds[0], "r");
    }
    // The update child: the shipped manifest, storage, the concurrent task
    // limit (and the writable folder, when given).
    Child(const std::string& shipped, const std::string& storage, int maxConcurrent,
          const std::vector<std::string>& env = {}, const std::string& writable = "")
        : Child(HOTUPDATE_CHILD, childArguments(shipped, storage, maxConcurrent, writable), env)
    {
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
    static std::vector<std::string> childArguments(const std::string& shipped, const std::string& storage,
                                                   int maxConcurrent, const std::string& writable)
    {
        std::vector<std::string> arguments = {shipped, storage, std::to_string(maxConcurrent)};
        if (!writable.empty())
            arguments.push_back(writable);
        return arguments;
    }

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
            recordedDone.insert(std::string(entry.second.path));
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
    // after commit step `step` (0: not killed); answers the child's status.
    int runKilled(const std::string& name, int step, std::string* output)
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
        std::vector<std::string> env;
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
        manager->dropRef();
        files->setSearchPaths(savedSearchPaths);
        return version;
    }

    std::string base, app, store, writable;
};

} // namespace

// Killed after each step of its commit in turn (its listing, the journal,
// every move, the deletion, the manifest, the listing's end), the next run's
// readers find one release whole: the host as it boots (before the game's
// scripts read storage through the search paths), and a manager made at
// once. Each reader goes first in every other case.
TEST_F(CommitKillTest, KilledAtAnyStepNoReaderFindsTwoReleases)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#endif
    int steps = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed after commit step " + std::to_string(step));
        std::string output;
        const int status = runKilled("step" + std::to_string(step), step, &output);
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
    // The listing, its digest and its end, the journal, four files, a folder,
    // an archive's file, a deletion and the manifest.
    EXPECT_EQ(steps, 12);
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

// A commit whose roll-forward is blocked (a link planted where a file must
// go) is not finished over the link: the shipped release serves, nothing
// outside changes; once the link is gone the next load finishes it.
TEST_F(CommitKillTest, ABlockedRollForwardWaitsUntilItCanFinish)
{
    write("outside/target.txt", "untouched");
    std::string output;
    ASSERT_EQ(runKilled("blocked", 2, &output), -SIGKILL) << output; // the journal written, nothing moved
    std::filesystem::remove(store + "f1.txt");
    std::filesystem::create_symlink(scratch + "outside/target.txt", store + "f1.txt");
    auto* manager = new AssetsManagerEx(app + "project.manifest", base + "store");
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");
    EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), app);
    EXPECT_EQ(hutest::readFile(scratch + "outside/target.txt"), "untouched");
    for (const std::string& path : files->getSearchPaths())
        EXPECT_NE(path, store);
    manager->dropRef();
    files->setSearchPaths(savedSearchPaths);

    std::filesystem::remove(store + "f1.txt");
    EXPECT_EQ(managerRead(), "2.0");
}

// A journal is rolled forward only onto the storage it was written for. One
// left from an older commit beside a storage that holds a newer release
// whole is dropped (storage stays); one whose temporary folder lost a file
// it had not moved cannot be finished: storage, which then holds neither
// release whole, is set aside and the shipped release serves. The host as
// it boots and a manager made at once see the same.
TEST_F(CommitKillTest, AJournalIsNotRolledForwardOntoAnotherStorage)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#endif
    struct Case {
        const char* what;
        std::function<void()> afterKill;
        const char* version; // in force afterwards
        std::string read;    // what the host's main.js reads
    };
    std::vector<Asset> newer;
    for (const std::string& name : common)
        newer.push_back(Asset{name, name, "v30", false, ""});
    const Case cases[] = {
        {"a newer release whole in storage",
         [&] {
             std::filesystem::remove_all(store);
             hutest::writeFile(store + "project.manifest", release("3.0", newer).manifestText());
             for (const Asset& a : newer)
                 hutest::writeFile(store + a.path, a.contents);
         },
         "3.0", "f0.txt=v30|f1.txt=v30|d/f2.txt=v30|d/f3.txt=v30|gone.txt=|new/n.txt=|z/inner.txt="},
        {"a file lost from the temporary folder",
         [&] { std::filesystem::remove(base + "store_temp/f1.txt"); },
         "1.0", "f0.txt=v10|f1.txt=v10|d/f2.txt=v10|d/f3.txt=v10|gone.txt=|new/n.txt=|z/inner.txt="},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool hostFirst : {true, false}) {
            std::string output;
            // Killed with the journal written and nothing moved.
            ASSERT_EQ(runKilled("journal" + std::to_string(index++), 2, &output), -SIGKILL) << output;
            ASSERT_TRUE(std::filesystem::exists(base + "store_temp/.hotupdate/commit.manifest"));
            c.afterKill();
            const std::map<std::string, std::string> before = hutest::treeOf(store);
            if (hostFirst) {
                EXPECT_EQ(hostRead(), c.read);
            }
            auto* manager = new AssetsManagerEx(app + "project.manifest", base + "store");
            EXPECT_EQ(manager->getLocalManifest()->getVersion(), c.version);
            manager->dropRef();
            files->setSearchPaths(savedSearchPaths);
            if (!hostFirst) {
                EXPECT_EQ(hostRead(), c.read);
            }
            EXPECT_FALSE(std::filesystem::exists(base + "store_temp/.hotupdate/commit.manifest"));
            EXPECT_TRUE(std::filesystem::is_empty(writable + ".hotupdate-commits"));
            // Storage as it was (the newer release), or set aside whole.
            const std::map<std::string, std::string> none;
            EXPECT_EQ(hutest::treeOf(store), std::string(c.version) == "3.0" ? before : none);
        }
    }
}

// What a power cut can leave and a kill cannot (the commit's files had
// not reached the disk): a journal lost or emptied after files moved, a file
// still waiting in the temporary folder emptied or holding other bytes. Such
// a commit is not finished into a mix: storage, which then holds neither
// release whole, is set aside and the shipped release serves whole, to the
// host as it boots and to a manager in the game's process (both go first
// for the lost journal, which only the listing tells of; the other cases
// take turns); the next update fetches the release again.
TEST_F(CommitKillTest, WhatAPowerCutLeavesIsNeverFinishedIntoAMix)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#endif
    const std::string shippedRead = "f0.txt=v10|f1.txt=v10|d/f2.txt=v10|d/f3.txt=v10|gone.txt=|new/n.txt=|z/inner.txt=";
    struct Case {
        const char* what;
        int killStep; // 3: listed, the journal written, listed with its digest; 5: and two moves
        std::string file; // below the case's folder
        const char* contents; // null: deleted
    };
    const Case cases[] = {
        {"the journal lost after two moves", 5, "store_temp/.hotupdate/commit.manifest", nullptr},
        {"the journal emptied after two moves", 5, "store_temp/.hotupdate/commit.manifest", ""},
        {"a waiting file with other bytes", 3, "store_temp/d/f3.txt", "EVIL f3"},
        {"a waiting file of its size with other bytes", 3, "store_temp/d/f3.txt", "v2!"},
        {"a waiting file emptied", 3, "store_temp/d/f3.txt", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        for (bool hostFirst : {true, false}) {
            if (&c != &cases[0] && hostFirst != ((&c - cases) % 2 == 0))
                continue;
            SCOPED_TRACE(std::string(c.what) + (hostFirst ? ", the host first" : ", a manager first"));
            std::string output;
            ASSERT_EQ(runKilled("cut" + std::to_string(index++), c.killStep, &output), -SIGKILL) << output;
            ASSERT_TRUE(std::filesystem::exists(base + c.file));
            if (c.contents)
                hutest::writeFile(base + c.file, c.contents);
            else
                std::filesystem::remove(base + c.file);
            if (hostFirst) {
                EXPECT_EQ(hostRead(), shippedRead);
            }
            const std::string ownWritable = files->getWritablePath();
            files->setWritablePath(writable);
            auto* manager = new AssetsManagerEx(app + "project.manifest", base + "store");
            EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");
            manager->dropRef();
            files->setWritablePath(ownWritable);
            files->setSearchPaths(savedSearchPaths);
            if (!hostFirst) {
                EXPECT_EQ(hostRead(), shippedRead);
            }
            EXPECT_EQ(hutest::treeOf(store), (std::map<std::string, std::string>{}));
            EXPECT_FALSE(std::filesystem::exists(base + "store_temp/.hotupdate/commit.manifest"));
            EXPECT_TRUE(std::filesystem::is_empty(writable + ".hotupdate-commits"));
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
// left alone; the manager of its storage finishes the commit and takes the
// entry out. Until then the game reads storage as the kill left it.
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
        ASSERT_EQ(runKilled("entry" + std::to_string(index++), 2, &output), -SIGKILL) << output;
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(writable + ".hotupdate-commits"))
            entries.push_back(e.path().string());
        ASSERT_EQ(entries.size(), 1u);
        how(entries[0]);
        // Nothing had moved: the host reads the old release whole.
        EXPECT_EQ(hostRead(), wholeRead("v15"));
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

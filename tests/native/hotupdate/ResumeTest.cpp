// An update killed with SIGKILL (during the transfer, during an extraction)
// resumes in the next run: it fetches only what its record does not mark as
// done, and ends with the same tree as an update that ran through. The
// update runs in a child process (hotupdate_update_child).
#include "UpdateTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "hotupdate/Manifest.h"

using hutest::Asset;
using hutest::Release;

namespace {

// A running child with its standard output read line by line.
class Child {
public:
    Child(const std::string& shipped, const std::string& storage, int maxConcurrent)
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
        if (posix_spawn(&_pid, HOTUPDATE_CHILD, &actions, nullptr, args.data(), environ) != 0)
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
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        ASSERT_TRUE(hutest::pumpUntil([&] { return std::filesystem::exists(extracted); }, 10));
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

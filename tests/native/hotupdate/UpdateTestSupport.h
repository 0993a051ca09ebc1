// Shared by the tests that run real updates: a loopback server over a
// folder of served files, manifests written as text, zip archives made with
// Python's zipfile, and pumping of the application's scheduler and run loop
// (where the downloader and the extraction deliver their results).
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../downloader/LoopbackServer.h"
#include "../support/HostProcess.h"
#include "HotUpdateTestSupport.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/EventAssetsManagerEx.h"
#include "hotupdate/HotUpdateFiles.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"

extern "C" char** environ;

namespace hutest {

// Runs a tool (no shell) and answers its exit status; -1 when it cannot run.
inline int runTool(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline void pumpOnce()
{
    engine::Application::scheduler()->advance(0.016f);
    RunLoop::main().runOnce(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline bool pumpUntil(const std::function<bool()>& done, double seconds = 240.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pumpOnce();
    }
    return true;
}

inline std::string md5Of(const std::string& bytes) { return engine::extension::md5OfText(bytes); }

// The text with every `what` replaced by `with` (a game's script made from
// a template).
inline std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Every regular file below root (relative path -> contents) but the
// updater's own (its ".hotupdate/" folder at the top); links and directories
// are not listed.
inline std::map<std::string, std::string> treeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec))
        return tree;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = std::filesystem::relative(it->path(), root).string();
        // Not entered: a worker may be deleting what it holds.
        if (relative == ".hotupdate")
            it.disable_recursion_pending();
        else if (it->is_regular_file() && !it->is_symlink())
            tree[relative] = readFile(it->path().string());
    }
    return tree;
}

// One asset of a served release.
struct Asset {
    std::string key;
    std::string path;
    std::string contents; // for a zipped asset: the archive's bytes
    bool compressed = false;
    std::string md5;      // empty: the contents' MD5
};

struct Release {
    std::string version = "1.0";
    std::string packageUrl;
    std::string manifestUrl;
    std::string versionUrl;
    std::vector<Asset> assets;
    std::string extra; // more root members, with a leading comma

    std::string manifestText(bool withAssets = true) const
    {
        std::string text = "{\n\"version\": \"" + version + "\"";
        if (!packageUrl.empty())
            text += ",\n\"packageUrl\": \"" + packageUrl + "\"";
        if (!manifestUrl.empty())
            text += ",\n\"remoteManifestUrl\": \"" + manifestUrl + "\"";
        if (!versionUrl.empty())
            text += ",\n\"remoteVersionUrl\": \"" + versionUrl + "\"";
        if (withAssets) {
            text += ",\n\"assets\": {";
            for (size_t i = 0; i < assets.size(); ++i) {
                const Asset& a = assets[i];
                text += std::string(i ? ",\n" : "\n") + "\"" + a.key + "\": {\"path\": \"" + a.path +
                        "\", \"md5\": \"" + (a.md5.empty() ? md5Of(a.contents) : a.md5) +
                        "\", \"size\": " + std::to_string(a.contents.size()) +
                        (a.compressed ? ", \"compressed\": true" : "") + "}";
            }
            text += "\n}";
        }
        return text + extra + "\n}\n";
    }
};

// One event a manager raised, with the state it was raised in.
struct Seen {
    int code;
    std::string assetId;
    std::string message;
    int errorCode;
    int internalCode;
    int stateAtEvent;
};

// A manager with its events recorded; released with the recorder.
struct Updater {
    Updater(const std::string& manifest, const std::string& storage)
        : manager(new engine::extension::AssetsManagerEx(manifest, storage))
    {
        manager->setEventCallback([this](engine::extension::EventAssetsManagerEx* e) {
            events.push_back({e->getEventCode(), e->getAssetId(), e->getMessage(), e->getCURLECode(),
                              e->getCURLMCode(), manager->getState()});
            if (hook)
                hook(events.back());
        });
    }
    ~Updater() { manager->dropRef(); }
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    bool saw(int code) const
    {
        return std::any_of(events.begin(), events.end(), [code](const Seen& s) { return s.code == code; });
    }
    const Seen* last(int code) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->code == code)
                return &*it;
        return nullptr;
    }
    // Codes in order, without the progress of the version file and manifest
    // downloads (how many a small file gets depends on the transfer).
    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (const Seen& s : events)
            if (!(s.code == engine::extension::EventAssetsManagerEx::EVENT_PROGRESS && s.assetId[0] == '@'))
                out.push_back(s.code);
        return out;
    }
    std::set<std::string> assetsWith(int code) const
    {
        std::set<std::string> keys;
        for (const Seen& s : events)
            if (s.code == code)
                keys.insert(s.assetId);
        return keys;
    }
    bool ended() const
    {
        using Event = engine::extension::EventAssetsManagerEx;
        return saw(Event::EVENT_ALL_DONE) || saw(Event::EVENT_FINISHED_WITH_FAILURES);
    }

    engine::extension::AssetsManagerEx* manager;
    std::vector<Seen> events;
    // Runs after each recorded event.
    std::function<void(const Seen&)> hook;
};

// An asset whose key is its path.
inline Asset plain(const std::string& key, const std::string& contents)
{
    return Asset{key, key, contents, false, ""};
}

// Makes a zip with tests/fixtures/hotupdate/make_zip.py (see there for the
// entry forms) and answers its bytes.
inline std::string makeZip(const std::string& scratchDir, const std::vector<std::string>& entries)
{
    const std::string out = scratchDir + "made.zip";
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ENGINE_FIXTURES_DIR) + "/hotupdate/make_zip.py",
                                     out};
    argv.insert(argv.end(), entries.begin(), entries.end());
    EXPECT_EQ(runTool(argv), 0);
    std::string bytes = readFile(out);
    std::filesystem::remove(out);
    return bytes;
}

// Runs the host on the game in scratch's app/ (writable folder scratch's
// writable/) with `environment` added, until its scripts print `done` or a
// line that starts with "FAILED", then quits it through its control input.
// True when it exited with status 0; *log gets its output.
inline bool runGameUntil(const std::string& host, const std::string& scratch,
                         const std::vector<std::string>& environment, const std::string& done, std::string* log)
{
    std::vector<std::string> env = {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_LOGLEVEL=0"};
    env.insert(env.end(), environment.begin(), environment.end());
    bool quit = false;
    const int status = testsupport::runHost(
        {host, "--bundle", scratch + "app", "--writable", scratch + "writable", "--control"}, env,
        [&](const std::string& line) {
            if (quit || (line.rfind("JS: " + done, 0) != 0 && line.rfind("JS: FAILED", 0) != 0))
                return std::string();
            quit = true;
            return std::string("quit\n");
        },
        log);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
#ifdef HOTUPDATE_CHILD
    // The update child: the shipped manifest, storage, the concurrent task
    // limit (and the writable folder, when given).
    Child(const std::string& shipped, const std::string& storage, int maxConcurrent,
          const std::vector<std::string>& env = {}, const std::string& writable = "")
        : Child(HOTUPDATE_CHILD, childArguments(shipped, storage, maxConcurrent, writable), env)
    {
    }
#endif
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
    pid_t pid() const { return _pid; }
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


} // namespace hutest

// A loopback server over scratch/served, an application for the scheduler,
// and the paths of one update: the shipped manifest in scratch/app, storage
// in scratch/store (temporary: scratch/store_temp). The file service's
// writable folder (where the list of commits lives) is given back after
// each test, however it ended: one that failed half-way leaves the tests
// after it the folder it found.
class UpdateTest : public HotUpdateTest {
protected:
    static void SetUpTestSuite()
    {
        if (!engine::Application::shared())
            application = new engine::Application("hotupdate-test", 32, 32);
    }
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }

    void SetUp() override
    {
        HotUpdateTest::SetUp();
        savedWritablePath = files->getWritablePath();
        std::filesystem::create_directories(scratch + "served");
        server = std::make_unique<downloadtest::LoopbackServer>(scratch + "served");
        ASSERT_TRUE(server->running());
        storage = scratch + "store/";
        temp = scratch + "store_temp/";
        shipped = scratch + "app/project.manifest";
    }

    void TearDown() override
    {
        server.reset();
        if (!savedWritablePath.empty())
            files->setWritablePath(savedWritablePath);
        HotUpdateTest::TearDown();
    }

    // URLs of the served folder.
    std::string url(const std::string& name) const { return server->url(name); }

    // Serves a release: its manifest (and a version file) and its assets
    // under pkg/.
    void serve(const hutest::Release& release, const std::string& manifestName = "project.manifest",
               const std::string& versionName = "version.manifest")
    {
        write("served/" + manifestName, release.manifestText());
        write("served/" + versionName, release.manifestText(false));
        for (const hutest::Asset& a : release.assets)
            write("served/pkg/" + a.path, a.contents);
    }

    // A release whose URLs point at this test's server.
    hutest::Release release(const std::string& version, std::vector<hutest::Asset> assets = {}) const
    {
        hutest::Release r;
        r.version = version;
        r.packageUrl = url("pkg/");
        r.manifestUrl = url("project.manifest");
        r.versionUrl = url("version.manifest");
        r.assets = std::move(assets);
        return r;
    }

    // Serves the release and installs it into storage by a whole update;
    // the search paths are as they were after.
    void installRelease(const hutest::Release& served)
    {
        serve(served);
        {
            hutest::Updater u(shipped, storage);
            u.manager->update();
            EXPECT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
            EXPECT_EQ(u.codes().back(), engine::extension::EventAssetsManagerEx::EVENT_ALL_DONE) << served.version;
        }
        hutest::waitForWorkers();
        files->setSearchPaths(savedSearchPaths);
    }

    // Asset requests the server saw (paths under pkg/).
    std::vector<std::string> assetRequests() const
    {
        std::vector<std::string> paths;
        for (const auto& request : server->log()) {
            const std::string prefix = "/files/pkg/";
            if (request.path.compare(0, prefix.size(), prefix) == 0)
                paths.push_back(request.path.substr(prefix.size()));
        }
        return paths;
    }

    static engine::Application* application;
    std::unique_ptr<downloadtest::LoopbackServer> server;
    std::string storage;
    std::string temp;
    std::string shipped;
    std::string savedWritablePath;
};

inline engine::Application* UpdateTest::application = nullptr;

// Shared by the tests that run real updates: a loopback server over a
// folder of served files, manifests written as text, zip archives made with
// Python's zipfile, and pumping of the application's scheduler and run loop
// (where the downloader and the extraction deliver their results).
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../downloader/LoopbackServer.h"
#include "HotUpdateTestSupport.h"
#include "hotupdate/AssetsManagerEx.h"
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

// Every regular file below root (relative path -> contents); links and
// directories are not listed.
inline std::map<std::string, std::string> treeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec))
        return tree;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && !it->is_symlink())
            tree[std::filesystem::relative(it->path(), root).string()] = readFile(it->path().string());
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

} // namespace hutest

// A loopback server over scratch/served, an application for the scheduler,
// and the paths of one update: the shipped manifest in scratch/app, storage
// in scratch/store (temporary: scratch/store_temp).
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
};

inline engine::Application* UpdateTest::application = nullptr;

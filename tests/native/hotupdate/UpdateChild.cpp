// A process that runs one hot update to its end, for the tests that kill an
// update half-way (SIGKILL) and check that the next run resumes:
//
//     hotupdate_update_child SHIPPED_MANIFEST STORAGE_PATH MAX_CONCURRENT
//
// Prints one line per event ("EVENT <code> <asset id> <message>") and per
// verified asset ("VERIFY <key>"), flushed at once, then "DONE <state>" and
// exits 0; exits 2 when the update does not end within a minute.
//
// With HOTUPDATE_KILL_AT_COMMIT_RENAME=N in its environment it kills itself
// (SIGKILL) right after the Nth rename of the commit: the journal's, then
// each one whose destination is in storage (the files, the manifest last).
// The updater's own renames go through the definition below.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/Scheduler.h"
#include "hotupdate/AssetsManagerEx.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;

namespace {
std::string gStorage;
long gKillAt = 0;
long gCommitRenames = 0;

bool startsWith(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }
bool endsWith(const char* text, const std::string& suffix)
{
    const std::string t(text);
    return t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

extern "C" int rename(const char* from, const char* to)
{
    const int result = renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (result == 0 && gKillAt > 0 &&
        (endsWith(to, "/.hotupdate/commit.manifest") || (!gStorage.empty() && startsWith(to, gStorage)))) {
        if (++gCommitRenames == gKillAt)
            kill(getpid(), SIGKILL);
    }
    return result;
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 64;
    if (const char* killAt = std::getenv("HOTUPDATE_KILL_AT_COMMIT_RENAME")) {
        gKillAt = std::atol(killAt);
        gStorage = std::string(argv[2]) + "/";
    }
    auto* application = new engine::Application("hotupdate-child", 32, 32);
    auto* manager = new AssetsManagerEx(argv[1], argv[2]);
    manager->setMaxConcurrentTask(std::atoi(argv[3]));
    bool ended = false;
    manager->setVerifyCallback([](const std::string& path, engine::extension::ManifestAsset asset) {
        printf("VERIFY %s\n", asset.path.c_str());
        fflush(stdout);
        return !path.empty();
    });
    manager->setEventCallback([&ended](EventAssetsManagerEx* event) {
        printf("EVENT %d %s %s\n", event->getEventCode(), event->getAssetId().c_str(), event->getMessage().c_str());
        fflush(stdout);
        const int code = event->getEventCode();
        ended = ended || code == EventAssetsManagerEx::EVENT_ALL_DONE ||
                code == EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES ||
                code == EventAssetsManagerEx::EVENT_NOTHING_NEWER ||
                code == EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED ||
                code == EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING;
    });
    manager->update();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        engine::Application::scheduler()->advance(0.016f);
        RunLoop::main().runOnce(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    printf("DONE %d\n", manager->getState());
    fflush(stdout);
    manager->dropRef();
    delete application;
    return ended ? 0 : 2;
}

// A process that runs one hot update to its end, for the tests that kill an
// update half-way (SIGKILL) and check that the next run resumes:
//
//     hotupdate_update_child SHIPPED_MANIFEST STORAGE_PATH MAX_CONCURRENT [WRITABLE]
//
// Prints one line per event ("EVENT <code> <asset id> <message>") and per
// verified asset ("VERIFY <key>"), flushed at once, then "DONE <state>" and
// exits 0; exits 2 when the update does not end within a minute. WRITABLE is
// the writable folder (where the list of commits under way lives).
//
// With HOTUPDATE_KILL_AT_COMMIT_STEP=N in its environment it kills itself
// (SIGKILL) right after the Nth step of the commit: each link or rename into
// the release built beside storage, a rename in the writable folder's list
// of commits (its entry) or into storage (the temporary folder moved aside),
// the exchange of the two folders, the entry's removal, and the first
// deletion of what was moved aside; with HOTUPDATE_KILL_AFTER=listing right
// after the commit is listed, with HOTUPDATE_KILL_AFTER=aside right after
// storage is renamed aside by a switch without exchange. With
// HOTUPDATE_NO_EXCHANGE in its environment the exchange fails as on a file
// system without it. With HOTUPDATE_STALL_AFTER=N its main thread stops for
// good as the Nth verified file is followed by another ("STALLED"): what its
// workers were asked to do before still lands; with HOTUPDATE_STALL_AT_EVENT=N
// it stops so in the callback of its first event N. With HOTUPDATE_SHOW_RECORD in
// it, the first write of the update's record lands before the transfer
// starts, and each write of it prints "RECORD" as it lands. The updater's
// links, renames and deletions go through the definitions below.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "base/AsyncTaskPool.h"
#include "base/Scheduler.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/RecordWrites.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "platform/linux/RunLoop.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;

namespace {
std::string gStorage;
std::string gNext;
std::string gAside;
std::string gCommitList;
std::string gKillAfter;
long gKillAt = 0;
// The updater's links, renames and deletions come from several threads (the
// task pool's, the download session's): what they count is atomic.
std::atomic<long> gCommitSteps{0};
bool gNoExchange = false;
std::atomic<bool> gDiscardedRemoval{false};
std::string gRecord;

bool startsWith(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }
} // namespace

static void step()
{
    if (gKillAt > 0 && ++gCommitSteps == gKillAt)
        kill(getpid(), SIGKILL);
}

static bool inCommit(const char* path)
{
    const std::string text(path);
    return startsWith(path, gNext) || startsWith(path, gStorage) || text == gAside ||
           (!gStorage.empty() && text == gStorage.substr(0, gStorage.size() - 1)) ||
           (!gCommitList.empty() && startsWith(path, gCommitList));
}

extern "C" int rename(const char* from, const char* to)
{
    const int result = renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (result == 0 && inCommit(to))
        step();
    if (result == 0 && !gRecord.empty() && gRecord == to) {
        printf("RECORD\n");
        fflush(stdout);
    }
    if (result == 0 && ((gKillAfter == "listing" && !gCommitList.empty() && startsWith(to, gCommitList)) ||
                        (gKillAfter == "aside" && std::string(to) == gAside)))
        kill(getpid(), SIGKILL);
    return result;
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (gNoExchange && (flags & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
    }
    const int result = static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
    if (result == 0)
        step();
    return result;
}

extern "C" int link(const char* from, const char* to)
{
    const int result = linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
    if (result == 0 && inCommit(to))
        step();
    return result;
}

extern "C" int unlink(const char* path)
{
    const int result = unlinkat(AT_FDCWD, path, 0);
    // What was moved aside counts once: its deletion is one step.
    const bool firstDiscarded =
        startsWith(path, gStorage + ".hotupdate/discarded/") && !gDiscardedRemoval.exchange(true);
    if (result == 0 && (startsWith(path, gCommitList) || firstDiscarded))
        step();
    return result;
}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 64;
    if (argc == 5) {
        engine::FileUtils::getInstance()->setWritablePath(std::string(argv[4]) + "/");
        gCommitList = std::string(argv[4]) + "/.hotupdate-commits/";
    }
    if (const char* killAt = std::getenv("HOTUPDATE_KILL_AT_COMMIT_STEP")) {
        gKillAt = std::atol(killAt);
        gStorage = std::string(argv[2]) + "/";
        gNext = std::string(argv[2]) + "_temp/.hotupdate/next/";
        gAside = std::string(argv[2]) + "_temp/.hotupdate/previous";
    }
    if (const char* killAfter = std::getenv("HOTUPDATE_KILL_AFTER")) {
        gKillAfter = killAfter;
        gAside = std::string(argv[2]) + "_temp/.hotupdate/previous";
    }
    gNoExchange = std::getenv("HOTUPDATE_NO_EXCHANGE") != nullptr;
    if (std::getenv("HOTUPDATE_SHOW_RECORD"))
        gRecord = std::string(argv[2]) + "_temp/project.manifest.temp";
    auto* application = new engine::Application("hotupdate-child", 32, 32);
    auto* manager = new AssetsManagerEx(argv[1], argv[2]);
    manager->setMaxConcurrentTask(std::atoi(argv[3]));
    bool ended = false;
    const long stallAfter = std::getenv("HOTUPDATE_STALL_AFTER") ? std::atol(std::getenv("HOTUPDATE_STALL_AFTER")) : 0;
    long verified = 0;
    manager->setVerifyCallback([stallAfter, &verified](const std::string& path, engine::extension::ManifestAsset asset) {
        if (stallAfter > 0 && ++verified > stallAfter) {
            printf("STALLED\n");
            fflush(stdout);
            for (;;)
                pause();
        }
        printf("VERIFY %s\n", asset.path.c_str());
        fflush(stdout);
        return !path.empty();
    });
    const char* stallAt = std::getenv("HOTUPDATE_STALL_AT_EVENT");
    const int stallAtEvent = stallAt ? std::atoi(stallAt) : -1;
    manager->setEventCallback([&ended, stallAtEvent](EventAssetsManagerEx* event) {
        printf("EVENT %d %s %s\n", event->getEventCode(), event->getAssetId().c_str(), event->getMessage().c_str());
        fflush(stdout);
        const int code = event->getEventCode();
        if (code == stallAtEvent) {
            printf("STALLED\n");
            fflush(stdout);
            for (;;)
                pause();
        }
        if (!gRecord.empty() && code == EventAssetsManagerEx::EVENT_PROGRESS && !event->getMessage().empty())
            engine::extension::hotupdate::waitForRecordWrites(gRecord);
        ended = ended || code == EventAssetsManagerEx::EVENT_ALL_DONE ||
                code == EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES ||
                code == EventAssetsManagerEx::EVENT_NOTHING_NEWER ||
                code == EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED ||
                code == EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING;
    });
    manager->update();
    // The tests' deadline (apptest::kEventDeadlineSeconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        engine::Application::scheduler()->advance(0.016f);
        RunLoop::main().runOnce(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What the commit left for its worker (the deletion of what it replaced)
    // is done before the process ends: its steps are counted too.
    std::promise<void> idle;
    engine::AsyncTaskPool::shared()->submit(engine::AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr,
                                            [&idle] { idle.set_value(); });
    idle.get_future().wait();
    printf("DONE %d\n", manager->getState());
    fflush(stdout);
    manager->dropRef();
    delete application;
    return ended ? 0 : 2;
}

// A process that runs one hot update to its end, for the tests that kill an
// update half-way (SIGKILL) and check that the next run resumes:
//
//     hotupdate_update_child SHIPPED_MANIFEST STORAGE_PATH MAX_CONCURRENT
//
// Prints one line per event ("EVENT <code> <asset id> <message>") and per
// verified asset ("VERIFY <key>"), flushed at once, then "DONE <state>" and
// exits 0; exits 2 when the update does not end within a minute.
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

int main(int argc, char** argv)
{
    if (argc != 4)
        return 64;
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

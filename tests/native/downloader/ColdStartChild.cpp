// A process that makes its first download task while it watches libcurl's
// set-up, for the test that the set-up never holds the thread that makes
// the task (in the host it loads libcurl, its dependencies and the TLS
// configuration):
//
//     downloader_cold_child URL DESTINATION
//
// curl_global_init is wrapped here (this program's definition takes the
// place of libcurl's for the engine's calls): it notes the thread it runs
// on and, off the main thread, holds the set-up back until the main thread's
// createDownloadFileTask has returned (at most 20 s). Prints one line:
// where libcurl was set up ("main" or "other"), whether the task's creation
// returned while the set-up was held back ("created-first") or not
// ("waited"), whether the file then arrived ("done" or "failed"), and
// whether OpenSSL was first initialised on the main thread ("crypto-main",
// which in the host loads libcrypto there) or not ("crypto-other"):
// OPENSSL_init_crypto is wrapped the same way.
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "base/Scheduler.h"
#include "network/Downloader.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"

namespace {

pthread_t gMainThread;
std::mutex gMutex;
std::condition_variable gChanged;
bool gCreated = false;
bool gSetUpOnMain = false;
bool gCreatedFirst = false;
bool gCryptoOnMain = false;

} // namespace

extern "C" int OPENSSL_init_crypto(uint64_t options, const OPENSSL_INIT_SETTINGS* settings)
{
    static const auto real =
        reinterpret_cast<int (*)(uint64_t, const OPENSSL_INIT_SETTINGS*)>(dlsym(RTLD_NEXT, "OPENSSL_init_crypto"));
    if (pthread_equal(pthread_self(), gMainThread))
        gCryptoOnMain = true;
    return real ? real(options, settings) : 0;
}

extern "C" CURLcode curl_global_init(long flags)
{
    static const auto real = reinterpret_cast<CURLcode (*)(long)>(dlsym(RTLD_NEXT, "curl_global_init"));
    if (pthread_equal(pthread_self(), gMainThread)) {
        gSetUpOnMain = true;
    } else {
        std::unique_lock<std::mutex> lock(gMutex);
        // The tests' deadline (apptest::kEventDeadlineSeconds): only a
        // creation that waits for the set-up runs into it.
        gCreatedFirst = gChanged.wait_for(lock, std::chrono::seconds(240), [] { return gCreated; });
    }
    return real ? real(flags) : CURLE_FAILED_INIT;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 64;
    gMainThread = pthread_self();
    new engine::Application("downloader-cold-child", 32, 32);
    auto* downloader = new engine::network::Downloader();
    int outcome = 0; // 1 done, -1 failed
    downloader->setOnFileTaskSuccess([&outcome](const engine::network::DownloadTask&) { outcome = 1; });
    downloader->setOnTaskError(
        [&outcome](const engine::network::DownloadTask&, int, int, const std::string&) { outcome = -1; });
    downloader->createDownloadFileTask(argv[1], argv[2], "cold");
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gCreated = true;
    }
    gChanged.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (outcome == 0 && std::chrono::steady_clock::now() < deadline) {
        engine::Application::scheduler()->advance(0.016f);
        RunLoop::main().runOnce(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(gMutex);
    std::printf("%s %s %s %s\n", gSetUpOnMain ? "main" : "other", gCreatedFirst ? "created-first" : "waited",
                outcome == 1 ? "done" : "failed", gCryptoOnMain ? "crypto-main" : "crypto-other");
    std::fflush(stdout);
    delete downloader;
    return 0;
}

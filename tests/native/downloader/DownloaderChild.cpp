// A process that downloads one file and ends half-way, for the test that
// resumes a download in the next launch:
//
//     downloader_child URL DESTINATION BYTES kill|close
//
// Once BYTES of the body have arrived it prints "HALF-WAY" (flushed); with
// "kill" it then waits to be killed, with "close" it exits at once the way
// the scripts' close() does (exit(0), nothing torn down). Exits 2 when the
// bytes do not arrive within a minute.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/Scheduler.h"
#include "network/Downloader.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"

int main(int argc, char** argv)
{
    if (argc != 5)
        return 64;
    const int64_t bytes = std::atoll(argv[3]);
    const std::string mode = argv[4];
    new engine::Application("downloader-child", 32, 32);
    auto* downloader = new engine::network::Downloader();
    int64_t received = 0;
    downloader->setOnTaskProgress(
        [&received](const engine::network::DownloadTask&, int64_t, int64_t total, int64_t) { received = total; });
    downloader->createDownloadFileTask(argv[1], argv[2], "child");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < bytes && std::chrono::steady_clock::now() < deadline) {
        engine::Application::scheduler()->advance(0.016f);
        RunLoop::main().runOnce(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (received < bytes)
        return 2;
    printf("HALF-WAY\n");
    fflush(stdout);
    if (mode == "close")
        exit(0);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 3;
}

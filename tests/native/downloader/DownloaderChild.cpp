// A process that downloads one file and ends half-way, for the test that
// resumes a download in the next launch:
//
//     downloader_child URL DESTINATION BYTES kill|close|kill-unrecorded|close-unrecorded
//
// Once BYTES of the body have arrived and its resume record (DESTINATION.tmp)
// claims them, it prints "HALF-WAY" (flushed); with
// "kill" it then waits to be killed, with "close" it exits at once the way
// the scripts' close() does (exit(0), nothing torn down). "kill-unrecorded"
// and "close-unrecorded" are those for a download that keeps no resume
// record: the bytes alone count. Exits 2 when the bytes do not arrive within
// a minute.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/Scheduler.h"
#include "network/Downloader.h"
#include "platform/Application.h"
#include "platform/linux/RunLoop.h"

namespace {

// The bytes the resume record at path claims; -1 without one.
int64_t recordedLength(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\nlength ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 8);
}

} // namespace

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
    // The tests' deadline (apptest::kEventDeadlineSeconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    const std::string record = std::string(argv[2]) + ".tmp";
    const bool recorded = mode.find("-unrecorded") == std::string::npos;
    auto arrived = [&] { return received >= bytes && (!recorded || recordedLength(record) >= bytes); };
    while (!arrived() && std::chrono::steady_clock::now() < deadline) {
        engine::Application::scheduler()->advance(0.016f);
        RunLoop::main().runOnce(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!arrived())
        return 2;
    printf("HALF-WAY\n");
    fflush(stdout);
    if (mode.compare(0, 5, "close") == 0)
        exit(0);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 3;
}

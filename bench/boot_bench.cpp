// Time from process start to the first "gameTick" of the example bundle: the
// host (window, GL view, script engine, twenty-module registration, boot
// scripts, first frame) against a bare JavaScriptCore program evaluating the
// same two scripts with every service stood in for, alone and after making
// a GL context and a screen-sized framebuffer (the floor under any GL
// game's start). The same three runs on a game that draws nothing separate
// the runtime's own start from the example's drawing work (shader compiles
// on first draw, canvas text). Each iteration spawns the program and stops
// the clock when the game prints its first-tick line; the exit is not timed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* kMarker = "main: first tick";

// Spawns argv with stdout on a pipe; answers seconds until the marker was
// read, or a negative value when the program ended without printing it.
double secondsToMarker(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string seen;
    double seconds = -1;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find(kMarker) != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds;
}

void runBoot(benchmark::State& state, const std::vector<std::string>& args)
{
    for (auto _ : state) {
        double seconds = secondsToMarker(args);
        if (seconds < 0) {
            state.SkipWithError("the program ended without its first tick");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_BootHostToFirstTick(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    std::string writable = "/tmp/bench-boot-writable-" + std::to_string(getpid());
    runBoot(state, {BOOT_HOST, "--bundle", BOOT_BUNDLE, "--writable", writable, "--frames", "1"});
}
BENCHMARK(BM_BootHostToFirstTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BootBareJscToFirstTick(benchmark::State& state)
{
    runBoot(state, {BOOT_BARE, BOOT_BUNDLE});
}
BENCHMARK(BM_BootBareJscToFirstTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same with a GL context and a screen-sized framebuffer made first.
void BM_BootBareJscWithGlToFirstTick(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    runBoot(state, {BOOT_BARE, "--gl", BOOT_BUNDLE});
}
BENCHMARK(BM_BootBareJscWithGlToFirstTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BootHostEmptyGameToFirstTick(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    std::string writable = "/tmp/bench-boot-writable-" + std::to_string(getpid());
    runBoot(state, {BOOT_HOST, "--bundle", BOOT_EMPTY_BUNDLE, "--writable", writable, "--frames", "1"});
}
BENCHMARK(BM_BootHostEmptyGameToFirstTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BootBareJscWithGlEmptyGameToFirstTick(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    runBoot(state, {BOOT_BARE, "--gl", BOOT_EMPTY_BUNDLE});
}
BENCHMARK(BM_BootBareJscWithGlEmptyGameToFirstTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

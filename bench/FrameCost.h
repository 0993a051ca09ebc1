// CPU spent presenting frames with the main loop at 60 frames per second:
// of the main thread, of the process (every thread: llvmpipe's rasterisers
// too) and of the process tree (helpers and their processes), for the
// benchmarks that compare frames with and without something on screen.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/linux/MainLoop.h"
#include "platform/linux/RunLoop.h"

#include "Median.h"
#include "ProcessTreeCpu.h"

namespace benchsupport {

inline double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct FrameCost {
    double main = 0;    // seconds of the main thread
    double process = 0; // of the runtime's process (every thread)
    double tree = 0;    // of the process tree
};

// Presents `frames` frames at 60 per second, each after what arrived
// meanwhile on the run loop and after `beforeFrame` (when given); answers
// the CPU spent.
inline FrameCost presentFrames(engine::Application* app, int frames,
                               const std::function<void()>& beforeFrame = nullptr)
{
    MainLoop* loop = app->mainLoop();
    const double main0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID), process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double tree0 = processTreeCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        while (RunLoop::main().runOnce(false)) {
        }
        if (beforeFrame)
            beforeFrame();
        loop->doCaller(nullptr);
    }
    return {cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0, cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0,
            processTreeCpuSeconds() - tree0};
}

} // namespace benchsupport

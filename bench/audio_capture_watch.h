// For the audio benchmarks: how long after `start` the first non-silent
// sample reaches a wave-writer capture that is being written (16-bit frames
// appended one mixing period at a time). Negative when none came within a
// second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

inline double millisecondsToFirstSample(const std::string& capturePath, const std::function<void()>& start)
{
    std::ifstream capture(capturePath, std::ios::binary);
    capture.seekg(0, std::ios::end);
    std::streamoff offset = capture.tellg();
    offset -= offset % 4;
    const auto begin = std::chrono::steady_clock::now();
    start();
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(1)) {
        capture.clear();
        capture.seekg(offset);
        int16_t sample = 0;
        while (capture.read(reinterpret_cast<char*>(&sample), 2)) {
            offset += 2;
            if (std::abs(sample) > 300)
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1.0;
}

// For the audio benchmarks: OpenAL on its wave writer, and how long after
// `start` the first non-silent sample reaches a capture that is being written
// (16-bit frames appended one mixing period at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

// Points OpenAL at its wave writer (48 kHz stereo 16-bit, periods of 1,024
// frames) writing `capturePath`, through a config file in `dir`. OpenAL
// reads it once per process, at its first call.
inline void useWaveWriter(const std::string& dir, const std::string& capturePath)
{
    const std::string conf = dir + "/alsoft.conf";
    std::ofstream(conf) << "[general]\ndrivers = wave\nfrequency = 48000\nchannels = stereo\n"
                           "sample-type = int16\nperiod_size = 1024\n[wave]\nfile = "
                        << capturePath << "\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
}

// Negative when no sample came within a second.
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

// Helpers shared by the image tests: fixture paths, file reading, CRC-32 and
// running an outside tool (through an argument vector, no shell).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Image.h"

extern char** environ;

namespace imagetest {

inline std::string fixture(const std::string& name) { return std::string(ENGINE_FIXTURES_DIR) + "/image/" + name; }

inline std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t crc32Of(const unsigned char* bytes, int64_t length) {
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(length)));
}

// Runs argv[0] from PATH and returns its standard output.
inline std::string runTool(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (rc == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return out;
}

inline const char* formatName(engine::Image::PixelFormat format) {
    using PF = engine::Image::PixelFormat;
    switch (format) {
        case PF::BGRA8888: return "BGRA8888";
        case PF::RGBA8888: return "RGBA8888";
        case PF::RGB888: return "RGB888";
        case PF::RGB565: return "RGB565";
        case PF::A8: return "A8";
        case PF::I8: return "I8";
        case PF::AI88: return "AI88";
        case PF::RGBA4444: return "RGBA4444";
        case PF::RGB5A1: return "RGB5A1";
        case PF::PVRTC4: return "PVRTC4";
        case PF::PVRTC4A: return "PVRTC4A";
        case PF::PVRTC2: return "PVRTC2";
        case PF::PVRTC2A: return "PVRTC2A";
        case PF::ETC: return "ETC";
        case PF::S3TC_DXT1: return "S3TC_DXT1";
        case PF::S3TC_DXT3: return "S3TC_DXT3";
        case PF::S3TC_DXT5: return "S3TC_DXT5";
        default: return "None";
    }
}

inline int premultiply(int c, int a) { return (c * a + 127) / 255; }

}  // namespace imagetest

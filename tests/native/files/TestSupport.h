// Helpers shared by the file-service tests: a scratch directory per test and
// running standard tools (zip, gzip, base64, python3) without a shell.
#pragma once

#include "platform/linux/FileUtilsApple.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace filetest {

// Runs argv[0] (looked up in PATH) with the given arguments; standard output
// goes to `stdoutFile` when one is named. Returns the exit status, -1 when
// the program could not be run.
inline int run(const std::vector<std::string>& argv, const std::string& cwd = "",
               const std::string& stdoutFile = "") {
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        if (!stdoutFile.empty()) {
            int fd = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) {
                _exit(126);
            }
            close(fd);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

inline void writeFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh scratch directory (ending without "/") and a fresh file service
// installed as the process-wide instance for every test.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/engine-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        installFresh(new engine::FileUtilsApple());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void installFresh(engine::FileUtilsApple* instance) {
        engine::FileUtils::setDelegate(instance);
        instance->initSearchDefaults();
        fu = instance;
    }
    std::string path(const std::string& relative) const { return root + "/" + relative; }

    std::string root;
    engine::FileUtilsApple* fu = nullptr;
};

} // namespace filetest

// Shared pieces of the networking tests: the loopback fixture server
// (tests/fixtures/network/http_server.py) started as a child process, a
// scratch folder, and an application whose run loop delivers responses.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../support/RunTool.h"

extern char** environ;

namespace nettest {

inline std::string fixtureServerScript() { return std::string(ENGINE_FIXTURES_DIR) + "/network/http_server.py"; }

using testsupport::runTool;

// The fixture server as a child process; ended by the destructor (and by
// itself when this process goes away: it watches its standard input).
class FixtureServer {
public:
    // `script` is another peer of the same kind (download_server.py).
    explicit FixtureServer(const std::vector<std::string>& options = {},
                           const std::string& script = fixtureServerScript())
    {
        std::vector<std::string> argv = {"/usr/bin/python3", script, "--watch-stdin"};
        argv.insert(argv.end(), options.begin(), options.end());
        start(argv);
    }
    // Any program that prints "PORT <n>" first and ends with its standard
    // input (the benchmarks' loopback server).
    static std::unique_ptr<FixtureServer> program(const std::vector<std::string>& argv)
    {
        std::unique_ptr<FixtureServer> server(new FixtureServer(argv, 0));
        return server;
    }
    ~FixtureServer()
    {
        if (_stdin >= 0)
            close(_stdin);
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return _port; }
    std::string url(const std::string& path, const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    FixtureServer(const std::vector<std::string>& argv, int) { start(argv); }

    void start(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            _pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        _stdin = in[1];
        FILE* lines = fdopen(out[0], "r");
        char line[128] = {};
        if (_pid && lines && fgets(line, sizeof(line), lines))
            std::sscanf(line, "PORT %d", &_port);
        if (lines)
            fclose(lines);
    }

    pid_t _pid = 0;
    int _stdin = -1;
    int _port = 0;
};

// A scratch folder removed at the end of the scope.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/network_test_XXXXXX";
        if (mkdtemp(pattern))
            _path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!_path.empty())
            std::filesystem::remove_all(_path, ec);
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace nettest

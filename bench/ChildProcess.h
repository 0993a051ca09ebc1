// For the benchmarks that run the host (or a floor program) as a child: start
// it with its standard output on a pipe and read what it prints line by line
// while it runs; the clock starts just before the spawn.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    // What becomes of the child's standard error.
    enum class Errors { Discard, Keep, Merge /* into the standard output's pipe */ };

    // Starts argv[0] with the given arguments; standard error goes to
    // /dev/null unless keepErrors.
    explicit ChildProcess(const std::vector<std::string>& args, bool keepErrors = false)
        : ChildProcess(args, keepErrors ? Errors::Keep : Errors::Discard)
    {
    }

    ChildProcess(const std::vector<std::string>& args, Errors errors)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (errors == Errors::Discard)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        else if (errors == Errors::Merge)
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        _start = std::chrono::steady_clock::now();
        const int rc = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            _pid = 0;
            return;
        }
        _out = fds[0];
    }

    ~ChildProcess()
    {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            wait();
        }
        if (_out >= 0)
            close(_out);
    }

    bool started() const { return _pid > 0; }
    pid_t pid() const { return _pid; }

    // Calls onLine with each line and the seconds since the spawn, until it
    // answers false or the output ends; false when the output ended first
    // or stayed silent for `silence` seconds.
    bool readLines(const std::function<bool(const std::string& line, double seconds)>& onLine, int silence = 60)
    {
        char buf[4096];
        for (;;) {
            size_t end;
            while ((end = _pending.find('\n')) != std::string::npos) {
                const std::string line = _pending.substr(0, end);
                _pending.erase(0, end + 1);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
                if (!onLine(line, seconds))
                    return true;
            }
            pollfd ready{_out, POLLIN, 0};
            if (_out < 0 || poll(&ready, 1, silence * 1000) <= 0)
                return false;
            const ssize_t n = read(_out, buf, sizeof buf);
            if (n <= 0)
                return false;
            _pending.append(buf, static_cast<size_t>(n));
        }
    }

    // Ends it (SIGTERM) and waits; its exit status.
    int stop()
    {
        if (_pid > 0)
            kill(_pid, SIGTERM);
        return wait();
    }

    // Waits for it to end, reading and dropping what it still prints; its
    // resource usage (CPU of all its threads, and of the children it
    // waited for) in `usage` when given.
    int wait(rusage* usage = nullptr)
    {
        char buf[4096];
        while (_out >= 0 && read(_out, buf, sizeof buf) > 0) {
        }
        int status = 0;
        if (_pid > 0)
            wait4(_pid, &status, 0, usage);
        _pid = 0;
        return status;
    }

    // Seconds from the spawn to now.
    double secondsSinceStart() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
    }

private:
    pid_t _pid = 0;
    int _out = -1;
    std::string _pending;
    std::chrono::steady_clock::time_point _start;
};

// This program's own path, for running one of its sides as a child (empty
// when it cannot be read).
inline std::string selfExecutable()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

// Runs args as a child and answers the numbers on the first line it prints
// that begins with the first of the given words: the number after each word
// (-1 when missing; all -1 when no such line came or the child failed). Its
// other lines (log lines) are passed over.
inline std::vector<double> childNumbers(const std::vector<std::string>& args, const std::vector<std::string>& words)
{
    ChildProcess child(args);
    std::vector<double> values(words.size(), -1);
    child.readLines([&](const std::string& line, double) {
        if (words.empty() || line.compare(0, words[0].size() + 1, words[0] + " ") != 0)
            return true;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string key = (i == 0 ? "" : " ") + words[i] + " ";
            const size_t at = line.find(key);
            if (at != std::string::npos)
                values[i] = std::atof(line.c_str() + at + key.size());
        }
        return false;
    }, 600);
    const int status = child.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fill(values.begin(), values.end(), -1);
    return values;
}

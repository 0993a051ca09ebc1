// Runs the game host in the tests as a player would drive it: through an
// argument vector (never a shell), with extra environment entries, reading
// its output line by line and answering lines with commands on its standard
// input (its --control).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// A scratch folder for runs of the host, removed with all it holds: `path`
// holds a bundle whose boot script is empty (bundle/jsb-adapter/
// jsb-builtin.js); empty when no folder could be made.
struct HostScratch {
    HostScratch()
    {
        char pattern[] = "/tmp/host-run-XXXXXX";
        if (const char* dir = mkdtemp(pattern)) {
            path = dir;
            std::filesystem::create_directories(path + "/bundle/jsb-adapter");
            std::ofstream(path + "/bundle/jsb-adapter/jsb-builtin.js");
        }
    }
    ~HostScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    HostScratch(const HostScratch&) = delete;
    HostScratch& operator=(const HostScratch&) = delete;

    std::string path;
};

// Runs args[0] with args, the process environment and `environment`
// ("NAME=value", replacing a variable of that name) until it exits. Each
// output line (standard output and error) goes to onLine; a non-empty
// answer is written to the host's standard input. Input stays open until
// the host exits. Answers the wait status, -1 when it could not start;
// *log receives the whole output; *started (when given) the host's process
// id before its first line is read.
inline int runHost(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                   const std::function<std::string(const std::string& line)>& onLine, std::string* log,
                   pid_t* started = nullptr)
{
    std::vector<std::string> envText(environment);
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        bool replaced = false;
        for (const std::string& extra : environment)
            replaced = replaced || extra.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            envText.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText(args);
    std::vector<char*> argv;
    for (std::string& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int toHost[2], fromHost[2];
    if (args.empty() || pipe(toHost) != 0)
        return -1;
    if (pipe(fromHost) != 0) {
        close(toHost[0]);
        close(toHost[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toHost[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromHost[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fromHost[1], 2);
    posix_spawn_file_actions_addclose(&actions, toHost[1]);
    posix_spawn_file_actions_addclose(&actions, fromHost[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(toHost[0]);
    close(fromHost[1]);
    if (spawned != 0) {
        close(toHost[1]);
        close(fromHost[0]);
        return -1;
    }
    if (started)
        *started = pid;
    FILE* out = fdopen(fromHost[0], "r");
    char line[4096];
    while (out && fgets(line, sizeof line, out)) {
        if (log)
            *log += line;
        const std::string answer = onLine ? onLine(line) : std::string();
        if (!answer.empty() && write(toHost[1], answer.data(), answer.size()) < 0)
            break;
    }
    if (out)
        fclose(out);
    close(toHost[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

} // namespace testsupport

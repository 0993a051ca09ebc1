// Finding the web helper's processes from a test: its descendants by the
// kernel's parent links, WebKit's web processes among them, and whether the
// processes once seen are still there (a process counts as the same while
// its start time is). Linux /proc only.
#pragma once

#include <sys/types.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace webtest {

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;
    unsigned long long started = 0;
};

inline bool readProcess(pid_t pid, ProcessInfo* out)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // "pid (name) state ppid ..."; the name may hold spaces and parentheses.
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    out->pid = pid;
    out->name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    // Fields after the name: state(0) ppid(1) ... starttime(19).
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return false;
    out->parent = static_cast<pid_t>(std::stol(fields[1]));
    out->started = std::stoull(fields[19]);
    return true;
}

inline std::vector<ProcessInfo> allProcesses()
{
    std::vector<ProcessInfo> out;
    DIR* dir = opendir("/proc");
    if (!dir)
        return out;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        ProcessInfo info;
        if (end && *end == '\0' && pid > 0 && readProcess(static_cast<pid_t>(pid), &info))
            out.push_back(info);
    }
    closedir(dir);
    return out;
}

// The process and everything below it.
inline std::vector<ProcessInfo> treeOf(pid_t root)
{
    std::vector<ProcessInfo> all = allProcesses(), out;
    std::multimap<pid_t, ProcessInfo> children;
    for (const ProcessInfo& p : all)
        children.emplace(p.parent, p);
    std::vector<pid_t> stack{root};
    for (const ProcessInfo& p : all)
        if (p.pid == root)
            out.push_back(p);
    while (!stack.empty()) {
        const pid_t pid = stack.back();
        stack.pop_back();
        auto range = children.equal_range(pid);
        for (auto it = range.first; it != range.second; ++it) {
            out.push_back(it->second);
            stack.push_back(it->second.pid);
        }
    }
    return out;
}

inline std::vector<pid_t> webProcessesOf(pid_t helper)
{
    std::vector<pid_t> out;
    for (const ProcessInfo& p : treeOf(helper))
        if (p.name.find("WPEWebProcess") != std::string::npos)
            out.push_back(p.pid);
    return out;
}

// A loopback port nothing listens on: bound, then let go.
inline int closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

inline bool processExists(pid_t pid)
{
    ProcessInfo info;
    return pid > 0 && readProcess(pid, &info);
}

// The processes of a helper's tree, as seen at each note.
class ProcessWatch {
public:
    void note(pid_t root)
    {
        if (root <= 0)
            return;
        for (const ProcessInfo& p : treeOf(root))
            _seen[p.pid] = p;
    }
    bool anyAlive() const { return !describeAlive().empty(); }
    std::string describeAlive() const
    {
        std::string out;
        for (const auto& entry : _seen) {
            ProcessInfo now;
            if (readProcess(entry.first, &now) && now.started == entry.second.started)
                out += std::to_string(now.pid) + " " + now.name + "; ";
        }
        return out;
    }
    size_t seen() const { return _seen.size(); }

private:
    std::map<pid_t, ProcessInfo> _seen;
};

} // namespace webtest

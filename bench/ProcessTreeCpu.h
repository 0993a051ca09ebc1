// CPU time of the whole process tree, for the benchmarks whose work runs
// in threads and processes of its own (llvmpipe's rasteriser threads, the
// web helper and WebKit's processes): this process's every thread, plus each
// live descendant's own and its reaped children's time, read from /proc.
// A descendant that ends between two readings takes its time with it unless
// a process of the tree reaped it. Also the machine's load, to print beside
// the figures, and a process's resident set. Linux only.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace benchsupport {

// utime + stime + cutime + cstime of a process, in seconds; the parent in
// `parent`. False when the process is gone.
inline bool processCpu(pid_t pid, double* seconds, pid_t* parent)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i)
        fields >> skip;
    fields >> utime >> stime >> cutime >> cstime;
    if (!fields)
        return false;
    *parent = static_cast<pid_t>(ppid);
    *seconds = static_cast<double>(utime + stime + cutime + cstime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

inline double processTreeCpuSeconds()
{
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, double> cpu;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end)
                continue;
            double seconds = 0;
            pid_t parent = 0;
            if (processCpu(static_cast<pid_t>(pid), &seconds, &parent)) {
                children[parent].push_back(static_cast<pid_t>(pid));
                cpu[static_cast<pid_t>(pid)] = seconds;
            }
        }
        closedir(proc);
    }
    // This process to the microsecond (every thread, and the children it reaped).
    rusage self{}, reaped{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &reaped);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    double total = seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(reaped.ru_utime) +
                   seconds(reaped.ru_stime);
    std::vector<pid_t> pending = children[getpid()];
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        total += cpu[pid];
        for (pid_t child : children[pid])
            pending.push_back(child);
    }
    return total;
}

// The machine's one-minute load.
inline double machineLoad()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

// The machine's load over 1, 5 and 15 minutes, as text ("12.3 10.1 8.7").
inline std::string loadAverages()
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

// A process's resident set (VmRSS) and its anonymous part (RssAnon: heaps,
// JIT code; the rest is pages of mapped files, mostly libraries' code as it
// is first run), in KiB; -1 when the process is gone.
struct Resident {
    long total = -1;
    long anonymous = -1;
};

inline Resident residentOf(pid_t pid)
{
    Resident kib;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            kib.total = std::strtol(line.c_str() + 6, nullptr, 10);
        else if (line.rfind("RssAnon:", 0) == 0)
            kib.anonymous = std::strtol(line.c_str() + 8, nullptr, 10);
    }
    return kib;
}

} // namespace benchsupport

#include "platform/FolderHolds.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace engine {

namespace {

struct Held {
    std::string given;
    std::string resolved;
};

// A change never waits: it is refused when a hold (begun, or waiting to
// begin) covers its paths, and counted in flight otherwise. A hold waits
// only for the changes let in before it asked (by their epoch), so a stream
// of changes elsewhere cannot keep it waiting.
struct Holds {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<Held> held;
    uint64_t epoch = 0;
    // Changes in flight, by the epoch they were let in at.
    std::map<uint64_t, int> inFlight;
};

// Never destroyed: changes may be made by threads still running at exit.
Holds& holds()
{
    static Holds* const all = new Holds();
    return *all;
}

// The path's parts, "." and empty parts left out and ".." taking one off.
void appendParts(std::string* path, const std::string& parts)
{
    size_t start = 0;
    while (start <= parts.size()) {
        size_t end = parts.find('/', start);
        if (end == std::string::npos)
            end = parts.size();
        const std::string part = parts.substr(start, end - start);
        if (part == "..") {
            const size_t slash = path->rfind('/');
            path->erase(slash == std::string::npos || slash == 0 ? std::min<size_t>(path->size(), 1) : slash);
        } else if (!part.empty() && part != ".") {
            if (path->empty() || path->back() != '/')
                *path += '/';
            *path += part;
        }
        start = end + 1;
    }
}

// With every link followed; "" when it does not exist.
std::string realPathOf(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A path as the file system resolves it: its longest leading part that
// exists, resolved by the system (links and ".." followed as it follows
// them), then the rest as written (a relative path is the process's current
// folder's). The last part is not followed (a removal or a rename acts on
// the entry).
std::string resolvedOf(const std::string& path)
{
    std::string whole = path;
    if (path.empty() || path[0] != '/') {
        char current[PATH_MAX];
        whole = std::string(::getcwd(current, sizeof current) ? current : "") + "/" + path;
    }
    size_t cut = whole.rfind('/');
    while (cut != std::string::npos && cut > 0) {
        const std::string real = realPathOf(whole.substr(0, cut));
        if (!real.empty()) {
            std::string resolved = real;
            appendParts(&resolved, whole.substr(cut + 1));
            return resolved;
        }
        cut = whole.rfind('/', cut - 1);
    }
    std::string resolved = "/";
    appendParts(&resolved, whole);
    return resolved;
}

bool within(const std::string& path, const std::string& folder)
{
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/' || folder == "/");
}

} // namespace

void FolderHolds::hold(const std::string& folder)
{
    std::string resolved = realPathOf(folder);
    if (resolved.empty())
        resolved = resolvedOf(folder);
    Holds& all = holds();
    std::unique_lock<std::mutex> guard(all.lock);
    // Changes from here on see the hold and are refused.
    all.held.push_back({folder, resolved});
    const uint64_t asked = ++all.epoch;
    all.ended.wait(guard, [&] { return all.inFlight.empty() || all.inFlight.begin()->first >= asked; });
}

void FolderHolds::release(const std::string& folder)
{
    Holds& all = holds();
    std::lock_guard<std::mutex> guard(all.lock);
    for (auto it = all.held.begin(); it != all.held.end(); ++it) {
        if (it->given == folder) {
            all.held.erase(it);
            return;
        }
    }
}

FolderHolds::Change::Change(std::initializer_list<std::string> paths)
{
    Holds& all = holds();
    {
        std::lock_guard<std::mutex> guard(all.lock);
        if (all.held.empty()) {
            _epoch = all.epoch;
            ++all.inFlight[_epoch];
            return;
        }
    }
    // Resolved outside the lock (a few system calls); a hold asked
    // meanwhile is looked at again below.
    std::vector<std::string> entries, targets;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        // The entry itself, and where a write through it lands (a link at
        // its last part followed).
        entries.push_back(resolvedOf(path));
        targets.push_back(realPathOf(path));
    }
    std::lock_guard<std::mutex> guard(all.lock);
    for (const Held& h : all.held) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (within(entries[i], h.resolved) || within(h.resolved, entries[i]) ||
                (!targets[i].empty() && within(targets[i], h.resolved))) {
                _refusal = "an update is replacing the folder " + h.given;
                return;
            }
        }
    }
    _epoch = all.epoch;
    ++all.inFlight[_epoch];
}

FolderHolds::Change::~Change()
{
    if (!_refusal.empty())
        return;
    Holds& all = holds();
    std::lock_guard<std::mutex> guard(all.lock);
    auto it = all.inFlight.find(_epoch);
    if (it != all.inFlight.end() && --it->second == 0) {
        all.inFlight.erase(it);
        all.ended.notify_all();
    }
}

} // namespace engine

#include "platform/FolderHolds.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace engine {

namespace {

struct Held {
    std::string given;
    std::string resolved;
};

struct Holds {
    // Shared by every change while it is made; taken whole by a hold as it
    // begins, which so waits for the changes under way.
    std::shared_mutex changes;
    std::mutex lock;
    std::vector<Held> held;
    std::atomic<int> count{0};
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

// An absolute path as the file system resolves it: its longest leading
// part that exists with every link followed, then the rest as written. The
// last part is not followed (a removal or a rename acts on the entry).
std::string resolvedOf(const std::string& path)
{
    std::string lexical = "/";
    // A relative path is the process's current folder's.
    char current[PATH_MAX];
    if (path.empty() || path[0] != '/') {
        if (::getcwd(current, sizeof current))
            appendParts(&lexical, current);
    }
    appendParts(&lexical, path);
    size_t cut = lexical.rfind('/');
    while (cut != std::string::npos && cut > 0) {
        const std::string real = realPathOf(lexical.substr(0, cut));
        if (!real.empty()) {
            std::string whole = real;
            appendParts(&whole, lexical.substr(cut + 1));
            return whole;
        }
        cut = lexical.rfind('/', cut - 1);
    }
    return lexical;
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
    std::unique_lock<std::shared_mutex> waited(all.changes);
    std::lock_guard<std::mutex> guard(all.lock);
    all.held.push_back({folder, resolved});
    ++all.count;
}

void FolderHolds::release(const std::string& folder)
{
    Holds& all = holds();
    std::lock_guard<std::mutex> guard(all.lock);
    for (auto it = all.held.begin(); it != all.held.end(); ++it) {
        if (it->given == folder) {
            all.held.erase(it);
            --all.count;
            return;
        }
    }
}

FolderHolds::Change::Change(std::initializer_list<std::string> paths)
{
    Holds& all = holds();
    all.changes.lock_shared();
    if (all.count.load() == 0)
        return;
    std::vector<Held> held;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        held = all.held;
    }
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        // The entry itself, and where a write through it lands (a link at
        // its last part followed).
        const std::string entry = resolvedOf(path);
        const std::string target = realPathOf(path);
        for (const Held& h : held) {
            if (within(entry, h.resolved) || within(h.resolved, entry) ||
                (!target.empty() && within(target, h.resolved))) {
                _refusal = "an update is replacing the folder " + h.given;
                return;
            }
        }
    }
}

FolderHolds::Change::~Change()
{
    holds().changes.unlock_shared();
}

} // namespace engine

#include "hotupdate/RecordWrites.h"

#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/Manifest.h"

namespace engine {
namespace extension {
namespace hotupdate {

namespace {

struct FileWrites {
    uint64_t newest = 0;    // the serial of the newest write asked
    uint64_t cancelled = 0; // writes of this serial or below never land
    int pending = 0;        // asked and neither landed nor dropped
};

struct Writes {
    // One lock for every record file: held while a write is asked for,
    // cancelled, or lands (its file renamed into place), not while its
    // text is made or written.
    std::mutex mutex;
    std::condition_variable settled;
    // Files with writes pending.
    std::unordered_map<std::string, FileWrites> files;
};

// Never destroyed: a worker stopping at exit may still drop a write.
Writes& writes()
{
    static Writes* const all = new Writes();
    return *all;
}

// A write's place in the count, given back once, whether the write ran or
// its job was dropped unrun (a worker stopping).
class Ticket {
public:
    explicit Ticket(std::string path) : _path(std::move(path)) {}
    ~Ticket() { settle(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    const std::string& path() const { return _path; }

    void settle()
    {
        if (_settled.exchange(true))
            return;
        Writes& all = writes();
        std::lock_guard<std::mutex> lock(all.mutex);
        auto found = all.files.find(_path);
        if (found != all.files.end() && --found->second.pending == 0)
            all.files.erase(found);
        all.settled.notify_all();
    }

private:
    std::string _path;
    std::atomic<bool> _settled{false};
};

// Under the lock.
bool stillWanted(const std::string& path, uint64_t serial)
{
    auto found = writes().files.find(path);
    return found != writes().files.end() && serial == found->second.newest && serial > found->second.cancelled;
}

// Logs a write of the record that failed, with the system's reason (errno).
void cannotWrite(const std::string& path)
{
    printLog("AssetsManagerEx: cannot write %s: %s", path.c_str(), std::strerror(errno));
}

void writeNow(const std::string& path, const std::string& text)
{
    if (!writeFileWhole(path, {std::string_view(text)}, true))
        cannotWrite(path);
}

// Where the worker writes a record before it lands: the work folder beside
// it (made when missing), whose names no asset may take; a write at once
// goes through writeFileWhole's name beside the record. Empty when the
// folder cannot be made.
std::string besideName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    if (!makeDirectoriesUnder(folder, AssetsManagerEx::WORK_FOLDER))
        return std::string();
    return folder + AssetsManagerEx::WORK_FOLDER + "/" + path.substr(slash + 1) + ".later";
}

} // namespace

void writeRecordLater(const std::string& path, std::shared_ptr<const ManifestWriting> writing)
{
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (!pool) {
        cancelRecordWrites(path);
        writeNow(path, writing->text());
        return;
    }
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(writes().mutex);
        FileWrites& file = writes().files[path];
        serial = ++file.newest;
        ++file.pending;
    }
    auto ticket = std::make_shared<Ticket>(path);
    pool->submit(AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr,
                 [ticket, writing, serial]() mutable {
                     const std::string& file = ticket->path();
                     bool wanted;
                     {
                         std::lock_guard<std::mutex> lock(writes().mutex);
                         wanted = stillWanted(file, serial);
                     }
                     if (wanted) {
                         const std::string text = writing->text();
                         // What it held goes here, not on the main thread.
                         writing.reset();
                         // Written outside the lock: a record of 30 MB takes
                         // longer than a frame to write, and the main thread
                         // asking for the next write would wait for it. It
                         // lands under the lock, renamed into place, only if
                         // still wanted: none lands after a cancel.
                         const std::string beside = besideName(file);
                         // Its bytes on disk before its name: renamed over the
                         // record without, a power cut could leave the name
                         // on an empty file (xfs does not flush a file renamed
                         // over another), and the update would start afresh.
                         if (beside.empty() || !writeFileWhole(beside, {std::string_view(text)}, true)) {
                             cannotWrite(file);
                         } else {
                             std::lock_guard<std::mutex> lock(writes().mutex);
                             if (!stillWanted(file, serial))
                                 removeRegularFile(beside);
                             else if (::rename(beside.c_str(), file.c_str()) != 0)
                                 cannotWrite(file);
                         }
                     }
                     writing.reset();
                     ticket->settle();
                 });
}

void cancelRecordWrites(const std::string& path)
{
    std::lock_guard<std::mutex> lock(writes().mutex);
    auto found = writes().files.find(path);
    if (found != writes().files.end())
        found->second.cancelled = found->second.newest;
}

void waitForRecordWrites(const std::string& path)
{
    Writes& all = writes();
    std::unique_lock<std::mutex> lock(all.mutex);
    all.settled.wait(lock, [&] { return all.files.find(path) == all.files.end(); });
}

} // namespace hotupdate
} // namespace extension
} // namespace engine

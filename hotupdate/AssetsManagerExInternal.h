// What the parts of AssetsManagerEx share (AssetsManagerEx.cpp,
// AssetsManagerExTransfer.cpp, AssetsManagerExCommit.cpp, and the commit
// itself, ReleaseCommit.cpp): the step guard, the fixed file names and
// messages, and the process-wide limits.
#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/ReleaseCommit.h"
#include "hotupdate/RemoteManifestRead.h"
#include "platform/FolderHolds.h"

namespace engine {
namespace extension {

// One run of the manager's own code on behalf of a caller (a script call, a
// downloader callback, a result from a worker). It holds a claim on the
// manager, whose callbacks may drop the caller's last one, and marks the
// manager busy: calls made from inside its callbacks are queued meanwhile.
class AssetsManagerEx::Step {
public:
    explicit Step(AssetsManagerEx* manager) : _manager(manager)
    {
        _manager->holdRef();
        ++_manager->_stepDepth;
    }
    ~Step()
    {
        if (--_manager->_stepDepth == 0) {
            _manager->releaseIdleDownloader();
            _manager->noteActivity(true);
        }
        _manager->dropRef();
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    AssetsManagerEx* _manager;
};

// What the remote manifest changes against the local assets it was compared
// with, and the transfer that fetches it, while both are still the
// manager's.
struct AssetsManagerEx::PreparedChanges {
    const Manifest* remote = nullptr;
    std::shared_ptr<const AssetMap> localAssets;
    bool changesAny = false;
    TransferUnitMap units;
    LaunchPlan launch;
};

// Work a manager hands to a worker and may have to wait for (its end).
struct WorkerDone {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;

    void finish()
    {
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        ended.notify_all();
    }
    void waitUntilDone()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [this] { return done; });
    }
};

// Work run once: on a worker, or on the thread that waits for it
// (runOrWait) when the worker has not begun it.
struct OnceWork : WorkerDone {
    virtual ~OnceWork() = default;
    void run();
    void runOrWait();

protected:
    virtual void work() = 0;

private:
    std::atomic<bool> _taken{false};
};

// The building of one commit's release, done on a worker: what it found
// and did. Its reference on the release is dropped on the main thread, by
// the outcome or by the manager's end.
struct AssetsManagerEx::CommitJob : WorkerDone {
    Manifest* release = nullptr;
    std::shared_ptr<const AssetMap> previous;
    ReleaseCommit::Plan plan;
    std::vector<std::string> missing;
    // Marks the release this commit built, as only it may put it in place.
    std::string token;
    bool planned = false;
    bool staged = false;
    // Why it could not be built, and the system's error (0: none).
    std::string reason;
    int error = 0;
    // Storage is the commit's from its listing until the release is in place.
    std::unique_ptr<FolderHold> hold;
};

// The check that storage still holds the files of the cached release in
// force (AssetsManagerEx.h), run on a worker. Made and consumed on the main
// thread (the snapshots are taken and dropped there).
struct AssetsManagerEx::StorageCheck : OnceWork {
    ~StorageCheck() override;

    // Inputs: storage's folder, and for storage without a record of its
    // files' sizes (filled by an earlier version) the cached release's
    // assets and the shipped release's, or where to read them.
    std::string storagePath;
    std::shared_ptr<const AssetMap> cached;
    std::shared_ptr<const AssetMap> shippedAssets;
    std::string shippedPath;

    // Results: what storage lost, for the log ("" when nothing), and the
    // shipped release read here (kept only then; one claim). Then, on the
    // main thread: whether the storage folder was set aside.
    std::string lost;
    Manifest* shipped = nullptr;
    bool setAside = false;
    // The folder's changes when the check was planned (folderChanges).
    uint64_t changes = 0;

private:
    void work() override;
    // By storage's record of its files' sizes; false when there is none.
    bool checkRecorded();
    // Without one: each file of the cached release that the shipped one
    // does not hold alike must be there.
    void checkAgainstShipped();
    // The shipped release, from shippedPath; false (logged) when it does not
    // load.
    bool readShipped();
};

// The record of an unfinished update read on a worker as the manager is
// made (a large release's record takes longer to read than a frame lasts).
struct AssetsManagerEx::RecordRead : OnceWork {
    ~RecordRead() override;

    std::string path;
    // The record (one claim, handed over on the main thread).
    Manifest* record = nullptr;
    // The folder's changes when it was read (folderChanges), and whether the
    // manager reading it made the folder's launch.
    uint64_t changes = 0;
    bool launch = false;

private:
    void work() override;
};


namespace hotupdate {

// The managers of this process sharing one storage folder (main thread):
// whether one made its launch, which of them checks or updates it now, and a
// count of the releases put in
// place and the folders set aside there, by which work begun before one of
// them (a check of storage, a record read on a worker) knows its outcome
// stale.
struct StorageUsers {
    std::vector<AssetsManagerEx*> managers;
    AssetsManagerEx* working = nullptr;
    uint64_t changes = 0;
    // One of them has made the folder's launch (which one, while it lives).
    bool launched = false;
    AssetsManagerEx* launcher = nullptr;
};

constexpr const char* kVersionFileName = "version.manifest";
constexpr const char* kManifestFileName = "project.manifest";
constexpr const char* kTempManifestFileName = "project.manifest.temp";
// In the temporary folder's work folder: the remote manifest as downloaded.
constexpr const char* kDownloadedManifestName = "remote.manifest";
// Left by an earlier version of the updater: its commit journal, and the
// replaced release's manifest while a commit that could not finish waited.
constexpr const char* kJournalName = "commit.manifest";
constexpr const char* kSetAsideName = "previous.manifest";
constexpr const char* kExtractFolder = "extract/";
constexpr const char* kVerificationFailed = "Asset file verification failed after downloaded";
constexpr const char* kUnzipFailed = "Unable to decompress file ";
constexpr const char* kStartMessage = "Start to update %d files from remote package.";
constexpr const char* kResumeMessage = "Resuming from previous unfinished update, %d files remains to be finished.";
constexpr const char* kCommitFailed = "Unable to install the update into ";
constexpr const char* kFolderInUse =
        "Another manager of this process is checking or updating %s; try again once it has ended";
constexpr const char* kLackOfRoom =
        "The update stopped for lack of room on the disk (%s): the %llu bytes it had fetched were deleted to give "
        "the room back, and are fetched again by the next try";

// Process-wide limits (see the header's setters).
extern std::atomic<uint64_t> gMaxExtractedEntries;
extern std::atomic<uint64_t> gMaxExtractedBytes;
extern std::atomic<uint64_t> gMaxUpdateExtractedBytes;
extern std::atomic<uint64_t> gMaxManifestBytes;
// Records of an update (its temporary manifest) smaller than this are read
// as the manager is made; larger ones on a worker, the calls that need them
// waiting.
extern std::atomic<uint64_t> gRecordsReadAtOnceBelow;
// Storage whose record of its files' sizes is smaller than this many bytes
// is checked as the manager is made; larger on a worker, the calls that
// plan from the release waiting. Storage an earlier version filled, without
// that record, is checked against the shipped release: at once below this
// many assets in force.
extern std::atomic<uint64_t> gStoredCheckedAtOnceBelow;
extern std::atomic<size_t> gStorageCheckedAtOnceBelow;
extern std::atomic<uint64_t> gMaxManifestAssets;

// Extracts the archive into the existing folder `root`, writing at most
// `budget` bytes; *written counts what was written. Files extracted before a
// failure stay. *writeError (when given) gets the system's error of a file
// or folder that could not be made or written (0 for any other failure).
// Any thread.
bool extractArchive(const std::string& archivePath, const std::string& root, uint64_t budget, uint64_t* written,
                    int* writeError = nullptr);

// Whether the system's error says the disk (or the user's share of it) is
// full.
inline bool isLackOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// True for an asset path that names one of the updater's own files in the
// temporary folder (its record, or anything below its work folder).
bool isReservedAssetPath(const std::string& path);

} // namespace hotupdate
} // namespace extension
} // namespace engine

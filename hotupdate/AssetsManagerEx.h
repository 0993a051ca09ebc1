// engine::extension::AssetsManagerEx keeps the game's downloadable content
// in a storage directory up to date with a remote release: it compares the
// local manifest with the remote version file and manifest, downloads the
// changed assets into a temporary directory through its own downloader,
// verifies them (a script callback, or the manifest's MD5 without one),
// extracts zipped ones on a worker, and commits the release into storage.
// Every outcome reaches the event callback as an EventAssetsManagerEx.
//
// Layout: `storagePath` (the cached "project.manifest" and the updated
// assets) and its sibling `storagePath` with "_temp" before the final "/"
// (the downloaded "version.manifest", the record "project.manifest.temp" and
// assets in transit at their own paths; the updater's own work files below
// ".hotupdate/": the remote manifest as downloaded, one extraction folder per
// archive, the release being built). Both persist
// across runs; an interrupted update resumes from them, an interrupted
// commit is finished as the host starts or by the next manager that loads
// its local manifest (ReleaseCommit.h). Nothing outside the two directories
// is written or deleted, but for the list of commits under way in the
// writable folder.
//
// Calls from inside the manager's own callbacks (events, verification,
// version comparison): checkUpdate, update, prepareUpdate and
// downloadFailedAssets are queued and run on the next turn of the main
// thread, once the step that raised the callback is over, so every step runs
// whole and once; the other calls act at once. A manager whose last claim
// is dropped meanwhile runs nothing more.
//
// A manager made with a manifest path is whole when its constructor returns:
// a commit cut short is finished, the local manifest chosen and read (state
// 1), its search paths installed, and the record of an update under way
// read. The manifests are read in place (Manifest.h), which keeps a release
// of 100,000 assets within a frame's budget.
//
// A release in storage can lose a file (the system purging caches, a
// user's cleaner): served on, the game reads the shipped file under it, and
// no later update that keeps that file fetches it. So with a cached release
// in force it is checked that storage holds each file of it that the
// shipped release does not (one lstat each); when one is missing, the
// storage folder is set aside (as a cached manifest that does not load is)
// and the shipped release takes over. A release of fewer than 4,096 assets
// is checked before the constructor returns; a larger one by a worker, and
// checkUpdate, update, prepareUpdate and downloadFailedAssets wait for that
// check (queued); loadRemoteManifest waits for it in place.
//
// Managers of one storage folder in one process share it: the first of them
// to load its local manifest makes the folder's launch (a commit cut short
// finished, leftovers and a record an ended process left tidied, storage
// checked); later ones take the release in force as it is. One at a time
// checks or updates it: while one does, the others' checkUpdate, update,
// prepareUpdate and downloadFailedAssets raise event 1 (refused, with the
// reason) and their loadRemoteManifest answers false. A release one of them
// puts in place, or the shipped release that takes over when storage is set
// aside, becomes every other's local release at once (state 1).
//
// Main thread: script calls, downloader callbacks and events. Reading the
// downloaded manifests (and working out what changed), MD5 checks,
// extraction and the commit (its journal, moves and deletions) run on the
// async task pool; their results come back through the scheduler and are
// ignored once the manager is gone (which waits for a commit under way).
//
// Verification: with a verify callback the script decides; without one the
// file's MD5 must equal the manifest's "md5". A remote release with an md5
// that is given but is not 32 hexadecimal digits is then refused (event 2),
// and an asset without one is installed unchecked, with a log line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Ref.h"
#include "hotupdate/EventAssetsManagerEx.h"
#include "hotupdate/Manifest.h"
#include "hotupdate/TransferProgress.h"

namespace engine {

class FileUtils;

namespace network {
class Downloader;
class DownloadTask;
} // namespace network

namespace extension {

class ReleaseCommit;
struct RemoteManifestRead;
struct LaunchPlan;
struct OnceWork;
struct ResumePlan;
namespace hotupdate {
struct StorageUsers;
} // namespace hotupdate

class AssetsManagerEx : public Ref {
public:
    enum State : int {
        STATE_NEW = 0,
        STATE_IDLE = 1,
        STATE_VERSION_WANTED = 2,
        STATE_VERSION_FETCHING = 3,
        STATE_VERSION_FETCHED = 4,
        STATE_MANIFEST_WANTED = 5,
        STATE_MANIFEST_FETCHING = 6,
        STATE_MANIFEST_FETCHED = 7,
        STATE_OUTDATED = 8,
        STATE_PREPARED = 9,
        STATE_TRANSFERRING = 10,
        STATE_EXTRACTING = 11,
        STATE_CURRENT = 12,
        STATE_BROKEN = 13,
    };

    using VerifyCallback = std::function<bool(const std::string& path, ManifestAsset asset)>;
    using EventCallback = std::function<void(EventAssetsManagerEx* event)>;
    // Told whether a check or an update of the manager is under way or asked
    // for (calls queued included), each time that changes: from the call
    // that starts it to the end of the step that raised its last event.
    using BusyObserver = std::function<void(bool busy)>;

    // Download identifiers of the two files the manager fetches for itself
    // (asset keys never start with "@").
    static const std::string VERSION_ID;
    static const std::string MANIFEST_ID;

    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath);
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                    const VersionCompareHandle& handle);
    ~AssetsManagerEx() override;

    // A new manager handed to the deferred-release pool; null when it cannot
    // be allocated.
    static AssetsManagerEx* create(const std::string& manifestUrl, const std::string& storagePath);

    void checkUpdate();
    void update();
    void prepareUpdate();
    void downloadFailedAssets();
    bool loadLocalManifest(const std::string& manifestUrl);
    bool loadLocalManifest(Manifest* localManifest, const std::string& storagePath);
    bool loadRemoteManifest(Manifest* remoteManifest);

    int getState() const { return _updateState; }
    const std::string& getStoragePath() const { return _storagePath; }
    Manifest* getLocalManifest() const { return _localManifest; }
    Manifest* getRemoteManifest() const { return _remoteManifest; }
    int getMaxConcurrentTask() const { return _maxConcurrentTask; }
    // Transfers this manager runs at once from now on (the downloader keeps
    // its own limit); below 1 counts as 1.
    void setMaxConcurrentTask(int max) { _maxConcurrentTask = max; }
    double getDownloadedBytes() const { return _progress->downloadedBytes; }
    double getTotalBytes() const { return _progress->totalBytes; }
    int getDownloadedFiles() const { return _progress->totalFiles - _progress->waitingFiles; }
    int getTotalFiles() const { return _progress->totalFiles; }
    bool isResuming() const { return _progress->resuming; }

    void setEventCallback(const EventCallback& callback) { _eventCallback = callback; }
    void setVerifyCallback(const VerifyCallback& callback) { _verifyCallback = callback; }
    void setVersionCompareHandle(const VersionCompareHandle& handle) { _versionCompareHandle = handle; }
    void setBusyObserver(const BusyObserver& observer) { _busyObserver = observer; }
    bool isBusy() const;

    const std::string& getTempStoragePath() const { return _tempStoragePath; }

    // Downloader callbacks (main thread).
    virtual void onTaskFailed(const network::DownloadTask& task, int errorCode, int internalErrorCode,
                              const std::string& errorText);
    virtual void onTaskProgressed(const std::string& requestUrl, const std::string& identifier,
                                  double totalExpected, double totalReceived);
    virtual void onTaskSucceeded(const std::string& requestUrl, const std::string& storagePath,
                                 const std::string& identifier);

    // Extracts the zip archive at archivePath next to itself; any thread. Every
    // entry must be a plain relative name; nothing is written through a link
    // or outside the archive's directory. Files extracted before a failure
    // stay.
    static bool unzipArchive(const std::string& archivePath);
    // What one archive may hold: entries, and bytes written when extracted
    // (65,536 and 2 GiB unless changed); and the bytes all archives of one
    // update may write together (4 GiB unless changed). Past any of them the
    // extraction fails. Process-wide, any thread.
    static void setExtractionLimits(uint64_t maxEntries, uint64_t maxBytes);
    static void setExtractionLimits(uint64_t maxEntries, uint64_t maxBytes, uint64_t maxUpdateBytes);
    // The largest remote version file or manifest read (32 MiB unless
    // changed) and the most assets a remote manifest may list (100,000);
    // beyond either the manifest counts as unreadable. Process-wide, any
    // thread.
    static void setManifestLimits(uint64_t maxBytes, uint64_t maxAssets);

    // Name of the updater's own folder inside the temporary directory; asset
    // paths below it are refused.
    static const char* const WORK_FOLDER;

private:
    class Step;
    enum class Operation { CheckUpdate, Update, PrepareUpdate, DownloadFailedAssets };
    struct PreparedChanges;
    struct CommitJob;
    struct StorageCheck;
    struct RecordRead;

    void init(const std::string& manifestUrl, const std::string& storagePath);
    bool useStorageDirectory(const std::string& storagePath);
    // The shipped manifest's file: the name resolved with storage's folders
    // out of the search paths.
    std::string shippedManifestPath(const std::string& manifestUrl) const;
    // The remote manifest's slot, and the record of an update under way
    // read (on a worker when it is there).
    void loadWorkingManifests();
    // A cached manifest in storage, loaded; null when there is none or it
    // does not load (a broken one is deleted).
    Manifest* loadCachedManifest(ManifestTextBuffer* spare = nullptr);
    // Keeps the cached manifest unless the shipped one is newer (then the
    // storage directory is emptied); the result becomes local.
    void chooseLocalManifest(Manifest* cached);
    // The local manifest chosen and loaded: its search paths, the working
    // manifests, state 1.
    bool loadedLocalManifest();
    // Empties the storage directory at once: its content moves aside into
    // the work folder, which a worker deletes.
    void discardStorage();
    // Checks (a small release) or starts the check (a large one) that
    // storage holds the files of the cached release now local, against the
    // shipped release: the one given to
    // loadLocalManifest (_shippedFallback), or read by the check from
    // shippedPath.
    void checkStorage(const std::string& shippedPath);
    // The check's outcome, on the main thread: the shipped release takes
    // over when storage was set aside; the calls that waited run.
    void storageChecked(const std::shared_ptr<StorageCheck>& check);
    // Runs the work on the IO worker and `ended` on the main thread after
    // it, while the manager lives; both at once without a worker.
    void runOnWorker(const std::shared_ptr<OnceWork>& work, const std::function<void()>& ended);
    // Queues a call while the check or the record's read runs (true:
    // queued).
    bool waitForStartWork(Operation operation);
    // The record read: made the manager's (or set aside with its folder);
    // the calls that waited run once the check is done too.
    void recordRead(const std::shared_ptr<RecordRead>& read);

    // The managers sharing the storage folder (AssetsManagerExFolder.cpp).
    void joinFolder();
    void leaveFolder();
    // Whether this manager makes the folder's launch in this process (no
    // other manager living beside it made it): decided as its local manifest
    // is loaded (claimLaunch), and asked until then.
    bool claimLaunch();
    bool makesLaunch() const { return _launch; }
    // Whether another manager of this process checks or updates the folder.
    bool anotherWorks() const;
    // Takes the folder for a check or an update of this manager; when another
    // holds it, says so (event 1 when withEvent, else a log line) and answers
    // false.
    bool takeFolder(bool withEvent = true);
    // Whether this manager's check or update is under way (the folder is its).
    bool isWorking() const;
    // Gives the folder back once this manager's work has ended, and tells the
    // busy observer when that changed (atStepEnd: the outermost step ends).
    void noteActivity(bool atStepEnd);
    // Releases put in place or folders set aside in the folder so far.
    uint64_t folderChanges() const;
    // This manager put a release in force by changing storage (a commit, a
    // folder set aside): every other manager of the folder takes it.
    void shareReleaseInForce();
    void adoptReleaseInForce(Manifest* release);
    // This manager changes what the temporary folder holds (empties it,
    // starts a transfer into it): a transfer another manager left there (a
    // record, failed assets, a transfer prepared) is no longer its, and that
    // manager starts afresh (state 1).
    void dropOtherTransfers();

    // Calls from inside a callback wait for the next turn (true: queued).
    bool deferWhileBusy(Operation operation);
    void runDeferred();
    // Runs and empties a queue of calls, each a step of its own.
    void runQueued(std::vector<Operation>* queue);
    void runOperation(Operation operation);
    // Runs `work` on the main thread's next turn, inside a step, unless the
    // manager is gone by then.
    void postStep(std::function<void()> work);
    // The downloader, made when the manager first fetches something.
    network::Downloader& downloader();
    // Lets the downloader go (its thread and connections) once no check or
    // update is under way and no transfer is waited for: at the end of each
    // outermost step.
    void releaseIdleDownloader();
    // Whether a downloader callback comes from the task this manager is
    // waiting for under that identifier (a stale one is ignored).
    bool isCurrentTask(const network::DownloadTask& task) const;

    void runCheckUpdate();
    void runUpdate();
    void runPrepareUpdate();
    void runDownloadFailedAssets();
    // Starts a check (1) or an update (2): false when one is pending, or
    // (with event 0) when there is no usable local manifest.
    bool enterRequest(uint8_t entry);
    void fetchVersionFile();
    void fetchManifestFile();
    // The remote manifest could not be fetched, or stored (the downloader's
    // codes and text): event 1, once the room an earlier update kept is
    // given back when the disk is full.
    void manifestFetchFailed(int errorCode, int internalErrorCode, const std::string& errorText);
    // When the local release is at least the remote one: state 12, the
    // temporary folder removed, event 4, true.
    bool settleIfNothingNewer();
    void readVersionFile();
    void readRemoteManifest();
    void readRemoteFile(bool versionOnly, const std::string& path);
    void versionFileRead(RemoteManifestRead& read);
    void remoteManifestRead(RemoteManifestRead& read);
    // Removes a downloaded version file or remote manifest that was not
    // taken (refused, or it does not load).
    void dropRemoteFile(const std::string& path);
    // Puts the local manifest's folder and search paths in front of the
    // search paths, and drops every path resolved before.
    void putLocalReleaseInForce();
    void raiseEvent(int code, const std::string& assetId = "", const std::string& message = "",
                    int errorCode = 0, int internalCode = 0);

    void beginUpdate();
    void startTransferBatch();
    void launchQueuedTasks();
    int launchWindow() const;
    void refuseAtLaunch(const std::string& key, const std::string& message, int errorCode);
    void recordAssetSuccess(const std::string& key);
    void recordAssetFailure(const std::string& key, const std::string& message, int errorCode, int internalCode);
    void concludeTransfer();
    void restartTransfer(const TransferUnitMap& units);
    void finishUpdate();
    void decompressDownloadedZip(const std::string& key, const std::string& archivePath);
    // The unit's file is in place: verify it, then extract or record it.
    void verifyAsset(const std::string& key, const std::string& path);
    void assetVerified(const std::string& key, const std::string& path, bool verified);
    void resetTransferCounters();
    // No transfer: no units, failed or planned, and every counter at 0.
    void forgetTransfer();
    void setTempAssetState(const std::string& key, int state);
    // Units of an interrupted update: what its record does not mark done,
    // and what it marks done but is no longer in the temporary folder.
    // The plan of what resuming from the record still fetches, to be run.
    std::unique_ptr<ResumePlan> resumePlanOf(const Manifest& record) const;
    // The units of the update the record describes, from the plan made
    // while the manifest was read or made now.
    void resumeTransfer();
    std::string extractionFolder(const std::string& key) const;

    // The commit (AssetsManagerExCommit.cpp, ReleaseCommit.h).
    ReleaseCommit releaseCommit() const;
    // Worker: plans and carries out the commit; main thread: its outcome.
    void runCommit(CommitJob* job);
    void commitEnded(CommitJob& job);
    // A commit of this storage cut short, finished (unless one of this
    // process is under way).
    void finishInterruptedCommit();
    // The update ran out of room (the system's error): the files it fetched
    // are deleted, then event 9 says so; each asset is to be fetched again.
    void stopForLackOfRoom(int error);
    // Deletes what the temporary folder holds (on a worker), then calls
    // `then` with the bytes it held, on the main thread.
    void emptyTempFolder(std::function<void(uint64_t freed)> then);
    // Runs `job` on the IO worker and `then` on the main thread after it, in
    // a step, while the manager lives; both at once without a worker.
    void runIoThen(std::function<void()> job, std::function<void()> then);

    // Slots hold one reference each; the same manifest may sit in two.
    void setSlot(Manifest** slot, Manifest* manifest);
    // Drops one claim; a manifest no one else holds is freed on a worker.
    static void dropClaimOffMainThread(Manifest* manifest);
    // Queues a write of the record of the update (see RecordWrites.h).
    void writeTempManifest();
    // The record's path as its writes know it.
    std::string recordFile() const;
    // Where the remote manifest is downloaded: in the work folder, never
    // over the record, which only the worker's synchronised writes replace.
    std::string downloadedManifestPath() const;
    bool removeTempDirectory();

    std::string _eventName;
    FileUtils* _fileUtils = nullptr;
    int _updateState = STATE_NEW;
    std::shared_ptr<network::Downloader> _downloader;
    std::string _storagePath;
    std::string _tempStoragePath;
    std::string _cachedVersionPath;
    std::string _cachedManifestPath;
    std::string _tempManifestPath;
    std::string _manifestUrl;
    Manifest* _localManifest = nullptr;
    Manifest* _tempManifest = nullptr;
    Manifest* _remoteManifest = nullptr;
    uint8_t _pendingEntry = 0;
    TransferUnitMap _transferUnits;
    TransferUnitMap _failedUnits;
    std::vector<std::string> _launchQueue;
    // The launch planned with the units when the manifest was read, for
    // the transfer that starts with them.
    std::unique_ptr<LaunchPlan> _preparedLaunch;
    // What resuming from the record fetches, planned while the remote
    // manifest was read.
    std::unique_ptr<ResumePlan> _preparedResume;
    int _maxConcurrentTask = 32;
    // Downloader tasks handed out and not yet ended.
    int _runningTasks = 0;
    float _percent = 0;
    float _percentByFile = 0;
    int _totalSizeKnown = 0;
    int _sizeCollected = 0;
    std::unordered_map<std::string, double> _downloadedById;
    float _nextSavePoint = 0;
    VersionCompareHandle _versionCompareHandle;
    VerifyCallback _verifyCallback;
    EventCallback _eventCallback;
    bool _inited = false;
    // Downloaded and total bytes, files, resuming: shared with the events;
    // also the token by which posted work finds the manager gone.
    std::shared_ptr<TransferProgress> _progress;

    // The downloader's own limit of running transfers.
    int _downloaderLimit = 32;
    // Steps under way (callbacks of this manager are running) and the calls
    // they queued.
    int _stepDepth = 0;
    std::vector<Operation> _deferred;
    bool _deferredPosted = false;
    // The tasks the manager waits for: the two fetches and each asset's.
    std::shared_ptr<const network::DownloadTask> _versionTask;
    std::shared_ptr<const network::DownloadTask> _manifestTask;
    std::unordered_map<std::string, std::shared_ptr<const network::DownloadTask>> _assetTasks;
    // A downloaded version file or manifest is being read on the worker.
    bool _readingRemote = false;
    // What the remote manifest changes against the local one, worked out
    // while it was read.
    std::unique_ptr<PreparedChanges> _preparedChanges;
    // Numbers each transfer; results of verification and extraction from an
    // earlier one are ignored.
    uint64_t _transferSerial = 0;
    // The system's error of a failure of this transfer that says the disk is
    // full (0: none).
    int _lackOfRoom = 0;
    // Bytes the archives of this update have extracted, counted by the
    // extraction worker as it goes (it runs one archive at a time).
    std::shared_ptr<std::atomic<uint64_t>> _extractedBytes = std::make_shared<std::atomic<uint64_t>>(0);
    bool _launching = false;
    // The temporary folder is being emptied on a worker (emptyTempFolder).
    bool _emptyingTemp = false;
    // The commit under way on a worker.
    std::shared_ptr<CommitJob> _commitJob;
    // The check of storage's files under way, the calls waiting for it, and
    // the shipped release given to loadLocalManifest (what takes over).
    std::shared_ptr<StorageCheck> _storageCheck;
    std::vector<Operation> _afterStartWork;
    // The record of an unfinished update, read on a worker.
    std::shared_ptr<RecordRead> _recordRead;
    Manifest* _shippedFallback = nullptr;
    // The managers of this process sharing the storage folder (null without
    // one), and what the busy observer was last told.
    hotupdate::StorageUsers* _folder = nullptr;
    bool _launch = true;
    BusyObserver _busyObserver;
    bool _reportedBusy = false;
};

} // namespace extension
} // namespace engine

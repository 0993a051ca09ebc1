// engine::extension::AssetsManagerEx keeps the game's downloadable content
// in a storage directory up to date with a remote release: it compares the
// local manifest with the remote version file and manifest, downloads the
// changed assets into a temporary directory through its own downloader,
// verifies them (a script callback, or the manifest's MD5 without one),
// extracts zipped ones on a worker, and commits the release by moving the
// assets into storage and the manifest last. Every outcome reaches the event
// callback as an EventAssetsManagerEx.
//
// Layout: `storagePath` (the cached "project.manifest" and the updated
// assets) and its sibling `storagePath` with "_temp" before the final "/"
// (the downloaded "version.manifest", "project.manifest.temp" and assets in
// transit). Both persist across runs; an interrupted update resumes from
// them. Nothing outside the two directories is written or deleted.
//
// Main thread only: script calls, downloader callbacks and events. Only the
// extraction runs on the async task pool; its completion comes back through
// the scheduler and is ignored once the manager is gone.
#pragma once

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
    // Tasks this manager starts at once from now on (the downloader keeps its
    // own limit); below 1 counts as 1.
    void setMaxConcurrentTask(int max) { _maxConcurrentTask = max; }
    double getDownloadedBytes() const { return _progress->downloadedBytes; }
    double getTotalBytes() const { return _progress->totalBytes; }
    int getDownloadedFiles() const { return _progress->totalFiles - _progress->waitingFiles; }
    int getTotalFiles() const { return _progress->totalFiles; }
    bool isResuming() const { return _progress->resuming; }

    void setEventCallback(const EventCallback& callback) { _eventCallback = callback; }
    void setVerifyCallback(const VerifyCallback& callback) { _verifyCallback = callback; }
    void setVersionCompareHandle(const VersionCompareHandle& handle) { _versionCompareHandle = handle; }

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
    // (65,536 and 2 GiB unless changed); past either the extraction fails.
    // Process-wide, any thread.
    static void setExtractionLimits(uint64_t maxEntries, uint64_t maxBytes);

private:
    void init(const std::string& manifestUrl, const std::string& storagePath);
    bool useStorageDirectory(const std::string& storagePath);
    void loadWorkingManifests();
    // A cached manifest in storage, loaded; null when there is none or it
    // does not load (a broken one is deleted).
    Manifest* loadCachedManifest();
    // Keeps the cached manifest unless the shipped one is newer (then the
    // storage directory is emptied); the result becomes local.
    void chooseLocalManifest(Manifest* cached);
    // Starts a check (1) or an update (2): false when one is pending, or
    // (with event 0) when there is no usable local manifest.
    bool enterRequest(uint8_t entry);
    void fetchVersionFile();
    void fetchManifestFile();
    // When the local release is at least the remote one: state 12, the
    // temporary folder removed, event 4, true.
    bool settleIfNothingNewer();
    void readVersionFile();
    void readRemoteManifest();
    void raiseEvent(int code, const std::string& assetId = "", const std::string& message = "",
                    int errorCode = 0, int internalCode = 0);

    void beginUpdate();
    void startTransferBatch();
    void launchQueuedTasks();
    void recordAssetSuccess(const std::string& key);
    void recordAssetFailure(const std::string& key, const std::string& message, int errorCode, int internalCode);
    void concludeTransfer();
    void restartTransfer(const TransferUnitMap& units);
    void finishUpdate();
    bool commitTemporaryTree();
    void decompressDownloadedZip(const std::string& key, const std::string& archivePath);
    // The unit's file is in place: verify it, then extract or record it.
    void verifyAsset(const std::string& key, const std::string& path);
    void resetTransferCounters();
    void setTempAssetState(const std::string& key, int state);

    // Slots hold one reference each; the same manifest may sit in two.
    void setSlot(Manifest** slot, Manifest* manifest);
    void writeTempManifest();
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
    int _maxConcurrentTask = 32;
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
    // Downloaded and total bytes, files, resuming: shared with the events.
    std::shared_ptr<TransferProgress> _progress;
    // Re-entry guard of launchQueuedTasks: a unit that fails while being
    // launched asks the running loop for another pass instead of recursing.
    bool _launching = false;
    bool _launchAgain = false;
};

} // namespace extension
} // namespace engine

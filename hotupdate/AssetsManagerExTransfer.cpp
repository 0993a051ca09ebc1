// The asset transfer of an update (see AssetsManagerEx.h): preparing the
// units, handing them to the downloader ahead of need so that its worker
// refills a finished transfer's slot at once, verification (the MD5 check on
// a worker), extraction of archives into their own folders, and the end of
// a transfer.
#include <unistd.h>

#include <algorithm>
#include <new>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/ReleaseCommit.h"
#include "hotupdate/RemoteManifestRead.h"
#include "network/Downloader.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

using namespace hotupdate;

namespace {

// Units handed to the downloader beyond its running limit: enough for its
// worker to go on through a frame's worth of completions before the main
// thread hands out more.
constexpr int kLaunchAhead = 512;

} // namespace

namespace hotupdate {

bool isReservedAssetPath(const std::string& path)
{
    const std::string work = AssetsManagerEx::WORK_FOLDER;
    // The record, and the name it is written under at once before it lands
    // (written there, a file of the release would be lost).
    const std::string record = kTempManifestFileName;
    if (path == record || path == "." + record + ".writing")
        return true;
    return path == work ||
           (path.compare(0, work.size(), work) == 0 && path.size() > work.size() && path[work.size()] == '/');
}

} // namespace hotupdate

std::string AssetsManagerEx::extractionFolder(const std::string& key) const
{
    return releaseCommit().extractionFolder(key);
}

void AssetsManagerEx::forgetTransfer()
{
    _failedUnits.clear();
    _transferUnits.clear();
    _preparedLaunch.reset();
    resetTransferCounters();
    _progress->totalFiles = 0;
    _progress->waitingFiles = 0;
    _progress->resuming = false;
    *_extractedBytes = 0;
}

void AssetsManagerEx::resetTransferCounters()
{
    _lackOfRoom = 0;
    _downloadedById.clear();
    _sizeCollected = 0;
    _percent = 0;
    _percentByFile = 0;
    _nextSavePoint = 0;
    _totalSizeKnown = 0;
    _progress->totalBytes = 0;
    _progress->downloadedBytes = 0;
}

std::unique_ptr<ResumePlan> AssetsManagerEx::resumePlanOf(const Manifest& record) const
{
    auto plan = std::make_unique<ResumePlan>();
    plan->record = record.assetSnapshot();
    plan->packageUrl = record.getPackageUrl();
    plan->recordRoot = record.getManifestRoot();
    plan->tempFolder = _tempStoragePath;
    plan->storageFolder = _storagePath;
    return plan;
}

void AssetsManagerEx::resumeTransfer()
{
    // Worked out while the manifest was read, unless the record has
    // changed since; otherwise here.
    std::unique_ptr<ResumePlan> plan = std::move(_preparedResume);
    if (!plan || plan->record != _tempManifest->assetSnapshot()) {
        plan = resumePlanOf(*_tempManifest);
        plan->run();
    }
    // Let go before the record changes: it would copy its assets.
    plan->record.reset();
    _transferUnits = std::move(plan->units);
    for (const std::string& key : plan->gone)
        _tempManifest->setAssetState(key, ManifestAsset::ASSET_NOT_STARTED);
    *_extractedBytes = plan->extractedBytes;
    _preparedLaunch = std::make_unique<LaunchPlan>(std::move(plan->launch));
}

void AssetsManagerEx::runPrepareUpdate()
{
    // After a check the remote manifest may hold only the version file's
    // keys: there is nothing to prepare from until the manifest is read.
    if (_updateState != STATE_OUTDATED || !_remoteManifest || !_remoteManifest->isLoaded() || !_localManifest)
        return;
    if (!takeFolder())
        return;
    dropOtherTransfers();
    forgetTransfer();

    // A record with entries it could not read would commit a release
    // without them: the update starts afresh instead.
    if (_tempManifest && _tempManifest->isLoaded() && _tempManifest->isUpdating() &&
        refusalOfRelease(*_tempManifest, "record", false).empty() && _tempManifest->sameVersions(_remoteManifest)) {
        // What earlier runs of this update extracted counts against its budget.
        resumeTransfer();
        writeTempManifest();
        _progress->totalFiles = _progress->waitingFiles = static_cast<int>(_transferUnits.size());
        _progress->resuming = true;
        _updateState = STATE_PREPARED;
        return;
    }
    _preparedResume.reset();
    if (_tempManifest) {
        removeTempDirectory();
        setSlot(&_tempManifest, nullptr);
    }
    _fileUtils->createDirectory(_tempStoragePath);
    setSlot(&_tempManifest, _remoteManifest);

    // What changed, and the transfer that fetches it, were worked out while
    // the manifest was read, unless either side has changed since.
    const bool prepared = _preparedChanges && _preparedChanges->remote == _remoteManifest &&
                          _preparedChanges->localAssets == _localManifest->assetSnapshot();
    std::unique_ptr<PreparedChanges> plan = std::move(_preparedChanges);
    if (prepared) {
        if (!plan->changesAny) {
            finishUpdate();
            return;
        }
        _transferUnits = std::move(plan->units);
        _preparedLaunch = std::make_unique<LaunchPlan>(std::move(plan->launch));
    } else {
        const AssetChangeMap changes = _localManifest->diffAssets(_remoteManifest);
        if (changes.empty()) {
            finishUpdate();
            return;
        }
        _transferUnits = unitsOfChanges(changes, *_tempManifest, _tempStoragePath);
    }
    // What the plan still holds goes on a worker.
    if (plan && AsyncTaskPool::shared())
        AsyncTaskPool::shared()->submit(AsyncTaskPool::TaskType::TASK_OTHER, [](void*) {}, nullptr,
                                        [held = std::shared_ptr<PreparedChanges>(std::move(plan))] {});
    _tempManifest->setUpdating(true);
    writeTempManifest();
    _progress->totalFiles = _progress->waitingFiles = static_cast<int>(_transferUnits.size());
    _updateState = STATE_PREPARED;
}

void AssetsManagerEx::beginUpdate()
{
    if (_updateState == STATE_OUTDATED)
        runPrepareUpdate();
    if (_updateState != STATE_PREPARED)
        return;
    _updateState = STATE_TRANSFERRING;
    raiseEvent(EventAssetsManagerEx::EVENT_PROGRESS, "",
               formatToString(_progress->resuming ? kResumeMessage : kStartMessage, _progress->totalFiles));
    if (_updateState == STATE_TRANSFERRING)
        startTransferBatch();
}

void AssetsManagerEx::startTransferBatch()
{
    ++_transferSerial;
    // Planned with the units when the manifest was read, or now.
    std::unique_ptr<LaunchPlan> planned = std::move(_preparedLaunch);
    LaunchPlan launch = planned ? std::move(*planned) : planLaunch(_transferUnits);
    _launchQueue = std::move(launch.queue);
    _progress->totalBytes += launch.knownBytes;
    _sizeCollected += launch.sized;
    if (_sizeCollected == _progress->totalFiles)
        _totalSizeKnown = 1;
    launchQueuedTasks();
}

int AssetsManagerEx::launchWindow() const
{
    const int limit = std::max(1, _maxConcurrentTask);
    // The downloader runs at most its own limit and holds the rest back; its
    // worker starts them as transfers end. Below that limit the manager's
    // own count is the limit, and nothing is handed out ahead.
    return limit >= _downloaderLimit ? limit + kLaunchAhead : limit;
}

void AssetsManagerEx::refuseAtLaunch(const std::string& key, const std::string& message, int errorCode)
{
    // Reported on the next turn, as a download error would be: a retry from
    // the failure events then cannot spin without the main thread moving on.
    const uint64_t serial = _transferSerial;
    postStep([this, key, message, errorCode, serial] {
        if (serial != _transferSerial)
            return;
        _runningTasks = std::max(0, _runningTasks - 1);
        recordAssetFailure(key, message, errorCode, 0);
    });
}

void AssetsManagerEx::launchQueuedTasks()
{
    if (_launching || _updateState != STATE_TRANSFERRING)
        return;
    if (_progress->waitingFiles == 0) {
        concludeTransfer();
        return;
    }
    _launching = true;
    const int window = launchWindow();
    while (_runningTasks < window && !_launchQueue.empty()) {
        const std::string key = _launchQueue.back();
        _launchQueue.pop_back();
        auto found = _transferUnits.find(key);
        if (found == _transferUnits.end())
            continue;
        ++_runningTasks;
        const TransferUnit unit = found->second;
        // Units always target the temporary directory, outside the updater's
        // own files; anything else is refused rather than written.
        const std::string relative = unit.targetPath.compare(0, _tempStoragePath.size(), _tempStoragePath) == 0
                                         ? unit.targetPath.substr(_tempStoragePath.size())
                                         : std::string();
        if (!isSafeRelativePath(relative)) {
            refuseAtLaunch(key, "Refused target path " + unit.targetPath, 0);
            continue;
        }
        if (isReservedAssetPath(relative)) {
            refuseAtLaunch(key, "Refused path (used by the updater itself): " + relative, 0);
            continue;
        }
        if (!isHttpUrl(unit.sourceUrl)) {
            refuseAtLaunch(key, "Refused URL (only http and https): " + unit.sourceUrl,
                           network::DOWNLOAD_ERROR_BAD_REQUEST);
            continue;
        }
        size_t slash = relative.rfind('/');
        if (slash != std::string::npos && !makeDirectoriesUnder(_tempStoragePath, relative.substr(0, slash))) {
            refuseAtLaunch(key, "Unable to create the directory of " + unit.targetPath, 0);
            continue;
        }
        auto task = downloader().createDownloadFileTask(unit.sourceUrl, unit.targetPath, unit.unitId);
        if (!task) {
            refuseAtLaunch(key, "Unable to start the download of " + unit.sourceUrl,
                           network::DOWNLOAD_ERROR_BAD_REQUEST);
            continue;
        }
        _assetTasks[key] = std::move(task);
        setTempAssetState(key, ManifestAsset::ASSET_DOWNLOADING);
    }
    _launching = false;
    if (_percentByFile / 100 > _nextSavePoint) {
        writeTempManifest();
        _nextSavePoint += 0.1f;
    }
}

void AssetsManagerEx::verifyAsset(const std::string& key, const std::string& path)
{
    // The record of the update describes what was fetched (the remote
    // manifest itself, or the record an interrupted update resumes from).
    const Manifest* release = _tempManifest ? _tempManifest : _remoteManifest;
    const AssetMap* assets = release ? release->assetMap() : nullptr;
    auto found = assets ? assets->find(key) : AssetMap::const_iterator();
    if (!assets || found == assets->end()) {
        recordAssetSuccess(key);
        return;
    }
    const ManifestAsset asset = found->second.toAsset();
    if (_verifyCallback) {
        VerifyCallback verify = _verifyCallback;
        const bool verified = verify(path, asset);
        assetVerified(key, path, verified);
        return;
    }
    if (found->second.md5Unusable) {
        // Refused when the release was read without a verify callback; one
        // taken while a script verified and no longer verifying lands here:
        // nothing can check the file.
        printLog("AssetsManagerEx: asset \"%s\" refused: its md5 is not 32 hexadecimal digits",
                 printableText(key).c_str());
        assetVerified(key, path, false);
        return;
    }
    if (asset.md5.empty()) {
        printLog("AssetsManagerEx: asset \"%s\" installed without a check: its manifest entry gives no md5",
                 printableText(key).c_str());
        assetVerified(key, path, true);
        return;
    }
    // The digest is read on a worker; the answer comes back on a later turn.
    struct Check {
        std::string key;
        std::string path;
        std::string expected;
        std::string digest;
        uint64_t serial;
    };
    auto check = std::make_shared<Check>(Check{key, path, asset.md5, std::string(), _transferSerial});
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (!pool) {
        // The manifest may give its hex digits in either case.
        assetVerified(key, path, equalsIgnoringAsciiCase(md5OfFile(path), asset.md5));
        return;
    }
    std::weak_ptr<TransferProgress> alive = _progress;
    pool->submit(
        AsyncTaskPool::TaskType::TASK_IO,
        [this, alive, check](void*) {
            if (alive.expired() || check->serial != _transferSerial)
                return;
            Step step(this);
            assetVerified(check->key, check->path, equalsIgnoringAsciiCase(check->digest, check->expected));
        },
        nullptr, [check] { check->digest = md5OfFile(check->path); });
}

void AssetsManagerEx::assetVerified(const std::string& key, const std::string& path, bool verified)
{
    if (!verified) {
        recordAssetFailure(key, kVerificationFailed, 0, 0);
        return;
    }
    const Manifest* release = _tempManifest ? _tempManifest : _remoteManifest;
    auto found = release ? release->assetMap()->find(key) : AssetMap::const_iterator();
    if (release && found != release->assetMap()->end() && found->second.compressed) {
        decompressDownloadedZip(key, path);
        return;
    }
    recordAssetSuccess(key);
}

void AssetsManagerEx::decompressDownloadedZip(const std::string& key, const std::string& archivePath)
{
    struct Extraction {
        std::string key;
        std::string archivePath;
        std::string tempRoot;
        std::string folder; // below tempRoot
        std::shared_ptr<std::atomic<uint64_t>> extracted; // by the whole update
        uint64_t limit = 0;                               // for the whole update
        uint64_t serial = 0;
        bool succeeded = false;
        int writeError = 0;
    };
    auto record = std::make_shared<Extraction>();
    record->key = key;
    record->archivePath = archivePath;
    record->tempRoot = _tempStoragePath;
    record->folder = extractionFolder(key).substr(_tempStoragePath.size());
    record->extracted = _extractedBytes;
    record->limit = gMaxUpdateExtractedBytes.load();
    record->serial = _transferSerial;
    // The completion runs only while this manager lives: the counters expire
    // with it.
    std::weak_ptr<TransferProgress> alive = _progress;
    auto complete = [this, alive, record](void*) {
        if (alive.expired() || record->serial != _transferSerial)
            return;
        Step step(this);
        if (record->succeeded) {
            recordAssetSuccess(record->key);
            return;
        }
        const std::string message = kUnzipFailed + record->archivePath;
        if (isLackOfRoom(record->writeError))
            _lackOfRoom = record->writeError;
        removeRegularFile(record->archivePath);
        raiseEvent(EventAssetsManagerEx::EVENT_UNZIP_FAILED, "", message);
        recordAssetFailure(record->key, message, 0, 0);
    };
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (!pool) {
        // Without a worker the archive can never be extracted: the asset
        // fails now instead of waiting forever.
        complete(nullptr);
        return;
    }
    pool->submit(AsyncTaskPool::TaskType::TASK_OTHER, complete, nullptr, [record] {
        // Each archive in a folder of its own, kept only whole: a refused
        // archive leaves nothing behind.
        const std::string folder = record->tempRoot + record->folder;
        removeTree(folder);
        // Archives extract one at a time: what the others wrote is known.
        const uint64_t used = record->extracted->load();
        uint64_t written = 0;
        // Once marked done in the record, an archive's contents must be on
        // disk: nothing checks them again when the update resumes.
        record->succeeded = makeDirectoriesUnder(record->tempRoot, record->folder) &&
                            extractArchive(record->archivePath, folder, record->limit > used ? record->limit - used : 0,
                                           &written, &record->writeError) &&
                            syncFileSystemOf(folder);
        if (record->succeeded)
            *record->extracted += written;
        removeRegularFile(record->archivePath);
        if (!record->succeeded) {
            removeTree(folder);
            // The folder of extractions too, when it held only this one
            // (extractions run one at a time: none is being made).
            ::rmdir(folder.substr(0, folder.find_last_of('/', folder.size() - 2)).c_str());
        }
    });
}

void AssetsManagerEx::recordAssetFailure(const std::string& key, const std::string& message, int errorCode,
                                         int internalCode)
{
    auto unit = _transferUnits.find(key);
    if (unit != _transferUnits.end()) {
        --_progress->waitingFiles;
        _failedUnits.emplace(key, unit->second);
    }
    raiseEvent(EventAssetsManagerEx::EVENT_ASSET_FAILED, key, message, errorCode, internalCode);
    setTempAssetState(key, ManifestAsset::ASSET_NOT_STARTED);
    launchQueuedTasks();
}

void AssetsManagerEx::recordAssetSuccess(const std::string& key)
{
    setTempAssetState(key, ManifestAsset::ASSET_DOWNLOADED);
    _failedUnits.erase(key);
    if (_transferUnits.count(key)) {
        --_progress->waitingFiles;
        const int totalFiles = _progress->totalFiles;
        _percentByFile = totalFiles > 0 ? static_cast<float>(totalFiles - _progress->waitingFiles) * 100 / totalFiles
                                        : 100.0f;
        raiseEvent(EventAssetsManagerEx::EVENT_PROGRESS);
    }
    raiseEvent(EventAssetsManagerEx::EVENT_ASSET_DONE, key);
    launchQueuedTasks();
}

void AssetsManagerEx::concludeTransfer()
{
    // Once per transfer: only a transfer under way ends.
    if (_updateState != STATE_TRANSFERRING)
        return;
    if (!_failedUnits.empty() && _lackOfRoom) {
        // Kept, what was fetched would leave the player no room to save,
        // and the next try none to store its manifest.
        stopForLackOfRoom(_lackOfRoom);
    } else if (!_failedUnits.empty()) {
        writeTempManifest();
        _updateState = STATE_BROKEN;
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
    } else {
        finishUpdate();
    }
}

void AssetsManagerEx::runDownloadFailedAssets()
{
    if (!_inited) {
        raiseEvent(EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING);
        return;
    }
    restartTransfer(_failedUnits);
}

void AssetsManagerEx::restartTransfer(const TransferUnitMap& units)
{
    if (_updateState == STATE_TRANSFERRING || !_localManifest || !_localManifest->isLoaded() || !_remoteManifest ||
        !_remoteManifest->isLoaded())
        return;
    if (!takeFolder())
        return;
    // `units` may be _failedUnits itself, which stays as it is.
    TransferUnitMap restart = units;
    _updateState = STATE_TRANSFERRING;
    _transferUnits.clear();
    _preparedLaunch.reset();
    resetTransferCounters();
    _progress->totalFiles = _progress->waitingFiles = static_cast<int>(restart.size());
    if (restart.empty()) {
        concludeTransfer();
        return;
    }
    _transferUnits = std::move(restart);
    startTransferBatch();
}

} // namespace extension
} // namespace engine

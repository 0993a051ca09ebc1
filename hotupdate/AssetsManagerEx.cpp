// The state machine, the asset transfer and the commit of a release (see the
// header). Extraction itself is in AssetsManagerExUnzip.cpp.
#include "hotupdate/AssetsManagerEx.h"

#include <ftw.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <unordered_set>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"
#include "network/Downloader.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

const std::string AssetsManagerEx::VERSION_ID = "@version";
const std::string AssetsManagerEx::MANIFEST_ID = "@manifest";

namespace {

constexpr const char* kVersionFileName = "version.manifest";
constexpr const char* kManifestFileName = "project.manifest";
constexpr const char* kTempManifestFileName = "project.manifest.temp";
constexpr const char* kVerificationFailed = "Asset file verification failed after downloaded";
constexpr const char* kUnzipFailed = "Unable to decompress file ";
constexpr const char* kStartMessage = "Start to update %d files from remote package.";
constexpr const char* kResumeMessage = "Resuming from previous unfinished update, %d files remains to be finished.";
// Codes 0, 1, 2, 4, 7, 8, 9 and 10 end whatever checkUpdate or update began.
constexpr unsigned kClearingCodes = 0x797;

bool isHttpUrl(const std::string& url)
{
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

bool sameMd5(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Holds a claim on the manager for the length of a call from outside (a
// downloader or extraction callback), whose events may drop the script's
// last claim.
class KeepAlive {
public:
    explicit KeepAlive(Ref* object) : _object(object) { _object->holdRef(); }
    ~KeepAlive() { _object->dropRef(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    Ref* _object;
};

// The regular files and directories below a directory, as paths relative to
// it; links and other kinds are not listed and never entered, hidden names
// (scratch files) are skipped with what is below them.
struct TreeListing {
    std::vector<std::string> directories;
    std::vector<std::string> files;
};

thread_local TreeListing* tListing = nullptr;
thread_local size_t tRootLength = 0;

int collectEntry(const char* path, const struct stat* st, int kind, struct FTW* ftw)
{
    if (ftw->level == 0)
        return FTW_CONTINUE;
    if (path[ftw->base] == '.')
        return kind == FTW_D ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
    std::string relative(path + tRootLength);
    if (kind == FTW_D)
        tListing->directories.push_back(relative);
    else if (kind == FTW_F && S_ISREG(st->st_mode))
        tListing->files.push_back(relative);
    return FTW_CONTINUE;
}

bool listTree(const std::string& root, TreeListing* listing)
{
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    tListing = listing;
    tRootLength = base.size() + 1;
    int result = nftw(base.c_str(), collectEntry, 32, FTW_PHYS | FTW_ACTIONRETVAL);
    tListing = nullptr;
    return result == 0;
}

} // namespace

// ---- construction -----------------------------------------------------------------

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath)
    : _progress(TransferProgress::attach(this))
{
    init(manifestUrl, storagePath);
}

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                                 const VersionCompareHandle& handle)
    : _versionCompareHandle(handle), _progress(TransferProgress::attach(this))
{
    init(manifestUrl, storagePath);
}

AssetsManagerEx* AssetsManagerEx::create(const std::string& manifestUrl, const std::string& storagePath)
{
    auto* manager = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath);
    if (manager)
        manager->dropRefLater();
    return manager;
}

AssetsManagerEx::~AssetsManagerEx()
{
    // Nothing may reach this manager from here on.
    if (_downloader) {
        _downloader->taskErrorHandler = nullptr;
        _downloader->fileTaskDoneHandler = nullptr;
        _downloader->taskProgressHandler = nullptr;
    }
    setSlot(&_localManifest, nullptr);
    setSlot(&_tempManifest, nullptr);
    setSlot(&_remoteManifest, nullptr);
    TransferProgress::detach(this);
    _eventCallback = nullptr;
    _verifyCallback = nullptr;
    _versionCompareHandle = nullptr;
    // Cancels what is still running.
    _downloader.reset();
}

void AssetsManagerEx::init(const std::string& manifestUrl, const std::string& storagePath)
{
    _eventName = "__engine_assets_manager_" + formatToString("%p", static_cast<void*>(this));
    _fileUtils = FileUtils::getInstance();

    network::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = static_cast<uint32_t>(std::max(1, _maxConcurrentTask));
    hints.timeoutInSeconds = 45;
    hints.tempFileNameSuffix = ".tmp";
    _downloader = std::make_shared<network::Downloader>(hints);
    _downloader->taskErrorHandler = [this](const network::DownloadTask& task, int errorCode, int internalCode,
                                           const std::string& errorText) {
        KeepAlive alive(this);
        onTaskFailed(task, errorCode, internalCode, errorText);
    };
    _downloader->taskProgressHandler = [this](const network::DownloadTask& task, int64_t, int64_t received,
                                              int64_t expected) {
        KeepAlive alive(this);
        onTaskProgressed(task.requestURL, task.identifier, static_cast<double>(expected),
                         static_cast<double>(received));
    };
    _downloader->fileTaskDoneHandler = [this](const network::DownloadTask& task) {
        KeepAlive alive(this);
        onTaskSucceeded(task.requestURL, task.storagePath, task.identifier);
    };

    if (useStorageDirectory(storagePath)) {
        _cachedVersionPath = _tempStoragePath + kVersionFileName;
        _cachedManifestPath = _storagePath + kManifestFileName;
        _tempManifestPath = _tempStoragePath + kTempManifestFileName;
    }
    if (!manifestUrl.empty())
        loadLocalManifest(manifestUrl);
}

bool AssetsManagerEx::useStorageDirectory(const std::string& path)
{
    // A relative directory lives in the writable folder, where the
    // downloader also puts relative destinations.
    std::string directory = path;
    if (!directory.empty() && directory[0] != '/')
        directory = _fileUtils->getWritablePath() + directory;
    while (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    // The temporary directory is named after the storage directory's last
    // component: without one (an empty path, or "/") there is none to name.
    if (directory.empty() || directory.find('/') == std::string::npos) {
        printLog("AssetsManagerEx: storage path \"%s\" refused: it names no directory", path.c_str());
        return false;
    }
    _storagePath = directory + "/";
    _tempStoragePath = directory + "_temp/";
    _fileUtils->createDirectory(_storagePath);
    _fileUtils->createDirectory(_tempStoragePath);
    return true;
}

void AssetsManagerEx::setSlot(Manifest** slot, Manifest* manifest)
{
    if (manifest)
        manifest->holdRef();
    Manifest* previous = *slot;
    *slot = manifest;
    if (previous)
        previous->dropRef();
}

// ---- local and working manifests ------------------------------------------------------

Manifest* AssetsManagerEx::loadCachedManifest()
{
    if (_cachedManifestPath.empty() || !_fileUtils->isFileExist(_cachedManifestPath))
        return nullptr;
    auto* cached = new (std::nothrow) Manifest();
    if (!cached)
        return nullptr;
    cached->parseFile(_cachedManifestPath);
    if (!cached->isLoaded()) {
        _fileUtils->removeFile(_cachedManifestPath);
        cached->dropRef();
        return nullptr;
    }
    return cached;
}

void AssetsManagerEx::chooseLocalManifest(Manifest* cached)
{
    if (!cached)
        return;
    if (_localManifest->versionAbove(cached, &_versionCompareHandle)) {
        // The application shipped a newer release: what was downloaded for
        // an older one is dropped.
        _fileUtils->removeDirectory(_storagePath);
        _fileUtils->createDirectory(_storagePath);
    } else {
        setSlot(&_localManifest, cached);
    }
    cached->dropRef();
}

bool AssetsManagerEx::loadLocalManifest(const std::string& manifestUrl)
{
    if (manifestUrl.empty() || _updateState > STATE_NEW)
        return false;
    _manifestUrl = manifestUrl;
    auto* shipped = new (std::nothrow) Manifest();
    if (!shipped)
        return false;
    setSlot(&_localManifest, shipped);
    shipped->dropRef();

    Manifest* cached = loadCachedManifest();
    // With the cached release's folders out of the search paths, the
    // manifest path finds the shipped file, not the cached copy.
    std::vector<std::string> searchPaths = _fileUtils->getSearchPaths();
    if (cached) {
        std::vector<std::string> cachedPaths = cached->getSearchPaths();
        std::unordered_set<std::string> drop(cachedPaths.begin(), cachedPaths.end());
        std::vector<std::string> without;
        for (const std::string& entry : searchPaths) {
            if (!drop.count(entry))
                without.push_back(entry);
        }
        _fileUtils->setSearchPaths(without);
    }
    _localManifest->parseFile(_manifestUrl);
    if (cached)
        _fileUtils->setSearchPaths(searchPaths);

    if (_localManifest->isLoaded() && !_storagePath.empty()) {
        chooseLocalManifest(cached);
        _localManifest->installSearchPaths();
        loadWorkingManifests();
        if (_inited) {
            _updateState = STATE_IDLE;
            return true;
        }
    } else if (cached) {
        cached->dropRef();
    }
    raiseEvent(EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING);
    return false;
}

bool AssetsManagerEx::loadLocalManifest(Manifest* localManifest, const std::string& storagePath)
{
    if (!localManifest || _updateState > STATE_NEW || !localManifest->isLoaded())
        return false;
    if (!storagePath.empty() && useStorageDirectory(storagePath)) {
        _cachedVersionPath = _tempStoragePath + kVersionFileName;
        _cachedManifestPath = _storagePath + kManifestFileName;
        _tempManifestPath = _tempStoragePath + kTempManifestFileName;
    }
    if (_storagePath.empty())
        return false;
    _inited = true;
    setSlot(&_localManifest, localManifest);
    chooseLocalManifest(loadCachedManifest());
    _localManifest->installSearchPaths();
    loadWorkingManifests();
    if (_inited)
        _updateState = STATE_IDLE;
    return _inited;
}

void AssetsManagerEx::loadWorkingManifests()
{
    _inited = true;
    auto* temp = new (std::nothrow) Manifest();
    auto* remote = new (std::nothrow) Manifest();
    if (!temp || !remote) {
        _inited = false;
        if (temp)
            temp->dropRef();
        if (remote)
            remote->dropRef();
        setSlot(&_localManifest, nullptr);
        setSlot(&_tempManifest, nullptr);
        setSlot(&_remoteManifest, nullptr);
        return;
    }
    temp->parseFile(_tempManifestPath);
    if (!temp->isLoaded() && _fileUtils->isFileExist(_tempManifestPath)) {
        // A record that does not read cannot be resumed from.
        removeTempDirectory();
        setSlot(&_tempManifest, nullptr);
    } else {
        setSlot(&_tempManifest, temp);
    }
    temp->dropRef();
    setSlot(&_remoteManifest, remote);
    remote->dropRef();
}

bool AssetsManagerEx::loadRemoteManifest(Manifest* remoteManifest)
{
    if (!_inited || !remoteManifest || _updateState > STATE_IDLE || !remoteManifest->isLoaded())
        return false;
    setSlot(&_remoteManifest, remoteManifest);
    if (!settleIfNothingNewer()) {
        _updateState = STATE_OUTDATED;
        raiseEvent(EventAssetsManagerEx::EVENT_NEWER_VERSION);
    }
    return true;
}

bool AssetsManagerEx::removeTempDirectory()
{
    return _tempStoragePath.empty() || _fileUtils->removeDirectory(_tempStoragePath);
}

void AssetsManagerEx::writeTempManifest()
{
    if (_tempManifest && !_tempManifest->writeToFile(_tempManifestPath))
        printLog("AssetsManagerEx: cannot write %s", _tempManifestPath.c_str());
}

void AssetsManagerEx::setTempAssetState(const std::string& key, int state)
{
    if (_tempManifest)
        _tempManifest->setAssetState(key, state);
}

// ---- checking --------------------------------------------------------------------------

bool AssetsManagerEx::enterRequest(uint8_t entry)
{
    if (_pendingEntry != 0)
        return false;
    if (!_inited || !_localManifest || !_localManifest->isLoaded()) {
        raiseEvent(EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING);
        return false;
    }
    _pendingEntry = entry;
    return true;
}

void AssetsManagerEx::checkUpdate()
{
    if (!enterRequest(1))
        return;
    switch (_updateState) {
    case STATE_BROKEN:
        _updateState = STATE_IDLE;
        fetchVersionFile();
        break;
    case STATE_IDLE:
    case STATE_VERSION_WANTED:
        fetchVersionFile();
        break;
    case STATE_OUTDATED:
        raiseEvent(EventAssetsManagerEx::EVENT_NEWER_VERSION);
        break;
    case STATE_CURRENT:
        raiseEvent(EventAssetsManagerEx::EVENT_NOTHING_NEWER);
        break;
    default:
        break;
    }
}

void AssetsManagerEx::update()
{
    if (!enterRequest(2))
        return;
    switch (_updateState) {
    case STATE_IDLE:
        _updateState = STATE_VERSION_WANTED;
        fetchVersionFile();
        break;
    case STATE_VERSION_WANTED:
        fetchVersionFile();
        break;
    case STATE_VERSION_FETCHED:
        readVersionFile();
        break;
    case STATE_MANIFEST_WANTED:
        fetchManifestFile();
        break;
    case STATE_MANIFEST_FETCHED:
        readRemoteManifest();
        break;
    case STATE_OUTDATED:
    case STATE_BROKEN:
        if (_remoteManifest && _remoteManifest->isLoaded()) {
            beginUpdate();
        } else {
            _updateState = STATE_MANIFEST_WANTED;
            fetchManifestFile();
        }
        break;
    case STATE_TRANSFERRING:
    case STATE_EXTRACTING:
    case STATE_CURRENT:
        _pendingEntry = 0;
        break;
    default:
        break;
    }
}

void AssetsManagerEx::fetchVersionFile()
{
    if (_updateState > STATE_VERSION_WANTED)
        return;
    const std::string url = _localManifest->getVersionFileUrl();
    if (url.empty()) {
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
        return;
    }
    _updateState = STATE_VERSION_FETCHING;
    // The folder may have gone with an earlier outcome; the download
    // needs it.
    _fileUtils->createDirectory(_tempStoragePath);
    if (!isHttpUrl(url)) {
        printLog("AssetsManagerEx: version file URL refused (only http and https): %s", url.c_str());
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
        return;
    }
    _downloader->createDownloadFileTask(url, _cachedVersionPath, VERSION_ID);
}

void AssetsManagerEx::fetchManifestFile()
{
    if (_updateState != STATE_MANIFEST_WANTED)
        return;
    const std::string url = _localManifest->getManifestFileUrl();
    if (url.empty()) {
        raiseEvent(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED);
        _updateState = STATE_IDLE;
        return;
    }
    _updateState = STATE_MANIFEST_FETCHING;
    _fileUtils->createDirectory(_tempStoragePath);
    if (!isHttpUrl(url)) {
        raiseEvent(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED, MANIFEST_ID,
                   "Manifest URL refused (only http and https): " + url, network::DOWNLOAD_ERROR_BAD_REQUEST, 0);
        _updateState = STATE_BROKEN;
        return;
    }
    _downloader->createDownloadFileTask(url, _tempManifestPath, MANIFEST_ID);
}

bool AssetsManagerEx::settleIfNothingNewer()
{
    if (!_localManifest->versionAtLeast(_remoteManifest, &_versionCompareHandle))
        return false;
    _updateState = STATE_CURRENT;
    removeTempDirectory();
    raiseEvent(EventAssetsManagerEx::EVENT_NOTHING_NEWER);
    return true;
}

void AssetsManagerEx::readVersionFile()
{
    if (_updateState != STATE_VERSION_FETCHED)
        return;
    if (!_remoteManifest)
        return;
    _remoteManifest->parseVersionOnly(_cachedVersionPath);
    if (!_remoteManifest->isVersionLoaded()) {
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
        return;
    }
    if (settleIfNothingNewer())
        return;
    _updateState = STATE_OUTDATED;
    raiseEvent(EventAssetsManagerEx::EVENT_NEWER_VERSION);
    // An update goes on to the full manifest; a check stops here.
    if (_pendingEntry == 2) {
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
    }
}

void AssetsManagerEx::readRemoteManifest()
{
    if (_updateState != STATE_MANIFEST_FETCHED || !_remoteManifest)
        return;
    _remoteManifest->parseFile(_tempManifestPath);
    if (!_remoteManifest->isLoaded()) {
        raiseEvent(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE);
        _updateState = STATE_IDLE;
        return;
    }
    if (settleIfNothingNewer())
        return;
    _updateState = STATE_OUTDATED;
    raiseEvent(EventAssetsManagerEx::EVENT_NEWER_VERSION);
    if (_pendingEntry == 2)
        beginUpdate();
}

void AssetsManagerEx::raiseEvent(int code, const std::string& assetId, const std::string& message, int errorCode,
                                 int internalCode)
{
    if ((code >= 0 && code <= 10 && ((kClearingCodes >> code) & 1u)) ||
        (code == EventAssetsManagerEx::EVENT_NEWER_VERSION && _pendingEntry == 1))
        _pendingEntry = 0;
    if (!_eventCallback)
        return;
    auto* event = new (std::nothrow)
        EventAssetsManagerEx(_eventName, this, code, assetId, message, errorCode, internalCode);
    if (!event)
        return;
    // A copy: the callback may replace itself.
    EventCallback callback = _eventCallback;
    callback(event);
    event->dropRef();
}

// ---- downloader callbacks ---------------------------------------------------------------

void AssetsManagerEx::onTaskSucceeded(const std::string& /*requestUrl*/, const std::string& storagePath,
                                      const std::string& identifier)
{
    if (identifier == VERSION_ID) {
        _updateState = STATE_VERSION_FETCHED;
        readVersionFile();
    } else if (identifier == MANIFEST_ID) {
        _updateState = STATE_MANIFEST_FETCHED;
        readRemoteManifest();
    } else {
        verifyAsset(identifier, storagePath);
    }
}

void AssetsManagerEx::onTaskFailed(const network::DownloadTask& task, int errorCode, int internalErrorCode,
                                   const std::string& errorText)
{
    if (task.identifier == VERSION_ID) {
        // A missing version file is no error: the full manifest decides.
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
    } else if (task.identifier == MANIFEST_ID) {
        raiseEvent(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED, MANIFEST_ID, errorText, errorCode,
                   internalErrorCode);
        _updateState = STATE_BROKEN;
    } else {
        recordAssetFailure(task.identifier, errorText, errorCode, internalErrorCode);
    }
}

void AssetsManagerEx::onTaskProgressed(const std::string& /*requestUrl*/, const std::string& identifier,
                                       double totalExpected, double totalReceived)
{
    if (identifier == VERSION_ID || identifier == MANIFEST_ID) {
        _percent = totalExpected > 0 ? static_cast<float>(totalReceived * 100 / totalExpected) : 0.0f;
        raiseEvent(EventAssetsManagerEx::EVENT_PROGRESS, identifier);
        return;
    }
    // A running sum: one step per report, whatever the number of units.
    TransferProgress& progress = *_progress;
    auto known = _downloadedById.find(identifier);
    if (known == _downloadedById.end()) {
        setTempAssetState(identifier, ManifestAsset::ASSET_DOWNLOADING);
        _downloadedById.emplace(identifier, totalReceived);
        progress.downloadedBytes += totalReceived;
        auto unit = _transferUnits.find(identifier);
        if (unit != _transferUnits.end() && unit->second.expectedSize <= 0 && totalExpected > 0) {
            progress.totalBytes += totalExpected;
            if (++_sizeCollected == progress.totalFiles)
                _totalSizeKnown = 1;
        }
    } else {
        progress.downloadedBytes += totalReceived - known->second;
        known->second = totalReceived;
    }
    if (_totalSizeKnown && _updateState == STATE_TRANSFERRING && progress.totalBytes > 0) {
        const float p = static_cast<float>(progress.downloadedBytes * 100 / progress.totalBytes);
        if (static_cast<int>(p) != static_cast<int>(_percent)) {
            _percent = p;
            raiseEvent(EventAssetsManagerEx::EVENT_PROGRESS, identifier);
        }
    }
}

// ---- transfer ---------------------------------------------------------------------------

void AssetsManagerEx::resetTransferCounters()
{
    _downloadedById.clear();
    _sizeCollected = 0;
    _percent = 0;
    _percentByFile = 0;
    _nextSavePoint = 0;
    _totalSizeKnown = 0;
    _progress->totalBytes = 0;
    _progress->downloadedBytes = 0;
}

void AssetsManagerEx::prepareUpdate()
{
    if (_updateState != STATE_OUTDATED || !_remoteManifest || !_localManifest)
        return;
    _failedUnits.clear();
    _transferUnits.clear();
    resetTransferCounters();
    _progress->totalFiles = 0;
    _progress->waitingFiles = 0;
    _progress->resuming = false;

    if (_tempManifest && _tempManifest->isLoaded() && _tempManifest->isUpdating() &&
        _tempManifest->sameVersions(_remoteManifest)) {
        writeTempManifest();
        _tempManifest->collectResumeUnits(&_transferUnits);
        _progress->totalFiles = _progress->waitingFiles = static_cast<int>(_transferUnits.size());
        _progress->resuming = true;
        _updateState = STATE_PREPARED;
        return;
    }
    if (_tempManifest) {
        removeTempDirectory();
        setSlot(&_tempManifest, nullptr);
        _fileUtils->createDirectory(_tempStoragePath);
        if (!_remoteManifest->writeToFile(_tempManifestPath))
            printLog("AssetsManagerEx: cannot write %s", _tempManifestPath.c_str());
    }
    setSlot(&_tempManifest, _remoteManifest);

    AssetChangeMap changes = _localManifest->diffAssets(_remoteManifest);
    if (changes.empty()) {
        finishUpdate();
        return;
    }
    // Files the new release drops are deleted when it is committed
    // (finishUpdate): until then the old release stays whole.
    const std::string& packageUrl = _remoteManifest->getPackageUrl();
    _transferUnits.reserve(changes.size());
    for (const auto& change : changes) {
        if (change.second.kind == AssetChange::CHANGE_DELETED)
            continue;
        const ManifestAsset& asset = change.second.asset;
        _transferUnits.emplace(change.first, TransferUnit{packageUrl + asset.path, _tempStoragePath + asset.path,
                                                          change.first, asset.size});
        _tempManifest->setAssetState(change.first, ManifestAsset::ASSET_NOT_STARTED);
    }
    _tempManifest->setUpdating(true);
    writeTempManifest();
    _progress->totalFiles = _progress->waitingFiles = static_cast<int>(_transferUnits.size());
    _updateState = STATE_PREPARED;
}

void AssetsManagerEx::beginUpdate()
{
    if (_updateState == STATE_OUTDATED)
        prepareUpdate();
    if (_updateState != STATE_PREPARED)
        return;
    _updateState = STATE_TRANSFERRING;
    raiseEvent(EventAssetsManagerEx::EVENT_PROGRESS, "",
               formatToString(_progress->resuming ? kResumeMessage : kStartMessage, _progress->totalFiles));
    startTransferBatch();
}

void AssetsManagerEx::startTransferBatch()
{
    _launchQueue.clear();
    _launchQueue.reserve(_transferUnits.size());
    for (const auto& entry : _transferUnits) {
        if (entry.second.expectedSize > 0) {
            _progress->totalBytes += entry.second.expectedSize;
            ++_sizeCollected;
        }
        _launchQueue.push_back(entry.first);
    }
    if (_sizeCollected == _progress->totalFiles)
        _totalSizeKnown = 1;
    launchQueuedTasks();
}

void AssetsManagerEx::launchQueuedTasks()
{
    if (_launching) {
        _launchAgain = true;
        return;
    }
    _launching = true;
    do {
        _launchAgain = false;
        if (_progress->waitingFiles == 0) {
            _launching = false;
            concludeTransfer();
            return;
        }
        while (_runningTasks < std::max(1, _maxConcurrentTask) && !_launchQueue.empty()) {
            const std::string key = _launchQueue.back();
            _launchQueue.pop_back();
            ++_runningTasks;
            auto found = _transferUnits.find(key);
            if (found == _transferUnits.end()) {
                --_runningTasks;
                continue;
            }
            const TransferUnit unit = found->second;
            // Units always target the temporary directory; anything else is
            // refused rather than written.
            const bool inTemp = unit.targetPath.compare(0, _tempStoragePath.size(), _tempStoragePath) == 0 &&
                                isSafeRelativePath(unit.targetPath.substr(_tempStoragePath.size()));
            if (!inTemp) {
                recordAssetFailure(key, "Refused target path " + unit.targetPath, 0, 0);
                continue;
            }
            if (!isHttpUrl(unit.sourceUrl)) {
                recordAssetFailure(key, "Refused URL (only http and https): " + unit.sourceUrl,
                                   network::DOWNLOAD_ERROR_BAD_REQUEST, 0);
                continue;
            }
            const std::string relative = unit.targetPath.substr(_tempStoragePath.size());
            size_t slash = relative.rfind('/');
            if (slash != std::string::npos && !makeDirectoriesUnder(_tempStoragePath, relative.substr(0, slash))) {
                recordAssetFailure(key, "Unable to create the directory of " + unit.targetPath, 0, 0);
                continue;
            }
            _downloader->createDownloadFileTask(unit.sourceUrl, unit.targetPath, unit.unitId);
            setTempAssetState(key, ManifestAsset::ASSET_DOWNLOADING);
        }
        if (_percentByFile / 100 > _nextSavePoint) {
            writeTempManifest();
            _nextSavePoint += 0.1f;
        }
    } while (_launchAgain);
    _launching = false;
}

void AssetsManagerEx::verifyAsset(const std::string& key, const std::string& path)
{
    const AssetMap* assets = _remoteManifest ? _remoteManifest->assetMap() : nullptr;
    auto found = assets ? assets->find(key) : AssetMap::const_iterator();
    if (!assets || found == assets->end()) {
        recordAssetSuccess(key);
        return;
    }
    const ManifestAsset asset = found->second;
    bool verified = true;
    if (_verifyCallback) {
        VerifyCallback verify = _verifyCallback;
        verified = verify(path, asset);
    } else if (isMd5Text(asset.md5)) {
        verified = sameMd5(md5OfFile(path), asset.md5);
    }
    if (!verified) {
        recordAssetFailure(key, kVerificationFailed, 0, 0);
        return;
    }
    if (asset.compressed) {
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
        bool succeeded = false;
    };
    auto record = std::make_shared<Extraction>(Extraction{key, archivePath, false});
    // The completion runs only while this manager lives: the counters expire
    // with it.
    std::weak_ptr<TransferProgress> alive = _progress;
    auto complete = [this, alive, record](void*) {
        if (alive.expired())
            return;
        KeepAlive keep(this);
        if (record->succeeded) {
            recordAssetSuccess(record->key);
            return;
        }
        const std::string message = kUnzipFailed + record->archivePath;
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
        record->succeeded = unzipArchive(record->archivePath);
        removeRegularFile(record->archivePath);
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
    _runningTasks = std::max(0, _runningTasks - 1);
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
    _runningTasks = std::max(0, _runningTasks - 1);
    launchQueuedTasks();
}

void AssetsManagerEx::concludeTransfer()
{
    if (!_failedUnits.empty()) {
        writeTempManifest();
        _updateState = STATE_BROKEN;
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
    } else if (_updateState == STATE_TRANSFERRING) {
        finishUpdate();
    }
}

void AssetsManagerEx::downloadFailedAssets()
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
    // `units` may be _failedUnits itself, which stays as it is.
    TransferUnitMap restart = units;
    _updateState = STATE_TRANSFERRING;
    _transferUnits.clear();
    resetTransferCounters();
    _progress->totalFiles = _progress->waitingFiles = static_cast<int>(restart.size());
    if (restart.empty()) {
        concludeTransfer();
        return;
    }
    _transferUnits = std::move(restart);
    startTransferBatch();
}

// ---- commit ----------------------------------------------------------------------------

bool AssetsManagerEx::commitTemporaryTree()
{
    TreeListing listing;
    if (!_fileUtils->isDirectoryExist(_tempStoragePath) || !listTree(_tempStoragePath, &listing)) {
        printLog("AssetsManagerEx: cannot list %s", _tempStoragePath.c_str());
        return false;
    }
    for (const std::string& directory : listing.directories) {
        if (!makeDirectoriesUnder(_storagePath, directory)) {
            printLog("AssetsManagerEx: cannot create %s%s", _storagePath.c_str(), directory.c_str());
            return false;
        }
    }
    // Assets first: until the manifest moves, the old release is the one in
    // force, and a commit cut short is finished by the next run.
    for (const std::string& file : listing.files) {
        if (file == kTempManifestFileName)
            continue;
        if (!moveFileUnder(_tempStoragePath + file, _storagePath, file)) {
            printLog("AssetsManagerEx: cannot move %s into %s", file.c_str(), _storagePath.c_str());
            return false;
        }
    }
    // Files of the old release that the new one no longer has.
    const AssetMap& newAssets = *_remoteManifest->assetMap();
    std::unordered_set<std::string> newPaths;
    newPaths.reserve(newAssets.size());
    for (const auto& entry : newAssets)
        newPaths.insert(entry.second.path);
    for (const auto& entry : *_localManifest->assetMap()) {
        if (!newAssets.count(entry.first) && !newPaths.count(entry.second.path))
            removeRegularFile(_storagePath + entry.second.path);
    }
    if (!moveFileUnder(_tempManifestPath, _storagePath, kManifestFileName)) {
        printLog("AssetsManagerEx: cannot move the manifest into %s", _storagePath.c_str());
        return false;
    }
    removeTempDirectory();
    return true;
}

void AssetsManagerEx::finishUpdate()
{
    // The record on disk says every asset is in place: a commit cut short
    // resumes with nothing left to fetch.
    if (_tempManifest)
        _tempManifest->setUpdating(true);
    writeTempManifest();
    if (_tempManifest)
        _tempManifest->setUpdating(false);
    if (!commitTemporaryTree()) {
        _updateState = STATE_BROKEN;
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES, "",
                   "Unable to move the update into " + _storagePath);
        return;
    }
    setSlot(&_localManifest, _remoteManifest);
    setSlot(&_remoteManifest, nullptr);
    _localManifest->setManifestRoot(_storagePath);
    _localManifest->installSearchPaths();
    _updateState = STATE_CURRENT;
    raiseEvent(EventAssetsManagerEx::EVENT_ALL_DONE);
}

} // namespace extension
} // namespace engine

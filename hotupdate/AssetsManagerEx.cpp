// The state machine of an update (see the header): construction and the
// local manifests, checks and fetches, the reading of what arrived on a
// worker, events, and the queueing of calls made from inside the manager's
// callbacks. The transfer is in AssetsManagerExTransfer.cpp, the commit in
// AssetsManagerExCommit.cpp, extraction in AssetsManagerExUnzip.cpp.
#include "hotupdate/AssetsManagerEx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "base/Scheduler.h"
#include "base/Utils.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/RecordWrites.h"
#include "hotupdate/RemoteManifestRead.h"
#include "network/Downloader.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

const std::string AssetsManagerEx::VERSION_ID = "@version";
const std::string AssetsManagerEx::MANIFEST_ID = "@manifest";
const char* const AssetsManagerEx::WORK_FOLDER = ".hotupdate";

using namespace hotupdate;

namespace hotupdate {

std::atomic<uint64_t> gMaxManifestBytes{32ull << 20};
std::atomic<uint64_t> gMaxManifestAssets{100000};
std::atomic<uint64_t> gRecordsReadAtOnceBelow{1u << 20};

} // namespace hotupdate

namespace {

// Codes 0, 1, 2, 4, 7, 8, 9 and 10 end whatever checkUpdate or update began.
constexpr unsigned kClearingCodes = 0x797;

// A folder as the file system resolves it: links, "." and ".." followed as
// far as it exists, the rest as written; no final separator.
std::filesystem::path resolvedFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error)
        resolved = std::filesystem::path(folder).lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Whether `inner` is `outer` or lies below it, part by part.
bool isSelfOrBelow(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
        if (in == inner.end() || *in != *out)
            return false;
    }
    return true;
}

} // namespace

void AssetsManagerEx::setManifestLimits(uint64_t maxBytes, uint64_t maxAssets)
{
    gMaxManifestBytes = maxBytes;
    gMaxManifestAssets = maxAssets;
}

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
    // A commit half-done on a worker is let finish: storage stays whole.
    if (_commitJob) {
        _commitJob->waitUntilDone();
        _commitJob->release->dropRef();
    }
    // So are the record's writes: the next manager of this storage reads it.
    if (!_tempManifestPath.empty())
        waitForRecordWrites(recordFile());
    leaveFolder();
    // Nothing may reach this manager from here on.
    if (_downloader) {
        _downloader->taskErrorHandler = nullptr;
        _downloader->fileTaskDoneHandler = nullptr;
        _downloader->taskProgressHandler = nullptr;
    }
    setSlot(&_localManifest, nullptr);
    setSlot(&_tempManifest, nullptr);
    setSlot(&_remoteManifest, nullptr);
    setSlot(&_shippedFallback, nullptr);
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

    _downloaderLimit = std::max(1, _maxConcurrentTask);
    if (useStorageDirectory(storagePath)) {
        _cachedVersionPath = _tempStoragePath + kVersionFileName;
        _cachedManifestPath = _storagePath + kManifestFileName;
        _tempManifestPath = _tempStoragePath + kTempManifestFileName;
        joinFolder();
    }
    if (!manifestUrl.empty())
        loadLocalManifest(manifestUrl);
}

network::Downloader& AssetsManagerEx::downloader()
{
    if (_downloader)
        return *_downloader;
    network::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = static_cast<uint32_t>(_downloaderLimit);
    hints.timeoutInSeconds = 45;
    hints.tempFileNameSuffix = ".tmp";
    _downloader = std::make_shared<network::Downloader>(hints);
    // Only the tasks the manager is waiting for get through; each call is a
    // step of its own.
    _downloader->taskErrorHandler = [this](const network::DownloadTask& task, int errorCode, int internalCode,
                                           const std::string& errorText) {
        if (!isCurrentTask(task))
            return;
        Step step(this);
        onTaskFailed(task, errorCode, internalCode, errorText);
    };
    _downloader->taskProgressHandler = [this](const network::DownloadTask& task, int64_t, int64_t received,
                                              int64_t expected) {
        if (!isCurrentTask(task))
            return;
        Step step(this);
        onTaskProgressed(task.requestURL, task.identifier, static_cast<double>(expected),
                         static_cast<double>(received));
    };
    _downloader->fileTaskDoneHandler = [this](const network::DownloadTask& task) {
        if (!isCurrentTask(task))
            return;
        Step step(this);
        onTaskSucceeded(task.requestURL, task.storagePath, task.identifier);
    };
    return *_downloader;
}

void AssetsManagerEx::releaseIdleDownloader()
{
    // A manager that has ended (nothing newer, installed, failed) holds no
    // thread nor connection while the script engine keeps its object; the
    // next fetch makes a downloader again. The downloader's own callback
    // may be running: it allows that.
    if (!_downloader || _pendingEntry != 0 || _versionTask || _manifestTask || !_assetTasks.empty() ||
        _runningTasks != 0)
        return;
    _downloader->taskErrorHandler = nullptr;
    _downloader->fileTaskDoneHandler = nullptr;
    _downloader->taskProgressHandler = nullptr;
    _downloader.reset();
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
    // An update replaces the storage folder whole. The writable folder holds
    // the runtime's own files, kept open and rewritten while the game runs
    // (the local store and its journal, downloads in progress, crash
    // reports, the list of commits under way): carried into a release built
    // beside them, they would come back as they were at the build (a
    // journal that has since ended rolls the store back), or not at all.
    const std::string writable = _fileUtils->getWritablePath();
    if (isSelfOrBelow(resolvedFolder(writable), resolvedFolder(directory))) {
        printLog("AssetsManagerEx: storage path \"%s\" refused: it holds the writable folder %s, whose own files (the "
                 "local store among them) an update would replace with it; name a folder inside it",
                 path.c_str(), writable.c_str());
        return false;
    }
    _storagePath = directory + "/";
    _tempStoragePath = directory + "_temp/";
    _fileUtils->createDirectory(_storagePath);
    _fileUtils->createDirectory(_tempStoragePath);
    return true;
}

void AssetsManagerEx::dropClaimOffMainThread(Manifest* manifest)
{
    if (!manifest)
        return;
    // Freeing a release of 100,000 assets takes tens of milliseconds: when
    // nothing else holds it, a worker frees it.
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (manifest->refCount() == 1 && pool)
        pool->submit(AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr, [manifest] { manifest->dropRef(); });
    else
        manifest->dropRef();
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

// ---- calls from inside callbacks --------------------------------------------------------

void AssetsManagerEx::postStep(std::function<void()> work)
{
    std::shared_ptr<Scheduler> scheduler = Application::scheduler();
    if (!scheduler) {
        printLog("AssetsManagerEx: no scheduler to run the next step on; dropped");
        return;
    }
    std::weak_ptr<TransferProgress> alive = _progress;
    scheduler->postToMainThread([this, alive, work = std::move(work)] {
        if (alive.expired())
            return;
        Step step(this);
        work();
    });
}

bool AssetsManagerEx::deferWhileBusy(Operation operation)
{
    if (_stepDepth == 0)
        return false;
    _deferred.push_back(operation);
    if (!_deferredPosted) {
        _deferredPosted = true;
        postStep([this] { runDeferred(); });
    }
    return true;
}

void AssetsManagerEx::runDeferred()
{
    _deferredPosted = false;
    runQueued(&_deferred);
}

void AssetsManagerEx::runQueued(std::vector<Operation>* queue)
{
    std::vector<Operation> operations;
    operations.swap(*queue);
    for (Operation operation : operations) {
        // Only this step still holds the manager: whoever asked has let it go.
        if (refCount() <= 1)
            return;
        if (waitForStartWork(operation))
            continue;
        Step step(this);
        runOperation(operation);
    }
}

void AssetsManagerEx::runOperation(Operation operation)
{
    switch (operation) {
    case Operation::CheckUpdate:
        runCheckUpdate();
        break;
    case Operation::Update:
        runUpdate();
        break;
    case Operation::PrepareUpdate:
        runPrepareUpdate();
        break;
    case Operation::DownloadFailedAssets:
        runDownloadFailedAssets();
        break;
    }
}

void AssetsManagerEx::checkUpdate()
{
    if (deferWhileBusy(Operation::CheckUpdate) || waitForStartWork(Operation::CheckUpdate))
        return;
    Step step(this);
    runCheckUpdate();
}

void AssetsManagerEx::update()
{
    if (deferWhileBusy(Operation::Update) || waitForStartWork(Operation::Update))
        return;
    Step step(this);
    runUpdate();
}

void AssetsManagerEx::prepareUpdate()
{
    if (deferWhileBusy(Operation::PrepareUpdate) || waitForStartWork(Operation::PrepareUpdate))
        return;
    Step step(this);
    runPrepareUpdate();
}

void AssetsManagerEx::downloadFailedAssets()
{
    if (deferWhileBusy(Operation::DownloadFailedAssets) || waitForStartWork(Operation::DownloadFailedAssets))
        return;
    Step step(this);
    runDownloadFailedAssets();
}

bool AssetsManagerEx::isCurrentTask(const network::DownloadTask& task) const
{
    if (task.identifier == VERSION_ID)
        return _versionTask.get() == &task;
    if (task.identifier == MANIFEST_ID)
        return _manifestTask.get() == &task;
    auto found = _assetTasks.find(task.identifier);
    return found != _assetTasks.end() && found->second.get() == &task;
}

// ---- local and working manifests ------------------------------------------------------

Manifest* AssetsManagerEx::loadCachedManifest(ManifestTextBuffer* spare)
{
    if (_cachedManifestPath.empty() || !_fileUtils->isFileExist(_cachedManifestPath))
        return nullptr;
    auto* cached = new (std::nothrow) Manifest();
    if (!cached)
        return nullptr;
    cached->parseFileAsRecords(_cachedManifestPath, spare);
    if (!cached->isLoaded() && !makesLaunch()) {
        // Other managers of this process use the release storage holds: it
        // is not this one's to set aside, nor to serve without.
        printLog("AssetsManagerEx: %s does not load; it is left as it is, as other managers of this process use "
                 "the storage folder",
                 _cachedManifestPath.c_str());
        return cached;
    }
    if (!cached->isLoaded()) {
        // Storage's files are of a release nothing describes any more: kept,
        // they would shadow the files of every later release that does not
        // change them. The shipped release serves, and storage is set aside.
        printLog("AssetsManagerEx: %s does not load; the storage folder is set aside", _cachedManifestPath.c_str());
        cached->dropRef();
        discardStorage();
        return nullptr;
    }
    return cached;
}

void AssetsManagerEx::chooseLocalManifest(Manifest* cached)
{
    if (!cached)
        return;
    // Beside other managers of this process the release in force is the one
    // they use: the launch chose it.
    if (makesLaunch() && _localManifest->versionAbove(cached, &_versionCompareHandle)) {
        // The application shipped a newer release: what was downloaded for
        // an older one is dropped.
        discardStorage();
        dropClaimOffMainThread(cached);
        return;
    }
    Manifest* shipped = _localManifest;
    shipped->holdRef();
    setSlot(&_localManifest, cached);
    cached->dropRef();
    // What takes over should storage have lost a file (checkStorage).
    setSlot(&_shippedFallback, shipped);
    dropClaimOffMainThread(shipped);
}

void AssetsManagerEx::discardStorage()
{
    if (_folder)
        ++_folder->changes;
    // The record of an update planned against the release set aside goes
    // too: resumed, it would fetch only what that release lacked, and the
    // commit would find the rest missing. The next update fetches the release
    // whole.
    if (!_tempManifestPath.empty()) {
        cancelRecordWrites(recordFile());
        removeRegularFile(_tempManifestPath);
    }
    if (_tempManifest) {
        Manifest* record = _tempManifest;
        record->holdRef();
        setSlot(&_tempManifest, nullptr);
        dropClaimOffMainThread(record);
    }
    _preparedResume.reset();
    releaseCommit().setStorageAside();
}

std::string AssetsManagerEx::shippedManifestPath(const std::string& manifestUrl) const
{
    // With storage's folders out of the search paths, the manifest path
    // finds the shipped file, not the cached copy.
    const std::vector<std::string> searchPaths = _fileUtils->getSearchPaths();
    std::vector<std::string> without;
    for (const std::string& entry : searchPaths) {
        if (_storagePath.empty() || entry.compare(0, _storagePath.size(), _storagePath) != 0)
            without.push_back(entry);
    }
    if (without.size() == searchPaths.size())
        return _fileUtils->fullPathForFilename(manifestUrl);
    // Resolved through those paths alone: the service's own stay as they
    // are, so no read of another thread (a local request on the network
    // thread) ever finds the shipped file of one storage holds.
    return _fileUtils->fullPathWithSearchPaths(manifestUrl, without);
}

bool AssetsManagerEx::loadLocalManifest(const std::string& manifestUrl)
{
    Step step(this);
    if (manifestUrl.empty() || _updateState > STATE_NEW)
        return false;
    _manifestUrl = manifestUrl;
    auto* shipped = new (std::nothrow) Manifest();
    setSlot(&_localManifest, shipped);
    if (!shipped)
        return false;
    shipped->dropRef();
    // The launch of the storage folder in this process: a commit cut short
    // is finished before any release is chosen. Beside other managers of
    // this process nothing of it is left to mend, and what they use is not
    // this one's to tidy.
    const bool launch = claimLaunch();
    if (launch)
        finishInterruptedCommit();
    const std::string path = shippedManifestPath(manifestUrl);
    // Beside a cached release, the shipped one is read whole only when it
    // is the newer (and so replaces it). Until then it is only checked, on
    // a thread of its own and through a small window of memory, while the
    // cached release is read here.
    const bool checkShipped =
            !path.empty() && !_cachedManifestPath.empty() && _fileUtils->isFileExist(_cachedManifestPath);
    std::string shippedVersion;
    bool shippedPlain = false;
    PlainVersionPeek peek;
    struct Joined {
        std::thread thread;
        ~Joined() { join(); }
        void join()
        {
            if (thread.joinable())
                thread.join();
        }
    } check;
    if (checkShipped && peek.open(path)) {
        try {
            check.thread = std::thread([&peek, &shippedVersion, &shippedPlain] {
                // Out of memory there, the parser decides once the cached
                // read is done.
                try {
                    shippedPlain = peek.walk(&shippedVersion);
                } catch (const std::exception&) {
                    shippedPlain = false;
                }
            });
        } catch (const std::system_error&) {
            shippedPlain = peek.walk(&shippedVersion);
        }
    }
    ManifestTextBuffer spare;
    Manifest* cached = loadCachedManifest(&spare);
    check.join();
    if (cached && !cached->isLoaded()) {
        // Storage's manifest does not load, and other managers use it.
        cached->dropRef();
        raiseEvent(EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING);
        return false;
    }
    if (cached) {
        // A text outside the quick check's shape is left to the parser.
        if (!checkShipped || (!shippedPlain && !Manifest::peekVersion(path, &shippedVersion))) {
            cached->dropRef();
            raiseEvent(EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING);
            return false;
        }
        if (!launch || Manifest::compareVersions(shippedVersion, cached->getVersion(), &_versionCompareHandle) <= 0) {
            setSlot(&_localManifest, cached);
            cached->dropRef();
            const bool loaded = loadedLocalManifest();
            // Storage was checked by the launch.
            if (loaded && launch)
                checkStorage(path);
            return loaded;
        }
        // The application shipped a newer release: what was downloaded for
        // an older one is dropped.
        discardStorage();
        dropClaimOffMainThread(cached);
        cached = nullptr;
    }
    if (!path.empty()) {
        shipped->parseFileAsRecords(path, &spare);
        // Asset paths are relative to the directory the manifest was named
        // in, not to where the search paths found it.
        const size_t cut = manifestUrl.find_last_of("/\\");
        shipped->setManifestRoot(cut == std::string::npos ? std::string() : manifestUrl.substr(0, cut + 1));
    }
    // Without a storage folder (its path was refused) nothing can be kept.
    if (!shipped->isLoaded() || _storagePath.empty()) {
        raiseEvent(EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING);
        return false;
    }
    return loadedLocalManifest();
}

void AssetsManagerEx::putLocalReleaseInForce()
{
    _localManifest->installSearchPaths();
    // Paths the file service resolved under the release this one replaces
    // (a shipped file that storage now holds, a file storage no longer
    // holds) go with it, also when the search paths stay as they were (a
    // game that keeps storage first in them): no read finds the old one.
    _fileUtils->purgeCachedEntries();
}

bool AssetsManagerEx::loadedLocalManifest()
{
    putLocalReleaseInForce();
    loadWorkingManifests();
    if (!_inited)
        return false;
    // The release in force is read whole here, not in the frame of its
    // first comparison.
    _localManifest->assetMap();
    _updateState = STATE_IDLE;
    return true;
}

bool AssetsManagerEx::loadLocalManifest(Manifest* localManifest, const std::string& storagePath)
{
    Step step(this);
    if (!localManifest || _updateState > STATE_NEW || !localManifest->isLoaded())
        return false;
    if (!storagePath.empty()) {
        // A folder refused is not traded for the one the manager had.
        if (!useStorageDirectory(storagePath))
            return false;
        _cachedVersionPath = _tempStoragePath + kVersionFileName;
        _cachedManifestPath = _storagePath + kManifestFileName;
        _tempManifestPath = _tempStoragePath + kTempManifestFileName;
        joinFolder();
    }
    if (_storagePath.empty())
        return false;
    _inited = true;
    setSlot(&_localManifest, localManifest);
    const bool launch = claimLaunch();
    if (launch)
        finishInterruptedCommit();
    Manifest* cached = loadCachedManifest();
    if (cached && !cached->isLoaded()) {
        // Storage's manifest does not load, and other managers use it.
        cached->dropRef();
        setSlot(&_localManifest, nullptr);
        _inited = false;
        return false;
    }
    chooseLocalManifest(cached);
    putLocalReleaseInForce();
    loadWorkingManifests();
    if (_inited)
        _updateState = STATE_IDLE;
    if (_inited && _shippedFallback && launch)
        checkStorage(std::string());
    else
        setSlot(&_shippedFallback, nullptr);
    return _inited;
}

AssetsManagerEx::RecordRead::~RecordRead()
{
    if (record)
        record->dropRef();
}

void AssetsManagerEx::RecordRead::work()
{
    record->parseFile(path);
}

void AssetsManagerEx::loadWorkingManifests()
{
    _inited = true;
    auto* temp = new (std::nothrow) Manifest();
    auto* remote = new (std::nothrow) Manifest();
    auto read = std::make_shared<RecordRead>();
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
    setSlot(&_remoteManifest, remote);
    remote->dropRef();
    read->record = temp;
    read->path = _tempManifestPath;
    read->changes = folderChanges();
    read->launch = makesLaunch();
    _recordRead = read;
    struct stat st;
    const std::string file = recordFile();
    if (!AsyncTaskPool::shared() || ::stat(file.c_str(), &st) != 0 ||
        static_cast<uint64_t>(st.st_size) < gRecordsReadAtOnceBelow) {
        read->run();
        recordRead(read);
        return;
    }
    // A large release's record takes longer to read than a frame lasts: the
    // calls that need it wait for it. Queued ahead of the storage check,
    // whose outcome then comes after its own.
    runOnWorker(read, [this, read] { recordRead(read); });
}

void AssetsManagerEx::runOnWorker(const std::shared_ptr<OnceWork>& work, const std::function<void()>& ended)
{
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (!pool) {
        work->run();
        ended();
        return;
    }
    OnceWork* raw = work.get();
    std::weak_ptr<TransferProgress> alive = _progress;
    // The completion owns the work (what it holds is let go on this
    // thread), also when it is dropped unrun.
    pool->submit(
        AsyncTaskPool::TaskType::TASK_IO,
        [this, alive, work, ended](void*) {
            if (alive.expired())
                return;
            Step step(this);
            ended();
        },
        nullptr, [raw] { raw->run(); });
}

void AssetsManagerEx::recordRead(const std::shared_ptr<RecordRead>& read)
{
    // Applied once: in place (loadRemoteManifest) or by the completion.
    if (_recordRead != read)
        return;
    _recordRead.reset();
    Manifest* temp = read->record;
    read->record = nullptr;
    // What the launch of the folder tidies is what an ended process left:
    // never while another manager of this process checks or updates it, nor
    // a record read before a release was put in place or storage set aside
    // (it may be of an update of this process that has ended).
    const bool current = read->changes == folderChanges();
    const bool tidies = current && read->launch && !anotherWorks();
    const bool resumable = current && temp->isLoaded() && temp->isUpdating() && _localManifest &&
                           _localManifest->isLoaded() && !temp->sameVersions(_localManifest);
    if (!tidies) {
        if (resumable)
            setSlot(&_tempManifest, temp);
    } else if ((!temp->isLoaded() && _fileUtils->isFileExist(_tempManifestPath)) ||
               (temp->isLoaded() && _localManifest && _localManifest->isLoaded() &&
                temp->sameVersions(_localManifest))) {
        // A record that does not read cannot be resumed from; one of the
        // release in force is what a finished commit left behind.
        removeTempDirectory();
        setSlot(&_tempManifest, nullptr);
    } else if (temp->isLoaded() && !temp->isUpdating()) {
        // A downloaded remote manifest no update began from (refused, or
        // fetched by a check, when the process ended): every update fetches
        // its manifest again.
        removeRegularFile(_tempManifestPath);
        setSlot(&_tempManifest, nullptr);
    } else {
        setSlot(&_tempManifest, temp);
    }
    dropClaimOffMainThread(temp);
    if (!_storageCheck)
        runQueued(&_afterStartWork);
}

bool AssetsManagerEx::loadRemoteManifest(Manifest* remoteManifest)
{
    Step step(this);
    if (!_inited || !remoteManifest || _updateState > STATE_IDLE || !remoteManifest->isLoaded())
        return false;
    if (std::shared_ptr<RecordRead> read = _recordRead) {
        read->runOrWait();
        recordRead(read);
    }
    // Compared with the local release as the check leaves it.
    if (std::shared_ptr<StorageCheck> check = _storageCheck) {
        check->runOrWait();
        storageChecked(check);
    }
    const std::string refusal = refusalOfRelease(*remoteManifest, "remote manifest", !_verifyCallback);
    if (!refusal.empty()) {
        printLog("AssetsManagerEx: %s; refused", refusal.c_str());
        return false;
    }
    // Settled, it removes the temporary folder.
    if (!takeFolder(false))
        return false;
    setSlot(&_remoteManifest, remoteManifest);
    _preparedChanges.reset();
    _preparedResume.reset();
    if (!settleIfNothingNewer()) {
        _updateState = STATE_OUTDATED;
        raiseEvent(EventAssetsManagerEx::EVENT_NEWER_VERSION);
    }
    return true;
}

bool AssetsManagerEx::removeTempDirectory()
{
    if (_tempStoragePath.empty())
        return true;
    dropOtherTransfers();
    cancelRecordWrites(recordFile());
    return _fileUtils->removeDirectory(_tempStoragePath);
}

std::string AssetsManagerEx::recordFile() const
{
    return _fileUtils->getSuitableFOpen(_tempManifestPath);
}

std::string AssetsManagerEx::downloadedManifestPath() const
{
    return _tempStoragePath + WORK_FOLDER + "/" + kDownloadedManifestName;
}

void AssetsManagerEx::writeTempManifest()
{
    if (!_tempManifest || _tempManifestPath.empty())
        return;
    // Its bytes are synchronised before it takes the record's name (a power
    // cut must find the record whole), which can take longer than a frame
    // lasts whatever its size: a worker writes it as it stands now.
    writeRecordLater(recordFile(), _tempManifest->writing());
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

void AssetsManagerEx::runCheckUpdate()
{
    if (!enterRequest(1) || !takeFolder())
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

void AssetsManagerEx::runUpdate()
{
    if (!enterRequest(2) || !takeFolder())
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
    if (isHttpUrl(url))
        _versionTask = downloader().createDownloadFileTask(url, _cachedVersionPath, VERSION_ID);
    else
        printLog("AssetsManagerEx: version file URL refused (only http and https): %s", url.c_str());
    if (!_versionTask) {
        // As a failed download: the full manifest decides.
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
    }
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
    // Not over the record: a kill or a power cut before the worker writes
    // the record anew (as the update begins) still finds the interrupted
    // update's record whole, and that update resumes. The folders may have
    // gone with an earlier outcome.
    _fileUtils->createDirectory(_tempStoragePath);
    if (!makeDirectoriesUnder(_tempStoragePath, WORK_FOLDER)) {
        // As a download that cannot be written (the disk full, say).
        const int error = errno;
        manifestFetchFailed(network::DOWNLOAD_ERROR_FILE_COPY, error,
                            "Downloader: cannot write beside " + downloadedManifestPath() + ": " +
                                    std::strerror(error));
        return;
    }
    if (isHttpUrl(url))
        _manifestTask = downloader().createDownloadFileTask(url, downloadedManifestPath(), MANIFEST_ID);
    if (!_manifestTask) {
        raiseEvent(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED, MANIFEST_ID,
                   "Manifest URL refused (only http and https): " + url, network::DOWNLOAD_ERROR_BAD_REQUEST, 0);
        _updateState = STATE_BROKEN;
    }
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
    if (_updateState == STATE_VERSION_FETCHED && !_readingRemote)
        readRemoteFile(true, _cachedVersionPath);
}

void AssetsManagerEx::readRemoteManifest()
{
    if (_updateState == STATE_MANIFEST_FETCHED && !_readingRemote)
        readRemoteFile(false, downloadedManifestPath());
}

void AssetsManagerEx::readRemoteFile(bool versionOnly, const std::string& path)
{
    // Freed with the completion on the main thread, with the snapshot of
    // the local assets it holds.
    auto* read = new (std::nothrow) RemoteManifestRead();
    if (!read)
        return;
    read->versionOnly = versionOnly;
    read->path = path;
    read->maxBytes = gMaxManifestBytes.load();
    read->maxAssets = gMaxManifestAssets.load();
    read->md5Checked = !_verifyCallback;
    if (!versionOnly && _localManifest)
        read->localAssets = _localManifest->assetSnapshot();
    read->unitFolder = _tempStoragePath;
    // An update this one may resume is planned there too.
    if (!versionOnly && _tempManifest && _tempManifest->isLoaded() && _tempManifest->isUpdating())
        read->resume = resumePlanOf(*_tempManifest);
    _readingRemote = true;
    auto complete = [this, versionOnly](RemoteManifestRead* done) {
        _readingRemote = false;
        if (versionOnly)
            versionFileRead(*done);
        else
            remoteManifestRead(*done);
    };
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (!pool) {
        read->run();
        complete(read);
        delete read;
        return;
    }
    // The completion owns the record: dropped unrun (a restart of the
    // scripts), it still frees it.
    std::shared_ptr<RemoteManifestRead> owned(read);
    std::weak_ptr<TransferProgress> alive = _progress;
    pool->submit(
        AsyncTaskPool::TaskType::TASK_IO,
        [this, alive, complete, owned](void*) {
            if (alive.expired())
                return;
            Step step(this);
            complete(owned.get());
        },
        nullptr, [read] { read->run(); });
}

void AssetsManagerEx::versionFileRead(RemoteManifestRead& read)
{
    if (_updateState != STATE_VERSION_FETCHED)
        return;
    Manifest* parsed = read.takeManifest();
    if (parsed && read.refusal.empty())
        setSlot(&_remoteManifest, parsed);
    if (parsed)
        parsed->dropRef();
    if (!read.refusal.empty()) {
        printLog("AssetsManagerEx: %s; the full manifest decides", read.refusal.c_str());
        dropRemoteFile(_cachedVersionPath);
    }
    if (!read.refusal.empty() || !_remoteManifest || !_remoteManifest->isVersionLoaded()) {
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
        return;
    }
    if (settleIfNothingNewer())
        return;
    _updateState = STATE_OUTDATED;
    const bool updating = _pendingEntry == 2;
    raiseEvent(EventAssetsManagerEx::EVENT_NEWER_VERSION);
    // An update goes on to the full manifest; a check stops here.
    if (updating && _updateState == STATE_OUTDATED) {
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
    }
}

void AssetsManagerEx::remoteManifestRead(RemoteManifestRead& read)
{
    if (_updateState != STATE_MANIFEST_FETCHED)
        return;
    _preparedChanges.reset();
    _preparedResume.reset();
    Manifest* parsed = read.takeManifest();
    if (!read.refusal.empty() || !parsed) {
        if (parsed && !parsed->isLoaded()) {
            // What did not load becomes the remote manifest, unloaded.
            setSlot(&_remoteManifest, parsed);
            parsed->dropRef();
        } else if (parsed) {
            // A refused release can be as large as any: freed on a worker.
            dropClaimOffMainThread(parsed);
        }
        const std::string reason = parsed ? read.refusal : "The remote manifest cannot be read: out of memory";
        printLog("AssetsManagerEx: %s", reason.c_str());
        dropRemoteFile(downloadedManifestPath());
        raiseEvent(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE, "", reason);
        _updateState = STATE_IDLE;
        return;
    }
    setSlot(&_remoteManifest, parsed);
    parsed->dropRef();
    // Kept in memory from here on; what an update keeps on disk is its
    // record, which the worker writes as the update begins.
    removeRegularFile(downloadedManifestPath());
    _preparedResume = std::move(read.resume);
    if (read.compared) {
        _preparedChanges.reset(new PreparedChanges{_remoteManifest, read.localAssets, read.changesAny,
                                                   std::move(read.units), std::move(read.launch)});
    }
    if (settleIfNothingNewer())
        return;
    _updateState = STATE_OUTDATED;
    raiseEvent(EventAssetsManagerEx::EVENT_NEWER_VERSION);
    if (_pendingEntry == 2 && _updateState == STATE_OUTDATED)
        beginUpdate();
}

void AssetsManagerEx::dropRemoteFile(const std::string& path)
{
    // Nothing of what was refused stays on disk, where every later launch
    // would find it. The record of an interrupted update is elsewhere and
    // stays: that update still resumes.
    removeRegularFile(path);
}

void AssetsManagerEx::raiseEvent(int code, const std::string& assetId, const std::string& message, int errorCode,
                                 int internalCode)
{
    if ((code >= 0 && code <= 10 && ((kClearingCodes >> code) & 1u)) ||
        (code == EventAssetsManagerEx::EVENT_NEWER_VERSION && _pendingEntry == 1))
        _pendingEntry = 0;
    // An event that ends this manager's check or update gives the folder
    // back before the game hears it: the callback may start another
    // manager's. (Event 3 of an update goes on to the transfer.)
    if (_pendingEntry == 0)
        noteActivity(false);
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
        _versionTask.reset();
        if (_updateState != STATE_VERSION_FETCHING)
            return;
        _updateState = STATE_VERSION_FETCHED;
        readVersionFile();
    } else if (identifier == MANIFEST_ID) {
        _manifestTask.reset();
        if (_updateState != STATE_MANIFEST_FETCHING)
            return;
        _updateState = STATE_MANIFEST_FETCHED;
        readRemoteManifest();
    } else {
        _assetTasks.erase(identifier);
        _runningTasks = std::max(0, _runningTasks - 1);
        verifyAsset(identifier, storagePath);
        // The download slot is free whatever the verification still does.
        launchQueuedTasks();
    }
}

void AssetsManagerEx::onTaskFailed(const network::DownloadTask& task, int errorCode, int internalErrorCode,
                                   const std::string& errorText)
{
    if (task.identifier == VERSION_ID) {
        _versionTask.reset();
        if (_updateState != STATE_VERSION_FETCHING)
            return;
        // A missing version file is no error: the full manifest decides.
        _updateState = STATE_MANIFEST_WANTED;
        fetchManifestFile();
    } else if (task.identifier == MANIFEST_ID) {
        _manifestTask.reset();
        if (_updateState != STATE_MANIFEST_FETCHING)
            return;
        manifestFetchFailed(errorCode, internalErrorCode, errorText);
    } else {
        _assetTasks.erase(task.identifier);
        _runningTasks = std::max(0, _runningTasks - 1);
        if (errorCode == network::DOWNLOAD_ERROR_FILE_COPY && isLackOfRoom(internalErrorCode))
            _lackOfRoom = internalErrorCode;
        recordAssetFailure(task.identifier, errorText, errorCode, internalErrorCode);
    }
}

void AssetsManagerEx::manifestFetchFailed(int errorCode, int internalErrorCode, const std::string& errorText)
{
    auto failed = [this, errorText, errorCode, internalErrorCode] {
        raiseEvent(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED, MANIFEST_ID, errorText, errorCode,
                   internalErrorCode);
        _updateState = STATE_BROKEN;
    };
    if (errorCode != network::DOWNLOAD_ERROR_FILE_COPY || !isLackOfRoom(internalErrorCode)) {
        failed();
        return;
    }
    // No room even for the manifest: what an earlier update left in the
    // temporary folder (a kill kept its files) goes before the game hears of
    // it, as the files of one that stops for lack of room do.
    setSlot(&_tempManifest, nullptr);
    emptyTempFolder([this, failed](uint64_t freed) {
        printLog("AssetsManagerEx: no room to store the remote manifest; the %llu bytes an earlier update left in "
                 "%s were deleted",
                 static_cast<unsigned long long>(freed), _tempStoragePath.c_str());
        failed();
    });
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

} // namespace extension
} // namespace engine

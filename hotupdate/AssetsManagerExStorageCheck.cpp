// The check that storage still holds the files of the cached release in
// force (see AssetsManagerEx.h): made when the cached release becomes local,
// run on a worker, its outcome applied on the main thread, where the calls
// that plan from the local release wait for it.
#include <sys/stat.h>

#include <new>

#include "base/Log.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/ReleaseCommit.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

namespace hotupdate {

std::atomic<uint64_t> gStoredCheckedAtOnceBelow{64 * 1024};
std::atomic<size_t> gStorageCheckedAtOnceBelow{1024};

} // namespace hotupdate

using namespace hotupdate;

AssetsManagerEx::StorageCheck::~StorageCheck()
{
    if (shipped)
        shipped->dropRef();
}

void OnceWork::run()
{
    if (_taken.exchange(true))
        return;
    work();
    finish();
}

void OnceWork::runOrWait()
{
    // Not left to wait behind other work of that worker (nor for a worker
    // that is stopping).
    if (_taken.exchange(true)) {
        waitUntilDone();
        return;
    }
    work();
    finish();
}

void AssetsManagerEx::StorageCheck::work()
{
    if (!checkRecorded()) {
        checkAgainstShipped();
    } else if (!lost.empty() && !shippedAssets) {
        // What takes over, read here rather than on the main thread.
        readShipped();
    }
    if (lost.empty() && shipped) {
        // Not needed on the main thread: freed here.
        shipped->dropRef();
        shipped = nullptr;
    }
}

bool AssetsManagerEx::StorageCheck::readShipped()
{
    shipped = new (std::nothrow) Manifest();
    if (shipped)
        shipped->parseFileAsRecords(shippedPath);
    if (shipped && shipped->isLoaded())
        return true;
    printLog("AssetsManagerEx: %s cannot be read; storage's files are not checked", shippedPath.c_str());
    if (shipped)
        shipped->dropRef();
    shipped = nullptr;
    return false;
}

bool AssetsManagerEx::StorageCheck::checkRecorded()
{
    // A file of another size than the commit put there was cut, emptied or
    // replaced: as good as lost. The manifest's own sizes may be absent or
    // wrong; the record holds what the commit measured.
    std::string path = storagePath;
    return ReleaseCommit::readStored(storagePath, [&](std::string_view file, uint64_t size) {
        if (!lost.empty())
            return;
        path.resize(storagePath.size());
        path.append(file);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            lost = "the file " + printableText(file) + " is missing";
        else if (static_cast<uint64_t>(st.st_size) != size)
            lost = formatToString("the file %s holds %llu bytes where %llu were installed",
                                  printableText(file).c_str(), static_cast<unsigned long long>(st.st_size),
                                  static_cast<unsigned long long>(size));
    });
}

void AssetsManagerEx::StorageCheck::checkAgainstShipped()
{
    // Planned with storage's record of its files, which has gone since
    // (storage was replaced or set aside): nothing is judged, and the
    // outcome is not applied.
    if (!cached)
        return;
    // Without the shipped release's list nothing tells which files the
    // application itself holds: nothing is judged.
    if (!shippedAssets && !readShipped())
        return;
    const AssetMap& app = shippedAssets ? *shippedAssets : *shipped->assetMap();
    // A file the shipped release holds with the same md5 never moved into
    // storage (a commit moves only what changed); the rest must be there.
    std::string path = storagePath;
    for (const auto& entry : *cached) {
        const AssetEntry& asset = entry.second;
        // An archive is extracted and deleted: its own path is never there.
        if (asset.compressed)
            continue;
        auto same = app.find(entry.first);
        if (same != app.end() && same->second.md5 == asset.md5)
            continue;
        path.resize(storagePath.size());
        path.append(asset.path);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            lost = "the file of asset \"" + printableText(entry.first) + "\" (" + printableText(asset.path) +
                   ") is missing";
            break;
        }
    }
}

void AssetsManagerEx::checkStorage(const std::string& shippedPath)
{
    auto check = std::make_shared<StorageCheck>();
    check->storagePath = _storagePath;
    check->shippedPath = shippedPath;
    check->changes = folderChanges();
    struct stat st;
    const bool recorded = ::stat(ReleaseCommit::storedPathOf(_storagePath).c_str(), &st) == 0;
    bool atOnce;
    if (recorded) {
        // Bounded by the release's assets as storage without a record is,
        // and by the files the record names (an archive extracts many).
        atOnce = _localManifest->assetSnapshot()->size() < gStorageCheckedAtOnceBelow &&
                 static_cast<uint64_t>(st.st_size) < gStoredCheckedAtOnceBelow;
    } else {
        check->cached = _localManifest->assetSnapshot();
        if (_shippedFallback)
            check->shippedAssets = _shippedFallback->assetSnapshot();
        atOnce = check->cached->size() < gStorageCheckedAtOnceBelow &&
                 (check->shippedAssets || (::stat(shippedPath.c_str(), &st) == 0 &&
                                           static_cast<uint64_t>(st.st_size) < gRecordsReadAtOnceBelow));
    }
    _storageCheck = check;
    // Small storage is checked here (its record read, an lstat per file;
    // without a record the shipped release read too, when it is small): from
    // the moment the manager is made it reports the release that stays in
    // force, and no read in between finds a file storage lost. Larger
    // storage is checked by a worker: checked here, a few thousand files
    // cost the constructor more than a release ten times as large costs it.
    if (atOnce) {
        check->run();
        storageChecked(check);
        return;
    }
    runOnWorker(check, [this, check] { storageChecked(check); });
}

void AssetsManagerEx::storageChecked(const std::shared_ptr<StorageCheck>& check)
{
    // Applied once: in place (loadRemoteManifest) or by the completion.
    if (_storageCheck != check)
        return;
    _storageCheck.reset();
    Manifest* fallback = _shippedFallback;
    _shippedFallback = nullptr;
    // Only with a release to take over (the shipped one cannot be read:
    // nothing is judged).
    if (!check->lost.empty() && !check->shipped && !fallback)
        check->lost.clear();
    // A release put in place or storage set aside since the check began: the
    // check judged what is no longer in force (a record of one release, the
    // files of the next), and what is in force now was put there by this
    // process.
    if (!check->lost.empty() && check->changes != folderChanges()) {
        printLog("AssetsManagerEx: in storage, %s; the release it was checked for is no longer in force, and is "
                 "not judged",
                 check->lost.c_str());
        check->lost.clear();
    }
    if (!check->lost.empty()) {
        // Set aside here, with the file service's resolved paths dropped in
        // the same step: no read between finds storage's paths gone. Unless
        // another manager of this process checks or updates it, or a commit
        // of it is under way (it replaces what storage holds): its commit
        // finds the file lost.
        CommitClaim claim(_storagePath, false);
        const bool mine = claim.held() && !anotherWorks();
        if (mine)
            discardStorage();
        else
            printLog("AssetsManagerEx: in storage, %s; another manager of this process is updating it",
                     check->lost.c_str());
        check->setAside = mine;
    }
    if (check->setAside) {
        printLog("AssetsManagerEx: in storage, %s (release %s); the storage folder is set aside and the shipped "
                 "release serves",
                 check->lost.c_str(), _localManifest->getVersion().c_str());
        Manifest* shipped = check->shipped ? check->shipped : fallback;
        if (check->shipped) {
            // Asset paths are relative to the directory the manifest was
            // named in.
            const size_t cut = _manifestUrl.find_last_of("/\\");
            shipped->setManifestRoot(cut == std::string::npos ? std::string() : _manifestUrl.substr(0, cut + 1));
        }
        Manifest* replaced = _localManifest;
        replaced->holdRef();
        setSlot(&_localManifest, shipped);
        dropClaimOffMainThread(replaced);
        putLocalReleaseInForce();
        shareReleaseInForce();
    }
    if (fallback)
        dropClaimOffMainThread(fallback);
    if (!_recordRead)
        runQueued(&_afterStartWork);
}

bool AssetsManagerEx::waitForStartWork(Operation operation)
{
    if (!_storageCheck && !_recordRead)
        return false;
    _afterStartWork.push_back(operation);
    if (_stepDepth == 0)
        noteActivity(true);
    return true;
}

} // namespace extension
} // namespace engine

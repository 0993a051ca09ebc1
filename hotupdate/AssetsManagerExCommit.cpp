// The commit of a release (see AssetsManagerEx.h): the files of the assets
// the release adds or changes move from the temporary folder into storage,
// the files of assets it drops are deleted, and its manifest takes the old
// one's place last, in one rename.
//
// Before anything moves, every source must be there and every destination
// free of links and other non-files; then the release's manifest is written
// as the journal ".hotupdate/commit.manifest" in the temporary folder. From
// that moment the commit is decided: a commit cut short (the process killed,
// a move failing) is finished by the next manager that loads its local
// manifest, before it picks a release or installs search paths, so the game
// never starts on a mix of two releases. The journal itself becomes
// storage's "project.manifest": taking the new release and ending the
// commit are one rename.
#include <cerrno>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

using namespace hotupdate;

namespace {

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::string AssetsManagerEx::journalPath() const
{
    return _tempStoragePath + WORK_FOLDER + "/" + kJournalName;
}

std::string AssetsManagerEx::setAsidePath() const
{
    return _tempStoragePath + WORK_FOLDER + "/" + kSetAsideName;
}

bool AssetsManagerEx::planCommit(Manifest* release, const AssetMap* previous, CommitPlan* plan,
                                 std::vector<std::string>* missing) const
{
    static const AssetMap kNone;
    const AssetMap& assets = *release->assetMap();
    // What the temporary folder holds, read once.
    std::vector<std::string> tempDirectories, tempFiles, tempOthers;
    listTree(_tempStoragePath, &tempDirectories, &tempFiles, &tempOthers);
    const std::unordered_set<std::string> present(tempFiles.begin(), tempFiles.end());
    AssetChangeMap changes = diffAssetMaps(previous ? *previous : kNone, assets);
    std::vector<CommitPlan::Move> plain;
    std::unordered_set<std::string> releasePaths;
    releasePaths.reserve(assets.size());
    for (const auto& entry : assets)
        releasePaths.insert(entry.second.path);
    for (const auto& change : changes) {
        const ManifestAsset& asset = change.second.asset;
        if (change.second.kind == AssetChange::CHANGE_DELETED) {
            // Only a file the new release does not use under another key.
            if (!releasePaths.count(asset.path))
                plan->removals.push_back(asset.path);
            continue;
        }
        if (asset.compressed) {
            // The archive's contents, extracted into its own folder, land
            // next to where the archive itself was.
            const std::string folder = extractionFolder(change.first);
            std::vector<std::string> directories, files;
            if (!isDirectory(folder) || !listTree(folder, &directories, &files)) {
                missing->push_back(change.first);
                continue;
            }
            const std::string base = directoryOf(asset.path);
            for (const std::string& directory : directories)
                plan->directories.push_back(base + directory);
            for (const std::string& file : files)
                plan->moves.push_back({folder + file, base + file});
        } else {
            if (!present.count(asset.path)) {
                missing->push_back(change.first);
                continue;
            }
            plain.push_back({_tempStoragePath + asset.path, asset.path});
        }
    }
    // A folder new to storage whose every file (at any depth) moves, and
    // that holds nothing else, moves whole: a first update of thousands of
    // files in a few folders costs a rename per folder, not per file.
    std::unordered_set<std::string> moving;
    moving.reserve(plain.size());
    for (const auto& move : plain)
        moving.insert(move.to);
    std::unordered_set<std::string> tainted{WORK_FOLDER};
    auto taint = [&tainted](std::string path) {
        for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/')) {
            path.resize(slash);
            if (!tainted.insert(path).second)
                break;
        }
    };
    for (const std::string& file : tempFiles)
        if (!moving.count(file))
            taint(file);
    for (const std::string& other : tempOthers)
        taint(other);
    std::vector<std::string> whole;
    for (const std::string& directory : tempDirectories) {
        const bool inWhole = !whole.empty() && directory.compare(0, whole.back().size() + 1, whole.back() + "/") == 0;
        if (inWhole || tainted.count(directory) || directory.compare(0, std::strlen(WORK_FOLDER), WORK_FOLDER) == 0)
            continue;
        struct stat st;
        if (::lstat((_storagePath + directory).c_str(), &st) == 0 || errno != ENOENT)
            continue;
        whole.push_back(directory);
        plan->folders.push_back({_tempStoragePath + directory, directory});
    }
    const std::unordered_set<std::string> wholeSet(whole.begin(), whole.end());
    auto underWhole = [&wholeSet](const std::string& path) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (wholeSet.count(path.substr(0, slash)))
                return true;
        }
        return false;
    };
    // Files the manifest names win over archive contents of the same name.
    for (const auto& move : plain)
        if (!underWhole(move.to))
            plan->moves.push_back(move);
    return missing->empty();
}

bool AssetsManagerEx::commitRelease(Manifest* release, const CommitPlan& plan, bool precheck)
{
    const std::string journal = journalPath();
    FolderCache storage(_storagePath);
    if (precheck) {
        for (const std::string& directory : plan.directories) {
            if (!storage.canHoldDirectory(directory)) {
                printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), directory.c_str());
                return false;
            }
        }
        for (const auto& folder : plan.folders) {
            if (!storage.canHoldNew(folder.to)) {
                printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), folder.to.c_str());
                return false;
            }
        }
        for (const auto& move : plan.moves) {
            if (!storage.canHoldFile(move.to)) {
                printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), move.to.c_str());
                return false;
            }
        }
        if (!storage.canHoldFile(kManifestFileName)) {
            printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), kManifestFileName);
            return false;
        }
        // The point of no return: the release as storage will hold it.
        if (!makeDirectoriesUnder(_tempStoragePath, WORK_FOLDER) || !release->writeToFile(journal)) {
            printLog("AssetsManagerEx: cannot write %s", journal.c_str());
            return false;
        }
    }

    bool whole = true;
    // Whole folders first: nothing else may have made them yet.
    for (const auto& folder : plan.folders) {
        if (!storage.canHoldNew(folder.to) || !storage.moveInto(folder.from, folder.to)) {
            printLog("AssetsManagerEx: cannot move %s into %s", folder.to.c_str(), _storagePath.c_str());
            whole = false;
        }
    }
    for (const std::string& directory : plan.directories) {
        if (!storage.make(directory)) {
            printLog("AssetsManagerEx: cannot create %s%s", _storagePath.c_str(), directory.c_str());
            whole = false;
        }
    }
    for (const auto& move : plan.moves) {
        // Checked above; a commit finished later checks each destination
        // as it goes (only a regular file is ever replaced).
        if (!precheck && !storage.canHoldFile(move.to)) {
            printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), move.to.c_str());
            whole = false;
            continue;
        }
        if (!storage.moveInto(move.from, move.to)) {
            // Gone already when a cut-short commit had moved it.
            if (!precheck && errno == ENOENT && !isRegularFile(move.from))
                continue;
            printLog("AssetsManagerEx: cannot move %s into %s", move.to.c_str(), _storagePath.c_str());
            whole = false;
        }
    }
    if (!whole)
        return false;
    for (const std::string& removal : plan.removals)
        removeRegularFile(_storagePath + removal);
    if (!moveFileUnder(journal, _storagePath, kManifestFileName)) {
        printLog("AssetsManagerEx: cannot move the manifest into %s", _storagePath.c_str());
        return false;
    }
    removeTempDirectory();
    return true;
}

void AssetsManagerEx::runCommit(CommitJob* job)
{
    // A journal left by a commit of this release that failed half-way: it
    // goes on from there, with what is still to move.
    job->decided = isRegularFile(journalPath());
    job->planned = planCommit(job->release, job->previous.get(), &job->plan, &job->missing);
    if (job->planned || job->decided)
        job->committed = commitRelease(job->release, job->plan, !job->decided);
    // The replaced release's assets are let go here, not on the main thread.
    job->previous.reset();
    job->plan = CommitPlan();
    job->finish();
}

void AssetsManagerEx::finishUpdate()
{
    Manifest* release = _tempManifest ? _tempManifest : _remoteManifest;
    if (!release || _commitJob)
        return;
    // Writing the journal (the whole manifest) and moving thousands of files
    // take long enough to stop the frames: a worker does them, and the
    // outcome comes back here. The state stays "transferring" meanwhile,
    // which keeps every call that could start another commit away.
    _updateState = STATE_TRANSFERRING;
    auto job = std::make_shared<CommitJob>();
    release->holdRef();
    job->release = release;
    job->previous = _localManifest->assetSnapshot();
    // The journal holds the release as storage will.
    release->setUpdating(false);
    _commitJob = job;
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (!pool) {
        runCommit(job.get());
        commitEnded(*job);
        return;
    }
    CommitJob* raw = job.get();
    std::weak_ptr<TransferProgress> alive = _progress;
    pool->submit(
        AsyncTaskPool::TaskType::TASK_IO,
        [this, alive, job](void*) {
            if (alive.expired())
                return;
            Step step(this);
            commitEnded(*job);
        },
        nullptr, [this, raw] { runCommit(raw); });
}

void AssetsManagerEx::commitEnded(CommitJob& job)
{
    std::shared_ptr<CommitJob> keep = std::move(_commitJob);
    // Held by the slots from here on, or by nothing.
    std::unique_ptr<Manifest, void (*)(Manifest*)> release(job.release, [](Manifest* m) { m->dropRef(); });
    if (!job.planned && !job.decided) {
        release->setUpdating(true);
        // Never reported as in place: these are fetched again.
        const std::string& packageUrl = release->getPackageUrl();
        for (const std::string& key : job.missing) {
            const ManifestAsset& asset = release->assetMap()->at(key);
            _failedUnits.emplace(key, TransferUnit{packageUrl + asset.path, _tempStoragePath + asset.path, key,
                                                   asset.size});
            release->setAssetState(key, ManifestAsset::ASSET_NOT_STARTED);
        }
        writeTempManifest();
        _updateState = STATE_BROKEN;
        for (const std::string& key : job.missing)
            raiseEvent(EventAssetsManagerEx::EVENT_ASSET_FAILED, key,
                       "Asset file missing from the temporary folder: " + release->assetMap()->at(key).path);
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
        return;
    }
    if (!job.committed) {
        // The record on disk says every asset is in place: the commit is
        // tried again later with nothing to fetch.
        release->setUpdating(true);
        writeTempManifest();
        _updateState = STATE_BROKEN;
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES, "",
                   "Unable to move the update into " + _storagePath);
        return;
    }
    Manifest* replaced = _localManifest;
    if (replaced)
        replaced->holdRef();
    setSlot(&_localManifest, release.get());
    setSlot(&_remoteManifest, nullptr);
    setSlot(&_tempManifest, nullptr);
    dropClaimOffMainThread(replaced);
    _localManifest->setManifestRoot(_storagePath);
    _localManifest->installSearchPaths();
    _updateState = STATE_CURRENT;
    raiseEvent(EventAssetsManagerEx::EVENT_ALL_DONE);
}

void AssetsManagerEx::finishInterruptedCommit()
{
    if (_tempStoragePath.empty() || !isRegularFile(journalPath()))
        return;
    auto* release = new (std::nothrow) Manifest();
    if (!release)
        return;
    release->parseFile(journalPath());
    if (!release->isLoaded()) {
        // Written whole or not at all: an unreadable one was never ours.
        printLog("AssetsManagerEx: unreadable commit journal %s removed", journalPath().c_str());
        removeRegularFile(journalPath());
        release->dropRef();
        return;
    }
    // The release being replaced: in storage, or set aside by an earlier
    // attempt that could not finish.
    Manifest* previous = loadCachedManifest();
    if (!previous && isRegularFile(setAsidePath())) {
        previous = new (std::nothrow) Manifest();
        if (previous)
            previous->parseFile(setAsidePath());
    }
    printLog("AssetsManagerEx: finishing the interrupted commit of release %s", release->getVersion().c_str());
    // What it had moved already is missing from the temporary folder.
    CommitPlan plan;
    std::vector<std::string> moved;
    planCommit(release, previous ? previous->assetMap() : nullptr, &plan, &moved);
    if (!commitRelease(release, plan, false)) {
        // Neither release is whole in storage: the shipped one serves until
        // a later run finishes the commit. The old manifest is kept aside:
        // it says what that commit is to delete.
        printLog("AssetsManagerEx: cannot finish the commit; storage is set aside until it can be");
        if (isRegularFile(_cachedManifestPath) &&
            !moveFileUnder(_cachedManifestPath, _tempStoragePath, std::string(WORK_FOLDER) + "/" + kSetAsideName))
            removeRegularFile(_cachedManifestPath);
    }
    if (previous)
        previous->dropRef();
    release->dropRef();
}

} // namespace extension
} // namespace engine

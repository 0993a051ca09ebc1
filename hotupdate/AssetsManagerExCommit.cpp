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
#include <algorithm>
#include <new>
#include <unordered_set>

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
            const std::string source = _tempStoragePath + asset.path;
            if (!isRegularFile(source)) {
                missing->push_back(change.first);
                continue;
            }
            plain.push_back({source, asset.path});
        }
    }
    // Files the manifest names win over archive contents of the same name.
    plan->moves.insert(plan->moves.end(), plain.begin(), plain.end());
    return missing->empty();
}

bool AssetsManagerEx::commitRelease(Manifest* release, const CommitPlan& plan, bool precheck)
{
    const std::string journal = journalPath();
    if (precheck) {
        for (const std::string& directory : plan.directories) {
            if (!canPlaceUnder(_storagePath, directory, true)) {
                printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), directory.c_str());
                return false;
            }
        }
        for (const auto& move : plan.moves) {
            if (!canPlaceUnder(_storagePath, move.to, false)) {
                printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), move.to.c_str());
                return false;
            }
        }
        if (!canPlaceUnder(_storagePath, kManifestFileName, false)) {
            printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), kManifestFileName);
            return false;
        }
        // The point of no return: the release as storage will hold it.
        release->setUpdating(false);
        if (!makeDirectoriesUnder(_tempStoragePath, WORK_FOLDER) || !release->writeToFile(journal)) {
            printLog("AssetsManagerEx: cannot write %s", journal.c_str());
            return false;
        }
    }

    bool whole = true;
    for (const std::string& directory : plan.directories) {
        if (!makeDirectoriesUnder(_storagePath, directory)) {
            printLog("AssetsManagerEx: cannot create %s%s", _storagePath.c_str(), directory.c_str());
            whole = false;
        }
    }
    for (const auto& move : plan.moves) {
        // Gone already when a cut-short commit had moved it.
        if (!isRegularFile(move.from))
            continue;
        if (!moveFileUnder(move.from, _storagePath, move.to)) {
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

void AssetsManagerEx::finishUpdate()
{
    Manifest* release = _tempManifest ? _tempManifest : _remoteManifest;
    if (!release)
        return;
    release->holdRef();
    // The record on disk says every asset is in place: a commit refused now
    // resumes later with nothing to fetch.
    release->setUpdating(true);
    writeTempManifest();

    CommitPlan plan;
    std::vector<std::string> missing;
    // A journal left by a commit of this release that failed half-way: it
    // goes on from there, with what is still to move.
    const bool decided = isRegularFile(journalPath());
    if (!planCommit(release, _localManifest->assetMap(), &plan, &missing) && !decided) {
        // Never reported as in place: these are fetched again.
        const std::string& packageUrl = release->getPackageUrl();
        for (const std::string& key : missing) {
            const ManifestAsset& asset = release->assetMap()->at(key);
            _failedUnits.emplace(key, TransferUnit{packageUrl + asset.path, _tempStoragePath + asset.path, key,
                                                   asset.size});
            release->setAssetState(key, ManifestAsset::ASSET_NOT_STARTED);
        }
        writeTempManifest();
        _updateState = STATE_BROKEN;
        for (const std::string& key : missing)
            raiseEvent(EventAssetsManagerEx::EVENT_ASSET_FAILED, key,
                       "Asset file missing from the temporary folder: " + release->assetMap()->at(key).path);
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
        release->dropRef();
        return;
    }
    if (!commitRelease(release, plan, !decided)) {
        release->setUpdating(true);
        _updateState = STATE_BROKEN;
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES, "",
                   "Unable to move the update into " + _storagePath);
        release->dropRef();
        return;
    }
    setSlot(&_localManifest, release);
    setSlot(&_remoteManifest, nullptr);
    setSlot(&_tempManifest, nullptr);
    release->dropRef();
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

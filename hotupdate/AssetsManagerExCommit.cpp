// The manager's side of a commit (see ReleaseCommit.h for the commit
// itself): it is planned and its release built on a worker, holding its
// storage folder's claim, and put in place on the main thread.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/RecordWrites.h"
#include "hotupdate/ReleaseCommit.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

using namespace hotupdate;

ReleaseCommit AssetsManagerEx::releaseCommit() const
{
    return ReleaseCommit(_storagePath, _tempStoragePath);
}

void AssetsManagerEx::runCommit(CommitJob* job)
{
    ReleaseCommit commit = releaseCommit();
    CommitClaim claim(commit.storagePath(), true);
    // From here until the release is in place, a change the game makes in
    // storage is refused at its call (it would go with the replaced folder);
    // those under way are waited for, so the listing sees them.
    job->hold = std::make_unique<FolderHold>(commit.storageFolder());
    job->planned = commit.plan(*job->release, job->previous.get(), &job->plan, &job->missing);
    if (job->planned) {
        job->staged = commit.stage(*job->release, job->previous.get(), job->plan, job->token, &job->reason);
        job->error = job->staged ? 0 : errno;
    }
    if (!job->staged)
        job->hold->release();
    // The replaced release's assets are let go here, not on the main thread.
    job->previous.reset();
    job->plan = ReleaseCommit::Plan();
    job->finish();
}

void AssetsManagerEx::finishUpdate()
{
    Manifest* release = _tempManifest ? _tempManifest : _remoteManifest;
    if (!release || _commitJob)
        return;
    // Writing the release (the whole manifest) and linking thousands of
    // files take long enough to stop the frames: a worker builds it beside
    // storage, and only its putting in place comes back here. The state
    // stays "transferring" meanwhile, which keeps every call that could
    // start another commit away.
    _updateState = STATE_TRANSFERRING;
    // No earlier write of the record lands in the temporary folder from here
    // on: it goes aside with the release it replaces.
    cancelRecordWrites(recordFile());
    auto job = std::make_shared<CommitJob>();
    static std::atomic<uint64_t> commits{0};
    job->token = formatToString("%d %p %llu", static_cast<int>(::getpid()), static_cast<void*>(this),
                                static_cast<unsigned long long>(++commits));
    release->holdRef();
    job->release = release;
    job->previous = _localManifest->assetSnapshot();
    // The release is kept as storage will hold it.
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
    job.release = nullptr;
    if (!job.planned) {
        release->setUpdating(true);
        // Never reported as in place: these are fetched again.
        const std::string& packageUrl = release->getPackageUrl();
        for (const std::string& key : job.missing) {
            const AssetEntry& asset = release->assetMap()->at(key);
            const std::string path(asset.path);
            _failedUnits.emplace(key, TransferUnit{packageUrl + path, _tempStoragePath + path, key, asset.size});
            release->setAssetState(key, ManifestAsset::ASSET_NOT_STARTED);
        }
        job.hold.reset();
        writeTempManifest();
        _updateState = STATE_BROKEN;
        for (const std::string& key : job.missing)
            raiseEvent(EventAssetsManagerEx::EVENT_ASSET_FAILED, key,
                       "Asset file missing from the temporary folder: " + std::string(release->assetMap()->at(key).path));
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
        return;
    }
    // In one step with the release put in force: every read before it is
    // of the old release, every one after of the new.
    ReleaseCommit commit = releaseCommit();
    std::string discarded;
    std::string reason = job.reason;
    int error = job.error;
    Manifest* replaced = _localManifest;
    const bool placed = job.staged && commit.putInPlace(job.token, [&] {
        replaced->holdRef();
        setSlot(&_localManifest, release.get());
        setSlot(&_remoteManifest, nullptr);
        setSlot(&_tempManifest, nullptr);
        _localManifest->setManifestRoot(_storagePath);
        putLocalReleaseInForce();
    }, &discarded, &reason);
    if (job.staged && !placed)
        error = errno;
    // Every other manager of the folder takes the release now in force.
    if (placed)
        shareReleaseInForce();
    // Storage is the game's again.
    job.hold.reset();
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (!placed) {
        // Nothing built is left: what the commit built goes now, not at the
        // next commit.
        if (job.staged) {
            if (pool)
                pool->submit(AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr,
                             [commit]() mutable { commit.dropBuilt(); });
            else
                commit.dropBuilt();
        }
        release->setUpdating(true);
        if (isLackOfRoom(error)) {
            // The manifests' slots hold the release.
            stopForLackOfRoom(error);
            return;
        }
        // The record on disk says every asset is in place: the commit is
        // tried again later with nothing to fetch.
        writeTempManifest();
        _updateState = STATE_BROKEN;
        const std::string message = kCommitFailed + _storagePath + ": " + reason;
        printLog("AssetsManagerEx: %s", message.c_str());
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES, "", message);
        return;
    }
    // The game hears of the new release only once the switch is on disk: a
    // worker synchronises it (a journal commit: too long for the main
    // thread), and event 8 comes in the frame after. The replaced release
    // and the update's files are then deleted, and its release freed.
    auto told = [this] {
        _updateState = STATE_CURRENT;
        raiseEvent(EventAssetsManagerEx::EVENT_ALL_DONE);
    };
    runIoThen([commit, discarded] { commit.makeSwitchDurable(discarded); }, told);
    if (pool)
        pool->submit(AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr,
                     [commit, discarded]() mutable { commit.tidy(discarded); });
    else
        commit.tidy(discarded);
    dropClaimOffMainThread(replaced);
}

void AssetsManagerEx::stopForLackOfRoom(int error)
{
    // The game hears of it once the room is back: a save it makes then
    // finds it. Every file of the release is fetched again
    // (downloadFailedAssets, or a new update once this manager is gone).
    emptyTempFolder([this, error](uint64_t freed) {
        *_extractedBytes = 0;
        Manifest* release = _tempManifest ? _tempManifest : _remoteManifest;
        if (release && release->isLoaded() && _localManifest) {
            for (auto& unit : unitsOfChanges(_localManifest->diffAssets(release), *release, _tempStoragePath))
                _failedUnits.emplace(unit.first, unit.second);
        }
        const std::string message =
                formatToString(kLackOfRoom, std::strerror(error), static_cast<unsigned long long>(freed));
        printLog("AssetsManagerEx: %s", message.c_str());
        _updateState = STATE_BROKEN;
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES, "", message);
    });
}

void AssetsManagerEx::emptyTempFolder(std::function<void(uint64_t freed)> then)
{
    // Thousands of files: deleted on a worker. Nothing more lands there
    // meanwhile (the record's writes are cancelled, no transfer runs).
    cancelRecordWrites(recordFile());
    dropOtherTransfers();
    auto freed = std::make_shared<uint64_t>(0);
    const std::string folder = _tempStoragePath;
    _emptyingTemp = true;
    runIoThen([folder, freed] {
        *freed = treeSize(folder);
        removeTree(folder);
    }, [this, freed, then] {
        _emptyingTemp = false;
        _fileUtils->createDirectory(_tempStoragePath);
        then(*freed);
    });
}

void AssetsManagerEx::runIoThen(std::function<void()> job, std::function<void()> then)
{
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (!pool) {
        job();
        then();
        return;
    }
    std::weak_ptr<TransferProgress> alive = _progress;
    pool->submit(
        AsyncTaskPool::TaskType::TASK_IO,
        [this, alive, then](void*) {
            if (alive.expired())
                return;
            Step step(this);
            then();
        },
        nullptr, std::move(job));
}

void AssetsManagerEx::finishInterruptedCommit()
{
    if (_tempStoragePath.empty())
        return;
    ReleaseCommit commit = releaseCommit();
    commit.finishInterrupted(false);
    commit.deleteLeftovers();
}

} // namespace extension
} // namespace engine

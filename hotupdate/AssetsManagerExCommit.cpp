// The manager's side of a commit (see ReleaseCommit.h for the commit
// itself): it is planned and its release built on a worker, holding its
// storage folder's claim, and put in place on the main thread.
#include <unistd.h>

#include <atomic>
#include <new>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/RecordWrites.h"
#include "hotupdate/ReleaseCommit.h"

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
    job->planned = commit.plan(*job->release, job->previous.get(), &job->plan, &job->missing);
    if (job->planned)
        job->staged = commit.stage(*job->release, job->previous.get(), job->plan, job->token);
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
        writeTempManifest();
        _updateState = STATE_BROKEN;
        for (const std::string& key : job.missing)
            raiseEvent(EventAssetsManagerEx::EVENT_ASSET_FAILED, key,
                       "Asset file missing from the temporary folder: " + std::string(release->assetMap()->at(key).path));
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
        return;
    }
    // In the frame of event 8, in one step with the release put in force:
    // every read before it is of the old release, every one after of the
    // new.
    ReleaseCommit commit = releaseCommit();
    std::string discarded;
    Manifest* replaced = _localManifest;
    const bool placed = job.staged && commit.putInPlace(job.token, [&] {
        replaced->holdRef();
        setSlot(&_localManifest, release.get());
        setSlot(&_remoteManifest, nullptr);
        setSlot(&_tempManifest, nullptr);
        _localManifest->setManifestRoot(_storagePath);
        putLocalReleaseInForce();
    }, &discarded);
    if (!placed) {
        // The record on disk says every asset is in place: the commit is
        // tried again later with nothing to fetch.
        release->setUpdating(true);
        writeTempManifest();
        _updateState = STATE_BROKEN;
        raiseEvent(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES, "",
                   "Unable to move the update into " + _storagePath);
        return;
    }
    dropClaimOffMainThread(replaced);
    // The switch made durable, and what it replaced deleted, on a worker.
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (pool)
        pool->submit(AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr,
                     [commit, discarded]() mutable { commit.tidy(discarded); });
    else
        commit.tidy(discarded);
    _updateState = STATE_CURRENT;
    raiseEvent(EventAssetsManagerEx::EVENT_ALL_DONE);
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

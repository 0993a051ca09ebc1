// The manager's side of a commit (see ReleaseCommit.h for the commit
// itself): it is planned and carried out on a worker, holding its storage
// folder's claim, and its outcome comes back to the main thread.
#include <new>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/HotUpdateFiles.h"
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
    // A journal left by a commit of this release that failed half-way: it
    // goes on from there, with what is still to move.
    job->decided = isRegularFile(commit.journalPath());
    job->planned = commit.plan(*job->release, job->previous.get(), &job->plan, &job->missing);
    if (job->planned || job->decided)
        job->committed = commit.carryOut(*job->release, job->plan, !job->decided);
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
    putLocalReleaseInForce();
    _updateState = STATE_CURRENT;
    raiseEvent(EventAssetsManagerEx::EVENT_ALL_DONE);
}

void AssetsManagerEx::finishInterruptedCommit()
{
    if (!_tempStoragePath.empty())
        releaseCommit().finishInterrupted(false);
}

} // namespace extension
} // namespace engine

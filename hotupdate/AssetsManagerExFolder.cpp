// The managers of one process that share a storage folder (see the header):
// which of them makes the folder's launch, which one checks or updates it,
// and the release in force that a commit or a folder set aside hands every
// other one.
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>

#include "base/Log.h"
#include "base/Utils.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"

namespace engine {
namespace extension {

using namespace hotupdate;

namespace {

// By storage folder; an entry lives while a manager of its folder does.
// Entries do not move when others come and go.
std::unordered_map<std::string, StorageUsers>& usersByFolder()
{
    static auto* users = new std::unordered_map<std::string, StorageUsers>();
    return *users;
}

// The folder a storage path names, however it is written (a link to it, a
// doubled slash): the path itself when it cannot be resolved.
std::string folderKey(const std::string& storagePath)
{
    char resolved[PATH_MAX];
    return ::realpath(storagePath.c_str(), resolved) ? std::string(resolved) : storagePath;
}

} // namespace

void AssetsManagerEx::joinFolder()
{
    leaveFolder();
    if (_storagePath.empty())
        return;
    _folder = &usersByFolder()[folderKey(_storagePath)];
    _folder->managers.push_back(this);
}

void AssetsManagerEx::leaveFolder()
{
    if (!_folder)
        return;
    auto& managers = _folder->managers;
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    if (_folder->working == this)
        _folder->working = nullptr;
    if (_folder->launcher == this)
        _folder->launcher = nullptr;
    if (managers.empty()) {
        for (auto entry = usersByFolder().begin(); entry != usersByFolder().end(); ++entry) {
            if (&entry->second == _folder) {
                usersByFolder().erase(entry);
                break;
            }
        }
    }
    _folder = nullptr;
}

bool AssetsManagerEx::claimLaunch()
{
    // A manager whose local manifest never loaded made none: the next one
    // makes it.
    _launch = !_folder || !_folder->launched || _folder->launcher == this;
    if (_folder && _launch) {
        _folder->launched = true;
        _folder->launcher = this;
    }
    return _launch;
}

bool AssetsManagerEx::anotherWorks() const
{
    return _folder && _folder->working && _folder->working != this;
}

uint64_t AssetsManagerEx::folderChanges() const
{
    return _folder ? _folder->changes : 0;
}

bool AssetsManagerEx::takeFolder(bool withEvent)
{
    if (!anotherWorks()) {
        if (_folder)
            _folder->working = this;
        return true;
    }
    // Side by side, the two would fetch into one temporary folder, over each
    // other's record and partial files, and each commit would build its
    // release where the other's is built.
    const std::string message = formatToString(kFolderInUse, _storagePath.c_str());
    printLog("AssetsManagerEx: %s", message.c_str());
    if (withEvent)
        raiseEvent(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED, "", message);
    return false;
}

bool AssetsManagerEx::isWorking() const
{
    // Something in flight: a download, a read of what arrived, the transfer
    // and the commit (verification, extraction and the commit's steps
    // between frames included), or the emptying of the temporary folder
    // when the disk is full.
    return _versionTask || _manifestTask || !_assetTasks.empty() || _runningTasks != 0 || _readingRemote ||
           _commitJob || _emptyingTemp || _updateState == STATE_TRANSFERRING || _updateState == STATE_EXTRACTING;
}

bool AssetsManagerEx::isBusy() const
{
    return isWorking() || !_deferred.empty() || !_afterStartWork.empty();
}

void AssetsManagerEx::noteActivity(bool atStepEnd)
{
    if (_folder && _folder->working == this && !isWorking())
        _folder->working = nullptr;
    // Only between steps: inside one, events still to come need what the
    // observer keeps.
    if (!atStepEnd || isBusy() == _reportedBusy)
        return;
    _reportedBusy = !_reportedBusy;
    if (_busyObserver) {
        BusyObserver observer = _busyObserver;
        observer(_reportedBusy);
    }
}

void AssetsManagerEx::shareReleaseInForce()
{
    if (!_folder)
        return;
    ++_folder->changes;
    const std::vector<AssetsManagerEx*> managers = _folder->managers;
    for (AssetsManagerEx* other : managers) {
        if (other != this)
            other->adoptReleaseInForce(_localManifest);
    }
}

void AssetsManagerEx::dropOtherTransfers()
{
    if (!_folder)
        return;
    const std::vector<AssetsManagerEx*> managers = _folder->managers;
    for (AssetsManagerEx* other : managers) {
        if (other != this && (other->_tempManifest || !other->_failedUnits.empty() ||
                              other->_updateState == STATE_PREPARED || other->_updateState == STATE_BROKEN))
            other->adoptReleaseInForce(other->_localManifest);
    }
}

void AssetsManagerEx::adoptReleaseInForce(Manifest* release)
{
    // A manager whose shipped manifest did not load never had a release.
    if (_updateState == STATE_NEW || !_localManifest || !release)
        return;
    // Held until the slots are changed, then let go (a large release on a
    // worker).
    auto letGo = [this](Manifest** slot) {
        Manifest* held = *slot;
        if (!held)
            return;
        held->holdRef();
        setSlot(slot, nullptr);
        dropClaimOffMainThread(held);
    };
    if (release != _localManifest) {
        letGo(&_localManifest);
        setSlot(&_localManifest, release);
    }
    // What it had fetched, planned or failed was for the release replaced:
    // its next check starts afresh.
    letGo(&_remoteManifest);
    auto* remote = new (std::nothrow) Manifest();
    setSlot(&_remoteManifest, remote);
    if (remote)
        remote->dropRef();
    letGo(&_tempManifest);
    letGo(&_shippedFallback);
    forgetTransfer();
    _launchQueue.clear();
    _preparedChanges.reset();
    _preparedResume.reset();
    _pendingEntry = 0;
    _updateState = STATE_IDLE;
}

} // namespace extension
} // namespace engine

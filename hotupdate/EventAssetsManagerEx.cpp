/*
 * Keeps a process-wide map from each updater to a weak handle on its transfer counters, so an
 * event can read live progress while that updater exists and an empty transfer once it does not.
 * attach makes the counters and records them, detach drops the record, and of looks them up. An
 * event captures the handle when it is built, and every getter then goes through progress(), which
 * copies the counters only while they still have an owner.
 */
#include "hotupdate/EventAssetsManagerEx.h"

#include <unordered_map>

namespace engine {
namespace extension {

namespace {

using ProgressRegistry = std::unordered_map<const AssetsManagerEx*, std::weak_ptr<TransferProgress>>;

ProgressRegistry& registry()
{
    // Allocated once and never freed, so the map is still there for code that runs during static
    // destruction.
    static ProgressRegistry* live = new ProgressRegistry();
    return *live;
}

} // namespace

std::shared_ptr<TransferProgress> TransferProgress::attach(const AssetsManagerEx* manager)
{
    auto progress = std::make_shared<TransferProgress>();
    // Assignment replaces any earlier record for the same manager; the map holds only a weak
    // handle, so the returned pointer is what keeps the counters alive.
    registry()[manager] = progress;
    return progress;
}

void TransferProgress::detach(const AssetsManagerEx* manager)
{
    registry().erase(manager);
}

std::weak_ptr<const TransferProgress> TransferProgress::of(const AssetsManagerEx* manager)
{
    auto it = registry().find(manager);
    if (it == registry().end())
        return {};
    return it->second;
}

EventAssetsManagerEx::EventAssetsManagerEx(const std::string& /*eventName*/, AssetsManagerEx* manager,
                                           const int& code, const std::string& assetId,
                                           const std::string& message, int errorCode, int internalCode)
    : _eventCode(code),
      _manager(manager),
      _progress(manager ? TransferProgress::of(manager) : std::weak_ptr<const TransferProgress>()),
      _message(message),
      _assetId(assetId),
      _errorCode(errorCode),
      _internalCode(internalCode)
{
}

AssetsManagerEx* EventAssetsManagerEx::getAssetsManagerEx() const
{
    // An event built with no manager, or for one never attached, holds an empty handle, which
    // reads as expired, so it also answers null.
    return _progress.expired() ? nullptr : _manager;
}

TransferProgress EventAssetsManagerEx::progress() const
{
    if (auto live = _progress.lock())
        return *live;
    return TransferProgress();
}

double EventAssetsManagerEx::getDownloadedBytes() const
{
    return progress().downloadedBytes;
}

double EventAssetsManagerEx::getTotalBytes() const
{
    return progress().totalBytes;
}

int EventAssetsManagerEx::getDownloadedFiles() const
{
    TransferProgress p = progress();
    // Files finished are those no longer waiting: 10 in total with 3 waiting gives 7.
    return p.totalFiles - p.waitingFiles;
}

int EventAssetsManagerEx::getTotalFiles() const
{
    return progress().totalFiles;
}

bool EventAssetsManagerEx::isResuming() const
{
    return progress().resuming;
}

float EventAssetsManagerEx::getPercent() const
{
    TransferProgress p = progress();
    return static_cast<float>(p.downloadedBytes / p.totalBytes);
}

float EventAssetsManagerEx::getPercentByFile() const
{
    TransferProgress p = progress();
    return static_cast<float>(p.totalFiles - p.waitingFiles) / static_cast<float>(p.totalFiles);
}

} // namespace extension
} // namespace engine

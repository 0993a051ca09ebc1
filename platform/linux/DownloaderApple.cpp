// The engine-side platform downloader (see the header).
#include "platform/linux/DownloaderApple.h"

#include "platform/linux/DownloaderAppleImpl.h"

namespace engine {
namespace network {

// The session side is held by a shared pointer, because its own callbacks keep it alive through
// shared_from_this while they run.
DownloaderApple::DownloaderApple(const DownloaderHints& hints) : _impl(DownloaderAppleImpl::init(this, hints)) {}

// The impl cancels every transfer and forgets this object before _impl itself is released.
DownloaderApple::~DownloaderApple() { _impl->doDestroy(); }

IDownloadTask* DownloaderApple::launchTask(const std::shared_ptr<const DownloadTask>& task)
{
    // The record goes to the caller. A non-empty storagePath makes a file task, otherwise a data
    // task. Only weak references are stored, so the record keeps no task alive.
    auto* record = new DownloadTaskApple();
    if (!task->storagePath.empty())
        record->downloadTask = _impl->createFileTask(&task);
    else
        record->dataTask = _impl->createDataTask(&task);
    return record;
}

void DownloaderApple::cancelTask(IDownloadTask* platformTask)
{
    auto* record = static_cast<DownloadTaskApple*>(platformTask);
    if (!record)
        return;
    // Either pointer may have expired once its task completed; then there is nothing to cancel.
    std::shared_ptr<NSURLSessionTask> task = record->dataTask.lock();
    if (!task)
        task = record->downloadTask.lock();
    if (task)
        _impl->abort(task.get());
}

} // namespace network
} // namespace engine

// The downloader front end (see the header): task records, the synchronous
// refusal of empty requests, and the two adapters between the platform
// downloader's callbacks and the four handlers.
#include "network/Downloader.h"

#include <utility>

#include "platform/linux/DownloaderApple.h"

namespace engine {
namespace network {

namespace {

// Calls a handler through a copy, so the handler may replace itself or
// destroy its downloader while it runs.
template <class Handler, class... Args>
void callHandler(const Handler& handler, Args&&... args)
{
    // An empty std::function is skipped, so a handler that was never set is simply not called.
    if (!handler)
        return;
    Handler keep = handler;
    keep(std::forward<Args>(args)...);
}

} // namespace

Downloader::Downloader() : Downloader(DownloaderHints()) {}

// The downloader owns the flag; the adapters capture only a weak pointer to it. This lets them
// tell whether the downloader still exists before they touch `this`.
Downloader::Downloader(const DownloaderHints& hints) : _alive(std::make_shared<bool>(true))
{
    // The platform downloader is owned here and deleted by the destructor. The two callbacks set
    // below capture `this`, so they depend on the alive check.
    platformImpl = new DownloaderApple(hints);
    std::weak_ptr<bool> alive = _alive;
    platformImpl->progressCallback = [this, alive](const DownloadTask& task, int64_t bytesReceived,
                                                   int64_t totalBytesReceived, int64_t totalBytesExpected,
                                                   IDownloaderImpl::TransferDataToBuffer&) {
        // Once the destructor has reset `_alive`, this returns without reading any member. The
        // transfer function is not used; the progress handler receives only the three byte counts.
        if (alive.expired())
            return;
        callHandler(taskProgressHandler, task, bytesReceived, totalBytesReceived, totalBytesExpected);
    };
    platformImpl->finishCallback = [this, alive](const DownloadTask& task, int errorCode, int internalErrorCode,
                                                 const std::string& errorText, std::vector<unsigned char>& data) {
        if (alive.expired())
            return;
        // Any code other than DOWNLOAD_OK goes to the error handler. On success, a non-empty
        // storage path marks a file task: storagePath "a/b.zip" calls fileTaskDoneHandler, and an
        // empty path calls dataTaskDoneHandler with the body.
        if (errorCode != DOWNLOAD_OK)
            callHandler(taskErrorHandler, task, errorCode, internalErrorCode, errorText);
        else if (!task.storagePath.empty())
            callHandler(fileTaskDoneHandler, task);
        else
            callHandler(dataTaskDoneHandler, task, data);
    };
}

Downloader::~Downloader()
{
    // Reset before the delete, so any adapter called while the platform downloader is torn down
    // finds the flag expired and returns.
    _alive.reset();
    delete platformImpl;
    platformImpl = nullptr;
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadBufferTask(const std::string& srcUrl,
                                                                        const std::string& identifier)
{
    auto task = std::make_shared<DownloadTask>();
    task->requestURL = srcUrl;
    task->identifier = identifier;
    // A null text means the request is accepted; any non-null text makes launch refuse the task.
    return launch(std::move(task), srcUrl.empty() ? "URL or is empty." : nullptr);
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadFileTask(
    const std::string& srcUrl, const std::string& storagePath,
    const std::map<std::string, std::string>& requestHeaders, const std::string& identifier)
{
    auto task = std::make_shared<DownloadTask>();
    task->requestURL = srcUrl;
    task->identifier = identifier;
    task->storagePath = storagePath;
    task->requestHeaders = requestHeaders;
    return launch(std::move(task),
                  srcUrl.empty() || storagePath.empty() ? "URL or storage path is empty." : nullptr);
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadFileTask(const std::string& srcUrl,
                                                                      const std::string& storagePath,
                                                                      const std::string& identifier)
{
    // Forwards with an empty header map.
    return createDownloadFileTask(srcUrl, storagePath, std::map<std::string, std::string>(), identifier);
}

std::shared_ptr<const DownloadTask> Downloader::launch(std::shared_ptr<DownloadTask> task,
                                                       const char* badRequestText)
{
    // The refused task was never launched, so it has no platform record. The error handler gets
    // DOWNLOAD_ERROR_BAD_REQUEST with internal code 0, and the caller gets an empty pointer.
    if (badRequestText) {
        callHandler(taskErrorHandler, *task, DOWNLOAD_ERROR_BAD_REQUEST, 0, std::string(badRequestText));
        return nullptr;
    }
    // The platform record is set before anyone else sees the task; the
    // task is read-only from here on.
    std::shared_ptr<const DownloadTask> shared = task;
    // The unique_ptr takes ownership of the record from launchTask, so the record is deleted
    // together with the task.
    task->platformTask.reset(platformImpl->launchTask(shared));
    return shared;
}

} // namespace network
} // namespace engine

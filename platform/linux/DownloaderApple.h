// The platform downloader behind the downloader front end: the engine-side
// implementation of IDownloaderImpl over this platform's URL session. The
// transfer logic (wait queue, requests, destinations, resume data, error
// mapping) lives in DownloaderAppleImpl. Main thread only.
#pragma once

#include <memory>

#include "network/Downloader.h"

class DownloaderAppleImpl;
class NSURLSessionTask;

namespace engine {
namespace network {

// The platform's record of one transfer: exactly one of the two is set. It
// refers to the platform task without keeping it.
class DownloadTaskApple : public IDownloadTask {
public:
    std::weak_ptr<NSURLSessionTask> dataTask;
    std::weak_ptr<NSURLSessionTask> downloadTask;
};

class DownloaderApple : public IDownloaderImpl {
public:
    explicit DownloaderApple(const DownloaderHints& hints);
    // Cancels every transfer (file tasks leave resume data) without a report.
    ~DownloaderApple() override;

    IDownloadTask* launchTask(const std::shared_ptr<const DownloadTask>& task) override;
    void cancelTask(IDownloadTask* platformTask) override;

private:
    std::shared_ptr<DownloaderAppleImpl> _impl;
};

} // namespace network
} // namespace engine

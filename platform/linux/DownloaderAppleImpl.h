// The platform downloader's session side: owns the URL session, the table of
// transfers and the wait queue, builds requests, decides where files go and
// when a file task resumes, and turns the session's events into the front
// end's progress and finish callbacks.
//
// Wait queue: every created task is resumed at once, and the session runs at
// most countOfMaxProcessingTasks of them; the others wait in creation order
// and start on the session's worker as soon as a running transfer ends (not
// when the main thread hears of the end), so the slots stay full.
//
// Destinations: an absolute storage path is used as it is; "file://" and an
// absolute path is that path; any other path is relative to the writable
// folder and must stay inside it (by its ".." parts and by links). The
// resume data of a file task lives at the destination followed by
// tempFileNameSuffix; none is kept with an empty suffix (that would name the
// destination itself) or a suffix with a "/". A resume file that does not
// fit is ignored and the file downloaded from the start.
//
// Main thread only; the resume writer also runs on the session's worker and
// touches only files.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/Downloader.h"
#include "platform/linux/NSURLSession.h"

namespace engine {
namespace network {
class DownloaderApple;
}
} // namespace engine

// One transfer known to the downloader: keeps its task alive and holds the
// received chunks of a buffer task.
class DownloadTaskWrapper {
public:
    explicit DownloadTaskWrapper(const std::shared_ptr<const engine::network::DownloadTask>& task);

    const std::shared_ptr<const engine::network::DownloadTask>& get() const { return _task; }
    void addData(std::vector<unsigned char>&& chunk);
    // Copies whole chunks from the front while they fit, drops them and
    // answers the number of bytes copied.
    int64_t transferDataToBuffer(void* buffer, int64_t length);
    int64_t bytesReceived() const { return _bytesReceived; }
    int64_t totalBytesReceived() const { return _totalBytesReceived; }

    // File tasks: where the file goes and where its resume data lives (both
    // empty when the storage path was refused, with the reason).
    std::string destination;
    std::string resumePath;
    std::string refusal;

private:
    std::shared_ptr<const engine::network::DownloadTask> _task;
    std::deque<std::vector<unsigned char>> _dataArray;
    int64_t _bytesReceived = 0;
    int64_t _totalBytesReceived = 0;
};

class DownloaderAppleImpl : public NSURLSessionDelegate, public std::enable_shared_from_this<DownloaderAppleImpl> {
public:
    static std::shared_ptr<DownloaderAppleImpl> init(engine::network::DownloaderApple* outer,
                                                     const engine::network::DownloaderHints& hints);
    ~DownloaderAppleImpl() override;

    const engine::network::DownloaderHints& getHints() const { return _hints; }
    std::shared_ptr<NSURLSessionTask> createDataTask(const std::shared_ptr<const engine::network::DownloadTask>* task);
    std::shared_ptr<NSURLSessionTask> createFileTask(const std::shared_ptr<const engine::network::DownloadTask>* task);
    // Cancels one transfer (a file task with resume data); unknown tasks are
    // ignored.
    void abort(NSURLSessionTask* task);
    // Cancels everything and silences every later event.
    void doDestroy();

    NSURLSession* downloadSession() const { return _downloadSession.get(); }
    size_t taskCount() const { return _taskDict.size(); }

    // Session events.
    void URLSession(NSURLSession* session, NSURLSessionTask* dataTask,
                    std::vector<std::vector<unsigned char>>& chunks) override;
    void URLSession(NSURLSession* session, NSURLSessionTask* downloadTask, int64_t bytesWritten,
                    int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) override;
    void URLSession(NSURLSession* session, NSURLSessionTask* downloadTask, const std::string& location) override;
    void URLSession(NSURLSession* session, NSURLSessionTask* task, const NSError* error) override;

    // Where a storage path puts its file (see the top of this file); empty
    // with the reason in *refusal when it may not be used.
    static std::string destinationFor(const std::string& storagePath, std::string* refusal);

private:
    struct Entry {
        std::shared_ptr<NSURLSessionTask> task;
        std::unique_ptr<DownloadTaskWrapper> wrapper;
    };

    DownloaderAppleImpl() = default;
    NSURLRequest requestFor(const engine::network::DownloadTask& task, bool withHeaders) const;
    void registerAndStart(const std::shared_ptr<NSURLSessionTask>& task, std::unique_ptr<DownloadTaskWrapper> wrapper);
    void cancelWithResumeData(const std::shared_ptr<NSURLSessionTask>& task, const DownloadTaskWrapper& wrapper);
    void finish(const DownloadTaskWrapper& wrapper, int errorCode, int internalErrorCode, const std::string& text);
    DownloadTaskWrapper* wrapperOf(NSURLSessionTask* task);

    engine::network::DownloaderApple* _outer = nullptr;
    engine::network::DownloaderHints _hints;
    std::shared_ptr<NSURLSession> _downloadSession;
    std::unordered_map<NSURLSessionTask*, Entry> _taskDict;
};

// The downloader front end: fetches a URL into memory (a buffer task) or
// into a file (a file task) and reports progress, success and failure
// through four handlers. The transfers themselves are carried out by the
// platform downloader behind IDownloaderImpl, which the front end makes and
// owns.
//
// Users: the script class jsb.Downloader (file tasks), the hot updater (one
// downloader per assets manager, file tasks), and jsb.loadImage (one shared
// downloader, buffer tasks).
//
// Main thread only. Every handler runs on the main thread; only the refusal
// of a task with an empty URL or storage path is reported synchronously,
// inside the creation call. A handler may replace handlers or destroy the
// downloader; nothing is reported during or after destruction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace network {

// Error codes handed to taskErrorHandler (with an internal code beside them).
constexpr int DOWNLOAD_OK = 0;
// Task creation with an empty URL (or, for a file task, storage path).
constexpr int DOWNLOAD_ERROR_BAD_REQUEST = -1;
// The finished download could not be put in place at the storage path.
constexpr int DOWNLOAD_ERROR_FILE_COPY = -2;
// The transfer failed or was cancelled, or a file task got a status >= 400.
constexpr int DOWNLOAD_ERROR_TRANSFER = -3;
// Internal code of a cancelled transfer.
constexpr int DOWNLOAD_INTERNAL_CANCELLED = -4;

struct DownloaderHints {
    // How many transfers start before further tasks are held back.
    uint32_t countOfMaxProcessingTasks = 6;
    // Idle timeout of a transfer in seconds; 0 leaves the platform default.
    uint32_t timeoutInSeconds = 45;
    // Appended to a file task's storage path to name its resume data.
    std::string tempFileNameSuffix = ".tmp";
};

// The platform's record of one transfer; deleted with its task.
class IDownloadTask {
public:
    virtual ~IDownloadTask() = default;
};

// One download. Shared and read-only once made: the caller and the platform
// downloader (while the transfer is known to it) hold it, so a caller may drop
// its pointer at once and still receive the callbacks.
class DownloadTask {
public:
    DownloadTask() = default;
    virtual ~DownloadTask() = default;
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    std::string identifier;
    std::string requestURL;
    // Empty for a buffer task: that is what makes it one.
    std::string storagePath;
    std::map<std::string, std::string> requestHeaders;
    std::unique_ptr<IDownloadTask> platformTask;
};

// What the platform downloader offers the front end.
class IDownloaderImpl {
public:
    // (buffer, length) -> bytes copied: drains a buffer task's received bytes.
    using TransferDataToBuffer = std::function<int64_t(void*, int64_t)>;
    using ProgressCallback = std::function<void(const DownloadTask& task, int64_t bytesReceived,
                                                int64_t totalBytesReceived, int64_t totalBytesExpected,
                                                TransferDataToBuffer& transfer)>;
    using FinishCallback = std::function<void(const DownloadTask& task, int errorCode, int internalErrorCode,
                                              const std::string& errorText, std::vector<unsigned char>& data)>;

    virtual ~IDownloaderImpl() = default;

    ProgressCallback progressCallback;
    FinishCallback finishCallback;

    // Starts the transfer (or holds it back); the caller owns the record.
    virtual IDownloadTask* launchTask(const std::shared_ptr<const DownloadTask>& task) = 0;
    // Cancels a transfer; the cancellation is reported as an error.
    virtual void cancelTask(IDownloadTask* platformTask) = 0;
};

class Downloader {
public:
    Downloader();
    explicit Downloader(const DownloaderHints& hints);
    // Cancels every transfer silently.
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // A buffer task, or an empty pointer (after the error handler, when set)
    // for an empty URL.
    std::shared_ptr<const DownloadTask> createDownloadBufferTask(const std::string& srcUrl,
                                                                 const std::string& identifier = "");
    // A file task, or an empty pointer (after the error handler, when set)
    // for an empty URL or storage path. The header fields go with the
    // request; a task with header fields never resumes.
    std::shared_ptr<const DownloadTask> createDownloadFileTask(const std::string& srcUrl,
                                                               const std::string& storagePath,
                                                               const std::map<std::string, std::string>& requestHeaders,
                                                               const std::string& identifier);
    std::shared_ptr<const DownloadTask> createDownloadFileTask(const std::string& srcUrl,
                                                               const std::string& storagePath,
                                                               const std::string& identifier = "");

    void setOnTaskError(const std::function<void(const DownloadTask&, int, int, const std::string&)>& callback)
    {
        taskErrorHandler = callback;
    }
    void setOnTaskProgress(const std::function<void(const DownloadTask&, int64_t, int64_t, int64_t)>& callback)
    {
        taskProgressHandler = callback;
    }
    void setOnFileTaskSuccess(const std::function<void(const DownloadTask&)>& callback)
    {
        fileTaskDoneHandler = callback;
    }

    // A buffer task finished; data holds the whole body (only for the call).
    std::function<void(const DownloadTask& task, std::vector<unsigned char>& data)> dataTaskDoneHandler;
    // A file task finished and its file is in place.
    std::function<void(const DownloadTask& task)> fileTaskDoneHandler;
    std::function<void(const DownloadTask& task, int64_t bytesReceived, int64_t totalBytesReceived,
                       int64_t totalBytesExpected)>
        taskProgressHandler;
    std::function<void(const DownloadTask& task, int errorCode, int internalErrorCode, const std::string& errorText)>
        taskErrorHandler;

    // The platform downloader (owned).
    IDownloaderImpl* platformImpl = nullptr;

private:
    std::shared_ptr<const DownloadTask> launch(std::shared_ptr<DownloadTask> task, const char* badRequestText);
    // Cleared by the destructor: a handler that destroys the downloader stops
    // the adapters that called it.
    std::shared_ptr<bool> _alive;
};

} // namespace network
} // namespace engine

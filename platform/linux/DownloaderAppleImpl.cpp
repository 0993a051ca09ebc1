// The platform downloader's session side (see the header).
#include "platform/linux/DownloaderAppleImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/Log.h"
#include "base/Utils.h"
#include "platform/FileUtils.h"
#include "platform/linux/DownloaderApple.h"

using engine::network::DownloadTask;
using engine::network::DownloaderHints;

namespace {

// A larger resume file is treated as holding no resume data.
constexpr size_t kMaxResumeFileLength = 64 * 1024;

// A text shorter than the prefix compares unequal, so it answers false.
bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// The components of a relative path with "." and inner ".." resolved; false
// when it climbs above its start.
bool relativeComponents(const std::string& path, std::vector<std::string>* parts)
{
    // Components are appended to *parts, which callers pass empty. For example "a/./b/../c" gives
    // a, c; "../x" answers false; "a/.." and "" also answer false, since nothing is left.
    std::stringstream in(path);
    std::string part;
    while (std::getline(in, part, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts->empty())
                return false;
            parts->pop_back();
        } else {
            parts->push_back(part);
        }
    }
    return !parts->empty();
}

bool realPath(const std::string& path, std::string* out)
{
    // realpath allocates the result, which is copied and then freed. It fails for a path that does
    // not exist, and callers take that as nothing to check.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return false;
    *out = resolved;
    free(resolved);
    return true;
}

// The file's contents when it is a small regular file.
bool readResumeFile(const std::string& path, std::string* out)
{
    struct stat info;
    // stat follows links, so the target must be a regular file within the cap. Its size is checked
    // before anything is read.
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > kMaxResumeFileLength)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    // An empty file counts as no resume data.
    return !out->empty();
}

// The resume writer: puts resume data at its path atomically, creating the
// folder when missing. When it cannot be kept, its partial file goes too.
void writeResumeData(const std::string& resumePath, const std::string& destination, const std::string& data)
{
    // With no data there is neither a file to write nor a partial file to discard.
    if (data.empty())
        return;
    bool written = false;
    if (!resumePath.empty()) {
        const std::filesystem::path folder = std::filesystem::path(resumePath).parent_path();
        std::error_code ec;
        // A resume path without a folder part has an empty parent, which needs no folder.
        bool folderReady = folder.empty() || std::filesystem::is_directory(folder, ec);
        if (!folderReady && !std::filesystem::exists(folder, ec))
            folderReady = std::filesystem::create_directories(folder, ec) || std::filesystem::is_directory(folder, ec);
        if (folderReady)
            written = NSURLSession::writeResumeFile(resumePath, data);
    }
    // When there is no path, the folder cannot be made or the write fails, the data and the
    // destination are passed on to be discarded.
    if (!written)
        NSURLSession::discardResumeData(data, destination);
}

} // namespace

// --- DownloadTaskWrapper -------------------------------------------------------------------

DownloadTaskWrapper::DownloadTaskWrapper(const std::shared_ptr<const DownloadTask>& task) : _task(task) {}

// _bytesReceived counts bytes buffered but not yet taken; _totalBytesReceived counts every byte
// received.
void DownloadTaskWrapper::addData(std::vector<unsigned char>&& chunk)
{
    const auto length = static_cast<int64_t>(chunk.size());
    _dataArray.push_back(std::move(chunk));
    _bytesReceived += length;
    _totalBytesReceived += length;
}

// Copies whole chunks only, in arrival order, and stops at the first chunk that does not fit. For
// example, length 10 over chunks of 4, 4 and 4 copies 8 bytes and keeps the last chunk buffered.
int64_t DownloadTaskWrapper::transferDataToBuffer(void* buffer, int64_t length)
{
    int64_t copied = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (!_dataArray.empty()) {
        const std::vector<unsigned char>& chunk = _dataArray.front();
        const auto size = static_cast<int64_t>(chunk.size());
        if (copied + size > length)
            break;
        if (size > 0)
            memcpy(out + copied, chunk.data(), chunk.size());
        copied += size;
        _dataArray.pop_front();
    }
    _bytesReceived -= copied;
    return copied;
}

// --- DownloaderAppleImpl --------------------------------------------------------------------

std::shared_ptr<DownloaderAppleImpl> DownloaderAppleImpl::init(engine::network::DownloaderApple* outer,
                                                               const DownloaderHints& hints)
{
    // The object is owned by a shared pointer from the start, so later calls can take
    // shared_from_this.
    std::shared_ptr<DownloaderAppleImpl> self(new DownloaderAppleImpl());
    self->_outer = outer;
    self->_hints = hints;
    // Such a suffix is only logged here; createFileTask then gives the task no resume path.
    if (hints.tempFileNameSuffix.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        engine::printLog("Downloader: resume suffix \"%s\" names another folder; no resume data is kept",
                         hints.tempFileNameSuffix.c_str());
    }
    // The session reports transfer events back to this object, its delegate.
    self->_downloadSession = NSURLSession::sessionWithDelegate(self);
    self->_downloadSession->setMaximumRunningTransfers(hints.countOfMaxProcessingTasks);
    return self;
}

DownloaderAppleImpl::~DownloaderAppleImpl() = default;

// Accepts an absolute path, a file URL or a path relative to the writable folder. Any refusal
// answers an empty string with the reason in *refusal.
std::string DownloaderAppleImpl::destinationFor(const std::string& storagePath, std::string* refusal)
{
    if (storagePath.find('\0') != std::string::npos) {
        *refusal = "Downloader: the storage path holds a NUL byte";
        return std::string();
    }
    if (startsWith(storagePath, "/"))
        return storagePath;
    if (startsWith(storagePath, "file://")) {
        std::string path = engine::percentDecoded(storagePath.substr(7));
        if (startsWith(path, "/") && path.find('\0') == std::string::npos)
            return path;
        *refusal = "Downloader: the file URL " + storagePath + " names no absolute path";
        return std::string();
    }
    std::vector<std::string> parts;
    if (!relativeComponents(storagePath, &parts)) {
        *refusal = "Downloader: the storage path " + storagePath + " leaves the writable folder";
        return std::string();
    }
    // The relative parts are joined onto the writable folder with exactly one slash between them.
    std::string root = engine::FileUtils::getInstance()->getWritablePath();
    if (root.empty() || root.back() != '/')
        root += '/';
    std::string path = root;
    for (size_t i = 0; i < parts.size(); ++i)
        path += (i ? "/" : "") + parts[i];
    // Nor through a link: the folder, when it exists, must really be inside.
    std::string realFolder, realRoot;
    // Both sides are resolved. If the folder does not exist yet, realPath fails and the check is
    // skipped. For example, with root /w a folder resolving to /w2 fails, because it is compared
    // with "/w/".
    if (realPath(path.substr(0, path.rfind('/')), &realFolder) && realPath(root, &realRoot) &&
        realFolder != realRoot && realFolder.compare(0, realRoot.size() + 1, realRoot + "/") != 0) {
        *refusal = "Downloader: the storage path " + storagePath + " leaves the writable folder";
        return std::string();
    }
    return path;
}

NSURLRequest DownloaderAppleImpl::requestFor(const DownloadTask& task, bool withHeaders) const
{
    NSURLRequest request;
    request.URL = task.requestURL;
    // A zero timeout keeps the request's own default.
    if (_hints.timeoutInSeconds != 0)
        request.timeoutInterval = _hints.timeoutInSeconds;
    if (withHeaders) {
        // Header fields are set only when withHeaders is true, which createFileTask passes and
        // createDataTask does not.
        for (const auto& field : task.requestHeaders)
            request.setValue(field.second, field.first);
    }
    return request;
}

std::shared_ptr<NSURLSessionTask> DownloaderAppleImpl::createDataTask(const std::shared_ptr<const DownloadTask>* task)
{
    auto wrapper = std::make_unique<DownloadTaskWrapper>(*task);
    std::shared_ptr<NSURLSessionTask> platformTask = _downloadSession->dataTaskWithRequest(requestFor(**task, false));
    registerAndStart(platformTask, std::move(wrapper));
    return platformTask;
}

std::shared_ptr<NSURLSessionTask> DownloaderAppleImpl::createFileTask(const std::shared_ptr<const DownloadTask>* task)
{
    const DownloadTask& record = **task;
    auto wrapper = std::make_unique<DownloadTaskWrapper>(*task);
    // When the destination is refused it stays empty and the task is still made. The refusal text
    // is used if the session later reports a POSIX error.
    wrapper->destination = destinationFor(record.storagePath, &wrapper->refusal);
    const std::string& suffix = _hints.tempFileNameSuffix;
    // With an empty suffix the resume path would be the destination itself.
    if (!wrapper->destination.empty() && !suffix.empty() &&
        suffix.find_first_of(std::string("/\0", 2)) == std::string::npos)
        wrapper->resumePath = wrapper->destination + suffix;

    const NSURLRequest request = requestFor(record, true);
    std::string resumeData;
    std::shared_ptr<NSURLSessionTask> platformTask;
    // A task with header fields never resumes and leaves the resume file
    // alone; any other keeps its resume data there while it runs.
    const std::string recordPath = record.requestHeaders.empty() ? wrapper->resumePath : std::string();
    if (record.requestHeaders.empty() && readResumeFile(wrapper->resumePath, &resumeData))
        platformTask =
            _downloadSession->downloadTaskWithResumeData(resumeData, request, wrapper->destination, recordPath);
    else
        platformTask = _downloadSession->downloadTaskWithRequest(request, wrapper->destination, recordPath);
    registerAndStart(platformTask, std::move(wrapper));
    return platformTask;
}

void DownloaderAppleImpl::registerAndStart(const std::shared_ptr<NSURLSessionTask>& task,
                                           std::unique_ptr<DownloadTaskWrapper> wrapper)
{
    // The map owns both the task and its wrapper until completion. DownloadTaskApple only has weak
    // references to the task.
    _taskDict[task.get()] = Entry{task, std::move(wrapper)};
    // The session holds back what is beyond countOfMaxProcessingTasks and
    // starts it on its worker as running transfers end.
    task->resume();
}

DownloadTaskWrapper* DownloaderAppleImpl::wrapperOf(NSURLSessionTask* task)
{
    auto found = _taskDict.find(task);
    // Gives nullptr once the task's completion has removed its entry, or after doDestroy cleared
    // the map.
    return found == _taskDict.end() ? nullptr : found->second.wrapper.get();
}

void DownloaderAppleImpl::cancelWithResumeData(const std::shared_ptr<NSURLSessionTask>& task,
                                               const DownloadTaskWrapper& wrapper)
{
    // The paths are copied into the handler, so writing the resume data does not depend on the
    // wrapper still existing.
    std::string resumePath = wrapper.resumePath;
    std::string destination = wrapper.destination;
    task->cancelByProducingResumeData([resumePath, destination](const std::string& data) {
        writeResumeData(resumePath, destination, data);
    });
}

void DownloaderAppleImpl::abort(NSURLSessionTask* task)
{
    auto found = _taskDict.find(task);
    if (found == _taskDict.end())
        return;
    // File tasks cancel with resume data; data tasks are simply cancelled.
    if (!found->second.wrapper->get()->storagePath.empty())
        cancelWithResumeData(found->second.task, *found->second.wrapper);
    else
        found->second.task->cancel();
}

void DownloaderAppleImpl::doDestroy()
{
    for (auto& entry : _taskDict) {
        if (!entry.second.wrapper->get()->storagePath.empty())
            cancelWithResumeData(entry.second.task, *entry.second.wrapper);
        else
            entry.second.task->cancel();
    }
    // With _outer cleared, the session's later events report nothing: both finish and the progress
    // handlers check it.
    _outer = nullptr;
    // Waits for the cancellations (and their resume data), then lets this
    // object go; the session's last events find no receiver.
    std::shared_ptr<DownloaderAppleImpl> keep = shared_from_this();
    _downloadSession->invalidateAndCancel();
    // Dropped only after the session has been invalidated.
    _taskDict.clear();
}

void DownloaderAppleImpl::finish(const DownloadTaskWrapper& wrapper, int errorCode, int internalErrorCode,
                                 const std::string& text)
{
    if (!_outer || !_outer->finishCallback)
        return;
    // A file task's finish report carries no body.
    std::vector<unsigned char> none;
    // Copies: the callback may destroy the downloader, and the wrapper with it.
    auto callback = _outer->finishCallback;
    std::shared_ptr<const DownloadTask> task = wrapper.get();
    callback(*task, errorCode, internalErrorCode, text, none);
}

void DownloaderAppleImpl::URLSession(NSURLSession*, NSURLSessionTask* dataTask,
                                     std::vector<std::vector<unsigned char>>& chunks)
{
    DownloadTaskWrapper* wrapper = wrapperOf(dataTask);
    // Events for unknown tasks, or after doDestroy, are ignored.
    if (!_outer || !wrapper)
        return;
    for (auto& chunk : chunks)
        wrapper->addData(std::move(chunk));
    // The closure uses the raw wrapper; it is valid while the map still holds the wrapper, which
    // it does until the task completes.
    engine::network::IDownloaderImpl::TransferDataToBuffer transfer = [wrapper](void* buffer, int64_t length) {
        return wrapper->transferDataToBuffer(buffer, length);
    };
    auto callback = _outer->progressCallback;
    std::shared_ptr<const DownloadTask> task = wrapper->get();
    // The callback gets the buffered count and may take bytes through transfer, which lowers that
    // count.
    if (callback)
        callback(*task, wrapper->bytesReceived(), wrapper->totalBytesReceived(),
                 dataTask->countOfBytesExpectedToReceive(), transfer);
}

void DownloaderAppleImpl::URLSession(NSURLSession*, NSURLSessionTask* downloadTask, int64_t bytesWritten,
                                     int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite)
{
    DownloadTaskWrapper* wrapper = wrapperOf(downloadTask);
    if (!_outer || !wrapper)
        return;
    // A file task has no bytes to hand over, so the transfer function is empty.
    engine::network::IDownloaderImpl::TransferDataToBuffer none;
    auto callback = _outer->progressCallback;
    std::shared_ptr<const DownloadTask> task = wrapper->get();
    if (callback)
        callback(*task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite, none);
}

void DownloaderAppleImpl::URLSession(NSURLSession*, NSURLSessionTask* downloadTask, const std::string& location)
{
    DownloadTaskWrapper* wrapper = wrapperOf(downloadTask);
    // A failing status is not reported here; the completion handler reports it.
    if (!_outer || !wrapper || downloadTask->statusCode() >= 400)
        return;
    // The session has put the file in place (one rename over the old file)
    // and removed the resume data it kept; a task with header fields did
    // not, and removes what a cancellation left.
    if (!wrapper->resumePath.empty() && !wrapper->get()->requestHeaders.empty()) {
        std::string resumeData;
        if (readResumeFile(wrapper->resumePath, &resumeData))
            NSURLSession::discardResumeData(resumeData, wrapper->destination);
        // The file is removed even when it could not be read.
        unlink(wrapper->resumePath.c_str());
    }
    // This is a file task's only success report: the completion handler reports nothing more for
    // an error-free file task below status 400.
    finish(*wrapper, engine::network::DOWNLOAD_OK, 0, std::string());
}

void DownloaderAppleImpl::URLSession(NSURLSession*, NSURLSessionTask* task, const NSError* error)
{
    // Held until the end of this call: the callbacks may destroy the downloader.
    std::shared_ptr<DownloaderAppleImpl> keep = shared_from_this();
    // A task already completed, or one whose entry doDestroy cleared, is ignored.
    auto found = _taskDict.find(task);
    if (found == _taskDict.end())
        return;
    std::shared_ptr<NSURLSessionTask> platformTask = found->second.task;
    // The entry is taken out before any callback runs, so abort or doDestroy called from a
    // callback no longer finds it. The local wrapper keeps record valid.
    std::unique_ptr<DownloadTaskWrapper> wrapper = std::move(found->second.wrapper);
    _taskDict.erase(found);

    const DownloadTask& record = *wrapper->get();
    if (_outer) {
        if (error) {
            int internal = static_cast<int>(error->code);
            std::string text = error->localizedDescription;
            int code = engine::network::DOWNLOAD_ERROR_TRANSFER;
            // A cancellation keeps DOWNLOAD_ERROR_TRANSFER but reports DOWNLOAD_INTERNAL_CANCELLED
            // and a fixed text.
            if (error->domain == NSURLErrorDomain && error->code == NSURLErrorCancelled) {
                internal = engine::network::DOWNLOAD_INTERNAL_CANCELLED;
                text = "downloadFile:fail abort";
            } else if (error->domain == NSPOSIXErrorDomain) {
                // The body could not be written beside its destination.
                code = engine::network::DOWNLOAD_ERROR_FILE_COPY;
                // A refused destination explains the failure better than the OS text, so its
                // reason replaces it, with internal code 0.
                if (!wrapper->refusal.empty()) {
                    internal = 0;
                    text = wrapper->refusal;
                } else {
                    text = "Downloader: " + text;
                }
            }
            finish(*wrapper, code, internal, text);
        } else if (!record.storagePath.empty()) {
            // Only a failing status is reported; success was reported when the file was put in
            // place.
            if (task->statusCode() >= 400) {
                finish(*wrapper, engine::network::DOWNLOAD_ERROR_TRANSFER, 0,
                       engine::formatToString("Downloader: Failed to download %s with status code (%d)",
                                              task->originalRequest().URL.c_str(),
                                              static_cast<int>(task->statusCode())));
            }
        } else if (_outer->finishCallback) {
            // The buffer is totalBytesReceived bytes long, filled from the chunks the wrapper
            // still holds, and handed to the finish callback as the body.
            std::vector<unsigned char> data(static_cast<size_t>(wrapper->totalBytesReceived()));
            wrapper->transferDataToBuffer(data.data(), static_cast<int64_t>(data.size()));
            // The callback is copied because it may destroy the downloader; keep holds this object
            // alive until the call returns.
            auto callback = _outer->finishCallback;
            callback(record, engine::network::DOWNLOAD_OK, 0, std::string(), data);
        }
    }
}

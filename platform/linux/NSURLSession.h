// A small URL session for the downloader, over libcurl's multi interface on
// one worker thread per session.
//
// Tasks fetch a URL into memory (data tasks) or into a file (download tasks).
// They are made suspended; resume starts them, cancel stops them, and a
// download task can be cancelled so that it leaves resume data, from which a
// later download task continues with a Range request. Every event reaches
// the delegate on the main thread, through the application scheduler's
// posted functions (the main queue of the run loop when there is no
// application), and at most once per task per frame: progress of one frame
// arrives as one event (all received chunks, or the bytes written since the
// last event).
//
// Transfers take the process's libcurl defaults (CurlSetup: http and https
// only, TLS peers and host names verified against the system's certificate
// authorities, shared cookies and caches), follow redirects, and end with a
// time-out error when no byte arrives for the request's time-out.
// A data task's body may hold at most 512 MiB.
//
// Download files: the body is written into a new hidden file in the
// destination's own folder (".<name>.XXXXXX.part"); when it is complete the
// worker renames it onto the destination, so an existing file is replaced in
// one step (and a failed transfer leaves it as it was), and the main thread
// never pays for freeing a large old file. A response of status 400 or above
// writes no file.
//
// A session may limit how many transfers run at once: tasks resumed beyond
// the limit wait on the worker, in the order they were resumed, and the
// worker starts the next one as soon as a running transfer ends, so a
// finished transfer's slot never waits for the main thread.
//
// Resume data is this session's own: a few text lines naming the URL, the
// validator (a strong ETag, else Last-Modified), the partial file, how
// many of its bytes are the body's and on disk (they are synchronised before
// any record claims them) and the whole file's length. A download resumed
// from it cuts the file to that length (whatever followed, such as a tail a
// crash left, is not trusted; a shorter file does not fit the record) and
// sends "Range" with "If-Range"; a 206 is appended only when it carries the
// file from there to its end (its Content-Range starts at that length and
// ends at the last byte of a file of the recorded length, its body is that
// range, and it names the validator sent), a 200 (the resource changed)
// starts the file again, and a 416 or any other 206 (a shorter range, a
// body other than its range, another validator or none: a server that
// ignored If-Range) discards the partial file and fetches the whole resource
// once more. A download succeeds only at the length the server announced for
// the whole file. Resume data that does not fit the URL and destination, or
// names no file length (an earlier version's), is ignored (the download
// starts from the beginning). Files are made with mode 0666 less the
// process's umask, as any file the process makes.
//
// A download task given a resume-record path keeps its resume data there
// while it runs (from its first body byte, for a body of at least 64 KiB
// with a validator and a length), brought up to the bytes on disk about once a second, so
// a process that ends without cancelling it (killed, or exit) leaves its
// partial file for the next launch; that launch resumes from what the record
// last claimed. Partial files no task will resume are
// removed when a download with a record path starts in their folder: the
// other partial files of its own destination at once, and any partial file
// not written for 7 days at the first download of a process into that
// folder. Partial files of running transfers of this process are never
// touched, nor resumed twice at once.
//
// Threads: the session, its tasks and the delegate calls are main-thread
// objects; the worker owns the transfers. The completion of
// cancelByProducingResumeData runs on the worker and may only touch files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine {
class Scheduler;
}

struct NSURLRequest {
    std::string URL;
    // Seconds without a byte before the transfer fails; also the connect limit.
    double timeoutInterval = 60.0;
    // Header fields in the order they were set.
    std::vector<std::pair<std::string, std::string>> HTTPHeaderFields;

    // Sets a header field (replacing an earlier value of the same name).
    void setValue(const std::string& value, const std::string& field);
};

// Transfer errors: libcurl's result codes (-999 for a cancelled task).
extern const char* const NSURLErrorDomain;
// File errors (the body could not be written or placed): errno values.
extern const char* const NSPOSIXErrorDomain;
constexpr int64_t NSURLErrorCancelled = -999;

struct NSError {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;
};

class NSURLSession;
struct NSURLSessionTransfer;

class NSURLSessionTask : public std::enable_shared_from_this<NSURLSessionTask> {
public:
    enum class Kind { Data, Download };

    ~NSURLSessionTask();
    NSURLSessionTask(const NSURLSessionTask&) = delete;
    NSURLSessionTask& operator=(const NSURLSessionTask&) = delete;

    Kind kind() const { return _kind; }
    const NSURLRequest& originalRequest() const { return _request; }
    // As of the last event: the response's length (-1 unknown) and status
    // (0 before a response).
    int64_t countOfBytesExpectedToReceive() const { return _expected; }
    long statusCode() const { return _statusCode; }

    // Starts a suspended task; nothing for a task that already ran.
    void resume();
    // Stops the task; it completes with the cancellation error.
    void cancel();
    // As cancel; a download task first hands its resume data (empty when it
    // cannot be resumed: no validator, nothing written) to completion, on the
    // worker thread. Its partial file is kept only when there is resume data.
    void cancelByProducingResumeData(std::function<void(const std::string& resumeData)> completion);

private:
    friend class NSURLSession;
    friend struct NSURLSessionTransfer;
    NSURLSessionTask(NSURLSession* session, Kind kind, const NSURLRequest& request);

    std::weak_ptr<NSURLSession> _sessionRef;
    const Kind _kind;
    const NSURLRequest _request;
    int64_t _expected = -1;
    long _statusCode = 0;
    // Worker side; see NSURLSessionTransfer.h.
    std::unique_ptr<NSURLSessionTransfer> _transfer;
};

// Events of a session's tasks, on the main thread. The methods share the
// name of their platform's delegate selectors and differ by arguments.
class NSURLSessionDelegate {
public:
    virtual ~NSURLSessionDelegate() = default;
    // A data task received bytes: every chunk since its last event, in order.
    virtual void URLSession(NSURLSession* session, NSURLSessionTask* dataTask,
                            std::vector<std::vector<unsigned char>>& chunks) = 0;
    // A download task wrote bytes to its file (expected -1 when unknown).
    virtual void URLSession(NSURLSession* session, NSURLSessionTask* downloadTask, int64_t bytesWritten,
                            int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) = 0;
    // A download task's file is in place at its destination (status below
    // 400).
    virtual void URLSession(NSURLSession* session, NSURLSessionTask* downloadTask, const std::string& location) = 0;
    // A task ended, with an error or without one (error null).
    virtual void URLSession(NSURLSession* session, NSURLSessionTask* task, const NSError* error) = 0;
};

class NSURLSession : public std::enable_shared_from_this<NSURLSession> {
public:
    // The session holds the delegate until invalidateAndCancel.
    static std::shared_ptr<NSURLSession> sessionWithDelegate(std::shared_ptr<NSURLSessionDelegate> delegate);
    ~NSURLSession();
    NSURLSession(const NSURLSession&) = delete;
    NSURLSession& operator=(const NSURLSession&) = delete;

    std::shared_ptr<NSURLSessionTask> dataTaskWithRequest(const NSURLRequest& request);
    // The body goes into a hidden file beside destination. An empty
    // destination gives a task that fails with EINVAL when resumed.
    // With a resume-record path the task keeps its resume data there while
    // it runs (see the top of this file).
    std::shared_ptr<NSURLSessionTask> downloadTaskWithRequest(const NSURLRequest& request,
                                                              const std::string& destination,
                                                              const std::string& resumeRecordPath = "");
    // As downloadTaskWithRequest, continuing from resume data made for the
    // same URL and destination.
    std::shared_ptr<NSURLSessionTask> downloadTaskWithResumeData(const std::string& resumeData,
                                                                 const NSURLRequest& request,
                                                                 const std::string& destination,
                                                                 const std::string& resumeRecordPath = "");
    // Cancels every task, waits for the worker to finish (resume-data
    // completions included) and lets the delegate go: no event follows.
    void invalidateAndCancel();
    // Most transfers running at once (unlimited until set; 0 holds every
    // task back). Set before the first task is resumed.
    void setMaximumRunningTransfers(uint32_t count);

    // Removes the partial file that resume data for destination names,
    // unless a running transfer of this process writes it. Any thread.
    static void discardResumeData(const std::string& resumeData, const std::string& destination);
    // Puts data at path in one step (a file beside it, then a rename); false
    // when it could not. Any thread.
    static bool writeResumeFile(const std::string& path, const std::string& data);
    // How long a partial file no transfer writes is kept (7 days).
    static constexpr int64_t kPartialFileMaxAgeSeconds = 7 * 24 * 3600;

private:
    friend class NSURLSessionTask;
    friend struct NSURLSessionTransfer;
    struct Command;
    struct Worker;

    explicit NSURLSession(std::shared_ptr<NSURLSessionDelegate> delegate);
    // At exit, before OpenSSL's clean-up (OpenSslExit.h): every session's
    // worker (some sessions live until the process ends) lets go of its
    // transfers, leaving partial files and resume records as they are, and
    // is joined; what the owner does later still works.
    static void stopWorkersAtExit();
    std::shared_ptr<NSURLSessionTask> makeTask(NSURLSessionTask::Kind kind, const NSURLRequest& request);
    void send(Command command);
    void runWorker();
    // Worker: queues the pending events for the main thread.
    void publish();
    // Main thread: delivers the events gathered since the last drain.
    void drain(uint64_t ticket);
    // Hands out the pending events (to the delegate when toDelegate; else
    // they are dropped).
    void deliver(bool toDelegate);

    // Main thread only.
    std::shared_ptr<NSURLSessionDelegate> _delegate;
    bool _invalidated = false;

    // Guarded by _mutex: commands for the worker, tasks with pending events,
    // and the bookkeeping of the posted drain.
    std::mutex _mutex;
    std::vector<Command> _commands;
    std::vector<std::shared_ptr<NSURLSessionTask>> _eventTasks;
    std::shared_ptr<engine::Scheduler> _scheduler;
    uint64_t _drainTicket = 0;
    uint32_t _maximumRunning = UINT32_MAX;
    bool _drainOutstanding = false;
    double _drainPostedAt = 0.0;
    void* _multi = nullptr; // for curl_multi_wakeup, set while the worker runs

    std::thread _worker;
    bool _workerStarted = false;
};

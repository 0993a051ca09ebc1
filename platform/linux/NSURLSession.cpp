// The URL session over libcurl multi (see the header).
//
// The main thread talks to the worker through a command list (resume,
// cancel, invalidate) and wakes it with curl_multi_wakeup; the worker owns
// every curl handle and file descriptor. Events go the other way: the worker
// accumulates them per task (progress sums, received chunks, the
// completion) under the session's mutex and posts one drain function at a
// time; the drain hands everything gathered so far to the delegate, so one
// frame sees at most one progress event per task. A drain that a restart of
// the scripts dropped from the scheduler is posted again after a second
// (tickets make a late duplicate harmless).
//
// The steps of one transfer are in NSURLSessionTransfer.cpp; resume records
// and partial files in NSURLSessionResume.cpp.
#include "platform/linux/NSURLSession.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "base/Log.h"
#include "base/Scheduler.h"
#include "base/Utils.h"
#include "platform/Application.h"
#include "platform/FolderHolds.h"
#include "platform/linux/CurlSetup.h"
#include "platform/linux/HttpContentDecoder.h"
#include "platform/linux/NSURLSessionResume.h"
#include "platform/linux/NSURLSessionTransfer.h"
#include "platform/linux/RunLoop.h"

using namespace urlsession;

namespace {

// The sessions whose worker has started and that are not invalidated yet.
std::mutex gWorkingSessionsMutex;
std::vector<NSURLSession*>& workingSessions()
{
    static auto* sessions = new std::vector<NSURLSession*>(); // used until the process ends
    return *sessions;
}

} // namespace

const char* const NSURLErrorDomain = "NSURLErrorDomain";
const char* const NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

void NSURLRequest::setValue(const std::string& value, const std::string& field)
{
    for (auto& entry : HTTPHeaderFields) {
        if (engine::equalsIgnoringAsciiCase(entry.first, field)) {
            entry.second = value;
            return;
        }
    }
    HTTPHeaderFields.emplace_back(field, value);
}

struct NSURLSession::Command {
    // Stop: the process is ending (see stopWorkersAtExit).
    enum class Type { Resume, Cancel, Invalidate, Stop };
    Type type;
    std::shared_ptr<NSURLSessionTask> task;
    bool produceResumeData = false;
    std::function<void(const std::string&)> completion;
};

// --- tasks ---------------------------------------------------------------------------------

NSURLSessionTask::NSURLSessionTask(NSURLSession* session, Kind kind, const NSURLRequest& request)
    : _kind(kind), _request(request), _transfer(new NSURLSessionTransfer())
{
    _transfer->session = session;
    _transfer->task = this;
}

NSURLSessionTask::~NSURLSessionTask()
{
    if (_transfer) {
        // Only handles the worker made: a task that never ran must not load
        // libcurl (in the host, its first call does) on the thread that drops it.
        if (_transfer->easy)
            curl_easy_cleanup(_transfer->easy);
        if (_transfer->headers)
            curl_slist_free_all(_transfer->headers);
        if (_transfer->fd >= 0)
            close(_transfer->fd);
    }
}

void NSURLSessionTask::resume()
{
    if (auto session = _sessionRef.lock())
        session->send({NSURLSession::Command::Type::Resume, shared_from_this(), false, nullptr});
}

void NSURLSessionTask::cancel()
{
    if (auto session = _sessionRef.lock())
        session->send({NSURLSession::Command::Type::Cancel, shared_from_this(), false, nullptr});
}

void NSURLSessionTask::cancelByProducingResumeData(std::function<void(const std::string&)> completion)
{
    if (auto session = _sessionRef.lock())
        session->send({NSURLSession::Command::Type::Cancel, shared_from_this(), true, std::move(completion)});
}

// --- the session ---------------------------------------------------------------------------

// curl is set up by the worker, which the first command starts, and on a
// thread of its own (CurlSetup::globalInitOnItsThread): neither a session
// made early (a hot-update manager's, made in a frame) nor its first task
// costs the thread that makes them the library's start-up, which in the
// host loads libcurl, its dependencies and the TLS configuration; nor the
// exit handler that stops the workers (CurlSetup::stopAtExit).
NSURLSession::NSURLSession(std::shared_ptr<NSURLSessionDelegate> delegate) : _delegate(std::move(delegate)) {}

NSURLSession::~NSURLSession() { invalidateAndCancel(); }

std::shared_ptr<NSURLSession> NSURLSession::sessionWithDelegate(std::shared_ptr<NSURLSessionDelegate> delegate)
{
    return std::shared_ptr<NSURLSession>(new NSURLSession(std::move(delegate)));
}

std::shared_ptr<NSURLSessionTask> NSURLSession::makeTask(NSURLSessionTask::Kind kind, const NSURLRequest& request)
{
    std::shared_ptr<NSURLSessionTask> task(new NSURLSessionTask(this, kind, request));
    task->_sessionRef = weak_from_this();
    return task;
}

std::shared_ptr<NSURLSessionTask> NSURLSession::dataTaskWithRequest(const NSURLRequest& request)
{
    return makeTask(NSURLSessionTask::Kind::Data, request);
}

std::shared_ptr<NSURLSessionTask> NSURLSession::downloadTaskWithRequest(const NSURLRequest& request,
                                                                        const std::string& destination,
                                                                        const std::string& resumeRecordPath)
{
    auto task = makeTask(NSURLSessionTask::Kind::Download, request);
    task->_transfer->destination = destination;
    // Only beside its destination, with a name of its own.
    if (!destination.empty() && resumeRecordPath.size() > destination.size() &&
        resumeRecordPath.compare(0, destination.size(), destination) == 0 &&
        resumeRecordPath.find('/', destination.size()) == std::string::npos)
        task->_transfer->recordPath = resumeRecordPath;
    return task;
}

std::shared_ptr<NSURLSessionTask> NSURLSession::downloadTaskWithResumeData(const std::string& resumeData,
                                                                           const NSURLRequest& request,
                                                                           const std::string& destination,
                                                                           const std::string& resumeRecordPath)
{
    auto task = downloadTaskWithRequest(request, destination, resumeRecordPath);
    task->_transfer->resumeData = resumeData;
    return task;
}

void NSURLSession::send(Command command)
{
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (_invalidated && command.type != Command::Type::Invalidate)
            return;
        // Events go to the scheduler of the application running now (frames
        // drive it); without one, to the run loop's main queue.
        _scheduler = engine::Application::shared() ? engine::Application::scheduler() : nullptr;
        if (!_workerStarted) {
            try {
                // Only noted here: the stop's exit handler is registered as
                // libcurl is set up, on the set-up's thread (registering it
                // here would initialise libcrypto, which the host loads on
                // first use, on the main thread).
                CurlSetup::stopAtExit(&NSURLSession::stopWorkersAtExit);
                _worker = std::thread([this] { runWorker(); });
                _workerStarted = true;
                std::lock_guard<std::mutex> working(gWorkingSessionsMutex);
                workingSessions().push_back(this);
            } catch (const std::system_error& e) {
                engine::printLog("Downloader: cannot start the network thread: %s", e.what());
            }
        }
        if (_workerStarted) {
            _commands.push_back(std::move(command));
            if (_multi)
                curl_multi_wakeup(static_cast<CURLM*>(_multi));
            return;
        }
    }
    // Without a worker the task ends here, with an error.
    if (!command.task || command.task->_transfer->state == NSURLSessionTransfer::State::Completed)
        return;
    if (command.completion)
        command.completion(std::string());
    NSURLSessionTransfer& t = *command.task->_transfer;
    t.state = NSURLSessionTransfer::State::Completed;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        t.pending.completed = true;
        t.pending.hasError = true;
        t.pending.error = {NSURLErrorDomain, CURLE_FAILED_INIT, "cannot start the network thread"};
        t.queueEvent();
    }
    publish();
}

void NSURLSession::setMaximumRunningTransfers(uint32_t count)
{
    std::lock_guard<std::mutex> guard(_mutex);
    _maximumRunning = count;
}

void NSURLSession::invalidateAndCancel()
{
    if (_invalidated)
        return;
    // No event reaches the delegate from here on.
    std::shared_ptr<NSURLSessionDelegate> delegate = std::move(_delegate);
    bool started;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        started = _workerStarted;
    }
    if (started) {
        send({Command::Type::Invalidate, nullptr, false, nullptr});
        _invalidated = true;
        if (_worker.joinable())
            _worker.join();
        std::lock_guard<std::mutex> working(gWorkingSessionsMutex);
        auto& sessions = workingSessions();
        sessions.erase(std::remove(sessions.begin(), sessions.end(), this), sessions.end());
    }
    _invalidated = true;
    deliver(false); // drops what was still pending
}

void NSURLSession::stopWorkersAtExit()
{
    std::vector<NSURLSession*> sessions;
    {
        std::lock_guard<std::mutex> working(gWorkingSessionsMutex);
        sessions = workingSessions();
    }
    // The worker lets go of its transfers where they are (partial files and
    // resume records stay); the session stays as it is for its owner's
    // later calls (an invalidation then finds the worker gone). Sessions are
    // the main thread's, and so is exit.
    for (NSURLSession* session : sessions) {
        session->send({Command::Type::Stop, nullptr, false, nullptr});
        if (session->_worker.joinable())
            session->_worker.join();
    }
}

void NSURLSession::publish()
{
    uint64_t ticket;
    std::shared_ptr<engine::Scheduler> scheduler;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (_eventTasks.empty())
            return;
        const double now = monotonicSeconds();
        if (_drainOutstanding && now - _drainPostedAt < 1.0)
            return;
        ticket = ++_drainTicket;
        _drainOutstanding = true;
        _drainPostedAt = now;
        scheduler = _scheduler;
    }
    std::weak_ptr<NSURLSession> weak = weak_from_this();
    auto drain = [weak, ticket] {
        if (auto session = weak.lock())
            session->drain(ticket);
    };
    if (scheduler)
        scheduler->postToMainThread(drain);
    else
        RunLoop::main().dispatchAsync(drain);
}

void NSURLSession::drain(uint64_t ticket)
{
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (ticket != _drainTicket)
            return;
        _drainOutstanding = false;
    }
    deliver(true);
}

void NSURLSession::deliver(bool toDelegate)
{
    std::vector<std::shared_ptr<NSURLSessionTask>> tasks;
    std::vector<PendingEvents> events;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        tasks.swap(_eventTasks);
        events.reserve(tasks.size());
        for (auto& task : tasks) {
            events.push_back(std::move(task->_transfer->pending));
            task->_transfer->pending = PendingEvents();
        }
    }
    // A callback may invalidate the session (and drop its owner's last hold).
    std::shared_ptr<NSURLSession> self = shared_from_this();
    for (size_t i = 0; i < tasks.size(); ++i) {
        NSURLSessionTask* task = tasks[i].get();
        PendingEvents& event = events[i];
        task->_expected = event.expected;
        if (event.status)
            task->_statusCode = event.status;
        std::shared_ptr<NSURLSessionDelegate> delegate = toDelegate ? _delegate : nullptr;
        if (delegate && task->_kind == NSURLSessionTask::Kind::Data && !event.chunks.empty())
            delegate->URLSession(this, task, event.chunks);
        if (delegate && task->_kind == NSURLSessionTask::Kind::Download && event.bytes > 0)
            delegate->URLSession(this, task, event.bytes, event.total, event.expected);
        if (!event.completed)
            continue;
        delegate = toDelegate ? _delegate : nullptr;
        if (delegate && !event.location.empty())
            delegate->URLSession(this, task, event.location);
        delegate = toDelegate ? _delegate : nullptr;
        if (delegate)
            delegate->URLSession(this, task, event.hasError ? &event.error : nullptr);
    }
}

// --- the worker ----------------------------------------------------------------------------

namespace {

struct WorkerState {
    CURLM* multi = nullptr;
    std::unordered_map<NSURLSessionTask*, std::shared_ptr<NSURLSessionTask>> running;
    // Resumed beyond the limit, in resume order (cancelled ones are skipped
    // when their turn comes).
    std::deque<std::shared_ptr<NSURLSessionTask>> waiting;
};

} // namespace

void NSURLSession::runWorker()
{
    CurlSetup::globalInitOnItsThread();
    WorkerState worker;
    worker.multi = curl_multi_init();
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _multi = worker.multi;
    }

    // Ends a task: its final event, with an error or a finished file.
    auto complete = [this](const std::shared_ptr<NSURLSessionTask>& task, const NSError* error,
                           const std::string& location) {
        NSURLSessionTransfer& t = *task->_transfer;
        t.state = NSURLSessionTransfer::State::Completed;
        // A partial file still here is kept for its resume data.
        if (t.partialClaimed)
            releasePartial(t.partialPath);
        t.partialClaimed = false;
        std::lock_guard<std::mutex> guard(_mutex);
        t.pending.completed = true;
        t.pending.hasError = error != nullptr;
        if (error)
            t.pending.error = *error;
        t.pending.location = location;
        t.pending.status = t.status;
        t.pending.expected = t.expected;
        t.queueEvent();
    };
    auto releaseHandle = [&worker](NSURLSessionTransfer& t) {
        if (t.easy) {
            curl_multi_remove_handle(worker.multi, t.easy);
            curl_easy_cleanup(t.easy);
            t.easy = nullptr;
        }
        curl_slist_free_all(t.headers);
        t.headers = nullptr;
    };
    auto cancelled = NSError{NSURLErrorDomain, NSURLErrorCancelled, "cancelled"};

    auto maximumRunning = [this] {
        std::lock_guard<std::mutex> guard(_mutex);
        return static_cast<size_t>(_maximumRunning);
    };

    auto start = [&](const std::shared_ptr<NSURLSessionTask>& task) {
        NSURLSessionTransfer& t = *task->_transfer;
        if (t.state != NSURLSessionTransfer::State::Suspended)
            return;
        if (worker.running.size() >= maximumRunning()) {
            worker.waiting.push_back(task);
            return;
        }
        if (task->_kind == NSURLSessionTask::Kind::Download && t.destination.empty()) {
            NSError error{NSPOSIXErrorDomain, EINVAL, "no destination for the download"};
            complete(task, &error, std::string());
            return;
        }
        for (const auto& field : task->_request.HTTPHeaderFields) {
            if (field.first.empty() || field.first.find(':') != std::string::npos ||
                CurlSetup::hasLineBreakOrNul(field.first) || CurlSetup::hasLineBreakOrNul(field.second)) {
                NSError error{NSURLErrorDomain, CURLE_BAD_FUNCTION_ARGUMENT,
                              "header field refused (empty name, colon or line break): " + field.first};
                complete(task, &error, std::string());
                return;
            }
        }
        ResumeRecord record;
        const bool decoded = !t.resumeData.empty() && decodeResume(t.resumeData, &record);
        if (task->_kind == NSURLSessionTask::Kind::Download && !t.recordPath.empty()) {
            // Other partial files of the destination: nothing resumes them.
            const bool named = decoded && isPartialFor(record.partial, t.destination);
            sweepPartials(t.destination, t.recordPath.substr(t.destination.size()), named ? record.partial : "");
        }
        if (!t.resumeData.empty()) {
            struct stat info;
            // Only the bytes the record claims are trusted: what follows
            // them (written after the last checkpoint, or a tail a crash or
            // another program left) is cut off. A file shorter than the
            // record does not fit it, nor a record without the whole file's
            // length (an earlier version's), which a resumed answer must
            // match.
            const bool fits = decoded && record.url == task->_request.URL &&
                              isPartialFor(record.partial, t.destination) &&
                              lstat(record.partial.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                              info.st_size >= record.length && !CurlSetup::hasLineBreakOrNul(record.validator) &&
                              record.total >= record.length;
            if (fits && record.length > 0 && claimPartial(record.partial)) {
                t.resuming = true;
                t.partialPath = record.partial;
                t.partialClaimed = true;
                t.base = record.length;
                t.total = record.total;
                t.validator = record.validator;
            } else {
                // A record of nothing yet is not worth a line.
                if (!(fits && record.length == 0))
                    engine::printLog("Downloader: resume data for %s does not fit; downloading from the start",
                                     t.destination.c_str());
                // Unless another transfer writes it, its partial file goes.
                if (decoded && !t.recordPath.empty() && isPartialFor(record.partial, t.destination) &&
                    claimPartial(record.partial)) {
                    unlink(record.partial.c_str());
                    releasePartial(record.partial);
                }
            }
        }
        if (!t.setUp() || curl_multi_add_handle(worker.multi, t.easy) != CURLM_OK) {
            releaseHandle(t);
            NSError error{NSURLErrorDomain, CURLE_FAILED_INIT, "cannot set up the transfer"};
            complete(task, &error, std::string());
            return;
        }
        t.state = NSURLSessionTransfer::State::Running;
        worker.running[task.get()] = task;
    };

    auto cancel = [&](const Command& command) {
        const std::shared_ptr<NSURLSessionTask>& task = command.task;
        NSURLSessionTransfer& t = *task->_transfer;
        if (t.state == NSURLSessionTransfer::State::Completed) {
            if (command.completion)
                command.completion(std::string());
            return;
        }
        std::string resumeData;
        if (t.state == NSURLSessionTransfer::State::Suspended) {
            // Held back: resume data it was made from stays valid.
            resumeData = t.resumeData;
        } else {
            releaseHandle(t);
            worker.running.erase(task.get());
            // The resume data claims every byte written: they go to disk first.
            const bool synced =
                command.produceResumeData && t.abort == NSURLSessionTransfer::Abort::None && t.syncPartial();
            t.closePartial();
            if (synced && t.abort == NSURLSessionTransfer::Abort::None)
                resumeData = t.resumeDataNow();
            if (resumeData.empty() && t.partialOwned)
                t.discardPartial();
        }
        // The partial file is no longer written: its resume data decides.
        t.recordWritten = false;
        t.letGoOfPartial();
        if (command.completion)
            command.completion(command.produceResumeData ? resumeData : std::string());
        complete(task, &cancelled, std::string());
    };

    auto restart = [&](NSURLSessionTransfer& t) {
        releaseHandle(t);
        t.discardPartial();
        t.resuming = false;
        t.restarted = true;
        t.bodyDecided = false;
        t.headerEnded = false;
        t.abort = NSURLSessionTransfer::Abort::None;
        t.base = 0;
        t.received = 0;
        t.written = 0;
        t.total = -1;
        t.decoder.reset();
        t.validator.clear();
        t.status = 0;
        if (!t.setUp() || curl_multi_add_handle(worker.multi, t.easy) != CURLM_OK)
            return false;
        return true;
    };

    auto finish = [&](CURL* easy, CURLcode result) {
        NSURLSessionTask* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        auto found = worker.running.find(raw);
        if (found == worker.running.end())
            return;
        std::shared_ptr<NSURLSessionTask> task = found->second;
        NSURLSessionTransfer& t = *task->_transfer;
        // libcurl takes a connection that closes inside the header section
        // for a response without a body: it is only the start of one, and
        // nothing is decided (no file opened) on it.
        if (result == CURLE_OK && !t.headerEnded && t.abort == NSURLSessionTransfer::Abort::None)
            t.abort = NSURLSessionTransfer::Abort::HeaderCut;
        if (CurlSetup::refusedForCodings(result, t.errorBuffer) && t.abort == NSURLSessionTransfer::Abort::None)
            t.notWhole(HttpContentDecoder::tooManyCodings());
        if (result == CURLE_OK && !t.bodyDecided && t.abort == NSURLSessionTransfer::Abort::None)
            t.decideBody(); // an empty body
        // Whole only at the length the server announced for the file, and
        // with its coded stream (if any) at its end.
        if (result == CURLE_OK && task->_kind == NSURLSessionTask::Kind::Download &&
            t.abort == NSURLSessionTransfer::Abort::None && t.total >= 0 && t.base + t.received != t.total)
            t.notWhole("ends at byte " + std::to_string(t.base + t.received) + " of " + std::to_string(t.total));
        if (result == CURLE_OK && t.abort == NSURLSessionTransfer::Abort::None)
            t.decodedWhole();
        if (t.abort == NSURLSessionTransfer::Abort::Restart && !t.restarted && restart(t))
            return;
        worker.running.erase(found);
        if (t.status == 0)
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
        t.closePartial();
        // (Read before the handle goes: the refused URL is the handle's.)
        const std::string curlFailure =
            result == CURLE_OK ? std::string() : CurlSetup::failureText(easy, result, t.errorBuffer);
        releaseHandle(t);

        NSError error;
        bool failed = true;
        using Abort = NSURLSessionTransfer::Abort;
        if (t.abort == Abort::FileError) {
            error = {NSPOSIXErrorDomain, t.fileErrno, t.fileError};
        } else if (t.abort == Abort::TooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            error = {NSURLErrorDomain, CURLE_FILESIZE_EXCEEDED, curl_easy_strerror(CURLE_FILESIZE_EXCEEDED)};
        } else if (t.abort == Abort::Restart) {
            error = {NSURLErrorDomain, CURLE_RANGE_ERROR, "the server answered the resumed request out of range"};
        } else if (t.abort == Abort::HeaderCut) {
            error = {NSURLErrorDomain, CURLE_PARTIAL_FILE, "the connection closed inside the response's header"};
        } else if (t.abort == Abort::NotWhole) {
            error = {NSURLErrorDomain, CURLE_PARTIAL_FILE, "Downloader: " + t.notWholeReason};
        } else if (t.timedOut) {
            error = {NSURLErrorDomain, CURLE_OPERATION_TIMEDOUT,
                     "Operation timed out: no data for " + std::to_string(static_cast<long>(t.idleLimit)) + " seconds"};
        } else if (t.abort == Abort::BadStatus) {
            failed = false; // the status tells; no file was written
        } else if (result != CURLE_OK) {
            error = {NSURLErrorDomain, result, curlFailure};
        } else {
            failed = false;
        }
        std::string location;
        if (!failed && task->_kind == NSURLSessionTask::Kind::Download && t.abort == Abort::None) {
            // Not put in a folder an update is replacing: it would go with it.
            engine::FolderHolds::Change change({t.destination});
            if (!change.allowed()) {
                failed = true;
                t.refuseDestination(change.refusal());
                error = {NSPOSIXErrorDomain, t.fileErrno, t.fileError};
            } else if (rename(t.partialPath.c_str(), t.destination.c_str()) == 0) {
                location = t.destination;
                t.letGoOfPartial();
                t.partialPath.clear();
            } else {
                failed = true;
                const int code = errno;
                error = {NSPOSIXErrorDomain, code, "cannot put the download at " + t.destination + ": " + strerror(code)};
            }
        }
        if (failed && t.partialOwned)
            t.discardPartial();
        complete(task, failed ? &error : nullptr, location);
    };

    // Fills the slots that ended transfers left, here on the worker.
    auto startWaiting = [&] {
        while (!worker.waiting.empty() && worker.running.size() < maximumRunning()) {
            std::shared_ptr<NSURLSessionTask> next = std::move(worker.waiting.front());
            worker.waiting.pop_front();
            start(next);
        }
    };

    bool quit = false, processEnding = false;
    while (!quit) {
        std::vector<Command> commands;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            commands.swap(_commands);
        }
        for (Command& command : commands) {
            if (command.type == Command::Type::Resume)
                start(command.task);
            else if (command.type == Command::Type::Cancel)
                cancel(command);
            else
                quit = true;
            processEnding = processEnding || command.type == Command::Type::Stop;
        }
        if (quit)
            break;
        startWaiting(); // cancellations free slots too
        int stillRunning = 0;
        curl_multi_perform(worker.multi, &stillRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(worker.multi, &left)) {
            if (message->msg == CURLMSG_DONE)
                finish(message->easy_handle, message->data.result);
        }
        startWaiting();
        // Records of running downloads follow what reached the disk, so a
        // process that ends resumes from there.
        const double now = monotonicSeconds();
        double nextCheckpoint = now + 1.0;
        for (auto& entry : worker.running) {
            NSURLSessionTransfer& t = *entry.second->_transfer;
            t.checkpoint(now);
            if (t.recordWritten && t.fd >= 0 && t.base + t.written > t.recordedLength)
                nextCheckpoint = std::min(nextCheckpoint, t.lastCheckpoint + kCheckpointSeconds);
        }
        publish();
        int timeoutMs = std::max(1, static_cast<int>((nextCheckpoint - now) * 1000.0 + 1.0));
        {
            std::lock_guard<std::mutex> guard(_mutex);
            if (_drainOutstanding)
                timeoutMs = std::min(timeoutMs, 100); // to notice a drain that never ran
        }
        curl_multi_poll(worker.multi, nullptr, 0, timeoutMs, nullptr);
    }

    for (auto& entry : worker.running) {
        NSURLSessionTransfer& t = *entry.second->_transfer;
        releaseHandle(t);
        t.closePartial();
        // At the process's end a download keeps its partial file and resume
        // record, as when the process is killed: the next launch resumes it.
        // A partial file no record names (a coded body, one too small to
        // keep, one of unknown length) is resumed by nothing: it goes.
        if (processEnding && (t.recordWritten || !t.partialOwned))
            continue;
        if (t.partialOwned)
            t.discardPartial();
        else
            t.letGoOfPartial();
        t.state = NSURLSessionTransfer::State::Completed;
    }
    worker.running.clear();
    worker.waiting.clear();
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _multi = nullptr;
    }
    curl_multi_cleanup(worker.multi);
}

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
#include "platform/linux/NSURLSession.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/Log.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/linux/CurlSetup.h"
#include "platform/linux/RunLoop.h"

const char* const NSURLErrorDomain = "NSURLErrorDomain";
const char* const NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

namespace {

// Bytes libcurl hands to the write callback at most at once.
constexpr long kReceiveBufferSize = 256 * 1024;
// A data task holds its body in memory (twice while it is handed over):
// larger bodies fail rather than exhaust memory.
constexpr curl_off_t kMaxDataTaskBytes = curl_off_t(512) << 20;
constexpr int kMaxRedirects = 16;
// Version 2 records say how many of the partial file's bytes are the body's
// and on disk; version 1 records did not, and are not followed.
constexpr const char* kResumeMagic = "engine-download-resume 2";
constexpr const char* kPartialSuffix = ".part";
// Resume data is a few short lines; anything longer is not ours.
constexpr size_t kMaxResumeDataLength = 64 * 1024;
// How often a running download's record is brought up to what is on disk.
constexpr double kCheckpointSeconds = 1.0;

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool hasLineBreakOrNul(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

struct ResumeRecord {
    std::string url;
    std::string validator;
    std::string partial;
    // The partial file's first `length` bytes are the body's and on disk;
    // anything after them is not trusted.
    int64_t length = 0;
};

std::string encodeResume(const ResumeRecord& record)
{
    std::string text = kResumeMagic;
    text += "\nurl " + record.url;
    text += "\nvalidator " + record.validator;
    text += "\npartial " + record.partial;
    text += "\nlength " + std::to_string(record.length) + "\n";
    return text;
}

bool decodeResume(const std::string& text, ResumeRecord* out)
{
    if (text.size() > kMaxResumeDataLength || text.find('\0') != std::string::npos)
        return false;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kResumeMagic)
        return false;
    bool haveLength = false;
    while (std::getline(lines, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "url") {
            out->url = value;
        } else if (key == "validator") {
            out->validator = value;
        } else if (key == "partial") {
            out->partial = value;
        } else if (key == "length") {
            char* end = nullptr;
            errno = 0;
            long long length = strtoll(value.c_str(), &end, 10);
            haveLength = errno == 0 && end && *end == '\0' && length >= 0;
            out->length = length;
        }
    }
    return haveLength && !out->url.empty() && !out->validator.empty() && !out->partial.empty();
}

// Partial files of a destination are hidden files in its folder named
// ".<name>.XXXXXX.part": resume data naming any other file is not followed.
bool isPartialFor(const std::string& partial, const std::string& destination)
{
    if (destination.empty() || folderOf(partial) != folderOf(destination))
        return false;
    const std::string name = nameOf(partial);
    const std::string prefix = "." + nameOf(destination) + ".";
    const std::string suffix = kPartialSuffix;
    return name.size() == prefix.size() + 6 + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           name.find('/') == std::string::npos;
}

// Partial files of this process's running transfers, and what the first
// look of the process into each download folder found there. Leaked: a
// process may exit while its workers still run.
struct PartialFiles {
    std::mutex mutex;
    std::unordered_set<std::string> inUse;
    std::unordered_set<std::string> listedFolders;
    // Destination -> partial files of it found at that first look.
    std::unordered_map<std::string, std::vector<std::string>> found;
};

PartialFiles& partialFiles()
{
    static PartialFiles* files = new PartialFiles();
    return *files;
}

// A name of the form ".<name>.XXXXXX.part": the destination's name, or empty.
std::string destinationNameOfPartial(const std::string& name)
{
    const size_t tail = 1 + 6 + strlen(kPartialSuffix);
    if (name.size() < 2 + tail || name[0] != '.' || name[name.size() - tail] != '.' ||
        name.compare(name.size() - strlen(kPartialSuffix), strlen(kPartialSuffix), kPartialSuffix) != 0)
        return std::string();
    return name.substr(1, name.size() - tail - 1);
}

bool claimPartial(const std::string& path)
{
    PartialFiles& files = partialFiles();
    std::lock_guard<std::mutex> guard(files.mutex);
    return files.inUse.insert(path).second;
}

void releasePartial(const std::string& path)
{
    PartialFiles& files = partialFiles();
    std::lock_guard<std::mutex> guard(files.mutex);
    files.inUse.erase(path);
}

// Removes the resume record at recordPath when it names partial.
void removeRecordNaming(const std::string& recordPath, const std::string& partial)
{
    std::string text;
    struct stat info;
    if (recordPath.empty() || lstat(recordPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<size_t>(info.st_size) > kMaxResumeDataLength)
        return;
    int fd = open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    text.resize(static_cast<size_t>(info.st_size));
    const ssize_t n = read(fd, &text[0], text.size());
    close(fd);
    ResumeRecord record;
    if (n == static_cast<ssize_t>(text.size()) && decodeResume(text, &record) && record.partial == partial)
        unlink(recordPath.c_str());
}

// The partial files no task will resume, before a download to destination
// starts (see the header): the destination's others than `keep`, and at the
// process's first look into the folder, those not written for a week (with
// their records, the records being the destinations plus recordSuffix).
void sweepPartials(const std::string& destination, const std::string& recordSuffix, const std::string& keep)
{
    PartialFiles& files = partialFiles();
    std::lock_guard<std::mutex> guard(files.mutex);
    const std::string folder = folderOf(destination);
    if (files.listedFolders.insert(folder).second) {
        if (DIR* dir = opendir(folder.c_str())) {
            const time_t now = time(nullptr);
            while (struct dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                const std::string of = destinationNameOfPartial(name);
                const std::string path = folder + "/" + name;
                struct stat info;
                if (of.empty() || files.inUse.count(path) || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                    continue;
                if (now - info.st_mtime > NSURLSession::kPartialFileMaxAgeSeconds) {
                    removeRecordNaming(folder + "/" + of + recordSuffix, path);
                    unlink(path.c_str());
                } else {
                    files.found[folder + "/" + of].push_back(path);
                }
            }
            closedir(dir);
        }
    }
    auto found = files.found.find(destination);
    if (found == files.found.end())
        return;
    for (const std::string& path : found->second) {
        if (path != keep && !files.inUse.count(path))
            unlink(path.c_str());
    }
    files.found.erase(found);
}

// The value after "bytes " of a Content-Range header: its first position,
// or -1.
int64_t contentRangeStart(const std::string& value)
{
    if (!startsWithNoCase(value, "bytes "))
        return -1;
    char* end = nullptr;
    long long start = strtoll(value.c_str() + 6, &end, 10);
    return end && *end == '-' ? start : -1;
}

} // namespace

void NSURLRequest::setValue(const std::string& value, const std::string& field)
{
    for (auto& entry : HTTPHeaderFields) {
        if (strcasecmp(entry.first.c_str(), field.c_str()) == 0) {
            entry.second = value;
            return;
        }
    }
    HTTPHeaderFields.emplace_back(field, value);
}

// Events of one task waiting for the main thread (under the session mutex).
struct PendingEvents {
    bool queued = false;
    int64_t bytes = 0;
    int64_t total = 0;
    int64_t expected = -1;
    long status = 0;
    std::vector<std::vector<unsigned char>> chunks;
    bool completed = false;
    bool hasError = false;
    NSError error;
    std::string location;
};

// The worker's side of a task, and its pending events.
struct NSURLSessionTransfer {
    enum class State { Suspended, Running, Completed };
    enum class Abort { None, BadStatus, Restart, FileError, TooLarge };

    // Set at creation, read by the worker.
    std::string destination;
    std::string resumeData;
    std::string recordPath; // where the resume data is kept while it runs

    PendingEvents pending; // under the session mutex

    // Worker only.
    NSURLSession* session = nullptr;
    NSURLSessionTask* task = nullptr;
    State state = State::Suspended;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    std::string partialPath;
    int fd = -1;
    bool partialOwned = false; // this transfer created or changed the partial file
    bool partialClaimed = false; // entered among the partial files in use
    bool recordWritten = false;  // recordPath names the partial file
    bool resuming = false;
    bool restarted = false;
    bool bodyDecided = false;
    Abort abort = Abort::None;
    int fileErrno = 0;
    std::string fileError;
    long status = 0;
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    std::string validator;
    int64_t base = 0;    // where this response's body starts in the file
    int64_t written = 0; // body bytes of this response
    int64_t expected = -1;
    int64_t recordedLength = 0; // what the record at recordPath claims
    double lastCheckpoint = 0.0;

    double idleLimit = 60.0;
    double lastActivity = 0.0;
    bool timedOut = false;

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static int onTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static size_t onBody(char* data, size_t size, size_t count, void* self);

    bool setUp();
    bool decideBody();
    // The final response names another version than the validator sent.
    bool validatorChanged() const;
    bool openPartial(bool fresh);
    void failFile(int error, const std::string& what);
    void closePartial();
    void discardPartial();
    // After the partial file leaves (discarded or in place): its claim and
    // the record naming it go.
    void letGoOfPartial();
    // Keeps (or drops) the resume record of the body now being written.
    void keepRecord();
    // Makes what was written durable; false when it could not (a file that
    // cannot be synchronised, or a write error, which fails the transfer).
    bool syncPartial();
    // Brings the record up to the bytes written, once they are on disk.
    void checkpoint(double now);
    bool checkpointDue(double now) const;
    std::string recordText(int64_t length) const;
    // After syncPartial: resume data for every byte written.
    std::string resumeDataNow() const;
    void queueEvent(); // caller holds the session mutex
};

struct NSURLSession::Command {
    enum class Type { Resume, Cancel, Invalidate };
    Type type;
    std::shared_ptr<NSURLSessionTask> task;
    bool produceResumeData = false;
    std::function<void(const std::string&)> completion;
};

// --- the worker's transfer steps ---------------------------------------------------------

void NSURLSessionTransfer::queueEvent()
{
    if (pending.queued)
        return;
    pending.queued = true;
    session->_eventTasks.push_back(task->shared_from_this());
}

void NSURLSessionTransfer::failFile(int error, const std::string& what)
{
    abort = Abort::FileError;
    fileErrno = error;
    fileError = what + ": " + strerror(error);
}

void NSURLSessionTransfer::closePartial()
{
    if (fd >= 0) {
        if (close(fd) != 0 && abort == Abort::None)
            failFile(errno, "cannot write " + partialPath);
        fd = -1;
    }
}

void NSURLSessionTransfer::discardPartial()
{
    closePartial();
    if (!partialPath.empty())
        unlink(partialPath.c_str());
    letGoOfPartial();
    partialPath.clear();
    partialOwned = false;
}

void NSURLSessionTransfer::letGoOfPartial()
{
    if (recordWritten)
        removeRecordNaming(recordPath, partialPath);
    recordWritten = false;
    if (partialClaimed)
        releasePartial(partialPath);
    partialClaimed = false;
}

std::string NSURLSessionTransfer::recordText(int64_t length) const
{
    if (partialPath.empty() || validator.empty() || hasLineBreakOrNul(validator) ||
        hasLineBreakOrNul(task->_request.URL))
        return std::string();
    return encodeResume(ResumeRecord{task->_request.URL, validator, partialPath, length});
}

void NSURLSessionTransfer::keepRecord()
{
    if (recordPath.empty())
        return;
    // Small bodies are fetched again whole: not worth a file each.
    constexpr int64_t kSmallestKept = 64 * 1024;
    const bool worthKeeping = expected < 0 || expected >= kSmallestKept;
    // The bytes before this body are those a record already claimed (or
    // none): on disk. The body's own are claimed at checkpoints.
    const std::string data = worthKeeping ? recordText(base) : std::string();
    recordWritten = !data.empty() && NSURLSession::writeResumeFile(recordPath, data);
    recordedLength = base;
    lastCheckpoint = monotonicSeconds();
    if (!recordWritten)
        unlink(recordPath.c_str()); // it names a partial file no longer kept
}

bool NSURLSessionTransfer::syncPartial()
{
    if (fd < 0)
        return true; // nothing written here: what precedes was on disk already
    int result;
    do {
        result = fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return true;
    // A file system that cannot synchronise keeps what it keeps; any other
    // error means written bytes may be lost.
    if (errno != EINVAL && abort == Abort::None)
        failFile(errno, "cannot write " + partialPath);
    return false;
}

bool NSURLSessionTransfer::checkpointDue(double now) const
{
    return recordWritten && fd >= 0 && abort == Abort::None && base + written > recordedLength &&
           now - lastCheckpoint >= kCheckpointSeconds;
}

void NSURLSessionTransfer::checkpoint(double now)
{
    if (!checkpointDue(now))
        return;
    lastCheckpoint = now;
    const int64_t length = base + written;
    if (!syncPartial())
        return;
    const std::string data = recordText(length);
    if (!data.empty() && NSURLSession::writeResumeFile(recordPath, data))
        recordedLength = length;
}

std::string NSURLSessionTransfer::resumeDataNow() const
{
    return base + written > 0 ? recordText(base + written) : std::string();
}

bool NSURLSessionTransfer::openPartial(bool fresh)
{
    if (fresh) {
        // Made as any new file of the process is (mode 0666 less the umask),
        // since it becomes the destination as it stands: a temporary file's
        // 0600 would make every download private to its owner.
        static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        thread_local std::mt19937_64 random{std::random_device{}()};
        const std::string prefix = folderOf(destination) + "/." + nameOf(destination) + ".";
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            std::string path = prefix;
            for (int i = 0; i < 6; ++i)
                path += kLetters[random() % (sizeof kLetters - 1)];
            path += kPartialSuffix;
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                partialPath = path;
                partialOwned = true;
                partialClaimed = claimPartial(path);
                return true;
            }
            error = errno;
        }
        failFile(error, "cannot write beside " + destination);
        return false;
    }
    fd = open(partialPath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ftruncate(fd, base) != 0 || lseek(fd, base, SEEK_SET) != base) {
        failFile(errno, "cannot continue " + partialPath);
        return false;
    }
    partialOwned = true;
    return true;
}

bool NSURLSessionTransfer::setUp()
{
    easy = curl_easy_init();
    if (!easy)
        return false;
    const NSURLRequest& request = task->_request;
    // http and https only, verified TLS peers, the shared cookies and caches.
    CurlSetup::applyDefaults(easy);
    curl_easy_setopt(easy, CURLOPT_URL, request.URL.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    const long timeout = request.timeoutInterval > 0 ? static_cast<long>(request.timeoutInterval + 0.5) : 60L;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);
    // The idle limit is kept here: libcurl's low-speed check averages over
    // several seconds and would let a stalled server hold on longer.
    idleLimit = static_cast<double>(timeout);
    lastActivity = monotonicSeconds();
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &NSURLSessionTransfer::onTick);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &NSURLSessionTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &NSURLSessionTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, task);
    if (task->_kind == NSURLSessionTask::Kind::Data) {
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, kMaxDataTaskBytes);
    } else {
        // Bodies in memory may come in any encoding libcurl decodes; files
        // keep the server's bytes, so that ranges line up when they resume.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
    }

    curl_slist_free_all(headers);
    headers = nullptr;
    for (const auto& field : request.HTTPHeaderFields)
        headers = curl_slist_append(headers, CurlSetup::headerLine(field.first, field.second).c_str());
    if (resuming) {
        headers = curl_slist_append(headers, ("If-Range: " + validator).c_str());
        curl_easy_setopt(easy, CURLOPT_RANGE, (std::to_string(base) + "-").c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    return true;
}

size_t NSURLSessionTransfer::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<NSURLSessionTransfer*>(self);
    const size_t length = size * count;
    t->lastActivity = monotonicSeconds();
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (startsWithNoCase(line, "HTTP/")) {
        // A new response (after a redirect or an interim one).
        t->etag.clear();
        t->lastModified.clear();
        t->contentRange.clear();
        return length;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return length;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    const std::string name = line.substr(0, colon);
    if (strcasecmp(name.c_str(), "ETag") == 0)
        t->etag = value;
    else if (strcasecmp(name.c_str(), "Last-Modified") == 0)
        t->lastModified = value;
    else if (strcasecmp(name.c_str(), "Content-Range") == 0)
        t->contentRange = value;
    return length;
}

// Called by libcurl about once a second and while bytes flow: ends a
// transfer that has received nothing for its idle limit.
int NSURLSessionTransfer::onTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<NSURLSessionTransfer*>(self);
    if (monotonicSeconds() - t->lastActivity < t->idleLimit)
        return 0;
    t->timedOut = true;
    return 1;
}

// Decides, once the final response's headers are in, where its body goes.
bool NSURLSessionTransfer::decideBody()
{
    bodyDecided = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (task->_kind == NSURLSessionTask::Kind::Data) {
        expected = length;
        return true;
    }
    if (resuming && status == 416) {
        abort = Abort::Restart;
        return false;
    }
    if (status >= 400) {
        abort = Abort::BadStatus;
        return false;
    }
    // Only a strong entity tag may stand in If-Range.
    const std::string responseValidator = !etag.empty() && etag.compare(0, 2, "W/") != 0 ? etag : lastModified;
    if (resuming) {
        // A server that ignores If-Range may answer the range of another
        // version: appending it would join two versions in one file.
        if (status == 206 && contentRangeStart(contentRange) == base && validatorChanged()) {
            abort = Abort::Restart;
            return false;
        }
        if (status == 206 && contentRangeStart(contentRange) == base) {
            if (!openPartial(false))
                return false;
            if (!responseValidator.empty())
                validator = responseValidator;
            expected = length >= 0 ? base + length : -1;
            keepRecord();
            return true;
        }
        if (status == 206) {
            abort = Abort::Restart;
            return false;
        }
        // The resource changed (or ranges are not served): start the file again.
        base = 0;
        resuming = false;
        if (!openPartial(false))
            return false;
    } else if (!openPartial(true)) {
        return false;
    }
    validator = responseValidator;
    expected = length;
    keepRecord();
    return true;
}

bool NSURLSessionTransfer::validatorChanged() const
{
    // Compared with the response's validator of the same kind (an entity
    // tag, else a date); a response without one cannot be told apart.
    const bool sentTag = !validator.empty() && (validator[0] == '"' || validator.compare(0, 2, "W/") == 0);
    const std::string& answered = sentTag ? etag : lastModified;
    return !answered.empty() && answered != validator;
}

size_t NSURLSessionTransfer::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<NSURLSessionTransfer*>(self);
    const size_t length = size * count;
    t->lastActivity = monotonicSeconds();
    if (!t->bodyDecided && !t->decideBody())
        return 0;
    if (t->abort != Abort::None)
        return 0;
    if (t->task->_kind == NSURLSessionTask::Kind::Data) {
        if (t->written + static_cast<int64_t>(length) > kMaxDataTaskBytes) {
            t->abort = Abort::TooLarge;
            return 0;
        }
        std::vector<unsigned char> chunk(data, data + length);
        t->written += static_cast<int64_t>(length);
        std::lock_guard<std::mutex> guard(t->session->_mutex);
        t->pending.chunks.push_back(std::move(chunk));
        t->pending.bytes += static_cast<int64_t>(length);
        t->pending.total = t->written;
        t->pending.expected = t->expected;
        t->pending.status = t->status;
        t->queueEvent();
        return length;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(t->fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            t->failFile(n < 0 ? errno : EIO, "cannot write " + t->partialPath);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    t->written += static_cast<int64_t>(length);
    std::lock_guard<std::mutex> guard(t->session->_mutex);
    t->pending.bytes += static_cast<int64_t>(length);
    t->pending.total = t->base + t->written;
    t->pending.expected = t->expected;
    t->pending.status = t->status;
    t->queueEvent();
    return length;
}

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
        if (_transfer->easy)
            curl_easy_cleanup(_transfer->easy);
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

NSURLSession::NSURLSession(std::shared_ptr<NSURLSessionDelegate> delegate) : _delegate(std::move(delegate))
{
    CurlSetup::globalInit();
}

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

void NSURLSession::discardResumeData(const std::string& resumeData, const std::string& destination)
{
    ResumeRecord record;
    if (decodeResume(resumeData, &record) && isPartialFor(record.partial, destination) &&
        claimPartial(record.partial)) {
        unlink(record.partial.c_str());
        releasePartial(record.partial);
    }
}

bool NSURLSession::writeResumeFile(const std::string& path, const std::string& data)
{
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool written = close(fd) == 0 && done == data.size() && rename(temp.c_str(), path.c_str()) == 0;
    if (!written)
        unlink(temp.c_str());
    return written;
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
                _worker = std::thread([this] { runWorker(); });
                _workerStarted = true;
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
    }
    _invalidated = true;
    deliver(false); // drops what was still pending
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
                hasLineBreakOrNul(field.first) || hasLineBreakOrNul(field.second)) {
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
            // record does not fit it.
            const bool fits = decoded && record.url == task->_request.URL &&
                              isPartialFor(record.partial, t.destination) &&
                              lstat(record.partial.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                              info.st_size >= record.length && !hasLineBreakOrNul(record.validator);
            if (fits && record.length > 0 && claimPartial(record.partial)) {
                t.resuming = true;
                t.partialPath = record.partial;
                t.partialClaimed = true;
                t.base = record.length;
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
        t.abort = NSURLSessionTransfer::Abort::None;
        t.base = 0;
        t.written = 0;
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
        if (result == CURLE_OK && !t.bodyDecided)
            t.decideBody(); // an empty body
        if (t.abort == NSURLSessionTransfer::Abort::Restart && !t.restarted && restart(t))
            return;
        worker.running.erase(found);
        if (t.status == 0)
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
        t.closePartial();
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
        } else if (t.timedOut) {
            error = {NSURLErrorDomain, CURLE_OPERATION_TIMEDOUT,
                     "Operation timed out: no data for " + std::to_string(static_cast<long>(t.idleLimit)) + " seconds"};
        } else if (t.abort == Abort::BadStatus) {
            failed = false; // the status tells; no file was written
        } else if (result != CURLE_OK) {
            error = {NSURLErrorDomain, result, t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(result)};
        } else {
            failed = false;
        }
        std::string location;
        if (!failed && task->_kind == NSURLSessionTask::Kind::Download && t.abort == Abort::None) {
            if (rename(t.partialPath.c_str(), t.destination.c_str()) == 0) {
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

    bool quit = false;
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

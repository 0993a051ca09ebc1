// The transfer steps of a URL session task on the worker (see
// NSURLSessionTransfer.h): libcurl set-up, the header, progress and body
// callbacks, where a body goes (a new partial file, one continued, or memory),
// and the resume record kept beside a running download.
#include "platform/linux/NSURLSessionTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "base/Log.h"
#include "base/UrlEncoding.h"
#include "base/Utils.h"
#include "platform/FolderHolds.h"
#include "platform/linux/CurlSetup.h"
#include "platform/linux/NSURLSessionResume.h"

namespace urlsession {

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace urlsession

using namespace urlsession;

namespace {

// Bytes libcurl hands to the write callback at most at once.
constexpr long kReceiveBufferSize = 256 * 1024;
// A data task holds its body in memory (twice while it is handed over):
// larger bodies fail rather than exhaust memory.
constexpr curl_off_t kMaxDataTaskBytes = curl_off_t(512) << 20;
constexpr int kMaxRedirects = 16;

// Reads the decimal digits at *at (at least one, no sign) and moves past them.
bool readDigits(const char** at, int64_t* out)
{
    const char* p = *at;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value > (INT64_MAX - (*p - '0')) / 10)
            return false;
        value = value * 10 + (*p - '0');
        ++p;
    }
    if (p == *at)
        return false;
    *at = p;
    *out = value;
    return true;
}

// A Content-Range header "bytes first-last/length": its three numbers
// (length -1 for "*"); false for any other form or a range that is no range.
bool parseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* length)
{
    if (!engine::startsWithIgnoringAsciiCase(value, "bytes "))
        return false;
    const char* p = value.c_str() + 6;
    if (!readDigits(&p, first) || *p++ != '-' || !readDigits(&p, last) || *p++ != '/' || *last < *first)
        return false;
    if (p[0] == '*' && p[1] == '\0') {
        *length = -1;
        return true;
    }
    return readDigits(&p, length) && *p == '\0' && *last < *length;
}

} // namespace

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

void NSURLSessionTransfer::refuseDestination(const std::string& refusal)
{
    abort = Abort::FileError;
    fileErrno = EBUSY;
    fileError = "cannot put the download at " + destination + ": " + refusal;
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
    if (partialPath.empty() || validator.empty() || total < 0 || (decoder && decoder->decodes()) ||
        CurlSetup::hasLineBreakOrNul(validator) || CurlSetup::hasLineBreakOrNul(task->_request.URL))
        return std::string();
    return encodeResume(ResumeRecord{task->_request.URL, validator, partialPath, length, total});
}

void NSURLSessionTransfer::keepRecord()
{
    if (recordPath.empty())
        return;
    // Small bodies are fetched again whole: not worth a file each. Nor is a
    // body of unknown length kept: a resumed answer is checked against it.
    constexpr int64_t kSmallestKept = 64 * 1024;
    const bool worthKeeping = total >= kSmallestKept;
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
        // Not made in a folder an update is replacing: made after the new
        // release listed the folder, it would go with the folder replaced,
        // and the finished download could not be put in place.
        engine::FolderHolds::Change change({destination});
        if (!change.allowed()) {
            refuseDestination(change.refusal());
            return false;
        }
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
    // Sent as browsers send it; the task and its resume record keep the URL
    // as the caller gave it.
    curl_easy_setopt(easy, CURLOPT_URL, engine::percentEncodedUrl(request.URL).c_str());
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
        // Files are asked for in no content coding, so that the ranges of a
        // resumed download are of the file's own bytes. A server may send a
        // coding all the same (objects stored compressed): the body is then
        // decoded into the file, and fetched whole if it is cut.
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
    if (line.empty())
        t->headerEnded = true;
    if (engine::startsWithIgnoringAsciiCase(line, "HTTP/")) {
        // A new response (after a redirect or an interim one).
        t->headerEnded = false;
        t->etag.clear();
        t->lastModified.clear();
        t->contentRange.clear();
        t->contentCoding.clear();
        t->transferCoding.clear();
        return length;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return length;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    const std::string name = line.substr(0, colon);
    if (engine::equalsIgnoringAsciiCase(name, "ETag"))
        t->etag = value;
    else if (engine::equalsIgnoringAsciiCase(name, "Last-Modified"))
        t->lastModified = value;
    else if (engine::equalsIgnoringAsciiCase(name, "Content-Range"))
        t->contentRange = value;
    else if (engine::equalsIgnoringAsciiCase(name, "Content-Encoding"))
        t->contentCoding += (t->contentCoding.empty() ? "" : ", ") + value;
    else if (engine::equalsIgnoringAsciiCase(name, "Transfer-Encoding"))
        t->transferCoding += (t->transferCoding.empty() ? "" : ", ") + value;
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
    decoder = std::make_unique<HttpContentDecoder>(contentCoding, transferCoding);
    // A coded body's length is of its coded bytes: what it decodes to is
    // known only at its end. With a transfer coding besides chunked the
    // body ends where the connection does, whatever length it names.
    const bool coded = decoder->decodes();
    const std::string codings = contentCoding + (!contentCoding.empty() && !transferCoding.empty() ? ", " : "") +
                                transferCoding;
    if (HttpContentDecoder::namesTransferCoding(transferCoding))
        length = -1;
    if (task->_kind == NSURLSessionTask::Kind::Data) {
        expected = coded ? -1 : length;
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
    if (status == 206) {
        if (resuming && coded) {
            notWhole("is in a coding (" + codings + "), not the file's own bytes");
            return false;
        }
        // Appended only when it carries this file's bytes from the partial
        // file's end to the file's end; anything else (a shorter range, a
        // body other than the range, another version) is not this file.
        int64_t whole = -1;
        const std::string fault = partialAnswerFault(length, &whole);
        if (!fault.empty()) {
            notWhole(fault);
            return false;
        }
        if (!(resuming ? openPartial(false) : openPartial(true)))
            return false;
        if (!resuming)
            validator = responseValidator;
        total = whole;
        expected = coded ? -1 : whole;
        keepRecord();
        return true;
    }
    if (resuming) {
        // The resource changed (or ranges are not served): start the file again.
        base = 0;
        resuming = false;
        if (!openPartial(false))
            return false;
    } else if (!openPartial(true)) {
        return false;
    }
    validator = responseValidator;
    expected = coded ? -1 : length;
    total = length;
    keepRecord();
    return true;
}

void NSURLSessionTransfer::notWhole(const std::string& why)
{
    if (resuming) {
        engine::printLog("Downloader: the answer to the resumed download of %s %s; downloading it whole",
                         destination.c_str(), why.c_str());
        abort = Abort::Restart;
    } else {
        abort = Abort::NotWhole;
        const std::string& what = destination.empty() ? task->_request.URL : destination;
        notWholeReason = "the answer for " + what + " " + why;
    }
}

bool NSURLSessionTransfer::decodedWhole()
{
    if (!decoder || decoder->finish([this](const char* decoded, size_t n) { return keepBody(decoded, n); }))
        return true;
    if (abort != Abort::None)
        return false; // the decoded bytes could not be kept
    notWhole(decoder->error());
    return false;
}

std::string NSURLSessionTransfer::partialAnswerFault(int64_t length, int64_t* whole) const
{
    int64_t first = 0, last = 0;
    if (!parseContentRange(contentRange, &first, &last, whole))
        return "names no byte range (\"" + contentRange + "\")";
    if (first != base)
        return "starts at byte " + std::to_string(first) + ", not " + std::to_string(base);
    if (*whole < 0)
        return "names no file length";
    if (total >= 0 && *whole != total)
        return "names a file of " + std::to_string(*whole) + " bytes, not " + std::to_string(total);
    if (last != *whole - 1)
        return "ends at byte " + std::to_string(last) + " of " + std::to_string(*whole);
    if (length >= 0 && length != last - first + 1)
        return "announces " + std::to_string(length) + " bytes for a range of " + std::to_string(last - first + 1);
    if (resuming) {
        // Compared with the answer's validator of the same kind (an entity
        // tag, else a date): a server that ignores If-Range answers from
        // whatever version it has, and without a validator nothing shows
        // which one.
        const bool sentTag = validator[0] == '"' || validator.compare(0, 2, "W/") == 0;
        const std::string& answered = sentTag ? etag : lastModified;
        if (answered != validator)
            return answered.empty() ? "names no validator" : "names another version (" + answered + ")";
    }
    return std::string();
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
    if (t->task->_kind == NSURLSessionTask::Kind::Download && t->total >= 0 &&
        t->base + t->received + static_cast<int64_t>(length) > t->total) {
        t->notWhole("runs past the file's " + std::to_string(t->total) + " bytes");
        return 0;
    }
    t->received += static_cast<int64_t>(length);
    const bool kept =
        t->decoder->write(data, length, [t](const char* decoded, size_t n) { return t->keepBody(decoded, n); });
    if (!kept) {
        if (t->abort == Abort::None)
            t->notWhole(t->decoder->error());
        return 0;
    }
    return length;
}

bool NSURLSessionTransfer::keepBody(const char* data, size_t length)
{
    if (task->_kind == NSURLSessionTask::Kind::Data) {
        if (written + static_cast<int64_t>(length) > kMaxDataTaskBytes) {
            abort = Abort::TooLarge;
            return false;
        }
        std::vector<unsigned char> chunk(data, data + length);
        written += static_cast<int64_t>(length);
        std::lock_guard<std::mutex> guard(session->_mutex);
        pending.chunks.push_back(std::move(chunk));
        pending.bytes += static_cast<int64_t>(length);
        pending.total = written;
        pending.expected = expected;
        pending.status = status;
        queueEvent();
        return true;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failFile(n < 0 ? errno : EIO, "cannot write " + partialPath);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    written += static_cast<int64_t>(length);
    std::lock_guard<std::mutex> guard(session->_mutex);
    pending.bytes += static_cast<int64_t>(length);
    pending.total = base + written;
    pending.expected = expected;
    pending.status = status;
    queueEvent();
    return true;
}

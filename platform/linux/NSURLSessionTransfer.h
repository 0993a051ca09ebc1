// The worker's side of one URL session task (see NSURLSession.h): its libcurl
// handle and header list, the partial file it writes and the resume record
// that follows it, what it decides once the final response's headers are in,
// and the events it gathers for the main thread. The worker thread's alone,
// except `pending`, which is under the session's mutex.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/HttpContentDecoder.h"
#include "platform/linux/NSURLSession.h"

namespace urlsession {

// How often a running download's record is brought up to what is on disk.
constexpr double kCheckpointSeconds = 1.0;

// Seconds of a clock that never goes back.
double monotonicSeconds();

} // namespace urlsession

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
    enum class Abort { None, BadStatus, Restart, FileError, TooLarge, NotWhole, HeaderCut };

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
    // The last response's header section has ended (its blank line came).
    bool headerEnded = false;
    Abort abort = Abort::None;
    int fileErrno = 0;
    std::string fileError;
    std::string notWholeReason;
    long status = 0;
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    // The last response's Content-Encoding and Transfer-Encoding fields,
    // each joined.
    std::string contentCoding;
    std::string transferCoding;
    // Undoes the body's content coding (made when the body is decided). A
    // coded body is never resumed: its ranges are of the coded bytes, and
    // the file holds decoded ones.
    std::unique_ptr<HttpContentDecoder> decoder;
    std::string validator;
    int64_t base = 0;     // where this response's body starts in the file
    int64_t received = 0; // body bytes of this response as they came
    int64_t written = 0;  // body bytes of this response kept (decoded)
    int64_t expected = -1;
    // The whole file's length as the server announced it (a 200's
    // Content-Length, a 206's Content-Range total, or the resume record's);
    // -1 when unknown. A download is whole only at this length.
    int64_t total = -1;
    int64_t recordedLength = 0; // what the record at recordPath claims
    double lastCheckpoint = 0.0;

    double idleLimit = 60.0;
    double lastActivity = 0.0;
    bool timedOut = false;

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static int onTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    // Keeps decoded body bytes (in memory or in the partial file); false
    // when they cannot be (abort says why).
    bool keepBody(const char* data, size_t length);

    bool setUp();
    bool decideBody();
    // Why a 206 of Content-Length `length` (-1 when absent) does not carry
    // this file's bytes from `base` to its end; empty when it does, with the
    // file's length in *whole.
    std::string partialAnswerFault(int64_t length, int64_t* whole) const;
    // The body is not this file's whole (`why` says how): a resumed
    // download is fetched whole once more, any other fails.
    void notWhole(const std::string& why);
    // The body has ended: false (after notWhole) when its coded stream
    // stopped before its end.
    bool decodedWhole();
    bool openPartial(bool fresh);
    void failFile(int error, const std::string& what);
    // The destination's folder is being replaced by an update (the hold's
    // reason given): the download fails, and says so.
    void refuseDestination(const std::string& refusal);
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

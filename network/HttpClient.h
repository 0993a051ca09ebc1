// engine::network::HttpClient: the process-wide service through which the
// engine performs HTTP requests. It runs each exchange (performHttpExchange)
// on a thread of its own choosing and hands every response back to the main
// thread, where the request's response callback runs:
// - queued requests (queueRequest) are performed one after another, in
//   order, by one long-lived worker thread (the Socket.IO handshake);
// - immediate requests (runRequestNow) start at once and run side by side
//   (XMLHttpRequest) on the platform's network threads, which carry them
//   over kept-alive connections; no exchange waits for
//   another's end, except beyond a number of exchanges at once with one
//   server (HttpTransferEngine), as in browsers. An immediate request's
//   running exchanges can be cancelled (cancelRequest).
// The client holds a request from the hand-over until its callback has
// returned, so the caller may drop its own reference at once. Every
// hand-over ends in exactly one delivery, a cancelled one too.
//
// Memory: the responses of all exchanges, from their first byte until their
// delivery has run (or was discarded), hold at most kMaxResponseBytesHeld
// bytes of header and body in all; an exchange whose response would pass
// that fails instead ("the responses in flight hold more than the client
// accepts"). Each response is bounded on its own too (HttpAsynConnection).
//
// Reference counts of requests and responses change on the main thread only:
// network threads touch nothing but the response they fill. A delivery that
// never runs (a restart discards posted functions) still releases what it
// carries when it is discarded.
//
// Client-wide settings read by every exchange: the certificate file that adds
// a trusted root, and the cookie file with its cookie list.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/CookieFileStore.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"

namespace engine {

class Scheduler;

namespace network {

class HttpClient {
public:
    static constexpr int64_t kMaxResponseBytesHeld = int64_t(1) << 30;

    // The client, made on first call (null when it cannot be allocated).
    static HttpClient* shared();

    // Main thread. Starts the worker thread if needed (also for a null
    // request); a null request queues nothing.
    void queueRequest(HttpRequest* request);
    // Main thread. Starts the request's exchange at once; a null request
    // does nothing.
    void runRequestNow(HttpRequest* request);
    // Main thread. Ends every exchange of the request started by
    // runRequestNow that is still running: its connection is closed and what
    // it received is let go. Each is still delivered, as a failure with
    // code -1 ("the exchange was cancelled"). Later hand-overs of the
    // request are not touched.
    void cancelRequest(HttpRequest* request);

    // Any thread. Accounts bytes > 0 that a response is about to hold (false,
    // accounting nothing, when the total would pass kMaxResponseBytesHeld),
    // or gives bytes < 0 back.
    static bool accountResponseBytes(int64_t bytes);
    // The bytes responses hold now.
    static int64_t responseBytesHeld();

    // The certificate named here ("name.ext"; its "name.der" in the
    // application bundle is read) is trusted as one more root by every later
    // exchange of both kinds, except one whose request names its own
    // (HttpRequest::setSslCaFile). Empty: the system CAs only.
    void setSslCaFile(const std::string& filename);
    std::string getSslCaFilename();

    // Turns on the client's cookie list and names the Netscape cookie file it
    // is written to: when the client goes away, or by writeCookieFile. The
    // engine itself never calls it. Empty turns the list off.
    void setCookieFilename(const std::string& filename);
    std::string getCookieFilename();
    // Writes the cookie list to its file now; false when there is no list or
    // the file cannot be written.
    bool writeCookieFile();
    // Runs fn with the cookie list (null when off) under the list's lock.
    void withCookieList(const std::function<void(CookieFileStore*)>& fn);

    bool ensureWorkerThread();

    virtual ~HttpClient();

private:
    struct Delivery;

    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void serveQueue();
    void deliverResponses();
    // Main thread: the immediate exchange of the response was delivered or
    // its delivery discarded.
    void forgetRunning(HttpResponse* response);
    // Hands the delivery over to the main thread (delivery is then empty);
    // false, leaving it, when there is no scheduler.
    bool postToMainThread(std::shared_ptr<Delivery>& delivery);
    void rememberScheduler();
    void holdClient();
    void releaseClient();

    bool _workerStarted = false;

    int32_t _holderCount = 1;
    std::mutex _holderMutex;

    std::shared_ptr<Scheduler> _scheduler;
    std::mutex _schedulerMutex;

    std::vector<HttpResponse*> _requestQueue; // one response per queued request
    std::mutex _requestQueueMutex;
    std::condition_variable_any _wakeUp;

    std::vector<HttpResponse*> _responseQueue;
    std::mutex _responseQueueMutex;

    // Main thread only: immediate exchanges not yet delivered, by request,
    // with what cancels each.
    struct Running {
        HttpResponse* response;
        std::function<void()> cancel;
    };
    std::unordered_multimap<HttpRequest*, Running> _runningNow;

    std::string _cookieFilename;
    std::mutex _cookieFilenameMutex;
    std::string _sslCaFilename;
    std::mutex _sslCaFilenameMutex;
    std::unique_ptr<CookieFileStore> _cookieList;
    std::mutex _cookieListMutex;

    char _workerErrorBuffer[256] = {};
    HttpRequest* _stopMarker = nullptr;
};

} // namespace network
} // namespace engine

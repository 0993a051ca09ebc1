// engine::network::HttpClient: the process-wide service through which the
// engine performs HTTP requests. It runs each exchange (performHttpExchange)
// on a thread of its own choosing and hands every response back to the main
// thread, where the request's response callback runs:
// - queued requests (queueRequest) are performed one after another, in
//   order, by one long-lived worker thread (the Socket.IO handshake);
// - immediate requests (runRequestNow) each get a thread of their own and
//   run side by side (XMLHttpRequest).
// The client holds a request from the hand-over until its callback has
// returned, so the caller may drop its own reference at once.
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
#include <vector>

#include "network/CookieFileStore.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"

namespace engine {

class Scheduler;

namespace network {

class HttpClient {
public:
    // The client, made on first call (null when it cannot be allocated).
    static HttpClient* shared();

    // Main thread. Starts the worker thread if needed (also for a null
    // request); a null request queues nothing.
    void queueRequest(HttpRequest* request);
    // Main thread. Performs the request on a new thread; a null request does
    // nothing.
    void runRequestNow(HttpRequest* request);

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
    void networkThreadAlone(HttpResponse* response);
    void deliverResponses();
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

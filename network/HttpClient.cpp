// The HTTP client's threads and deliveries (see HttpClient.h).
#include "network/HttpClient.h"

#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "base/Scheduler.h"
#include "network/HttpExchange.h"
#include "platform/Application.h"

namespace engine {
namespace network {

// One posted hand-over of a finished exchange to the main thread. It is
// destroyed on the main thread, run or not: one that a restart discarded
// releases what it carries there, and a discarded queued delivery takes its
// response off the response queue so that queued responses and deliveries
// stay paired.
struct HttpClient::Delivery {
    HttpClient* client = nullptr;
    // The response of an immediate request; null for a queued delivery,
    // which takes the first response of the response queue.
    HttpResponse* response = nullptr;
    bool done = false;

    void run()
    {
        done = true;
        if (response) {
            client->forgetRunning(response);
            deliver(client, response);
        } else {
            client->deliverResponses();
        }
    }

    ~Delivery()
    {
        if (done)
            return;
        HttpResponse* dropped = response;
        if (dropped) {
            client->forgetRunning(dropped);
        } else {
            std::lock_guard<std::mutex> lock(client->_responseQueueMutex);
            if (client->_responseQueue.empty())
                return;
            dropped = client->_responseQueue.front();
            client->_responseQueue.erase(client->_responseQueue.begin());
        }
        release(dropped);
    }

    // Calls the request's callback, then drops the response and the client's
    // reference on the request.
    static void deliver(HttpClient* client, HttpResponse* response)
    {
        HttpRequest* request = response->getHttpRequest();
        // A copy: the callback may replace the request's callback.
        const HttpRequest::ResponseCallback callback = request->getResponseCallback();
        if (callback)
            callback(client, response);
        release(response);
    }

    static void release(HttpResponse* response)
    {
        HttpRequest* request = response->getHttpRequest();
        response->dropRef();
        request->dropRef();
    }
};

HttpClient* HttpClient::shared()
{
    static HttpClient* client = nullptr;
    if (!client)
        client = new (std::nothrow) HttpClient();
    return client;
}

HttpClient::HttpClient()
{
    // libcurl is set up by the exchanges themselves, on their threads: made
    // on the main thread (by the first request), the client loads and starts
    // nothing of it there.
    _stopMarker = new HttpRequest();
    _stopMarker->setTimeout(10.0f);
    rememberScheduler();
}

HttpClient::~HttpClient()
{
    _stopMarker->dropRef();
    std::lock_guard<std::mutex> lock(_cookieListMutex);
    if (!getCookieFilename().empty() && _cookieList)
        _cookieList->writeFile();
    _cookieList.reset();
}

void HttpClient::rememberScheduler()
{
    // The application installs a new scheduler when it is made again (tests
    // do); the main thread refreshes the client's copy at every hand-over.
    std::shared_ptr<Scheduler> current = Application::scheduler();
    std::lock_guard<std::mutex> lock(_schedulerMutex);
    if (current)
        _scheduler = std::move(current);
}

bool HttpClient::ensureWorkerThread()
{
    if (_workerStarted)
        return true;
    try {
        std::thread(&HttpClient::serveQueue, this).detach();
        _workerStarted = true;
    } catch (const std::system_error&) {
        // Tried again by the next queued request.
    }
    return true;
}

void HttpClient::queueRequest(HttpRequest* request)
{
    ensureWorkerThread();
    if (!request)
        return;
    rememberScheduler();
    request->holdRef();
    auto* response = new HttpResponse(request);
    {
        std::lock_guard<std::mutex> lock(_requestQueueMutex);
        _requestQueue.push_back(response);
    }
    _wakeUp.notify_one();
}

void HttpClient::runRequestNow(HttpRequest* request)
{
    if (!request)
        return;
    rememberScheduler();
    request->holdRef();
    auto* response = new HttpResponse(request);
    holdClient();
    // The exchange may end (on the network thread) before this call returns;
    // its delivery runs on this thread later, after the entry below exists.
    std::function<void()> cancel = startHttpExchange(this, response, [this, response] {
        auto delivery = std::make_shared<Delivery>();
        delivery->client = this;
        delivery->response = response;
        if (!postToMainThread(delivery))
            delivery->done = true; // nothing will deliver it; kept (see serveQueue)
        releaseClient();
    });
    _runningNow.emplace(request, Running{response, std::move(cancel)});
}

void HttpClient::cancelRequest(HttpRequest* request)
{
    auto range = _runningNow.equal_range(request);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.cancel)
            it->second.cancel();
    }
}

void HttpClient::forgetRunning(HttpResponse* response)
{
    auto range = _runningNow.equal_range(response->getHttpRequest());
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.response == response) {
            _runningNow.erase(it);
            return;
        }
    }
}

namespace {
std::atomic<int64_t> gResponseBytesHeld{0};
}

bool HttpClient::accountResponseBytes(int64_t bytes)
{
    if (bytes <= 0) {
        gResponseBytesHeld.fetch_add(bytes, std::memory_order_relaxed);
        return true;
    }
    int64_t held = gResponseBytesHeld.load(std::memory_order_relaxed);
    do {
        if (held + bytes > kMaxResponseBytesHeld)
            return false;
    } while (!gResponseBytesHeld.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

int64_t HttpClient::responseBytesHeld()
{
    return gResponseBytesHeld.load(std::memory_order_relaxed);
}

void HttpClient::serveQueue()
{
    holdClient();
    while (true) {
        HttpResponse* response = nullptr;
        {
            std::unique_lock<std::mutex> lock(_requestQueueMutex);
            _wakeUp.wait(lock, [this] { return !_requestQueue.empty(); });
            response = _requestQueue.front();
            _requestQueue.erase(_requestQueue.begin());
        }
        if (response->getHttpRequest() == _stopMarker) {
            Delivery::release(response);
            break;
        }
        performHttpExchange(this, response, _workerErrorBuffer);
        {
            std::lock_guard<std::mutex> lock(_responseQueueMutex);
            _responseQueue.push_back(response);
        }
        auto delivery = std::make_shared<Delivery>();
        delivery->client = this;
        if (!postToMainThread(delivery)) {
            // Nothing will ever deliver it; it is kept (reference counts
            // belong to the main thread).
            delivery->done = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(_requestQueueMutex);
        for (HttpResponse* response : _requestQueue)
            Delivery::release(response);
        _requestQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(_responseQueueMutex);
        for (HttpResponse* response : _responseQueue)
            Delivery::release(response);
        _responseQueue.clear();
    }
    releaseClient();
}

bool HttpClient::postToMainThread(std::shared_ptr<Delivery>& delivery)
{
    std::lock_guard<std::mutex> lock(_schedulerMutex);
    if (!_scheduler)
        return false;
    // Moved all the way in: the posting thread keeps no copy, so the
    // delivery is destroyed on the main thread, run or discarded.
    _scheduler->postToMainThread(std::function<void()>([carried = std::move(delivery)] { carried->run(); }));
    return true;
}

void HttpClient::deliverResponses()
{
    HttpResponse* response = nullptr;
    {
        std::lock_guard<std::mutex> lock(_responseQueueMutex);
        if (_responseQueue.empty())
            return;
        response = _responseQueue.front();
        _responseQueue.erase(_responseQueue.begin());
    }
    Delivery::deliver(this, response);
}

void HttpClient::holdClient()
{
    std::lock_guard<std::mutex> lock(_holderMutex);
    ++_holderCount;
}

void HttpClient::releaseClient()
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(_holderMutex);
        last = --_holderCount == 0;
    }
    if (last)
        delete this;
}

void HttpClient::setSslCaFile(const std::string& filename)
{
    std::lock_guard<std::mutex> lock(_sslCaFilenameMutex);
    _sslCaFilename = filename;
}

std::string HttpClient::getSslCaFilename()
{
    std::lock_guard<std::mutex> lock(_sslCaFilenameMutex);
    return _sslCaFilename;
}

void HttpClient::setCookieFilename(const std::string& filename)
{
    {
        std::lock_guard<std::mutex> lock(_cookieFilenameMutex);
        _cookieFilename = filename;
    }
    std::lock_guard<std::mutex> lock(_cookieListMutex);
    if (filename.empty())
        _cookieList.reset();
    else if (!_cookieList || _cookieList->fileName() != filename)
        _cookieList = std::make_unique<CookieFileStore>(filename);
}

std::string HttpClient::getCookieFilename()
{
    std::lock_guard<std::mutex> lock(_cookieFilenameMutex);
    return _cookieFilename;
}

bool HttpClient::writeCookieFile()
{
    std::lock_guard<std::mutex> lock(_cookieListMutex);
    return _cookieList && _cookieList->writeFile();
}

void HttpClient::withCookieList(const std::function<void(CookieFileStore*)>& fn)
{
    std::lock_guard<std::mutex> lock(_cookieListMutex);
    fn(_cookieList.get());
}

} // namespace network
} // namespace engine

// The network thread of immediate HTTP exchanges (see HttpTransferEngine.h).
#include "platform/linux/HttpTransferEngine.h"

#include <chrono>

#include "base/ThreadPool.h"
#include "platform/linux/CurlSetup.h"

namespace {

// Workers for exchanges that block (the application's files). Reading a
// file takes little time: a few workers keep a large file from holding up
// the others, and idle ones are given back by the pool.
constexpr int kMaxBlockingWorkers = 4;
// The longest wait for socket activity; the engine wakes earlier for new or
// cancelled jobs and for libcurl's own timers.
constexpr int kPollMilliseconds = 1000;

} // namespace

HttpTransferEngine& HttpTransferEngine::shared()
{
    // Never destroyed: transfers may run while the process ends.
    static HttpTransferEngine* engine = new HttpTransferEngine();
    return *engine;
}

HttpTransferEngine::HttpTransferEngine()
{
    CurlSetup::globalInit();
    _multi = curl_multi_init();
    if (_multi) {
        curl_multi_setopt(_multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
        curl_multi_setopt(_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
        curl_multi_setopt(_multi, CURLMOPT_MAXCONNECTS, kMaxConnections);
    }
    _blockingWorkers = new engine::ThreadPool(0, kMaxBlockingWorkers);
    _thread = std::thread(&HttpTransferEngine::run, this);
    _thread.detach();
}

void HttpTransferEngine::start(std::shared_ptr<Job> job)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _starting.push_back(std::move(job));
        if (_wakePending)
            return;
        _wakePending = true;
    }
    wake();
}

void HttpTransferEngine::cancel(const std::shared_ptr<Job>& job)
{
    if (!job || job->_cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _cancelling.push_back(job);
        if (_wakePending)
            return;
        _wakePending = true;
    }
    wake();
}

void HttpTransferEngine::runBlocking(std::function<void()> work)
{
    _blockingWorkers->pushTask([work = std::move(work)](int) { work(); });
}

void HttpTransferEngine::wake()
{
    if (_multi)
        curl_multi_wakeup(_multi);
}

void HttpTransferEngine::finish(const std::shared_ptr<Job>& job, CURLcode result)
{
    curl_multi_remove_handle(_multi, job->_running);
    job->_running = nullptr;
    _running.erase(job.get());
    _runningCount.store(static_cast<int>(_running.size()), std::memory_order_relaxed);
    job->end(result);
}

void HttpTransferEngine::run()
{
    std::vector<std::shared_ptr<Job>> starting;
    std::vector<std::shared_ptr<Job>> cancelling;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            starting.swap(_starting);
            cancelling.swap(_cancelling);
            _wakePending = false;
        }
        for (std::shared_ptr<Job>& job : starting) {
            CURL* easy = job->begin();
            if (!easy)
                continue;
            curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
            if (!_multi || curl_multi_add_handle(_multi, easy) != CURLM_OK) {
                job->end(CURLE_FAILED_INIT);
                continue;
            }
            job->_running = easy;
            _running.emplace(job.get(), job);
        }
        starting.clear();
        for (std::shared_ptr<Job>& job : cancelling) {
            // A job that has not begun ends in its begin; one that has ended
            // is no longer in the table.
            if (job->_running && _running.count(job.get()))
                finish(job, CURLE_ABORTED_BY_CALLBACK);
        }
        cancelling.clear();
        _runningCount.store(static_cast<int>(_running.size()), std::memory_order_relaxed);
        if (!_multi) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
            continue;
        }

        int active = 0;
        curl_multi_perform(_multi, &active);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            const CURLcode result = message->data.result;
            Job* raw = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            auto found = _running.find(raw);
            if (found == _running.end()) {
                curl_multi_remove_handle(_multi, message->easy_handle);
                continue;
            }
            const std::shared_ptr<Job> job = found->second;
            finish(job, result);
        }
        curl_multi_poll(_multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
}

// The network thread of immediate HTTP exchanges (see HttpTransferEngine.h).
#include "platform/linux/HttpTransferEngine.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/ThreadPool.h"
#include "platform/linux/CurlSetup.h"
#include "platform/linux/OpenSslExit.h"

namespace {

// Workers for exchanges that block (the application's files). Reading a
// file takes little time: two keep a large file from holding up the others.
// A fixed pool: an elastic one with no minimum can stop its last idle
// worker while a task is being queued, which then waits for the next push.
constexpr int kBlockingWorkers = 2;
// The longest wait for socket activity; the engine wakes earlier for new or
// cancelled jobs and for libcurl's own timers.
constexpr int kPollMilliseconds = 1000;
// Transfers at once on one lane.
constexpr int kMaxTransfersPerLane = HttpTransferEngine::kMaxTransfers / HttpTransferEngine::kLanes;

// Which lane carries each server's exchanges, and how many each lane has.
struct LaneRoutes {
    std::mutex mutex;
    std::unordered_map<std::string, std::pair<int, int>> servers; // lane, exchanges
    int load[HttpTransferEngine::kLanes] = {};
};

LaneRoutes& routes()
{
    static LaneRoutes* table = new LaneRoutes(); // never destroyed, like the lanes
    return *table;
}

} // namespace

HttpTransferEngine*& HttpTransferEngine::madeLane(int index)
{
    // Never destroyed: transfers may be under way while the process ends
    // (their threads stop before OpenSSL's clean-up, see stopLanes).
    static HttpTransferEngine* lanes[kLanes] = {};
    return lanes[index];
}

HttpTransferEngine& HttpTransferEngine::lane(int index)
{
    static std::once_flag made[kLanes];
    std::call_once(made[index], [index] { madeLane(index) = new HttpTransferEngine(index == 0); });
    return *madeLane(index);
}

void HttpTransferEngine::stopLanes()
{
    for (int index = 0; index < kLanes; ++index) {
        HttpTransferEngine* engine = madeLane(index);
        if (!engine)
            continue;
        {
            std::lock_guard<std::mutex> lock(engine->_mutex);
            engine->_stopping = true;
        }
        engine->wake();
        if (engine->_thread.joinable())
            engine->_thread.join();
    }
}

HttpTransferEngine& HttpTransferEngine::shared()
{
    return lane(0);
}

void HttpTransferEngine::startJob(std::shared_ptr<Job> job)
{
    const std::string server = job->server();
    int index = 0;
    if (!server.empty()) {
        LaneRoutes& table = routes();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto found = table.servers.find(server);
        if (found == table.servers.end()) {
            // The lane with fewest exchanges; among equals the server's own.
            index = static_cast<int>(std::hash<std::string>()(server) % kLanes);
            for (int i = 0; i < kLanes; ++i) {
                if (table.load[i] < table.load[index])
                    index = i;
            }
            found = table.servers.emplace(server, std::make_pair(index, 0)).first;
        }
        index = found->second.first;
        ++found->second.second;
        ++table.load[index];
        job->_routedServer = server;
    }
    HttpTransferEngine& chosen = lane(index);
    job->_lane = &chosen;
    chosen.start(std::move(job));
}

int HttpTransferEngine::laneOf(const std::string& server)
{
    LaneRoutes& table = routes();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.servers.find(server);
    return found == table.servers.end() ? -1 : found->second.first;
}

void HttpTransferEngine::cancelJob(const std::shared_ptr<Job>& job)
{
    if (job && job->_lane)
        job->_lane->cancel(job);
}

HttpTransferEngine::Job::~Job()
{
    if (_routedServer.empty())
        return;
    LaneRoutes& table = routes();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.servers.find(_routedServer);
    if (found == table.servers.end())
        return;
    --table.load[found->second.first];
    if (--found->second.second == 0)
        table.servers.erase(found);
}

HttpTransferEngine::HttpTransferEngine(bool blockingWorkers)
{
    if (blockingWorkers)
        _blockingWorkers = engine::ThreadPool::makeFixed(kBlockingWorkers);
    _thread = std::thread(&HttpTransferEngine::run, this);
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
    if (_blockingWorkers)
        _blockingWorkers->pushTask([work = std::move(work)](int) { work(); });
    else
        work(); // no workers could be made: here, holding up the transfers a moment

}

void HttpTransferEngine::wake()
{
    CURLM* multi = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        multi = _multi;
        if (!multi)
            _jobsCame.notify_one();
    }
    // Before the engine thread's first poll the wake-up is kept for it.
    if (multi)
        curl_multi_wakeup(multi);
}

void HttpTransferEngine::makeMulti()
{
    if (_multiTried)
        return;
    _multiTried = true;
    CurlSetup::globalInit();
    // From here on the lane's thread may be inside OpenSSL: it stops at
    // exit before OpenSSL's clean-up, which would free what a handshake
    // under way still uses. Transfers still running then are left as they
    // are (the process is ending).
    static std::once_flag stopAtExit;
    std::call_once(stopAtExit, [] { stopBeforeOpenSslCleanup(&HttpTransferEngine::stopLanes); });
    CURLM* multi = curl_multi_init();
    // Room in the connection cache for every server's connections, so that
    // kept-alive ones are not closed while they are still wanted.
    if (multi)
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxTransfersPerLane));
    std::lock_guard<std::mutex> lock(_mutex);
    _multi = multi;
}

void HttpTransferEngine::admit(std::shared_ptr<Job> job)
{
    job->_server = job->server();
    if (!job->_server.empty() && !job->cancelRequested()) {
        // An entry only for a server with transfers running or waiting.
        auto found = _servers.find(job->_server);
        const bool serverFull = found != _servers.end() && (!found->second.waiting.empty() ||
                                                             found->second.running >= kMaxTransfersPerServer);
        if (serverFull || static_cast<int>(_running.size()) >= kMaxTransfersPerLane) {
            Server& server = found != _servers.end() ? found->second : _servers[job->_server];
            job->_waiting = true;
            server.waiting.push_back(std::move(job));
            ++_waitingCount;
            return;
        }
    }
    launch(job);
}

void HttpTransferEngine::launch(const std::shared_ptr<Job>& job)
{
    CURL* easy = job->begin();
    if (!easy)
        return;
    makeMulti();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
    if (!_multi || curl_multi_add_handle(_multi, easy) != CURLM_OK) {
        job->end(CURLE_FAILED_INIT);
        return;
    }
    job->_running = easy;
    _running.emplace(job.get(), job);
    if (!job->_server.empty())
        ++_servers[job->_server].running;
}

int HttpTransferEngine::launchWaiting()
{
    if (_waitingCount == 0)
        return 0;
    int launched = 0;
    for (auto it = _servers.begin(); it != _servers.end();) {
        Server& server = it->second;
        while (!server.waiting.empty() && server.running < kMaxTransfersPerServer &&
               static_cast<int>(_running.size()) < kMaxTransfersPerLane) {
            std::shared_ptr<Job> job = std::move(server.waiting.front());
            server.waiting.pop_front();
            --_waitingCount;
            job->_waiting = false;
            launch(job);
            ++launched;
        }
        if (server.running == 0 && server.waiting.empty())
            it = _servers.erase(it);
        else
            ++it;
    }
    return launched;
}

void HttpTransferEngine::finish(const std::shared_ptr<Job>& job, CURLcode result)
{
    curl_multi_remove_handle(_multi, job->_running);
    job->_running = nullptr;
    _running.erase(job.get());
    if (!job->_server.empty()) {
        auto server = _servers.find(job->_server);
        // A server with nothing running or waiting is forgotten: a script
        // that reaches many hosts would otherwise leave one entry for each.
        if (server != _servers.end() && --server->second.running == 0 && server->second.waiting.empty())
            _servers.erase(server);
    }
    job->end(result);
}

void HttpTransferEngine::run()
{
    std::vector<std::shared_ptr<Job>> starting;
    std::vector<std::shared_ptr<Job>> cancelling;
    while (true) {
        const bool hadMulti = _multi != nullptr;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // Nothing to poll before the first transfer: jobs that read
            // files or end at once need only this wait.
            if (!_multi)
                _jobsCame.wait(lock, [this] { return _stopping || !_starting.empty() || !_cancelling.empty(); });
            if (_stopping)
                break;
            starting.swap(_starting);
            cancelling.swap(_cancelling);
            _wakePending = false;
        }
        for (std::shared_ptr<Job>& job : starting)
            admit(std::move(job));
        starting.clear();
        for (std::shared_ptr<Job>& job : cancelling) {
            if (job->_waiting) {
                // Never begun: it ends in its begin, seeing the cancel.
                auto server = _servers.find(job->_server);
                if (server != _servers.end()) {
                    auto& waiting = server->second.waiting;
                    waiting.erase(std::remove(waiting.begin(), waiting.end(), job), waiting.end());
                    if (waiting.empty() && server->second.running == 0)
                        _servers.erase(server);
                }
                --_waitingCount;
                job->_waiting = false;
                job->begin();
            } else if (job->_running && _running.count(job.get())) {
                finish(job, CURLE_ABORTED_BY_CALLBACK);
            }
            // Otherwise it has not been admitted yet (it ends in its begin)
            // or has ended.
        }
        cancelling.clear();
        // A wake-up sent before the multi handle was made went to the
        // condition variable: look for jobs again before the first poll.
        if (!_multi || !hadMulti)
            continue;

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
        const int launched = launchWaiting();
        _runningCount.store(static_cast<int>(_running.size()), std::memory_order_relaxed);
        // Transfers just added need a turn before anything is waited for.
        if (launched > 0)
            continue;
        curl_multi_poll(_multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
}

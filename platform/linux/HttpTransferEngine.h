// HttpTransferEngine: a network thread that carries immediate HTTP
// exchanges of the process (one lane; see below for the lanes). One libcurl
// multi handle on one long-lived thread runs its transfers side by side, so an exchange costs no thread of its own
// and later exchanges with a server reuse the connections that earlier ones
// left open (HTTP keep-alive). Work that blocks (reading the application's
// own files) goes to a small pool of reusable workers instead, so that it
// never holds up the transfers.
//
// Transfers at once: at most kMaxTransfersPerServer to one server (scheme,
// host and port) and kMaxTransfers / kLanes on a lane; further jobs wait here, in the
// order they came, for one of their server's to end, as browsers do. That
// bounds the sockets the process holds, and keeps each turn of the multi
// handle short (libcurl walks every transfer it holds at each turn, and
// with its own connection limit it left waiting transfers unstarted for a
// whole poll interval).
//
// Servers are spread over kLanes such engines, each one network thread with
// its multi handle: a server's exchanges go to the lane that already carries
// that server's, else to the lane carrying fewest exchanges (with nothing
// running, always the same lane for a server, so its kept-alive connections
// serve it again). A large body arriving at line speed keeps its network
// thread busy, and the scheduler of a loaded machine then holds that thread
// back for tens of milliseconds at a time: exchanges with other servers,
// on another lane, do not wait behind it. The limits hold per lane
// (kMaxTransfers / kLanes in all, kMaxTransfersPerServer to a server).
//
// libcurl is set up on the engine thread when the first transfer begins: a
// process that reads only its own files never loads it (the first request
// of a game's boot is often one of those). From then on the lanes' threads
// stop at exit before OpenSSL's clean-up (OpenSslExit.h).
//
// Jobs are handed over from any thread; begin, end and everything a job does
// with its easy handle run on the engine thread. A job can be cancelled from
// any thread: a running transfer is then removed from the multi handle
// (libcurl closes its connection, which is left half-read) and ended at once.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace engine {
class ThreadPool;
}

class HttpTransferEngine {
public:
    static constexpr int kMaxTransfersPerServer = 8;
    static constexpr int kMaxTransfers = 64;
    static constexpr int kLanes = 2;

    // One exchange as the engine sees it.
    class Job {
    public:
        virtual ~Job();
        // Engine thread: the easy handle to run (kept by the job), or null
        // when the job ended at once (it has then finished on its own).
        virtual CURL* begin() = 0;
        // Engine thread: the transfer ended with result (CURLE_ABORTED_BY_CALLBACK
        // when cancelled). The handle is out of the multi handle by now.
        virtual void end(CURLcode result) = 0;
        // The server whose transfers it counts against; empty for a job that
        // runs no transfer (it begins at once, whatever runs).
        virtual std::string server() const = 0;

        bool cancelRequested() const { return _cancelled.load(std::memory_order_acquire); }

    private:
        friend class HttpTransferEngine;
        std::atomic<bool> _cancelled{false};
        // Engine thread only.
        CURL* _running = nullptr;
        bool _waiting = false;
        std::string _server;
        // Set by startJob: the lane that runs the job and the server it was
        // routed by (counted there until the job goes).
        HttpTransferEngine* _lane = nullptr;
        std::string _routedServer;
    };

    // The process's first lane (which also runs the blocking workers),
    // started on first use and kept for the life of the process (transfers
    // may be running whenever the process ends); the others likewise.
    static HttpTransferEngine& shared();

    // Any thread: starts the job on its server's lane (see above).
    static void startJob(std::shared_ptr<Job> job);
    // Any thread: cancel on the job's lane.
    static void cancelJob(const std::shared_ptr<Job>& job);
    // The lane carrying the server's exchanges ("scheme://host:port"), -1
    // when none runs or waits (for tests).
    static int laneOf(const std::string& server);

    // Any thread: the job's begin runs soon on the engine thread.
    void start(std::shared_ptr<Job> job);
    // Any thread: ends the job early (see above). Nothing for a job that has
    // ended.
    void cancel(const std::shared_ptr<Job>& job);
    // Any thread: runs work on one of the blocking workers.
    void runBlocking(std::function<void()> work);

    // Transfers in the multi handle now (for tests and benchmarks).
    int runningTransfers() const { return _runningCount.load(std::memory_order_relaxed); }

private:
    explicit HttpTransferEngine(bool blockingWorkers);
    static HttpTransferEngine& lane(int index);
    // The lane of that index once made, else null.
    static HttpTransferEngine*& madeLane(int index);
    // At exit: every lane's thread ends its loop (without ending its
    // transfers) and is joined.
    static void stopLanes();
    ~HttpTransferEngine() = delete;
    void run();
    void wake();
    void finish(const std::shared_ptr<Job>& job, CURLcode result);
    // Engine thread: begins the job now or lets it wait for its server.
    void admit(std::shared_ptr<Job> job);
    void launch(const std::shared_ptr<Job>& job);
    // Engine thread: begins waiting jobs while there is room; how many.
    int launchWaiting();
    // Engine thread: sets libcurl up and makes the multi handle, once.
    void makeMulti();

    // Made on the engine thread under _mutex, read there without it; other
    // threads read it under _mutex (to wake the thread the right way).
    CURLM* _multi = nullptr;
    bool _multiTried = false;
    // Without a multi handle the engine thread waits here for jobs.
    std::condition_variable _jobsCame;

    // Handed over to the engine thread.
    std::mutex _mutex;
    std::vector<std::shared_ptr<Job>> _starting;
    std::vector<std::shared_ptr<Job>> _cancelling;
    bool _wakePending = false;
    bool _stopping = false;

    // Engine thread only: the running jobs, found through their easy
    // handle's private pointer; and by server, the running count and the
    // jobs waiting.
    std::unordered_map<Job*, std::shared_ptr<Job>> _running;
    struct Server {
        int running = 0;
        std::deque<std::shared_ptr<Job>> waiting;
    };
    std::unordered_map<std::string, Server> _servers;
    size_t _waitingCount = 0;
    std::atomic<int> _runningCount{0};

    engine::ThreadPool* _blockingWorkers = nullptr;
    std::thread _thread;
};

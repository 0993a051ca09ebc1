// ThreadPool: workers, the task queue, elastic growth and shrinking, shutdown.
//
// Lock order: a worker holds the wake mutex while it looks for work and waits,
// taking the idle-count mutex and the queue mutex inside it, never while it
// runs a task. A pusher takes the idle-count and queue mutexes one after the
// other, and the wake mutex last, only to signal; every wake-up is signalled
// with the wake mutex held, so a worker between its last look at the queue
// and its wait cannot miss one.
#include "base/ThreadPool.h"

#include "base/Log.h"

#include <sys/time.h>

#include <new>
#include <utility>

namespace engine {

// Default Clock when none is given; seconds and microseconds come straight from gettimeofday, so
// the microsecond part stays within 0 to 999999.
ThreadPool::TimeOfDay ThreadPool::systemTimeOfDay() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return TimeOfDay{static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_usec)};
}

// Setting _fixed after construction is enough: with minimum equal to maximum the constructor
// already started all n workers, and pushTask never resizes a pool whose _fixed is set. A failed
// nothrow allocation returns null to the caller.
ThreadPool* ThreadPool::makeFixed(int n) {
    auto* pool = new (std::nothrow) ThreadPool(n, n);
    if (pool != nullptr)
        pool->_fixed = true;
    return pool;
}

// A negative minimum is clamped to 0 and an empty Clock falls back to systemTimeOfDay; start()
// runs in the body, so every slot's flags exist before the first push.
ThreadPool::ThreadPool(int minimum, int maximum, Clock clock)
    : _minThreadNum(minimum < 0 ? 0 : minimum),
      _maxThreadNum(maximum),
      _clock(clock ? std::move(clock) : Clock(&ThreadPool::systemTimeOfDay)) {
    start();
}

// Seconds and microseconds are subtracted separately and the sum absorbs a negative microsecond
// difference: from 10 s 900000 µs to 12 s 100000 µs gives 2 + (-0.8) = 1.2 seconds.
float ThreadPool::secondsSince(const TimeOfDay& from) const {
    const TimeOfDay now = _clock();
    return static_cast<float>(now.seconds - from.seconds) +
           static_cast<float>(now.microseconds - from.microseconds) / 1000000.0f;
}

// Every slot up to the maximum gets its own idle, abort and started flags here, so later stretch
// and shrink only flip them. Slots below the minimum start now; the rest wait with abort set and
// started clear. With minimum 2 and maximum 1, the maximum becomes 2 and both slots start.
void ThreadPool::start() {
    _lastShrink = _clock();
    if (_maxThreadNum < _minThreadNum)
        _maxThreadNum = _minThreadNum;
    const auto slots = static_cast<size_t>(_maxThreadNum);
    _threads.resize(slots);
    _abortFlags.resize(slots);
    _idleFlags.resize(slots);
    _startedFlags.resize(slots);

    for (int i = 0; i < _maxThreadNum; ++i) {
        _idleFlags[i] = std::make_shared<std::atomic<bool>>(false);
        if (i < _minThreadNum) {
            // The abort flag must exist before startWorker, which hands the new thread copies of
            // this slot's abort and idle pointers; the started flag is only read by the pool, so
            // it can follow.
            _abortFlags[i] = std::make_shared<std::atomic<bool>>(false);
            startWorker(i);
            _startedFlags[i] = std::make_shared<std::atomic<bool>>(true);
            ++_startedThreadNum;
        } else {
            _abortFlags[i] = std::make_shared<std::atomic<bool>>(true);
            _startedFlags[i] = std::make_shared<std::atomic<bool>>(false);
        }
    }
}

// The worker holds its own shared_ptr copies of the flags, so they outlive the destructor's
// clearing of _abortFlags.
void ThreadPool::startWorker(int slot) {
    _threads[slot] = std::make_unique<std::thread>(&ThreadPool::workerLoop, this, slot,
                                                   _abortFlags[slot], _idleFlags[slot]);
}

// Returns false on an empty queue instead of blocking; the pop happens under the queue mutex, so
// each task goes to exactly one worker.
bool ThreadPool::takeTask(Task& task) {
    std::lock_guard<std::mutex> lock(_tasksMutex);
    if (_tasks.empty())
        return false;
    task = std::move(_tasks.front());
    _tasks.pop_front();
    return true;
}

size_t ThreadPool::queueLength() {
    std::lock_guard<std::mutex> lock(_tasksMutex);
    return _tasks.size();
}

// A worker drains the queue without the wake mutex, then under it counts itself idle, looks once
// more and only then waits. The second look catches a task pushed after the drain ended but before
// the wake mutex was taken.
void ThreadPool::workerLoop(int slot, Flag abortFlag, Flag idleFlag) {
    Task task;
    bool taken = takeTask(task);
    for (;;) {
        while (taken) {
            (*task.function)(slot);
            // Resetting here destroys the task's captures before the worker can block or return.
            task.function.reset();
            if (abortFlag->load())
                return;
            taken = takeTask(task);
        }

        std::unique_lock<std::mutex> wakeLock(_wakeMutex);
        {
            std::lock_guard<std::mutex> lock(_idleThreadNumMutex);
            ++_idleThreadNum;
        }
        idleFlag->store(true);
        taken = takeTask(task);
        bool end = false;
        while (!taken) {
            // Checked before each wait, and only after takeTask found nothing, so _done or abort
            // ends a worker only once the queue is empty. The wake mutex stays held from this
            // check to the wait, so a notify sent under it cannot fall in between.
            if (_done.load() || abortFlag->load()) {
                end = true;
                break;
            }
            _wakeCondition.wait(wakeLock);
            taken = takeTask(task);
        }
        // Both idle marks are undone before the wake mutex is released, whether a task was found
        // or the worker is ending.
        idleFlag->store(false);
        {
            std::lock_guard<std::mutex> lock(_idleThreadNumMutex);
            --_idleThreadNum;
        }
        wakeLock.unlock();
        if (end)
            return;
    }
}

int ThreadPool::idleWorkers() {
    std::lock_guard<std::mutex> lock(_idleThreadNumMutex);
    return _idleThreadNum;
}

int ThreadPool::startedWorkers() {
    std::lock_guard<std::mutex> lock(_resizeMutex);
    return _startedThreadNum;
}

void ThreadPool::pushTask(const std::function<void(int)>& task, TaskType type) {
    if (!task) {
        printLog("ThreadPool::pushTask: skipped an empty task");
        return;
    }

    // A pusher that finds another one resizing (or the destructor joining)
    // only queues: waiting could deadlock, since the thread that holds the
    // lock may be joining the very worker that is pushing.
    std::unique_lock<std::mutex> resizeLock(_resizeMutex, std::defer_lock);
    if (!_fixed && resizeLock.try_lock()) {
        // Shrinking is considered only with more idle workers than the minimum and an empty queue,
        // growing only when none is idle. With minimum 1, three idle workers, an empty queue and 6
        // seconds since the last shrink, up to two workers stop.
        const int idle = idleWorkers();
        if (idle > _minThreadNum) {
            if (queueLength() == 0) {
                const TimeOfDay now = _clock();
                const float sinceShrink =
                    static_cast<float>(now.seconds - _lastShrink.seconds) +
                    static_cast<float>(now.microseconds - _lastShrink.microseconds) / 1000000.0f;
                if (sinceShrink > _shrinkInterval) {
                    shrink();
                    // Updated only when a shrink ran, so the interval counts from the last shrink,
                    // not from the last push.
                    _lastShrink = now;
                }
            }
        } else if (idle == 0) {
            stretch(_stretchStep);
        }
        resizeLock.unlock();
    }

    {
        std::lock_guard<std::mutex> lock(_tasksMutex);
        _tasks.push_back(Task{type, std::make_unique<std::function<void(int)>>(task)});
    }
    // Notifying under the wake mutex means a worker between its last queue look and its wait
    // cannot miss this task.
    std::lock_guard<std::mutex> wakeLock(_wakeMutex);
    _wakeCondition.notify_one();
}

bool ThreadPool::shrink() {
    printLog("shrink pool, _idleThreadNum = %d ", idleWorkers());
    const TimeOfDay begin = _clock();

    // Capped by started minus minimum and by _shrinkStep: 5 started, minimum 2 and step 2 give 2.
    // Only slots whose idle flag is set are chosen, so fewer may stop.
    int toStop = _startedThreadNum - _minThreadNum;
    if (toStop > _shrinkStep)
        toStop = _shrinkStep;
    std::vector<int> stopped;
    for (int i = 0; i < _maxThreadNum && static_cast<int>(stopped.size()) < toStop; ++i) {
        if (_idleFlags[i]->load()) {
            _abortFlags[i]->store(true);
            stopped.push_back(i);
        }
    }
    {
        std::lock_guard<std::mutex> wakeLock(_wakeMutex);
        // All waiters are woken, since one wake-up could reach a worker that was not chosen;
        // chosen ones see their abort flag in the wait loop and return.
        _wakeCondition.notify_all();
    }
    for (int slot : stopped) {
        if (_threads[slot] && _threads[slot]->joinable())
            _threads[slot]->join();
        _threads[slot].reset();
        _startedFlags[slot]->store(false);
        --_startedThreadNum;
    }

    printLog("shrink %d threads, waste: %f seconds", static_cast<int>(stopped.size()),
             static_cast<double>(secondsSince(begin)));
    // True when the pool is at its minimum; pushTask ignores the result.
    return _startedThreadNum <= _minThreadNum;
}

void ThreadPool::stretch(int count) {
    const TimeOfDay begin = _clock();
    const int before = _startedThreadNum;
    int started = 0;
    // Slots are reused from 0 upward: with slots 0 and 1 started, count 2 and maximum 6, slots 2
    // and 3 start. Abort is cleared first because the new thread reads it.
    for (int i = 0; i < _maxThreadNum && started < count; ++i) {
        if (_startedFlags[i]->load())
            continue;
        _abortFlags[i]->store(false);
        startWorker(i);
        _startedFlags[i]->store(true);
        ++_startedThreadNum;
        ++started;
    }
    if (started > 0) {
        printLog("stretch pool from %d to %d, waste %f seconds", before, _startedThreadNum,
                 static_cast<double>(secondsSince(begin)));
    }
}

void ThreadPool::joinWorker(int slot) {
    if (slot < 0 || slot >= static_cast<int>(_threads.size())) {
        printLog("Invalid thread id %d", slot);
        return;
    }
    // Slots shrink already joined have their started flag cleared and are skipped here.
    if (_startedFlags[slot]->load() && _threads[slot] && _threads[slot]->joinable()) {
        _threads[slot]->join();
        _startedFlags[slot]->store(false);
        --_startedThreadNum;
    }
}

ThreadPool::~ThreadPool() {
    // Setting _done before the wake-up makes every waiting worker leave its wait loop once the
    // queue is empty.
    if (_done.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> wakeLock(_wakeMutex);
        _wakeCondition.notify_all();
    }
    {
        // Workers end only on an empty queue, so what was queued runs first.
        std::lock_guard<std::mutex> resizeLock(_resizeMutex);
        for (int i = 0; i < static_cast<int>(_threads.size()); ++i)
            joinWorker(i);
    }
    {
        std::lock_guard<std::mutex> lock(_tasksMutex);
        _tasks.clear();
    }
    _threads.clear();
    _abortFlags.clear();
}

} // namespace engine

// A pool of worker threads that run queued tasks in first-in, first-out order.
//
// A fixed pool starts all its workers at construction and keeps them. An
// elastic pool starts its minimum, starts up to two more when a task arrives
// and no worker is idle, and stops up to two idle ones (never below the
// minimum) when a push finds the queue empty, more idle workers than the
// minimum and more than five seconds gone since it last did so. Growing and
// shrinking happen on the pushing thread.
//
// Tasks run on the workers; they hand results to the main thread through
// Scheduler::postToMainThread themselves. Destroying the pool runs what is
// queued, then joins the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class ThreadPool {
public:
    // Stored with each task and never read by the pool.
    enum class TaskType : int32_t { DEFAULT = 0 };

    // A time-of-day reading: whole seconds and microseconds.
    struct TimeOfDay {
        int64_t seconds;
        int64_t microseconds;
    };
    // Source of time-of-day readings for the shrink interval and the times the
    // pool logs; the system clock unless another is given.
    using Clock = std::function<TimeOfDay()>;
    static TimeOfDay systemTimeOfDay();

    // A pool of exactly n workers; null when it cannot be allocated.
    static ThreadPool* makeFixed(int n);

    // An elastic pool of minimum to maximum workers (the maximum is raised to
    // the minimum when smaller); the minimum starts now.
    ThreadPool(int minimum, int maximum, Clock clock = Clock());
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any thread. The task is called with the index of the worker's slot. An
    // empty task is skipped with a log line.
    void pushTask(const std::function<void(int)>& task, TaskType type = TaskType::DEFAULT);

    int idleWorkers();
    int startedWorkers();

private:
    struct Task {
        TaskType type;
        std::unique_ptr<std::function<void(int)>> function;
    };
    using Flag = std::shared_ptr<std::atomic<bool>>;

    void start();
    void startWorker(int slot);
    void workerLoop(int slot, Flag abortFlag, Flag idleFlag);
    bool takeTask(Task& task);
    size_t queueLength();
    void stretch(int count);
    bool shrink();
    void joinWorker(int slot);
    float secondsSince(const TimeOfDay& from) const;

    std::vector<std::unique_ptr<std::thread>> _threads;
    std::vector<Flag> _abortFlags;
    std::vector<Flag> _idleFlags;
    std::vector<Flag> _startedFlags;

    std::deque<Task> _tasks;
    std::mutex _tasksMutex;

    std::atomic<bool> _done{false};

    int _idleThreadNum = 0;
    std::mutex _idleThreadNumMutex;

    std::mutex _wakeMutex;
    std::condition_variable _wakeCondition;

    // Held by a pushing thread while it grows or shrinks the pool, and by the
    // destructor while it joins, so that no two threads start or join workers
    // in the same slots. Pushers only try it: one that cannot have it queues
    // its task without resizing.
    std::mutex _resizeMutex;

    int _minThreadNum;
    int _maxThreadNum;
    int _startedThreadNum = 0;
    TimeOfDay _lastShrink{};
    float _shrinkInterval = 5.0f;
    int _shrinkStep = 2;
    int _stretchStep = 2;
    bool _fixed = false;
    Clock _clock;
};

} // namespace engine

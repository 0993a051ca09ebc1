// AsyncTaskPool: three single-thread job queues with main-thread completions.
#include "base/AsyncTaskPool.h"

#include "base/Log.h"
#include "base/Scheduler.h"

#include <utility>

namespace engine {

// Each of the three workers gets its own copy of the scheduler source and starts its thread at
// once.
AsyncTaskPool::AsyncTaskPool(SchedulerSource schedulerSource) {
    for (auto& worker : _workers)
        worker = std::make_unique<ThreadTasks>(schedulerSource);
}

void AsyncTaskPool::submit(TaskType type, const std::function<void(void*)>& callback,
                           void* parameter, std::function<void()> job) {
    const int index = static_cast<int>(type);
    // Guards integers cast to TaskType outside the enum; such a job is neither run nor completed.
    if (index < 0 || index >= kTaskTypeCount) {
        printLog("AsyncTaskPool::submit: skipped a job of unknown type %d", index);
        return;
    }
    _workers[index]->enqueue(callback, parameter, std::move(job));
}

// Members are built in declaration order, so _thread, declared last, starts run only after the
// queues, mutex and condition exist.
AsyncTaskPool::ThreadTasks::ThreadTasks(SchedulerSource schedulerSource)
    : _schedulerSource(std::move(schedulerSource)), _thread(&ThreadTasks::run, this) {}

AsyncTaskPool::ThreadTasks::~ThreadTasks() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        // Queued jobs are dropped uncalled; a job that run has already taken still finishes and
        // posts its completion before the thread exits.
        _jobs = {};
        _completions = {};
    }
    _condition.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void AsyncTaskPool::ThreadTasks::enqueue(const std::function<void(void*)>& callback,
                                         void* parameter, std::function<void()> job) {
    if (!job) {
        printLog("AsyncTaskPool: skipped an empty job");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stop)
            return;
        _jobs.push(std::move(job));
        // Jobs and completions are pushed together under one lock, so the two queue fronts always
        // belong to the same submission.
        _completions.push(Completion{callback, parameter});
    }
    _condition.notify_one();
}

void AsyncTaskPool::ThreadTasks::run() {
    for (;;) {
        std::function<void()> job;
        Completion completion{};
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _condition.wait(lock, [this] { return _stop || !_jobs.empty(); });
            // Only reached with an empty queue when stopping, since the destructor empties both
            // queues before it notifies.
            if (_jobs.empty())
                return;
            job = std::move(_jobs.front());
            _jobs.pop();
            completion = std::move(_completions.front());
            _completions.pop();
        }

        // Runs outside the lock, so submissions do not wait for the job.
        job();

        if (!completion.callback) {
            printLog("AsyncTaskPool: skipped an empty completion callback");
            continue;
        }
        std::shared_ptr<Scheduler> scheduler = _schedulerSource ? _schedulerSource() : nullptr;
        if (!scheduler) {
            printLog("AsyncTaskPool: no scheduler to run a completion on; dropped");
            continue;
        }
        // The completion is captured by value, so it outlives this loop iteration.
        scheduler->postToMainThread(
            [completion]() { completion.callback(completion.parameter); });
    }
}

} // namespace engine

// One-off background jobs, each followed by a completion callback on the main
// thread.
//
// Three workers, one per task type, each with one thread and its own queue:
// jobs of one type run one after another in submission order, jobs of
// different types run in parallel. When a job ends, its completion (callback
// and the parameter given at submission) is posted to the main scheduler and
// runs during its next advance.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

namespace engine {

class Scheduler;

class AsyncTaskPool {
public:
    enum class TaskType : int { TASK_IO = 0, TASK_NETWORK = 1, TASK_OTHER = 2 };
    static constexpr int kTaskTypeCount = 3;

    // Where completions are posted; asked at every completion, so a scheduler
    // replaced in the meantime gets the later ones.
    using SchedulerSource = std::function<std::shared_ptr<Scheduler>()>;

    // The process-wide pool, posting to the application's scheduler; created on
    // first call. Null when it cannot be allocated (a later call tries again).
    static AsyncTaskPool* shared();

    explicit AsyncTaskPool(SchedulerSource schedulerSource);
    AsyncTaskPool(const AsyncTaskPool&) = delete;
    AsyncTaskPool& operator=(const AsyncTaskPool&) = delete;

    // Any thread. Runs job on the worker of the given type, then posts
    // callback(parameter) to the main thread. An empty job is skipped with a
    // log line (and has no completion); so is an unknown type.
    void submit(TaskType type, const std::function<void(void*)>& callback, void* parameter,
                std::function<void()> job);

    class ThreadTasks {
    public:
        explicit ThreadTasks(SchedulerSource schedulerSource);
        // Drops what is queued without calling it, lets a running job finish
        // (its completion is still posted) and joins the thread.
        ~ThreadTasks();
        ThreadTasks(const ThreadTasks&) = delete;
        ThreadTasks& operator=(const ThreadTasks&) = delete;

        // Dropped without being called once the worker is stopping.
        void enqueue(const std::function<void(void*)>& callback, void* parameter,
                     std::function<void()> job);

    private:
        struct Completion {
            std::function<void(void*)> callback;
            void* parameter;
        };

        void run();

        SchedulerSource _schedulerSource;
        std::queue<std::function<void()>> _jobs;
        std::queue<Completion> _completions;
        std::mutex _mutex;
        std::condition_variable _condition;
        bool _stop = false;
        // Started last, once every other member exists.
        std::thread _thread;
    };

private:
    std::unique_ptr<ThreadTasks> _workers[kTaskTypeCount];
};

} // namespace engine

// The process-wide async task pool, posting its completions to the
// application's scheduler.
//
// Kept apart from the pool itself: only code that runs inside the application
// reaches the singleton, so the pool (and its tests) do not pull in the
// application object.
#include "base/AsyncTaskPool.h"

#include "platform/Application.h"

#include <mutex>
#include <new>

namespace engine {

AsyncTaskPool* AsyncTaskPool::shared() {
    static std::mutex mutex;
    static AsyncTaskPool* pool = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (pool == nullptr)
        pool = new (std::nothrow) AsyncTaskPool([] { return Application::scheduler(); });
    return pool;
}

} // namespace engine

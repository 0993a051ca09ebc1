// CleanupTask: a Ref whose destructor runs deferred work.
#include "scripting/script-engine/CleanupTask.h"

#include <new>

void CleanupTask::runWhenPoolClears(const std::function<void()>& work)
{
    auto* task = new (std::nothrow) CleanupTask();
    if (!task)
        return;
    task->_work = work;
    task->dropRefLater();
}

CleanupTask::~CleanupTask()
{
    if (_work)
        _work();
}

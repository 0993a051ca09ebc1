// Main-thread run loop and frame timer over GLib's default main context (see
// RunLoop.h). Performs and the main queue are GLib sources of default
// priority, so they interleave with JavaScriptCore's timers in arrival order.
#include "platform/linux/RunLoop.h"

#include "base/Log.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace {

struct PerformData {
    RunLoop::Task task;
};

gboolean runPerform(gpointer data) {
    // Move the task out first: the task may cancel other performs or stop the
    // loop, and the source is destroyed once this returns.
    auto* perform = static_cast<PerformData*>(data);
    RunLoop::Task task = std::move(perform->task);
    if (task) task();
    return G_SOURCE_REMOVE;
}

void deletePerform(gpointer data) { delete static_cast<PerformData*>(data); }

struct FrameSource {
    GSource base;
    FrameTimer* timer;
};

GSourceFuncs frameSourceFuncs = {
    nullptr,  // prepare: the ready time alone wakes the loop
    nullptr,  // check
    nullptr,  // dispatch: filled below
    nullptr,  // finalize
    nullptr,
    nullptr,
};

}  // namespace

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop();  // lives for the process
    return *loop;
}

unsigned RunLoop::performAfterDelay(Task task, double delaySeconds) {
    const double ms = delaySeconds > 0 ? delaySeconds * 1000.0 : 0.0;
    const guint interval = ms >= 4e9 ? 4000000000u : static_cast<guint>(ms);
    GSource* source = g_timeout_source_new(interval);
    g_source_set_callback(source, runPerform, new PerformData{std::move(task)}, deletePerform);
    const unsigned id = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return id;
}

void RunLoop::cancelPerform(unsigned id) {
    if (id == 0) return;
    if (GSource* source = g_main_context_find_source_by_id(g_main_context_default(), id))
        g_source_destroy(source);
}

void RunLoop::dispatchAsync(Task task) {
    if (!task) {
        engine::printLog("RunLoop::dispatchAsync: empty task skipped");
        return;
    }
    bool attach = false;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _queue.push_back(std::move(task));
        if (!_queueSourcePending) {
            _queueSourcePending = true;
            attach = true;
        }
    }
    if (attach) {
        // Attaching is thread-safe and wakes the loop.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&RunLoop::drainMainQueue), this,
                              nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
}

void RunLoop::waitForFrames(std::deque<Task>& tasks, Task task) {
    if (!task) return;
    if (_runningFrameTimers > 0)
        tasks.push_back(std::move(task));
    else
        performAfterDelay(std::move(task), 0);
}

void RunLoop::performAtNextFrame(Task task) { waitForFrames(_nextFrameTasks, std::move(task)); }

void RunLoop::performAfterNextTick(Task task) { waitForFrames(_afterTickTasks, std::move(task)); }

void RunLoop::tickDone() {
    ++_ticksDone;
    std::deque<Task> tasks;
    tasks.swap(_afterTickTasks);
    for (Task& task : tasks) task();
}

void RunLoop::frameStarted() {
    ++_frameNumber;
    // Only the tasks queued before this frame: one queued by a task runs at
    // the next frame.
    std::deque<Task> tasks;
    tasks.swap(_nextFrameTasks);
    for (Task& task : tasks) task();
}

void RunLoop::frameTimerStopped() {
    if (--_runningFrameTimers > 0) return;
    // No frame will come to run them.
    runLater(_nextFrameTasks);
    runLater(_afterTickTasks);
}

void RunLoop::runLater(std::deque<Task>& waiting) {
    std::deque<Task> tasks;
    tasks.swap(waiting);
    for (Task& task : tasks) main().performAfterDelay(std::move(task), 0);
}

int RunLoop::drainMainQueue(void* self) {
    auto* loop = static_cast<RunLoop*>(self);
    std::deque<Task> tasks;
    {
        std::lock_guard<std::mutex> lock(loop->_queueMutex);
        tasks.swap(loop->_queue);
        loop->_queueSourcePending = false;
    }
    for (Task& task : tasks) task();
    return G_SOURCE_REMOVE;
}

int RunLoop::run() {
    GMainContext* context = g_main_context_default();
    _running = true;
    _stopRequested = false;
    while (!_stopRequested) g_main_context_iteration(context, TRUE);
    _running = false;
    _stopRequested = false;
    return _exitStatus;
}

void RunLoop::stop(int status) {
    _exitStatus = status;
    _stopRequested = true;
    g_main_context_wakeup(g_main_context_default());
}

bool RunLoop::runOnce(bool mayBlock) {
    return g_main_context_iteration(g_main_context_default(), mayBlock ? TRUE : FALSE) == TRUE;
}

FrameTimer::FrameTimer(Target target, void* context) : _target(target), _context(context) {}

FrameTimer::~FrameTimer() { invalidate(); }

int64_t FrameTimer::periodMicroseconds() const { return 1000000 / _fps; }

void FrameTimer::setPreferredFramesPerSecond(int fps) {
    if (fps <= 0) fps = kDefaultFramesPerSecond;
    _fps = std::min(fps, kMaxFramesPerSecond);
    if (_source) {
        _nextDeadline = g_get_monotonic_time() + periodMicroseconds();
        g_source_set_ready_time(_source, _nextDeadline);
    }
}

void FrameTimer::addToRunLoop(bool firstCallAtOnce) {
    if (_invalidated || _source) return;
    frameSourceFuncs.dispatch = &FrameTimer::dispatch;
    GSource* source = g_source_new(&frameSourceFuncs, sizeof(FrameSource));
    reinterpret_cast<FrameSource*>(source)->timer = this;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "FrameTimer");
    _nextDeadline = g_get_monotonic_time() + (firstCallAtOnce ? 0 : periodMicroseconds());
    g_source_set_ready_time(source, _nextDeadline);
    g_source_attach(source, g_main_context_default());
    _source = source;
    RunLoop::main().frameTimerStarted();
}

void FrameTimer::invalidate() {
    _invalidated = true;
    if (!_source) return;
    reinterpret_cast<FrameSource*>(_source)->timer = nullptr;
    g_source_destroy(_source);
    g_source_unref(_source);
    _source = nullptr;
    RunLoop::main().frameTimerStopped();
}

int FrameTimer::dispatch(_GSource* source, int (*)(void*), void*) {
    FrameTimer* timer = reinterpret_cast<FrameSource*>(source)->timer;
    if (!timer) return G_SOURCE_REMOVE;
    // GLib dispatches every source ready in a turn, so a frame due in the
    // turn whose work stopped the loop (a quit, the game's close(), the
    // frame count) would still run: none follows a stop.
    RunLoop& loop = RunLoop::main();
    if (loop._running && loop._stopRequested) return G_SOURCE_CONTINUE;
    // The next deadline is set before the call: the target may invalidate or
    // delete this timer, after which nothing of it may be touched.
    const int64_t now = g_get_monotonic_time();
    const int64_t period = timer->periodMicroseconds();
    int64_t next = timer->_nextDeadline + period;
    if (next <= now) next += ((now - next) / period + 1) * period;
    timer->_nextDeadline = next;
    g_source_set_ready_time(source, next);
    // The frame's deferred work may invalidate this timer too.
    loop.frameStarted();
    timer = reinterpret_cast<FrameSource*>(source)->timer;
    if (!timer) return G_SOURCE_REMOVE;
    timer->_target(timer->_context, timer);
    RunLoop::main().tickDone();
    return G_SOURCE_CONTINUE;
}

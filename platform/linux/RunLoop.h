// The main thread's run loop on GLib's default main context, where
// JavaScriptCore's own timers also run. It offers what the engine asks of the
// platform's loop: "perform after delay" (0 means the next turn of the loop),
// a main queue that any thread may append to (separate from the scheduler's
// posted functions), a frame timer that stands in for the display link, and
// run/stop with an exit status for the host.
//
// Everything but dispatchAsync and stop is main-thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

struct _GSource;

class RunLoop {
public:
    using Task = std::function<void()>;

    static RunLoop& main();

    // Runs task on the main thread after delaySeconds (at once on the next
    // turn when 0 or less). Answers an id for cancelPerform (never 0).
    unsigned performAfterDelay(Task task, double delaySeconds);
    // Forgets a pending perform; an id that already ran or is unknown is
    // ignored.
    void cancelPerform(unsigned id);

    // Any thread: appends task to the main queue, which runs in order on the
    // main thread. An empty task is refused.
    void dispatchAsync(Task task);

    // Runs task at the start of the next frame of a running frame timer,
    // before the frame's own work; with no frame timer running, on the next
    // turn of the loop. Lets work that must not hold up the frames (a flood
    // of network messages) go on a bounded amount per frame.
    void performAtNextFrame(Task task);
    // Runs task right after the next frame's own work (the frame timer's
    // target); with no frame timer running, on the next turn of the loop.
    // Work bounded per interval between ticks resumes here.
    void performAfterNextTick(Task task);
    // Grows by one at the start of every frame of any frame timer.
    uint64_t frameNumber() const { return _frameNumber; }
    // Grows by one when a frame's own work (the frame timer's target) has
    // run: work between two ticks of the game sees one value, including
    // what runs at the start of the frame before the tick.
    uint64_t ticksDone() const { return _ticksDone; }
    // Whether a frame timer is calling its target.
    bool framesRunning() const { return _runningFrameTimers > 0; }

    // Turns the loop until stop() and answers the status given to stop.
    int run();
    // Any thread: ends run() after the current turn with this status; a
    // frame due in that turn is not run.
    void stop(int status);
    bool isRunning() const { return _running; }
    // One turn: dispatches what is ready, waiting for something when mayBlock.
    // Answers whether anything was dispatched.
    bool runOnce(bool mayBlock);

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    RunLoop() = default;
    static int drainMainQueue(void* self);
    friend class FrameTimer;
    void frameStarted();
    void tickDone();
    static void runLater(std::deque<Task>& tasks);
    // Queues task for a frame to come, or for the next turn without frames.
    void waitForFrames(std::deque<Task>& tasks, Task task);
    void frameTimerStarted() { ++_runningFrameTimers; }
    void frameTimerStopped();

    std::mutex _queueMutex;
    std::deque<Task> _queue;
    bool _queueSourcePending = false;
    bool _running = false;
    std::deque<Task> _nextFrameTasks;
    std::deque<Task> _afterTickTasks;
    uint64_t _frameNumber = 0;
    uint64_t _ticksDone = 0;
    int _runningFrameTimers = 0;
    std::atomic<bool> _stopRequested{false};
    std::atomic<int> _exitStatus{0};
};

// The display link's stand-in: calls its target at a steady rate on the main
// thread while it is in the run loop. Deadlines advance by whole periods from
// the first one, so a slow frame makes the timer skip refreshes (as a display
// does) instead of drifting or bursting. The target may invalidate or delete
// the timer from inside its own call.
class FrameTimer {
public:
    using Target = void (*)(void* context, FrameTimer* timer);

    FrameTimer(Target target, void* context);
    ~FrameTimer();
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;

    // Frames per second; 0 or less means the display's own rate (60). Takes
    // effect at once when the timer runs.
    void setPreferredFramesPerSecond(int fps);
    int preferredFramesPerSecond() const { return _fps; }
    // Starts calling the target; the first call comes one period from now,
    // or with firstCallAtOnce on the loop's next turn.
    void addToRunLoop(bool firstCallAtOnce = false);
    // Stops for good; the timer cannot be added again.
    void invalidate();
    bool isValid() const { return !_invalidated; }

    // Highest rate a headless host is driven at.
    static constexpr int kMaxFramesPerSecond = 1000;
    static constexpr int kDefaultFramesPerSecond = 60;

private:
    static int dispatch(_GSource* source, int (*)(void*), void*);
    int64_t periodMicroseconds() const;

    Target _target;
    void* _context;
    _GSource* _source = nullptr;
    int64_t _nextDeadline = 0;
    int _fps = kDefaultFramesPerSecond;
    bool _invalidated = false;
};

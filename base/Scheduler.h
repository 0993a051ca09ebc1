// The engine's main-thread clock service.
//
// Timers: callbacks called on the main thread after a delay and then every so
// many seconds, grouped by an opaque target pointer and named by a key within
// their target. Targets live in a uthash table walked in insertion order, so
// timers fire target by target in the order the targets first got a timer,
// and timer by timer in the order they were added. Timers may be added and
// removed from inside timer callbacks.
//
// Posting: any thread may post a function; the next advance runs it on the
// main thread after that advance's timers. One mutex guards the posted
// functions and is held only to append or to copy and clear.
//
// Everything but postToMainThread and dropPostedFunctions is main-thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class Timer;
struct TimerTargetEntry;

class Scheduler {
public:
    Scheduler();
    // Removes every timer; posted functions are destroyed without being run.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Schedules callback(dt) on target under key: after delay seconds (when
    // delay > 0), then every interval seconds (every advance when interval is
    // 0 or less), repeat + 1 times in all or for ever with
    // Timer::kRepeatForever. When the target already has a timer with that
    // key, only its interval changes. paused applies only when this call
    // creates the target's entry: a paused target's timers are never stepped.
    void addTimer(const std::function<void(float)>& callback, void* target, float interval,
                  uint32_t repeat, float delay, bool paused, const std::string& key);
    // addTimer for ever, without delay.
    void addRepeatingTimer(const std::function<void(float)>& callback, void* target,
                           float interval, bool paused, const std::string& key);

    // Removes the target's first timer with that key; nothing for a null target
    // or an empty key.
    void removeTimer(const std::string& key, void* target);
    void removeTimersOfTarget(void* target);
    void removeAllTimers();

    // Whether the target has an entry (it has timers, or it was emptied during
    // its own pass of the current advance).
    bool hasTarget(void* target) const;

    // Steps every timer by dt seconds, then runs the functions posted before
    // this point (including those posted by this advance's timers).
    void advance(float dt);

    // Any thread. An empty function is skipped with a log line.
    void postToMainThread(const std::function<void()>& function);
    // The same, taking the function over: the posting thread keeps no copy,
    // so whatever the function captures is destroyed on the main thread.
    void postToMainThread(std::function<void()>&& function);
    // Any thread. Discards the posted functions without running them.
    void dropPostedFunctions();

private:
    friend class Timer;

    // Asked by a timer between firings during advance.
    bool isCurrentTargetRemoved() const { return _currentTargetRemoved; }
    bool isSteppedTimerRemoved(const Timer* timer) const;

    TimerTargetEntry* findEntry(void* target) const;
    void removeEntry(TimerTargetEntry* entry);
    void runPostedFunctions();

    TimerTargetEntry* _targets = nullptr;
    TimerTargetEntry* _currentTarget = nullptr;
    bool _currentTargetRemoved = false;

    std::vector<std::function<void()>> _postedFunctions;
    std::mutex _postedFunctionsMutex;
};

} // namespace engine

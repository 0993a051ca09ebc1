// Timer stepping: first step, delay, catch-up and repeat.
#include "base/Timer.h"

#include "base/Scheduler.h"

#include <utility>

namespace engine {

// _repeat counts firings after the first, so repeat 0 fires once; a positive delay holds back the
// first firing.
Timer::Timer(Scheduler* scheduler, float interval, uint32_t repeat, float delay)
    : _scheduler(scheduler),
      _runForever(repeat == kRepeatForever),
      _delayPending(delay > 0.0f),
      _repeat(repeat),
      _delay(delay),
      _interval(interval) {}

Timer::~Timer() = default;

bool Timer::fireAndCount(float dt) {
    fire(dt);
    // A timer removed by its own callback is already out of its target: it
    // must neither fire again nor stop() (which would remove whatever timer
    // now carries its key).
    if (_scheduler != nullptr && _scheduler->isSteppedTimerRemoved(this))
        return true;
    // With repeat 2 the timer fires three times: after the third, _timesFired is 3 > 2 and it
    // stops.
    ++_timesFired;
    if (!_runForever && _timesFired > _repeat) {
        stop();
        return true;
    }
    return false;
}

void Timer::step(float dt) {
    // -1 marks a timer never stepped: its first step discards dt, so counting starts with the next
    // advance.
    if (_elapsed == -1.0f) {
        _elapsed = 0.0f;
        _timesFired = 0;
        return;
    }

    _elapsed += dt;

    if (_delayPending) {
        if (_elapsed < _delay)
            return;
        _elapsed -= _delay;
        _delayPending = false;
        // The delayed firing gets the delay as its dt; time past the delay stays in _elapsed for
        // the interval loop.
        if (fireAndCount(_delay))
            return;
    }

    // With interval 0 or less each step fires once with the whole accumulated time, leaving
    // _elapsed at 0. Otherwise it catches up: interval 0.5 and 1.2 accumulated fire twice, keeping
    // 0.2.
    const float stepLength = _interval > 0.0f ? _interval : _elapsed;
    while (_elapsed >= stepLength) {
        _elapsed -= stepLength;
        if (fireAndCount(stepLength))
            return;
        if (_elapsed <= 0.0f)
            return;
        // Stops catching up when a callback removed this timer's whole target.
        if (_scheduler != nullptr && _scheduler->isCurrentTargetRemoved())
            return;
    }
}

TimerTargetCallback::TimerTargetCallback(Scheduler* scheduler, void* target,
                                         std::function<void(float)> callback, std::string key,
                                         float interval, uint32_t repeat, float delay)
    : Timer(scheduler, interval, repeat, delay),
      _target(target),
      _callback(std::move(callback)),
      _key(std::move(key)) {}

void TimerTargetCallback::fire(float dt) {
    if (_callback)
        _callback(dt);
}

void TimerTargetCallback::stop() {
    if (_scheduler != nullptr)
        _scheduler->removeTimer(_key, _target);
}

} // namespace engine

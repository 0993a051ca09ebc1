// Timers run by engine::Scheduler on the main thread.
//
// A timer counts the time the scheduler hands it at every advance and fires
// when its delay or interval has accumulated, catching up with several firings
// when one advance spans several intervals. The scheduler holds every timer
// through its target's RefArray; a timer that has used up its repeat count
// removes itself through stop().
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

class Scheduler;

class Timer : public Ref {
public:
    // Repeat count meaning "for ever": one less than the largest value, so the
    // largest value itself is an (almost endless) finite count.
    static constexpr uint32_t kRepeatForever = 0xFFFFFFFEu;

    ~Timer() override;

    // Accumulates dt and fires as often as the accumulated time allows. The
    // first step after scheduling only starts the clock.
    void step(float dt);

    virtual void fire(float dt) = 0;
    virtual void stop() = 0;

    float interval() const { return _interval; }
    void setInterval(float interval) { _interval = interval; }
    uint32_t repeat() const { return _repeat; }
    float delay() const { return _delay; }
    uint32_t timesFired() const { return _timesFired; }

protected:
    Timer(Scheduler* scheduler, float interval, uint32_t repeat, float delay);

    Scheduler* _scheduler;
    float _elapsed = -1.0f;
    bool _runForever;
    bool _delayPending;
    uint32_t _timesFired = 0;
    uint32_t _repeat;
    float _delay;
    float _interval;

private:
    // Fires once, then tells whether stepping must end: the timer was removed
    // by its own callback, or its repeat count is used up (it is then stopped).
    bool fireAndCount(float dt);
};

// The one kind of timer: calls a std::function and is named by a key within
// its target.
class TimerTargetCallback : public Timer {
public:
    TimerTargetCallback(Scheduler* scheduler, void* target, std::function<void(float)> callback,
                        std::string key, float interval, uint32_t repeat, float delay);

    void fire(float dt) override;
    // Removes this timer from its scheduler.
    void stop() override;

    void* target() const { return _target; }
    const std::string& key() const { return _key; }

private:
    void* _target;
    std::function<void(float)> _callback;
    std::string _key;
};

} // namespace engine

// Scheduler: the target table, re-entrant timer removal, the per-frame advance
// and the main-thread queue of posted functions.
//
// Removal while a timer runs: the timer being stepped gets an extra claim so
// it outlives its own removal, and a target emptied during its own pass stays
// in the table (empty) until the pass ends. Claims are always dropped after
// the table and the arrays are consistent again, because dropping the last
// claim runs the callback's destructor, which may call back into the
// scheduler.
#include "base/Scheduler.h"

#include "base/Log.h"
#include "base/Ref.h"
#include "base/Timer.h"

#include <uthash.h>

#include <cstdlib>
#include <iterator>
#include <utility>

namespace engine {

struct TimerTargetEntry {
    RefArray* timers;
    void* target;
    int32_t timerIndex;
    Timer* currentTimer;
    bool currentTimerRemoved;
    bool paused;
    UT_hash_handle hh;
};

namespace {

constexpr int64_t kTimersPerTarget = 10;
constexpr size_t kPostedFunctionsReserve = 30;

// The arrays hold nothing but TimerTargetCallback.
TimerTargetCallback* timerAt(const TimerTargetEntry* entry, int64_t index) {
    return static_cast<TimerTargetCallback*>(entry->timers->slots[index]);
}

int64_t findTimer(const TimerTargetEntry* entry, const std::string& key) {
    for (int64_t i = 0; i < entry->timers->count; ++i) {
        if (timerAt(entry, i)->key() == key)
            return i;
    }
    return -1;
}

TimerTargetEntry* nextEntry(const TimerTargetEntry* entry) {
    return static_cast<TimerTargetEntry*>(entry->hh.next);
}

} // namespace

Scheduler::Scheduler() {
    _postedFunctions.reserve(kPostedFunctionsReserve);
}

Scheduler::~Scheduler() {
    removeAllTimers();
}

TimerTargetEntry* Scheduler::findEntry(void* target) const {
    TimerTargetEntry* entry = nullptr;
    if (_targets != nullptr)
        HASH_FIND_PTR(_targets, &target, entry);
    return entry;
}

bool Scheduler::hasTarget(void* target) const {
    return findEntry(target) != nullptr;
}

void Scheduler::removeEntry(TimerTargetEntry* entry) {
    // Out of the table first: the timers' destructors may look the target up.
    HASH_DEL(_targets, entry);
    if (entry == _currentTarget)
        _currentTarget = nullptr;
    RefArray::destroy(&entry->timers);
    std::free(entry);
}

void Scheduler::addTimer(const std::function<void(float)>& callback, void* target, float interval,
                         uint32_t repeat, float delay, bool paused, const std::string& key) {
    // A timer without target or key could never be removed by key, so a
    // one-shot timer would never stop itself.
    if (target == nullptr || key.empty()) {
        printLog("Scheduler::addTimer: a timer needs a target and a non-empty key (key \"%s\")",
                 key.c_str());
        return;
    }

    TimerTargetEntry* entry = findEntry(target);
    if (entry == nullptr) {
        entry = static_cast<TimerTargetEntry*>(std::calloc(1, sizeof(TimerTargetEntry)));
        RefArray* timers = RefArray::create(kTimersPerTarget);
        if (entry == nullptr || timers == nullptr) {
            printLog("Scheduler::addTimer: out of memory for the timers of key \"%s\"", key.c_str());
            RefArray::destroy(&timers);
            std::free(entry);
            return;
        }
        entry->target = target;
        entry->paused = paused;
        entry->timers = timers;
        HASH_ADD_PTR(_targets, target, entry);
    } else {
        const int64_t existing = findTimer(entry, key);
        if (existing >= 0) {
            timerAt(entry, existing)->setInterval(interval);
            return;
        }
    }

    if (!RefArray::reserveMore(entry->timers, 1)) {
        printLog("Scheduler::addTimer: out of memory for the timers of key \"%s\"", key.c_str());
        if (entry->timers->count == 0 && entry != _currentTarget)
            removeEntry(entry);
        return;
    }
    auto* timer = new TimerTargetCallback(this, target, callback, key, interval, repeat, delay);
    RefArray::appendUnchecked(entry->timers, timer);
    timer->dropRef();
}

void Scheduler::addRepeatingTimer(const std::function<void(float)>& callback, void* target,
                                  float interval, bool paused, const std::string& key) {
    addTimer(callback, target, interval, Timer::kRepeatForever, 0.0f, paused, key);
}

void Scheduler::removeTimer(const std::string& key, void* target) {
    if (target == nullptr || key.empty() || _targets == nullptr)
        return;
    TimerTargetEntry* entry = findEntry(target);
    if (entry == nullptr)
        return;
    const int64_t index = findTimer(entry, key);
    if (index < 0)
        return;

    Timer* timer = timerAt(entry, index);
    if (timer == entry->currentTimer && !entry->currentTimerRemoved) {
        // Being stepped: it must outlive its removal; advance drops this claim.
        timer->holdRef();
        entry->currentTimerRemoved = true;
    }
    RefArray::removeAt(entry->timers, index, false);
    // Stepping resumes with the timer that followed the removed one.
    if (entry == _currentTarget && entry->timerIndex >= index)
        --entry->timerIndex;
    if (entry->timers->count == 0) {
        if (entry == _currentTarget)
            _currentTargetRemoved = true;
        else
            removeEntry(entry);
    }
    timer->dropRef();
}

void Scheduler::removeTimersOfTarget(void* target) {
    if (target == nullptr || _targets == nullptr)
        return;
    TimerTargetEntry* entry = findEntry(target);
    if (entry == nullptr)
        return;

    if (entry->currentTimer != nullptr && !entry->currentTimerRemoved &&
        RefArray::contains(entry->timers, entry->currentTimer)) {
        entry->currentTimer->holdRef();
        entry->currentTimerRemoved = true;
    }
    if (entry == _currentTarget) {
        RefArray::removeAll(entry->timers);
        _currentTargetRemoved = true;
    } else {
        removeEntry(entry);
    }
}

void Scheduler::removeAllTimers() {
    // Starts again from the head of the table after every target: the timers'
    // destructors may remove other targets, so a successor read beforehand
    // may already be freed. The target being stepped stays (empty) until its
    // pass ends and is passed over once emptied.
    for (;;) {
        TimerTargetEntry* entry = _targets;
        while (entry != nullptr && entry == _currentTarget && entry->timers->count == 0)
            entry = nextEntry(entry);
        if (entry == nullptr)
            return;
        removeTimersOfTarget(entry->target);
    }
}

bool Scheduler::isSteppedTimerRemoved(const Timer* timer) const {
    return _currentTarget != nullptr && _currentTarget->currentTimer == timer &&
           _currentTarget->currentTimerRemoved;
}

void Scheduler::advance(float dt) {
    for (TimerTargetEntry* entry = _targets; entry != nullptr;) {
        _currentTarget = entry;
        _currentTargetRemoved = false;
        if (!entry->paused && entry->timers->count > 0) {
            // The count is read afresh: a timer added during the pass is
            // stepped in it (its first step only starts its clock).
            for (entry->timerIndex = 0; entry->timerIndex < entry->timers->count;
                 ++entry->timerIndex) {
                Timer* timer = static_cast<Timer*>(entry->timers->slots[entry->timerIndex]);
                entry->currentTimer = timer;
                entry->currentTimerRemoved = false;
                timer->step(dt);
                const bool removed = entry->currentTimerRemoved;
                entry->currentTimer = nullptr;
                entry->currentTimerRemoved = false;
                if (removed)
                    timer->dropRef();
            }
        }
        TimerTargetEntry* next = nextEntry(entry);
        if (_currentTargetRemoved && entry->timers->count == 0)
            removeEntry(entry);
        entry = next;
    }
    _currentTarget = nullptr;
    _currentTargetRemoved = false;

    runPostedFunctions();
}

void Scheduler::runPostedFunctions() {
    std::vector<std::function<void()>> functions;
    {
        std::lock_guard<std::mutex> lock(_postedFunctionsMutex);
        if (_postedFunctions.empty())
            return;
        functions.assign(std::make_move_iterator(_postedFunctions.begin()),
                         std::make_move_iterator(_postedFunctions.end()));
        _postedFunctions.clear();
    }
    // Outside the lock: a function may post again; it runs at the next advance.
    for (const auto& function : functions)
        function();
}

void Scheduler::postToMainThread(const std::function<void()>& function) {
    if (!function) {
        printLog("Scheduler::postToMainThread: skipped an empty function");
        return;
    }
    std::lock_guard<std::mutex> lock(_postedFunctionsMutex);
    _postedFunctions.push_back(function);
}

void Scheduler::postToMainThread(std::function<void()>&& function) {
    if (!function) {
        printLog("Scheduler::postToMainThread: skipped an empty function");
        return;
    }
    std::lock_guard<std::mutex> lock(_postedFunctionsMutex);
    _postedFunctions.push_back(std::move(function));
}

void Scheduler::dropPostedFunctions() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(_postedFunctionsMutex);
        dropped.assign(std::make_move_iterator(_postedFunctions.begin()),
                       std::make_move_iterator(_postedFunctions.end()));
        _postedFunctions.clear();
    }
    // Destroyed outside the lock: a captured object's destructor may post.
}

} // namespace engine

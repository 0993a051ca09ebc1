// Decoded-pixel budget of background image loads (see DecodeBudget.h).
#include "platform/DecodeBudget.h"

#include <condition_variable>
#include <mutex>

#include "base/Log.h"

namespace engine {
namespace {

struct State {
    std::mutex lock;
    std::condition_variable freed;
    size_t capacity = DecodeBudget::kDefaultCapacity;
    size_t inUse = 0;
    size_t peak = 0;
    bool waitsRefused = false;
};

State& state()
{
    static State* s = new State();
    return *s;
}

thread_local DecodeBudget::Lease* tCurrentLease = nullptr;

} // namespace

void DecodeBudget::setCapacity(size_t bytes)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.capacity = bytes > 0 ? bytes : kDefaultCapacity;
    s.freed.notify_all();
}

size_t DecodeBudget::capacity()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.capacity;
}

size_t DecodeBudget::inUse()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.inUse;
}

size_t DecodeBudget::peak()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.peak;
}

void DecodeBudget::resetPeak()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.peak = s.inUse;
}

bool DecodeBudget::acquire(size_t bytes, const char* what)
{
    State& s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    if (bytes > s.capacity) {
        const size_t capacity = s.capacity;
        guard.unlock();
        printLog("Image: %s needs %zu bytes of pixels, more than the decode budget of %zu bytes", what, bytes,
                 capacity);
        return false;
    }
    Lease* lease = tCurrentLease;
    if (!lease)
        return true;
    // A load waits for room only before it holds anything: one that already
    // holds bytes (its decoded pixels, now asking for room to widen them) goes
    // on, since the bytes it would wait for may be its own, or those of
    // another load that waits for it in turn. An idle budget always admits
    // one load, so a load the budget can hold at all is never kept out for
    // ever.
    if (lease->_bytes == 0) {
        auto roomFor = [&] { return s.inUse == 0 || s.inUse + bytes <= s.capacity; };
        s.freed.wait(guard, [&] { return roomFor() || s.waitsRefused; });
        if (!roomFor()) {
            guard.unlock();
            printLog("Image: %s of %zu bytes abandoned: the image loads are being shut down", what, bytes);
            return false;
        }
    }
    s.inUse += bytes;
    if (s.inUse > s.peak)
        s.peak = s.inUse;
    lease->_bytes += bytes;
    return true;
}

void DecodeBudget::setWaitsRefused(bool refused)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.waitsRefused = refused;
    }
    s.freed.notify_all();
}

DecodeBudget::Lease::~Lease()
{
    if (_active)
        end();
    if (_bytes == 0)
        return;
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.inUse -= _bytes;
    }
    _bytes = 0;
    s.freed.notify_all();
}

void DecodeBudget::Lease::begin()
{
    if (_active)
        return;
    _previous = tCurrentLease;
    tCurrentLease = this;
    _active = true;
}

void DecodeBudget::Lease::end()
{
    if (!_active)
        return;
    tCurrentLease = _previous;
    _previous = nullptr;
    _active = false;
}

} // namespace engine

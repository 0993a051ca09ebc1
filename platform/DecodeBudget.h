// A bound on the decoded pixel bytes that background image loads hold at
// once. Every decoder asks for its pixels' bytes before allocating them:
// an image larger than the whole budget is refused everywhere; inside a
// `Lease` scope (a background load) the bytes are counted, and a load's
// first decode waits while other loads hold too much, until their results
// have been handed over and their leases ended. A load that already holds
// bytes never waits (widening its pixels to RGBA goes over the budget for
// a moment rather than wait for itself). Outside a lease nothing waits,
// so the main thread can never block on itself.
#pragma once

#include <cstddef>

namespace engine {

class DecodeBudget {
public:
    // 512 MiB unless the settings file asks for another figure.
    static constexpr size_t kDefaultCapacity = size_t(512) << 20;

    static void setCapacity(size_t bytes);  // 0 restores the default
    static size_t capacity();
    static size_t inUse();
    // The most bytes held at once since the last resetPeak (tests, tuning).
    static size_t peak();
    static void resetPeak();

    // Called by decoders before they allocate `bytes` of pixels. False (and
    // a log line naming `what`) when the bytes exceed the whole budget, or
    // when the load would have to wait while waits are refused.
    static bool acquire(size_t bytes, const char* what);

    // While set, a load that would wait for room fails at once instead, and
    // loads already waiting give up. The clean-up of the scripts sets it
    // around joining the image workers: the results that hold the budget
    // are never delivered then, so a wait would never end.
    static void setWaitsRefused(bool refused);

    // The bytes one background load holds, from its decode until its
    // result is delivered: acquisitions made on the thread while the lease
    // is active are counted against the budget and given back when the
    // lease is destroyed (on whatever thread that happens).
    class Lease {
    public:
        Lease() = default;
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Makes this lease the calling thread's current one until end().
        void begin();
        void end();
        size_t bytes() const { return _bytes; }

    private:
        friend class DecodeBudget;
        size_t _bytes = 0;
        Lease* _previous = nullptr;
        bool _active = false;
    };
};

} // namespace engine

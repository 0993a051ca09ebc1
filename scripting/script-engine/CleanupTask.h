// CleanupTask: work that must not run now (for example dropping a script
// object from inside a finalizer, where the collector forbids unprotecting)
// runs when the current deferred-release pool drains, at the end of the frame.
#pragma once

#include <functional>

#include "base/Ref.h"

class CleanupTask : public engine::Ref {
public:
    // Hands a task holding the function to the current pool; its destructor
    // runs the function at the next drain (a task made during a drain runs at
    // the drain after). Does nothing when no pool or no memory is available.
    static void runWhenPoolClears(const std::function<void()>& work);

    ~CleanupTask() override;

private:
    CleanupTask() = default;
    std::function<void()> _work;
};

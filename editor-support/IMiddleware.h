// engine::middleware::IMiddleware: a renderer that the middleware manager
// calls once per frame with the frame time the script passed. A renderer
// leaving the process unregisters itself from every manager it may still be
// registered in (a manager never calls a destroyed renderer).
#pragma once

#include <cstddef>

namespace engine {
namespace middleware {

class IMiddleware {
public:
    IMiddleware() = default;
    IMiddleware(const IMiddleware&) = default;
    IMiddleware& operator=(const IMiddleware&) = default;
    virtual ~IMiddleware();
    virtual void update(float dt) = 0;
    // A hint from the manager's pass: this renderer's update comes soon, so
    // it may ask for the memory that update reads to be brought into the
    // cache. step 2 comes first (the renderer asks for what tells it
    // where that memory is), then step 1 (it asks for the memory itself), each a
    // few renderers before its turn. Changes nothing.
    virtual void prefetchUpdate(int step) { (void)step; }
    // About how many bytes of memory this renderer's update reads (0: not
    // known). The manager hints only when the renderers of a pass read more
    // than the cache keeps from one pass to the next.
    virtual size_t frameBytes() const { return 0; }
};

} // namespace middleware
} // namespace engine

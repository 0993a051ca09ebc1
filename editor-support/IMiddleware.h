// engine::middleware::IMiddleware: a renderer that the middleware manager
// calls once per frame with the frame time the script passed. A renderer
// leaving the process unregisters itself from every manager it may still be
// registered in (a manager never calls a destroyed renderer).
#pragma once

namespace engine {
namespace middleware {

class IMiddleware {
public:
    IMiddleware() = default;
    IMiddleware(const IMiddleware&) = default;
    IMiddleware& operator=(const IMiddleware&) = default;
    virtual ~IMiddleware();
    virtual void update(float dt) = 0;
    // A hint from the manager's pass: this renderer's update comes
    // passesAhead renderers later (1 or 2), so it may ask the memory that
    // update reads to be brought into the cache now. 2 comes first: the
    // renderer asks for what tells it where that memory is. Changes nothing.
    virtual void prefetchUpdate(int passesAhead) { (void)passesAhead; }
};

} // namespace middleware
} // namespace engine

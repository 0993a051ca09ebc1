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
};

} // namespace middleware
} // namespace engine

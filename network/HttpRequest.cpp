// The request body (see HttpRequest.h).
#include "network/HttpRequest.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {
namespace network {

std::shared_ptr<const RequestBody> RequestBody::copyOf(const char* bytes, size_t length)
{
    if (length == 0)
        return nullptr;
    auto* block = static_cast<char*>(std::malloc(length));
    if (!block)
        return nullptr;
    std::memcpy(block, bytes, length);
    RequestBody* body = new (std::nothrow) RequestBody(block, length);
    if (!body) {
        std::free(block);
        return nullptr;
    }
    return std::shared_ptr<const RequestBody>(body);
}

RequestBody::~RequestBody() { std::free(_bytes); }

} // namespace network
} // namespace engine

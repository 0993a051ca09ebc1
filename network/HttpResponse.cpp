// The response record (see HttpResponse.h).
#include "network/HttpResponse.h"

namespace engine {
namespace network {

HttpResponse::HttpResponse(HttpRequest* request) : _request(request), _sent(request->fields())
{
    _request->holdRef();
}

HttpResponse::~HttpResponse()
{
    _request->dropRef();
}

} // namespace network
} // namespace engine

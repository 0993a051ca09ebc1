// The response record (see HttpResponse.h).
#include "network/HttpResponse.h"

#include "network/HttpClient.h"

namespace engine {
namespace network {

HttpResponse::HttpResponse(HttpRequest* request) : _request(request), _sent(request->fields())
{
    _request->holdRef();
}

HttpResponse::~HttpResponse()
{
    HttpClient::accountResponseBytes(-_heldBytes);
    _request->dropRef();
}

} // namespace network
} // namespace engine

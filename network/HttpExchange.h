// One HTTP exchange: performs the request of a response to its end on the
// calling thread, through the platform's URL loading, and fills the
// response. Applies the client-wide settings: the certificate file that adds
// a trusted root, and the cookie list.
#pragma once

namespace engine {
namespace network {

class HttpClient;
class HttpResponse;

// Size of the error buffer every caller provides.
constexpr int kHttpErrorBufferSize = 256;

// Fills the response's succeeded flag, code, header text, body and error
// text. On failure the description is also written into errorBuffer (at
// most kHttpErrorBufferSize - 1 bytes and a terminating zero).
void performHttpExchange(HttpClient* client, HttpResponse* response, char* errorBuffer);

} // namespace network
} // namespace engine

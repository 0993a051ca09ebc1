// One HTTP exchange: performs the request of a response to its end,
// through the platform's URL loading, and fills the response: on the calling
// thread (performHttpExchange) or on the platform's network thread
// (startHttpExchange). Applies the client-wide settings: the certificate
// file that adds a trusted root, and the cookie list. The bytes a response
// holds count against the client's limit on responses in flight.
#pragma once

#include <functional>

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

// Starts the exchange and returns at once; `finished` runs once, on a
// network thread, when the response has been filled (failed, for a
// cancelled exchange). The result cancels the exchange when called (main
// thread; nothing once it has ended).
std::function<void()> startHttpExchange(HttpClient* client, HttpResponse* response, std::function<void()> finished);

} // namespace network
} // namespace engine
